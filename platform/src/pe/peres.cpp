/*
 * Reads a PE image held in memory: it checks the DOS and PE signatures, reads the file header,
 * optional header, data directories and section table, then walks the three-level resource
 * directory into a flat list of resources. It also parses the body of a VS_VERSIONINFO resource
 * into version numbers, string tables and translations. Every read goes through Reader, which
 * checks offset and length against its own byte range and throws Error with a context text.
 * Image::Parse runs these steps in order, and the sections must be read before the resources
 * because resource RVAs are mapped through them. DirectoryWalk bounds the walk's total work
 * against the image size and records that work in WalkCounts.
 */
#include "peres/peres.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <string_view>

namespace peres
{
namespace
{

// Formats a value as uppercase hex with a 0x prefix. Sixteen digits, the prefix and the terminator
// fit in 24 chars.
std::string Hex(uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof(text), "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

// Bounds-checked little-endian reads over a byte range; 'what' names the structure in errors.
class Reader
{
  public:
    // Holds only a view of the bytes, so the buffer must outlive the Reader.
    Reader(std::span<const uint8_t> bytes, std::string context) : m_bytes(bytes), m_context(std::move(context)) {}

    // Checks offset first and then compares length with the remaining room, so no sum can
    // overflow. For example, with a size of 100, offset 90 and length 20 fail because 20 > 10,
    // while offset 100 with length 0 passes.
    bool Has(uint64_t offset, uint64_t length) const
    {
        return offset <= m_bytes.size() && length <= m_bytes.size() - offset;
    }
    void Need(uint64_t offset, uint64_t length, std::string_view what) const
    {
        if (!Has(offset, length))
            throw Error(m_context + ": " + std::string(what) + " at offset " + Hex(offset) + " (" +
                        std::to_string(length) + " bytes) runs past the end (" + std::to_string(m_bytes.size()) +
                        " bytes)");
    }
    // Both integer reads are little-endian and check their bytes first.
    uint16_t U16(uint64_t offset, std::string_view what) const
    {
        Need(offset, 2, what);
        return static_cast<uint16_t>(m_bytes[offset] | m_bytes[offset + 1] << 8);
    }
    uint32_t U32(uint64_t offset, std::string_view what) const
    {
        Need(offset, 4, what);
        return static_cast<uint32_t>(m_bytes[offset]) | static_cast<uint32_t>(m_bytes[offset + 1]) << 8 |
               static_cast<uint32_t>(m_bytes[offset + 2]) << 16 | static_cast<uint32_t>(m_bytes[offset + 3]) << 24;
    }
    // The bytes at offset, which must be there.
    std::span<const uint8_t> Span(uint64_t offset, uint64_t length, std::string_view what) const
    {
        Need(offset, length, what);
        return m_bytes.subspan(offset, length);
    }
    uint64_t Size() const { return m_bytes.size(); }
    const std::string &Context() const { return m_context; }

  private:
    std::span<const uint8_t> m_bytes;
    std::string m_context;
};

// Encodes one 16-bit code unit as 1 to 3 UTF-8 bytes, and each unit is encoded on its own. For
// example, 0xE9 gives 0xC3 0xA9.
void AppendUtf8(std::string &out, uint32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// In resource entries this bit marks a name offset rather than an id in the first word, and a
// subtable rather than a data entry in the second word.
constexpr uint32_t kHighBit = 0x80000000u;

// Only the bytes present in the file count; a section's tail past its raw data is zero fill.
uint64_t Mapped(const Section &s)
{
    // For example, virtualSize 0x1200 with rawSize 0x1400 gives 0x1200, and virtualSize 0x3000
    // with rawSize 0x1000 gives 0x1000. A virtualSize of 0 falls back to rawSize.
    return s.virtualSize != 0 && s.virtualSize < s.rawSize ? s.virtualSize : s.rawSize;
}
constexpr uint64_t kPeSignature = 0x00004550; // "PE\0\0"

} // namespace

std::string Key::Text() const
{
    return isName ? name : "#" + std::to_string(id);
}

Image Image::Load(const std::filesystem::path &path)
{
    // Opening at the end lets tellg report the file size.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw Error(path.string() + ": cannot open");
    const std::streamoff size = in.tellg();
    if (size < 0) throw Error(path.string() + ": cannot tell its size");
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    // Rewinds to the start before reading the whole file.
    in.seekg(0);
    if (!in.read(reinterpret_cast<char *>(bytes.data()), size)) throw Error(path.string() + ": read failed");
    try {
        // Errors from parsing are rethrown with the path in front.
        return Parse(std::move(bytes));
    } catch (const Error &e) {
        throw Error(path.string() + ": " + e.what());
    }
}

Image Image::Parse(std::vector<uint8_t> bytes, WalkCounts *counts)
{
    Image image;
    image.m_bytes = std::move(bytes);
    const Reader r(image.m_bytes, "PE image");

    // The DOS header is 64 bytes and holds e_lfanew at 0x3C, which gives the offset of the PE
    // signature.
    if (r.Size() < 64) throw Error("PE image: " + std::to_string(r.Size()) + " bytes is too small for a DOS header");
    if (r.U16(0, "DOS signature") != 0x5A4D) throw Error("PE image: no MZ signature");
    const uint64_t pe = r.U32(0x3C, "e_lfanew");
    if (r.U32(pe, "PE signature") != kPeSignature) throw Error("PE image: no PE signature at offset " + Hex(pe));

    // The 20-byte COFF file header follows the 4-byte signature; Machine is at 0, NumberOfSections
    // at 2, SizeOfOptionalHeader at 16 and Characteristics at 18.
    const uint64_t fileHeader = pe + 4;
    r.Need(fileHeader, 20, "file header");
    image.m_machine = r.U16(fileHeader, "Machine");
    const uint16_t sectionCount = r.U16(fileHeader + 2, "NumberOfSections");
    const uint16_t optionalSize = r.U16(fileHeader + 16, "SizeOfOptionalHeader");
    image.m_characteristics = r.U16(fileHeader + 18, "Characteristics");

    const uint64_t optional = fileHeader + 20;
    // The declared optional header must lie in the file before any of its fields are trusted.
    r.Need(optional, optionalSize, "optional header");
    if (optionalSize < 2) throw Error("PE image: optional header of " + std::to_string(optionalSize) + " bytes");
    const uint16_t magic = r.U16(optional, "optional header magic");
    if (magic != 0x10B && magic != 0x20B) throw Error("PE image: unknown optional header magic " + Hex(magic));
    image.m_pe32Plus = magic == 0x20B;
    // The fixed part ends with NumberOfRvaAndSizes in its last 4 bytes, and 8-byte directory
    // entries follow it.
    const uint64_t fixedSize = image.m_pe32Plus ? 112 : 96;
    if (optionalSize < fixedSize)
        throw Error("PE image: optional header of " + std::to_string(optionalSize) + " bytes, needs " +
                    std::to_string(fixedSize));
    image.m_entryPoint = r.U32(optional + 16, "AddressOfEntryPoint");
    image.m_dllCharacteristics = r.U16(optional + 70, "DllCharacteristics");
    const uint32_t dirCount = r.U32(optional + fixedSize - 4, "NumberOfRvaAndSizes");
    // For example, a PE32 optional header of 224 bytes holds at most (224 - 96) / 8 = 16
    // directories, and a PE32+ header of 240 bytes holds (240 - 112) / 8 = 16.
    if (dirCount > (optionalSize - fixedSize) / 8)
        throw Error("PE image: " + std::to_string(dirCount) + " data directories do not fit in an optional header of " +
                    std::to_string(optionalSize) + " bytes");
    for (uint32_t i = 0; i < dirCount; ++i)
        image.m_directories.push_back({r.U32(optional + fixedSize + 8ull * i, "data directory"),
                                       r.U32(optional + fixedSize + 8ull * i + 4, "data directory")});

    // The section table follows the optional header directly, at 40 bytes per section.
    const uint64_t table = optional + optionalSize;
    r.Need(table, 40ull * sectionCount, "section table of " + std::to_string(sectionCount) + " sections");
    for (uint16_t i = 0; i < sectionCount; ++i) {
        const uint64_t s = table + 40ull * i;
        Section section;
        // A name is up to 8 bytes and stops at the first NUL. Indexing without a check is covered
        // by the table's Need above.
        for (int c = 0; c < 8 && image.m_bytes[s + c] != 0; ++c)
            section.name += static_cast<char>(image.m_bytes[s + c]);
        section.virtualSize = r.U32(s + 8, "section");
        section.virtualAddress = r.U32(s + 12, "section");
        section.rawSize = r.U32(s + 16, "section");
        section.rawPointer = r.U32(s + 20, "section");
        section.characteristics = r.U32(s + 36, "section");
        // Raw data of each non-empty section must lie in the file, so later RVA lookups can give
        // offsets without checking the file again.
        if (section.rawSize != 0)
            r.Need(section.rawPointer, section.rawSize, "raw data of section " + std::to_string(i));
        image.m_sections.push_back(section);
    }

    WalkCounts own;
    // A local counter takes the counts when the caller passes none.
    image.ParseResources(counts ? *counts : own);
    return image;
}

DataDirectory Image::Directory(unsigned index) const
{
    // A directory index beyond NumberOfRvaAndSizes reads as a zeroed entry.
    return index < m_directories.size() ? m_directories[index] : DataDirectory{};
}

// Uses the first section whose mapped range holds rva. It fails if no section holds it or if rva +
// size runs past that range. For example, with VA 0x1000, mapped size 0x200 and rawPointer 0x400,
// rva 0x1010 with size 0x20 gives offset 0x410. The sums are 64-bit so they cannot wrap.
bool Image::FindRva(uint32_t rva, uint32_t size, uint64_t *offset) const
{
    for (const Section &s : m_sections) {
        const uint64_t start = s.virtualAddress;
        if (rva >= start && rva < start + Mapped(s)) {
            if (uint64_t{rva} + size > start + Mapped(s)) return false;
            *offset = s.rawPointer + (uint64_t{rva} - start);
            return true;
        }
    }
    return false;
}

uint64_t Image::RvaToOffset(uint32_t rva, uint32_t size, const std::string &what) const
{
    uint64_t offset = 0;
    // On failure the sections are searched again only to word the error.
    if (FindRva(rva, size, &offset)) return offset;
    for (const Section &s : m_sections)
        if (rva >= s.virtualAddress && rva < uint64_t{s.virtualAddress} + Mapped(s))
            throw Error("PE image: " + what + " at RVA " + Hex(rva) + " (" + std::to_string(size) +
                        " bytes) runs past the end of section " + s.name);
    throw Error("PE image: " + what + " at RVA " + Hex(rva) + " lies in no section");
}

std::span<const uint8_t> Image::AtRva(uint32_t rva, uint32_t size) const
{
    // The offset and size were checked against a section's raw data, which Parse checked against
    // the file.
    return std::span<const uint8_t>(m_bytes).subspan(RvaToOffset(rva, size, "data"), size);
}

namespace
{

// The resource directory's walk: the three levels of tables, each name decoded once and every
// step counted against the image's size, so shared tables and names cannot multiply the work.
class DirectoryWalk
{
  public:
    // Entries are capped at the directory's bytes divided by 8, so a 4096-byte directory allows
    // 512. Steps are capped at 64 per byte of the whole image, not of the directory.
    DirectoryWalk(const Reader &r, uint64_t imageBytes, WalkCounts &counts)
        : m_r(r), m_maxEntries(r.Size() / kEntryBytes), m_maxSteps(kMaxWalkStepsPerByte * imageBytes), m_counts(counts)
    {
    }

    // Calls visit(key, offsetField) for each entry of the table at 'at'. A visit costs its entries
    // only: texts are made when something fails.
    template <typename Visit> void ForEach(uint64_t at, Visit &&visit)
    {
        // A table has a 16-byte header whose words at 12 and 14 count named and id entries. The
        // two are summed, so there are at most 131070 entries.
        m_r.Need(at, 16, "table");
        const uint64_t count = uint64_t{m_r.U16(at + 12, "table")} + m_r.U16(at + 14, "table");
        // Has is tried first so the error text is built only on failure.
        if (!m_r.Has(at + 16, kEntryBytes * count))
            m_r.Need(at + 16, kEntryBytes * count, "table of " + std::to_string(count) + " entries");
        // Counts are updated before the limit check, so they also describe a walk that is refused.
        ++m_counts.tablesVisited;
        m_counts.entriesVisited += count;
        if (m_counts.entriesVisited > m_maxEntries)
            throw Error("resource directory: more than " + std::to_string(m_maxEntries) +
                        " entries visited, more than its " + std::to_string(m_r.Size()) +
                        " bytes hold (tables shared or pointing back)");
        Spend(count);
        // Duplicate names are rejected before any entry is visited.
        CheckNamesDistinct(at, count);
        for (uint64_t i = 0; i < count; ++i)
            visit(ReadKey(m_r.U32(at + 16 + kEntryBytes * i, "entry")), m_r.U32(at + 20 + kEntryBytes * i, "entry"));
    }

    // A resource's record, and its keys' own copies of their names, are work too.
    void SpendResource(const Key &type, const Key &name)
    {
        // The spend is the characters of both names plus kStepsPerResource, so a resource with two
        // 10-character names costs 36 steps.
        const uint64_t chars = type.name.size() + name.name.size();
        m_counts.nameCharsCopied += chars;
        Spend(chars + kStepsPerResource);
    }

  private:
    // No two entries of one table name the same string.
    void CheckNamesDistinct(uint64_t at, uint64_t count)
    {
        // The vector is cleared and reused for each table.
        m_tableNames.clear();
        for (uint64_t i = 0; i < count; ++i) {
            const uint32_t raw = m_r.U32(at + 16 + kEntryBytes * i, "entry");
            // Only named entries take part, and they are compared by their name offsets in the
            // directory.
            if (raw & kHighBit) m_tableNames.push_back(raw & ~kHighBit);
        }
        if (m_tableNames.size() < 2) return;
        std::sort(m_tableNames.begin(), m_tableNames.end());
        // Once sorted, any repeated offset sits next to its twin.
        if (auto twice = std::adjacent_find(m_tableNames.begin(), m_tableNames.end()); twice != m_tableNames.end())
            throw Error("resource directory: two entries of the table at offset " + Hex(at) +
                        " share the name at offset " + Hex(*twice));
    }

    void Spend(uint64_t steps)
    {
        m_steps += steps;
        // The total runs across the whole walk, not per table.
        if (m_steps > m_maxSteps)
            throw Error("resource directory: reading it takes more than " + std::to_string(kMaxWalkStepsPerByte) +
                        " steps per byte of the image (tables or names shared)");
    }

    // With the high bit clear, the id is the low 16 bits. With it set, the rest is the offset of a
    // name within the directory.
    Key ReadKey(uint32_t raw)
    {
        Key key;
        if (!(raw & kHighBit)) {
            key.id = static_cast<uint16_t>(raw);
            return key;
        }
        key.isName = true;
        const uint64_t at = raw & ~kHighBit;
        auto known = m_names.find(at);
        // Each offset is decoded once and cached, but every copy into a key is still counted and
        // spent below.
        if (known == m_names.end()) known = m_names.emplace(at, Decode(at)).first;
        key.name = known->second;
        m_counts.nameCharsCopied += key.name.size();
        Spend(key.name.size());
        return key;
    }

    std::string Decode(uint64_t at)
    {
        // A name is a 16-bit character count followed by that many UTF-16LE units, with no
        // terminator.
        const uint16_t length = m_r.U16(at, "entry name");
        const std::span<const uint8_t> units = m_r.Span(at + 2, 2ull * length, "entry name");
        // The names of a directory lie side by side in it; more is names overlapping each other.
        m_counts.nameCharsDecoded += length;
        // Distinct names must fit side by side in the directory at 2 bytes a character, so a
        // 1000-byte directory allows 500 characters in all.
        if (2 * m_counts.nameCharsDecoded > m_r.Size())
            throw Error("resource directory: entry names of " + std::to_string(m_counts.nameCharsDecoded) +
                        " characters in all do not fit in its " + std::to_string(m_r.Size()) + " bytes");
        ++m_counts.namesDecoded;
        std::string name;
        name.reserve(length);
        for (size_t i = 0; i < units.size(); i += 2)
            AppendUtf8(name, static_cast<uint32_t>(units[i] | units[i + 1] << 8));
        return name;
    }

    const Reader &m_r;
    const uint64_t m_maxEntries;
    const uint64_t m_maxSteps;
    // This is the running step total checked by Spend.
    uint64_t m_steps = 0;
    WalkCounts &m_counts;
    std::map<uint64_t, std::string> m_names; // by offset in the directory
    std::vector<uint32_t> m_tableNames;      // the names of the table being checked, reused
};

} // namespace

void Image::ParseResources(WalkCounts &counts)
{
    // An all-zero directory entry means the image has no resources.
    const DataDirectory dir = Directory(kDirResource);
    if (dir.rva == 0 && dir.size == 0) return;
    // The whole directory must lie inside one section's mapped data.
    const uint64_t base = RvaToOffset(dir.rva, dir.size, "resource directory");
    // The Reader covers only the directory, so every offset in its entries is relative to the
    // directory's start.
    const Reader r(std::span<const uint8_t>(m_bytes).subspan(base, dir.size), "resource directory");
    DirectoryWalk walk(r, m_bytes.size(), counts);

    // Type and name entries must point to subtables, whose offset is the field with the high bit
    // cleared.
    auto subdirectory = [&](uint32_t field, const Key &key, const char *level) {
        if (!(field & kHighBit))
            throw Error("resource directory: " + std::string(level) + " entry " + key.Text() +
                        " points to data, not to a table");
        return uint64_t{field & ~kHighBit};
    };

    // The walk nests three levels, type, then name, then language, and each language entry becomes
    // one resource.
    walk.ForEach(0, [&](const Key &type, uint32_t typeField) {
        walk.ForEach(subdirectory(typeField, type, "type"), [&](const Key &name, uint32_t nameField) {
            walk.ForEach(subdirectory(nameField, name, "name"), [&](const Key &language, uint32_t languageField) {
                // Only an error spells the resource out.
                auto label = [&] { return type.Text() + "/" + name.Text() + "/" + language.Text(); };
                if (languageField & kHighBit)
                    throw Error("resource directory: language entry " + label() + " points to a table, not to data");
                // The resource cap is checked before this resource is counted or recorded.
                if (m_resources.size() >= kMaxResources)
                    throw Error("resource directory: more than " + std::to_string(kMaxResources) + " resources");
                walk.SpendResource(type, name);
                Resource res;
                res.type = type;
                res.name = name;
                res.language = language.id;
                // The data entry's first 12 bytes give the RVA, size and code page.
                if (!r.Has(languageField, 12)) r.Need(languageField, 12, "data entry of " + label());
                res.rva = r.U32(languageField, "data entry");
                res.size = r.U32(uint64_t{languageField} + 4, "data entry");
                res.codePage = r.U32(uint64_t{languageField} + 8, "data entry");
                // FindRva is tried first so the label is built only when the data lies in no
                // section.
                if (!FindRva(res.rva, res.size, &res.fileOffset))
                    res.fileOffset = RvaToOffset(res.rva, res.size, "data of resource " + label());
                m_resources.push_back(std::move(res));
            });
        });
    });
}

const Resource *Image::Find(const std::string &type, uint16_t id, uint16_t language) const
{
    // This is a linear search that returns the first match. The type is compared through Text, so
    // numeric type 16 matches "#16", and only resources with numeric names can match.
    for (const Resource &res : m_resources)
        if (res.type.Text() == type && !res.name.isName && res.name.id == id && res.language == language) return &res;
    return nullptr;
}

std::span<const uint8_t> Image::Data(const Resource &resource) const
{
    // The file offset is recomputed from the RVA rather than taken from fileOffset.
    return std::span<const uint8_t>(m_bytes).subspan(RvaToOffset(resource.rva, resource.size, "resource data"),
                                                     resource.size);
}

namespace
{

// The value is a view into the blob, and children are recorded as {start, end} ranges to be read
// later.
struct VersionNode {
    std::string key;
    uint16_t type = 0;
    std::span<const uint8_t> value;
    std::vector<std::pair<uint64_t, uint64_t>> children; // {offset, end} within the blob
};

// One node of the version tree: wLength, wValueLength, wType, key, padding, value, padding, children.
VersionNode ReadVersionNode(const Reader &r, std::span<const uint8_t> blob, uint64_t at, uint64_t end)
{
    VersionNode node;
    const uint16_t length = r.U16(at, "node length");
    const uint16_t valueLength = r.U16(at + 2, "node");
    node.type = r.U16(at + 4, "node");
    // The length must cover the 6-byte header and end within the parent. All offsets are relative
    // to the blob.
    if (length < 6 || at + length > end)
        throw Error("version resource: node at offset " + Hex(at) + " claims " + std::to_string(length) +
                    " bytes, its parent ends at " + Hex(end));
    const uint64_t nodeEnd = at + length;
    // The key starts after the 6-byte header as NUL-terminated UTF-16 and must end inside the
    // node.
    uint64_t p = at + 6;
    for (;;) {
        if (p + 2 > nodeEnd) throw Error("version resource: unterminated key at offset " + Hex(at));
        const uint16_t c = r.U16(p, "key");
        p += 2;
        if (c == 0) break;
        AppendUtf8(node.key, c);
    }
    // Rounds up to a multiple of 4; for example, 0x26 becomes 0x28.
    p = std::min((p + 3) & ~uint64_t{3}, nodeEnd); // a node may end unpadded right after its key
    // Text values are counted in characters; some writers count bytes, so a text value is cut at the node's end.
    uint64_t valueBytes = node.type == 1 ? 2ull * valueLength : valueLength;
    if (valueBytes > nodeEnd - p) {
        // A binary value that overruns its node is rejected instead of being cut.
        if (node.type != 1) throw Error("version resource: value of " + node.key + " runs past its node");
        valueBytes = nodeEnd - p;
    }
    const uint64_t valueEnd = p + valueBytes;
    node.value = blob.subspan(p, valueBytes);
    // Children start at the next 4-byte boundary after the value.
    p = (valueEnd + 3) & ~uint64_t{3};
    // A child needs at least its 6-byte header in the node.
    while (p + 6 <= nodeEnd) {
        const uint16_t childLength = r.U16(p, "child length");
        if (childLength == 0) break; // padding at the end of a node
        if (childLength < 6 || p + childLength > nodeEnd)
            throw Error("version resource: child of " + node.key + " at offset " + Hex(p) + " claims " +
                        std::to_string(childLength) + " bytes, its parent ends at " + Hex(nodeEnd));
        node.children.push_back({p, p + childLength});
        // Each next child is aligned to 4 bytes after the previous one ends.
        p = (p + childLength + 3) & ~uint64_t{3};
    }
    return node;
}

std::string Utf16Text(std::span<const uint8_t> bytes)
{
    std::string out;
    // Stops at the first NUL, and a trailing odd byte is ignored.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const uint16_t c = static_cast<uint16_t>(bytes[i] | bytes[i + 1] << 8);
        if (c == 0) break;
        AppendUtf8(out, c);
    }
    return out;
}

uint32_t Le32(std::span<const uint8_t> b, size_t at)
{
    // There is no bounds check here, so callers make sure 4 bytes are there.
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

} // namespace

VersionInfo ParseVersionInfo(std::span<const uint8_t> data)
{
    const Reader r(data, "version resource");
    const VersionNode root = ReadVersionNode(r, data, 0, data.size());
    if (root.key != "VS_VERSION_INFO")
        throw Error("version resource: root key is \"" + root.key + "\", not VS_VERSION_INFO");
    // VS_FIXEDFILEINFO is 52 bytes and starts with the signature 0xFEEF04BD. Checking its length
    // covers every Le32 below, whose offsets reach at most 36.
    if (root.value.size() < 52 || Le32(root.value, 0) != 0xFEEF04BD)
        throw Error("version resource: no VS_FIXEDFILEINFO");

    VersionInfo info;
    // Each MS word holds the major part high and the minor low. For example, MS 0x00010002 with LS
    // 0x00030004 gives 1.2.3.4.
    const uint32_t fileMs = Le32(root.value, 8), fileLs = Le32(root.value, 12);
    const uint32_t productMs = Le32(root.value, 16), productLs = Le32(root.value, 20);
    const uint32_t parts[2][2] = {{fileMs, fileLs}, {productMs, productLs}};
    for (int v = 0; v < 2; ++v) {
        uint16_t *out = v == 0 ? info.fileVersion : info.productVersion;
        out[0] = static_cast<uint16_t>(parts[v][0] >> 16);
        out[1] = static_cast<uint16_t>(parts[v][0]);
        out[2] = static_cast<uint16_t>(parts[v][1] >> 16);
        out[3] = static_cast<uint16_t>(parts[v][1]);
    }
    // Offset 24 is skipped; flags, OS and type are read from 28, 32 and 36.
    info.fileFlags = Le32(root.value, 28);
    info.fileOs = Le32(root.value, 32);
    info.fileType = Le32(root.value, 36);

    // Only StringFileInfo and VarFileInfo children are read, and any other child is ignored.
    for (const auto &[at, end] : root.children) {
        const VersionNode child = ReadVersionNode(r, data, at, end);
        if (child.key == "StringFileInfo") {
            for (const auto &[tableAt, tableEnd] : child.children) {
                const VersionNode table = ReadVersionNode(r, data, tableAt, tableEnd);
                // operator[] creates the table if it is missing, so two tables with one key merge
                // and a later string of the same name overwrites an earlier one.
                auto &strings = info.strings[table.key];
                for (const auto &[stringAt, stringEnd] : table.children) {
                    const VersionNode entry = ReadVersionNode(r, data, stringAt, stringEnd);
                    strings[entry.key] = Utf16Text(entry.value);
                }
            }
        } else if (child.key == "VarFileInfo") {
            for (const auto &[varAt, varEnd] : child.children) {
                const VersionNode var = ReadVersionNode(r, data, varAt, varEnd);
                if (var.key != "Translation") continue;
                // Each translation is 4 bytes, and a trailing partial word is ignored.
                for (size_t i = 0; i + 4 <= var.value.size(); i += 4)
                    info.translations.push_back(Le32(var.value, i));
            }
        }
    }
    return info;
}

} // namespace peres
