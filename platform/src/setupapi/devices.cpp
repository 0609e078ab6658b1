// The device database: present devices from sysfs merged with the Enum records of the registry.
#include <algorithm>
#include <cwctype>
#include <map>
#include <tuple>

#include <objbase.h>
#include <windows.h>

#include <platform/sysfs.h>

#include "setupapi/devices_internal.h"

namespace platform
{
namespace
{

// Enough for any real machine; a runaway or hostile store cannot make a listing endless.
constexpr DWORD kMaxKeysPerLevel = 100000;

// Case folding uses towupper one character at a time. It serves as the case-insensitive key for
// every comparison and ordering in this file.
std::wstring Upper(const std::wstring &s)
{
    std::wstring u(s);
    for (auto &c : u)
        c = wchar_t(std::towupper(wint_t(c)));
    return u;
}

bool EqualNoCase(const std::wstring &a, const std::wstring &b)
{
    return Upper(a) == Upper(b);
}

// Owns one registry key and closes it once on destruction. Put hands the slot to open or create
// calls, and copying is forbidden so the key is never closed twice.
class Key
{
  public:
    Key() = default;
    ~Key()
    {
        if (h_) RegCloseKey(h_);
    }
    Key(const Key &) = delete;
    Key &operator=(const Key &) = delete;
    HKEY *Put() { return &h_; }
    HKEY get() const { return h_; }

  private:
    HKEY h_ = nullptr;
};

std::vector<std::wstring> SubkeyNames(HKEY key)
{
    std::vector<std::wstring> names;
    for (DWORD i = 0; i < kMaxKeysPerLevel; ++i) {
        wchar_t name[256];
        DWORD len = 256;
        LONG rc = RegEnumKeyExW(key, i, name, &len, nullptr, nullptr, nullptr, nullptr);
        // Any error, including the end of the list, stops the listing. len is in characters
        // without the terminator, clamped to the buffer.
        if (rc != ERROR_SUCCESS) break;
        names.emplace_back(name, std::min<DWORD>(len, 255));
    }
    return names;
}

std::optional<GUID> ReadClassGuid(HKEY instanceKey)
{
    std::vector<BYTE> data;
    DWORD type = 0;
    if (ReadValue(instanceKey, L"ClassGUID", type, data) != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
    // The bytes may lack a terminator or hold several, so the text is cut at the first NUL. An odd
    // byte count drops the last byte.
    std::wstring text(reinterpret_cast<const wchar_t *>(data.data()), data.size() / sizeof(WCHAR));
    text.resize(wcsnlen(text.c_str(), text.size()));
    GUID guid;
    if (FAILED(CLSIDFromString(text.c_str(), &guid))) return std::nullopt;
    return guid;
}

// Installed-device records under Enum\<enumerator>\<device id>\<instance>.
std::vector<DeviceNode> ReadRecords(const std::wstring &enumerator, LONG &error)
{
    std::vector<DeviceNode> out;
    Key enumKey;
    error = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kEnumKeyPath, 0, KEY_READ, enumKey.Put());
    // A store without the Enum key is an empty store, not an error.
    if (error == ERROR_FILE_NOT_FOUND) error = ERROR_SUCCESS; // nothing installed yet
    if (error != ERROR_SUCCESS) return out;
    std::vector<std::wstring> enumerators = SubkeyNames(enumKey.get());
    for (const std::wstring &en : enumerators) {
        // An empty enumerator means all of them; matching ignores case.
        if (!enumerator.empty() && !EqualNoCase(en, enumerator)) continue;
        Key enKey;
        // A subkey that cannot be opened is skipped, so one unreadable record does not fail the
        // whole listing.
        if (RegOpenKeyExW(enumKey.get(), en.c_str(), 0, KEY_READ, enKey.Put()) != ERROR_SUCCESS) continue;
        for (const std::wstring &dev : SubkeyNames(enKey.get())) {
            Key devKey;
            if (RegOpenKeyExW(enKey.get(), dev.c_str(), 0, KEY_READ, devKey.Put()) != ERROR_SUCCESS) continue;
            for (const std::wstring &inst : SubkeyNames(devKey.get())) {
                Key instKey;
                if (RegOpenKeyExW(devKey.get(), inst.c_str(), 0, KEY_READ, instKey.Put()) != ERROR_SUCCESS) continue;
                DeviceNode node;
                node.enumerator = en;
                node.deviceId = dev;
                node.instance = inst;
                node.classGuid = ReadClassGuid(instKey.get());
                out.push_back(std::move(node));
            }
        }
    }
    return out;
}

} // namespace

LONG ReadValue(HKEY key, const wchar_t *name, DWORD &type, std::vector<BYTE> &data)
{
    // The value may change between the size query and the read; retry a few times.
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD size = 0;
        LONG rc = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
        if (rc != ERROR_SUCCESS) return rc;
        data.assign(size, 0);
        rc = RegQueryValueExW(key, name, nullptr, &type, data.data(), &size);
        // The value grew between the size query and the read, so the size is asked again, up to
        // four attempts in all.
        if (rc == ERROR_MORE_DATA) continue;
        // The value may also have shrunk; only the bytes actually returned are kept.
        if (rc == ERROR_SUCCESS) data.resize(std::min<size_t>(size, data.size()));
        return rc;
    }
    return ERROR_MORE_DATA;
}

