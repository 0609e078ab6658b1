// OS version, module version resources and the SMBIOS table, as the Windows calls report them.
#include <platform/sysfacts.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>

#include <windows.h>
#include <winver.h>

namespace platform
{
namespace
{

// Guards every variable below; each setter and getter in this file takes it.
std::mutex g_lock;
// Empty until GetOsVersionFacts or SetOsVersion fills it; ResetOsVersion empties it so the
// environment is read again on the next query.
std::optional<OsVersionFacts> g_os;
// Keyed by the exact path string given to SetModuleVersion; the version calls look up the whole
// string, so another spelling of the same file is not found.
std::map<std::wstring, VS_FIXEDFILEINFO> g_modules;
// Separates an override to "no table" (g_smbios empty while this is true) from no override at all,
// which reads the firmware's table.
bool g_smbiosOverridden = false;
std::optional<std::vector<uint8_t>> g_smbios;

constexpr uint32_t kVersionBlobMagic = 0x5256434C; // "LCVR"
// Cap on the firmware table copy: 1 MiB.
constexpr size_t kMaxSmbiosBytes = 1 << 20;

// The whole block GetFileVersionInfoW hands out; its magic and size let VerQueryValueW refuse
// buffers it did not fill.
struct VersionBlob {
    uint32_t magic;
    uint32_t size;
    VS_FIXEDFILEINFO info;
};

// Text the parser does not take leaves the defaults; camhost refuses such a value before this runs.
OsVersionFacts FromEnvironment()
{
    OsVersionFacts facts;
    const char *text = getenv("CAMLUMEN_OS_VERSION");
    if (text && *text) ParseOsVersion(text, &facts);
    return facts;
}

std::string SysfsRoot()
{
    const char *root = getenv("CAMLUMEN_SYSFS");
    // An unset or empty variable falls back to /sys.
    return root && *root ? root : "/sys";
}

// Reads at most `limit` bytes; nullopt when the file cannot be read or is larger.
std::optional<std::vector<uint8_t>> ReadSmall(const std::string &path, size_t limit)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) return std::nullopt;
    std::vector<uint8_t> data;
    char buf[4096];
    // A short last read sets failbit but leaves gcount above zero, so its bytes are kept; the size
    // check after each chunk stops at most one chunk past the limit.
    while (f.read(buf, sizeof(buf)) || f.gcount() > 0) {
        data.insert(data.end(), buf, buf + f.gcount());
        if (data.size() > limit) return std::nullopt;
    }
    return data;
}

// The machine's table in 'RSMB' form, from the kernel's copy of the firmware's.
std::optional<std::vector<uint8_t>> ReadFirmwareSmbios()
{
    std::string dir = SysfsRoot() + "/firmware/dmi/tables/";
    auto table = ReadSmall(dir + "DMI", kMaxSmbiosBytes);
    // An empty table counts as no table.
    if (!table || table->empty()) return std::nullopt;
    uint8_t major = 0, minor = 0;
    // The version sits at bytes 7-8 of a "_SM3_" entry point and at bytes 6-7 of a "_SM_" one; a
    // missing or unrecognised entry point leaves version 0.0.
    if (auto entry = ReadSmall(dir + "smbios_entry_point", 64)) {
        const std::vector<uint8_t> &e = *entry;
        if (e.size() >= 9 && std::memcmp(e.data(), "_SM3_", 5) == 0)
            major = e[7], minor = e[8];
        else if (e.size() >= 8 && std::memcmp(e.data(), "_SM_", 4) == 0)
            major = e[6], minor = e[7];
    }
    // Four header bytes, the table length in little-endian order, then the table: a 0x1234-byte
    // table gives 34 12 00 00 after the header.
    std::vector<uint8_t> out = {0, major, minor, 0};
    uint32_t length = uint32_t(table->size());
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(length >> (8 * i)));
    out.insert(out.end(), table->begin(), table->end());
    return out;
}

} // namespace

