// Displays from the DRM connectors' EDID blocks, published as Windows' display keys.
#include <platform/display.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <platform/sysfs.h>
#include <windows.h>

namespace platform
{
namespace
{

// Size of the EDID base block; ParseEdid rejects anything shorter and checksums exactly these
// bytes.
constexpr size_t kEdidBlock = 128;
constexpr size_t kMaxEdidBytes = 32768;
constexpr uint8_t kHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// Returns the first line of a sysfs attribute without its newline, or an empty string when the
// file cannot be opened; ScanDisplays reads an empty "enabled" as not reported.
std::string ReadSmallText(const std::filesystem::path &path)
{
    std::ifstream f(path);
    std::string line;
    if (f) std::getline(f, line);
    return line;
}

// Reads at most kMaxEdidBytes and keeps only what was read; a missing or unreadable file gives an
// empty vector, which ParseEdid rejects as shorter than one block.
std::vector<uint8_t> ReadEdidFile(const std::filesystem::path &path)
{
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> data;
    if (!f) return data;
    data.resize(kMaxEdidBytes);
    f.read(reinterpret_cast<char *>(data.data()), std::streamsize(data.size()));
    data.resize(size_t(f.gcount()));
    return data;
}

LONG SetDword(HKEY key, const wchar_t *name, DWORD value)
{
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof(value));
}

LONG SetText(HKEY key, const wchar_t *name, const std::wstring &value)
{
    // The size counts the terminating null, as REG_SZ data does: "abc" is (3 + 1) * 2 = 8 bytes.
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()),
                          DWORD((value.size() + 1) * sizeof(WCHAR)));
}

LONG CreateKey(const std::wstring &path, HKEY *key)
{
    return RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key, nullptr);
}

// Widens byte by byte, so only ASCII text comes through unchanged.
std::wstring Widen(const std::string &text)
{
    return std::wstring(text.begin(), text.end());
}

} // namespace

// The three-letter maker followed by the product code as four uppercase hex digits: maker "ABC"
// with product 0x1A2 gives "ABC01A2".
std::wstring EdidInfo::KeyName() const
{
    wchar_t product4[8];
    swprintf(product4, 8, L"%04X", unsigned(product));
    return Widen(maker) + product4;
}

std::optional<EdidInfo> ParseEdid(const uint8_t *data, size_t size)
{
    if (!data || size < kEdidBlock || !std::equal(kHeader, kHeader + 8, data)) return std::nullopt;
    // The bytes of the base block must add up to 0 modulo 256, or the block is refused.
    uint8_t sum = 0;
    for (size_t i = 0; i < kEdidBlock; ++i)
        sum = uint8_t(sum + data[i]);
    if (sum != 0) return std::nullopt;
    EdidInfo info;
    // The maker code is big-endian in bytes 8 and 9 and holds three 5-bit letters where 1 is 'A':
    // 0x0421 splits into 1, 1, 1 and gives "AAA"; a letter outside 1..26 refuses the block.
    const uint16_t packed = uint16_t((data[8] << 8) | data[9]);
    for (int shift : {10, 5, 0}) {
        const int letter = (packed >> shift) & 0x1F;
        if (letter < 1 || letter > 26) return std::nullopt;
        info.maker.push_back(char('A' + letter - 1));
    }
    // The product code is little-endian, the opposite byte order to the maker code.
    info.product = uint16_t(data[10] | (data[11] << 8));
    // The first detailed timing descriptor is the preferred mode; a zero clock marks no timing.
    const uint8_t *d = data + 54;
    if (d[0] | d[1]) {
        // Each size is 8 low bits plus the high nibble of a shared byte as bits 8-11: d[2] = 0x80
        // with d[4] = 0x70 gives 0x780 = 1920.
        info.width = uint32_t(d[2] | ((d[4] & 0xF0) << 4));
        info.height = uint32_t(d[5] | ((d[7] & 0xF0) << 4));
    }
    return info;
}

std::vector<DisplayFacts> ScanDisplays()
{
    std::vector<DisplayFacts> out;
    std::error_code ec;
    const std::filesystem::path drm = SysfsRoot() + "/class/drm";
    // The error_code form means a missing drm folder yields no entries instead of throwing.
    for (const auto &entry : std::filesystem::directory_iterator(drm, ec)) {
        const std::filesystem::path edidPath = entry.path() / "edid";
        const std::vector<uint8_t> edid = ReadEdidFile(edidPath);
        const std::optional<EdidInfo> info = ParseEdid(edid.data(), edid.size());
        if (!info) continue;
        DisplayFacts facts;
        facts.connector = entry.path().filename().string();
        facts.edid = *info;
        const std::string status = ReadSmallText(entry.path() / "status");
        const std::string enabled = ReadSmallText(entry.path() / "enabled");
        // A display counts as attached only when its status is "connected"; a missing "enabled"
        // file counts as enabled, and any other value counts as not enabled.
        facts.attached = status == "connected" && (enabled.empty() || enabled == "enabled");
        // Portrait only when strictly taller than wide; equal sizes give 0.
        facts.orientation = info->height > info->width ? 1 : 0;
        out.push_back(std::move(facts));
    }
    // Sorting by connector name fixes the order in which displays take device numbers, whatever
    // order the folder listing returns.
    std::sort(out.begin(), out.end(), [](const auto &a, const auto &b) { return a.connector < b.connector; });
    return out;
}

LONG PublishDisplayFacts(const std::vector<DisplayFacts> &displays)
{
    HKEY map = nullptr;
    // If the device map cannot be opened, nothing else is written and its error is returned.
    LONG e = CreateKey(L"HARDWARE\\DEVICEMAP\\VIDEO", &map);
    if (e != ERROR_SUCCESS) return e;
    int device = 0;
    for (const DisplayFacts &d : displays) {
        HKEY key = nullptr;
        const std::wstring instance = L"SYSTEM\\CurrentControlSet\\Enum\\DISPLAY\\" + d.edid.KeyName() + L"\\" +
                                      Widen(d.connector);
        // The first failure stops the loop and is returned; keys already written stay in place.
        if ((e = CreateKey(instance, &key)) != ERROR_SUCCESS) break;
        RegCloseKey(key);
        // Only the first three displays get a video key and a map entry; `device` counts only
        // these, so the Nth published display is \Device\VideoN and the last GUID digit is N.
        if (device >= 3) continue;
        wchar_t guid[64];
        swprintf(guid, 64, L"{CA3E1D00-0000-4000-8000-00000000000%d}", device);
        const std::wstring deviceKey =
            std::wstring(L"SYSTEM\\CurrentControlSet\\Control\\UnitedVideo\\CONTROL\\VIDEO\\") + guid + L"\\0000";
        if ((e = CreateKey(deviceKey, &key)) != ERROR_SUCCESS) break;
        // Failures of these value writes are not checked; only key creation and the map entry stop
        // the loop.
        SetDword(key, L"Attach.ToDesktop", d.attached ? 1 : 0);
        SetDword(key, L"DefaultSettings.Orientation", d.orientation);
        RegCloseKey(key);
        wchar_t name[32];
        swprintf(name, 32, L"\\Device\\Video%d", device);
        e = SetText(map, name,
                    std::wstring(L"\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Video\\") + guid + L"\\0000");
        if (e != ERROR_SUCCESS) break;
        ++device;
    }
    RegCloseKey(map);
    // ERROR_SUCCESS when every display was handled, including when the list is empty.
    return e;
}

} // namespace platform
