/*
 * Reads platform facts from the registry and the file system. GetDisplayOrientation follows each
 * of \Device\Video0..2 to its device key and returns the orientation of the first device attached
 * to the desktop. FindPanelType parses hex digits after "QRV" in a DISPLAY subkey name, and
 * WritePanelType sends the result to the extended unit. HlkJobFolder finds the HLK job folder from
 * environment variables, and FolderHasHlkRun reports whether it holds any entry.
 */
#include "customize/platformfacts.h"

#include <cstdlib>
#include <cwchar>
#include <cwctype>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "customize/regvalues.h"
#include "runtime/logging.h"
#include "runtime/registry.h"

namespace
{

constexpr size_t kPathValueChars = 260; // a 520-byte value
// The device key, base plus tail, must stay under 512 characters.
constexpr size_t kDeviceKeyChars = 512;

// The device key a "\Device\VideoN" value names, or empty when the value has no usable tail.
std::wstring DeviceKeyFromPath(const std::wstring &lowerPath, bool video0)
{
    std::wstring base = L"SYSTEM\\CurrentControlSet\\Control\\UnitedVideo\\CONTROL\\VIDEO";
    // A tail starting "\{" goes under the VIDEO control base. Only Video0 may fall back to a
    // "\services" tail under the shorter base. For example, "...\video\{abc}\0000" yields base +
    // "\{abc}\0000".
    size_t at = lowerPath.find(L"\\{");
    if (at == std::wstring::npos) {
        if (!video0) return {};
        at = lowerPath.find(L"\\services");
        if (at == std::wstring::npos) return {};
        base = L"SYSTEM\\CurrentControlSet\\Control\\UnitedVideo";
    }
    const std::wstring tail = lowerPath.substr(at);
    // The tail comes from the registry: a climb out of the key or a nearly empty tail is refused.
    if (tail.size() < 3 || tail.find(L"..") != std::wstring::npos || base.size() + tail.size() >= kDeviceKeyChars)
        return {};
    return base + tail;
}

// The orientation of one video device: true when it is attached to the desktop.
bool AttachedOrientation(const std::wstring &deviceKey, INT32 *orientation)
{
    KeyHolder key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, deviceKey.c_str(), 0, KEY_READ, key.Put()) != ERROR_SUCCESS) {
        LogPrint("<DMFT>  open %ls key fail\n", deviceKey.c_str());
        return false;
    }
    DWORD attached = 0, value = 0;
    if (!ReadDwordValue(key.Get(), L"Attach.ToDesktop", &attached)) {
        LogPrint("<DMFT>  Query Attach.ToDesktop key fail \n");
        return false;
    }
    // A missing or non-1 Attach.ToDesktop returns false, so the caller tries the next device.
    if (attached != 1) return false;
    if (!ReadDwordValue(key.Get(), L"DefaultSettings.Orientation", &value)) {
        LogPrint("<DMFT>  Query DefaultSettings.Orientation key fail \n");
        *orientation = 0;
        return true;
    }
    *orientation = value <= 3 ? INT32(value) : 0;
    return true;
}

int HexDigit(wchar_t c)
{
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

} // namespace

INT32 GetDisplayOrientation()
{
    FunctionTrace trace("CZdDMFT::GetDisplayOrientation");
    KeyHolder video;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\VIDEO", 0, KEY_READ, video.Put()) != ERROR_SUCCESS) {
        LogPrint("<DMFT>  open HARDWARE\\\\DEVICEMAP\\\\VIDEO key fail\n");
        return 0;
    }
    static const wchar_t *const kDevices[] = {L"\\Device\\Video0", L"\\Device\\Video1", L"\\Device\\Video2"};
    // Devices are tried in order. A missing Video value or an unusable path stops the search with
    // 0 rather than skipping to the next device.
    for (int i = 0; i < 3; ++i) {
        WCHAR path[kPathValueChars] = {};
        if (!ReadRegistrySZ(video.Get(), kDevices[i], path, kPathValueChars)) {
            if (i == 0) LogPrint("<DMFT>  Query \\\\Device\\\\Video0 key fail \n");
            return 0;
        }
        if (i == 0) LogPrint("<DMFT>  szFullPath1 = %ls, lenFullPath1 = %d !!\n", path, int(wcslen(path)));
        std::wstring lower = path;
        // The path is lowered so the "\{" and "\services" searches ignore case.
        for (wchar_t &c : lower)
            c = wchar_t(std::towlower(c));
        const std::wstring deviceKey = DeviceKeyFromPath(lower, i == 0);
        if (deviceKey.empty()) {
            if (i == 0)
                LogPrint("<DMFT>  Query \\\\Device\\\\Video0 key for specify GUID string fail \n");
            else
                LogPrint("<DMFT>  Query \\\\Device\\\\Video%d key for specify string fail \n", i);
            return 0;
        }
        INT32 orientation = 0;
        if (AttachedOrientation(deviceKey, &orientation)) return orientation;
    }
    return 0;
}

