// Facts about the machine (Windows version, module product version, SMBIOS OEM strings), the
// VID/PID rewrite of a device path, and debug dump files.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <windows.h>

// Driver and OS version, process-wide; each part is written and read as one atomic value.
struct SystemVersion {
    std::atomic<uint32_t> driver[4]; // major first
    std::atomic<uint32_t> os[4];     // major, minor, build, update build revision
};
extern SystemVersion g_systemVersion;

// Reads HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion into the OS part of g_systemVersion.
bool GetOsVersion();
// Reads the product version of a module file into the driver part of g_systemVersion.
bool ReadModuleProductVersion(LPCWSTR modulePath);

// Privacy type from the first type-11 (OEM strings) structure of the SMBIOS table: 0 to 4.
UINT32 GetPrivacyTypeFromSMBIOSType11Strings();
// The same over a table in 'RSMB' form (8-byte header, then the structures).
UINT32 PrivacyTypeFromSmbiosTable(const BYTE *table, size_t size);

// Overwrites the four characters after "VID_" and after "PID_" (found without regard to case)
// with the ids as upper-case hex; only when both are present with four characters each.
void ReplaceVidPidInPath(WCHAR *path, WORD vid, WORD pid);

// Debug dumps. The folder defaults to $CAMLUMEN_DUMP_DIR, else $CAMLUMEN_DRIVE_C/ZdDMFT (the
// "C:/ZdDMFT" of Windows), else the per-user state folder's camlumen/ZdDMFT. It is created
// owner-only; an existing folder that is not the caller's own and private is refused.
std::string GetDumpFolder();
void SetDumpFolder(const std::string &folder); // empty: back to the default
// "Input_NV12_1280x720_1234567.yuv" from the pin's subtype (as its FOURCC) and frame size.
std::string BuildDumpFileName(const char *tag, DWORD subtypeFourCC, UINT32 width, UINT32 height, LONGLONG sampleTime);
// Writes `data` to `fileName` (a plain name) in the dump folder, file mode 0600.
void SaveImageDataToFile(const BYTE *data, size_t length, const char *fileName);
// Logs how many JPEG start- and end-of-image markers the data holds.
void CountJpegMarkers(const BYTE *data, size_t length);

// Built, but nothing calls them.
// Writes a buffer to `fileName` (a plain name) in the dump folder: 1 when written, 0 otherwise.
int WriteBufferToFile(const char *fileName, const BYTE *data, size_t length);
// Logs "Driver AlgLib Version: 2.4.4".
void LogDriverAlgLibVersion();
// Appends "[date time] read privacy status=<status>" to log.txt in the dump folder.
void AppendPrivacyStatusLog(int status);
// Copies resource `resourceId` of type `typeName` (a name or MAKEINTRESOURCEW number) out of the
// data-only library at `libraryPath`, loaded as a data file; false, with the reason logged, when the
// library or the resource cannot be read.
bool ReadLibraryResource(LPCWSTR libraryPath, WORD resourceId, LPCWSTR typeName, std::vector<BYTE> *data);
