// Device nodes, device-interface keys and properties over the registry store, and device
// notifications fired by tests or the host.
#include <platform/devices.h>
#include <platform/handles.h>

#include <condition_variable>
#include <functional>
#include <cwchar>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <objbase.h>

namespace
{

// Device nodes are keys under HKEY_LOCAL_MACHINE at this prefix plus the instance id.
const wchar_t kEnumPath[] = L"SYSTEM\\CurrentControlSet\\Enum\\";
// Interface keys sit below this prefix by class GUID, in the layout built by
// DeviceInterfaceKeyPath.
const wchar_t kDeviceClassesPath[] = L"SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\";
// Longest single key name allowed for the two names an interface path adds.
constexpr size_t kMaxKeyName = 255;

using KeyHolder = platform::UniqueKey;

// The caller supplies the code for a missing key, since that differs by what was looked up.
CONFIGRET FromRegistry(LONG e, CONFIGRET missing)
{
    switch (e) {
    case ERROR_SUCCESS:
        return CR_SUCCESS;
    case ERROR_FILE_NOT_FOUND:
        return missing;
    case ERROR_ACCESS_DENIED:
        return CR_ACCESS_DENIED;
    case ERROR_OUTOFMEMORY:
    case ERROR_NOT_ENOUGH_MEMORY:
        return CR_OUT_OF_MEMORY;
    default:
        return CR_REGISTRY_ERROR;
    }
}

bool StartsWith(const std::wstring &s, const wchar_t *prefix)
{
    return s.rfind(prefix, 0) == 0;
}

// Properties are stored at the interface key plus Properties, the braced fmtid and the pid in at
// least four hex digits, e.g. pid 2 gives 0002; the values Type and Data sit in that key.
std::wstring PropertyKeyPath(const std::wstring &interfaceKey, const DEVPROPKEY &key)
{
    wchar_t guid[40];
    StringFromGUID2(key.fmtid, guid, 40);
    wchar_t pid[16];
    swprintf(pid, 16, L"%04X", unsigned(key.pid));
    return interfaceKey + L"\\Properties\\" + guid + L"\\" + pid;
}

// Ignores case for ASCII letters only; every other character must match exactly.
bool EqualNoCase(const std::wstring &a, const std::wstring &b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        wchar_t x = a[i], y = b[i];
        if (x >= L'a' && x <= L'z') x = wchar_t(x - 32);
        if (y >= L'a' && y <= L'z') y = wchar_t(y - 32);
        if (x != y) return false;
    }
    return true;
}

// ---- device nodes ----

std::mutex g_devinstLock;
std::map<std::wstring, DEVINST> g_devinsts; // upper-cased instance id -> number handed out

// The same id, in any ASCII case, gets the same number for the life of the process, and entries
// are never removed. New ids count up from 2, e.g. the first id seen gets 2 and the second 3.
DEVINST DevinstFor(const std::wstring &id)
{
    std::wstring key = id;
    for (wchar_t &c : key)
        if (c >= L'a' && c <= L'z') c = wchar_t(c - 32);
    std::lock_guard lock(g_devinstLock);
    auto it = g_devinsts.find(key);
    if (it != g_devinsts.end()) return it->second;
    DEVINST next = DEVINST(g_devinsts.size() + 2); // 1 is the root
    g_devinsts.emplace(key, next);
    return next;
}

// ---- notifications ----

struct Registration {
    CM_NOTIFY_FILTER filter;
    PVOID context;
    PCM_NOTIFY_CALLBACK callback;
    // Cleared on unregistering, so a delivery already under way skips this registration.
    bool active = true;
    // One entry per call in progress; unregistering waits for these to drain.
    std::multiset<std::thread::id> running;
};

std::mutex g_notifyLock;
std::condition_variable g_notifyDone;
// Keyed by the number handed out as the notification handle.
std::map<uintptr_t, std::shared_ptr<Registration>> g_registrations;
// Handles start here and step by 8 for each registration.
uintptr_t g_nextNotification = 0x7000;

