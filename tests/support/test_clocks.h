// Test clocks and process facts shared by the suites that drive bounded waits.
#pragma once

#include <dirent.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <platform/clock.h>

namespace testsupport
{

// Real time plus whatever the test moved it on: a bounded wait on the platform clock ends when
// the test says so, while everything else runs at its own pace.
class MovableClock : public platform::Clock
{
  public:
    int64_t MonotonicNs() override { return platform::Clock::MonotonicNs() + m_aheadNs.load(); }
    void Advance(DWORD milliseconds) { m_aheadNs += int64_t(milliseconds) * 1000000; }

  private:
    std::atomic<int64_t> m_aheadNs{0};
};

// The threads this process has now.
inline size_t ThreadCount()
{
    size_t n = 0;
    if (DIR *dir = opendir("/proc/self/task")) {
        while (dirent *e = readdir(dir))
            n += e->d_name[0] != '.';
        closedir(dir);
    }
    return n;
}

} // namespace testsupport
