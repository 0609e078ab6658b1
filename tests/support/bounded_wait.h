// Waiting in tests without trusting the machine's speed: a wait ends as soon as what it waits for
// has happened; its bound is generous and only turns a hang into a failure.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace testsupport
{

// Long enough for a loaded two-core machine under the sanitizers; reached only when something is wrong.
constexpr std::chrono::seconds kFailBound{30};

// Polls until the condition holds; false when the bound ran out first.
inline bool WaitUntil(const std::function<bool()> &condition, std::chrono::milliseconds bound = kFailBound)
{
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Runs `work` on a thread of its own; true when it returned within the bound. The thread is
// joined either way, so a failure still ends once the work does.
inline bool FinishesWithin(const std::function<void()> &work, std::chrono::milliseconds bound = kFailBound)
{
    std::mutex lock;
    std::condition_variable doneChanged;
    bool done = false; // guarded by lock
    std::thread runner([&] {
        work();
        std::lock_guard guard(lock);
        done = true;
        doneChanged.notify_all();
    });
    bool inTime;
    {
        std::unique_lock guard(lock);
        inTime = doneChanged.wait_for(guard, bound, [&] { return done; });
    }
    runner.join();
    return inTime;
}

} // namespace testsupport
