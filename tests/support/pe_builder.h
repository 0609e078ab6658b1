// Small hand-made PE images with a resource directory and a version resource, for the reader's
// tests and the fuzz targets' seeds.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pebuild
{

inline constexpr uint16_t kMachineAmd64 = 0x8664;
inline constexpr unsigned kDirResource = 2;

using Bytes = std::vector<uint8_t>;

inline void Set16(Bytes &b, size_t at, uint16_t v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void Set32(Bytes &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void Append16(Bytes &b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Append32(Bytes &b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void Align4(Bytes &b)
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
inline Bytes ResourceSection(const std::vector<TestResource> &resources, Layout &layout)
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

inline Bytes PeImage(const Bytes &rsrc)
{
    Bytes b(kRaw, 0);
    b[0] = 'M';
    b[1] = 'Z';
    Set32(b, 0x3C, kPe);
    Set32(b, kPe, 0x00004550);
    Set16(b, kFileHeader, kMachineAmd64);
    Set16(b, kFileHeader + 2, 1);
    Set16(b, kFileHeader + 16, 240);
    Set16(b, kFileHeader + 18, 0x2022);
    Set16(b, kOptional, 0x20B);
    Set32(b, kOptional + 16, kRsrcRva); // entry point (only read, never run)
    Set16(b, kOptional + 70, 0x160);
    Set32(b, kOptional + 108, 16);
    Set32(b, kOptional + 112 + 8 * kDirResource, kRsrcRva);
    Set32(b, kOptional + 112 + 8 * kDirResource + 4, static_cast<uint32_t>(rsrc.size()));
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
inline Bytes VersionNode(const std::string &key, uint16_t type, const Bytes &value, uint16_t valueLength,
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

inline Bytes Utf16(const std::string &text)
{
    Bytes b;
    for (char c : text)
        Append16(b, static_cast<uint16_t>(c));
    Append16(b, 0);
    return b;
}

inline Bytes VersionBlob()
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

inline std::vector<TestResource> SampleResources()
{
    return {{"WEIGHTS", 0, 107, 1028, {'w', 'e', 'i', 'g', 'h', 't', 's'}}, {"", 16, 1, 1033, VersionBlob()}};
}

// One level of a hostile resource tree: its one table's entries, the first `named` of them named.
struct SharedLevel {
    uint16_t entries;
    uint16_t named;
};

// A resource section built to make a reader work hard from a few kilobytes: one table per level (every
// entry of a level points to the next level's one table, every language to one data entry) and named
// entries pointing into one run of 16-bit units that all read nameChars, so each offset in the run is
// a name of nameChars characters (U+nameChars). Named entry i names the offset 2 * i * stride into the
// run: stride 0 gives every named entry the same name, stride 1 names that overlap. With stride 0 a
// fill other than 0 gives the name's characters.
inline Bytes SharedNameSection(const SharedLevel (&levels)[3], uint16_t nameChars, uint16_t stride, uint16_t fill = 0)
{
    size_t table[3], at = 0, mostNamed = 0;
    for (int l = 0; l < 3; ++l) {
        table[l] = at;
        at += 16 + 8 * size_t{levels[l].entries};
        mostNamed = std::max<size_t>(mostNamed, levels[l].named);
    }
    const size_t dataEntry = at, data = dataEntry + 16, run = data + 4;
    const size_t runUnits = nameChars + 1 + (mostNamed ? mostNamed - 1 : 0) * stride;
    Bytes b(run + 2 * runUnits, 0);
    for (size_t u = 0; u < runUnits; ++u)
        Set16(b, run + 2 * u, u == 0 || !fill ? nameChars : fill);
    for (int l = 0; l < 3; ++l) {
        Set16(b, table[l] + 12, levels[l].named);
        Set16(b, table[l] + 14, static_cast<uint16_t>(levels[l].entries - levels[l].named));
        for (uint16_t i = 0; i < levels[l].entries; ++i) {
            const size_t entry = table[l] + 16 + 8 * size_t{i};
            Set32(b, entry,
                  i < levels[l].named ? 0x80000000u | static_cast<uint32_t>(run + 2 * size_t{i} * stride) : i + 1u);
            Set32(b, entry + 4,
                  l < 2 ? 0x80000000u | static_cast<uint32_t>(table[l + 1]) : static_cast<uint32_t>(dataEntry));
        }
    }
    Set32(b, dataEntry, kRsrcRva + static_cast<uint32_t>(data));
    Set32(b, dataEntry + 4, 4);
    Align4(b);
    return b;
}

// Hostile images of 5-10 KB whose entries share long names or tables, each with what the reader must
// refuse it for.
struct HostileImage {
    const char *name;
    Bytes image;
    const char *refusal;
};

inline std::vector<HostileImage> SharedNameImages()
{
    return {
        // Every entry of every level names one string of 4,000 characters.
        {"EveryEntryOneName", PeImage(SharedNameSection({{40, 40}, {40, 40}, {40, 40}}, 4000, 0, 'A')),
         "share the name"},
        // Types and names share one name; 64 x 64 x 16 resources would each copy it twice.
        {"TypesAndNamesOneName", PeImage(SharedNameSection({{64, 64}, {64, 64}, {16, 0}}, 4000, 0, 'A')),
         "share the name"},
        // Every entry names its own string, but the strings overlap: 40 names of 4,000 characters in 8 KB.
        {"OverlappingNames", PeImage(SharedNameSection({{40, 40}, {40, 40}, {40, 40}}, 4000, 1)), "do not fit"},
        // One long type name above 256 x 256 resources, the first name of each type sharing it: each
        // resource would copy it.
        {"OneNamedTypeOverManyResources", PeImage(SharedNameSection({{1, 1}, {256, 1}, {256, 0}}, 3000, 0, 'A')),
         "steps per byte"},
        // One named type among 64 over 64 names of 16 languages: 1,024 resources would copy its name.
        {"OneNamedTypeAmongMany", PeImage(SharedNameSection({{64, 1}, {64, 0}, {16, 0}}, 4400, 0, 'A')),
         "steps per byte"},
        // No name at all, but shared tables of 256 x 256 numbered resources: 65,536 records from 5 KB.
        {"SharedTablesWithoutNames", PeImage(SharedNameSection({{1, 0}, {256, 0}, {256, 0}}, 1, 0, 'A')),
         "entries visited"},
    };
}

// The shape of a fuzz input that once kept the reader busy for most of a second: 443 types all
// naming one table of 443 names, all naming one empty language table (196,692 entries and as many
// table visits, no resource), the directory padded to fill an image of 64,560 bytes.
inline Bytes SharedSubtableImage()
{
    constexpr uint16_t kEntries = 443;
    constexpr size_t kImageBytes = 64560;
    const size_t table = 16 + 8 * size_t{kEntries}, empty = 2 * table;
    Bytes rsrc(kImageBytes - kRaw, 0);
    for (size_t level = 0; level < 2; ++level) {
        const size_t at = level * table;
        Set16(rsrc, at + 14, kEntries);
        for (uint16_t i = 0; i < kEntries; ++i) {
            Set32(rsrc, at + 16 + 8 * size_t{i}, i + 1u);
            Set32(rsrc, at + 20 + 8 * size_t{i}, 0x80000000u | static_cast<uint32_t>(level == 0 ? table : empty));
        }
    }
    Bytes image = PeImage(rsrc);
    // The section's raw data ends with the image rather than at the next 512 bytes.
    Set32(image, kSection + 16, static_cast<uint32_t>(rsrc.size()));
    image.resize(kImageBytes);
    return image;
}

// A plain image of about the same size: 842 numbered resources of 4 bytes, one per type, whose
// directory fills it.
inline Bytes PlainDirectoryImage()
{
    std::vector<TestResource> resources;
    for (uint16_t i = 1; i <= 842; ++i)
        resources.push_back({"", i, 1, 1033, {'d', 'a', 't', 'a'}});
    Layout layout;
    return PeImage(ResourceSection(resources, layout));
}

} // namespace pebuild
