/*
 * Tests the BIOS customization lookup. FindBiosCustomization picks a table row from the BIOS
 * vendor and version strings. InitBiosCustomization copies that row's flags and logs the match,
 * and DumpBiosCustomFlags logs each set flag by name. A small test table drives the lookup cases,
 * and the built-in table is checked for its shape. Other tests cover the Tamsel id check, the
 * older bitmask prefix check and reading both strings from the registry, with log output read back
 * through ScopedDmftTrace.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "customize/bioscustomization.h"
#include "support/core_trace.h"
#include "support/registry_fixture.h"

namespace
{

// Test data, not real BIOS prefixes or ids. Rows mirror the shipped table's shape: row 1 is
// group 6, rows 0 and 2 share the prefix "P1", row 3 has a longer prefix and two vendors.
const CodeListEntry kPrefixes0[] = {{L"P1", 2}, {L"Q1", 2}};
const CodeListEntry kPrefixes1[] = {{L"G6X", 3}};
const CodeListEntry kPrefixes2[] = {{L"P1", 2}, {L"G6", 2}};
const CodeListEntry kPrefixes3[] = {{L"LONG", 4}};
// A zero-length prefix never matches: "XP1" under Tamsel finds no row, even though this row also
// lists the Tamsel vendor.
const CodeListEntry kPrefixesEmpty[] = {{L"", 0}};
const CodeListEntry kTwoVendors[] = {{L"Other", 5}, {L"Tamsel", 6}};

// Starts from a zeroed flag set and sets each member named by pointer-to-member to 1, so a row's
// expected flags can be written as a short list.
BiosCustomFlags FlagsWith(std::initializer_list<BYTE BiosCustomFlags::*> set)
{
    BiosCustomFlags f{};
    for (auto m : set)
        f.*m = 1;
    return f;
}

// FindBiosCustomization returns a pointer into this array, so the tests compare addresses rather
// than contents.
const BiosCustomizationRecord kTestTable[] = {
    {0, kTamselVendor, 1, kPrefixes0, 2,
     FlagsWith({&BiosCustomFlags::supportBIOSBlack, &BiosCustomFlags::supportBIOSBlack2})},
    {6, kTamselVendor, 1, kPrefixes1, 1, FlagsWith({&BiosCustomFlags::fix848_480})},
    {1, kTamselVendor, 1, kPrefixes2, 2, FlagsWith({&BiosCustomFlags::supportAIOBIOSAI})},
    {0, kTwoVendors, 2, kPrefixes3, 1, FlagsWith({&BiosCustomFlags::supportTNRBlack})},
    {0, kTamselVendor, 1, kPrefixesEmpty, 1, FlagsWith({&BiosCustomFlags::bypassECC})},
};

bool FlagsEqual(const BiosCustomFlags &a, const BiosCustomFlags &b)
{
    // Compares the whole struct byte by byte, so a flag that is set but not expected fails the
    // check too.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

TEST(BiosCustomization, Find)
{
    struct Case {
        const wchar_t *vendor, *version;
        int row; // -1: none
    } cases[] = {
        {L"Tamsel", L"P1ABC", 0},   {L"tamsel", L"p1abc", 0}, // vendor and prefix ignore case
        {L"TAMSEL", L"Q1", 0},                                // version equal to the prefix
        {L"Tamsel", L"G6X1", 2},                              // group 6 skipped, the search goes on ("G6" of row 2)
        {L"Tamsel", L"LONGER", 3},                            // vendor second in the row's list
        {L"Other", L"LONG", 3},     {L"Tamsel", L"LON", -1},  // shorter than the prefix
        {L"Tamsel", L"XP1", -1},                              // a prefix, not a substring
        {L"Tamsel", L"", -1},                                 // empty version
        {L"", L"P1ABC", -1},                                  // empty vendor
        {L"Tamsel2", L"P1ABC", -1}, {L"Other", L"P1ABC", -1}, // the row's vendor list lacks it
        {nullptr, L"P1ABC", -1},    {L"Tamsel", nullptr, -1},
    };
    // "G6X1" shows the search order: row 0 fails on its prefix, and row 1 matches "G6X" but is
    // group 6, so it is passed over. Row 2's "G6" is then the first accepted match.
    for (const Case &c : cases) {
        const BiosCustomizationRecord *r = FindBiosCustomization(kTestTable, c.vendor, c.version);
        const BiosCustomizationRecord *expect = c.row < 0 ? nullptr : &kTestTable[c.row];
        // The vendor's length labels a failing case, with 99 standing for a null vendor.
        EXPECT_EQ(r, expect) << (c.vendor ? std::wstring(c.vendor).size() : 99) << " row " << c.row;
    }
}

TEST(BiosCustomization, OnlyFirstEqualVendorEntryDecidesRow)
{
    // The row's second "Tamsel" entry is never looked at, so the match must come from the prefix
    // test made at the first equal entry.
    const CodeListEntry vendors[] = {{L"Tamsel", 6}, {L"TAMSEL", 6}};
    const BiosCustomizationRecord table[] = {{0, vendors, 2, kPrefixes3, 1, {}}};
    // "LONG1" matches through the prefix test at the first "Tamsel" entry. "SHORT" fails there and
    // gets no second try from the "TAMSEL" entry.
    EXPECT_EQ(FindBiosCustomization(table, L"tamsel", L"LONG1"), &table[0]);
    EXPECT_EQ(FindBiosCustomization(table, L"tamsel", L"SHORT"), nullptr);
}

TEST(BiosCustomization, BuiltInTableShape)
{
    BiosCustomizationTable t = BuiltInBiosCustomizationTable();
    ASSERT_EQ(t.size(), 10u);
    const int groups[] = {0, 1, 1, 0, 0, 6, 0, 0, 0, 0};
    BYTE BiosCustomFlags::*const flag[] = {&BiosCustomFlags::supportAIOBIOSAI,
                                           &BiosCustomFlags::supportAIOBIOSAI,
                                           &BiosCustomFlags::supportBIOSBlack,
                                           &BiosCustomFlags::bypassECC,
                                           &BiosCustomFlags::fix848_480,
                                           &BiosCustomFlags::disable848_480_Update2DBuffer,
                                           &BiosCustomFlags::supportHWDecoderBlack,
                                           &BiosCustomFlags::supportAIBlack,
                                           &BiosCustomFlags::supportTNRBlack};
    for (size_t i = 0; i < t.size(); ++i) {
        EXPECT_EQ(t[i].group, groups[i]) << i;
        EXPECT_EQ(JoinCodeList(t[i].vendors, t[i].vendorCount), L"Tamsel") << i;
        // Row 0 carries two flags, and every later row i carries only flag[i - 1].
        BiosCustomFlags expect =
            i == 0 ? FlagsWith({&BiosCustomFlags::supportBIOSBlack, &BiosCustomFlags::supportBIOSBlack2})
                   : FlagsWith({flag[i - 1]});
        EXPECT_TRUE(FlagsEqual(t[i].flags, expect)) << i;
    }
    // Without the maker's prefixes nothing matches.
    EXPECT_EQ(FindBiosCustomization(t, L"Tamsel", L"ABCD1234"), nullptr);
}

TEST(BiosCustomization, InitAndDumpLog)
{
    ScopedDmftTrace trace;
    BiosCustomFlags flags{};
    // Row 0's match logs one line with the calling function's tag, the group and the prefix list
    // joined by commas. The dump then logs one "name=true" line per set flag.
    InitBiosCustomization(&kTestTable[0], &flags);
    DumpBiosCustomFlags(flags);
    auto lines = trace.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("][CZdDMFT::InitBiosCustomization@"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("] Match BIOS Group:0, BIOS List: {P1,Q1}"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "supportBIOSBlack=true");
    EXPECT_EQ(lines[2], "supportBIOSBlack2=true");
    EXPECT_TRUE(FlagsEqual(flags, kTestTable[0].flags));

    trace.Clear();
    BiosCustomFlags none{};
    // With no record, the two calls together log only the "Not Match" line and leave the flags
    // zeroed.
    InitBiosCustomization(nullptr, &none);
    DumpBiosCustomFlags(none);
    EXPECT_EQ(trace.Lines(), std::vector<std::string>{"Not Match BIOS Customization"});
    EXPECT_TRUE(FlagsEqual(none, BiosCustomFlags{}));

    // Every flag has its name, in order.
    trace.Clear();
    BiosCustomFlags all;
    // Setting every byte to 1 turns all flags on, so the dump prints all 17 names, and index 5 and
    // the last index pin down their order.
    std::memset(&all, 1, sizeof all);
    DumpBiosCustomFlags(all);
    auto names = trace.Lines();
    ASSERT_EQ(names.size(), 17u);
    EXPECT_EQ(names[5], "disable848_480_Update2DBuffer=true");
    EXPECT_EQ(names[16], "supportHLKFix=true");
}

TEST(BiosCustomization, TamselBiosId)
{
    // Test ids, not real ones.
    const wchar_t *const ids[] = {L"T0A1", L"T0B2", nullptr, L"T0C3"};
    struct Case {
        const wchar_t *vendor, *version;
        bool match;
    } cases[] = {
        {L"Tamsel", L"T0B2XYZ", true}, {L"TAMSEL", L"t0c3", true},  {L"Tamsel", L"T0A", false}, // shorter than 4
        {L"Tamsel", L"XT0A1", false},  {L"Other", L"T0A1", false},  {L"Tamsel", L"", false},
        {nullptr, L"T0A1", false},     {L"Tamsel", nullptr, false},
    };
    // A match needs the vendor equal to Tamsel in any case and the version to begin with a
    // four-character id. So "T0B2XYZ" matches, "T0A" is too short and "XT0A1" only contains an id.
    for (const Case &c : cases)
        EXPECT_EQ(MatchTamselBiosId(c.vendor, c.version, ids, std::size(ids)), c.match);
    const wchar_t *const odd[] = {L"T0A", L"T0A12"}; // ids of another length never match
    EXPECT_FALSE(MatchTamselBiosId(L"Tamsel", L"T0A12", odd, 2));
    // A null id list never matches, whatever count is passed.
    EXPECT_FALSE(MatchTamselBiosId(L"Tamsel", L"T0A1", nullptr, 4));

    ScopedDmftTrace trace;
    MatchTamselBiosId(L"Tamsel", L"T0A1", ids, std::size(ids));
    // Each non-null id is logged with a trailing comma, all three of them, though the first
    // already matches.
    EXPECT_EQ(trace.Lines(), (std::vector<std::string>{"T0A1,", "T0B2,", "T0C3,"})); // later ids still tested
}

TEST(BiosCustomization, OlderPrefixListCheck)
{
    // Bit i is set when row i's prefix list matches. "P1X" hits rows 0 and 2 (0b101), and "G6X"
    // hits rows 1 and 2 (0b110), so group 6 is not skipped here as it is in FindBiosCustomization.
    EXPECT_EQ(MatchTamselBiosPrefixLists(kTestTable, L"Tamsel", L"P1X"), 0b101u); // every row, group 6 too
    EXPECT_EQ(MatchTamselBiosPrefixLists(kTestTable, L"tamsel", L"G6X"), 0b110u);
    EXPECT_EQ(MatchTamselBiosPrefixLists(kTestTable, L"Other", L"P1X"), 0u);
    EXPECT_EQ(MatchTamselBiosPrefixLists(kTestTable, L"Tamsel", nullptr), 0u);
}

TEST(BiosCustomization, BiosStringsFromRegistry)
{
    using testsupport::TempRegistry;
    const wchar_t *key = L"HARDWARE\\DESCRIPTION\\SYSTEM\\BIOS";
    // 259 characters still fit; at 260 the version comes back empty rather than cut.
    const std::wstring fits(259, L'V'), tooLong(260, L'V');
    struct Case {
        const char *name;
        const wchar_t *vendor, *version; // null: value absent
        std::wstring expectVendor, expectVersion;
    } cases[] = {
        {"both", L"tamsel", L"P1ABC 1.02", L"tamsel", L"P1ABC 1.02"},
        {"no vendor", nullptr, L"P1ABC", L"", L"P1ABC"},
        {"259 characters fit", L"Tamsel", fits.c_str(), L"Tamsel", fits},
        {"260 characters do not", L"Tamsel", tooLong.c_str(), L"Tamsel", L""},
    };
    for (const Case &c : cases) {
        TempRegistry reg;
        if (c.vendor) TempRegistry::SetString(HKEY_LOCAL_MACHINE, key, L"BIOSVendor", c.vendor);
        if (c.version) TempRegistry::SetString(HKEY_LOCAL_MACHINE, key, L"BIOSVersion", c.version);
        BiosStrings s;
        // The 'A' fill shows that ReadBiosStrings writes the terminators itself, for absent values
        // too.
        std::memset(&s, 0x41, sizeof s);
        ReadBiosStrings(&s);
        EXPECT_EQ(std::wstring(s.vendor), c.expectVendor) << c.name;
        EXPECT_EQ(std::wstring(s.version), c.expectVersion) << c.name;
    }
    // With no BIOS key at all, both strings still come back empty.
    TempRegistry empty; // no BIOS key at all
    BiosStrings s;
    std::memset(&s, 0x41, sizeof s);
    ReadBiosStrings(&s);
    EXPECT_EQ(s.vendor[0], 0);
    EXPECT_EQ(s.version[0], 0);
}

TEST(BiosCustomization, OtherVendorMatchesNothing)
{
    ScopedDmftTrace trace;
    BiosCustomFlags flags{};
    // An unknown vendor finds no row, so Init gets null and the flags stay zero.
    InitBiosCustomization(FindBiosCustomization(kTestTable, L"Brinquel", L"P1ABC"), &flags);
    DumpBiosCustomFlags(flags);
    EXPECT_TRUE(FlagsEqual(flags, BiosCustomFlags{}));
    EXPECT_EQ(trace.Lines(), std::vector<std::string>{"Not Match BIOS Customization"});
}
