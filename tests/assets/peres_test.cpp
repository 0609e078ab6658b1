// The PE resource reader on small hand-made images: a valid one, and broken ones it must refuse clearly.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "peres/peres.h"

namespace
{

using Bytes = std::vector<uint8_t>;

void Set16(Bytes &b, size_t at, uint16_t v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Set32(Bytes &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Append16(Bytes &b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void Append32(Bytes &b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Align4(Bytes &b)
{
    while (b.size() % 4)
        b.push_back(0);
}

// Fixed layout of the test images.
constexpr size_t kPe = 0x40, kFileHeader = kPe + 4, kOptional = kFileHeader + 20, kSection = kOptional + 240;
constexpr size_t kRaw = 0x200;
constexpr uint32_t kRsrcRva = 0x1000;

struct TestResource {
    std::string type; // name, or "" for the numeric typeId
    uint16_t typeId;
    uint16_t id;
    uint16_t language;
    Bytes data;
};

// File offsets of the parts of the resource tree, for the broken cases.
struct Layout {
    size_t root = 0, nameTable = 0, languageTable = 0, dataEntry = 0, nameString = 0;
};

// Resource section for one resource per type (named types first): the root table, then per type a table of
// its one name, per name a table of its one language, the data entries, the type names and the data.
Bytes ResourceSection(const std::vector<TestResource> &resources, Layout &layout)
{
    const size_t n = resources.size();
    const size_t nameTables = 16 + 8 * n, languageTables = nameTables + 24 * n, dataEntries = languageTables + 24 * n;
    Bytes b(dataEntries + 16 * n, 0);
    uint16_t named = 0;
    for (const auto &r : resources)
        named += !r.type.empty();
    Set16(b, 12, named);
    Set16(b, 14, static_cast<uint16_t>(n - named));
    std::vector<size_t> nameAt(n, 0);
    for (size_t i = 0; i < n; ++i) {
        if (resources[i].type.empty()) continue;
        nameAt[i] = b.size();
        Append16(b, static_cast<uint16_t>(resources[i].type.size()));
        for (char c : resources[i].type)
            Append16(b, static_cast<uint16_t>(c));
    }
    for (size_t i = 0; i < n; ++i) {
        const auto &r = resources[i];
        const size_t nameTable = nameTables + 24 * i, languageTable = languageTables + 24 * i,
                     dataEntry = dataEntries + 16 * i;
        Set32(b, 16 + 8 * i, r.type.empty() ? r.typeId : 0x80000000u | static_cast<uint32_t>(nameAt[i]));
        Set32(b, 20 + 8 * i, 0x80000000u | static_cast<uint32_t>(nameTable));
        Set16(b, nameTable + 14, 1);
        Set32(b, nameTable + 16, r.id);
        Set32(b, nameTable + 20, 0x80000000u | static_cast<uint32_t>(languageTable));
        Set16(b, languageTable + 14, 1);
        Set32(b, languageTable + 16, r.language);
        Set32(b, languageTable + 20, static_cast<uint32_t>(dataEntry));
        Align4(b);
        Set32(b, dataEntry, kRsrcRva + static_cast<uint32_t>(b.size()));
        Set32(b, dataEntry + 4, static_cast<uint32_t>(r.data.size()));
        b.insert(b.end(), r.data.begin(), r.data.end());
    }
    layout.root = kRaw;
    layout.nameTable = kRaw + nameTables;
    layout.languageTable = kRaw + languageTables;
    layout.dataEntry = kRaw + dataEntries;
    layout.nameString = kRaw + nameAt[0];
    Align4(b);
    return b;
}

Bytes PeImage(const Bytes &rsrc)
{
    Bytes b(kRaw, 0);
    b[0] = 'M';
    b[1] = 'Z';
    Set32(b, 0x3C, kPe);
    Set32(b, kPe, 0x00004550);
    Set16(b, kFileHeader, peres::kMachineAmd64);
    Set16(b, kFileHeader + 2, 1);
    Set16(b, kFileHeader + 16, 240);
    Set16(b, kFileHeader + 18, 0x2022);
    Set16(b, kOptional, 0x20B);
    Set32(b, kOptional + 16, kRsrcRva); // entry point (only read, never run)
    Set16(b, kOptional + 70, 0x160);
    Set32(b, kOptional + 108, 16);
    Set32(b, kOptional + 112 + 8 * peres::kDirResource, kRsrcRva);
    Set32(b, kOptional + 112 + 8 * peres::kDirResource + 4, static_cast<uint32_t>(rsrc.size()));
    const char name[8] = {'.', 'r', 's', 'r', 'c'};
    std::copy(name, name + 8, b.begin() + kSection);
    const uint32_t raw = static_cast<uint32_t>((rsrc.size() + 0x1FF) & ~size_t{0x1FF});
    Set32(b, kSection + 8, static_cast<uint32_t>(rsrc.size()));
    Set32(b, kSection + 12, kRsrcRva);
    Set32(b, kSection + 16, raw);
    Set32(b, kSection + 20, kRaw);
    b.insert(b.end(), rsrc.begin(), rsrc.end());
    b.resize(kRaw + raw, 0);
    return b;
}

// VS_VERSIONINFO node: header, key, padding, value, padding, children.
Bytes VersionNode(const std::string &key, uint16_t type, const Bytes &value, uint16_t valueLength,
                  const std::vector<Bytes> &children)
{
    Bytes b(6, 0);
    for (char c : key)
        Append16(b, static_cast<uint16_t>(c));
    Append16(b, 0);
    Align4(b);
    b.insert(b.end(), value.begin(), value.end());
    for (const Bytes &child : children) {
        Align4(b);
        b.insert(b.end(), child.begin(), child.end());
    }
    Set16(b, 0, static_cast<uint16_t>(b.size()));
    Set16(b, 2, valueLength);
    Set16(b, 4, type);
    return b;
}

Bytes Utf16(const std::string &text)
{
    Bytes b;
    for (char c : text)
        Append16(b, static_cast<uint16_t>(c));
    Append16(b, 0);
    return b;
}

Bytes VersionBlob()
{
    Bytes fixed;
    for (uint32_t v : {0xFEEF04BDu, 0x10000u, 0x000A0002u, 0x55F04FABu, 0x000A0002u, 0x55F04FABu, 0x3Fu, 0u, 0x40004u,
                       2u, 0u, 0u, 0u})
        Append32(fixed, v);
    const Bytes text = Utf16("10.2.22000.20395");
    const Bytes string = VersionNode("FileVersion", 1, text, static_cast<uint16_t>(text.size() / 2), {});
    const Bytes table = VersionNode("040904b0", 1, {}, 0, {string});
    const Bytes stringInfo = VersionNode("StringFileInfo", 1, {}, 0, {table});
    Bytes translation;
    Append32(translation, 0x04B00409);
    const Bytes var = VersionNode("Translation", 0, translation, 4, {});
    const Bytes varInfo = VersionNode("VarFileInfo", 1, {}, 0, {var});
    return VersionNode("VS_VERSION_INFO", 0, fixed, 52, {stringInfo, varInfo});
}

std::vector<TestResource> SampleResources()
{
    return {{"WEIGHTS", 0, 107, 1028, {'w', 'e', 'i', 'g', 'h', 't', 's'}}, {"", 16, 1, 1033, VersionBlob()}};
}

Bytes ValidImage(Layout &layout)
{
    return PeImage(ResourceSection(SampleResources(), layout));
}

TEST(PeResources, ReadsAValidImage)
{
    Layout layout;
    const peres::Image image = peres::Image::Parse(ValidImage(layout));
    EXPECT_EQ(image.Machine(), peres::kMachineAmd64);
    EXPECT_TRUE(image.IsPe32Plus());
    EXPECT_TRUE(image.Characteristics() & peres::kFileDll);
    ASSERT_EQ(image.Resources().size(), 2u);
    const peres::Resource *weights = image.Find("WEIGHTS", 107, 1028);
    ASSERT_NE(weights, nullptr);
    const auto data = image.Data(*weights);
    EXPECT_EQ(std::string(data.begin(), data.end()), "weights");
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
    Set32(b, kOptional + 112 + 8 * peres::kDirResource, 0);
    Set32(b, kOptional + 112 + 8 * peres::kDirResource + 4, 0);
    EXPECT_TRUE(peres::Image::Parse(b).Resources().empty());
}

struct BrokenCase {
    const char *name;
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
    try {
        peres::Image::Parse(b);
        FAIL() << "accepted";
    } catch (const peres::Error &e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
    }
}

const size_t kResourceDir = kOptional + 112 + 8 * peres::kDirResource;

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
    [](const testing::TestParamInfo<BrokenCase> &info) { return std::string(info.param.name); });

TEST(PeResources, RefusesTablesThatMultiplyIntoTooManyResources)
{
    // Three levels of 41 entries, each level's entries all naming the same next table: 41^3 resources.
    constexpr uint16_t kEntries = 41;
    const size_t table = 16 + 8 * kEntries;
    Bytes rsrc(3 * table + 16 + 4, 0);
    const size_t dataEntry = 3 * table;
    for (size_t level = 0; level < 3; ++level) {
        const size_t at = level * table;
        Set16(rsrc, at + 14, kEntries);
        for (uint16_t i = 0; i < kEntries; ++i) {
            Set32(rsrc, at + 16 + 8 * i, i + 1);
            Set32(rsrc, at + 20 + 8 * i,
                  level < 2 ? 0x80000000u | static_cast<uint32_t>((level + 1) * table)
                            : static_cast<uint32_t>(dataEntry));
        }
    }
    Set32(rsrc, dataEntry, kRsrcRva + static_cast<uint32_t>(dataEntry + 16));
    Set32(rsrc, dataEntry + 4, 4);
    try {
        peres::Image::Parse(PeImage(rsrc));
        FAIL() << "accepted";
    } catch (const peres::Error &e) {
        EXPECT_NE(std::string(e.what()).find("more than 65536 resources"), std::string::npos) << e.what();
    }
}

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
                                      b.resize(20);
                                      Set16(b, 0, 20);
                                  },
                                  "unterminated key"}),
    [](const testing::TestParamInfo<BrokenVersion> &info) { return std::string(info.param.name); });

} // namespace
