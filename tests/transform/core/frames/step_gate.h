// Holds one frame step (the first that reaches it) until the test lets it go, so a test can act
// while a step is known to be running. The hold ends by itself after the hang bound, so a failing
// test ends instead of hanging.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <windows.h>

#include "pins/framestep_hooks.h"
#include "support/bounded_wait.h"

class CStepGate
{
  public:
    static constexpr auto kBound = testsupport::kFailBound;

    // The stand-in step of the frame path that holds the first step reaching it.
    static std::shared_ptr<CStepGate> Install()
    {
        auto gate = std::make_shared<CStepGate>();
        SetFrameStandInStep([gate](IMFSample *, uint32_t) { return gate->Step(); });
        return gate;
    }

    HRESULT Step()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        if (m_used) return S_OK;
        m_used = true;
        m_entered = true;
        m_changed.notify_all();
        m_changed.wait_for(lock, kBound, [this] { return m_released; });
        m_left = true;
        m_changed.notify_all();
        return S_OK;
    }
    bool WaitEntered()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, kBound, [this] { return m_entered; });
    }
    // Whether the held step is still inside the gate.
    bool Holding()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_entered && !m_left;
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_released = true;
        m_changed.notify_all();
    }

  private:
    std::mutex m_lock; // guards the flags
    std::condition_variable m_changed;
    bool m_used = false, m_entered = false, m_released = false, m_left = false;
};

// Lets the held step go when the test ends, whatever way it ends.
class CGateRelease
{
  public:
    explicit CGateRelease(std::shared_ptr<CStepGate> gate) : m_gate(std::move(gate)) {}
    ~CGateRelease() { m_gate->Release(); }
    CGateRelease(const CGateRelease &) = delete;
    CGateRelease &operator=(const CGateRelease &) = delete;

  private:
    std::shared_ptr<CStepGate> m_gate;
};
