/*
 * Tests the customer class table, which maps a VID:PID pair to a 64-bit subscriber word holding
 * the class byte at bit 32 and the subclass bits in the low 32 bits. The lookups scan rows in
 * order and take the first match. The tests also cover the built-in rows, a process-wide active
 * table that can be replaced and restored, and the naming of classes and subclass bits. In the
 * naming, a subclass bit's meaning depends on the class that reads it.
 */
#include <gtest/gtest.h>

#include "runtime/customerclass.h"

namespace
{

// Test data, not cameras: ids chosen to be obviously made up.
const CustomerClassRow kTestRows[] = {
    {0x1111, 0x0001, MakeSubscriberWord(QJ_MARQUEL_CLASS, 0x11)},
    {0x1111, 0x0002, MakeSubscriberWord(TAMSEL_SHANGHAI_CLASS, 0x80000 | 0x1000)},
    {0x2222, 0x0001, MakeSubscriberWord(12, 0x800)},
    {0x2222, 0xFFFF, MakeSubscriberWord(255, 0xFFFFFFFF)},
    {0x1111, 0x0001, MakeSubscriberWord(KRUV_CLASS, 0x4)}, // repeated pair: never reached
};

} // namespace

// The expected word and its two decoded halves are checked together. For example, row two builds
// 0x80000 | 0x1000 = 0x81000 under class 6, giving 0x600081000. The repeated 0x1111:0x0001 row
// with KRUV_CLASS is never returned, because the first row already matches.
TEST(CustomerClassTable, Lookup)
{
    struct Case {
        WORD vid, pid;
        ULONGLONG word;
        BYTE cls;
        DWORD subclass;
    } cases[] = {
        {0x1111, 0x0001, 0x100000011ull, 1, 0x11}, // first matching row wins
        {0x1111, 0x0002, 0x600081000ull, 6, 0x81000},
        {0x2222, 0x0001, 0xC00000800ull, 12, 0x800},
        {0x2222, 0xFFFF, 0xFFFFFFFFFFull, 255, 0xFFFFFFFF}, // all class and subclass bits
        {0x2222, 0x0002, 1, 0, 1},                          // VID known, PID not
        {0x0001, 0x1111, 1, 0, 1},                          // VID and PID swapped
        {0x0000, 0x0000, 1, 0, 1},
    };
    // Absent pairs split the default word 1 into class 0 and subclass 1, so the split is shifting,
    // not a separate flag.
    for (const Case &c : cases) {
        ULONGLONG word = GetSubscriberFlags(kTestRows, c.vid, c.pid);
        EXPECT_EQ(word, c.word) << std::hex << c.vid << ":" << c.pid;
        EXPECT_EQ(MAIN_SUBSCRIBER(word), c.cls);
        EXPECT_EQ(SUBSCRIBER_SUBCLASS(word), c.subclass);
        // Absent pairs give word 1 but class 0 from the class lookup.
        EXPECT_EQ(GetMainSubscriber(kTestRows, c.vid, c.pid), c.cls);
    }
    // An empty table has no rows to scan, so every pair falls through to the default word and
    // class 0.
    EXPECT_EQ(GetSubscriberFlags(CustomerClassTable{}, 0x1111, 0x0001), DEFAULT_SUBSCRIBER_WORD);
    EXPECT_EQ(GetMainSubscriber(CustomerClassTable{}, 0x1111, 0x0001), 0);
}

TEST(CustomerClassTable, BuiltInRowsAreTheGivenOnes)
{
    struct Case {
        WORD vid, pid;
        BYTE cls;
        DWORD subclass;
    } cases[] = {
        {0x0BDA, 0x5500, 8, 0x4},     {0x0BDA, 0x5628, 7, 0x10000}, {0x04F2, 0xB327, 3, 0x800000},
        {0x04F2, 0x6969, 0, 0x20000}, {0x13D3, 0x5691, 10, 0x1},    {0x5986, 0x1137, 11, 0x800},
        {0x04F2, 0xB553, 2, 0x14},
    };
    CustomerClassTable table = BuiltInCustomerClassTable();
    EXPECT_EQ(table.size(), std::size(cases));
    for (const Case &c : cases)
        EXPECT_EQ(GetSubscriberFlags(table, c.vid, c.pid), MakeSubscriberWord(c.cls, c.subclass))
            << std::hex << c.vid << ":" << c.pid;
    // The class is a single byte at bits 32..39, so nothing above bit 39 may appear in any row.
    for (const CustomerClassRow &row : table)
        EXPECT_EQ(row.word >> 40, 0u); // bits 40..63 are never set
}

