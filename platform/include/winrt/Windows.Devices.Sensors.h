// Windows Runtime sensors and device enumeration, as far as the sensor service uses them:
// custom sensors found by interface id, the simple orientation sensor and device watchers.
// Objects are reference handles (copies share the object; a default-constructed one is null).
// Events arrive on worker threads. Revoking a handler waits for its calls in flight (unless
// revoked from inside the handler), so an object that revoked its handlers can be destroyed.
// Blocking calls raise hresult_error on failure; asynchronous operations are awaited with get().
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "../guiddef.h"
#include "../windef.h"

namespace winrt::Windows::Devices
{

using hstring = std::wstring;

// A value of 0 converts to false, so a default-constructed token tests as not registered.
struct event_token {
    int64_t value = 0;
    explicit operator bool() const noexcept { return value != 0; }
};

// what() is the same fixed text for every code, so failures are told apart by code().
class hresult_error : public std::exception
{
  public:
    explicit hresult_error(HRESULT code) noexcept : m_code(code) {}
    HRESULT code() const noexcept { return m_code; }
    const char *what() const noexcept override { return "Windows Runtime call failed"; }

  private:
    HRESULT m_code;
};

// A blocking asynchronous operation: get() waits and returns the result or raises its error.
template <class T> class Async
{
  public:
    // An Async is built complete, either from a value or from an hresult_error whose code alone is
    // kept.
    Async(T value) : m_value(std::move(value)) {}
    Async(hresult_error error) : m_error(error.code()) {}
    T get() const
    {
        // A nonzero stored code is thrown as a new hresult_error on every get(); otherwise a copy
        // of the value is returned.
        if (m_error) throw hresult_error(m_error);
        return m_value;
    }

  private:
    // T must be default-constructible, since the error constructor leaves the value
    // value-initialized.
    T m_value{};
    HRESULT m_error = 0;
};

// Empty is the type of a default-constructed PropertyValue; only some of the other types have
// Create* functions below.
enum class PropertyType : int32_t {
    Empty = 0,
    UInt8 = 1,
    Int16 = 2,
    UInt16 = 3,
    Int32 = 4,
    UInt32 = 5,
    Int64 = 6,
    UInt64 = 7,
    Single = 8,
    Double = 9,
    Char16 = 10,
    Boolean = 11,
    String = 12,
    Inspectable = 13,
};

// A boxed value; the Get* readers raise TYPE_E_TYPEMISMATCH for another type.
class PropertyValue
{
  public:
    PropertyValue() = default;
    // Narrow integers and booleans are stored widened to int64_t and the tag records the original
    // type: CreateUInt32(7) stores int64_t 7 tagged UInt32.
    static PropertyValue CreateInt32(int32_t v) { return PropertyValue(PropertyType::Int32, int64_t(v)); }
    static PropertyValue CreateUInt32(uint32_t v) { return PropertyValue(PropertyType::UInt32, int64_t(v)); }
    static PropertyValue CreateInt64(int64_t v) { return PropertyValue(PropertyType::Int64, v); }
    // UInt64 keeps its own uint64_t alternative so values above INT64_MAX survive, which is why
    // GetUInt64 is not built on Integer.
    static PropertyValue CreateUInt64(uint64_t v) { return PropertyValue(PropertyType::UInt64, v); }
    static PropertyValue CreateDouble(double v) { return PropertyValue(PropertyType::Double, v); }
    static PropertyValue CreateBoolean(bool v) { return PropertyValue(PropertyType::Boolean, int64_t(v)); }
    static PropertyValue CreateString(hstring v) { return PropertyValue(PropertyType::String, std::move(v)); }

