/*
 * Reads and edits per-camera values under the camera's device-interface key and its USB hardware
 * key. These are the colour-info override, the MJPG translation subtype, the sensor orientation, a
 * one-time reset marker and the device MFT chain, plus a check of the camera-effects property.
 * Each entry point opens its own key from the interface path, logs each outcome and reports
 * through a BOOL or a DeviceInterfaceState field. UpdateColorInfoValues chooses among the override
 * and subtype edits using the camera kind, the OS build, a list of four modules and the chain type
 * that CheckPlatformDMFTExist stores.
 */
#include "runtime/deviceinterface.h"

#include <cfgmgr32.h>
#include <objbase.h>

#include <cwchar>

#include "runtime/logging.h"
#include "runtime/registry.h"

namespace
{

// ChangeColorInfoOverride finds this camera-class interface GUID in the path and replaces
// everything from it onward with each entry of kCategoryInterfaces.
const wchar_t kCameraClass[] = L"{E5323777-F976-4F5B-9B55-B94699C46E44}";
const wchar_t *const kCategoryInterfaces[] = {
    L"{E5323777-F976-4F5B-9B55-B94699C46E44}\\GLOBAL",
    L"{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\GLOBAL",
    L"{6994ad05-93ef-11d0-a3cc-00a0c9223196}\\GLOBAL",
};
// The property that says the platform's camera-effects package is installed.
const DEVPROPKEY kMepInstalledKey = {{0x6EDC630D, 0xC2E3, 0x43B7, {0xB2, 0xD1, 0x20, 0x52, 0x5A, 0x1A, 0xF1, 0x20}}, 4};
// A string value longer than this makes Query fail with the registry's more-data error instead of
// being cut short.
constexpr DWORD kValueBufferBytes = 1024;

CONFIGRET OpenInterfaceKey(const std::wstring &path, REGSAM sam, KeyHolder &key)
{
    return CM_Open_Device_Interface_KeyW(path.c_str(), sam, RegDisposition_OpenExisting, key.Put(), 0);
}

// OpenInterfaceKey that logs its outcome: the refusal with its code through `failFormat`, else `okLine`.
bool OpenInterfaceKeyLogged(const std::wstring &path, REGSAM sam, KeyHolder &key, const char *failFormat,
                            const char *okLine)
{
    CONFIGRET cr = OpenInterfaceKey(path, sam, key);
    if (cr != CR_SUCCESS) {
        LogPrint(failFormat, int(cr));
        return false;
    }
    LogPrint("%s", okLine);
    return true;
}

// A string value read into a buffer of 1,024 bytes; always terminated.
struct TextBuffer {
    // 1024 / 2 + 1 = 513 WCHARs. The query can fill only the first 512, so the last one stays
    // zero. After the call, size holds the bytes actually returned, and CheckPlatformDMFTExist
    // uses that to bound its parse.
    WCHAR text[kValueBufferBytes / sizeof(WCHAR) + 1] = {};
    DWORD size = kValueBufferBytes;
    DWORD type = REG_NONE;
    LONG Query(HKEY key, const wchar_t *name)
    {
        return RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE *>(text), &size);
    }
};

// Clears *value before the read and asks for exactly four bytes.
LONG QueryDword(HKEY key, const wchar_t *name, DWORD *value)
{
    *value = 0;
    DWORD size = sizeof(DWORD);
    return RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE *>(value), &size);
}

LONG WriteDword(HKEY key, const wchar_t *name, DWORD value)
{
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof(value));
}

// Exact VID/PID pairs. For a non-IR camera on either build branch of UpdateColorInfoValues, these
// modules have their MJPG translation subtype deleted.
bool IsTranslationModule(WORD vid, WORD pid)
{
    static const WORD kModules[][2] = {{0x2B7E, 0xB820}, {0x5959, 0x0094}, {0x5959, 0x0118}, {0x3277, 0x009D}};
    for (const auto &m : kModules)
        if (m[0] == vid && m[1] == pid) return true;
    return false;
}

} // namespace

