/*
 * Implements the Windows time and system-information calls over a Clock that SetClock can replace;
 * while none is set, GetClock answers one real clock built on steady_clock, CLOCK_REALTIME and the
 * local time zone. Tick counts and the performance counter come from monotonic nanoseconds, file
 * times from the realtime clock shifted to 1601, and SYSTEMTIME fields from broken-down tm values.
 * The processor count can likewise be fixed with SetProcessorCount, where zero falls back to the
 * online count.
 */
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <platform/clock.h>
#include <windows.h>

namespace platform
{
namespace
{
// Never destroyed: a thread left running at exit may still read the time.
Clock &RealClock()
{
    static auto *clock = new Clock();
    return *clock;
}
std::atomic<Clock *> g_clock{nullptr}; // null: the real clock
std::atomic<DWORD> g_processorCount{0};
// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochDelta100ns = 116444736000000000LL;

void ToSystemTime(const tm &broken, WORD milliseconds, SYSTEMTIME *st)
{
    // tm counts years from 1900 and months from 0, SYSTEMTIME from year 0 and month 1.
    st->wYear = WORD(broken.tm_year + 1900);
    st->wMonth = WORD(broken.tm_mon + 1);
    st->wDayOfWeek = WORD(broken.tm_wday);
    st->wDay = WORD(broken.tm_mday);
    st->wHour = WORD(broken.tm_hour);
    st->wMinute = WORD(broken.tm_min);
    st->wSecond = WORD(broken.tm_sec);
    st->wMilliseconds = milliseconds;
}
} // namespace

int64_t Clock::MonotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t Clock::SystemTime100ns()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // E.g. one second after the Unix epoch gives 116444736010000000.
    return kEpochDelta100ns + int64_t(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
}

void Clock::LocalTime(SYSTEMTIME *st)
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    ToSystemTime(local, WORD(ts.tv_nsec / 1000000), st);
}

void Clock::Sleep(DWORD milliseconds)
{
    // INFINITE never returns: the thread sleeps in one-hour steps forever.
    if (milliseconds == INFINITE) {
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void SetClock(Clock *clock)
{
    g_clock = clock;
}
Clock &GetClock()
{
    Clock *clock = g_clock.load();
    return clock ? *clock : RealClock();
}
void SetProcessorCount(DWORD count)
{
    g_processorCount = count;
}

} // namespace platform

using platform::GetClock;

DWORD GetTickCount()
{
    // Truncated to 32 bits, so it wraps after about 49.7 days.
    return static_cast<DWORD>(GetClock().MonotonicNs() / 1000000);
}
ULONGLONG GetTickCount64()
{
    return static_cast<ULONGLONG>(GetClock().MonotonicNs() / 1000000);
}

BOOL QueryPerformanceCounter(LARGE_INTEGER *count)
{
    if (!count) return FALSE;
    // E.g. 1 ms of monotonic time is 10000 counts.
    count->QuadPart = GetClock().MonotonicNs() / 100; // 10 MHz, as on current Windows
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER *frequency)
{
    if (!frequency) return FALSE;
    frequency->QuadPart = 10000000;
    return TRUE;
}

void GetLocalTime(LPSYSTEMTIME time)
{
    if (time) GetClock().LocalTime(time);
}

void GetSystemTimeAsFileTime(LPFILETIME time)
{
    if (!time) return;
    int64_t t = GetClock().SystemTime100ns();
    time->dwLowDateTime = DWORD(t);
    // FILETIME stores the 64-bit count as two 32-bit halves.
    time->dwHighDateTime = DWORD(uint64_t(t) >> 32);
}

void GetSystemTimePreciseAsFileTime(LPFILETIME time)
{
    GetSystemTimeAsFileTime(time);
}

void GetSystemTime(LPSYSTEMTIME st)
{
    if (!st) return;
    int64_t t = GetClock().SystemTime100ns();
    time_t secs = time_t((t - platform::kEpochDelta100ns) / 10000000);
    tm utc{};
    gmtime_r(&secs, &utc);
    // t / 10000 is milliseconds since 1601, and since the epoch shift is whole seconds its
    // remainder by 1000 is the millisecond within the current second.
    platform::ToSystemTime(utc, WORD((t / 10000) % 1000), st);
}

void GetSystemInfo(LPSYSTEM_INFO info)
{
    if (!info) return;
    *info = SYSTEM_INFO{};
    DWORD n = platform::g_processorCount.load();
    if (n == 0) {
        long online = sysconf(_SC_NPROCESSORS_ONLN);
        n = online > 0 ? DWORD(online) : 1;
    }
    info->dwNumberOfProcessors = n;
    info->dwPageSize = DWORD(sysconf(_SC_PAGESIZE));
    // Fixed at 64 KiB, the Windows value.
    info->dwAllocationGranularity = 65536;
    // One bit per processor, e.g. 4 gives 0xF; 64 or more sets every bit, because shifting by the
    // full width is undefined.
    info->dwActiveProcessorMask = n >= 64 ? ~DWORD_PTR(0) : ((DWORD_PTR(1) << n) - 1);
#if defined(__aarch64__)
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_ARM64;
#else
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
#endif
}

void GetNativeSystemInfo(LPSYSTEM_INFO info)
{
    GetSystemInfo(info);
}
