/*
 * Matches the laptop's BIOS against the built-in customization rows. ReadBiosStrings fills the
 * vendor and version. FindBiosCustomization picks the first matching row, and
 * InitBiosCustomization copies that row's flags out. DumpBiosCustomFlags logs the set flags, using
 * kBiosCustomFlagNames for both names and order. MatchTamselBiosId and MatchTamselBiosPrefixLists
 * make the vendor-specific checks on the start of the version.
 */
#include "customize/bioscustomization.h"

#include <cwchar>

#include "runtime/logging.h"
#include "runtime/registry.h"

namespace
{

// The name text comes from #f, the same token that names the member, so a flag's logged name
// always matches its field.
#define FLAG_NAME(f)                                                                                                   \
    {                                                                                                                  \
#f, &BiosCustomFlags::f                                                                                        \
    }

// Sets each listed member to 1 and leaves the rest 0: Flags({&BiosCustomFlags::bypassECC}) gives
// only bypassECC = 1.
constexpr BiosCustomFlags Flags(std::initializer_list<BYTE BiosCustomFlags::*> set)
{
    BiosCustomFlags f{};
    for (auto member : set)
        f.*member = 1;
    return f;
}

// Rows in table order. The prefix lists are data of the laptop maker, supplied separately.
constexpr BiosCustomizationRecord kBuiltInRows[] = {
    {0, kTamselVendor, 1, nullptr, 0, Flags({&BiosCustomFlags::supportBIOSBlack, &BiosCustomFlags::supportBIOSBlack2})},
    {1, kTamselVendor, 1, nullptr, 0, Flags({&BiosCustomFlags::supportAIOBIOSAI})},
    {1, kTamselVendor, 1, nullptr, 0, Flags({&BiosCustomFlags::supportAIOBIOSAI})},
    {0, kTamselVendor, 1, nullptr, 0, Flags({&BiosCustomFlags::supportBIOSBlack})},
    {0, kTamselVendor, 1, nullptr, 0, Flags({&BiosCustomFlags::bypassECC})},
    {6, kTamselVendor, 1, nullptr, 0, Flags({&BiosCustomFlags::fix848_480})},
    {0, kTamselVendor, 1, nullptr, 0, Flags({&BiosCustomFlags::disable848_480_Update2DBuffer})},
    {0, kTamselVendor, 1, nullptr, 0, Flags({&BiosCustomFlags::supportHWDecoderBlack})},
    {0, kTamselVendor, 1, nullptr, 0, Flags({&BiosCustomFlags::supportAIBlack})},
    {0, kTamselVendor, 1, nullptr, 0, Flags({&BiosCustomFlags::supportTNRBlack})},
};

// The number of version characters a BIOS id is compared with.
constexpr size_t BIOS_ID_CHARS = 4;

} // namespace

const BiosCustomFlagName kBiosCustomFlagNames[BIOS_CUSTOM_FLAG_COUNT] = {
    FLAG_NAME(supportBIOSBlack),
    FLAG_NAME(supportBIOSBlack2),
    FLAG_NAME(supportAIOBIOSAI),
    FLAG_NAME(bypassECC),
    FLAG_NAME(fix848_480),
    FLAG_NAME(disable848_480_Update2DBuffer),
    FLAG_NAME(supportHWDecoderBlack),
    FLAG_NAME(supportAIBlack),
    FLAG_NAME(supportTNRBlack),
    FLAG_NAME(rotate90Mode1),
    FLAG_NAME(rotate180Mode1),
    FLAG_NAME(supportAIOPrivacy),
    FLAG_NAME(disableTouchAE),
    FLAG_NAME(supportDouble),
    FLAG_NAME(supportSerialProcess),
    FLAG_NAME(supportZdrWorkQueue),
    FLAG_NAME(supportHLKFix),
};

BiosCustomizationTable BuiltInBiosCustomizationTable()
{
    // The array converts to a span covering all ten rows.
    return kBuiltInRows;
}

TamselBiosIds BuiltInTamselBiosIds()
{
    // An empty id list with null block and hueSat ids.
    return {};
}