// 40 WCHARs hold the 38-character braced form plus its terminator. The text is upper-case hex, and
// GetDMFTChainType compares chain entries against it exactly.
std::wstring OwnDmftClsidString()
{
    // The transform's class id {9DF42396-2789-44F7-803B-10299788AF04}.
    static const GUID kClsid = {0x9DF42396, 0x2789, 0x44F7, {0x80, 0x3B, 0x10, 0x29, 0x97, 0x88, 0xAF, 0x04}};
    WCHAR text[40] = {};
    StringFromGUID2(kClsid, text, 40);
    return text;
}

// Returns TRUE only after a deletion. A key that cannot be opened, a missing value or a refused
// delete each give FALSE.
BOOL DeleteMJPGTranslationSubType(const std::wstring &path)
{
    FunctionTrace trace("DeleteMJPGTranslationSubType");
    KeyHolder key;
    if (!OpenInterfaceKeyLogged(path, KEY_QUERY_VALUE | KEY_SET_VALUE, key,
                                "<DMFT>Open device interface registry key for Query and set value fail, CR = %d\n",
                                "<DMFT>Open device interface registry key for Query and set value OK\n"))
        return FALSE;
    TextBuffer value;
    // Only a value that could be read counts as found.
    if (value.Query(key.Get(), L"MJPGTranslationSubType") != ERROR_SUCCESS) {
        LogPrint("<DMFT>MJPGTranslationSubType not found.\n");
        return FALSE;
    }
    LogPrint("<DMFT>Open device interface registry key success, MJPGTranslationSubType = %ls\n", value.text);
    LONG e = RegDeleteValueW(key.Get(), L"MJPGTranslationSubType");
    if (e != ERROR_SUCCESS) {
        LogPrint("MJPGTranslationSubType delete fail: %#x\n", unsigned(e));
        return FALSE;
    }
    LogPrint("MJPGTranslationSubType delete success\n");
    return TRUE;
}

// Edits only an interface that already has FSColorInfoOverride. With bDelete it removes the value;
// otherwise it overwrites it with COLOR_INFO_OVERRIDE_BT709, and that branch returns TRUE whatever
// WriteDword returns.
BOOL ChangeInterfaceColorInfoOverride(const std::wstring &interfacePath, BOOL bDelete)
{
    FunctionTrace trace("ChangeInterfaceColorInfoOverride");
    KeyHolder key;
    if (!OpenInterfaceKeyLogged(
            interfacePath, KEY_QUERY_VALUE | KEY_SET_VALUE, key,
            "<DMFT>Open device interface FullPath1 registry key for Query and set value fail, CR = %d\n",
            "<DMFT>Open device interface FullPath registry key for Query and set value OK\n"))
        return FALSE;
    DWORD value = 0;
    if (QueryDword(key.Get(), L"FSColorInfoOverride", &value) != ERROR_SUCCESS) {
        LogPrint("<DMFT>Open device interface registry key coloroverride fail\n");
        return FALSE; // nothing is created on these interfaces
    }
    LogPrint("<DMFT>Open device interface registry key coloroverride Success, FSColorInforOverride = %#x\n",
             unsigned(value));
    if (bDelete) {
        LONG e = RegDeleteValueW(key.Get(), L"FSColorInfoOverride");
        if (e != ERROR_SUCCESS) {
            LogPrint("FSColorInfoOverride delete fail: %#x\n", unsigned(e));
            return FALSE;
        }
        LogPrint("FSColorInfoOverride delete success\n");
        return TRUE;
    }
    WriteDword(key.Get(), L"FSColorInfoOverride", COLOR_INFO_OVERRIDE_BT709);
    return TRUE;
}

