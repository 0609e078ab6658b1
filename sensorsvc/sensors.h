// The lid, hinge and orientation sensor watchers.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include <windows.h>
#include <winrt/Windows.Devices.Sensors.h>

#include "sensorcallbacks.h"

// Custom-sensor interface ids.
inline constexpr GUID kLidSensorInterface = {
    0x00000300, 0x766D, 0x4333, {0x82, 0x62, 0x27, 0xE8, 0x2D, 0xD1, 0x58, 0xB1}};
inline constexpr GUID kHingeSensorInterface = {
    0x0000020B, 0x766D, 0x4333, {0x82, 0x62, 0x27, 0xE8, 0x2D, 0xD1, 0x58, 0xB1}};
inline constexpr int kLidPropertyId = 161;
inline constexpr int kHingePropertyId = 162;

// The property id of a reading key "{GUID} <id>" (or a bare "<id>"); -1 for any other key.
int64_t PropertyIdOfKey(const std::wstring &key);

enum class SensorValue { NoKey, Value, NoValue };
// Takes the first entry whose key has the property id and converts its value to a 32-bit
// integer: Int32 as is, UInt32 by its bits, Int64 and Double (truncated) when they fit in 32
// bits; another type gives `startValue`. A non-finite or out-of-range number is no value.
SensorValue ParseSensorValue(const winrt::Windows::Devices::Sensors::Custom::PropertyMap &properties, int propertyId,
                             int32_t startValue, int32_t *value);
// 1 for 90 <= angle <= 120, else 2.
int32_t HingeModeOfAngle(int32_t angle);

// Set by the service when it stops: the start-time tries end early.
void SleepUnlessStopped(DWORD milliseconds, const std::atomic<bool> *stop);

class MSFTCustomSensorBase
{
  public:
    MSFTCustomSensorBase(const MSFTCustomSensorBase &) = delete;
    MSFTCustomSensorBase &operator=(const MSFTCustomSensorBase &) = delete;

    void OpenDevice(const std::wstring &id);
    void CloseDevice();
    void TryOpenDevice();
    // Stops the watcher and revokes every handler, waiting for handlers in flight.
    void EndSubscriptions();
    void SetStopFlag(const std::atomic<bool> *stop) { m_stop = stop; }
    std::wstring DeviceId();

    std::atomic<int32_t> m_mode{0};

  protected:
    MSFTCustomSensorBase(bool hinge);
    virtual ~MSFTCustomSensorBase();
    int32_t InitWatcher();
    int32_t ReadCurrent();
    void OnReadingChanged(const winrt::Windows::Devices::Sensors::Custom::CustomSensorReadingChangedEventArgs &args);
    std::string Name(const char *operation) const;
    virtual void Notify(int32_t mode) = 0;

    const bool m_hinge;
    const std::atomic<bool> *m_stop = nullptr;
    std::recursive_mutex m_lock; // m_sensor, m_deviceId, m_watcher and the tokens; check-and-open
    winrt::Windows::Devices::Sensors::Custom::CustomSensor m_sensor;
    std::wstring m_deviceId;
    winrt::Windows::Devices::Enumeration::DeviceWatcher m_watcher;
    winrt::Windows::Devices::event_token m_addedToken;
    winrt::Windows::Devices::event_token m_removedToken;
    winrt::Windows::Devices::event_token m_readingChangedToken;
};

class MSFTCustomSensorLid : public MSFTCustomSensorBase
{
  public:
    MSFTCustomSensorLid() : MSFTCustomSensorBase(false) {}
    ~MSFTCustomSensorLid() { EndSubscriptions(); }
    int32_t Init(ICustomSensorLidCallback *callback);
    int32_t CheckLidSensorExist();
    void LidChanged(const winrt::Windows::Devices::Sensors::Custom::CustomSensor &sensor,
                    const winrt::Windows::Devices::Sensors::Custom::CustomSensorReadingChangedEventArgs &args);

  private:
    void Notify(int32_t mode) override;
    std::atomic<ICustomSensorLidCallback *> m_pLidCallack{nullptr};
};

class MSFTCustomSensorHinge : public MSFTCustomSensorBase
{
  public:
    MSFTCustomSensorHinge() : MSFTCustomSensorBase(true) {}
    ~MSFTCustomSensorHinge() { EndSubscriptions(); }
    int32_t Init(ICustomSensorHingeCallback *callback);
    int32_t GetHingeAngleCurrent();
    void HingeChanged(const winrt::Windows::Devices::Sensors::Custom::CustomSensor &sensor,
                      const winrt::Windows::Devices::Sensors::Custom::CustomSensorReadingChangedEventArgs &args);

  private:
    void Notify(int32_t mode) override;
    std::atomic<ICustomSensorHingeCallback *> m_pHingeCallack{nullptr};
};

class MSFTSimpleOrientationSensor
{
  public:
    MSFTSimpleOrientationSensor() = default;
    ~MSFTSimpleOrientationSensor();
    MSFTSimpleOrientationSensor(const MSFTSimpleOrientationSensor &) = delete;
    MSFTSimpleOrientationSensor &operator=(const MSFTSimpleOrientationSensor &) = delete;

    int32_t Init(IOrientationCallback *callback);
    // False when no sensor came back.
    bool OpenDevice(const std::wstring &id);
    void CloseDevice();
    void TryOpenDevice();
    void OrientationChanged(
        const winrt::Windows::Devices::Sensors::SimpleOrientationSensor &sensor,
        const winrt::Windows::Devices::Sensors::SimpleOrientationSensorOrientationChangedEventArgs &args);
    void Watcher_DeviceAdded(const winrt::Windows::Devices::Enumeration::DeviceWatcher &watcher,
                             const winrt::Windows::Devices::Enumeration::DeviceInformation &info);
    void Watcher_DeviceUpdated(const winrt::Windows::Devices::Enumeration::DeviceWatcher &watcher,
                               const winrt::Windows::Devices::Enumeration::DeviceInformationUpdate &update);
    void Watcher_DeviceRemoved(const winrt::Windows::Devices::Enumeration::DeviceWatcher &watcher,
                               const winrt::Windows::Devices::Enumeration::DeviceInformationUpdate &update);
    void Watcher_EnumerationCompleted(const winrt::Windows::Devices::Enumeration::DeviceWatcher &watcher);
    void Watcher_Stopped(const winrt::Windows::Devices::Enumeration::DeviceWatcher &watcher);
    void EndSubscriptions();
    std::wstring DeviceId();

    std::atomic<int32_t> m_orientation{0};

  private:
    std::recursive_mutex m_lock;
    winrt::Windows::Devices::Sensors::SimpleOrientationSensor m_sensor;
    std::wstring m_deviceId;
    std::atomic<IOrientationCallback *> m_pOrientationCallback{nullptr};
    winrt::Windows::Devices::Enumeration::DeviceWatcher m_watcher;
    winrt::Windows::Devices::event_token m_addedToken;
    winrt::Windows::Devices::event_token m_updatedToken;
    winrt::Windows::Devices::event_token m_removedToken;
    winrt::Windows::Devices::event_token m_completedToken;
    winrt::Windows::Devices::event_token m_stoppedToken;
    winrt::Windows::Devices::event_token m_orientationChangedToken;
};
