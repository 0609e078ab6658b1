/*
 * Reads facts about the machine and the driver, and writes debug dumps into a per-user dump
 * folder. GetOsVersion and ReadModuleProductVersion fill the shared g_systemVersion, the first
 * from the registry and the second from a module's version resource. The privacy type comes from
 * the OEM strings (SMBIOS type 11) in the firmware table. Every dump goes through OpenDumpFile,
 * which accepts only a plain file name and opens it in the folder from GetDumpFolder, after
 * OpenDumpFolder has checked that the folder belongs to this user and is closed to others. The
 * three writers catch what OpenDumpFile throws and report it as a log line or a 0 result.
 */
#include "runtime/systemfacts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

#include <winver.h>

#include "runtime/logging.h"
#include "runtime/registry.h"

// Filled in piecewise: os by GetOsVersion, driver by ReadModuleProductVersion, each only when its
// reads all succeed.
SystemVersion g_systemVersion;

namespace
{

std::mutex g_dumpFolderLock;
std::string g_dumpFolder;

// The RSMB provider puts an 8-byte header before the first structure, so the walk starts there.
constexpr size_t kSmbiosHeaderSize = 8;

// Moves past a structure's string set starting at `pos`; false when it does not end in the table.
bool SkipStrings(const BYTE *t, size_t size, size_t pos, size_t *next)
{
    // A string set ends at the first pair of zero bytes. A structure with no strings still ends
    // with two zeros, so next lands two bytes past the formatted part.
    for (size_t i = pos; i + 1 < size; ++i) {
        if (t[i] == 0 && t[i + 1] == 0) {
            *next = i + 2;
            return true;
        }
    }
    return false;
}

DWORD FourCC(char a, char b, char c, char d)
{
    // Packs a into the low byte, so FourCC('Y','U','Y','2') equals the Data1 that KindFourCC
    // returns for YUY2.
    return DWORD(uint8_t(a)) | (DWORD(uint8_t(b)) << 8) | (DWORD(uint8_t(c)) << 16) | (DWORD(uint8_t(d)) << 24);
}

std::string DefaultDumpFolder()
{
    // The folder is chosen in this order: an explicit dump directory, then a drive root, then
    // XDG_STATE_HOME, then HOME. The last two are used only when they are absolute paths. With
    // none set, the call throws.
    if (const char *dir = getenv("CAMLUMEN_DUMP_DIR"); dir && *dir) return dir;
    if (const char *drive = getenv("CAMLUMEN_DRIVE_C"); drive && *drive) return std::string(drive) + "/ZdDMFT";
    if (const char *xdg = getenv("XDG_STATE_HOME"); xdg && xdg[0] == '/') return std::string(xdg) + "/camlumen/ZdDMFT";
    if (const char *home = getenv("HOME"); home && home[0] == '/')
        return std::string(home) + "/.local/state/camlumen/ZdDMFT";
    throw std::runtime_error("no dump folder: set CAMLUMEN_DUMP_DIR");
}

// Opens the dump folder, creating it (one level) private to this user; refuses a folder that
// another user owns or others may enter.
int OpenDumpFolder(const std::string &folder)
{
    // Only the last level is created; an existing folder is accepted here and checked below.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error("cannot create " + folder + ": " + strerror(errno));
    // O_NOFOLLOW refuses a symbolic link in the folder's final component.
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + folder + ": " + strerror(errno));
    struct stat st {
    };
    // The folder must belong to the effective user and have no group or other permission bits;
    // otherwise the descriptor is closed before the throw.
    if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        close(fd);
        throw std::runtime_error(folder + " is not a private folder of this user");
    }
    return fd;
}

} // namespace

bool GetOsVersion()
{
    KeyHolder key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0, KEY_READ, key.Put()) !=
        ERROR_SUCCESS)
        return false;
    DWORD major = 0, minor = 0, ubr = 0;
    WCHAR build[MAX_PATH] = {};
    bool ok = ReadRegistryWord(key, L"CurrentMajorVersionNumber", &major);
    // The read comes before `&& ok`, so every value is still read after an earlier one fails; the
    // globals change only when all four succeed.
    ok = ReadRegistryWord(key, L"CurrentMinorVersionNumber", &minor) && ok;
    ok = ReadRegistrySZ(key, L"CurrentBuildNumber", build, MAX_PATH) && ok;
    ok = ReadRegistryWord(key, L"UBR", &ubr) && ok;
    key.Reset();
    if (!ok) return false;
    uint32_t buildNumber = 0;
    // Only the leading digits count: "19045" gives 19045, while a value that starts with a
    // non-digit gives 0.
    for (const WCHAR *p = build; *p >= L'0' && *p <= L'9'; ++p)
        buildNumber = buildNumber * 10 + uint32_t(*p - L'0');
    LogPrint("OS Build: %d.%d.%d.%d\n", int(major), int(minor), int(buildNumber), int(ubr));
    g_systemVersion.os[0] = major;
    g_systemVersion.os[1] = minor;
    g_systemVersion.os[2] = buildNumber;
    g_systemVersion.os[3] = ubr;
    return true;
}