// Works on an upper-cased copy so "VID_" is found whatever the path's case. It walks down the USB
// enum key, the VID/PID segment, the instance and Device Parameters. Any key that fails to open
// ends the call with a log line and nothing changed. As on the category interfaces, a missing
// UVC-FSColorInfoOverride is never created.
void ChangeHardwareKeyColorInfo(const std::wstring &path, BOOL bDelete)
{
    std::wstring upper = path;
    UpperCaseAscii(upper.data());
    CameraKeySegments seg;
    if (upper.find(L"VID_") == std::wstring::npos || !CutCameraKeySegments(upper, &seg)) return;
    // Only the module's first interface carries the value.
    if (seg.instance.back() != L'0') {
        LogPrintW(L"not MI_00\n");
        return;
    }
    LogPrintW(L"wszVIDPID  = %ls  \n", seg.vidPid.c_str());
    LogPrintW(L"wszInstanceID  = %ls  \n", seg.instance.c_str());
    KeyHolder usb, vidPid, instance, params;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, ZDR_USB_ENUM_KEY, 0, KEY_READ, usb.Put()) != ERROR_SUCCESS) {
        LogPrint("open key SYSTEM\\CurrentControlSet\\Enum\\USB fail \n");
        return;
    }
    LONG e = RegOpenKeyExW(usb.Get(), seg.vidPid.c_str(), 0, KEY_READ, vidPid.Put());
    if (e != ERROR_SUCCESS) {
        LogPrint("Open key VIDPID failed ,error code is %d  \n", int(e));
        return;
    }
    e = RegOpenKeyExW(vidPid.Get(), seg.instance.c_str(), 0, KEY_READ, instance.Put());
    if (e != ERROR_SUCCESS) {
        LogPrint("Open key InstanceID failed ,error code is %d  \n", int(e));
        return;
    }
    e = RegOpenKeyExW(instance.Get(), ZDR_DEVICE_PARAMETERS_KEY, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, params.Put());
    if (e != ERROR_SUCCESS) {
        LogPrint("Open Parameters failed ,error code is %d  \n", int(e));
        return;
    }
    DWORD value = 0;
    if (QueryDword(params.Get(), L"UVC-FSColorInfoOverride", &value) != ERROR_SUCCESS) {
        LogPrint("<DMFT>Open device interface registry key coloroverride fail\n");
        return;
    }
    LogPrint("<DMFT>Open device interface registry key coloroverride Success, FSColorInforOverride = %x\n",
             unsigned(value));
    if (bDelete) {
        e = RegDeleteValueW(params.Get(), L"UVC-FSColorInfoOverride");
        if (e != ERROR_SUCCESS)
            LogPrint("UVC-FSColorInfoOverride delete fail: %#x\n", unsigned(e));
        else
            LogPrint("UVC-FSColorInfoOverride delete success\n");
    } else {
        WriteDword(params.Get(), L"UVC-FSColorInfoOverride", COLOR_INFO_OVERRIDE_BT709);
    }
}

// Returns FALSE only when the main interface key cannot be opened or a delete is asked for a
// missing value. In those cases the category interfaces and the hardware key are left alone.
// Otherwise it returns TRUE whatever the later steps do.
BOOL ChangeColorInfoOverride(const std::wstring &path, BOOL bDelete)
{
    FunctionTrace trace("ChangeColorInfoOverride");
    LogPrintW(L"<DMFT> dev_path=%ls\n", path.c_str());
    {
        KeyHolder key;
        if (!OpenInterfaceKeyLogged(path, KEY_QUERY_VALUE | KEY_SET_VALUE, key,
                                    "<DMFT>Open device interface registry key for Query and set value fail, CR = %d\n",
                                    "<DMFT>Open device interface registry key for Query and set value OK\n"))
            return FALSE;
        DWORD value = 0;
        // Unlike the category and hardware keys, the main interface gets the value created when it
        // is missing and bDelete is FALSE.
        if (QueryDword(key.Get(), L"FSColorInfoOverride", &value) != ERROR_SUCCESS) {
            LogPrint("<DMFT>Open device interface registry key coloroverride fail\n");
            if (bDelete) return FALSE;
            WriteDword(key.Get(), L"FSColorInfoOverride", COLOR_INFO_OVERRIDE_BT709);
        } else {
            LogPrint("<DMFT>Open device interface registry key coloroverride Success, FSColorInforOverride = %x\n",
                     unsigned(value));
            if (bDelete) {
                LONG e = RegDeleteValueW(key.Get(), L"FSColorInfoOverride");
                if (e != ERROR_SUCCESS)
                    LogPrint("FSColorInfoOverride delete fail: %#x\n", unsigned(e));
                else
                    LogPrint("FSColorInfoOverride delete success\n");
            } else {
                WriteDword(key.Get(), L"FSColorInfoOverride", COLOR_INFO_OVERRIDE_BT709);
            }
        }
    }
    // Keeps the prefix before the camera-class GUID and appends each category GUID with "\GLOBAL",
    // which gives three sibling interface paths. A path without that GUID skips this step.
    size_t classPos = path.find(kCameraClass);
    if (classPos != std::wstring::npos) {
        static const wchar_t *const kLines[] = {L"<DMFT> FullPath1=%ls\n", L"<DMFT> FullPath2=%ls\n",
                                                L"<DMFT> FullPath3=%ls\n"};
        for (int i = 0; i < 3; ++i) {
            std::wstring full = path.substr(0, classPos) + kCategoryInterfaces[i];
            LogPrintW(kLines[i], full.c_str());
            ChangeInterfaceColorInfoOverride(full, bDelete);
        }
    }
    ChangeHardwareKeyColorInfo(path, bDelete);
    return TRUE;
}

