// SetupAPI device information lists over the device database.
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_set>

#include <setupapi.h>
#include <windows.h>

#include <platform/sysfs.h>

#include "setupapi/devices_internal.h"

namespace
{

// A snapshot taken when the list is made. It is never changed afterwards.
struct DevInfoList {
    std::vector<platform::DeviceNode> nodes;
    std::vector<std::string> unreadable; // what the scan of present devices could not read
};

std::mutex g_listsLock;
// Lists currently alive. Every handle is checked against this set before use.
std::unordered_set<DevInfoList *> g_lists;

HDEVINFO InvalidList()
{
    return static_cast<HDEVINFO>(INVALID_HANDLE_VALUE);
}
HKEY InvalidKey()
{
    return reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE);
}

bool Fail(DWORD error)
{
    SetLastError(error);
    return false;
}

// The device a SP_DEVINFO_DATA names, or null with the last error set. Lists are not changed after
// creation, so the node stays valid until the list is destroyed.
const platform::DeviceNode *Lookup(HDEVINFO set, PSP_DEVINFO_DATA data)
{
    std::lock_guard<std::mutex> lock(g_listsLock);
    auto *list = static_cast<DevInfoList *>(set);
    if (!set || set == InvalidList() || !g_lists.count(list)) return Fail(ERROR_INVALID_HANDLE), nullptr;
    if (!data) return Fail(ERROR_INVALID_PARAMETER), nullptr;
    if (data->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER), nullptr;
    // Reserved holds the index plus one, written by SetupDiEnumDeviceInfo, so 0 marks data that
    // was never filled in.
    if (data->Reserved == 0 || data->Reserved > list->nodes.size()) return Fail(ERROR_INVALID_PARAMETER), nullptr;
    return &list->nodes[data->Reserved - 1];
}

// Maps a property code to its value name in the device record. Other codes are unsupported.
const wchar_t *PropertyValueName(DWORD property)
{
    switch (property) {
    case SPDRP_DEVICEDESC:
        return L"DeviceDesc";
    case SPDRP_HARDWAREID:
        return L"HardwareID";
    case SPDRP_COMPATIBLEIDS:
        return L"CompatibleIDs";
    case SPDRP_SERVICE:
        return L"Service";
    case SPDRP_CLASS:
        return L"Class";
    case SPDRP_CLASSGUID:
        return L"ClassGUID";
    case SPDRP_DRIVER:
        return L"Driver";
    case SPDRP_MFG:
        return L"Mfg";
    case SPDRP_FRIENDLYNAME:
        return L"FriendlyName";
    case SPDRP_LOCATION_INFORMATION:
        return L"LocationInformation";
    default:
        return nullptr;
    }
}

} // namespace

HDEVINFO SetupDiGetClassDevsW(const GUID *ClassGuid, PCWSTR Enumerator, HWND, DWORD Flags)
{
    // One hardware profile: DIGCF_PROFILE selects every device. Interface lists are not kept here.
    if (Flags & DIGCF_DEVICEINTERFACE) return SetLastError(ERROR_INVALID_FLAGS), InvalidList();
    // Without DIGCF_ALLCLASSES a class GUID is required to filter on.
    if (!(Flags & DIGCF_ALLCLASSES) && !ClassGuid) return SetLastError(ERROR_INVALID_PARAMETER), InvalidList();
    std::wstring enumerator = Enumerator ? Enumerator : L"";
    // The enumerator is one level name, so a backslash is refused.
    if (enumerator.find(L'\\') != std::wstring::npos) return SetLastError(ERROR_INVALID_DATA), InvalidList();
    try {
        auto list = std::make_unique<DevInfoList>();
        LONG storeError = ERROR_SUCCESS;
        std::vector<platform::DeviceNode> nodes =
            platform::ListDevices(enumerator, (Flags & DIGCF_PRESENT) != 0, &storeError, &list->unreadable);
        // Present devices of every class are known without the records; anything else needs them.
        bool needsRecords = !(Flags & DIGCF_PRESENT) || !(Flags & DIGCF_ALLCLASSES);
        if (needsRecords && storeError != ERROR_SUCCESS) return SetLastError(DWORD(storeError)), InvalidList();
        for (auto &node : nodes) {
            // A device whose class is unknown never matches a class filter.
            if (!(Flags & DIGCF_ALLCLASSES) && (!node.classGuid || !IsEqualGUID(*node.classGuid, *ClassGuid))) continue;
            list->nodes.push_back(std::move(node));
        }
        // The list is registered only once it is complete, so no other thread can see it half
        // filled.
        std::lock_guard<std::mutex> lock(g_listsLock);
        g_lists.insert(list.get());
        SetLastError(ERROR_SUCCESS);
        // Ownership passes to the handle until SetupDiDestroyDeviceInfoList.
        return list.release();
    } catch (const std::bad_alloc &) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return InvalidList();
    }
}