bool ReadModuleProductVersion(LPCWSTR modulePath)
{
    DWORD handle = 0;
    // Two calls are needed: one for the size, then one to fill a buffer of that size.
    DWORD size = GetFileVersionInfoSizeW(modulePath, &handle);
    if (size == 0) {
        LogPrint("Get File Version Info Size Fail. GetLastError:%d\n", int(GetLastError()));
        return false;
    }
    std::vector<BYTE> data(size, 0);
    if (!GetFileVersionInfoW(modulePath, handle, size, data.data())) return false;
    VS_FIXEDFILEINFO *info = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<LPVOID *>(&info), &length) || !info ||
        length < sizeof(VS_FIXEDFILEINFO))
        return false;
    // Each DWORD holds two 16-bit parts, high first. For example, MS 0x000A0002 and LS 0x00030004
    // give 10.2.3.4.
    uint32_t parts[4] = {info->dwProductVersionMS >> 16, info->dwProductVersionMS & 0xFFFF,
                         info->dwProductVersionLS >> 16, info->dwProductVersionLS & 0xFFFF};
    LogPrint("Driver Version: %d.%d.%d.%d", int(parts[0]), int(parts[1]), int(parts[2]), int(parts[3]));
    for (int i = 0; i < 4; ++i)
        g_systemVersion.driver[i] = parts[i];
    return true;
}

UINT32 PrivacyTypeFromSmbiosTable(const BYTE *t, size_t size)
{
    // Returns 0 for no table, a table no longer than its header, no type 11 structure, or any
    // malformed structure.
    if (!t || size <= kSmbiosHeaderSize) return 0;
    size_t pos = kSmbiosHeaderSize;
    // A broken structure ends the walk: nothing past it can be found reliably.
    while (pos + 4 <= size) {
        // A structure starts with its type byte and its formatted-part length; a length under 4
        // cannot hold the header and ends the walk.
        uint8_t type = t[pos];
        uint8_t length = t[pos + 1];
        if (length < 4 || pos + length > size) return 0;
        if (type != 11) {
            size_t next = 0;
            if (!SkipStrings(t, size, pos + length, &next)) return 0;
            pos = next;
            continue;
        }
        // Type 11 needs byte 4, its string count, inside the formatted part.
        if (length < 5) return 0;
        size_t end = 0;
        if (!SkipStrings(t, size, pos + length, &end)) return 0;
        UINT32 result = 0;
        unsigned count = t[pos + 4];
        size_t s = pos + length;
        // The walk stops at the count, at the set's final zero, or at an empty string. A later
        // match overrides an earlier one, so with "CAM_ST_NO" then "CAM_ST_EA" the result is 4.
        for (unsigned n = 1; n <= count && s < end - 1 && t[s] != 0; ++n) {
            const char *text = reinterpret_cast<const char *>(t + s);
            // The bound keeps the length within the string set, which SkipStrings has shown ends
            // in zeros.
            size_t len = strnlen(text, end - s);
            LogPrint("String %d: %s\n", int(n), text);
            if (strcmp(text, "CAM_ST_NO") == 0)
                result = 1;
            else if (strcmp(text, "CAM_ST_ME") == 0)
                result = 2;
            else if (strcmp(text, "CAM_ST_EL") == 0)
                result = 3;
            else if (strcmp(text, "CAM_ST_EA") == 0)
                result = 4;
            s += len + 1;
        }
        return result;
    }
    return 0;
}