// Looks only at the first three entries and compares them exactly. With P the platform clsid and O
// the own one: [P, O] gives 1; [O, P] gives 2; [P, O, P] or [P, P, O] gives 3; O alone, P alone or
// O twice gives 0.
UINT32 GetDMFTChainType(const std::vector<std::wstring> &entries, const std::wstring &ownClsid)
{
    size_t n = std::min<size_t>(entries.size(), 3);
    int platform = 0, own = 0;
    for (size_t i = 0; i < n; ++i) {
        platform += entries[i] == PLATFORM_DMFT_CLSID_STRING;
        own += entries[i] == ownClsid;
    }
    // Matters only when there is one entry of each. With two platform entries the order is
    // ignored.
    bool platformFirst = n > 0 && entries[0] == PLATFORM_DMFT_CLSID_STRING;
    if (platform == 1 && own == 1) return platformFirst ? 1 : 2;
    if (platform == 2 && own == 1) return 3;
    return 0;
}

// Each failure before the parse sets m_bPlatformDMFTExist to 0 and leaves m_dmftChainType as it
// was. Only a readable REG_MULTI_SZ sets both.
void CheckPlatformDMFTExist(const std::wstring &path, DeviceInterfaceState *state)
{
    FunctionTrace trace("CheckPlatformDMFTExist");
    KeyHolder key;
    if (!OpenInterfaceKeyLogged(path, KEY_QUERY_VALUE, key,
                                "<DMFT>Open device interface registry key for Query value fail, CR = %d\n",
                                "<DMFT>Open device interface registry key for Query value OK\n")) {
        state->m_bPlatformDMFTExist = 0;
        return;
    }
    TextBuffer value;
    if (value.Query(key.Get(), L"CameraDeviceMftClsidChain") != ERROR_SUCCESS) {
        LogPrint("<DMFT>Open device interface registry key CameraDeviceMftClsidChain fail\n");
        state->m_bPlatformDMFTExist = 0;
        return;
    }
    LogPrint("<DMFT>Open device interface registry key CameraDeviceMftClsidChain Success\n");
    if (value.type != REG_MULTI_SZ) {
        LogPrint("<DMFT>The value is not of type REG_MULTI_SZ.\n");
        state->m_bPlatformDMFTExist = 0;
        return;
    }
    // Entries up to the bytes returned or the first empty one; a missing final NUL is tolerated.
    std::vector<std::wstring> entries;
    // Example: "A\0B\0\0" returned as 10 bytes gives 5 chars and the entries "A" and "B". wcsnlen
    // limits each entry to the chars that remain.
    size_t chars = value.size / sizeof(WCHAR);
    for (size_t i = 0; i < chars && value.text[i] != 0;) {
        size_t len = wcsnlen(value.text + i, chars - i);
        entries.emplace_back(value.text + i, len);
        i += len + 1;
    }
    LogPrint("<DMFT>CameraDeviceMftClsidChain value is:\n");
    for (const std::wstring &e : entries)
        LogPrint("%ls\n", e.c_str());
    // The platform clsid can be anywhere in the list, while the chain type looks only at the first
    // three entries.
    bool exists = false;
    for (const std::wstring &e : entries)
        exists = exists || e == PLATFORM_DMFT_CLSID_STRING;
    state->m_bPlatformDMFTExist = exists;
    LogPrint(exists ? "Platform DMFT Exist\n" : "Platform DMFT Not Exist\n");
    state->m_dmftChainType = GetDMFTChainType(entries, OwnDmftClsidString());
    LogPrint("DMFTChainType:%d\n", int(state->m_dmftChainType));
}

