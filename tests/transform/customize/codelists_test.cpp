/*
 * Tests the counted-string helpers behind the customization tables: case-insensitive equality and
 * prefix checks, and vendor or prefix lookups in lists of (text, length) entries. Joining such a
 * list with commas into a string or a bounded buffer is also covered, as is turning a
 * NUL-separated array into a comma list. Each entry counts only its stated length.
 */
#include <gtest/gtest.h>

#include <string>

#include "customize/codelists.h"

namespace
{

// Test data, not real BIOS prefixes.
const CodeListEntry kTestList[] = {
    {L"AB", 2},   {nullptr, 3},  // null string: never matches
    {L"XYZ", 0},                 // length 0: never matches
    {L"QRST", 4}, {L"LMNOP", 2}, // only the stated length counts
};

} // namespace

TEST(CodeLists, EqualsNoCase)
{
    // EqualsCountedNoCase needs equal lengths before it compares characters, so "abc" and "ABCD"
    // differ.
    EXPECT_TRUE(EqualsCountedNoCase(L"abc", 3, L"ABC", 3));
    EXPECT_FALSE(EqualsCountedNoCase(L"abc", 3, L"ABCD", 4));
    EXPECT_FALSE(EqualsCountedNoCase(L"abd", 3, L"ABC", 3));
    // EqualsPrefixNoCase compares at most n characters, here "ab" against "AB", so the third
    // characters never count.
    EXPECT_TRUE(EqualsPrefixNoCase(L"abX", 2, L"ABc"));
    EXPECT_FALSE(EqualsPrefixNoCase(L"ab", 3, L"abc"));        // the terminator differs from 'c'
    EXPECT_TRUE(EqualsPrefixNoCase(L"ab", 5, L"AB"));          // both end together
    EXPECT_FALSE(EqualsPrefixNoCase(L"\u00e9", 1, L"\u00c9")); // ASCII folding only
}

TEST(CodeLists, PrefixOf)
{
    struct Case {
        const wchar_t *text;
        bool match;
    } cases[] = {
        {L"AB12", true},  {L"ab12", true}, {L"AB", true},   {L"A", false}, // shorter than the prefix
        {L"qrst9", true}, {L"QRS", false}, {L"LM-7", true}, {L"LN", false},
        {L"XYZ1", false}, {L"", false},    {L" AB", false},
    };
    // "LM-7" matches through "LMNOP" cut to its stated length 2, and "XYZ1" fails because that
    // entry's length is 0. " AB" fails because the prefix must start the text.
    for (const Case &c : cases)
        EXPECT_EQ(ListHasPrefixOf(kTestList, std::size(kTestList), c.text), c.match) << std::wstring(c.text).size();
    // A null list, a zero count or a null text each give false.
    EXPECT_FALSE(ListHasPrefixOf(nullptr, 3, L"AB12"));
    EXPECT_FALSE(ListHasPrefixOf(kTestList, 0, L"AB12"));
    EXPECT_FALSE(ListHasPrefixOf(kTestList, std::size(kTestList), nullptr));
}

