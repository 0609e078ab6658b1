/*
 * Watches for the lid, hinge and simple orientation sensors, keeps at most one open device per
 * object, and turns readings into small mode numbers handed to a callback. A DeviceWatcher's Added
 * and Removed events open and close the device under the recursive m_lock. The open sensor's
 * change event parses the reading and calls Notify only when the mode actually changes.
 * ReadCurrent and the orientation Init take a first reading at start-up, retrying while a stop
 * flag stays clear. Every handler captures this, so EndSubscriptions must run before an object
 * goes away.
 */
#include "sensors.h"

#include <time.h>

#include <cmath>
#include <cwctype>
#include <limits>

#include "trace.h"

using namespace tiltwatch;
using namespace winrt::Windows::Devices;
using namespace winrt::Windows::Devices::Enumeration;
using namespace winrt::Windows::Devices::Sensors;
using namespace winrt::Windows::Devices::Sensors::Custom;

// Accepts an optional braced GUID prefix, then 1 to 10 decimal digits. The prefix needs exactly 36
// characters inside the braces, dashes at 9, 14, 19 and 24, and at least one space or comma after
// the closing brace. Ten digits at most keep the id below 10^10, so int64 cannot overflow.
// Example: "161" gives 161, and a GUID key followed by ", 162" gives 162. An empty key, a sign or
// any trailing text gives -1.
int64_t PropertyIdOfKey(const std::wstring &key)
{
    size_t i = 0;
    if (!key.empty() && key[0] == L'{') {
        // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" then a space or comma, then the id.
        if (key.size() < 39 || key[37] != L'}') return -1;
        for (size_t k = 1; k < 37; ++k) {
            bool dash = k == 9 || k == 14 || k == 19 || k == 24;
            if (dash ? key[k] != L'-' : !std::iswxdigit(key[k])) return -1;
        }
        i = 38;
        while (i < key.size() && (key[i] == L' ' || key[i] == L','))
            ++i;
        // A digit straight after the closing brace is rejected: a separator is required.
        if (i == 38) return -1;
    }
    if (i >= key.size() || key.size() - i > 10) return -1;
    int64_t id = 0;
    for (; i < key.size(); ++i) {
        if (key[i] < L'0' || key[i] > L'9') return -1;
        id = id * 10 + (key[i] - L'0');
    }
    return id;
}

// If the first matching entry's value does not fit, the result is NoValue even when a later entry
// would fit. With NoKey, *value is left as it was.
SensorValue ParseSensorValue(const PropertyMap &properties, int propertyId, int32_t startValue, int32_t *value)
{
    constexpr int64_t lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
    for (const auto &[key, boxed] : properties) {
        if (PropertyIdOfKey(key) != propertyId) continue;
        switch (boxed.Type()) {
        case PropertyType::Int32:
            *value = boxed.GetInt32();
            return SensorValue::Value;
        case PropertyType::UInt32:
            *value = int32_t(boxed.GetUInt32());
            return SensorValue::Value;
        case PropertyType::Int64: {
            int64_t v = boxed.GetInt64();
            if (v < lo || v > hi) return SensorValue::NoValue;
            *value = int32_t(v);
            return SensorValue::Value;
        }
        case PropertyType::Double: {
            double v = boxed.GetDouble();
            if (!std::isfinite(v)) return SensorValue::NoValue;
            // Truncation goes toward zero: 3.9 gives 3 and -3.9 gives -3. NaN and infinities were
            // turned away first, so the range test and the cast are defined.
            v = std::trunc(v);
            if (v < double(lo) || v > double(hi)) return SensorValue::NoValue;
            *value = int32_t(v);
            return SensorValue::Value;
        }
        // Any other property type counts as a value equal to startValue. OnReadingChanged passes
        // the current mode, so the mode is kept.
        default:
            *value = startValue;
            return SensorValue::Value;
        }
    }
    return SensorValue::NoKey;
}

int32_t HingeModeOfAngle(int32_t angle)
{
    // The unsigned wrap folds both bounds into one test. 100 gives 10, which is at most 30, so
    // mode 1. 89 wraps to 4294967295 and 121 gives 31, so both give mode 2.
    return uint32_t(angle) - 90u <= 30u ? 1 : 2;
}