BOOL CheckResetBasicSettings(const std::wstring &path)
{
    FunctionTrace trace("CheckResetBasicSettings");
    // TRUE exactly once per interface. The first call finds ResetBasicSettings absent and writes
    // 1, so later calls see it and return FALSE. If the write fails, FALSE is returned and the
    // next call tries again.
    return IsBasicSettingsResetPending(path) && MarkBasicSettingsReset(path);
}

BOOL IsBasicSettingsResetPending(const std::wstring &path)
{
    KeyHolder key;
    if (!OpenInterfaceKeyLogged(path, KEY_QUERY_VALUE | KEY_SET_VALUE, key,
                                "<DMFT>Open device interface registry key for Query value fail, CR = %d\n",
                                "<DMFT>Open device interface registry key for Query value OK\n"))
        return FALSE;
    DWORD value = 0;
    // Only a definite not-found counts as pending. Any other read error, or a value that is
    // present whatever it holds, gives FALSE.
    return QueryDword(key.Get(), L"ResetBasicSettings", &value) == ERROR_FILE_NOT_FOUND;
}

BOOL MarkBasicSettingsReset(const std::wstring &path)
{
    KeyHolder key;
    if (OpenInterfaceKey(path, KEY_SET_VALUE, key) != CR_SUCCESS) return FALSE;
    if (WriteDword(key.Get(), L"ResetBasicSettings", 1) != ERROR_SUCCESS) return FALSE;
    LogPrint("First Initialization, Write ResetBasicSettings Registry\n");
    return TRUE;
}

BOOL CheckMePSupport(const std::wstring &path)
{
    FunctionTrace trace("CheckMePSupport");
    LogPrintW(L"<DMFT> dev_path=%ls\n", path.c_str());
    KeyHolder key;
    if (!OpenInterfaceKeyLogged(path, KEY_QUERY_VALUE, key,
                                "<DMFT>Open device interface registry key for Query value fail, CR = %d\n",
                                "<DMFT>Open device interface registry key for Query  value OK\n"))
        return FALSE;
    DWORD value = 0;
    if (QueryDword(key.Get(), L"FSMEnableMSEffects", &value) != ERROR_SUCCESS) {
        LogPrint("<DMFT>Open device interface registry key FSMEnableMSEffects fail\n");
        return FALSE;
    }
    LogPrint("<DMFT>Open device interface registry key FSMEnableMSEffects Success, FSMEnableMSEffects = %x\n",
             unsigned(value));
    // Any value other than exactly 1 counts as off, and so does a missing value.
    return value == 1;
}

