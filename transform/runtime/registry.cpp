/*
 * Implements the registry value helpers and the per-camera key chains. Each value helper does one
 * set or query on a key the caller already has open, then logs either the value or the Win32 error
 * code. The Init functions upper-case the device path, cut it into VID/PID and instance key names,
 * then open or create each level down to the SaveProperty or ZdrHealth key, which is handed to the
 * caller. Intermediate keys sit in KeyHolders and close when the function returns. The save-key
 * chains record the device path under a mutex, and DeleteCrashDetectKey rebuilds its key names
 * from that record, so it finds nothing until one of those chains has run.
 */
#include "runtime/registry.h"

#include <cwchar>
#include <mutex>

#include "runtime/logging.h"

namespace
{

// Guards g_lastDevicePath, which the save-key chains write and DeleteCrashDetectKey and
// LastDevicePath read.
std::mutex g_lastDevicePathLock;
// As a namespace-scope array it starts zeroed, so a read before any chain has run sees an empty
// string.
WCHAR g_lastDevicePath[MAX_PATH];

void RememberDevicePath(const WCHAR *path)
{
    std::lock_guard lock(g_lastDevicePathLock);
    // A path longer than MAX_PATH-1 characters is truncated, and wcsncpy then writes no
    // terminator, which is why the last slot is zeroed explicitly.
    wcsncpy(g_lastDevicePath, path, MAX_PATH - 1);
    g_lastDevicePath[MAX_PATH - 1] = 0;
    LogPrintW(L"<DMFT> dev_path=%ls\n", g_lastDevicePath);
}

// Opens `sub` under `parent` with all access, or creates it: the create line is logged before
// the create, a failed create with its error code.
HKEY OpenOrCreate(HKEY parent, const std::wstring &sub, const char *createLine, const char *failFormat)
{
    HKEY key = nullptr;
    // The existing key is tried first, so the create line is logged only when the key is really
    // missing.
    if (RegOpenKeyExW(parent, sub.c_str(), 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) return key;
    LogPrint("%s", createLine);
    LONG error = RegCreateKeyExW(parent, sub.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                                 &key, nullptr);
    if (error != ERROR_SUCCESS) {
        // failFormat must carry exactly one %d, which receives the create's error code.
        LogPrint(failFormat, static_cast<int>(error));
        return nullptr;
    }
    return key;
}

// Opens (never creates) `sub`; a failure is logged with its error code.
HKEY OpenOnly(HKEY parent, const std::wstring &sub, REGSAM sam, const char *failFormat)
{
    HKEY key = nullptr;
    LONG error = RegOpenKeyExW(parent, sub.c_str(), 0, sam, &key);
    if (error != ERROR_SUCCESS) {
        LogPrint(failFormat, static_cast<int>(error));
        return nullptr;
    }
    return key;
}

// Steps 1 and 2 of every per-camera chain: HKU\S-1-5-19\SOFTWARE\Zendari\DMFT.
HKEY OpenDmftRoot()
{
    // Only the DMFT handle reaches the caller; the Zendari key closes when this function returns.
    KeyHolder zendari(OpenOrCreate(HKEY_USERS, ZDR_LOCAL_SERVICE_SOFTWARE_KEY, "create key SOFTWARE\\Zendari \n",
                                   "create key SOFTWARE\\Zendari failed ,error code is %d  \n"));
    if (!zendari.Get()) return nullptr;
    return OpenOrCreate(zendari.Get(), ZDR_DMFT_KEY, "create key SOFTWARE\\Zendari\\DMFT \n",
                        "create key SOFTWARE\\Zendari failed ,error code is %d  \n");
}

// Only the low 32 bits are logged: for example, 0x100000005 logs as 5 and 0xFFFFFFFF logs as -1.
int LowWord32(ULONGLONG v)
{
    return static_cast<int>(static_cast<uint32_t>(v));
}

} // namespace

void WriterRegistryWord(HKEY hKey, LPCWSTR name, DWORD value)
{
    // A null name is refused here, so this helper cannot set a key's default value.
    if (!hKey || !name) return;
    LONG error = RegSetValueExW(hKey, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof(value));
    if (error == ERROR_SUCCESS)
        LogPrint("WriterRegistryWord %ls: %d\n", name, static_cast<int>(value));
    else
        LogPrint("WriterRegistryWord %ls Fail, Error:%d\n", name, static_cast<int>(error));
}

BOOL ReadRegistryWord(HKEY hKey, LPCWSTR name, DWORD *value)
{
    if (!hKey || !name) return FALSE;
    // Zeroed first, so a shorter stored value reads zero-extended.
    DWORD data = 0, size = sizeof(data);
    // When value is null, no data buffer is passed, so the call only tests whether the value
    // exists.
    LONG error =
        RegQueryValueExW(hKey, name, nullptr, nullptr, value ? reinterpret_cast<BYTE *>(&data) : nullptr, &size);
    // A stored value longer than 4 bytes gives ERROR_MORE_DATA and reads as FALSE; the value's
    // type is not checked.
    if (error != ERROR_SUCCESS) return FALSE;
    if (value) {
        *value = data;
        LogPrint("ReadRegistryWord %ls: %d\n", name, static_cast<int>(data));
    }
    return TRUE;
}

void WriterRegistryQWord(HKEY hKey, LPCWSTR name, ULONGLONG value)
{
    if (!hKey || !name) return;
    LONG error = RegSetValueExW(hKey, name, 0, REG_QWORD, reinterpret_cast<const BYTE *>(&value), sizeof(value));
    if (error == ERROR_SUCCESS)
        LogPrint("WriterRegistryQWord %ls: %d\n", name, LowWord32(value));
    else
        LogPrint("WriterRegistryQWord %ls Fail, Error:%d\n", name, static_cast<int>(error));
}

BOOL ReadRegistryQWord(HKEY hKey, LPCWSTR name, ULONGLONG *value)
{
    if (!hKey || !name) return FALSE;
    ULONGLONG data = 0;
    DWORD size = sizeof(data);
    // Follows the DWORD reader, with an 8-byte buffer.
    LONG error =
        RegQueryValueExW(hKey, name, nullptr, nullptr, value ? reinterpret_cast<BYTE *>(&data) : nullptr, &size);
    if (error != ERROR_SUCCESS) return FALSE;
    if (value) {
        *value = data;
        LogPrint("ReadRegistryQWord %ls: %d\n", name, LowWord32(data));
    }
    return TRUE;
}

void WriteRegistrySZ(HKEY hKey, LPCWSTR name, LPCWSTR value)
{
    // Only the key and the text are checked; a null name writes the key's default value.
    if (!hKey || !value) return;
    // The size counts the terminator: "ab" is (2 + 1) * 2 = 6 bytes.
    DWORD size = static_cast<DWORD>((wcslen(value) + 1) * sizeof(WCHAR));
    LONG error = RegSetValueExW(hKey, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value), size);
    if (error == ERROR_SUCCESS)
        LogPrint("WriteRegistrySZ %ls: %ls\n", name, value);
    else
        LogPrint("WriteRegistrySZ %ls Fail, Error:%d\n", name, static_cast<int>(error));
}