bool FindPanelType(DWORD *value)
{
    KeyHolder key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Enum\\DISPLAY", 0, KEY_READ, key.Put()) !=
        ERROR_SUCCESS) {
        LogPrint("<DMFT>  open SYSTEM\\CurrentControlSet\\Enum\\DISPLAY key fail\n");
        return false;
    }
    // Enumeration stops at the first failing index or after 4096 subkeys.
    for (DWORD index = 0; index < 4096; ++index) {
        WCHAR name[201] = {};
        DWORD chars = 200;
        if (RegEnumKeyExW(key.Get(), index, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        LogPrint("<DMFT>  Find Panel Type : %ls", name);
        const WCHAR *qrv = wcsstr(name, L"QRV");
        if (!qrv) continue;
        DWORD v = 0;
        int digits = 0;
        // At most four hex digits are taken, and a non-hex character ends them early. For example,
        // "QRV1A2F9" gives 0x1A2F and "QRV12X" gives 0x12.
        for (const WCHAR *p = qrv + 3; digits < 4 && HexDigit(*p) >= 0; ++p, ++digits)
            v = (v << 4) | DWORD(HexDigit(*p));
        if (!digits) return false; // the first maker match decides: without a digit nothing is written
        LogPrint("<DMFT>  Find Panel Type value: %x", unsigned(v));
        if (value) *value = v;
        return true;
    }
    return false;
}

void WritePanelType(ExtUnitBase *extendedUnit)
{
    DWORD panel = 0;
    // Nothing is written when no panel type is found or there is no extended unit.
    if (FindPanelType(&panel) && extendedUnit) extendedUnit->SetValue(ZDR_EXT_VISTORB_STATUS_CTL, panel);
}

std::string HlkJobFolder(bool arm)
{
    // A non-empty explicit folder variable wins. Otherwise the fixed path is joined to
    // CAMLUMEN_DRIVE_C, and with neither set the result is empty.
    if (const char *dir = getenv(arm ? "CAMLUMEN_HLK_ARM_JOBRUNS" : "CAMLUMEN_HLK_JOBRUNS"); dir && *dir) return dir;
    const char *drive = getenv("CAMLUMEN_DRIVE_C");
    if (!drive || !*drive) return {};
    return std::string(drive) + (arm ? "/Data/Test/Bin/WTT/JobsWorkingDir/JobRuns" : "/HLK/JobsWorkingDir/JobRuns");
}

bool FolderHasHlkRun(const std::string &folder, const wchar_t *windowsName)
{
    // O_NOFOLLOW makes a symbolic link as the folder itself fail to open. An empty folder name is
    // treated the same as a failed open.
    int fd = folder.empty() ? -1 : open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        LogPrint("Path not found: [%ls]\n", windowsName);
        return false;
    }
    struct stat st {
    };
    // Anyone able to drop a file here would switch the privacy picture off.
    if (fstat(fd, &st) != 0 || (st.st_uid != 0 && st.st_uid != geteuid()) || (st.st_mode & 022) != 0) {
        LogPrint("<DMFT> HLK folder %s is not trusted, ignored\n", folder.c_str());
        close(fd);
        return false;
    }
    // On success fdopendir owns `fd` and closedir closes it. On failure the descriptor is closed
    // here.
    DIR *dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return false;
    }
    bool found = false;
    // Every entry except "." and ".." is logged, and any one of them makes the result true.
    for (struct dirent *e = readdir(dir); e; e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        found = true;
        // Each byte is widened on its own, only to print the name.
        const std::wstring wide(name.begin(), name.end());
        LogPrint(e->d_type == DT_DIR ? "Find Directory: %ls\n" : "Find File: %ls\n", wide.c_str());
    }
    closedir(dir);
    return found;
}