void ReadBiosStrings(BiosStrings *strings)
{
    // Zeroed first, so a value that cannot be read stays an empty string.
    if (!strings) return;
    *strings = {};
    KeyHolder key;
    LONG error = RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\SYSTEM\\BIOS", 0, KEY_READ, key.Put());
    if (error != ERROR_SUCCESS) {
        LOG_FAILED(HRESULT_FROM_WIN32(error));
        return;
    }
    ReadRegistrySZ(key.Get(), L"BIOSVendor", strings->vendor, BIOS_STRING_CHARS);
    ReadRegistrySZ(key.Get(), L"BIOSVersion", strings->version, BIOS_STRING_CHARS);
}

const BiosCustomizationRecord *FindBiosCustomization(BiosCustomizationTable table, const wchar_t *vendor,
                                                     const wchar_t *version)
{
    if (!vendor || !version) return nullptr;
    for (const BiosCustomizationRecord &row : table) {
        if (row.group == BIOS_GROUP_NEVER_MATCHED) continue;
        // Only the first vendor entry equal to the vendor decides this row.
        for (size_t i = 0; row.vendors && i < row.vendorCount; ++i) {
            if (!ListHasVendor(vendor, &row.vendors[i], 1)) continue;
            // Rows are tried in table order, so the earliest matching row wins over any later row
            // with the same vendor and prefix.
            if (ListHasPrefixOf(row.prefixes, row.prefixCount, version)) return &row;
            break;
        }
    }
    return nullptr;
}

void InitBiosCustomization(const BiosCustomizationRecord *record, BiosCustomFlags *flags)
{
    if (!record) {
        LogPrint("Not Match BIOS Customization\n");
        return;
    }
    std::wstring list = JoinCodeList(record->prefixes, record->prefixCount);
    LogPrintPrefixed("CZdDMFT::InitBiosCustomization", __LINE__, "Match BIOS Group:%d, BIOS List: {%ls}",
                     static_cast<int>(record->group), list.c_str());
    // Copies all seventeen flags at once, replacing any flags set before.
    if (flags) *flags = record->flags;
}

void DumpBiosCustomFlags(const BiosCustomFlags &flags)
{
    // Follows the order of kBiosCustomFlagNames, which is the field order of BiosCustomFlags.
    for (const BiosCustomFlagName &f : kBiosCustomFlagNames)
        if (flags.*f.member) LogPrint("%s=true\n", f.name);
}

bool MatchTamselBiosId(const wchar_t *vendor, const wchar_t *version, const wchar_t *const *ids, size_t count)
{
    if (!ListHasVendor(vendor, kTamselVendor, 1) || !version || !ids) return false;
    // head holds at most four characters plus a null. A version "AB" gives headLength 2, which
    // cannot equal a four-character id.
    wchar_t head[BIOS_ID_CHARS + 1] = {};
    size_t headLength = wcsnlen(version, BIOS_ID_CHARS);
    wmemcpy(head, version, headLength);
    bool matched = false;
    for (size_t i = 0; i < count; ++i) {
        if (!ids[i]) continue;
        // The limit of five lets an id longer than four characters count as 5, so it fails the
        // idLength == BIOS_ID_CHARS test.
        size_t idLength = wcsnlen(ids[i], BIOS_ID_CHARS + 1);
        LogPrintW(L"%ls,", ids[i]);
        // The loop never breaks early, so every id is traced even after a match.
        if (EqualsCountedNoCase(ids[i], idLength, head, headLength) && idLength == BIOS_ID_CHARS) matched = true;
    }
    return matched;
}

DWORD MatchTamselBiosPrefixLists(BiosCustomizationTable table, const wchar_t *vendor, const wchar_t *version)
{
    if (!ListHasVendor(vendor, kTamselVendor, 1) || !version) return 0;
    DWORD matched = 0;
    // Limited to 32 rows because each row owns one bit of the DWORD result; later rows are never
    // checked.
    for (size_t i = 0; i < table.size() && i < 32; ++i) {
        wchar_t text[CODE_LIST_TEXT_CHARS];
        JoinCodeListText(table[i].prefixes, table[i].prefixCount, text, CODE_LIST_TEXT_CHARS);
        LogPrintW(L"%ls\n", text);
        if (ListHasPrefixOf(table[i].prefixes, table[i].prefixCount, version)) matched |= DWORD(1) << i;
    }
    return matched;
}