bool ParseOsVersion(const std::string &text, OsVersionFacts *facts)
{
    DWORD parts[4] = {};
    size_t count = 0, pos = 0;
    for (;;) {
        const size_t end = text.find('.', pos);
        const std::string part = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        // Each dot-separated part must be 1 to 10 decimal digits; a fifth part, an empty part
        // ("10..1") or a trailing dot all fail.
        if (count == 4 || part.empty() || part.size() > 10 || part.find_first_not_of("0123456789") != std::string::npos)
            return false;
        // Only digits reach stoull, and ten digits fit, so it cannot throw; "4294967296" is then
        // refused as over 32 bits.
        const unsigned long long value = std::stoull(part);
        if (value > 0xFFFFFFFFull) return false;
        parts[count++] = DWORD(value);
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    // Three or four parts are taken, a missing fourth staying 0; `facts` is written only on
    // success.
    if (count < 3) return false;
    *facts = {parts[0], parts[1], parts[2], parts[3]};
    return true;
}

void SetOsVersion(const OsVersionFacts &facts)
{
    std::lock_guard lock(g_lock);
    g_os = facts;
}

void ResetOsVersion()
{
    std::lock_guard lock(g_lock);
    g_os.reset();
}

OsVersionFacts GetOsVersionFacts()
{
    std::lock_guard lock(g_lock);
    // The environment is read once and cached, so later changes to it are not seen until
    // ResetOsVersion.
    if (!g_os) g_os = FromEnvironment();
    return *g_os;
}

LONG PublishOsVersion()
{
    OsVersionFacts f = GetOsVersionFacts();
    HKEY key = nullptr;
    LONG e = RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0, nullptr, 0,
                             KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (e != ERROR_SUCCESS) return e;
    std::wstring build = std::to_wstring(f.build);
    // Each write is skipped after the first failure, so `e` reports that failure and later values
    // are not written.
    auto dword = [&](const wchar_t *name, DWORD v) {
        if (e == ERROR_SUCCESS) e = RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&v), 4);
    };
    auto text = [&](const wchar_t *name, const std::wstring &v) {
        if (e == ERROR_SUCCESS)
            e = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(v.c_str()),
                               DWORD((v.size() + 1) * sizeof(WCHAR)));
    };
    dword(L"CurrentMajorVersionNumber", f.major);
    dword(L"CurrentMinorVersionNumber", f.minor);
    text(L"CurrentBuildNumber", build);
    text(L"CurrentBuild", build);
    dword(L"UBR", f.ubr);
    // The key is closed whether or not a write failed.
    RegCloseKey(key);
    return e;
}

void SetModuleVersion(const std::wstring &path, uint64_t fileVersion, uint64_t productVersion)
{
    VS_FIXEDFILEINFO info{};
    info.dwSignature = VS_FFI_SIGNATURE;
    info.dwStrucVersion = VS_FFI_STRUCVERSION;
    info.dwFileVersionMS = DWORD(fileVersion >> 32);
    info.dwFileVersionLS = DWORD(fileVersion);
    info.dwProductVersionMS = DWORD(productVersion >> 32);
    info.dwProductVersionLS = DWORD(productVersion);
    info.dwFileOS = 0x00040004;   // VOS_NT_WINDOWS32
    info.dwFileType = 0x00000002; // VFT_DLL
    std::lock_guard lock(g_lock);
    // A second call for the same path replaces the first.
    g_modules[path] = info;
}

void ClearModuleVersions()
{
    std::lock_guard lock(g_lock);
    g_modules.clear();
}

void SetSmbiosTable(std::optional<std::vector<uint8_t>> table)
{
    std::lock_guard lock(g_lock);
    g_smbiosOverridden = true;
    // An empty table here makes GetSystemFirmwareTable report ERROR_NOT_FOUND without reading the
    // firmware.
    g_smbios = std::move(table);
}

void ResetSmbiosTable()
{
    std::lock_guard lock(g_lock);
    g_smbiosOverridden = false;
    g_smbios.reset();
}

SmbiosBuilder &SmbiosBuilder::Add(uint8_t type, const std::vector<uint8_t> &formattedTail,
                                  const std::vector<std::string> &strings)
{
    // Layout is type, length (4 header bytes plus the formatted tail), a zero handle, then each
    // string null-terminated and one more null; with no strings two nulls end it, so Add(1, {},
    // {}) gives 01 04 00 00 00 00.
    m_data.push_back(type);
    m_data.push_back(uint8_t(4 + formattedTail.size()));
    m_data.push_back(0); // handle
    m_data.push_back(0);
    m_data.insert(m_data.end(), formattedTail.begin(), formattedTail.end());
    for (const std::string &s : strings) {
        m_data.insert(m_data.end(), s.begin(), s.end());
        m_data.push_back(0);
    }
    if (strings.empty()) m_data.push_back(0);
    m_data.push_back(0);
    return *this;
}