void SleepUnlessStopped(DWORD milliseconds, const std::atomic<bool> *stop)
{
    // Short steps so that a stop does not wait for a whole sleep.
    while (milliseconds > 0) {
        // A null stop pointer makes this a plain sleep. With the flag set it returns within about
        // 100 ms: 1000 ms is ten steps, each checked first.
        if (stop && stop->load()) return;
        DWORD step = milliseconds < 100 ? milliseconds : 100;
        Sleep(step);
        milliseconds -= step;
    }
}

// ---- lid and hinge ----

MSFTCustomSensorBase::MSFTCustomSensorBase(bool hinge) : m_hinge(hinge) {}

MSFTCustomSensorBase::~MSFTCustomSensorBase()
{
    // Revokes every handler while the members still exist, since the handlers capture this.
    EndSubscriptions();
}

std::string MSFTCustomSensorBase::Name(const char *operation) const
{
    // Builds the label for TraceIn and TraceOut, choosing lid or hinge from m_hinge.
    return std::string(m_hinge ? "MSFTCustomSensorHinge::" : "MSFTCustomSensorLid::") + operation;
}

std::wstring MSFTCustomSensorBase::DeviceId()
{
    std::lock_guard lock(m_lock);
    return m_deviceId;
}

int32_t MSFTCustomSensorBase::InitWatcher()
{
    TraceIn(Name("Init").c_str());
    try {
        // The selector targets the hinge or lid interface according to m_hinge. An empty selector
        // is only traced, and CreateWatcher decides whether it is usable.
        hstring selector = CustomSensor::GetDeviceSelector(m_hinge ? kHingeSensorInterface : kLidSensorInterface);
        if (selector.empty()) {
            TraceLine(L"selector is null!\r\n");
        } else {
            TraceLine(selector + L"\r\n");
            TraceLine(L"not null!!!\r\n");
        }
        DeviceWatcher watcher = DeviceInformation::CreateWatcher(selector);
        // Dropped only after the new watcher exists. If the selector lookup or creation throws,
        // the earlier watcher and open device stay in place.
        EndSubscriptions(); // an earlier watcher
        if (!watcher) {
            TraceLine(L"device Watcher is null!\r\n");
            throw hresult_error(E_POINTER);
        }
        event_token added = watcher.Added([this](const DeviceWatcher &, const DeviceInformation &info) {
            std::lock_guard lock(m_lock);
            // Only the first device added is opened; later ones are ignored while m_deviceId is
            // set. OpenDevice locks m_lock again, which the recursive mutex allows.
            if (m_deviceId.empty()) OpenDevice(info.Id());
        });
        event_token removed = watcher.Removed([this](const DeviceWatcher &, const DeviceInformationUpdate &update) {
            std::lock_guard lock(m_lock);
            if (!m_deviceId.empty() && update.Id() == m_deviceId) {
                CloseDevice();
                TryOpenDevice();
            }
        });
        {
            // Stored under m_lock so that EndSubscriptions takes the watcher and its tokens
            // together.
            std::lock_guard lock(m_lock);
            m_watcher = watcher;
            m_addedToken = added;
            m_removedToken = removed;
        }
        watcher.Start(); // not under m_lock: the Added handler takes it on its own thread
    } catch (...) {
        TraceLine(L"Failed to create watcher.\r\n");
        return 1;
    }
    TraceOut(Name("Init").c_str());
    return 0;
}

// Blocks on FromIdAsync while holding m_lock, so concurrent Added events and ReadCurrent wait.
// m_deviceId is set only after the change handler is attached, so a failed first open leaves it
// empty and a later Added event can try again.
void MSFTCustomSensorBase::OpenDevice(const std::wstring &id)
{
    TraceIn(Name("OpenDevice").c_str());
    std::lock_guard lock(m_lock);
    CustomSensor sensor;
    try {
        sensor = CustomSensor::FromIdAsync(id).get();
    } catch (...) {
        return; // the next Added event tries again
    }
    if (!sensor) return;
    // The old sensor's handler is revoked before the sensor is replaced, so two sensors never
    // report into one object.
    if (m_sensor) m_sensor.ReadingChanged(m_readingChangedToken);
    m_sensor = sensor;
    try {
        m_readingChangedToken =
            sensor.ReadingChanged([this](const CustomSensor &s, const CustomSensorReadingChangedEventArgs &args) {
                // The cast holds because MSFTCustomSensorLid constructs the base with false and
                // MSFTCustomSensorHinge with true, so m_hinge names the real type.
                if (m_hinge)
                    static_cast<MSFTCustomSensorHinge *>(this)->HingeChanged(s, args);
                else
                    static_cast<MSFTCustomSensorLid *>(this)->LidChanged(s, args);
            });
    } catch (...) {
        m_sensor = nullptr;
        return;
    }
    m_deviceId = id;
    TraceOut(Name("OpenDevice").c_str());
}