BOOL ReadRegistrySZ(HKEY hKey, LPCWSTR name, LPWSTR buffer, DWORD capacity)
{
    if (!hKey || !buffer || capacity == 0) return FALSE;
    // Converts the capacity to bytes, so the default MAX_PATH of 260 characters becomes 520 bytes.
    DWORD size = capacity * sizeof(WCHAR);
    LONG error = RegQueryValueExW(hKey, name, nullptr, nullptr, reinterpret_cast<BYTE *>(buffer), &size);
    if (error == ERROR_SUCCESS) {
        // Stored strings need not be terminated; one that fills the buffer without its
        // terminator does not fit.
        DWORD chars = size / sizeof(WCHAR);
        // Example: "ab" stored unterminated is 4 bytes, so chars = 2, and buffer[2] is set to 0.
        // 520 unterminated bytes with a capacity of 260 give chars = 260, which fails, with 522
        // bytes reported as needed.
        if (chars == 0 || buffer[chars - 1] != 0) {
            if (chars < capacity)
                buffer[chars] = 0;
            else
                error = ERROR_MORE_DATA, size = (chars + 1) * sizeof(WCHAR);
        }
    }
    if (error != ERROR_SUCCESS) {
        // On every failure the caller sees an empty string; the capacity check at entry makes this
        // slot writable.
        buffer[0] = 0;
        LogPrint("<DMFT> ReadRegistrySZ failed.Error code: %d,data len: %d\n", static_cast<int>(error),
                 static_cast<int>(size));
        return FALSE;
    }
    LogPrint("ReadRegistrySZ %ls: %ls\n", name, buffer);
    return TRUE;
}