BOOL InitMePSupport(const std::wstring &path, DeviceInterfaceState *state)
{
    FunctionTrace trace("InitMePSupport");
    // Cleared first so that every FALSE return leaves it 0.
    state->m_bMepSupported = 0;
    std::wstring copy = path;
    LogPrintW(L"<DMFT> dev_path=%ls\n", copy.c_str());
    UpperCaseAscii(copy.data());
    if (copy.find(L"USB") == std::wstring::npos) {
        LogPrint("DeviceInstID not USB device\n");
        return FALSE;
    }
    // USB#VID_...&MI_nn#instance#... -> USB\VID_...&MI_nn\instance, bounded by the path.
    std::wstring id = copy.substr(copy.find(L'U'));
    // Example: "\\?\USB#VID_1234&PID_5678&MI_00#6&1&0&0000#{...}\GLOBAL" becomes
    // "USB\VID_1234&PID_5678&MI_00\6&1&0&0000". The first two '#' turn into backslashes and the
    // third ends the id.
    int hashes = 0;
    for (size_t i = 0; i < id.size(); ++i) {
        if (id[i] != L'#') continue;
        if (++hashes == 3) {
            id.resize(i);
            break;
        }
        id[i] = L'\\';
    }
    // Keeps the id within MAX_PATH, terminator included.
    if (id.size() > MAX_PATH - 1) id.resize(MAX_PATH - 1);
    state->m_deviceInstanceId = id;
    LogPrintW(L"<DMFT> dev_path=%ls\n", id.c_str());

    DEVINST inst = 0;
    CONFIGRET cr = CM_Locate_DevNodeW(&inst, id.data(), CM_LOCATE_DEVNODE_NORMAL);
    if (cr != CR_SUCCESS) {
        LogPrint("<DMFT>Get DeviceInst Fail, CR = %d\n", int(cr));
        return FALSE;
    }
    LogPrint("<DMFT>Get DeviceInst OK\n");
    DEVPROPTYPE type = 0;
    BYTE installed = 0;
    // Reads just one byte: a boolean property whose true value is 0xFF. The log shows it
    // sign-extended as ffffffff.
    ULONG size = 1;
    cr = CM_Get_Device_Interface_PropertyW(path.c_str(), &kMepInstalledKey, &type, &installed, &size, 0);
    if (cr != CR_SUCCESS) {
        LogPrint("<DMFT>Get Device Interface property Fail, CR = %d\n", int(cr));
        return FALSE;
    }
    LogPrint("<DMFT>Get Device interface property OK\n");
    LogPrint("<DMFT>Get property size = %d, property value = %x\n", int(size),
             unsigned(int(static_cast<signed char>(installed))));
    if (installed == 0xFF) LogPrint("<DMFT>MEP Installed\n");
    // Called whatever the property says, so FSMEnableMSEffects is logged either way. Support needs
    // both the installed byte and the value 1.
    BOOL enabled = CheckMePSupport(path);
    if (installed == 0xFF && enabled) {
        LogPrint("<DMFT>return MEP support TRUE\n");
        state->m_bMepSupported = 1;
        return TRUE;
    }
    return FALSE;
}

// IR cameras only lose the override. A non-IR camera on build 26052 or later with chain type 1 or
// 3 that is not listed gets BT709 written. With chain type 0 or 2, or a listed module, both the
// subtype and the override are deleted. On earlier builds the override is deleted, and the subtype
// too for listed modules only.
void UpdateColorInfoValues(const std::wstring &path, bool irCamera, DWORD osBuild, WORD vid, WORD pid, UINT32 chainType)
{
    bool listed = IsTranslationModule(vid, pid);
    if (irCamera) {
        ChangeColorInfoOverride(path, TRUE);
    } else if (osBuild >= 26052) {
        if (listed || chainType == 0 || chainType == 2) {
            DeleteMJPGTranslationSubType(path);
            ChangeColorInfoOverride(path, TRUE);
        } else {
            LogPrint("24H2 change FSColorInfoOverride to BT709\n");
            ChangeColorInfoOverride(path, FALSE);
        }
    } else {
        ChangeColorInfoOverride(path, TRUE);
        if (listed) DeleteMJPGTranslationSubType(path);
    }
}

// Returns TRUE once the value could be read, even when its type or text is not recognised, and
// *format is then left unchanged. The match ignores case: "nv12" gives 263 and "YUY2" gives 256.
BOOL GetOSDecodeFormat(const std::wstring &path, UINT32 *format)
{
    FunctionTrace trace("GetOSDecodeFormat");
    KeyHolder key;
    if (!format || OpenInterfaceKey(path, KEY_QUERY_VALUE, key) != CR_SUCCESS) return FALSE;
    TextBuffer value;
    if (value.Query(key.Get(), L"MJPGTranslationSubType") != ERROR_SUCCESS) {
        LogPrint("<DMFT>MJPGTranslationSubType not found.\n");
        return FALSE;
    }
    LogPrint("<DMFT>Open device interface registry key success\n");
    if (value.type == REG_SZ) {
        LogPrint("MJPGTranslationSubType: %ls\n", value.text);
        if (wcscasecmp(value.text, L"NV12") == 0)
            *format = 263;
        else if (wcscasecmp(value.text, L"YUY2") == 0)
            *format = 256;
        else
            LogPrint("Unknown Value\n");
    } else {
        LogPrint("Value Type is not REG_SZ!\n");
    }
    return TRUE;
}