UINT32 GetPrivacyTypeFromSMBIOSType11Strings()
{
    FunctionTrace trace("GetPrivacyTypeFromSMBIOSType11Strings");
    // The size call passes no buffer; the second call must return exactly that size, or the table
    // is not read.
    UINT size = GetSystemFirmwareTable(RSMB_PROVIDER_SIGNATURE, 0, nullptr, 0);
    if (size == 0) {
        LogPrint("Failed to get SMBIOS table size.\n");
        return 0;
    }
    std::vector<BYTE> table(size);
    if (GetSystemFirmwareTable(RSMB_PROVIDER_SIGNATURE, 0, table.data(), size) != size) {
        LogPrint("Failed to get SMBIOS table.\n");
        return 0;
    }
    return PrivacyTypeFromSmbiosTable(table.data(), table.size());
}

void ReplaceVidPidInPath(WCHAR *path, WORD vid, WORD pid)
{
    if (!path) return;
    // Matches `tag` against the path case-insensitively by upper-casing ASCII letters. A path that
    // ends mid-tag fails, because its terminator never equals a tag character. It returns the
    // position just past the four-character tag.
    auto find = [&](const wchar_t *tag) -> WCHAR * {
        for (WCHAR *p = path; *p; ++p) {
            bool match = true;
            for (size_t i = 0; tag[i] && match; ++i) {
                WCHAR c = p[i];
                if (c >= L'a' && c <= L'z') c = WCHAR(c - 32);
                match = c == tag[i];
            }
            if (match) return p + 4;
        }
        return nullptr;
    };
    WCHAR *v = find(L"VID_");
    WCHAR *p = find(L"PID_");
    // Both places must have four characters before the terminator, because each ID is written over
    // four characters in place and the path length does not change.
    auto fourChars = [](const WCHAR *s) { return s && s[0] && s[1] && s[2] && s[3]; };
    if (!fourChars(v) || !fourChars(p)) return;
    WCHAR digits[8];
    // Four uppercase hex digits: vid 0x46d becomes "046D". Only the first VID_ and the first PID_
    // are replaced.
    swprintf(digits, 8, L"%04X", unsigned(vid));
    wmemcpy(v, digits, 4);
    swprintf(digits, 8, L"%04X", unsigned(pid));
    wmemcpy(p, digits, 4);
}

std::string GetDumpFolder()
{
    std::lock_guard lock(g_dumpFolderLock);
    // With no folder set, the default is worked out again on each call, so later changes to the
    // environment take effect and a missing setting throws each time.
    return g_dumpFolder.empty() ? DefaultDumpFolder() : g_dumpFolder;
}

void SetDumpFolder(const std::string &folder)
{
    std::lock_guard lock(g_dumpFolderLock);
    // An empty folder brings back the default taken from the environment.
    g_dumpFolder = folder;
}

std::string BuildDumpFileName(const char *tag, DWORD subtype, UINT32 width, UINT32 height, LONGLONG sampleTime)
{
    // MJPG changes only the kind. Tag "In", MJPG, 1280x720 and time 5000000 give
    // "In_MJPEG_1280x720_5000000.bmp", and a null tag gives a name that starts with "_".
    const char *kind = "Image";
    const char *ext = ".bmp";
    if (subtype == FourCC('M', 'J', 'P', 'G'))
        kind = "MJPEG";
    else if (subtype == FourCC('Y', 'U', 'Y', '2'))
        kind = "YUY2", ext = ".yuv";
    else if (subtype == FourCC('N', 'V', '1', '2'))
        kind = "NV12", ext = ".yuv";
    return std::string(tag ? tag : "") + "_" + kind + "_" + std::to_string(width) + "x" + std::to_string(height) + "_" +
           std::to_string(sampleTime) + ext;
}

namespace
{

// Opens `fileName` (a plain name) in the dump folder for writing: 0600, replaced or appended.
int OpenDumpFile(const char *fileName, bool append)
{
    std::string name = fileName ? fileName : "";
    // Only plain names: a path would lead the dump out of its private folder.
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\:") != std::string::npos)
        throw std::runtime_error("not a plain file name: " + name);
    // Invalid names and folder problems throw. An openat failure returns -1 instead.
    int dir = OpenDumpFolder(GetDumpFolder());
    int fd =
        openat(dir, name.c_str(), O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC) | O_NOFOLLOW | O_CLOEXEC, 0600);
    // The folder descriptor is needed only to open the file, which stays open after the folder is
    // closed.
    close(dir);
    return fd;
}

