// Power-setting and effective-power-mode notifications: an in-process bus. Nothing on Linux
// feeds it; tests and the host fire notifications through the seam.
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <platform/power.h>
#include <windows.h>

namespace
{

// A registration keeps its own copy of the setting GUID, with the callback and context taken from
// the subscribe parameters.
struct SettingRegistration {
    uintptr_t id;
    GUID setting;
    PDEVICE_NOTIFY_CALLBACK_ROUTINE callback;
    PVOID context;
};

struct ModeRegistration {
    uintptr_t id;
    EFFECTIVE_POWER_MODE_CALLBACK *callback;
    VOID *context;
};

struct Bus {
    // Held while callbacks run and while registrations go, so that no callback of a removed
    // registration runs after its removal returned (a callback may remove itself).
    std::recursive_mutex dispatch;
    // This mutex guards both lists and nextId. Code that takes both locks takes dispatch first,
    // then this one.
    std::mutex lock;
    std::vector<SettingRegistration> settings;
    std::vector<ModeRegistration> modes;
    // Ids start at 0x1000 and increase for both kinds, so a handle is never 0 and never names
    // registrations of both kinds.
    uintptr_t nextId = 0x1000;
};

Bus &GetBus()
{
    // The Bus is created on first use and never deleted, so it is not destroyed at exit.
    static Bus *bus = new Bus();
    return *bus;
}

// Looks in both lists under the lock, so each callback is checked against the current
// registrations.
bool StillRegistered(uintptr_t id)
{
    Bus &bus = GetBus();
    std::lock_guard<std::mutex> lock(bus.lock);
    for (const auto &r : bus.settings)
        if (r.id == id) return true;
    for (const auto &r : bus.modes)
        if (r.id == id) return true;
    return false;
}

// Removes a registration once no callback runs; false when the handle names none of that kind.
template <class Registration> bool Unregister(std::vector<Registration> Bus::*list, uintptr_t id)
{
    Bus &bus = GetBus();
    // Taking dispatch first waits for callbacks on other threads to finish. Because it is
    // recursive, a callback on the dispatching thread can unregister without deadlock.
    std::lock_guard<std::recursive_mutex> quiesce(bus.dispatch);
    std::lock_guard<std::mutex> lock(bus.lock);
    auto &registrations = bus.*list;
    for (auto it = registrations.begin(); it != registrations.end(); ++it) {
        if (it->id == id) {
            registrations.erase(it);
            return true;
        }
    }
    return false;
}

} // namespace

DWORD PowerSettingRegisterNotification(LPCGUID SettingGuid, DWORD Flags, HANDLE Recipient,
                                       PHPOWERNOTIFY RegistrationHandle)
{
    // Only callback-style registration is accepted.
    if (!SettingGuid || !Recipient || !RegistrationHandle || Flags != DEVICE_NOTIFY_CALLBACK)
        return ERROR_INVALID_PARAMETER;
    // Recipient is read as subscribe parameters, and its callback and context are copied into the
    // registration.
    auto *params = static_cast<PDEVICE_NOTIFY_SUBSCRIBE_PARAMETERS>(Recipient);
    if (!params->Callback) return ERROR_INVALID_PARAMETER;
    Bus &bus = GetBus();
    std::lock_guard<std::mutex> lock(bus.lock);
    uintptr_t id = bus.nextId++;
    bus.settings.push_back({id, *SettingGuid, params->Callback, params->Context});
    *RegistrationHandle = reinterpret_cast<HPOWERNOTIFY>(id);
    return ERROR_SUCCESS;
}

DWORD PowerSettingUnregisterNotification(HPOWERNOTIFY RegistrationHandle)
{
    return Unregister(&Bus::settings, reinterpret_cast<uintptr_t>(RegistrationHandle)) ? ERROR_SUCCESS
                                                                                       : ERROR_INVALID_HANDLE;
}

