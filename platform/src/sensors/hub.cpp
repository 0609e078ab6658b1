// In-process sensor hub behind the Windows Runtime sensor and device-enumeration classes.
#include "hub.h"

#include <atomic>
#include <cstdio>

#include <objbase.h>
#include <platform/sensors.h>
#include <winerror.h>

namespace platform::sensors
{

namespace
{
// One counter for the whole process, so each token handed out by NextToken differs from every
// other, whichever EventSource it was taken for.
std::atomic<int64_t> g_token{0};
// Thrown by the PropertyValue getters below when asked for a type other than the one the value
// holds.
constexpr HRESULT kTypeMismatch = HRESULT(0x80028CA0);

// StringFromGUID2 writes the braced form in 39 wide characters with its terminator, well within
// the 64 given. The same GUID always gives the same text, and selectors built from it are compared
// by plain string equality.
std::wstring GuidText(const GUID &g)
{
    wchar_t buf[64];
    StringFromGUID2(g, buf, 64);
    return buf;
}

// Events of the hub's objects: subscribing through a null handle fails, revoking through one does nothing.
template <class Object, class Source, class Handler>
winrt::Windows::Devices::event_token AddHandler(const std::shared_ptr<Object> &object, Source Object::*event,
                                                Handler handler)
{
    // A default-constructed wrapper has no object: subscribing fails with E_POINTER. The returned
    // event_token carries the EventSource's own token.
    if (!object) throw winrt::Windows::Devices::hresult_error(E_POINTER);
    return winrt::Windows::Devices::event_token{((*object).*event).Add(std::move(handler))};
}
template <class Object, class Source>
void RemoveHandler(const std::shared_ptr<Object> &object, Source Object::*event,
                   winrt::Windows::Devices::event_token token) noexcept
{
    // Remove waits for handler calls running on other threads to finish, so revoking from inside a
    // handler of another event can block until that call returns.
    if (object) ((*object).*event).Remove(token.value);
}
} // namespace

int64_t NextToken()
{
    return ++g_token;
}

// Joins every delivery thread still kept for async delivery. Destroying a std::thread that is
// still joinable would call std::terminate.
Hub::~Hub()
{
    Drain();
}

Hub &GetHub()
{
    // Built before the feed starts. The feed's EnvironmentFeed static is constructed later, inside
    // StartFeedFromEnvironment, so it is destroyed first and the feed thread stops before the hub
    // goes. The feed thread's own GetHub call waits only until this initializer returns.
    static Hub hub;
    static bool feedStarted = [] {
        StartFeedFromEnvironment();
        return true;
    }();
    (void)feedStarted;
    return hub;
}

std::wstring OrientationSelector()
{
    return L"System.Devices.InterfaceClassGuid:=\"{SimpleOrientationSensor}\"";
}

// Linear search by exact id. Callers hold hub.lock. AddDevice refuses an id already present, so at
// most one device matches.
std::shared_ptr<SensorDevice> Hub::Find(const std::wstring &id)
{
    for (auto &d : devices)
        if (d->id == id) return d;
    return nullptr;
}

// Drops the entries of watchers that no longer exist while collecting. It erases from the list, so
// the caller must hold hub.lock. It returns strong references so events can be raised after that
// lock is released.
std::vector<std::shared_ptr<DeviceWatcherImpl>> Hub::WatchersOf(const std::wstring &selector)
{
    std::vector<std::shared_ptr<DeviceWatcherImpl>> out;
    for (auto it = watchers.begin(); it != watchers.end();) {
        auto w = it->lock();
        if (!w) {
            it = watchers.erase(it);
            continue;
        }
        if (w->selector == selector) out.push_back(w);
        ++it;
    }
    return out;
}

// The thread starts at once in either mode. With async on it is kept for Drain to join. With it
// off, the caller waits here, so the event has been delivered when the hub call returns.
void Hub::Post(std::function<void()> fn)
{
    std::thread t(std::move(fn));
    {
        std::lock_guard l(pendingLock);
        if (async) {
            pending.push_back(std::move(t));
            return;
        }
    }
    // Not under pendingLock: a handler may cause events of its own.
    t.join();
}

void Hub::Drain()
{
    // Loops because a handler being joined may Post more threads. It ends only when a swap finds
    // nothing pending. For example, an Added handler that adds a device in async mode queues a
    // thread that the next round joins.
    for (;;) {
        std::vector<std::thread> threads;
        {
            std::lock_guard l(pendingLock);
            threads.swap(pending);
        }
        if (threads.empty()) return;
        for (auto &t : threads)
            t.join();
    }
}

void Reset()
{
    Hub &hub = GetHub();
    // Drained first so no delivery still in flight overlaps the clearing. Devices are marked
    // absent so sensor objects already handed out stop returning readings. Watchers are only
    // forgotten; their status is left as it is.
    hub.Drain();
    std::lock_guard l(hub.lock);
    for (auto &d : hub.devices) {
        std::lock_guard dl(d->lock);
        d->present = false;
    }
    hub.devices.clear();
    hub.watchers.clear();
}

static void AddDevice(std::shared_ptr<SensorDevice> device)
{
    using namespace winrt::Windows::Devices::Enumeration;
    Hub &hub = GetHub();
    std::vector<std::shared_ptr<DeviceWatcherImpl>> watchers;
    {
        std::lock_guard l(hub.lock);
        // A second device with the same id is ignored without a word. The feed checks for that
        // first so it can report it.
        if (hub.Find(device->id)) return;
        hub.devices.push_back(device);
        watchers = hub.WatchersOf(device->selector);
    }
    // Raised after hub.lock is released, one posted thread per watcher, so a handler may call back
    // into the hub.
    for (auto &w : watchers)
        hub.Post([w, id = device->id] { w->added.Raise(DeviceWatcher(w), DeviceInformation(id)); });
}

void AddCustomSensor(const GUID &interfaceId, const std::wstring &id)
{
    auto d = std::make_shared<SensorDevice>();
    d->id = id;
    d->selector = winrt::Windows::Devices::Sensors::Custom::CustomSensor::GetDeviceSelector(interfaceId);
    AddDevice(d);
}

void AddOrientationSensor(const std::wstring &id)
{
    auto d = std::make_shared<SensorDevice>();
    d->id = id;
    d->selector = OrientationSelector();
    d->orientation = true;
    AddDevice(d);
}

void RemoveDevice(const std::wstring &id)
{
    using namespace winrt::Windows::Devices::Enumeration;
    Hub &hub = GetHub();
    std::vector<std::shared_ptr<DeviceWatcherImpl>> watchers;
    {
        std::lock_guard l(hub.lock);
        auto d = hub.Find(id);
        if (!d) return;
        {
            std::lock_guard dl(d->lock);
            // Marked absent before leaving the list. A CustomSensor a caller still holds then
            // returns no reading.
            d->present = false;
        }
        std::erase(hub.devices, d);
        watchers = hub.WatchersOf(d->selector);
    }
    for (auto &w : watchers)
        hub.Post([w, id] { w->removed.Raise(DeviceWatcher(w), DeviceInformationUpdate(id)); });
}

// Changes nothing stored; it only raises Updated on the watchers whose selector matches the
// device's.
void UpdateDevice(const std::wstring &id)
{
    using namespace winrt::Windows::Devices::Enumeration;
    Hub &hub = GetHub();
    std::vector<std::shared_ptr<DeviceWatcherImpl>> watchers;
    {
        std::lock_guard l(hub.lock);
        auto d = hub.Find(id);
        if (!d) return;
        watchers = hub.WatchersOf(d->selector);
    }
    for (auto &w : watchers)
        hub.Post([w, id] { w->updated.Raise(DeviceWatcher(w), DeviceInformationUpdate(id)); });
}

void SetReading(const std::wstring &id, const PropertyMap &properties, bool raise)
{
    using namespace winrt::Windows::Devices::Sensors::Custom;
    Hub &hub = GetHub();
    std::shared_ptr<SensorDevice> d;
    {
        std::lock_guard l(hub.lock);
        d = hub.Find(id);
    }
    // Unknown ids and orientation devices are ignored here. The feed checks both beforehand to
    // report them.
    if (!d || d->orientation) return;
    {
        std::lock_guard dl(d->lock);
        d->reading = properties;
        d->hasReading = true;
    }
    if (raise)
        hub.Post([d, properties] {
            d->readingChanged.Raise(CustomSensor(d),
                                    CustomSensorReadingChangedEventArgs(CustomSensorReading(properties)));
        });
}

void SetOrientation(const std::wstring &id, int orientation, bool raise)
{
    using namespace winrt::Windows::Devices::Sensors;
    Hub &hub = GetHub();
    std::shared_ptr<SensorDevice> d;
    {
        std::lock_guard l(hub.lock);
        d = hub.Find(id);
    }
    // The value is not range-checked here; the feed's "orientation" command limits it to 0..5.
    if (!d || !d->orientation) return;
    {
        std::lock_guard dl(d->lock);
        d->orientationValue = orientation;
    }
    if (raise)
        hub.Post([d, orientation] {
            d->orientationChanged.Raise(SimpleOrientationSensor(d), SimpleOrientationSensorOrientationChangedEventArgs(
                                                                        SimpleOrientation(orientation)));
        });
}

void SetOpenFailure(const std::wstring &id, HRESULT code)
{
    Hub &hub = GetHub();
    std::lock_guard l(hub.lock);
    if (auto d = hub.Find(id)) {
        std::lock_guard dl(d->lock);
        // OpenById fails with any nonzero code for this device; 0 clears it. The code belongs to
        // the device, so it goes when RemoveDevice removes the device. An unknown id is ignored.
        d->openFailure = code;
    }
}

void SetAsyncDelivery(bool async)
{
    Hub &hub = GetHub();
    std::lock_guard l(hub.pendingLock);
    // Affects only later Posts. Threads already kept still need Drain; turning async off does not
    // join them.
    hub.async = async;
}

void Drain()
{
    GetHub().Drain();
}

std::wstring FeedPropertyKey(int pid)
{
    // A numeric KEY on a feed line becomes this fixed braced GUID, a space and the number, e.g.
    // 161 gives "{...} 161".
    return L"{A3D2E7C1-5B4F-4E1A-9C3D-7F6B2A1E0D55} " + std::to_wstring(pid);
}

} // namespace platform::sensors