BOOL WriteRegistryBinary(HKEY hKey, LPCWSTR name, const BYTE *data, DWORD size)
{
    // A null buffer with zero size writes an empty binary value.
    if (!hKey || (!data && size != 0)) return FALSE;
    LONG error = RegSetValueExW(hKey, name, 0, REG_BINARY, data, size);
    if (error == ERROR_SUCCESS) {
        LogPrint("WriteRegistryBinary %ls: Success, Size=%d\n", name, static_cast<int>(size));
        return TRUE;
    }
    LogPrint("WriteRegistryBinary %ls Fail, Error:%d\n", name, static_cast<int>(error));
    return FALSE;
}

BOOL ReadRegistryBinary(HKEY hKey, LPCWSTR name, BYTE *buffer, DWORD *size)
{
    if (!hKey || !buffer || !size) return FALSE;
    // RegQueryValueExW overwrites *size with the bytes read, or with the size needed when it
    // returns ERROR_MORE_DATA.
    LONG error = RegQueryValueExW(hKey, name, nullptr, nullptr, buffer, size);
    if (error == ERROR_SUCCESS) {
        LogPrint("ReadRegistryBinary %ls: Success, Size=%d\n", name, static_cast<int>(*size));
        return TRUE;
    }
    if (error == ERROR_MORE_DATA)
        LogPrint("ReadRegistryBinary %ls: Buffer too small, Required size=%d\n", name, static_cast<int>(*size));
    else
        LogPrint("ReadRegistryBinary %ls failed, Error:%d\n", name, static_cast<int>(error));
    return FALSE;
}

BOOL GetRegistryBinarySize(HKEY hKey, LPCWSTR name, DWORD *size)
{
    if (!hKey || !size) return FALSE;
    DWORD needed = 0;
    // With no data buffer the query reports only the byte count, whatever the value's type.
    LONG error = RegQueryValueExW(hKey, name, nullptr, nullptr, nullptr, &needed);
    if (error != ERROR_SUCCESS) {
        LogPrint("GetRegistryBinarySize %ls failed, Error:%d\n", name, static_cast<int>(error));
        return FALSE;
    }
    *size = needed;
    LogPrint("GetRegistryBinarySize %ls: Size=%d\n", name, static_cast<int>(needed));
    return TRUE;
}

void UpperCaseAscii(WCHAR *text)
{
    if (!text) return;
    // Only 'a' to 'z' change; every other character, including non-ASCII letters, stays as it is.
    for (; *text; ++text)
        if (*text >= L'a' && *text <= L'z') *text = WCHAR(*text - L'a' + L'A');
}

