/*
 * Maps a camera's exact USB VID and PID to a 64-bit customer word and reads its class and subclass
 * bits. Lookups go through a span that starts as the built-in rows and can be swapped by
 * SetCustomerClassTable. The mutex guards only the swap and the copy of the span; the rows
 * themselves are read without it. HandlingClass folds every class first, so class names and bit
 * names follow the same folding, and unknown classes are read as general.
 */
#include "runtime/customerclass.h"

#include <mutex>

namespace
{

// Rows given as examples of the shipped table; the full table is supplied as data.
constexpr CustomerClassRow kBuiltInRows[] = {
    {0x0BDA, 0x5500, MakeSubscriberWord(KRUV_CLASS, 0x4)},
    {0x0BDA, 0x5628, MakeSubscriberWord(FENMO_CLASS, 0x10000)},
    {0x04F2, 0xB327, MakeSubscriberWord(TAMSEL_JAPAN_CLASS, 0x800000)},
    {0x04F2, 0x6969, MakeSubscriberWord(GENERAL_SUBSCRIBER, 0x20000)},
    {0x13D3, 0x5691, MakeSubscriberWord(PARVEL_CLASS, 0x1)},
    {0x5986, 0x1137, MakeSubscriberWord(11, 0x800)},
    {0x04F2, 0xB553, MakeSubscriberWord(RW_MARQUEL_CLASS, 0x14)},
};

// Guards only g_table. ActiveCustomerClassTable hands out a copy of the span, so a later swap does
// not change a table that was already returned.
std::mutex g_tableLock;
CustomerClassTable g_table{kBuiltInRows};

// A linear scan that returns the first matching row, so with duplicate VID/PID pairs the earlier
// row wins. The pointer stays valid only as long as the table's rows do.
const CustomerClassRow *Find(CustomerClassTable table, WORD vid, WORD pid)
{
    for (const CustomerClassRow &row : table)
        if (row.vid == vid && row.pid == pid) return &row;
    return nullptr;
}

struct BitName {
    DWORD bit;
    const char *name;
};

// Per handling class, the bits its rules read and the names they log.
constexpr BitName kGeneralBits[] = {{0x2, "SUB_AddPhotoPin"},    {0x10, "SUB_HideIR"}, {0x100, "SUB_AutoFlicker"},
                                    {0x400, "SUB_SkinBeautify"}, {0x800, "SUB_NoRGB"}, {0x20000, "SUB_OvikProper"}};
// One reading can cover several bits: 0x40, 0x100000 and 0x200000 each name SUB_TNR18, which
// matches the three bits of its mask.
constexpr BitName kQjBits[] = {{0x2, "SUB_AddPhotoPin"},
                               {0x10, "SUB_HideIR"},
                               {0x40, "SUB_TNR18"},
                               {0x100000, "SUB_TNR18"},
                               {0x200000, "SUB_TNR18"}};
constexpr BitName kRwBits[] = {{0x4, "SUB_NoPhotoPin"}, {0x10, "SUB_HideIR"}};
constexpr BitName kJapanBits[] = {{0x8, "SUB_VGA"},    {0x10, "SUB_HideIR"},       {0x20, "SUB_TNR10"},
                                  {0x80, "SUB_TNR40"}, {0x100, "SUB_AutoFlicker"}, {0x8000, "SUB_TmResMap"}};
constexpr BitName kAioBits[] = {{0x10, "SUB_HideIR"}, {0x400, "SUB_SkinBeautify"}};
constexpr BitName kShanghaiBits[] = {{0x8, "SUB_VGA"},       {0x10, "SUB_HideIR"},    {0x20, "SUB_TNR10"},
                                     {0x80, "SUB_TNR40"},    {0x1000, "SUB_QlixAvc"}, {0x2000, "SUB_SarnKo"},
                                     {0x4000, "SUB_Torva"},  {0x40000, "SUB_RGB"},    {0x80000, "SUB_NoTNR"},
                                     {0x400000, "SUB_TNR40"}};
constexpr BitName kFenmoBits[] = {{0x10, "SUB_HideIR"}, {0x10000, "SUB_LedMode"}};
constexpr BitName kKruvBits[] = {{0x2, "SUB_AddPhotoPin"}, {0x4, "SUB_NoPhotoPin"}, {0x10, "SUB_HideIR"}};
constexpr BitName kParvelBits[] = {{0x8, "SUB_AutoFlicker"}, {0x10, "SUB_HideIR"}, {0x8000, "SUB_TmResMap"}};

// Expects a class already folded by HandlingClass. Any other value, the general class included,
// gets the general list.
std::span<const BitName> BitsOf(BYTE handling)
{
    switch (handling) {
    case QJ_MARQUEL_CLASS:
        return kQjBits;
    case RW_MARQUEL_CLASS:
        return kRwBits;
    case TAMSEL_JAPAN_CLASS:
        return kJapanBits;
    case TAMSEL_JAPAN_AIO_CLASS:
        return kAioBits;
    case TAMSEL_SHANGHAI_CLASS:
        return kShanghaiBits;
    case FENMO_CLASS:
        return kFenmoBits;
    case KRUV_CLASS:
        return kKruvBits;
    case PARVEL_CLASS:
        return kParvelBits;
    default:
        return kGeneralBits;
    }
}

} // namespace