// Runs the matching callbacks one after another on a new thread and waits for it, answering how
// many ran. Targets are picked under the lock, then each is checked again and marked running
// before its call, so unregistering either stops it before the call or waits for the call to end.
int Deliver(const std::function<bool(const CM_NOTIFY_FILTER &)> &matches, CM_NOTIFY_ACTION action,
            std::vector<BYTE> eventData)
{
    int count = 0;
    // The system calls back on threads of its own, never the one that caused the event.
    std::thread worker([&] {
        std::vector<std::pair<uintptr_t, std::shared_ptr<Registration>>> targets;
        {
            std::lock_guard lock(g_notifyLock);
            // matches runs while g_notifyLock is held, so it must not take that lock.
            for (auto &[h, r] : g_registrations)
                if (r->active && matches(r->filter)) targets.emplace_back(h, r);
        }
        for (auto &[h, r] : targets) {
            {
                std::lock_guard lock(g_notifyLock);
                if (!r->active) continue;
                r->running.insert(std::this_thread::get_id());
            }
            // The callback runs without the lock, so it can call back into these functions,
            // including unregistering itself.
            r->callback(reinterpret_cast<HCMNOTIFICATION>(h), r->context, action,
                        reinterpret_cast<PCM_NOTIFY_EVENT_DATA>(eventData.data()), DWORD(eventData.size()));
            ++count;
            {
                std::lock_guard lock(g_notifyLock);
                r->running.erase(r->running.find(std::this_thread::get_id()));
            }
            // Wakes any CM_Unregister_Notification waiting for this registration's calls to end.
            g_notifyDone.notify_all();
        }
    });
    // Joining makes delivery synchronous for the caller and keeps the by-reference captures valid.
    worker.join();
    return count;
}

} // namespace

namespace platform
{

bool DeviceInterfaceKeyPath(const std::wstring &devicePath, std::wstring *keyPath)
{
    std::wstring rest;
    if (StartsWith(devicePath, L"\\\\?\\") || StartsWith(devicePath, L"\\??\\"))
        rest = devicePath.substr(4);
    else
        return false;
    size_t slash = rest.find(L'\\');
    std::wstring link = rest.substr(0, slash);
    std::wstring reference = slash == std::wstring::npos ? std::wstring() : rest.substr(slash + 1);
    // At most one reference segment: a backslash inside it rejects the path.
    if (reference.find(L'\\') != std::wstring::npos) return false;
    size_t hash = link.rfind(L'#');
    // The class GUID follows the last '#', which must not be the first character of the link.
    if (hash == std::wstring::npos || hash == 0) return false;
    std::wstring classText = link.substr(hash + 1);
    GUID classGuid;
    // The GUID text must be the 38-character braced form that CLSIDFromString also parses.
    if (classText.size() != 38 || FAILED(CLSIDFromString(classText.c_str(), &classGuid))) return false;
    // The 4 and 1 count the '##?#' and '#' prefixes each key name gets.
    if (link.size() + 4 > kMaxKeyName || reference.size() + 1 > kMaxKeyName) return false;
    if (keyPath) *keyPath = std::wstring(kDeviceClassesPath) + classText + L"\\##?#" + link + L"\\#" + reference;
    return true;
}

LONG AddDeviceInterface(const std::wstring &devicePath)
{
    std::wstring path;
    if (!DeviceInterfaceKeyPath(devicePath, &path)) return ERROR_INVALID_PARAMETER;
    KeyHolder key;
    // The Device Parameters subkey is what CM_Open_Device_Interface_KeyW opens with
    // RegDisposition_OpenExisting.
    return RegCreateKeyExW(HKEY_LOCAL_MACHINE, (path + L"\\Device Parameters").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                           nullptr, key.Put(), nullptr);
}

LONG RemoveDeviceInterface(const std::wstring &devicePath)
{
    std::wstring path;
    if (!DeviceInterfaceKeyPath(devicePath, &path)) return ERROR_INVALID_PARAMETER;
    // Removes the interface key with all its properties and parameters.
    return RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str());
}

LONG AddDeviceNode(const std::wstring &instanceId)
{
    // Ids must stay below MAX_DEVICE_ID_LEN, the limit CM_Locate_DevNodeW also enforces.
    if (instanceId.empty() || instanceId.size() >= MAX_DEVICE_ID_LEN) return ERROR_INVALID_PARAMETER;
    KeyHolder key;
    return RegCreateKeyExW(HKEY_LOCAL_MACHINE, (kEnumPath + instanceId).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                           key.Put(), nullptr);
}