bool CutCameraKeySegments(const std::wstring &path, CameraKeySegments *segments)
{
    // Example: "\\?\USB#VID_1234&PID_5678&MI_00#6&ABC&0&0000#{...}" gives vidPid
    // "VID_1234&PID_5678&MI_00" (23 characters) and instance "6&ABC&0&0000".
    constexpr size_t kVidPidChars = 23;
    constexpr size_t kMaxInstanceChars = MAX_PATH - 1;
    if (!segments || path.find(L"VID_") == std::wstring::npos) return false;
    size_t first = path.find(L'#');
    if (first == std::wstring::npos) return false;
    size_t second = path.find(L'#', first + 1);
    if (second == std::wstring::npos) return false;
    size_t third = path.find(L'#', second + 1);
    if (third == std::wstring::npos) return false;

    // The hardware part runs on over '#' when it is short (no MI_ part): that is its key name.
    std::wstring vidPid = path.substr(first + 1, kVidPidChars);
    // The instance is capped at MAX_PATH-1 characters.
    std::wstring instance = path.substr(second + 1, std::min(third - second - 1, kMaxInstanceChars));
    if (vidPid.empty() || instance.empty()) return false;
    // A '\' would make the segment name a nested subkey path when it is used as a key name.
    if (vidPid.find(L'\\') != std::wstring::npos || instance.find(L'\\') != std::wstring::npos) return false;

    segments->vidPid = vidPid;
    segments->instance = instance;
    segments->vidPid2.clear();
    segments->instance2.clear();
    // The companion interface: MI_00 with an instance ending 0 pairs with MI_02 ending 2.
    if (vidPid.size() == kVidPidChars) {
        // When the last character is '0' the twin is '2'; any other character gives '0'. In the
        // example, vidPid2 ends "MI_02" and instance2 ends "0002".
        WCHAR twin = instance.back() == L'0' ? L'2' : L'0';
        segments->vidPid2 = vidPid;
        segments->vidPid2[kVidPidChars - 1] = twin;
        segments->instance2 = instance;
        segments->instance2.back() = twin;
    }
    return true;
}

namespace
{

// The start both save-key chains share: outputs cleared, the path remembered, upper-cased and cut
// into its key names, which are logged.
bool StartSaveKeys(WCHAR *devicePath, HKEY *saveKey, HKEY *saveKey2, CameraKeySegments *seg)
{
    // The outputs are cleared before any later step can fail, so a FALSE return leaves both keys
    // null.
    if (!devicePath || !saveKey || !saveKey2) return false;
    *saveKey = nullptr;
    *saveKey2 = nullptr;
    // The path is recorded in its original case before upper-casing, and it is recorded even when
    // the cut then fails.
    RememberDevicePath(devicePath);
    UpperCaseAscii(devicePath);
    if (!CutCameraKeySegments(devicePath, seg)) return false;
    LogPrintW(L"wszVIDPID  = %ls  \n", seg->vidPid.c_str());
    LogPrintW(L"wszVIDPID2 = %ls  \n", seg->vidPid2.c_str());
    return true;
}

// The software and hardware chains below their VID/PID keys: <instance>\Device Parameters\SaveProperty,
// and the same below the companion's key when `twin`. The second chain's failures are not fatal.
BOOL OpenSaveChains(HKEY vidPid, HKEY vidPid2, bool twin, const CameraKeySegments &seg, HKEY *saveKey, HKEY *saveKey2)
{
    KeyHolder instance(OpenOrCreate(vidPid, seg.instance, "create key InstanceID \n",
                                    "create key InstanceID failed ,error code is %d  \n"));
    if (!instance.Get()) return FALSE;
    KeyHolder instance2;
    // The companion steps are not checked, so the primary chain goes on whatever happens to the
    // twin.
    if (twin)
        instance2.Reset(OpenOrCreate(vidPid2, seg.instance2, "create key InstanceID2 \n",
                                     "create key InstanceID2 failed ,error code is %d  \n"));
    KeyHolder params(OpenOrCreate(instance.Get(), ZDR_DEVICE_PARAMETERS_KEY, "create Parameters \n",
                                  "create Parameters failed ,error code is %d  \n"));
    if (!params.Get()) return FALSE;
    KeyHolder params2;
    if (twin)
        params2.Reset(OpenOrCreate(instance2.Get(), ZDR_DEVICE_PARAMETERS_KEY, "create Parameters2 \n",
                                   "create Parameters2 failed ,error code is %d  \n"));
    HKEY save = OpenOrCreate(params.Get(), ZDR_SAVE_PROPERTY_KEY, "create SaveProperty \n",
                             "create SaveProperty failed ,error code is %d  \n");
    // When this fails, *saveKey and *saveKey2 both stay null.
    if (!save) return FALSE;
    *saveKey = save;
    if (twin)
        *saveKey2 = OpenOrCreate(params2.Get(), ZDR_SAVE_PROPERTY_KEY, "create SaveProperty2 \n",
                                 "create SaveProperty2 failed ,error code is %d  \n");
    return TRUE;
}

} // namespace