TEST(CodeLists, Vendor)
{
    struct Case {
        const wchar_t *vendor;
        bool match;
    } cases[] = {
        {L"Tamsel", true},   {L"TAMSEL", true}, {L"tamsel", true}, {L"brinquel", true}, {L"vtr", true},
        {L"Tamsel ", false}, {L"Tams", false},  {L"", false},      {L"VTRX", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ListHasVendor(c.vendor, kVendorListV4, std::size(kVendorListV4)), c.match);
    EXPECT_FALSE(ListHasVendor(nullptr, kVendorListV4, 4));
    EXPECT_FALSE(ListHasVendor(L"Tamsel", nullptr, 4));
    EXPECT_FALSE(ListHasVendor(L"AB", kTestList, 0));
    // "lm" equals "LMNOP" read to length 2. Vendor checks are whole-string, so "Tamsel " and
    // "Tams" fail against the V4 list.
    EXPECT_TRUE(ListHasVendor(L"lm", kTestList, std::size(kTestList))); // stated length 2
    EXPECT_FALSE(ListHasVendor(L"XYZ", kTestList, std::size(kTestList)));
}

TEST(CodeLists, Join)
{
    EXPECT_EQ(JoinCodeList(kVendorListV4, 4), L"Tamsel,VTR,TOLVEN,Brinquel");
    // Null and zero-length entries still take their place as empty items between commas.
    EXPECT_EQ(JoinCodeList(kTestList, std::size(kTestList)), L"AB,,,QRST,LM");
    EXPECT_EQ(JoinCodeList(nullptr, 4), L"");

    wchar_t buf[CODE_LIST_TEXT_CHARS];
    // The count returned excludes the terminator: 6+3+6+8 letters and 3 commas give 26.
    EXPECT_EQ(JoinCodeListText(kVendorListV4, 4, buf, CODE_LIST_TEXT_CHARS), 26u);
    EXPECT_EQ(std::wstring(buf), L"Tamsel,VTR,TOLVEN,Brinquel");
    EXPECT_EQ(JoinCodeListText(nullptr, 4, buf, CODE_LIST_TEXT_CHARS), 0u);
    EXPECT_EQ(buf[0], 0);
}

TEST(CodeLists, JoinTextStopsAt1023)
{
    // 300 entries of 4 characters: 1,499 characters unbounded.
    std::vector<CodeListEntry> many(300, CodeListEntry{L"ABCD", 4});
    std::vector<wchar_t> buf(CODE_LIST_TEXT_CHARS + 8, L'#');
    // Each entry with its comma takes 5 characters, so 204 of them fill 1020. Three letters of the
    // next reach 1023, and the last slot holds the terminator.
    size_t n = JoinCodeListText(many.data(), many.size(), buf.data(), CODE_LIST_TEXT_CHARS);
    EXPECT_EQ(n, 1023u);
    EXPECT_EQ(buf[1023], 0);
    EXPECT_EQ(buf[1024], L'#');                                    // nothing past the buffer
    EXPECT_EQ(std::wstring(buf.data()).substr(1015), L"ABCD,ABC"); // last entry cut

    // Small buffers: the cut falls on a comma or inside an entry.
    struct Case {
        size_t chars;
        const wchar_t *text;
    } cases[] = {{1, L""},           {2, L"T"},           {7, L"Tamsel"},      {8, L"Tamsel,"},
                 {10, L"Tamsel,VT"}, {11, L"Tamsel,VTR"}, {12, L"Tamsel,VTR,"}};
    // The size passed includes the terminator, so at most chars - 1 characters are written: size 2
    // keeps "T", and size 8 keeps "Tamsel," with its comma.
    for (const Case &c : cases) {
        std::vector<wchar_t> small(c.chars + 1, L'#');
        EXPECT_EQ(JoinCodeListText(kVendorListV4, 4, small.data(), c.chars), wcslen(c.text));
        EXPECT_EQ(std::wstring(small.data()), c.text);
        EXPECT_EQ(small[c.chars], L'#');
    }
    EXPECT_EQ(JoinCodeListText(kVendorListV4, 4, nullptr, 10), 0u);
}

TEST(CodeLists, StringArrayToStringList)
{
    const wchar_t multi[] = L"AB\0CD\0\0"; // 8 characters with the literal's terminator
    struct Case {
        size_t count, destChars;
        std::wstring expect;
    } cases[] = {
        {7, 1024, L"AB,CD,,"},
        {2, 1024, L"AB"},
        {0, 1024, L""},
        {7, 8, L"AB,CD,,"}, // exactly fits with the terminator
        {8, 8, L"ERROR: "}, // does not fit: the message, cut to the space left
        {1024, 1024, L"ERROR: StringArray_to_StringList dest buffer overflow"},
        {5000, 1024, L"ERROR: StringArray_to_StringList dest buffer overflow"},
    };
    for (const Case &c : cases) {
        std::vector<wchar_t> dest(c.destChars + 1, L'#');
        // Overflowing counts never read the source.
        StringArray_to_StringList(c.count < c.destChars ? multi : nullptr, c.count, dest.data(), c.destChars);
        EXPECT_EQ(std::wstring(dest.data()), c.expect) << c.count << "/" << c.destChars;
        EXPECT_EQ(dest[c.destChars], L'#');
    }
    wchar_t one[4] = {L'#', L'#', L'#', L'#'};
    StringArray_to_StringList(nullptr, 3, one, 4); // no source: empty text
    EXPECT_EQ(one[0], 0);
    StringArray_to_StringList(multi, 3, nullptr, 4); // no destination: nothing written
}