extern "C" HRESULT PowerRegisterForEffectivePowerModeNotifications(ULONG Version,
                                                                   EFFECTIVE_POWER_MODE_CALLBACK *Callback,
                                                                   VOID *Context, VOID **RegistrationHandle)
{
    if (!Callback || !RegistrationHandle) return E_INVALIDARG;
    // Only the V1 and V2 versions are accepted, and both are stored alike.
    if (Version != EFFECTIVE_POWER_MODE_V1 && Version != EFFECTIVE_POWER_MODE_V2) return E_INVALIDARG;
    Bus &bus = GetBus();
    std::lock_guard<std::mutex> lock(bus.lock);
    uintptr_t id = bus.nextId++;
    bus.modes.push_back({id, Callback, Context});
    *RegistrationHandle = reinterpret_cast<VOID *>(id);
    return S_OK;
}

extern "C" HRESULT PowerUnregisterFromEffectivePowerModeNotifications(VOID *RegistrationHandle)
{
    return Unregister(&Bus::modes, reinterpret_cast<uintptr_t>(RegistrationHandle)) ? S_OK : E_INVALIDARG;
}

namespace platform
{

size_t PowerSettingRegistrationCount(REFGUID setting)
{
    Bus &bus = GetBus();
    std::lock_guard<std::mutex> lock(bus.lock);
    size_t n = 0;
    for (const auto &r : bus.settings)
        n += IsEqualGUID(r.setting, setting);
    return n;
}

size_t EffectivePowerModeRegistrationCount()
{
    Bus &bus = GetBus();
    std::lock_guard<std::mutex> lock(bus.lock);
    return bus.modes.size();
}

void FirePowerSetting(REFGUID setting, const void *data, DWORD size, bool nullSetting)
{
    // Matching registrations are copied under the lock, then the lock is released, so callbacks
    // can register or unregister without blocking on it.
    std::vector<SettingRegistration> targets;
    {
        Bus &bus = GetBus();
        std::lock_guard<std::mutex> lock(bus.lock);
        for (const auto &r : bus.settings)
            if (IsEqualGUID(r.setting, setting)) targets.push_back(r);
    }
    // At least one data byte is allocated so Data is addressable even when size is 0, while
    // DataLength still says 0.
    std::vector<BYTE> buffer(offsetof(POWERBROADCAST_SETTING, Data) + (size ? size : 1));
    auto *pbs = reinterpret_cast<POWERBROADCAST_SETTING *>(buffer.data());
    pbs->PowerSetting = setting;
    pbs->DataLength = size;
    if (data && size) std::memcpy(pbs->Data, data, size);
    // Callbacks run on a separate thread that is joined before return, so its references to
    // targets and buffer stay valid.
    std::thread system([&] {
        Bus &bus = GetBus();
        std::lock_guard<std::recursive_mutex> dispatch(bus.dispatch);
        for (const auto &r : targets) {
            // Registrations removed since the copy, including by an earlier callback in this
            // round, are skipped.
            if (!StillRegistered(r.id)) continue;
            // With nullSetting set, callbacks receive a null setting pointer instead of the
            // buffer.
            r.callback(r.context, PBT_POWERSETTINGCHANGE, nullSetting ? nullptr : pbs);
        }
    });
    system.join();
}

void FireEffectivePowerMode(int mode)
{
    std::vector<ModeRegistration> targets;
    {
        Bus &bus = GetBus();
        std::lock_guard<std::mutex> lock(bus.lock);
        // All mode registrations get every mode, so the whole list is copied.
        targets = bus.modes;
    }
    std::thread system([&] {
        Bus &bus = GetBus();
        std::lock_guard<std::recursive_mutex> dispatch(bus.dispatch);
        for (const auto &r : targets) {
            if (!StillRegistered(r.id)) continue;
            r.callback(static_cast<EFFECTIVE_POWER_MODE>(mode), r.context);
        }
    });
    system.join();
}

} // namespace platform