bool WriteAll(int fd, const BYTE *data, size_t length)
{
    size_t done = 0;
    while (done < length) {
        ssize_t n = write(fd, data + done, length - done);
        // A write cut short by a signal is tried again; a zero-byte write counts as failure so the
        // loop cannot spin.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

} // namespace

void SaveImageDataToFile(const BYTE *data, size_t length, const char *fileName)
{
    try {
        // Replaces any earlier file of that name. A failed write is dropped without a log line and
        // only a success is logged.
        int fd = OpenDumpFile(fileName, false);
        if (fd < 0) {
            LogPrint("Cannot open file.");
            return;
        }
        bool ok = WriteAll(fd, data, length);
        close(fd);
        if (ok) LogPrint("save %s success.", fileName);
    } catch (const std::exception &e) {
        LogPrint("SaveImageDataToFile Exception: %s\n", e.what());
    }
}

int WriteBufferToFile(const char *fileName, const BYTE *data, size_t length)
{
    try {
        int fd = OpenDumpFile(fileName, false);
        // Returns 1 only when the whole buffer was written, and 0 for a bad name, an unusable
        // folder or a failed open or write.
        if (fd < 0) return 0;
        bool ok = WriteAll(fd, data, length);
        close(fd);
        return ok ? 1 : 0;
    } catch (const std::exception &) {
        return 0;
    }
}

void LogDriverAlgLibVersion()
{
    // The logged version is fixed in the code and is not read from any library.
    LogPrint("Driver AlgLib Version: %d.%d.%d", 2, 4, 4);
}

void AppendPrivacyStatusLog(int status)
{
    SYSTEMTIME t;
    GetLocalTime(&t);
    char line[96];
    // The longest line is about 56 characters, so 96 bytes always hold it.
    int n = snprintf(line, sizeof(line), "[%04d-%02d-%02d %02d:%02d:%02d] read privacy status=%d\n", t.wYear, t.wMonth,
                     t.wDay, t.wHour, t.wMinute, t.wSecond, status);
    try {
        // Each status is appended as one line to log.txt in the dump folder. Open and write
        // failures are ignored.
        int fd = OpenDumpFile("log.txt", true);
        if (fd < 0) return;
        WriteAll(fd, reinterpret_cast<const BYTE *>(line), size_t(n));
        close(fd);
    } catch (const std::exception &) {
    }
}

bool ReadLibraryResource(LPCWSTR libraryPath, WORD resourceId, LPCWSTR typeName, std::vector<BYTE> *data)
{
    if (!libraryPath || !typeName || !data) return false;
    // The output is cleared first, so every failure leaves it empty.
    data->clear();
    // As a data file: nothing of the library runs, and only its resource section is read.
    HMODULE library = LoadLibraryExW(libraryPath, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!library) {
        LogPrint("LoadLibraryEx %ls failed, GetLastError:%d\n", libraryPath, int(GetLastError()));
        return false;
    }
    bool ok = false;
    HRSRC info = FindResourceW(library, MAKEINTRESOURCEW(resourceId), typeName);
    if (!info) {
        LogPrint("FindResource %d failed, GetLastError:%d\n", int(resourceId), int(GetLastError()));
    } else {
        DWORD size = SizeofResource(library, info);
        HGLOBAL loaded = LoadResource(library, info);
        const BYTE *bytes = loaded ? static_cast<const BYTE *>(LockResource(loaded)) : nullptr;
        if (!bytes) {
            LogPrint("LoadResource %d failed, GetLastError:%d\n", int(resourceId), int(GetLastError()));
        } else {
            try {
                // The resource bytes belong to the loaded image, so they are copied out before
                // FreeLibrary releases it.
                data->assign(bytes, bytes + size);
                ok = true;
            } catch (const std::bad_alloc &) {
                LogPrint("LoadResource %d: no memory for %u bytes\n", int(resourceId), unsigned(size));
            }
        }
    }
    FreeLibrary(library);
    return ok;
}

void CountJpegMarkers(const BYTE *data, size_t length)
{
    int soi = 0, eoi = 0;
    // Every FF D8 or FF D9 pair in the buffer is counted, including pairs that overlap. FF FF D8
    // counts one SOI, and a null pointer counts nothing.
    for (size_t i = 1; data && i < length; ++i) {
        if (data[i - 1] != 0xFF) continue;
        if (data[i] == 0xD8)
            ++soi;
        else if (data[i] == 0xD9)
            ++eoi;
    }
    LogPrint("SOI(FFD8) Count:%d, EOI(FFD9) Count:%d", soi, eoi);
}
