// Waiting in tests without trusting the machine's speed: a wait ends as soon as what it waits for
// has happened; its bound is generous and only turns a hang into a failure. Work made of many
// rounds is bounded round by round, so a slow or busy machine running them all is never taken for
// a hang.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace testsupport
{

// Reached only when something is wrong. The slowest single wait of the suites takes about two
// seconds under ThreadSanitizer on a quiet machine and up to ten times that on two busy cores;
// CTest's limits (camlumen_add_test) stay above this bound and the periods below.
constexpr std::chrono::seconds kFailBound{120};
constexpr unsigned long kFailBoundMs = 1000ul * kFailBound.count(); // for the platform's waits

// A period no correct wait sits out: a test that checks that a stop does not wait for a thread's
// period gives it this one, so a stop that waited it out would miss kFailBound.
constexpr unsigned long kOutlastsTheBoundMs = 2 * kFailBoundMs;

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
// joined either way, so a failure still ends once the work does. For one piece of work whose cost
// does not grow with a round count; rounds go to EachRoundFinishesWithin.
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

// Runs round(0) .. round(rounds - 1) on a thread of their own, stopping after a fatal failure;
// true when no round took longer than the bound. The bound restarts with every round: the verdict
// is about one round that hangs, never about how fast the machine runs them all. The thread is
// joined either way.
inline bool EachRoundFinishesWithin(int rounds, const std::function<void(int)> &round,
                                    std::chrono::milliseconds bound = kFailBound)
{
    std::mutex lock;
    std::condition_variable progressed;
    int finished = 0;   // guarded by lock
    bool ended = false; // guarded by lock
    std::thread runner([&] {
        for (int n = 0; n < rounds && !::testing::Test::HasFatalFailure(); ++n) {
            round(n);
            std::lock_guard guard(lock);
            ++finished;
            progressed.notify_all();
        }
        std::lock_guard guard(lock);
        ended = true;
        progressed.notify_all();
    });
    bool inTime = true;
    {
        std::unique_lock guard(lock);
        while (!ended && inTime) {
            const int seen = finished;
            inTime = progressed.wait_for(guard, bound, [&] { return ended || finished != seen; });
        }
    }
    runner.join();
    return inTime;
}

} // namespace testsupport