void MSFTCustomSensorBase::CloseDevice()
{
    TraceIn(Name("CloseDevice").c_str());
    std::lock_guard lock(m_lock);
    // Revoking waits for a change handler in flight; those never take m_lock.
    if (m_sensor) m_sensor.ReadingChanged(m_readingChangedToken);
    // An empty m_deviceId lets the next Added event open a device again.
    m_sensor = nullptr;
    m_readingChangedToken = {};
    m_deviceId.clear();
    TraceOut(Name("CloseDevice").c_str());
}

void MSFTCustomSensorBase::TryOpenDevice()
{
    TraceIn(Name("TryOpenDevice").c_str());
    TraceOut(Name("TryOpenDevice").c_str());
}

void MSFTCustomSensorBase::EndSubscriptions()
{
    // Takes the watcher and tokens out under m_lock and resets them. A second call then finds
    // nothing to revoke, and InitWatcher can start fresh.
    DeviceWatcher watcher;
    event_token added, removed;
    {
        std::lock_guard lock(m_lock);
        watcher = m_watcher;
        added = m_addedToken;
        removed = m_removedToken;
        m_watcher = nullptr;
        m_addedToken = m_removedToken = {};
    }
    if (watcher) {
        // Outside m_lock: revoking waits for the watcher's handlers, which take it.
        watcher.Added(added);
        watcher.Removed(removed);
        try {
            // A throwing Stop is ignored so that the sensor below is still released.
            watcher.Stop();
        } catch (...) {
        }
    }
    std::lock_guard lock(m_lock);
    if (m_sensor) m_sensor.ReadingChanged(m_readingChangedToken);
    m_sensor = nullptr;
    m_readingChangedToken = {};
    m_deviceId.clear();
}

// Tries up to three times, sleeping a second after each failed try, so start-up can wait about
// three seconds. Returns 1 when no reading came or the stop flag was set. Otherwise returns 0,
// even when the reading held no usable value, in which case m_mode is 0. Example: a hinge reading
// of 100 sets m_mode 1, and a lid reading of 3 sets 3.
int32_t MSFTCustomSensorBase::ReadCurrent()
{
    const char *op = m_hinge ? "GetHingeAngleCurrent" : "CheckLidSensorExist";
    TraceIn(Name(op).c_str());
    CustomSensorReading reading;
    for (int attempt = 0; attempt < 3; ++attempt) {
        TraceFormat(L"Count: %d\r\n", attempt);
        CustomSensor sensor;
        {
            std::lock_guard lock(m_lock);
            sensor = m_sensor; // our own reference: a concurrent CloseDevice cannot pull it away
        }
        if (sensor) {
            try {
                reading = sensor.GetCurrentReading();
            } catch (...) {
                reading = nullptr;
            }
            if (reading) break;
        } else {
            TraceLine(m_hinge ? L"Hinge sensor get default fail!!!\r\n" : L"lid sensor get default fail!!!\r\n");
        }
        SleepUnlessStopped(1000, m_stop);
        // A stop set during the sleep ends the tries at once with 1 and leaves m_mode unchanged.
        if (m_stop && m_stop->load()) return 1;
    }
    if (!reading) {
        TraceOut(Name(op).c_str());
        return 1;
    }
    int32_t value = 0;
    SensorValue parsed = SensorValue::NoKey;
    try {
        // With start value 0, an unhandled property type reads as angle 0 (mode 2) for the hinge
        // and as mode 0 for the lid.
        parsed = ParseSensorValue(reading.Properties(), m_hinge ? kHingePropertyId : kLidPropertyId, 0, &value);
    } catch (...) {
    }
    // NoKey, NoValue or a throw from Properties marks the mode unknown with 0.
    if (parsed != SensorValue::Value) {
        m_mode = 0;
    } else if (m_hinge) {
        TraceFormat(L"\r\n screen angle : %d\r\n", value);
        int32_t mode = HingeModeOfAngle(value);
        TraceFormat(L"\r\n mode : %d\r\n", mode);
        m_mode = mode;
    } else {
        m_mode = value;
        TraceFormat(L"\r\n mode : %d\r\n", value);
    }
    TraceOut(Name(op).c_str());
    return 0;
}

