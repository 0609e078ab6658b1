// The PE resource reader on small hand-made images: a valid one, and broken ones it must refuse clearly.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "peres/peres.h"
#include "support/pe_builder.h"

namespace
{

using namespace pebuild;

// ResourceSection fills layout with offsets of the root table, entries, name string and data entry
// inside the built image; the broken cases use them to corrupt exactly one field.
Bytes ValidImage(Layout &layout)
{
    return PeImage(ResourceSection(SampleResources(), layout));
}

TEST(PeResources, ReadsAValidImage)
{
    Layout layout;
    // Parse reads bytes held in memory, whereas the pack tests load files with Load.
    const peres::Image image = peres::Image::Parse(ValidImage(layout));
    EXPECT_EQ(image.Machine(), peres::kMachineAmd64);
    EXPECT_TRUE(image.IsPe32Plus());
    EXPECT_TRUE(image.Characteristics() & peres::kFileDll);
    // SampleResources yields two resources: WEIGHTS 107 holding "weights", and the version
    // resource.
    ASSERT_EQ(image.Resources().size(), 2u);
    const peres::Resource *weights = image.Find("WEIGHTS", 107, 1028);
    ASSERT_NE(weights, nullptr);
    const auto data = image.Data(*weights);
    EXPECT_EQ(std::string(data.begin(), data.end()), "weights");
    // Find matches the language exactly, so the same type and id under 1033 is not found.
    EXPECT_EQ(image.Find("WEIGHTS", 107, 1033), nullptr);

    const peres::Resource *version = image.Find("#16", 1, 1033);
    ASSERT_NE(version, nullptr);
    const peres::VersionInfo info = peres::ParseVersionInfo(image.Data(*version));
    EXPECT_EQ(info.fileVersion[0], 10);
    EXPECT_EQ(info.fileVersion[1], 2);
    EXPECT_EQ(info.fileVersion[2], 22000);
    EXPECT_EQ(info.fileVersion[3], 20395);
    EXPECT_EQ(info.fileType, 2u);
    EXPECT_EQ(info.strings.at("040904b0").at("FileVersion"), "10.2.22000.20395");
    EXPECT_EQ(info.translations, std::vector<uint32_t>{0x04B00409});
}

TEST(PeResources, ImageWithoutResources)
{
    Layout layout;
    Bytes b = ValidImage(layout);
    // Data directories start 112 bytes into a PE32+ optional header, 8 bytes each (RVA, then
    // size); with both fields of the resource entry zeroed, Parse must give an empty list rather
    // than an error.
    Set32(b, kOptional + 112 + 8 * peres::kDirResource, 0);
    Set32(b, kOptional + 112 + 8 * peres::kDirResource + 4, 0);
    EXPECT_TRUE(peres::Image::Parse(b).Resources().empty());
}

struct BrokenCase {
    const char *name;
    // Receives the valid image together with the layout it was built with, so it can reach fields
    // inside the resource directory.
    std::function<void(Bytes &, const Layout &)> breakIt;
    const char *message; // part of the expected error
};

class BrokenImage : public testing::TestWithParam<BrokenCase>
{
};

TEST_P(BrokenImage, IsRefusedWithAClearError)
{
    Layout layout;
    Bytes b = ValidImage(layout);
    GetParam().breakIt(b, layout);
    // Only peres::Error counts as a refusal; any other exception escapes, and googletest reports
    // it as an error in the test.
    try {
        peres::Image::Parse(b);
        FAIL() << "accepted";
    } catch (const peres::Error &e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
    }
}

// Offset of the resource data directory entry: its RVA is here and its size four bytes further on.
const size_t kResourceDir = kOptional + 112 + 8 * peres::kDirResource;

// The cases corrupt standard header fields: 0x3C holds the PE header offset, kFileHeader + 2 the
// section count, kFileHeader + 16 the optional header size, kOptional + 108 the directory count
// and kSection + 20 the raw data offset. Directory entries start 16 bytes into a table, and bit 31
// of their second dword marks a subtable: 0xFFFFFFF0 is reported as offset 0x7FFFFFF0, 0x80000000
// leads back to the root, and bit 7 of byte 23 turns the first language entry into a table
// pointer.
INSTANTIATE_TEST_SUITE_P(
    PeResources, BrokenImage,
    testing::Values(
        BrokenCase{"Empty", [](Bytes &b, const Layout &) { b.clear(); }, "too small for a DOS header"},
        BrokenCase{"NoMz", [](Bytes &b, const Layout &) { b[0] = 'X'; }, "no MZ signature"},
        BrokenCase{"PeOffsetPastEnd", [](Bytes &b, const Layout &) { Set32(b, 0x3C, 0xFFFFFFF0u); },
                   "PE signature at offset 0xFFFFFFF0"},
        BrokenCase{"NoPeSignature", [](Bytes &b, const Layout &) { b[kPe] = 'X'; }, "no PE signature"},
        BrokenCase{"TruncatedOptionalHeader", [](Bytes &b, const Layout &) { b.resize(kOptional + 100); },
                   "optional header at offset"},
        BrokenCase{"OptionalHeaderTooShort", [](Bytes &b, const Layout &) { Set16(b, kFileHeader + 16, 100); },
                   "optional header of 100 bytes, needs 112"},
        BrokenCase{"UnknownMagic", [](Bytes &b, const Layout &) { Set16(b, kOptional, 0x999); },
                   "unknown optional header magic"},
        BrokenCase{"TooManyDataDirectories", [](Bytes &b, const Layout &) { Set32(b, kOptional + 108, 1000); },
                   "1000 data directories do not fit"},
        BrokenCase{"SectionTablePastEnd", [](Bytes &b, const Layout &) { Set16(b, kFileHeader + 2, 0xFFFF); },
                   "section table of 65535 sections"},
        // 0xFFFFFF00 + 0x200 wraps in 32 bits
        BrokenCase{"SectionDataWrapsAround", [](Bytes &b, const Layout &) { Set32(b, kSection + 20, 0xFFFFFF00u); },
                   "raw data of section 0"},
        BrokenCase{"TruncatedSectionData", [](Bytes &b, const Layout &) { b.pop_back(); }, "raw data of section 0"},
        BrokenCase{"ResourceDirectoryInNoSection", [](Bytes &b, const Layout &) { Set32(b, kResourceDir, 0x9000); },
                   "resource directory at RVA 0x9000 lies in no section"},
        BrokenCase{"ResourceDirectoryPastSection",
                   [](Bytes &b, const Layout &) { Set32(b, kResourceDir + 4, 0xFFFFFFFFu); },
                   "runs past the end of section .rsrc"},
        BrokenCase{"RootEntryCountPastDirectory", [](Bytes &b, const Layout &l) { Set16(b, l.root + 12, 0xFFFF); },
                   "table of 65536 entries"},
        BrokenCase{"SubtablePastDirectory", [](Bytes &b, const Layout &l) { Set32(b, l.root + 20, 0xFFFFFFF0u); },
                   "table at offset 0x7FFFFFF0"},
        BrokenCase{"TypeEntryPointsToData", [](Bytes &b, const Layout &l) { Set32(b, l.root + 20, 0x40); },
                   "type entry WEIGHTS points to data"},
        BrokenCase{"LanguageEntryPointsToTable", [](Bytes &b, const Layout &l) { b[l.languageTable + 23] |= 0x80; },
                   "language entry WEIGHTS/#107/#1028 points to a table"},
        BrokenCase{"NameStringPastDirectory", [](Bytes &b, const Layout &l) { Set32(b, l.root + 16, 0x8FFFFF00u); },
                   "entry name"},
        BrokenCase{"NameLengthPastDirectory", [](Bytes &b, const Layout &l) { Set16(b, l.nameString, 0xFFFF); },
                   "entry name"},
        BrokenCase{"DataInNoSection", [](Bytes &b, const Layout &l) { Set32(b, l.dataEntry, 0x50000); },
                   "data of resource WEIGHTS/#107/#1028 at RVA 0x50000 lies in no section"},
        BrokenCase{"DataSizeWrapsAround", [](Bytes &b, const Layout &l) { Set32(b, l.dataEntry + 4, 0xFFFFFFFFu); },
                   "data of resource WEIGHTS/#107/#1028"},
        BrokenCase{"NameTablePointsBackToRoot",
                   [](Bytes &b, const Layout &l) { Set32(b, l.nameTable + 20, 0x80000000u); },
                   "points to a table, not to data"}),
    [](const testing::TestParamInfo<BrokenCase> &tpi) { return std::string(tpi.param.name); });

TEST(PeResources, RefusesTablesThatMultiplyIntoTooManyResources)
{
    // Three levels of 41 entries, each level's entries all naming the same next table: 41^3 resources.
    // Padded to 544 KB, so neither the walk's allowance per byte nor the entries the directory
    // holds would stop it before that many are recorded.
    constexpr uint16_t kEntries = 41;
    // Each table is a 16-byte header plus 8 bytes per entry, 16 + 8 * 41 = 344 bytes, so the
    // tables sit at 0, 344 and 688 and the data entry at 1032; 41^3 = 68921 exceeds 65536.
    const size_t table = 16 + 8 * kEntries;
    Bytes rsrc(544 * 1024, 0);
    const size_t dataEntry = 3 * table;
    for (size_t level = 0; level < 3; ++level) {
        const size_t at = level * table;
        // Offset 14 holds the count of id entries; the entries get ids 1 to 41, so no two are
        // alike within a table.
        Set16(rsrc, at + 14, kEntries);
        for (uint16_t i = 0; i < kEntries; ++i) {
            Set32(rsrc, at + 16 + 8 * i, i + 1);
            // Entries at levels 0 and 1 point, with bit 31 set, to the next level's table; entries
            // at level 2 all point to the one data entry.
            Set32(rsrc, at + 20 + 8 * i,
                  level < 2 ? 0x80000000u | static_cast<uint32_t>((level + 1) * table)
                            : static_cast<uint32_t>(dataEntry));
        }
    }
    // The data's RVA is 16 bytes past the data entry, just after it, and its size is 4, so the
    // data itself is valid and only the resource count can refuse the image.
    Set32(rsrc, dataEntry, kRsrcRva + static_cast<uint32_t>(dataEntry + 16));
    Set32(rsrc, dataEntry + 4, 4);
    try {
        peres::Image::Parse(PeImage(rsrc));
        FAIL() << "accepted";
    } catch (const peres::Error &e) {
        EXPECT_NE(std::string(e.what()).find("more than 65536 resources"), std::string::npos) << e.what();
    }
}

// Expects Parse to refuse `rsrc` with a message holding `message`.
void ExpectRefused(const Bytes &rsrc, const std::string &message)
{
    try {
        peres::Image::Parse(PeImage(rsrc));
        FAIL() << "accepted";
    } catch (const peres::Error &e) {
        EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
}

TEST(PeResources, RefusesSharedTablesThatNameNoResource)
{
    // 500 types all naming one table of 500 names, all naming one empty language table: no
    // resource at all, but a quarter of a million entries to walk from a few kilobytes.
    constexpr uint16_t kEntries = 500;
    // Two tables of 16 + 8 * 500 = 4016 bytes at 0 and 4016, and a 16-byte empty table at 8032:
    // 8048 bytes in all, yet 500 + 500 * 500 = 250500 entries to walk.
    const size_t table = 16 + 8 * kEntries, empty = 2 * table;
    Bytes rsrc(empty + 16, 0);
    for (size_t level = 0; level < 2; ++level) {
        const size_t at = level * table;
        Set16(rsrc, at + 14, kEntries);
        for (uint16_t i = 0; i < kEntries; ++i) {
            Set32(rsrc, at + 16 + 8 * i, i + 1);
            Set32(rsrc, at + 20 + 8 * i, 0x80000000u | static_cast<uint32_t>(level == 0 ? table : empty));
        }
    }
    // There is no resource at all, so the resource limit never trips; only the count of entries
    // visited can refuse it.
    ExpectRefused(rsrc, "entries visited");
}

TEST(PeResources, SharedSubtablesAreRefusedWithinTheEntriesTheDirectoryHolds)
{
    // 443 x 443 entries from one table shared by every type: the walk stops once it has visited
    // more entries than the directory's bytes hold, and each table visit counts among them.
    const Bytes image = SharedSubtableImage();
    // Pins the built size, so the bounds below are derived from a known number of bytes.
    ASSERT_EQ(image.size(), 64560u);
    peres::WalkCounts counts;
    try {
        peres::Image::Parse(image, &counts);
        FAIL() << "accepted";
    } catch (const peres::Error &e) {
        EXPECT_NE(std::string(e.what()).find("entries visited"), std::string::npos) << e.what();
    }
    // directoryEntries is how many entries fit in the bytes after kRaw; the walk may exceed it by
    // one table of 443 entries, the one it is reading when the limit is crossed, and visits at
    // most one table per entry plus the root.
    const uint64_t directoryEntries = (image.size() - kRaw) / peres::kEntryBytes, lastTable = 443;
    EXPECT_LE(counts.entriesVisited, directoryEntries + lastTable);
    EXPECT_LE(counts.tablesVisited, counts.entriesVisited + 1);
}

TEST(PeResources, ReadsADirectoryThatFillsItsImage)
{
    // Every entry slot of the directory visited once stays within what its size holds.
    peres::WalkCounts counts;
    const peres::Image image = peres::Image::Parse(PlainDirectoryImage(), &counts);
    ASSERT_EQ(image.Resources().size(), 842u);
    EXPECT_EQ(image.Resources().back().type.id, 842u);
    // Each of the 842 resources has its own type, name and language entry, giving 3 * 842 entries;
    // the tables are the root plus one name table and one language table per type.
    EXPECT_EQ(counts.entriesVisited, 3u * 842);
    EXPECT_EQ(counts.tablesVisited, 1u + 2 * 842);
}

TEST(PeResources, BoundsTheEntryNamesItReads)
{
    // 4000 types sharing one name of 5000 characters: 20 million characters to decode.
    constexpr uint16_t kEntries = 4000, kNameChars = 5000;
    // The empty table follows 4000 entries, at 16 + 32000 = 32016, and the name string follows it
    // at 32032; the buffer is 32032 + 2 + 10000 = 42034 bytes.
    const size_t empty = 16 + 8 * kEntries, name = empty + 16;
    Bytes rsrc(name + 2 + 2 * kNameChars, 'A');
    // Zeroes everything before the string, so the empty table has no entries and only the name's
    // characters keep the 'A' bytes.
    std::fill(rsrc.begin(), rsrc.begin() + static_cast<long>(name), 0);
    // Offset 12 holds the count of named entries, so these entries are read as string-named,
    // unlike the id entries in the tests above.
    Set16(rsrc, 12, kEntries);
    for (uint16_t i = 0; i < kEntries; ++i) {
        // Bit 31 in the name field marks an offset to a string; every type points at the same
        // string and at the same empty subtable.
        Set32(rsrc, 16 + 8 * i, 0x80000000u | static_cast<uint32_t>(name));
        Set32(rsrc, 20 + 8 * i, 0x80000000u | static_cast<uint32_t>(empty));
    }
    Set16(rsrc, name, kNameChars);
    // Decoding the name anew for each entry would mean 4000 * 5000 = 20 million characters.
    ExpectRefused(rsrc, "share the name");
}

TEST(PeResources, ReadsANameSharedByTwoLevelsOnce)
{
    // A type and a resource named by one string of 10 characters, at one offset.
    peres::WalkCounts counts;
    const peres::Image image =
        peres::Image::Parse(PeImage(SharedNameSection({{1, 1}, {1, 1}, {1, 0}}, 10, 0, 'A')), &counts);
    ASSERT_EQ(image.Resources().size(), 1u);
    EXPECT_EQ(image.Resources()[0].type.name, std::string(10, 'A'));
    EXPECT_EQ(image.Resources()[0].name.name, std::string(10, 'A'));
    // Both entries give the same offset, so the string is decoded once, 10 characters in all.
    EXPECT_EQ(counts.namesDecoded, 1u);
    EXPECT_EQ(counts.nameCharsDecoded, 10u);
}

class HostileNames : public testing::TestWithParam<HostileImage>
{
};

// Images whose entries share long names or tables are refused after work bounded by their size: each name
// decoded once, no more name characters than the directory holds, at most kMaxWalkStepsPerByte
// steps per byte (plus the one step that crossed the line).
TEST_P(HostileNames, AreRefusedAfterWorkBoundedByTheirSize)
{
    const HostileImage &hostile = GetParam();
    peres::WalkCounts counts;
    try {
        peres::Image::Parse(hostile.image, &counts);
        FAIL() << "accepted";
    } catch (const peres::Error &e) {
        EXPECT_NE(std::string(e.what()).find(hostile.refusal), std::string::npos) << e.what();
    }
    // longestName is the most characters a 16-bit length can claim, the slack for one name read
    // while crossing a limit; UTF-16 names take two bytes per character, which gives the size / 2
    // bound.
    const uint64_t size = hostile.image.size(), longestName = 0xFFFF;
    EXPECT_LE(counts.namesDecoded, 256u);
    EXPECT_LE(counts.nameCharsDecoded, size / 2 + longestName);
    // Entry visits and copied name characters share one budget of kMaxWalkStepsPerByte per image
    // byte, with three maximal names as slack.
    EXPECT_LE(counts.entriesVisited + counts.nameCharsCopied, peres::kMaxWalkStepsPerByte * size + 3 * longestName);
}

INSTANTIATE_TEST_SUITE_P(PeResources, HostileNames, testing::ValuesIn(SharedNameImages()),
                         [](const testing::TestParamInfo<HostileImage> &tpi) { return std::string(tpi.param.name); });

// Each case corrupts a copy of VersionBlob and expects message inside the error text.
struct BrokenVersion {
    const char *name;
    std::function<void(Bytes &)> breakIt;
    const char *message;
};

class BrokenVersionResource : public testing::TestWithParam<BrokenVersion>
{
};

TEST_P(BrokenVersionResource, IsRefused)
{
    Bytes blob = VersionBlob();
    GetParam().breakIt(blob);
    try {
        peres::ParseVersionInfo(blob);
        FAIL() << "accepted";
    } catch (const peres::Error &e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
    }
}

// A version block starts with 16-bit length, value length and type, so the key begins at byte 6;
// the 15-character key, its terminator and padding end at 40, where VS_FIXEDFILEINFO begins with
// the signature that b[40] ^= 0xFF breaks. The 52-byte fixed info ends at 92, the first child's
// length, which 0x7FFF makes outgrow the root.
INSTANTIATE_TEST_SUITE_P(
    PeResources, BrokenVersionResource,
    testing::Values(BrokenVersion{"Empty", [](Bytes &b) { b.clear(); }, "runs past the end"},
                    BrokenVersion{"LengthPastBlob", [](Bytes &b) { Set16(b, 0, 0xFFFF); }, "claims 65535 bytes"},
                    BrokenVersion{"WrongRootKey", [](Bytes &b) { b[6] = 'X'; }, "not VS_VERSION_INFO"},
                    BrokenVersion{"NoFixedInfo", [](Bytes &b) { b[40] ^= 0xFF; }, "no VS_FIXEDFILEINFO"},
                    BrokenVersion{"ChildPastParent", [](Bytes &b) { Set16(b, 92, 0x7FFF); },
                                  "child of VS_VERSION_INFO"},
                    BrokenVersion{"UnterminatedKey",
                                  [](Bytes &b) {
                                      // Keeps only 20 bytes and sets the length to match, leaving
                                      // the key from byte 6 with 14 bytes, seven characters and no
                                      // terminator.
                                      b.resize(20);
                                      Set16(b, 0, 20);
                                  },
                                  "unterminated key"}),
    [](const testing::TestParamInfo<BrokenVersion> &tpi) { return std::string(tpi.param.name); });

} // namespace
