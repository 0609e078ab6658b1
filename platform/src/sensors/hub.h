/*
 * Holds the shared state behind the sensor and device-watcher objects. A SensorDevice keeps one
 * device's identity, its latest reading or orientation, and the events raised for it. A
 * DeviceWatcherImpl keeps a watcher's status and its enumeration events. The Hub that GetHub
 * returns lists the present devices and the started watchers under Hub::lock, while each device
 * and each watcher guards its own changing fields with its own lock.
 */
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <winrt/Windows.Devices.Sensors.h>

#include "events.h"

namespace winrt::Windows::Devices::Sensors
{
struct SensorDevice {
    std::wstring id;
    std::wstring selector;
    bool orientation = false;
    std::mutex lock; // the fields below
    bool present = true;
    Custom::PropertyMap reading;
    bool hasReading = false;
    int orientationValue = 0;
    // Zero is S_OK, so a device starts with no recorded open failure.
    HRESULT openFailure = 0;
    platform::sensors::EventSource<const Custom::CustomSensor &, const Custom::CustomSensorReadingChangedEventArgs &>
        readingChanged;
    platform::sensors::EventSource<const SimpleOrientationSensor &,
                                   const SimpleOrientationSensorOrientationChangedEventArgs &>
        orientationChanged;
};
} // namespace winrt::Windows::Devices::Sensors

namespace winrt::Windows::Devices::Enumeration
{
struct DeviceWatcherImpl {
    std::wstring selector;
    std::mutex lock;
    // Every watcher begins in Created.
    DeviceWatcherStatus status = DeviceWatcherStatus::Created;
    platform::sensors::EventSource<const DeviceWatcher &, const DeviceInformation &> added;
    platform::sensors::EventSource<const DeviceWatcher &, const DeviceInformationUpdate &> updated;
    platform::sensors::EventSource<const DeviceWatcher &, const DeviceInformationUpdate &> removed;
    platform::sensors::EventSource<const DeviceWatcher &> enumerationCompleted;
    platform::sensors::EventSource<const DeviceWatcher &> stopped;
};
} // namespace winrt::Windows::Devices::Enumeration

namespace platform::sensors
{

using winrt::Windows::Devices::Enumeration::DeviceWatcherImpl;
using winrt::Windows::Devices::Sensors::SensorDevice;

class Hub
{
  public:
    ~Hub();
    std::mutex lock;
    std::vector<std::shared_ptr<SensorDevice>> devices;     // present devices, in arrival order
    // Held weakly, so listing a watcher here does not keep it alive.
    std::vector<std::weak_ptr<DeviceWatcherImpl>> watchers; // started watchers

    std::shared_ptr<SensorDevice> Find(const std::wstring &id);                               // with lock held
    // The result holds strong references, so each returned watcher stays alive while the caller
    // uses it.
    std::vector<std::shared_ptr<DeviceWatcherImpl>> WatchersOf(const std::wstring &selector); // lock held
    // Runs fn on a worker thread; waits for it unless delivery is asynchronous.
    void Post(std::function<void()> fn);
    void Drain();

    bool async = false;
    std::mutex pendingLock;
    std::vector<std::thread> pending;
};

Hub &GetHub();
std::wstring OrientationSelector();

} // namespace platform::sensors
