// The sensor hub behind the Windows Runtime sensor classes: tests and the sensor feed add and
// remove devices and push readings; watchers and sensors see them on worker threads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <winrt/Windows.Devices.Sensors.h>

namespace platform::sensors
{

using winrt::Windows::Devices::PropertyValue;
using winrt::Windows::Devices::Sensors::Custom::PropertyMap;

// Removes every device and watcher registration record; waits for deliveries in flight.
void Reset();

void AddCustomSensor(const GUID &interfaceId, const std::wstring &id);
void AddOrientationSensor(const std::wstring &id);
void RemoveDevice(const std::wstring &id);
void UpdateDevice(const std::wstring &id);
// Sets the current reading; raises ReadingChanged when asked.
void SetReading(const std::wstring &id, const PropertyMap &properties, bool raise = true);
void SetOrientation(const std::wstring &id, int orientation, bool raise = true);
// Makes FromIdAsync of this device fail with the code (0 clears).
void SetOpenFailure(const std::wstring &id, HRESULT code);

// By default every event is delivered on a worker thread and the call that caused it waits
// for the delivery. With asynchronous delivery it returns at once; Drain() waits for all.
void SetAsyncDelivery(bool async);
void Drain();

// Property key the feed uses for a bare property id: "{FEED-FMTID} <pid>".
std::wstring FeedPropertyKey(int pid);

// One line of the sensor feed (format in the README). False with a message for a bad line.
bool ApplyFeedLine(const std::string &line, std::string *error);

// Reads a feed file or FIFO on its own thread until destroyed. A feed that cannot be opened yet
// is tried again with a growing pause (at most 5 s), so it may appear after the program starts.
class SensorFeed
{
  public:
    explicit SensorFeed(std::string path);
    ~SensorFeed();
    SensorFeed(const SensorFeed &) = delete;
    SensorFeed &operator=(const SensorFeed &) = delete;

  private:
    void Run();
    // Reads and applies whole lines until the end; 0, or the errno of a failed read. `overlong`:
    // the line being read is too long and was said to be; its rest is dropped.
    int ReadUntilEnd(int fd, std::string *pending, int *number, bool *overlong);
    void Apply(const std::string &line, int number);
    void SayTooLong(int number) const;
    // One line about the feed on the debug output: its path, then `what`, printable only.
    void Say(const std::string &what) const;
    // Waits up to `delay`; false when the feed is being stopped.
    bool Pause(std::chrono::milliseconds delay);

    std::string m_path;
    std::mutex m_lock; // guards the stop request the pauses wait on
    std::condition_variable m_wake;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Starts the feed named by $CAMLUMEN_SENSOR_FEED (a file or FIFO) once; does nothing when unset.
// Called by the first use of the sensor classes.
void StartFeedFromEnvironment();

} // namespace platform::sensors