CustomerClassTable BuiltInCustomerClassTable()
{
    return kBuiltInRows;
}

// Example: VID 0x0BDA with PID 0x5628 in the built-in table gives (7 << 32) | 0x10000. An unknown
// pair gives DEFAULT_SUBSCRIBER_WORD, whose class byte is 0.
ULONGLONG GetSubscriberFlags(CustomerClassTable table, WORD vid, WORD pid)
{
    const CustomerClassRow *row = Find(table, vid, pid);
    return row ? row->word : DEFAULT_SUBSCRIBER_WORD;
}

BYTE GetMainSubscriber(CustomerClassTable table, WORD vid, WORD pid)
{
    const CustomerClassRow *row = Find(table, vid, pid);
    return row ? MAIN_SUBSCRIBER(row->word) : 0;
}

// A non-null pointer with count 0 installs an empty table, and after that every lookup falls back
// to the default word and class 0.
void SetCustomerClassTable(const CustomerClassRow *rows, size_t count)
{
    std::lock_guard lock(g_tableLock);
    g_table = rows ? CustomerClassTable(rows, count) : CustomerClassTable(kBuiltInRows);
}

CustomerClassTable ActiveCustomerClassTable()
{
    std::lock_guard lock(g_tableLock);
    return g_table;
}

ULONGLONG GetSubscriberFlags(WORD vid, WORD pid)
{
    return GetSubscriberFlags(ActiveCustomerClassTable(), vid, pid);
}

BYTE GetMainSubscriber(WORD vid, WORD pid)
{
    return GetMainSubscriber(ActiveCustomerClassTable(), vid, pid);
}

// Example: 5 returns 4, and 11 (the class of one built-in row) returns 0.
BYTE HandlingClass(BYTE customerClass)
{
    switch (customerClass) {
    case TAMSEL_JAPAN_AIO2_CLASS:
        return TAMSEL_JAPAN_AIO_CLASS;
    case QJ_MARQUEL_CLASS:
    case RW_MARQUEL_CLASS:
    case TAMSEL_JAPAN_CLASS:
    case TAMSEL_JAPAN_AIO_CLASS:
    case TAMSEL_SHANGHAI_CLASS:
    case FENMO_CLASS:
    case KRUV_CLASS:
    case PARVEL_CLASS:
        return customerClass;
    default:
        return GENERAL_SUBSCRIBER;
    }
}

const char *CustomerClassName(BYTE customerClass)
{
    switch (HandlingClass(customerClass)) {
    case QJ_MARQUEL_CLASS:
        return "QJ_MARQUEL_CLASS";
    case RW_MARQUEL_CLASS:
        return "RW_MARQUEL_CLASS";
    case TAMSEL_JAPAN_CLASS:
        return "TAMSEL_JAPAN_CLASS";
    case TAMSEL_JAPAN_AIO_CLASS:
        return "TAMSEL_JAPAN_AIO_CLASS";
    case TAMSEL_SHANGHAI_CLASS:
        return "TAMSEL_SHANGHAI_CLASS";
    case FENMO_CLASS:
        return "FENMO_CLASS";
    case KRUV_CLASS:
        return "KRUV_CLASS";
    case PARVEL_CLASS:
        return "PARVEL_CLASS";
    default:
        return "GENERAL_SUBSCRIBER";
    }
}

// Returns the first entry of the folded class's list whose bit equals this single bit. Example:
// class 6 with 0x400000 gives "SUB_TNR40". Class 11 with 0x800 is read as general and gives
// "SUB_NoRGB". A combined mask such as 0x300040 matches no entry and gives null.
const char *SubclassBitName(BYTE customerClass, DWORD bit)
{
    for (const BitName &b : BitsOf(HandlingClass(customerClass)))
        if (b.bit == bit) return b.name;
    return nullptr;
}