// ---- the Windows Runtime classes over the hub ----

namespace winrt::Windows::Devices
{

int64_t PropertyValue::Integer(PropertyType wanted) const
{
    // The type tag is checked before the variant is read, so asking Int32 of an Int64 value throws
    // rather than converting.
    if (m_type != wanted) throw hresult_error(platform::sensors::kTypeMismatch);
    return std::get<int64_t>(m_value);
}

uint64_t PropertyValue::GetUInt64() const
{
    if (m_type != PropertyType::UInt64) throw hresult_error(platform::sensors::kTypeMismatch);
    return std::get<uint64_t>(m_value);
}

double PropertyValue::GetDouble() const
{
    if (m_type != PropertyType::Double) throw hresult_error(platform::sensors::kTypeMismatch);
    return std::get<double>(m_value);
}

hstring PropertyValue::GetString() const
{
    if (m_type != PropertyType::String) throw hresult_error(platform::sensors::kTypeMismatch);
    return std::get<hstring>(m_value);
}

} // namespace winrt::Windows::Devices

namespace winrt::Windows::Devices::Enumeration
{

using platform::sensors::GetHub;

DeviceWatcher DeviceInformation::CreateWatcher(const hstring &selector)
{
    // Not known to the hub until Start; before that, devices added or removed raise nothing on it.
    auto impl = std::make_shared<DeviceWatcherImpl>();
    impl->selector = selector;
    return DeviceWatcher(impl);
}

Async<std::vector<DeviceInformation>> DeviceInformation::FindAllAsync(const hstring &selector)
{
    auto &hub = GetHub();
    // A snapshot taken under hub.lock, in order of addition, matched by exact selector text.
    std::lock_guard l(hub.lock);
    std::vector<DeviceInformation> list;
    for (auto &d : hub.devices)
        if (d->selector == selector) list.emplace_back(d->id);
    return list;
}

#define WATCHER_EVENT(Name, member, Handler)                                                                           \
    event_token DeviceWatcher::Name(Handler handler) const                                                             \
    {                                                                                                                  \
        return platform::sensors::AddHandler(m_impl, &DeviceWatcherImpl::member, std::move(handler));                  \
    }                                                                                                                  \
    void DeviceWatcher::Name(event_token token) const noexcept                                                         \
    {                                                                                                                  \
        platform::sensors::RemoveHandler(m_impl, &DeviceWatcherImpl::member, token);                                   \
    }
// Each event gets two overloads: one subscribes and returns the token, one revokes by token.
WATCHER_EVENT(Added, added, AddedHandler)
WATCHER_EVENT(Updated, updated, UpdateHandler)
WATCHER_EVENT(Removed, removed, UpdateHandler)
WATCHER_EVENT(EnumerationCompleted, enumerationCompleted, PlainHandler)
WATCHER_EVENT(Stopped, stopped, PlainHandler)
#undef WATCHER_EVENT

void DeviceWatcher::Start() const
{
    if (!m_impl) throw hresult_error(E_POINTER);
    auto &hub = GetHub();
    std::vector<std::wstring> ids;
    {
        std::lock_guard l(hub.lock);
        std::lock_guard wl(m_impl->lock);
        // It may be restarted from Stopped, but not while running.
        if (m_impl->status == DeviceWatcherStatus::Started ||
            m_impl->status == DeviceWatcherStatus::EnumerationCompleted)
            throw hresult_error(E_ILLEGAL_METHOD_CALL);
        m_impl->status = DeviceWatcherStatus::Started;
        // Registration and the snapshot of ids share one hub.lock, so a device added after the
        // lock is released reaches this watcher through AddDevice's own Added event.
        hub.watchers.push_back(m_impl);
        for (auto &d : hub.devices)
            if (d->selector == m_impl->selector) ids.push_back(d->id);
    }
    auto impl = m_impl;
    hub.Post([impl, ids] {
        for (auto &id : ids)
            impl->added.Raise(DeviceWatcher(impl), DeviceInformation(id));
        {
            std::lock_guard wl(impl->lock);
            // Moves on only if still Started, so a Stop that came first is not overwritten.
            if (impl->status == DeviceWatcherStatus::Started) impl->status = DeviceWatcherStatus::EnumerationCompleted;
        }
        impl->enumerationCompleted.Raise(DeviceWatcher(impl));
    });
}

void DeviceWatcher::Stop() const
{
    if (!m_impl) throw hresult_error(E_POINTER);
    auto &hub = GetHub();
    {
        std::lock_guard l(hub.lock);
        std::lock_guard wl(m_impl->lock);
        if (m_impl->status != DeviceWatcherStatus::Started &&
            m_impl->status != DeviceWatcherStatus::EnumerationCompleted)
            return;
        m_impl->status = DeviceWatcherStatus::Stopped;
        // Expired entries are pruned at the same time. Events posted before the Stop may still
        // arrive after it.
        std::erase_if(hub.watchers, [&](auto &w) { return w.lock() == m_impl || w.expired(); });
    }
    auto impl = m_impl;
    hub.Post([impl] { impl->stopped.Raise(DeviceWatcher(impl)); });
}

DeviceWatcherStatus DeviceWatcher::Status() const
{
    if (!m_impl) throw hresult_error(E_POINTER);
    std::lock_guard wl(m_impl->lock);
    return m_impl->status;
}

} // namespace winrt::Windows::Devices::Enumeration