HDEVINFO SetupDiGetClassDevsA(const GUID *ClassGuid, PCSTR Enumerator, HWND hwndParent, DWORD Flags)
{
    if (!Enumerator) return SetupDiGetClassDevsW(ClassGuid, nullptr, hwndParent, Flags);
    // With -1 the count includes the terminator. Characters invalid in the code page make the call
    // fail.
    int chars = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, Enumerator, -1, nullptr, 0);
    if (chars <= 0) return SetLastError(ERROR_INVALID_DATA), InvalidList();
    std::wstring wide(size_t(chars), L'\0');
    MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, Enumerator, -1, wide.data(), chars);
    return SetupDiGetClassDevsW(ClassGuid, wide.c_str(), hwndParent, Flags);
}

BOOL SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex, PSP_DEVINFO_DATA DeviceInfoData)
{
    std::lock_guard<std::mutex> lock(g_listsLock);
    auto *list = static_cast<DevInfoList *>(DeviceInfoSet);
    if (!DeviceInfoSet || DeviceInfoSet == InvalidList() || !g_lists.count(list)) return Fail(ERROR_INVALID_HANDLE);
    if (!DeviceInfoData) return Fail(ERROR_INVALID_PARAMETER);
    if (DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
    // An index past the end ends the enumeration with ERROR_NO_MORE_ITEMS.
    if (MemberIndex >= list->nodes.size()) return Fail(ERROR_NO_MORE_ITEMS);
    const platform::DeviceNode &node = list->nodes[MemberIndex];
    DeviceInfoData->ClassGuid = node.classGuid ? *node.classGuid : GUID_NULL;
    DeviceInfoData->DevInst = MemberIndex + 1;
    // DevInst and Reserved both hold the index plus one, which Lookup uses to find the node again.
    DeviceInfoData->Reserved = MemberIndex + 1;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                       PDWORD PropertyRegDataType, PBYTE PropertyBuffer, DWORD PropertyBufferSize,
                                       PDWORD RequiredSize)
{
    const platform::DeviceNode *node = Lookup(DeviceInfoSet, DeviceInfoData);
    if (!node) return FALSE;
    const wchar_t *valueName = PropertyValueName(Property);
    if (!valueName) return Fail(ERROR_INVALID_REG_PROPERTY);
    // A null buffer with size 0 is a size query.
    if (!PropertyBuffer && PropertyBufferSize != 0) return Fail(ERROR_INVALID_USER_BUFFER);
    try {
        // The record is read as it is now; a present device the store could not record still has
        // the ids built from sysfs.
        DWORD type = 0;
        std::vector<BYTE> data;
        HKEY key = nullptr;
        // Reads the store as it is now, not the snapshot taken with the list.
        LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, node->KeyPath().c_str(), 0, KEY_QUERY_VALUE, &key);
        if (rc == ERROR_SUCCESS) {
            rc = platform::ReadValue(key, valueName, type, data);
            RegCloseKey(key);
        }
        if (rc != ERROR_SUCCESS) {
            // Only the hardware id has a fallback. Every other unreadable property is
            // ERROR_INVALID_DATA.
            if (Property != SPDRP_HARDWAREID || node->hardwareIds.empty()) return Fail(ERROR_INVALID_DATA);
            type = REG_MULTI_SZ;
            data = platform::MultiSzBytes(node->hardwareIds);
        }
        if (PropertyRegDataType) *PropertyRegDataType = type;
        // RequiredSize is set before the size check, so a first call with no buffer learns the
        // size. Example: ids {"USB\A"} need 7 characters, or 14 bytes.
        if (RequiredSize) *RequiredSize = DWORD(data.size());
        if (PropertyBufferSize < data.size()) return Fail(ERROR_INSUFFICIENT_BUFFER);
        if (!data.empty()) std::memcpy(PropertyBuffer, data.data(), data.size());
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    } catch (const std::bad_alloc &) {
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
}

BOOL SetupDiGetDeviceInstanceIdW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, PWSTR DeviceInstanceId,
                                 DWORD DeviceInstanceIdSize, PDWORD RequiredSize)
{
    const platform::DeviceNode *node = Lookup(DeviceInfoSet, DeviceInfoData);
    if (!node) return FALSE;
    if (!DeviceInstanceId && DeviceInstanceIdSize != 0) return Fail(ERROR_INVALID_USER_BUFFER);
    std::wstring id = node->InstanceId();
    // Counted in characters, including the terminator.
    if (RequiredSize) *RequiredSize = DWORD(id.size() + 1);
    if (DeviceInstanceIdSize < id.size() + 1) return Fail(ERROR_INSUFFICIENT_BUFFER);
    // Copies the terminator along with the id.
    std::wmemcpy(DeviceInstanceId, id.c_str(), id.size() + 1);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

HKEY SetupDiOpenDevRegKey(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Scope, DWORD /*HwProfile*/,
                          DWORD KeyType, REGSAM samDesired)
{
    const platform::DeviceNode *node = Lookup(DeviceInfoSet, DeviceInfoData);
    if (!node) return InvalidKey();
    // Only the global hardware key is kept: no hardware profiles, no driver keys.
    if (Scope != DICS_FLAG_GLOBAL || KeyType != DIREG_DEV) return SetLastError(ERROR_INVALID_FLAGS), InvalidKey();
    try {
        HKEY key = nullptr;
        // The Device Parameters key comes from the install step. If it is missing, the call
        // reports ERROR_KEY_DOES_NOT_EXIST.
        std::wstring path = node->KeyPath() + L"\\Device Parameters";
        LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, samDesired, &key);
        if (rc == ERROR_FILE_NOT_FOUND) return SetLastError(ERROR_KEY_DOES_NOT_EXIST), InvalidKey();
        if (rc != ERROR_SUCCESS) return SetLastError(DWORD(rc)), InvalidKey();
        SetLastError(ERROR_SUCCESS);
        // The caller owns the key and closes it with RegCloseKey.
        return key;
    } catch (const std::bad_alloc &) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return InvalidKey();
    }
}

std::vector<std::string> platform::DeviceListUnreadable(HDEVINFO list)
{
    std::lock_guard<std::mutex> lock(g_listsLock);
    auto *known = static_cast<DevInfoList *>(list);
    if (!list || list == InvalidList() || !g_lists.count(known)) return {};
    // Returns a copy, so the result stays valid after the list is destroyed.
    return known->unreadable;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet)
{
    DevInfoList *list = static_cast<DevInfoList *>(DeviceInfoSet);
    {
        std::lock_guard<std::mutex> lock(g_listsLock);
        // The list is unregistered before it is deleted, so any later use of the handle fails
        // validation.
        if (!DeviceInfoSet || DeviceInfoSet == InvalidList() || !g_lists.erase(list)) return Fail(ERROR_INVALID_HANDLE);
    }
    delete list;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