LONG SetDeviceInterfaceProperty(const std::wstring &devicePath, const DEVPROPKEY &propertyKey, DEVPROPTYPE type,
                                const void *data, ULONG size)
{
    std::wstring path;
    if (!DeviceInterfaceKeyPath(devicePath, &path)) return ERROR_INVALID_PARAMETER;
    KeyHolder key;
    LONG e = RegCreateKeyExW(HKEY_LOCAL_MACHINE, PropertyKeyPath(path, propertyKey).c_str(), 0, nullptr, 0,
                             KEY_ALL_ACCESS, nullptr, key.Put(), nullptr);
    if (e == ERROR_SUCCESS)
        e = RegSetValueExW(key.Get(), L"Type", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&type), sizeof(type));
    if (e == ERROR_SUCCESS)
        e = RegSetValueExW(key.Get(), L"Data", 0, REG_BINARY, static_cast<const BYTE *>(data), size);
    return e;
}

int FireDeviceInstanceEvent(const std::wstring &instanceId, CM_NOTIFY_ACTION action)
{
    // The fixed struct plus zero-filled room for the id and its terminator, written from the start
    // of the InstanceId field.
    std::vector<BYTE> data(sizeof(CM_NOTIFY_EVENT_DATA) + (instanceId.size() + 1) * sizeof(WCHAR), 0);
    auto *event = reinterpret_cast<PCM_NOTIFY_EVENT_DATA>(data.data());
    event->FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINSTANCE;
    wmemcpy(event->u.DeviceInstance.InstanceId, instanceId.c_str(), instanceId.size() + 1);
    return Deliver(
        [&](const CM_NOTIFY_FILTER &f) {
            // Filters for all instances match any id; the rest match only the same id, ignoring
            // ASCII case.
            return f.FilterType == CM_NOTIFY_FILTER_TYPE_DEVICEINSTANCE &&
                   ((f.Flags & CM_NOTIFY_FILTER_FLAG_ALL_DEVICE_INSTANCES) ||
                    EqualNoCase(f.u.DeviceInstance.InstanceId, instanceId));
        },
        action, std::move(data));
}

int FireDeviceInterfaceEvent(const GUID &classGuid, const std::wstring &symbolicLink, CM_NOTIFY_ACTION action)
{
    std::vector<BYTE> data(sizeof(CM_NOTIFY_EVENT_DATA) + (symbolicLink.size() + 1) * sizeof(WCHAR), 0);
    auto *event = reinterpret_cast<PCM_NOTIFY_EVENT_DATA>(data.data());
    event->FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE;
    event->u.DeviceInterface.ClassGuid = classGuid;
    wmemcpy(event->u.DeviceInterface.SymbolicLink, symbolicLink.c_str(), symbolicLink.size() + 1);
    return Deliver(
        [&](const CM_NOTIFY_FILTER &f) {
            // Matches filters for all classes or for the event's class GUID; the symbolic link is
            // not compared.
            return f.FilterType == CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE &&
                   ((f.Flags & CM_NOTIFY_FILTER_FLAG_ALL_INTERFACE_CLASSES) ||
                    IsEqualGUID(f.u.DeviceInterface.ClassGuid, classGuid));
        },
        action, std::move(data));
}

} // namespace platform

CONFIGRET CM_Locate_DevNodeW(PDEVINST pdnDevInst, DEVINSTID_W pDeviceID, ULONG ulFlags)
{
    if (!pdnDevInst) return CR_INVALID_POINTER;
    // Flags outside CM_LOCATE_DEVNODE_BITS are refused, though the accepted ones change nothing
    // below.
    if (ulFlags & ~DWORD(CM_LOCATE_DEVNODE_BITS)) return CR_INVALID_FLAG;
    *pdnDevInst = 0;
    // A null or empty id names the root, which is node 1.
    if (!pDeviceID || !*pDeviceID) {
        *pdnDevInst = 1; // the root device node
        return CR_SUCCESS;
    }
    // wcsnlen bounds the read; an id that reaches the limit is rejected next.
    std::wstring id(pDeviceID, wcsnlen(pDeviceID, MAX_DEVICE_ID_LEN));
    // The empty case returned above, so front and back each have a character to read.
    if (id.size() >= MAX_DEVICE_ID_LEN || id.front() == L'\\' || id.back() == L'\\') return CR_INVALID_DEVICE_ID;
    KeyHolder key;
    LONG e = RegOpenKeyExW(HKEY_LOCAL_MACHINE, (kEnumPath + id).c_str(), 0, KEY_READ, key.Put());
    // Malformed-path errors from the registry count as a bad id, not a missing node.
    if (e == ERROR_BAD_PATHNAME || e == ERROR_INVALID_PARAMETER) return CR_INVALID_DEVICE_ID;
    CONFIGRET cr = FromRegistry(e, CR_NO_SUCH_DEVNODE);
    // A number is assigned only once the node's key is found.
    if (cr == CR_SUCCESS) *pdnDevInst = DevinstFor(id);
    return cr;
}