BOOL InitSoftwareKey(WCHAR *devicePath, HKEY *saveKey, HKEY *saveKey2)
{
    CameraKeySegments seg;
    if (!StartSaveKeys(devicePath, saveKey, saveKey2, &seg)) return FALSE;
    // Twin is decided by the cut alone, and the companion VID/PID key is created when missing.
    bool twin = !seg.vidPid2.empty();

    KeyHolder dmft(OpenDmftRoot());
    if (!dmft.Get()) return FALSE;
    KeyHolder vidPid(
        OpenOrCreate(dmft.Get(), seg.vidPid, "create key VIDPID \n", "create key VIDPID failed ,error code is %d  \n"));
    if (!vidPid.Get()) return FALSE;
    KeyHolder vidPid2;
    if (twin)
        vidPid2.Reset(OpenOrCreate(dmft.Get(), seg.vidPid2, "create key VIDPID2 \n",
                                   "create key VIDPID2 failed ,error code is %d  \n"));
    // vidPid2 may be null when its create failed, while twin stays true.
    return OpenSaveChains(vidPid.Get(), vidPid2.Get(), twin, seg, saveKey, saveKey2);
}

// This chain does not record the device path, so DeleteCrashDetectKey uses the path from the last
// save-key call, not this one.
BOOL InitCrashDetectKey(WCHAR *devicePath, HKEY *healthKey)
{
    if (!devicePath || !healthKey) return FALSE;
    *healthKey = nullptr;
    UpperCaseAscii(devicePath);
    CameraKeySegments seg;
    if (!CutCameraKeySegments(devicePath, &seg)) return FALSE;
    LogPrintW(L"wszVIDPID  = %ls  \n", seg.vidPid.c_str());

    KeyHolder dmft(OpenDmftRoot());
    if (!dmft.Get()) return FALSE;
    KeyHolder vidPid(
        OpenOrCreate(dmft.Get(), seg.vidPid, "create key VIDPID \n", "create key VIDPID failed ,error code is %d  \n"));
    if (!vidPid.Get()) return FALSE;
    KeyHolder instance(OpenOrCreate(vidPid.Get(), seg.instance, "create key InstanceID \n",
                                    "create key InstanceID failed ,error code is %d  \n"));
    if (!instance.Get()) return FALSE;
    KeyHolder params(OpenOrCreate(instance.Get(), ZDR_DEVICE_PARAMETERS_KEY, "create Parameters \n",
                                  "create Parameters failed ,error code is %d  \n"));
    if (!params.Get()) return FALSE;
    *healthKey = OpenOrCreate(params.Get(), ZDR_HEALTH_KEY, "create ZdrHealth \n",
                              "create ZdrHealth failed ,error code is %d  \n");
    return *healthKey ? TRUE : FALSE;
}

BOOL InitHardwareKey(WCHAR *devicePath, HKEY *saveKey, HKEY *saveKey2)
{
    CameraKeySegments seg;
    if (!StartSaveKeys(devicePath, saveKey, saveKey2, &seg)) return FALSE;
    LogPrintW(L"wszInstanceID  = %ls  \n", seg.instance.c_str());
    LogPrintW(L"wszInstanceID2 = %ls  \n", seg.instance2.c_str());

    KeyHolder usb;
    // The hardware chain starts at HKLM's USB enumeration key, which is only opened; if that open
    // fails, the call ends.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, ZDR_USB_ENUM_KEY, 0, KEY_ALL_ACCESS, usb.Put()) != ERROR_SUCCESS) {
        LogPrint("open key SYSTEM\\CurrentControlSet\\Enum\\USB fail \n");
        return FALSE;
    }
    KeyHolder vidPid(
        OpenOrCreate(usb.Get(), seg.vidPid, "create key VIDPID \n", "create key VIDPID failed ,error code is %d  \n"));
    if (!vidPid.Get()) return FALSE;
    KeyHolder vidPid2;
    // Unlike the software chain, the companion VID/PID key is only opened here, never created, and
    // twin follows whether that open succeeded.
    if (!seg.vidPid2.empty() &&
        RegOpenKeyExW(usb.Get(), seg.vidPid2.c_str(), 0, KEY_ALL_ACCESS, vidPid2.Put()) != ERROR_SUCCESS) {
        vidPid2.Detach(); // a failed open leaves nothing to close
        LogPrint("Open key VIDPID2 fail\n");
    }
    bool twin = vidPid2.Get() != nullptr;
    return OpenSaveChains(vidPid.Get(), vidPid2.Get(), twin, seg, saveKey, saveKey2);
}