std::vector<BYTE> MultiSzBytes(const std::vector<std::wstring> &strings)
{
    std::wstring joined;
    for (const auto &s : strings) {
        joined += s;
        joined.push_back(L'\0');
    }
    // Example: {"A","BC"} gives A\0BC\0\0, which is 6 characters or 12 bytes. An empty list gives
    // a single \0 of 2 bytes.
    joined.push_back(L'\0');
    const BYTE *p = reinterpret_cast<const BYTE *>(joined.data());
    return std::vector<BYTE>(p, p + joined.size() * sizeof(WCHAR));
}

LONG InstallDeviceRecords(const std::vector<DeviceNode> &present)
{
    LONG first = ERROR_SUCCESS;
    // Remembers only the first failure. Later devices are still installed.
    auto note = [&first](LONG rc) {
        if (first == ERROR_SUCCESS) first = rc;
    };
    for (const DeviceNode &node : present) {
        Key key;
        LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, node.KeyPath().c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_ALL_ACCESS, nullptr, key.Put(), nullptr);
        if (rc != ERROR_SUCCESS) {
            note(rc);
            continue;
        }
        std::vector<BYTE> ids = MultiSzBytes(node.hardwareIds);
        std::vector<BYTE> current;
        DWORD type = 0;
        // HardwareID is written only when it is missing, of another type or different, so
        // reinstalling unchanged devices writes nothing.
        if (ReadValue(key.get(), L"HardwareID", type, current) != ERROR_SUCCESS || type != REG_MULTI_SZ ||
            current != ids)
            note(RegSetValueExW(key.get(), L"HardwareID", 0, REG_MULTI_SZ, ids.data(), DWORD(ids.size())));
        Key params;
        // This key is created so that SetupDiOpenDevRegKey can open it later. The handle is only
        // closed again.
        note(RegCreateKeyExW(key.get(), L"Device Parameters", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ, nullptr,
                             params.Put(), nullptr));
    }
    return first;
}

LONG InstallPresentDeviceRecord(const std::wstring &instanceId)
{
    const std::wstring wanted = Upper(instanceId);
    // Only devices present now in sysfs can be installed. Any other id gives ERROR_FILE_NOT_FOUND.
    for (const DeviceNode &node : ScanSysfsUsbDevices())
        if (Upper(node.InstanceId()) == wanted) return InstallDeviceRecords({node});
    return ERROR_FILE_NOT_FOUND;
}

std::vector<DeviceNode> ListDevices(const std::wstring &enumerator, bool presentOnly, LONG *storeError,
                                    std::vector<std::string> *unreadable)
{
    std::vector<DeviceNode> present;
    // Listing reads only: records come from the install step.
    if (enumerator.empty() || EqualNoCase(enumerator, L"USB")) present = ScanSysfsUsbDevices(unreadable);

    // Ordered as the Enum keys enumerate: level by level, names upper-cased.
    using Id = std::tuple<std::wstring, std::wstring, std::wstring>;
    auto idOf = [](const DeviceNode &n) { return Id(Upper(n.enumerator), Upper(n.deviceId), Upper(n.instance)); };
    // The map sorts by the upper-cased triple, so the output order does not depend on scan order.
    // A duplicate id keeps the first node.
    std::map<Id, DeviceNode> byId;
    for (DeviceNode &node : present) {
        Id id = idOf(node);
        byId.emplace(std::move(id), std::move(node));
    }
    LONG error = ERROR_SUCCESS;
    std::vector<DeviceNode> records = ReadRecords(enumerator, error);
    // The store error is reported even when present devices were found; each caller decides
    // whether it matters.
    if (storeError) *storeError = error;
    for (DeviceNode &rec : records) {
        Id id = idOf(rec);
        auto it = byId.find(id);
        // A present device takes only its class from its record. A record without a present device
        // is added only when absent devices are wanted.
        if (it != byId.end())
            it->second.classGuid = rec.classGuid;
        else if (!presentOnly)
            byId.emplace(std::move(id), std::move(rec));
    }
    std::vector<DeviceNode> out;
    out.reserve(byId.size());
    for (auto &[id, node] : byId)
        out.push_back(std::move(node));
    return out;
}

std::optional<DeviceNode> FindDevice(const std::wstring &instanceId)
{
    size_t slash = instanceId.find(L'\\');
    // The enumerator is the text before the first backslash, for example "USB" in "USB\X\1".
    // Without one, or when it is empty, nothing is found.
    if (slash == std::wstring::npos || slash == 0) return std::nullopt;
    std::wstring wanted = Upper(instanceId);
    for (DeviceNode &node : ListDevices(instanceId.substr(0, slash), false))
        if (Upper(node.InstanceId()) == wanted) return node;
    return std::nullopt;
}

} // namespace platform
