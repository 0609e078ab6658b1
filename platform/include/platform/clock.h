// Test seam for time: every clock read and every Sleep of the platform layer goes through
// the installed Clock, so tests can run time forward without waiting.
#pragma once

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
};

// Installs a clock (nullptr restores the real one). The caller keeps ownership.
void SetClock(Clock *clock);
Clock &GetClock();

// Overrides the processor count GetSystemInfo reports (0 restores the real count).
void SetProcessorCount(DWORD count);

} // namespace platform