CONFIGRET CM_Open_Device_Interface_KeyW(LPCWSTR pszDeviceInterface, REGSAM samDesired, REGDISPOSITION Disposition,
                                        PHKEY phkDeviceInterface, ULONG ulFlags)
{
    if (!pszDeviceInterface || !phkDeviceInterface) return CR_INVALID_POINTER;
    *phkDeviceInterface = nullptr;
    if (ulFlags) return CR_INVALID_FLAG;
    if (Disposition != RegDisposition_OpenAlways && Disposition != RegDisposition_OpenExisting) return CR_INVALID_DATA;
    std::wstring path;
    if (!platform::DeviceInterfaceKeyPath(pszDeviceInterface, &path)) return CR_INVALID_DATA;
    KeyHolder iface;
    // KEY_CREATE_SUB_KEY lets OpenAlways create Device Parameters through this handle.
    LONG e = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_CREATE_SUB_KEY, iface.Put());
    if (e != ERROR_SUCCESS) return FromRegistry(e, CR_NO_SUCH_DEVICE_INTERFACE);
    // OpenExisting fails when the subkey is absent; OpenAlways creates it.
    if (Disposition == RegDisposition_OpenExisting)
        e = RegOpenKeyExW(iface.Get(), L"Device Parameters", 0, samDesired, phkDeviceInterface);
    else
        e = RegCreateKeyExW(iface.Get(), L"Device Parameters", 0, nullptr, 0, samDesired, nullptr, phkDeviceInterface,
                            nullptr);
    return FromRegistry(e, CR_NO_SUCH_REGISTRY_KEY);
}

CONFIGRET CM_Get_Device_Interface_PropertyW(LPCWSTR pszDeviceInterface, const DEVPROPKEY *PropertyKey,
                                            DEVPROPTYPE *PropertyType, PBYTE PropertyBuffer, PULONG PropertyBufferSize,
                                            ULONG ulFlags)
{
    if (!pszDeviceInterface || !PropertyKey || !PropertyType || !PropertyBufferSize) return CR_INVALID_POINTER;
    // A null buffer is allowed only to ask for the size, with *PropertyBufferSize at 0.
    if (!PropertyBuffer && *PropertyBufferSize) return CR_INVALID_POINTER;
    if (ulFlags) return CR_INVALID_FLAG;
    std::wstring path;
    if (!platform::DeviceInterfaceKeyPath(pszDeviceInterface, &path)) return CR_INVALID_DATA;
    KeyHolder iface, prop;
    // Opening the interface first lets a missing interface and a missing property give different
    // codes.
    LONG e = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, iface.Put());
    if (e != ERROR_SUCCESS) return FromRegistry(e, CR_NO_SUCH_DEVICE_INTERFACE);
    e = RegOpenKeyExW(HKEY_LOCAL_MACHINE, PropertyKeyPath(path, *PropertyKey).c_str(), 0, KEY_READ, prop.Put());
    if (e != ERROR_SUCCESS) return FromRegistry(e, CR_NO_SUCH_VALUE);
    DEVPROPTYPE type = 0;
    DWORD size = sizeof(type);
    e = RegGetValueW(prop.Get(), nullptr, L"Type", RRF_RT_REG_DWORD, nullptr, &type, &size);
    if (e != ERROR_SUCCESS) return FromRegistry(e, CR_NO_SUCH_VALUE);
    DWORD needed = 0;
    // Asks only for the size of Data, to report the size needed.
    e = RegQueryValueExW(prop.Get(), L"Data", nullptr, nullptr, nullptr, &needed);
    if (e != ERROR_SUCCESS) return FromRegistry(e, CR_NO_SUCH_VALUE);
    *PropertyType = type;
    // E.g. a 16-byte value with a 4-byte buffer sets the size to 16 and answers CR_BUFFER_SMALL;
    // the type is set either way.
    if (*PropertyBufferSize < needed) {
        *PropertyBufferSize = needed;
        return CR_BUFFER_SMALL;
    }
    DWORD got = *PropertyBufferSize;
    e = RegQueryValueExW(prop.Get(), L"Data", nullptr, nullptr, PropertyBuffer, &got);
    if (e == ERROR_MORE_DATA) { // grew in between
        *PropertyBufferSize = got;
        return CR_BUFFER_SMALL;
    }
    if (e != ERROR_SUCCESS) return FromRegistry(e, CR_NO_SUCH_VALUE);
    *PropertyBufferSize = got;
    return CR_SUCCESS;
}