// The table-less lookups read the active table, which is shared process state. The table starts as
// the built-in rows, switches to the installed rows, and returns to the built-in rows after a null
// install.
TEST(CustomerClassTable, ActiveTableIsBuiltInUnlessInstalled)
{
    EXPECT_EQ(GetMainSubscriber(0x13D3, 0x5691), PARVEL_CLASS);
    SetCustomerClassTable(kTestRows, std::size(kTestRows));
    EXPECT_EQ(GetMainSubscriber(0x13D3, 0x5691), 0);
    EXPECT_EQ(GetSubscriberFlags(0x1111, 0x0002), 0x600081000ull);
    // Restoring with nullptr and 0 puts the built-in rows back, so later tests do not see
    // kTestRows.
    SetCustomerClassTable(nullptr, 0);
    EXPECT_EQ(GetSubscriberFlags(0x13D3, 0x5691), 0xA00000001ull);
    EXPECT_EQ(GetSubscriberFlags(0x1111, 0x0002), 1u);
}

// HandlingClass picks the class whose rules apply, and the name follows that class. Class 5 is
// handled as 4, so it reads as TAMSEL_JAPAN_AIO_CLASS. Classes 9, 11, 12, 13 and 255 fall to 0.
TEST(CustomerClassTable, ClassNames)
{
    struct Case {
        int cls;
        BYTE handling;
        const char *name;
    } cases[] = {
        {0, 0, "GENERAL_SUBSCRIBER"},
        {1, 1, "QJ_MARQUEL_CLASS"},
        {2, 2, "RW_MARQUEL_CLASS"},
        {3, 3, "TAMSEL_JAPAN_CLASS"},
        {4, 4, "TAMSEL_JAPAN_AIO_CLASS"},
        {5, 4, "TAMSEL_JAPAN_AIO_CLASS"},
        {6, 6, "TAMSEL_SHANGHAI_CLASS"},
        {7, 7, "FENMO_CLASS"},
        {8, 8, "KRUV_CLASS"},
        {9, 0, "GENERAL_SUBSCRIBER"},
        {10, 10, "PARVEL_CLASS"},
        {11, 0, "GENERAL_SUBSCRIBER"},
        {12, 0, "GENERAL_SUBSCRIBER"},
        {13, 0, "GENERAL_SUBSCRIBER"},
        {255, 0, "GENERAL_SUBSCRIBER"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(HandlingClass(BYTE(c.cls)), c.handling) << c.cls;
        EXPECT_STREQ(CustomerClassName(BYTE(c.cls)), c.name) << c.cls;
    }
}

// The same bit has different names by class. 0x8 is SUB_VGA in classes 3 and 6, SUB_AutoFlicker in
// class 10, and has no name in class 1. Unnamed classes such as 11 read the general class 0 names.
TEST(CustomerClassTable, SubclassNamesDependOnClass)
{
    struct Case {
        int cls;
        DWORD bit;
        const char *name; // null: no name in that class
    } cases[] = {
        {3, 0x8, "SUB_VGA"},
        {6, 0x8, "SUB_VGA"},
        {10, 0x8, "SUB_AutoFlicker"},
        {1, 0x8, nullptr}, // added by the start-up, no name of its own
        {0, 0x100, "SUB_AutoFlicker"},
        {3, 0x100, "SUB_AutoFlicker"},
        {6, 0x100, nullptr},
        {1, 0x40, "SUB_TNR18"},
        {1, 0x100000, "SUB_TNR18"},
        {1, 0x200000, "SUB_TNR18"},
        {3, 0x80, "SUB_TNR40"},
        {6, 0x400000, "SUB_TNR40"},
        {3, 0x400000, nullptr},
        {11, 0x800, "SUB_NoRGB"}, // unnamed classes read the general bits
        {5, 0x800, nullptr},      // class 5 rows carry it, its rules do not read it
        {5, 0x400, "SUB_SkinBeautify"},
        {2, 0x4, "SUB_NoPhotoPin"},
        {8, 0x2, "SUB_AddPhotoPin"},
        {7, 0x10000, "SUB_LedMode"},
        {0, 0x20000, "SUB_OvikProper"},
        {6, 0x1000, "SUB_QlixAvc"},
        {6, 0x2000, "SUB_SarnKo"},
        {1, 0x2000, nullptr},
        {6, 0x4000, "SUB_Torva"},
        {3, 0x8000, "SUB_TmResMap"},
        {10, 0x8000, "SUB_TmResMap"},
        {6, 0x40000, "SUB_RGB"},
        {6, 0x80000, "SUB_NoTNR"},
        {4, 0x10, "SUB_HideIR"},
        {0, 0x1, nullptr},
        {3, 0x200, nullptr},
        {1, 0x2000000, nullptr},
        {3, 0x800000, nullptr},
        {0, 0x4000000, nullptr},
    };
    for (const Case &c : cases) {
        const char *name = SubclassBitName(BYTE(c.cls), c.bit);
        // A case with no name must get a null pointer back, not some other class's name.
        if (c.name)
            EXPECT_STREQ(name, c.name) << c.cls << " 0x" << std::hex << c.bit;
        else
            EXPECT_EQ(name, nullptr) << c.cls << " 0x" << std::hex << c.bit;
    }
}