void MSFTCustomSensorBase::OnReadingChanged(const CustomSensorReadingChangedEventArgs &args)
{
    const char *op = m_hinge ? "HingeChanged" : "LidChanged";
    TraceIn(Name(op).c_str());
    TraceLine(m_hinge ? L"HingeChanged!\r\n" : L"LidChanged!\r\n");
    // The mode is read once here and serves as the base. A missing key or unusable value leaves
    // mode equal to it, so Notify is not called.
    const int32_t current = m_mode;
    int32_t value = 0;
    SensorValue parsed = SensorValue::NoKey;
    try {
        CustomSensorReading reading = args.Reading();
        if (reading)
            parsed =
                ParseSensorValue(reading.Properties(), m_hinge ? kHingePropertyId : kLidPropertyId, current, &value);
    } catch (...) {
        return; // the event is dropped
    }
    // Example: current 1 and a hinge angle of 130 give mode 2. The exchange returns 1, so
    // Notify(2) runs once.
    int32_t mode = current;
    if (parsed == SensorValue::Value) {
        if (m_hinge) {
            TraceFormat(L"\r\n screen angle : %d\r\n", value);
            mode = HingeModeOfAngle(value);
        } else {
            mode = value;
        }
        TraceFormat(L"\r\n mode : %d\r\n", mode);
    }
    // exchange: two events racing on one sensor report a change once.
    if (mode != current && m_mode.exchange(mode) != mode) Notify(mode);
    TraceOut(Name(op).c_str());
}

int32_t MSFTCustomSensorLid::Init(ICustomSensorLidCallback *callback)
{
    // Stored before the watcher starts, so the first change event already finds the callback.
    m_pLidCallack = callback;
    return InitWatcher();
}

int32_t MSFTCustomSensorLid::CheckLidSensorExist()
{
    return ReadCurrent();
}

void MSFTCustomSensorLid::LidChanged(const CustomSensor &, const CustomSensorReadingChangedEventArgs &args)
{
    OnReadingChanged(args);
}

void MSFTCustomSensorLid::Notify(int32_t mode)
{
    // Nothing is reported while no callback is set; 0 goes out as the first argument.
    if (ICustomSensorLidCallback *cb = m_pLidCallack.load()) {
        TraceLine(L"m_pLidCallack\r\n");
        cb->OnDeviceInput(0, mode);
    }
}

int32_t MSFTCustomSensorHinge::Init(ICustomSensorHingeCallback *callback)
{
    m_pHingeCallack = callback;
    return InitWatcher();
}

int32_t MSFTCustomSensorHinge::GetHingeAngleCurrent()
{
    return ReadCurrent();
}

void MSFTCustomSensorHinge::HingeChanged(const CustomSensor &, const CustomSensorReadingChangedEventArgs &args)
{
    OnReadingChanged(args);
}

void MSFTCustomSensorHinge::Notify(int32_t mode)
{
    if (ICustomSensorHingeCallback *cb = m_pHingeCallack.load()) {
        TraceLine(L"m_pHingeCallack\r\n");
        cb->OnDeviceInput_Hinge(0, mode);
    }
}

// ---- simple orientation ----

MSFTSimpleOrientationSensor::~MSFTSimpleOrientationSensor()
{
    EndSubscriptions();
}

std::wstring MSFTSimpleOrientationSensor::DeviceId()
{
    std::lock_guard lock(m_lock);
    return m_deviceId;
}