CONFIGRET CM_Register_Notification(PCM_NOTIFY_FILTER pFilter, PVOID pContext, PCM_NOTIFY_CALLBACK pCallback,
                                   PHCMNOTIFICATION pNotifyContext)
{
    if (!pFilter || !pCallback || !pNotifyContext) return CR_INVALID_POINTER;
    *pNotifyContext = nullptr;
    // cbSize must match exactly and Reserved must be zero.
    if (pFilter->cbSize != sizeof(CM_NOTIFY_FILTER) || pFilter->Reserved) return CR_INVALID_DATA;
    switch (pFilter->FilterType) {
    case CM_NOTIFY_FILTER_TYPE_DEVICEINSTANCE:
        if (pFilter->Flags & ~DWORD(CM_NOTIFY_FILTER_FLAG_ALL_DEVICE_INSTANCES)) return CR_INVALID_FLAG;
        // The id must end within MAX_DEVICE_ID_LEN characters.
        if (wcsnlen(pFilter->u.DeviceInstance.InstanceId, MAX_DEVICE_ID_LEN) >= MAX_DEVICE_ID_LEN)
            return CR_INVALID_DATA;
        // Without the all-instances flag an empty id would match nothing, so it is refused.
        if (!(pFilter->Flags & CM_NOTIFY_FILTER_FLAG_ALL_DEVICE_INSTANCES) && !pFilter->u.DeviceInstance.InstanceId[0])
            return CR_INVALID_DATA;
        break;
    case CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE:
        if (pFilter->Flags & ~DWORD(CM_NOTIFY_FILTER_FLAG_ALL_INTERFACE_CLASSES)) return CR_INVALID_FLAG;
        break;
    default:
        return CR_CALL_NOT_IMPLEMENTED; // device-handle notifications are not delivered here
    }
    auto r = std::make_shared<Registration>();
    // The filter is copied, so the caller's struct need not outlive this call.
    r->filter = *pFilter;
    r->context = pContext;
    r->callback = pCallback;
    std::lock_guard lock(g_notifyLock);
    uintptr_t h = g_nextNotification;
    g_nextNotification += 8;
    g_registrations.emplace(h, std::move(r));
    *pNotifyContext = reinterpret_cast<HCMNOTIFICATION>(h);
    return CR_SUCCESS;
}

CONFIGRET CM_Unregister_Notification(HCMNOTIFICATION NotifyContext)
{
    std::unique_lock lock(g_notifyLock);
    auto it = g_registrations.find(reinterpret_cast<uintptr_t>(NotifyContext));
    if (it == g_registrations.end()) return CR_INVALID_DATA;
    std::shared_ptr<Registration> r = it->second;
    g_registrations.erase(it);
    // Cleared under the same lock Deliver checks, so no new call starts after this point.
    r->active = false;
    // From inside its own callback waiting would never end: no further calls is all it can get.
    auto self = std::this_thread::get_id();
    // Waits until every call in progress has returned, except one made on this thread, which would
    // otherwise wait on itself.
    g_notifyDone.wait(lock, [&] {
        for (const std::thread::id &t : r->running)
            if (t != self) return false;
        return true;
    });
    return CR_SUCCESS;
}
