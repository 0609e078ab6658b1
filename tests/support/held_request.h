// For tests of who waits for a camera request the camera does not answer: a clock only the test
// moves, a call run while that clock moves on, and an application's control request the simulated
// camera holds until the test lets it go.
#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include <gtest/gtest.h>
#include <ksmedia.h>
#include <platform/clock.h>
#include <sim/camera.h>

#include "support/bounded_wait.h"

// A monotonic clock the test moves by hand; threads of the transform read it too. Timed waits
// look at it every millisecond of real time, so each of the test's steps is seen about as it is
// made.
class ManualClock : public platform::Clock
{
  public:
    int64_t MonotonicNs() override { return m_ns.load(); }
    DWORD RecheckMs() override { return 1; }
    void AdvanceMs(int64_t ms) { m_ns += ms * 1000000; }
    // Installs this clock, never behind the time read so far.
    void Install()
    {
        m_ns = std::max(m_ns.load(), platform::GetClock().MonotonicNs());
        platform::SetClock(this);
    }
    std::atomic<int64_t> m_ns{1'000'000'000'000};
};

// The step RunAsTimePasses moves the clock by, once per millisecond of real time: a wait that
// reads the clock every millisecond sees its end within about a step (more on a loaded machine,
// where a waiter may sleep through several), so the figures hold as upper bounds too, to within
// a few steps.
constexpr int64_t kTimePassesStepMs = 10;

// Runs `call` on a thread of its own while `clock` moves on in kTimePassesStepMs steps, until the
// call returns; the platform milliseconds it took. A call that has not returned within the fail
// bound fails the test, and `unblock` (letting the cameras' held requests go) lets it end.
inline int64_t RunAsTimePasses(ManualClock &clock, const std::function<void()> &call,
                               const std::function<void()> &unblock)
{
    std::atomic<bool> done{false};
    std::atomic<int64_t> endNs{0};
    const int64_t startNs = clock.m_ns.load();
    std::thread runner([&] {
        call();
        endNs = clock.m_ns.load();
        done = true;
    });
    const bool returned = testsupport::WaitUntil([&] {
        if (done.load()) return true;
        clock.AdvanceMs(kTimePassesStepMs);
        return false;
    });
    EXPECT_TRUE(returned) << "the call waited past every bound";
    if (!returned) unblock();
    runner.join();
    return (endNs.load() - startNs) / 1000000;
}

// Runs `call` on a thread of its own; once `held` says the camera holds the call's request, moves
// `clock` on past `boundMs` at one go and then stands still until the call returns (so the call's
// other timed waits keep all their time). A call that has not returned within the fail bound
// fails the test, and `unblock` lets it end.
inline void RunPastOneBound(ManualClock &clock, DWORD boundMs, const std::function<void()> &call,
                            const std::function<bool()> &held, const std::function<void()> &unblock)
{
    std::atomic<bool> done{false};
    std::thread runner([&] {
        call();
        done = true;
    });
    EXPECT_TRUE(testsupport::WaitUntil([&] { return done.load() || held(); })) << "the camera got no request";
    clock.AdvanceMs(int64_t(boundMs) + 1);
    const bool returned = testsupport::WaitUntil([&] { return done.load(); });
    EXPECT_TRUE(returned) << "the call waited past its bound";
    if (!returned) unblock();
    runner.join();
}

// An application's brightness GET sent on a thread of its own, which `camera` holds from before
// the constructor returns until ReleaseHeldRequests (the destructor lets it go and joins it).
class HeldApplicationGet
{
  public:
    HeldApplicationGet(IKsControl *transform, sim::SimCamera *camera,
                       const GUID &holdSet = PROPSETID_VIDCAP_VIDEOPROCAMP,
                       ULONG holdId = KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS)
        : m_camera(camera)
    {
        const size_t before = camera->HeldRequests();
        camera->HoldRequests(holdSet, holdId, KSPROPERTY_TYPE_GET);
        m_request.Property = {PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, KSPROPERTY_TYPE_GET};
        m_thread = std::thread([this, transform] {
            ULONG returned = 0;
            m_hr = transform->KsProperty(&m_request.Property, sizeof(KSPROPERTY), &m_request, sizeof(m_request),
                                         &returned);
            m_done = true;
        });
        EXPECT_TRUE(testsupport::WaitUntil([&] { return camera->HeldRequests() == before + 1; }));
    }
    ~HeldApplicationGet() { Finish(); }
    HeldApplicationGet(const HeldApplicationGet &) = delete;
    HeldApplicationGet &operator=(const HeldApplicationGet &) = delete;

    bool Done() const { return m_done.load(); }
    // Lets the camera answer and waits for the request to return.
    void Finish()
    {
        m_camera->ReleaseHeldRequests();
        if (m_thread.joinable()) m_thread.join();
    }
    // The request still waits for its camera; once let go it gets the camera's answer.
    void ExpectWaitingThenAnswered()
    {
        EXPECT_FALSE(Done()) << "the application's request waits as long as its camera";
        Finish();
        EXPECT_EQ(Result(), S_OK) << "the camera's answer";
    }
    // After Finish: the transform's answer and the value it gave.
    HRESULT Result() const { return m_hr; }
    LONG Value() const { return m_request.Value; }

  private:
    sim::SimCamera *m_camera;
    KSPROPERTY_CAMERACONTROL_S m_request{};
    HRESULT m_hr = E_PENDING; // written by the thread before m_done
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};
