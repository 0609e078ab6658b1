// Facts about the machine that the Windows-shaped calls report: the OS version, version
// resources of module files and the SMBIOS table. Tests and the host set them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <windef.h>

namespace platform
{

struct OsVersionFacts {
    DWORD major = 10;
    DWORD minor = 0;
    DWORD build = 22631; // Windows 11 23H2
    DWORD ubr = 0;
};

// "major.minor.build[.ubr]": three or four plain decimal numbers of 32 bits, nothing else.
bool ParseOsVersion(const std::string &text, OsVersionFacts *facts);

// The version GetVersionExW reports. Default: $CAMLUMEN_OS_VERSION (as ParseOsVersion reads it,
// read once) or the defaults above.
void SetOsVersion(const OsVersionFacts &facts);
void ResetOsVersion();
OsVersionFacts GetOsVersionFacts();
// Writes the version into HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion as Windows keeps it
// (CurrentMajorVersionNumber, CurrentMinorVersionNumber, UBR as REG_DWORD; CurrentBuildNumber
// and CurrentBuild as REG_SZ), so the registry and GetVersionExW agree.
LONG PublishOsVersion();

// Version resource of a module file (by path, compared exactly). Files without one answer
// GetFileVersionInfoSizeW with 0.
void SetModuleVersion(const std::wstring &path, uint64_t fileVersion, uint64_t productVersion);
void ClearModuleVersions();
// 64-bit version from four parts: MakeVersion(10, 0, 22621, 1).
constexpr uint64_t MakeVersion(uint16_t a, uint16_t b, uint16_t c, uint16_t d)
{
    return (uint64_t(a) << 48) | (uint64_t(b) << 32) | (uint64_t(c) << 16) | d;
}

// The 'RSMB' table: set a blob (header included), or nullopt for "no table". Without an
// override the table comes from /sys/firmware/dmi/tables when readable.
void SetSmbiosTable(std::optional<std::vector<uint8_t>> table);
void ResetSmbiosTable();

// Builds 'RSMB' blobs for tests: structures with their strings, then the header.
class SmbiosBuilder
{
  public:
    // Adds a structure: type, the formatted area after its 4-byte head (handle 0), strings.
    SmbiosBuilder &Add(uint8_t type, const std::vector<uint8_t> &formattedTail,
                       const std::vector<std::string> &strings);
    // A type-11 structure whose count byte is the number of strings (or `count` when given).
    SmbiosBuilder &OemStrings(const std::vector<std::string> &strings, int count = -1);
    // Raw bytes appended as they are (for broken tables).
    SmbiosBuilder &Raw(const std::vector<uint8_t> &bytes);
    std::vector<uint8_t> Build(uint8_t major = 3, uint8_t minor = 4) const;

  private:
    std::vector<uint8_t> m_data;
};

} // namespace platform
