// The privacy decision as a table, the stale-state clear, and the customer data file.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "customize/customerdata.h"
#include "customize/privacy.h"
#include "support/registry_fixture.h"

namespace
{

// The per-user key the tests hand to the decision as its save key and read back afterward.
const wchar_t kSaveKey[] = L"SOFTWARE\\CamlumenTest\\Save";

// Privacy lists of the tests (test codes, not a laptop maker's).
CustomerData TestLists()
{
    CustomerData data;
    data.privacyLists[130] = CodeList({L"AA"});
    data.privacyLists[138] = CodeList({L"BB01"});
    data.privacyLists[148] = CodeList({L"CC"});
    data.privacyLists[150] = CodeList({L"RT90"});
    data.privacyLists[166] = CodeList({L"DD02"});
    data.privacyLists[178] = CodeList({L"HL01"});
    data.privacyLists[190] = CodeList({L"DOUBLE"});
    data.privacyLists[194] = CodeList({L"EE8"});
    data.privacyLists[196] = CodeList({L"VT01"});
    return data;
}

// arrange seeds the registry before the decision and more adds row-specific checks on the result;
// type and kind are the expected m_privacyType and m_privacyPictureKind.
struct PrivacyCase {
    const char *name;
    WORD vid, pid;
    uint32_t build;
    const wchar_t *vendor;
    const wchar_t *version;
    UINT32 smbios;
    std::function<void()> arrange; // registry values
    uint32_t type, kind;
    std::function<void(const PrivacyDecision &)> more;
};

// The arrange step for rows that need no registry values.
void Nothing() {}
void Machine(const wchar_t *path, const wchar_t *name, DWORD v)
{
    testsupport::TempRegistry::SetDword(HKEY_LOCAL_MACHINE, path, name, v);
}

// Build 16299 stays at type 1 kind 0 while 16300 already gives 5 and 2, so the line falls between
// them. The T4 rows check both ends of its device range, 04F2:B7AA and 5986:11E1, and that
// 5986:11E2 just past it is out.
std::vector<PrivacyCase> Cases()
{
    // An SMBIOS answer of 1 turns the T4 camera's type 4 into 0 for vendor tamsel yet leaves type
    // 5 alone for vendor Other; answers 2 and 4 give types 3 and 4. A PrivacyMode of 4 under the
    // OEM key beats the list match of CC with type 6 and kind 9.
    return {
        {"Build16299StaysPicture", 0x1111, 1, 16299, L"Other", L"X", 0, Nothing, 1, 0, nullptr},
        {"Build16300NoMatch", 0x1111, 1, 16300, L"Other", L"X", 0, Nothing, 5, 2, nullptr},
        {"T4FirstOfList", 0x04F2, 0xB7AA, 22631, L"Other", L"X", 0, Nothing, 4, 2, nullptr},
        {"T4LastOfList", 0x5986, 0x11E1, 22631, L"Other", L"X", 0, Nothing, 4, 2, nullptr},
        {"T4NeighbourOutside", 0x5986, 0x11E2, 22631, L"Other", L"X", 0, Nothing, 5, 2, nullptr},
        {"SmbiosNoBeatsT4", 0x04F2, 0xB7AA, 22631, L"tamsel", L"X", 1, Nothing, 0, 2, nullptr},
        {"SmbiosIgnoredOutsideV4", 0x1111, 1, 22631, L"Other", L"X", 1, Nothing, 5, 2, nullptr},
        {"SmbiosMe", 0x1111, 1, 22631, L"VTR", L"X", 2, Nothing, 3, 2, nullptr},
        {"SmbiosEa", 0x1111, 1, 22631, L"Brinquel", L"X", 4, Nothing, 4, 2, nullptr},
        {"ListShutterDetect", 0x1111, 1, 22631, L"Tamsel", L"aa123", 0, Nothing, 2, 2,
         [](auto &s) {
             // aa123 matches list 130's AA, so shutter detect and ECP mode come on at type 2. The
             // next rows follow the same prefix rule: BB01X matches BB01 for no-control, DD02 ends
             // with shutter detect off at type 4, HL01 sets the BIOS match, DOUBLE7 removes YUV
             // formats, EE8 gives kind 8 and VT01 with vendor vtr gives type 3.
             EXPECT_EQ(s.m_bShutterDetect, 1u);
             EXPECT_EQ(s.m_bEcpMode, 1u);
         }},
        {"ListNoControl", 0x1111, 1, 22631, L"Tamsel", L"BB01X", 0, Nothing, 2, 2,
         [](auto &s) { EXPECT_EQ(s.m_bShutterDetectNoControl, 1u); }},
        {"LaterListOverrides", 0x1111, 1, 22631, L"Tamsel", L"DD02", 0, Nothing, 4, 2,
         [](auto &s) { EXPECT_EQ(s.m_bShutterDetect, 0u); }},
        {"BiosMatchList", 0x1111, 1, 22631, L"Tamsel", L"HL01", 0, Nothing, 5, 2,
         [](auto &s) { EXPECT_EQ(s.m_bPrivacyBiosMatch, 1u); }},
        {"DoubleRemovesYuv", 0x1111, 1, 22631, L"Tamsel", L"DOUBLE7", 0, Nothing, 5, 2,
         [](auto &s) { EXPECT_EQ(s.m_bRemoveYuvFormats, 1); }},
        {"Kind8Only", 0x1111, 1, 22631, L"Tamsel", L"EE8", 0, Nothing, 5, 8, nullptr},
        {"VtrList", 0x1111, 1, 22631, L"vtr", L"VT01", 0, Nothing, 3, 2, nullptr},
        {"OemMode4WinsOverLists", 0x1111, 1, 22631, L"Tamsel", L"CC", 0,
         [] { Machine(L"SOFTWARE\\VKNT\\CameraModuleSetting", L"PrivacyMode", 4); }, 6, 9,
         [](auto &s) { EXPECT_EQ(s.m_bNoPrivacyControl, 0u); }},
        {"CameraKeyShutterReadLast", 0x1111, 1, 22631, L"Other", L"X", 0,
         [] {
             // Both keys hold PrivacyShutter; the camera key's 2, read after the display key's 1,
             // becomes the kind, while the shutter flag reads 1.
             Machine(L"SYSTEM\\CurrentControlSet\\Enum\\DISPLAY", L"PrivacyShutter", 1);
             Machine(L"SYSTEM\\CurrentControlSet\\Enum\\Camera", L"PrivacyShutter", 2);
         },
         5, 2,
         [](auto &s) {
             EXPECT_EQ(s.m_bPrivacyShutter, 1u);
             EXPECT_EQ(s.m_privacyShutterKind, 2u);
         }},
        {"OemShutterOfWrongTypeIgnored", 0x1111, 1, 22631, L"Other", L"X", 0,
         [] {
             // The same value stored as a QWORD is not taken, so the shutter flag stays 0.
             testsupport::TempRegistry::SetQword(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Enum\\DISPLAY",
                                                 L"PrivacyShutter", 1);
         },
         5, 2, [](auto &s) { EXPECT_EQ(s.m_bPrivacyShutter, 0u); }},
        {"LenovoLast", 0x17EF, 0x7FC8, 22631, L"Other", L"X", 0, Nothing, 3, 2, nullptr},
        {"LenovoNeighbour", 0x17EF, 0x7FC9, 22631, L"Other", L"X", 0, Nothing, 5, 2, nullptr},
        {"Ecp1814", 0x174F, 0x1814, 22631, L"Other", L"X", 0, Nothing, 5, 2,
         [](auto &s) {
             // 174F:1814 turns on shutter detect and ECP mode by device alone; the 17EF rows above
             // show 7FC8 inside its range at type 3 and 7FC9 just outside.
             EXPECT_EQ(s.m_bShutterDetect, 1u);
             EXPECT_EQ(s.m_bEcpMode, 1u);
         }},
        {"DebugEcpAlone", 0x1111, 1, 22631, L"Tamsel", L"AA", 0,
         [] { testsupport::TempRegistry::SetDword(HKEY_CURRENT_USER, kSaveKey, L"DebugECP", 1); }, 1, 0,
         [](auto &s) {
             // With DebugECP set, shutter detect comes on without ECP mode, the type falls to 1
             // kind 0, and the decision writes PrivacyMode 2 and PrivacyStatus 1 into the save
             // key.
             EXPECT_EQ(s.m_bShutterDetect, 1u);
             EXPECT_EQ(s.m_bEcpMode, 0u);
             EXPECT_EQ(testsupport::TempRegistry::GetDword(HKEY_CURRENT_USER, kSaveKey, L"PrivacyMode"), 2u);
             EXPECT_EQ(testsupport::TempRegistry::GetDword(HKEY_CURRENT_USER, kSaveKey, L"PrivacyStatus"), 1u);
         }},
    };
}

class PrivacyTable : public ::testing::TestWithParam<PrivacyCase>
{
};

TEST_P(PrivacyTable, DecidesTypeAndKind)
{
    const PrivacyCase &tc = GetParam();
    testsupport::TempRegistry registry;
    // Writing Marker makes the save key exist, so the open below can succeed.
    testsupport::TempRegistry::SetDword(HKEY_CURRENT_USER, kSaveKey, L"Marker", 1);
    tc.arrange();
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kSaveKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    const CustomerData data = TestLists();
    PrivacyContext ctx;
    ctx.vid = tc.vid;
    ctx.pid = tc.pid;
    ctx.osBuild = tc.build;
    ctx.saveKey = key;
    ctx.data = &data;
    const UINT32 smbios = tc.smbios;
    // The SMBIOS answer is copied into the callback, so the lambda does not refer back to the test
    // row.
    ctx.smbiosPrivacy = [smbios] { return smbios; };
    WCHAR vendor[64] = {};
    // Copies at most 63 characters into the zeroed 64-wide buffer, keeping the terminator;
    // InitPrivacyType gets a writable copy rather than the row's literal.
    wcsncpy(vendor, tc.vendor, 63);
    PrivacyDecision s;
    // Null rotation and degree pointers: these rows do not ask for rotation.
    InitPrivacyType(ctx, vendor, tc.version, &s, nullptr, nullptr);
    EXPECT_EQ(s.m_privacyType, tc.type);
    EXPECT_EQ(s.m_privacyPictureKind, tc.kind);
    if (tc.more) tc.more(s);
    RegCloseKey(key);
}

// Names each instance after its row, so a failure shows which case broke.
INSTANTIATE_TEST_SUITE_P(Customer, PrivacyTable, ::testing::ValuesIn(Cases()),
                         [](const auto &tpi) { return std::string(tpi.param.name); });

struct ModeCase {
    int stored; // -1 absent
    // The PrivacyMode, PrivacyState and TSP expected in the save key afterward.
    DWORD mode, state, tsp;
};

TEST(PrivacyMode, NormalisedOnTheNormalRoad)
{
    // No stored mode becomes 2; 1, 2 and 3 are kept, with 3 also setting PrivacyState and TSP to
    // 1; 4 and 0 both end at 0. PrivacyStatus ends at 0 in each row.
    const ModeCase cases[] = {{-1, 2, 0, 0}, {1, 1, 0, 0}, {2, 2, 0, 0}, {3, 3, 1, 1}, {4, 0, 0, 0}, {0, 0, 0, 0}};
    for (const ModeCase &c : cases) {
        // A fresh registry per row, so no value carries over into the next.
        testsupport::TempRegistry registry;
        testsupport::TempRegistry::SetDword(HKEY_CURRENT_USER, kSaveKey, L"Marker", 1);
        if (c.stored >= 0) testsupport::TempRegistry::SetDword(HKEY_CURRENT_USER, kSaveKey, L"PrivacyMode", c.stored);
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kSaveKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
        PrivacyContext ctx;
        ctx.osBuild = 22631;
        ctx.saveKey = key;
        ctx.smbiosPrivacy = [] { return 0u; };
        WCHAR vendor[] = L"x";
        PrivacyDecision s;
        InitPrivacyType(ctx, vendor, L"x", &s, nullptr, nullptr);
        EXPECT_EQ(testsupport::TempRegistry::GetDword(HKEY_CURRENT_USER, kSaveKey, L"PrivacyMode"), c.mode);
        EXPECT_EQ(testsupport::TempRegistry::GetDword(HKEY_CURRENT_USER, kSaveKey, L"PrivacyState"), c.state);
        EXPECT_EQ(testsupport::TempRegistry::GetDword(HKEY_CURRENT_USER, kSaveKey, L"TSP"), c.tsp);
        EXPECT_EQ(testsupport::TempRegistry::GetDword(HKEY_CURRENT_USER, kSaveKey, L"PrivacyStatus"), 0u);
        RegCloseKey(key);
    }
}

TEST(PrivacyMode, RotationListOnlyForItsCamera)
{
    const CustomerData data = TestLists();
    // Only 5986:11AC with list 150's RT90 code gets rotation 1 and degree 1; 11AD next to it gets
    // 0 for both.
    for (WORD pid : {WORD(0x11AC), WORD(0x11AD)}) {
        PrivacyContext ctx;
        ctx.vid = 0x5986;
        ctx.pid = pid;
        ctx.osBuild = 22631;
        ctx.data = &data;
        ctx.smbiosPrivacy = [] { return 0u; };
        WCHAR vendor[] = L"Tamsel";
        PrivacyDecision s;
        uint32_t rotation = 0;
        UINT32 degree = 0;
        InitPrivacyType(ctx, vendor, L"RT90", &s, &rotation, &degree);
        EXPECT_EQ(rotation, pid == 0x11AC ? 1u : 0u);
        EXPECT_EQ(degree, pid == 0x11AC ? 1u : 0u);
    }
}

TEST(PrivacyClear, OnlyForSoftwareShutterInShutterMode)
{
    struct Case {
        int status, mode;
        bool cleared;
    };
    // Only status 1 in mode 2 clears; mode 3, status 0 and a missing status all keep PrivacyState
    // at 1.
    for (const Case &c : {Case{1, 2, true}, Case{1, 3, false}, Case{0, 2, false}, Case{-1, 2, false}}) {
        testsupport::TempRegistry registry;
        testsupport::TempRegistry::SetDword(HKEY_CURRENT_USER, kSaveKey, L"PrivacyState", 1);
        if (c.status >= 0) testsupport::TempRegistry::SetDword(HKEY_CURRENT_USER, kSaveKey, L"PrivacyStatus", c.status);
        testsupport::TempRegistry::SetDword(HKEY_CURRENT_USER, kSaveKey, L"PrivacyMode", c.mode);
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kSaveKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
        int processorCalls = 0;
        // The comma returns true after counting, so the call count shows the processor callback
        // runs once, and only when the state is cleared.
        ClearPrivacyState(key, [&] { return ++processorCalls, true; });
        EXPECT_EQ(testsupport::TempRegistry::GetDword(HKEY_CURRENT_USER, kSaveKey, L"PrivacyState"),
                  c.cleared ? 0u : 1u);
        EXPECT_EQ(processorCalls, c.cleared ? 1 : 0);
        RegCloseKey(key);
    }
}

TEST(CustomerDataFile, ParsesRowsListsAndChipsAndSkipsBadLines)
{
    CustomerData data = DefaultCustomerData();
    const size_t builtIn = data.customerRows.size();
    const std::string text = "# test data\n"
                             "customer 1234 ABCD 3 0x80   # a row\n"
                             "customer 0BDA 5500 8 0x6\n" // replaces the built-in row
                             "customer 12345 0001 3 0\n"  // VID too wide
                             "customer 1234 0002 256 0\n" // class too large
                             "bios-prefixes 0 AB1 AB2\n"
                             "bios-prefixes 0 TOOLONG\n" // entry length of row 0 is 3
                             "bios-id matched T001 T002\n"
                             "bios-id block B001\n"
                             "privacy-list 132 P001 P002\n"
                             "privacy-list 131 P001\n" // no such list
                             "privacy-list 190 DOUBLE\n"
                             "blur codes Q1 Q2\n"
                             "chip k55 0x1234\n"
                             "chip-set hotfix 0x0001 0x0002\n"
                             "chip-set esd-a 0x0000\n" // no chip id is 0
                             "unknown line\n";
    // Six lines are refused: the wide VID, class 256, TOOLONG, list 131, the chip-set with 0x0000
    // and the unknown line; the comment line is not counted.
    EXPECT_EQ(ParseCustomerData(text, &data), 6u);
    // 1234:ABCD adds a row and 0BDA:5500 replaces one, so the table grows by one.
    EXPECT_EQ(data.customerRows.size(), builtIn + 1);
    EXPECT_EQ(GetSubscriberFlags(data.CustomerTable(), 0x1234, 0xABCD), MakeSubscriberWord(3, 0x80));
    EXPECT_EQ(GetSubscriberFlags(data.CustomerTable(), 0x0BDA, 0x5500), MakeSubscriberWord(8, 0x6));
    EXPECT_EQ(data.biosPrefixes[0].Count(), 2u);
    // Prefix matching ignores case: AB2 matches ab2xyz.
    EXPECT_TRUE(data.biosPrefixes[0].HasPrefixOf(L"ab2xyz"));
    EXPECT_EQ(data.biosIdsMatched.size(), 2u);
    EXPECT_EQ(data.biosIdBlock, L"B001");
    EXPECT_TRUE(data.PrivacyList(132).HasPrefixOf(L"P002-1"));
    EXPECT_EQ(data.blurCodes.size(), 2u);
    EXPECT_EQ(data.chips.k55, 0x1234);
    EXPECT_TRUE(data.chips.InSet(CHIP_SET_HOTFIX, 2));
    // The refused esd-a line leaves that set empty.
    EXPECT_TRUE(data.chips.sets[CHIP_SET_ESD_A].empty());
    const auto table = data.BiosTable();
    ASSERT_EQ(table.size(), 10u);
    EXPECT_EQ(table[0].prefixCount, 2u);
    // The bios-prefixes row 0 is the table's first entry, so vendor TAMSEL with version AB1-7
    // finds it.
    EXPECT_EQ(FindBiosCustomization(table, L"TAMSEL", L"AB1-7"), &table[0]);
}

TEST(CustomerDataFile, DeviceProfileRows)
{
    struct Case {
        const char *line;
        bool taken;
    };
    const Case cases[] = {
        {"device 04F2 B6CB ExpandTo1080p=1 Yuy2First=0", true},
        {"device 04F2 B6CB", false},                         // no switch
        {"device 04F2 B6CB ExpandTo1080p=2", false},         // switches are 0 or 1
        {"device 04F2 B6CB ExpandTo1080p", false},           // no value
        {"device 04F2 B6CB HideIR=1", false},                // not a profile switch
        {"device 04F2 B6CB Offer12MP=1 Offer12MP=0", false}, // named twice
        {"device 4F2B6 B6CB Offer12MP=1", false},            // VID too wide
    };
    for (const Case &c : cases) {
        CustomerData data;
        // The return counts refused lines, so an accepted row gives 0 and a refused one 1, and
        // only an accepted row leaves a profile behind.
        EXPECT_EQ(ParseCustomerData(c.line, &data), c.taken ? 0u : 1u) << c.line;
        EXPECT_EQ(data.DeviceProfile(0x04F2, 0xB6CB) != nullptr, c.taken) << c.line;
    }
    CustomerData data;
    // Two rows for one device: only the later row's switches survive, in the order written.
    ParseCustomerData("device 04F2 B6CB ExpandTo1080p=1\ndevice 04F2 B6CB DecodeToNV12=1 NV12Output=0\n", &data);
    const DeviceProfileRow *row = data.DeviceProfile(0x04F2, 0xB6CB);
    ASSERT_NE(row, nullptr); // the later row replaces the earlier
    ASSERT_EQ(row->switches.size(), 2u);
    EXPECT_STREQ(kDeviceProfileSwitches[row->switches[0].first].name, "DecodeToNV12");
    EXPECT_EQ(row->switches[1].second, 0u);
    EXPECT_EQ(data.DeviceProfile(0x04F2, 0xB6CC), nullptr);
}

TEST(CustomerDataFile, CopiesKeepTheirOwnEntries)
{
    CustomerData a;
    a.privacyLists[130] = CodeList({L"AA"});
    // b is copied before a's list is replaced, and must keep AA.
    CustomerData b = a;
    a.privacyLists[130] = CodeList({L"ZZ"});
    EXPECT_TRUE(b.PrivacyList(130).HasPrefixOf(L"AA1"));
    EXPECT_FALSE(b.PrivacyList(130).HasPrefixOf(L"ZZ1"));
}

TEST(CustomerDataFile, MissingFileKeepsDefaults)
{
    CustomerData data = DefaultCustomerData();
    // A file that cannot be opened returns false and leaves the defaults: 7 built-in rows and a
    // list 190 that still matches double.
    EXPECT_FALSE(LoadCustomerDataFile("/nonexistent/customer.data", &data));
    EXPECT_EQ(data.customerRows.size(), 7u);
    EXPECT_TRUE(data.PrivacyList(190).HasPrefixOf(L"double"));
}

} // namespace