// Registers all five watcher handlers under m_lock, so a handler firing on another thread waits
// until every token is stored. After Start, the default sensor gives a first orientation, and
// values outside 1 to 5 are stored as 0. Returns 1 when there is no default sensor.
int32_t MSFTSimpleOrientationSensor::Init(IOrientationCallback *callback)
{
    TraceIn("MSFTSimpleOrientationSensor::Init");
    m_pOrientationCallback = callback;
    int32_t result = 0;
    try {
        DeviceWatcher watcher = DeviceInformation::CreateWatcher(SimpleOrientationSensor::GetDeviceSelector());
        // As in InitWatcher, the old watcher is dropped only after the new one exists.
        EndSubscriptions();
        if (!watcher) throw hresult_error(E_POINTER);
        {
            std::lock_guard lock(m_lock);
            m_watcher = watcher;
            m_addedToken = watcher.Added(
                [this](const DeviceWatcher &w, const DeviceInformation &info) { Watcher_DeviceAdded(w, info); });
            m_updatedToken = watcher.Updated(
                [this](const DeviceWatcher &w, const DeviceInformationUpdate &u) { Watcher_DeviceUpdated(w, u); });
            m_removedToken = watcher.Removed(
                [this](const DeviceWatcher &w, const DeviceInformationUpdate &u) { Watcher_DeviceRemoved(w, u); });
            m_completedToken =
                watcher.EnumerationCompleted([this](const DeviceWatcher &w) { Watcher_EnumerationCompleted(w); });
            m_stoppedToken = watcher.Stopped([this](const DeviceWatcher &w) { Watcher_Stopped(w); });
        }
        watcher.Start();
        SimpleOrientationSensor sensor = SimpleOrientationSensor::GetDefault();
        if (sensor) {
            int32_t o = int32_t(sensor.GetCurrentOrientation());
            m_orientation = (o >= 1 && o <= 5) ? o : 0;
            TraceFormat(L"Rotate: %d\r\n", int32_t(m_orientation));
        } else {
            TraceLine(L"simple orientation sensor get default fail!!!\r\n");
            result = 1;
        }
    } catch (...) {
        return result;
    }
    TraceOut("MSFTSimpleOrientationSensor::Init");
    return result;
}

// Follows the custom-sensor pattern but reports success, so TryOpenDevice can move on to the next
// candidate.
bool MSFTSimpleOrientationSensor::OpenDevice(const std::wstring &id)
{
    TraceIn("MSFTSimpleOrientationSensor::OpenDevice");
    std::lock_guard lock(m_lock);
    SimpleOrientationSensor sensor;
    try {
        sensor = SimpleOrientationSensor::FromIdAsync(id).get();
    } catch (...) {
        return false;
    }
    if (!sensor) return false;
    if (m_sensor) m_sensor.OrientationChanged(m_orientationChangedToken);
    m_sensor = sensor;
    m_orientationChangedToken = sensor.OrientationChanged(
        [this](const SimpleOrientationSensor &s, const SimpleOrientationSensorOrientationChangedEventArgs &args) {
            OrientationChanged(s, args);
        });
    m_deviceId = id;
    TraceOut("MSFTSimpleOrientationSensor::OpenDevice");
    return true;
}

void MSFTSimpleOrientationSensor::CloseDevice()
{
    TraceIn("MSFTSimpleOrientationSensor::CloseDevice");
    std::lock_guard lock(m_lock);
    if (m_sensor) m_sensor.OrientationChanged(m_orientationChangedToken);
    m_sensor = nullptr;
    m_orientationChangedToken = {};
    m_deviceId.clear();
    TraceOut("MSFTSimpleOrientationSensor::CloseDevice");
}

void MSFTSimpleOrientationSensor::TryOpenDevice()
{
    TraceIn("MSFTSimpleOrientationSensor::TryOpenDevice");
    try {
        // Blocks on FindAllAsync. It is called from the Removed handler with m_lock held, which
        // the recursive mutex allows for the nested OpenDevice.
        auto list = DeviceInformation::FindAllAsync(SimpleOrientationSensor::GetDeviceSelector()).get();
        // Candidates are tried in the order found, and the first that opens wins.
        for (size_t i = 0; i < list.size(); ++i)
            if (OpenDevice(list[i].Id())) break;
    } catch (...) {
        return;
    }
    TraceOut("MSFTSimpleOrientationSensor::TryOpenDevice");
}