    PropertyType Type() const noexcept { return m_type; }
    // Each reader names the tag it expects; when the tag matches, narrowing back from int64_t
    // loses nothing, since the matching Create* widened a value of that same type.
    int32_t GetInt32() const { return int32_t(Integer(PropertyType::Int32)); }
    uint32_t GetUInt32() const { return uint32_t(Integer(PropertyType::UInt32)); }
    int64_t GetInt64() const { return Integer(PropertyType::Int64); }
    uint64_t GetUInt64() const;
    double GetDouble() const;
    bool GetBoolean() const { return Integer(PropertyType::Boolean) != 0; }
    hstring GetString() const;

  private:
    // Private, so values are only made through the Create* functions, which keep the tag and the
    // stored alternative in step.
    template <class V> PropertyValue(PropertyType t, V v) : m_type(t), m_value(std::move(v)) {}
    int64_t Integer(PropertyType wanted) const;
    PropertyType m_type = PropertyType::Empty;
    std::variant<std::monostate, int64_t, uint64_t, double, hstring> m_value;
};

} // namespace winrt::Windows::Devices

namespace winrt::Windows::Devices::Enumeration
{

using Devices::event_token;
using Devices::hstring;

class DeviceWatcher;

// Holds only the device id string; copies are independent values rather than shared handles.
class DeviceInformation
{
  public:
    DeviceInformation() = default;
    explicit DeviceInformation(hstring id) : m_id(std::move(id)) {}
    hstring Id() const { return m_id; }
    static DeviceWatcher CreateWatcher(const hstring &selector);
    static Async<std::vector<DeviceInformation>> FindAllAsync(const hstring &selector);

  private:
    hstring m_id;
};

class DeviceInformationUpdate
{
  public:
    DeviceInformationUpdate() = default;
    explicit DeviceInformationUpdate(hstring id) : m_id(std::move(id)) {}
    hstring Id() const { return m_id; }

  private:
    hstring m_id;
};

enum class DeviceWatcherStatus : int32_t { Created, Started, EnumerationCompleted, Stopping, Stopped, Aborted };

struct DeviceWatcherImpl;

// A handle around a shared DeviceWatcherImpl: copies refer to the same watcher, and a default- or
// nullptr-constructed one is null and tests false.
class DeviceWatcher
{
  public:
    using AddedHandler = std::function<void(const DeviceWatcher &, const DeviceInformation &)>;
    using UpdateHandler = std::function<void(const DeviceWatcher &, const DeviceInformationUpdate &)>;
    using PlainHandler = std::function<void(const DeviceWatcher &)>;

    DeviceWatcher() = default;
    DeviceWatcher(std::nullptr_t) {}
    explicit DeviceWatcher(std::shared_ptr<DeviceWatcherImpl> impl) : m_impl(std::move(impl)) {}
    explicit operator bool() const noexcept { return m_impl != nullptr; }

    // Each event has an overload pair: passing a handler registers it and returns a token, passing
    // that token revokes the registration; handlers get the watcher as their first argument.
    event_token Added(AddedHandler handler) const;
    void Added(event_token token) const noexcept;
    event_token Updated(UpdateHandler handler) const;
    void Updated(event_token token) const noexcept;
    event_token Removed(UpdateHandler handler) const;
    void Removed(event_token token) const noexcept;
    event_token EnumerationCompleted(PlainHandler handler) const;
    void EnumerationCompleted(event_token token) const noexcept;
    event_token Stopped(PlainHandler handler) const;
    void Stopped(event_token token) const noexcept;

    void Start() const;
    void Stop() const;
    DeviceWatcherStatus Status() const;

  private:
    std::shared_ptr<DeviceWatcherImpl> m_impl;
};

} // namespace winrt::Windows::Devices::Enumeration

namespace winrt::Windows::Devices::Sensors
{

using Devices::event_token;
using Devices::hstring;

struct SensorDevice;

// Rotations count counterclockwise quarter turns from NotRotated: 1 is 90 degrees, 3 is 270.
enum class SimpleOrientation : int32_t {
    NotRotated = 0,
    Rotated90DegreesCounterclockwise = 1,
    Rotated180DegreesCounterclockwise = 2,
    Rotated270DegreesCounterclockwise = 3,
    Faceup = 4,
    Facedown = 5,
};

class SimpleOrientationSensorOrientationChangedEventArgs
{
  public:
    explicit SimpleOrientationSensorOrientationChangedEventArgs(SimpleOrientation o) : m_orientation(o) {}
    SimpleOrientation Orientation() const { return m_orientation; }