namespace winrt::Windows::Devices::Sensors
{

using platform::sensors::GetHub;

SimpleOrientationSensor SimpleOrientationSensor::GetDefault()
{
    auto &hub = GetHub();
    std::lock_guard l(hub.lock);
    // The first orientation device in order of addition; a null sensor when there is none.
    for (auto &d : hub.devices)
        if (d->orientation) return SimpleOrientationSensor(d);
    return nullptr;
}

hstring SimpleOrientationSensor::GetDeviceSelector()
{
    return platform::sensors::OrientationSelector();
}

template <class Sensor> static Async<Sensor> OpenById(const hstring &id, bool orientation)
{
    auto &hub = GetHub();
    std::lock_guard l(hub.lock);
    auto d = hub.Find(id);
    // An unknown id or the wrong kind of device gives a null sensor, not an error. An open failure
    // set by SetOpenFailure is reported only for a matching device. The lock order is hub.lock,
    // then the device lock, as in RemoveDevice.
    if (!d || d->orientation != orientation) return Sensor(nullptr);
    std::lock_guard dl(d->lock);
    if (d->openFailure) return hresult_error(d->openFailure);
    return Sensor(d);
}

Async<SimpleOrientationSensor> SimpleOrientationSensor::FromIdAsync(const hstring &id)
{
    return OpenById<SimpleOrientationSensor>(id, true);
}

SimpleOrientation SimpleOrientationSensor::GetCurrentOrientation() const
{
    if (!m_device) throw hresult_error(E_POINTER);
    std::lock_guard dl(m_device->lock);
    // Returns the last stored value even after the device was removed.
    return SimpleOrientation(m_device->orientationValue);
}

hstring SimpleOrientationSensor::DeviceId() const
{
    return m_device ? m_device->id : hstring();
}

event_token SimpleOrientationSensor::OrientationChanged(ChangedHandler handler) const
{
    return platform::sensors::AddHandler(m_device, &SensorDevice::orientationChanged, std::move(handler));
}

void SimpleOrientationSensor::OrientationChanged(event_token token) const noexcept
{
    platform::sensors::RemoveHandler(m_device, &SensorDevice::orientationChanged, token);
}

namespace Custom
{

const PropertyMap &CustomSensorReading::Properties() const
{
    if (!m_properties) throw hresult_error(E_POINTER);
    return *m_properties;
}

hstring CustomSensor::GetDeviceSelector(const GUID &interfaceId)
{
    // KindOf in the feed and the watcher matching in the hub both compare against this exact text.
    return L"System.Devices.InterfaceClassGuid:=\"" + platform::sensors::GuidText(interfaceId) +
           L"\" AND System.Devices.InterfaceEnabled:=System.StructuredQueryType.Boolean#True";
}

Async<CustomSensor> CustomSensor::FromIdAsync(const hstring &id)
{
    return OpenById<CustomSensor>(id, false);
}

CustomSensorReading CustomSensor::GetCurrentReading() const
{
    if (!m_device) throw hresult_error(E_POINTER);
    std::lock_guard dl(m_device->lock);
    // Null both when the device was removed and when no reading has been stored yet. The map is
    // copied under the device lock.
    if (!m_device->present || !m_device->hasReading) return nullptr;
    return CustomSensorReading(m_device->reading);
}

hstring CustomSensor::DeviceId() const
{
    return m_device ? m_device->id : hstring();
}

event_token CustomSensor::ReadingChanged(ChangedHandler handler) const
{
    return platform::sensors::AddHandler(m_device, &SensorDevice::readingChanged, std::move(handler));
}

void CustomSensor::ReadingChanged(event_token token) const noexcept
{
    platform::sensors::RemoveHandler(m_device, &SensorDevice::readingChanged, token);
}

} // namespace Custom
} // namespace winrt::Windows::Devices::Sensors