void MSFTSimpleOrientationSensor::OrientationChanged(const SimpleOrientationSensor &,
                                                     const SimpleOrientationSensorOrientationChangedEventArgs &args)
{
    TraceIn("MSFTSimpleOrientationSensor::OrientationChanged");
    if (IOrientationCallback *cb = m_pOrientationCallback.load()) {
        // The orientation goes out as its raw integer, without the 1-to-5 check that Init applies.
        cb->OnDeviceInput(int32_t(args.Orientation()));
        time_t now = time(nullptr);
        tm local{};
        localtime_r(&now, &local);
        wchar_t stamp[64];
        // A zero return means the stamp did not fit in 64 characters, and nothing is traced.
        if (wcsftime(stamp, 64, L"%Y-%m-%d.%X", &local) > 0) TraceLine(stamp);
        TraceLine(L"m_pOrientationCallback");
    }
    TraceOut("MSFTSimpleOrientationSensor::OrientationChanged");
}

void MSFTSimpleOrientationSensor::Watcher_DeviceAdded(const DeviceWatcher &, const DeviceInformation &info)
{
    TraceIn("MSFTSimpleOrientationSensor::Watcher_DeviceAdded");
    std::lock_guard lock(m_lock);
    // The first added device wins while none is open.
    if (m_deviceId.empty()) OpenDevice(info.Id());
    TraceOut("MSFTSimpleOrientationSensor::Watcher_DeviceAdded");
}

void MSFTSimpleOrientationSensor::Watcher_DeviceUpdated(const DeviceWatcher &, const DeviceInformationUpdate &)
{
    TraceIn("MSFTSimpleOrientationSensor::Watcher_DeviceUpdated");
    TraceOut("MSFTSimpleOrientationSensor::Watcher_DeviceUpdated");
}

void MSFTSimpleOrientationSensor::Watcher_DeviceRemoved(const DeviceWatcher &, const DeviceInformationUpdate &update)
{
    TraceIn("MSFTSimpleOrientationSensor::Watcher_DeviceRemoved");
    std::lock_guard lock(m_lock);
    if (!m_deviceId.empty() && update.Id() == m_deviceId) {
        CloseDevice();
        TryOpenDevice();
    }
    TraceOut("MSFTSimpleOrientationSensor::Watcher_DeviceRemoved");
}

void MSFTSimpleOrientationSensor::Watcher_EnumerationCompleted(const DeviceWatcher &)
{
    TraceIn("MSFTSimpleOrientationSensor::Watcher_EnumerationCompleted");
    TraceOut("MSFTSimpleOrientationSensor::Watcher_EnumerationCompleted");
}

void MSFTSimpleOrientationSensor::Watcher_Stopped(const DeviceWatcher &)
{
    TraceIn("MSFTSimpleOrientationSensor::Watcher_Stopped");
    TraceOut("MSFTSimpleOrientationSensor::Watcher_Stopped");
}

void MSFTSimpleOrientationSensor::EndSubscriptions()
{
    DeviceWatcher watcher;
    // Slots follow the revoke order below: added, updated, removed, completed, stopped.
    event_token tokens[5];
    {
        std::lock_guard lock(m_lock);
        watcher = m_watcher;
        tokens[0] = m_addedToken;
        tokens[1] = m_updatedToken;
        tokens[2] = m_removedToken;
        tokens[3] = m_completedToken;
        tokens[4] = m_stoppedToken;
        m_watcher = nullptr;
        m_addedToken = m_updatedToken = m_removedToken = m_completedToken = m_stoppedToken = {};
    }
    if (watcher) {
        watcher.Added(tokens[0]);
        watcher.Updated(tokens[1]);
        watcher.Removed(tokens[2]);
        watcher.EnumerationCompleted(tokens[3]);
        watcher.Stopped(tokens[4]);
        try {
            watcher.Stop();
        } catch (...) {
        }
    }
    std::lock_guard lock(m_lock);
    if (m_sensor) m_sensor.OrientationChanged(m_orientationChangedToken);
    m_sensor = nullptr;
    m_orientationChangedToken = {};
    m_deviceId.clear();
}