  private:
    SimpleOrientation m_orientation;
};

// Shares its SensorDevice with every copy; a default- or nullptr-constructed sensor is null.
class SimpleOrientationSensor
{
  public:
    using ChangedHandler = std::function<void(const SimpleOrientationSensor &,
                                              const SimpleOrientationSensorOrientationChangedEventArgs &)>;

    SimpleOrientationSensor() = default;
    SimpleOrientationSensor(std::nullptr_t) {}
    explicit SimpleOrientationSensor(std::shared_ptr<SensorDevice> device) : m_device(std::move(device)) {}
    explicit operator bool() const noexcept { return m_device != nullptr; }

    static SimpleOrientationSensor GetDefault();
    static hstring GetDeviceSelector();
    static Async<SimpleOrientationSensor> FromIdAsync(const hstring &id);
    SimpleOrientation GetCurrentOrientation() const;
    hstring DeviceId() const;
    event_token OrientationChanged(ChangedHandler handler) const;
    void OrientationChanged(event_token token) const noexcept;

  private:
    std::shared_ptr<SensorDevice> m_device;
};

namespace Custom
{

using PropertyMap = std::vector<std::pair<hstring, PropertyValue>>;

// The property list sits behind a shared_ptr to const, so copies of a reading share one
// unchangeable map and copying costs only a reference count; a default or nullptr reading has no
// map and tests false.
class CustomSensorReading
{
  public:
    CustomSensorReading() = default;
    CustomSensorReading(std::nullptr_t) {}
    // The properties are moved into a new shared map once, at construction.
    explicit CustomSensorReading(PropertyMap properties)
        : m_properties(std::make_shared<const PropertyMap>(std::move(properties)))
    {
    }
    explicit operator bool() const noexcept { return m_properties != nullptr; }
    // Key/value pairs in map order.
    const PropertyMap &Properties() const;

  private:
    std::shared_ptr<const PropertyMap> m_properties;
};

class CustomSensorReadingChangedEventArgs
{
  public:
    // Stores the reading handle, so Reading() returns a copy that shares the same property map.
    explicit CustomSensorReadingChangedEventArgs(CustomSensorReading reading) : m_reading(std::move(reading)) {}
    CustomSensorReading Reading() const { return m_reading; }

  private:
    CustomSensorReading m_reading;
};

// Same handle semantics as SimpleOrientationSensor: copies share one SensorDevice and a default
// one is null.
class CustomSensor
{
  public:
    using ChangedHandler = std::function<void(const CustomSensor &, const CustomSensorReadingChangedEventArgs &)>;

    CustomSensor() = default;
    CustomSensor(std::nullptr_t) {}
    explicit CustomSensor(std::shared_ptr<SensorDevice> device) : m_device(std::move(device)) {}
    explicit operator bool() const noexcept { return m_device != nullptr; }

    // The selector is an hstring of the kind DeviceInformation::CreateWatcher and FindAllAsync
    // take, and the ids they yield are of the kind FromIdAsync takes.
    static hstring GetDeviceSelector(const GUID &interfaceId);
    static Async<CustomSensor> FromIdAsync(const hstring &id);
    // Null when the sensor has no reading (yet, or any more).
    CustomSensorReading GetCurrentReading() const;
    hstring DeviceId() const;
    // Same register and revoke overload pair as the DeviceWatcher events.
    event_token ReadingChanged(ChangedHandler handler) const;
    void ReadingChanged(event_token token) const noexcept;

  private:
    std::shared_ptr<SensorDevice> m_device;
};

} // namespace Custom
} // namespace winrt::Windows::Devices::Sensors