SmbiosBuilder &SmbiosBuilder::OemStrings(const std::vector<std::string> &strings, int count)
{
    // The single formatted byte is the string count; a non-negative `count` is written in place of
    // the real count.
    return Add(11, {uint8_t(count < 0 ? strings.size() : size_t(count))}, strings);
}

SmbiosBuilder &SmbiosBuilder::Raw(const std::vector<uint8_t> &bytes)
{
    // Bytes are appended as given, with no header or terminators added.
    m_data.insert(m_data.end(), bytes.begin(), bytes.end());
    return *this;
}

std::vector<uint8_t> SmbiosBuilder::Build(uint8_t major, uint8_t minor) const
{
    std::vector<uint8_t> out = {0, major, minor, 0};
    uint32_t length = uint32_t(m_data.size());
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(length >> (8 * i)));
    out.insert(out.end(), m_data.begin(), m_data.end());
    return out;
}

} // namespace platform

using namespace platform;

BOOL GetVersionExW(LPOSVERSIONINFOW info)
{
    // Only the plain and the extended structure sizes are accepted.
    if (!info || (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW) &&
                  info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXW))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    OsVersionFacts f = GetOsVersionFacts();
    info->dwMajorVersion = f.major;
    info->dwMinorVersion = f.minor;
    info->dwBuildNumber = f.build;
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    info->szCSDVersion[0] = 0;
    // The extended fields are written only when the caller declared the extended size.
    if (info->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXW)) {
        auto *ex = reinterpret_cast<LPOSVERSIONINFOEXW>(info);
        ex->wServicePackMajor = 0;
        ex->wServicePackMinor = 0;
        ex->wSuiteMask = VER_SUITE_SINGLEUSERTS;
        ex->wProductType = VER_NT_WORKSTATION;
        ex->wReserved = 0;
    }
    return TRUE;
}

UINT GetSystemFirmwareTable(DWORD provider, DWORD, PVOID buffer, DWORD size)
{
    if (provider != RSMB_PROVIDER_SIGNATURE) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return 0;
    }
    std::optional<std::vector<uint8_t>> table;
    bool overridden;
    {
        std::lock_guard lock(g_lock);
        overridden = g_smbiosOverridden;
        if (overridden) table = g_smbios;
    }
    if (!overridden) table = ReadFirmwareSmbios();
    if (!table || table->empty()) {
        SetLastError(ERROR_NOT_FOUND);
        return 0;
    }
    UINT needed = UINT(table->size());
    // A null buffer returns the needed size without setting an error; a buffer too small sets
    // ERROR_INSUFFICIENT_BUFFER and also returns the needed size, copying nothing.
    if (!buffer || size < needed) {
        if (buffer) SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return needed;
    }
    std::memcpy(buffer, table->data(), needed);
    return needed;
}

DWORD GetFileVersionInfoSizeW(LPCWSTR path, LPDWORD handle)
{
    if (handle) *handle = 0;
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard lock(g_lock);
    if (!g_modules.count(path)) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return 0;
    }
    // Every registered path needs the same fixed-size block.
    return sizeof(VersionBlob);
}

BOOL GetFileVersionInfoW(LPCWSTR path, DWORD, DWORD length, LPVOID data)
{
    if (!path || !data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard lock(g_lock);
    auto it = g_modules.find(path);
    if (it == g_modules.end()) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return FALSE;
    }
    if (length < sizeof(VersionBlob)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    VersionBlob blob{kVersionBlobMagic, uint32_t(sizeof(VersionBlob)), it->second};
    std::memcpy(data, &blob, sizeof(blob));
    return TRUE;
}

BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID *buffer, PUINT length)
{
    if (!block || !subBlock || !buffer || !length) return FALSE;
    auto *blob = static_cast<const VersionBlob *>(block);
    // Refuses any block that GetFileVersionInfoW did not fill.
    if (blob->magic != kVersionBlobMagic || blob->size != sizeof(VersionBlob)) return FALSE;
    // Only the root query "\\" is answered; any other sub-block fails.
    if (std::wcscmp(subBlock, L"\\") != 0) return FALSE;
    *buffer = const_cast<VS_FIXEDFILEINFO *>(&blob->info);
    *length = sizeof(VS_FIXEDFILEINFO);
    return TRUE;
}
