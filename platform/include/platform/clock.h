// Test seam for time: every clock read and every Sleep of the platform layer goes through
// the installed Clock, so tests can run time forward without waiting.
#pragma once

#include <chrono>
#include <cstdint>

#include <windef.h>

namespace platform
{

class Clock
{
  public:
    virtual ~Clock() = default;
    // Monotonic nanoseconds since an arbitrary start (steady_clock by default).
    virtual int64_t MonotonicNs();
    // Wall-clock time as 100-ns intervals since 1601-01-01 (FILETIME scale).
    virtual int64_t SystemTime100ns();
    // Local broken-down time.
    virtual void LocalTime(SYSTEMTIME *st);
    virtual void Sleep(DWORD milliseconds);
    // How long a timed wait on this clock sleeps at most before it reads the clock again: a clock
    // a test moves wakes nobody, so the waits look at it now and then.
    virtual DWORD RecheckMs() { return 50; }
};

// Installs a clock (nullptr restores the real one). The caller keeps ownership.
void SetClock(Clock *clock);
Clock &GetClock();

// The next real-time sleep of a wait with `remainingMs` of the platform clock left: no longer than
// the installed clock's re-check period.
inline std::chrono::milliseconds ClockRecheckSlice(uint64_t remainingMs)
{
    const uint64_t recheck = GetClock().RecheckMs();
    return std::chrono::milliseconds(remainingMs < recheck ? remainingMs : recheck);
}

// Overrides the processor count GetSystemInfo reports (0 restores the real count).
void SetProcessorCount(DWORD count);

} // namespace platform
