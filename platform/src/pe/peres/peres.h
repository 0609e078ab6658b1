// A small reader of PE images: headers, sections, the resource directory and the version resource.
// Every offset and size is checked against the image's length; a malformed image raises peres::Error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace peres
{

constexpr uint16_t kMachineAmd64 = 0x8664;
constexpr uint16_t kFileDll = 0x2000;
constexpr unsigned kDirExport = 0;
constexpr unsigned kDirImport = 1;
constexpr unsigned kDirResource = 2;
constexpr uint16_t kRtVersion = 16;
constexpr uint16_t kRtManifest = 24;
// More resources than this in one image is taken as a directory whose entries point back into each other.
constexpr size_t kMaxResources = 65536;
// Tables may share subtables, so a small directory can name a huge tree. In a tree each entry is
// visited once and takes kEntryBytes of the directory, so the walk also stops after more entries
// visited than the directory's size holds ...
constexpr uint64_t kEntryBytes = 8;
// ... or once it has cost this many steps per byte of the image: an entry visited or a byte of a name
// copied into a key is one step, a resource recorded kStepsPerResource. Directories as linkers write
// them (at least 24 bytes of entries per resource) stay far below it. Names are decoded once each; one
// holds at most 65,535 characters (its length field) and all of them together must fit in the directory.
constexpr uint64_t kMaxWalkStepsPerByte = 64;
constexpr uint64_t kStepsPerResource = 16;

// What reading the resource directory cost; filled as the walk goes, also when it refuses the image.
struct WalkCounts {
    uint64_t namesDecoded = 0; // each name is decoded once, at its offset
    uint64_t nameCharsDecoded = 0;
    uint64_t tablesVisited = 0;
    uint64_t entriesVisited = 0;
    uint64_t nameCharsCopied = 0; // UTF-8 bytes copied into keys
};

class Error : public std::runtime_error
{
  public:
    using std::runtime_error::runtime_error;
};

// A resource directory entry's name: a numeric id or a string.
struct Key {
    bool isName = false;
    uint16_t id = 0;
    std::string name; // UTF-8

    std::string Text() const; // "WEIGHTS" or "#24"
    bool operator==(const Key &) const = default;
};

struct Resource {
    Key type;
    Key name;
    uint16_t language = 0;
    uint32_t rva = 0;
    uint32_t size = 0;
    uint32_t codePage = 0;
    uint64_t fileOffset = 0;
};

struct DataDirectory {
    uint32_t rva = 0;
    uint32_t size = 0;
};

struct Section {
    std::string name;
    uint32_t virtualSize = 0;
    uint32_t virtualAddress = 0;
    uint32_t rawSize = 0;
    uint32_t rawPointer = 0;
    uint32_t characteristics = 0;
};

class Image
{
  public:
    static Image Parse(std::vector<uint8_t> bytes, WalkCounts *counts = nullptr);
    static Image Load(const std::filesystem::path &path);

    uint16_t Machine() const { return m_machine; }
    uint16_t Characteristics() const { return m_characteristics; }
    uint16_t DllCharacteristics() const { return m_dllCharacteristics; }
    bool IsPe32Plus() const { return m_pe32Plus; }
    uint32_t EntryPointRva() const { return m_entryPoint; }
    DataDirectory Directory(unsigned index) const;
    const std::vector<Section> &Sections() const { return m_sections; }
    const std::vector<Resource> &Resources() const { return m_resources; }

    // Numeric-id lookup; type is a name ("WEIGHTS") or "#<number>".
    const Resource *Find(const std::string &type, uint16_t id, uint16_t language) const;
    std::span<const uint8_t> Data(const Resource &resource) const;
    // The bytes at an RVA, which must lie within one section's raw data.
    std::span<const uint8_t> AtRva(uint32_t rva, uint32_t size) const;

  private:
    uint64_t RvaToOffset(uint32_t rva, uint32_t size, const std::string &what) const;
    bool FindRva(uint32_t rva, uint32_t size, uint64_t *offset) const;
    void ParseResources(WalkCounts &counts);

    std::vector<uint8_t> m_bytes;
    uint16_t m_machine = 0;
    uint16_t m_characteristics = 0;
    uint16_t m_dllCharacteristics = 0;
    bool m_pe32Plus = false;
    uint32_t m_entryPoint = 0;
    std::vector<DataDirectory> m_directories;
    std::vector<Section> m_sections;
    std::vector<Resource> m_resources;
};

struct VersionInfo {
    uint16_t fileVersion[4] = {};
    uint16_t productVersion[4] = {};
    uint32_t fileFlags = 0;
    uint32_t fileOs = 0;
    uint32_t fileType = 0;
    // string table key ("040904b0") -> name -> value
    std::map<std::string, std::map<std::string, std::string>> strings;
    std::vector<uint32_t> translations; // language in the low word, code page in the high word
};

// Parses the body of an RT_VERSION resource (VS_VERSIONINFO).
VersionInfo ParseVersionInfo(std::span<const uint8_t> data);

} // namespace peres