BOOL ChangeMJPGTranslationSubType(const std::wstring &path, UINT32 format)
{
    FunctionTrace trace("ChangeMJPGTranslationSubType");
    KeyHolder key;
    if (OpenInterfaceKey(path, KEY_QUERY_VALUE | KEY_SET_VALUE, key) != CR_SUCCESS) return FALSE;
    TextBuffer value;
    LONG e = value.Query(key.Get(), L"MJPGTranslationSubType");
    if (e != ERROR_SUCCESS && e != ERROR_FILE_NOT_FOUND) {
        LogPrint("<DMFT>Failed to query MJPGTranslationSubType, error = %ld\n", long(e));
        return FALSE;
    }
    if (e == ERROR_FILE_NOT_FOUND)
        LogPrint("<DMFT>MJPGTranslationSubType not found, will set a new value.\n");
    else
        LogPrint("<DMFT>Found existing MJPGTranslationSubType = %ls\n", value.text);
    // The inverse of GetOSDecodeFormat's mapping. Any format other than 256 or 263 returns FALSE
    // without writing.
    const wchar_t *wanted = format == 256 ? L"YUY2" : format == 263 ? L"NV12" : nullptr;
    if (!wanted) {
        LogPrint("<DMFT>Unsupported format specified.\n");
        return FALSE;
    }
    // This comparison is case-sensitive, so a stored "nv12" is rewritten as "NV12". An exact match
    // returns FALSE, the same as a failure.
    if (e == ERROR_SUCCESS && wcscmp(value.text, wanted) == 0) {
        LogPrint("<DMFT>No change needed, MJPGTranslationSubType is already set to %ls.\n", wanted);
        return FALSE;
    }
    // The size counts the terminator: "YUY2" is 5 WCHARs, 10 bytes.
    e = RegSetValueExW(key.Get(), L"MJPGTranslationSubType", 0, REG_SZ, reinterpret_cast<const BYTE *>(wanted),
                       DWORD((wcslen(wanted) + 1) * sizeof(WCHAR)));
    if (e != ERROR_SUCCESS) {
        LogPrint("<DMFT>Failed to set MJPGTranslationSubType, error = %ld\n", long(e));
        return FALSE;
    }
    LogPrint("<DMFT>Successfully set MJPGTranslationSubType to %ls.\n", wanted);
    return TRUE;
}

// A missing value is read as 0, so asking for orientation 0 on an interface without the value
// writes nothing and returns TRUE.
BOOL WriteSensorOrientation(const std::wstring &path, DWORD orientation)
{
    FunctionTrace trace("WriteSensorOrientation");
    KeyHolder key;
    if (OpenInterfaceKey(path, KEY_QUERY_VALUE | KEY_SET_VALUE, key) != CR_SUCCESS) return FALSE;
    DWORD current = 0;
    LONG e = QueryDword(key.Get(), L"FSSensorOrientation", &current);
    if (e != ERROR_SUCCESS && e != ERROR_FILE_NOT_FOUND) {
        LogPrint("Failed to query registry value, error code: %ld\n", long(e));
        return FALSE;
    }
    if (e == ERROR_FILE_NOT_FOUND) {
        current = 0;
        LogPrint("Value not found.\n");
    } else {
        LogPrint("Current FSSensorOrientation value: %d\n", int(current));
    }
    if (current == orientation) {
        LogPrint("Current FSSensorOrientation is the same as the new value: %d. No changes made.\n", int(orientation));
        return TRUE;
    }
    e = WriteDword(key.Get(), L"FSSensorOrientation", orientation);
    if (e != ERROR_SUCCESS) {
        LogPrint("Failed to set registry value, error code: %ld\n", long(e));
        return FALSE;
    }
    LogPrint("Successfully set FSSensorOrientation to: %lu\n", static_cast<unsigned long>(orientation));
    return TRUE;
}