BOOL DeleteCrashDetectKey()
{
    WCHAR path[MAX_PATH];
    {
        std::lock_guard lock(g_lastDevicePathLock);
        // The copy lets the steps below run without holding the lock; the recorded path is always
        // terminated within MAX_PATH.
        wcscpy(path, g_lastDevicePath);
    }
    // No chain has recorded a path yet.
    if (path[0] == 0) return FALSE;
    UpperCaseAscii(path);
    CameraKeySegments seg;
    if (!CutCameraKeySegments(path, &seg)) return FALSE;
    LogPrintW(L"Deleting registry key for VIDPID = %ls, InstanceID = %ls\n", seg.vidPid.c_str(), seg.instance.c_str());
    // Every level is only opened, so a missing level returns FALSE without anything being created.
    KeyHolder zendari(OpenOnly(HKEY_USERS, ZDR_LOCAL_SERVICE_SOFTWARE_KEY, KEY_ALL_ACCESS,
                               "Open key SOFTWARE\\Zendari failed, error code: %d\n"));
    if (!zendari.Get()) return FALSE;
    KeyHolder dmft(OpenOnly(zendari.Get(), ZDR_DMFT_KEY, KEY_ALL_ACCESS, "Open key DMFT failed, error code: %d\n"));
    if (!dmft.Get()) return FALSE;
    KeyHolder vidPid(OpenOnly(dmft.Get(), seg.vidPid, KEY_ALL_ACCESS, "Open key VIDPID failed, error code: %d\n"));
    if (!vidPid.Get()) return FALSE;
    KeyHolder instance(
        OpenOnly(vidPid.Get(), seg.instance, KEY_ALL_ACCESS, "Open key InstanceID failed, error code: %d\n"));
    if (!instance.Get()) return FALSE;
    KeyHolder params(OpenOnly(instance.Get(), ZDR_DEVICE_PARAMETERS_KEY, KEY_ALL_ACCESS,
                              "Open key Device Parameters failed, error code: %d\n"));
    if (!params.Get()) return FALSE;
    // RegDeleteKeyW removes only a key without subkeys.
    LONG error = RegDeleteKeyW(params.Get(), ZDR_HEALTH_KEY);
    if (error == ERROR_SUCCESS) {
        LogPrint("Successfully deleted ZdrHealth key\n");
        return TRUE;
    }
    // A key that is already gone counts as deleted, so repeated calls succeed.
    if (error == ERROR_FILE_NOT_FOUND) {
        LogPrint("ZdrHealth key not found, considering as success\n");
        return TRUE;
    }
    LogPrint("Delete ZdrHealth key failed, error code: %d\n", static_cast<int>(error));
    return FALSE;
}

BOOL ReadDebugRegistryWord(LPCWSTR name, DWORD *value)
{
    if (!name || !value) return FALSE;
    KeyHolder key;
    // Without the debug key, *value is not written.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, ZDR_DEBUG_KEY, 0, KEY_READ, key.Put()) != ERROR_SUCCESS) return FALSE;
    DWORD data = 0, size = sizeof(data);
    if (RegQueryValueExW(key.Get(), name, nullptr, nullptr, reinterpret_cast<BYTE *>(&data), &size) == ERROR_SUCCESS) {
        LogPrint("ReadRegistryWord %ls: %d\n", name, static_cast<int>(data));
    } else {
        // A value that is missing or cannot be read counts as 0, which makes the result FALSE.
        data = 0;
    }
    *value = data;
    return data != 0;
}

std::wstring LastDevicePath()
{
    std::lock_guard lock(g_lastDevicePathLock);
    // The text is copied into the returned string while the lock is held.
    return g_lastDevicePath;
}
