// Shared helpers for tests against the simulated camera: a private lock directory per test,
// a hurrying clock for bounded waits, and request-log filters.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <platform/clock.h>
#include <sim/camera.h>

// A fresh 0700 lock directory for named mutexes, removed again at the end.
class SimLockDir
{
  public:
    SimLockDir()
    {
        char pattern[] = "/tmp/camlumen-test-XXXXXX";
        const char *dir = mkdtemp(pattern);
        EXPECT_NE(dir, nullptr);
        m_path = dir ? dir : "";
        m_previous = getenv("CAMLUMEN_LOCKDIR") ? getenv("CAMLUMEN_LOCKDIR") : "";
        setenv("CAMLUMEN_LOCKDIR", m_path.c_str(), 1);
    }
    ~SimLockDir()
    {
        if (m_previous.empty())
            unsetenv("CAMLUMEN_LOCKDIR");
        else
            setenv("CAMLUMEN_LOCKDIR", m_previous.c_str(), 1);
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    const std::string &Path() const { return m_path; }

  private:
    std::string m_path;
    std::string m_previous;
};

// A clock whose monotonic time runs 50 ms ahead on every read: bounded waits end after a
// few real milliseconds.
class SimHurryClock : public platform::Clock
{
  public:
    int64_t MonotonicNs() override { return platform::Clock::MonotonicNs() + (m_skew += 50'000'000); }

  private:
    std::atomic<int64_t> m_skew{0};
};

// Requests the camera answered on `set`, any id.
inline size_t SimRequestCount(const sim::SimCamera &camera, const GUID &set)
{
    size_t n = 0;
    for (const auto &r : camera.Requests())
        n += r.set == set ? 1 : 0;
    return n;
}

inline std::vector<sim::SimRequest> SimRequestsOn(const sim::SimCamera &camera, const GUID &set, ULONG id)
{
    std::vector<sim::SimRequest> out;
    for (auto &r : camera.Requests())
        if (r.set == set && r.id == id) out.push_back(r);
    return out;
}
