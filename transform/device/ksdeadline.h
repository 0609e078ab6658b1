// The source's IKsControl with a deadline in front. A request the transform makes on its own
// (the start-up while armed; a frame step, a pin thread or Shutdown inside a CCameraRequestBound
// scope) runs on the camera's request thread with copies of the caller's buffers, and the caller
// waits for it only until its deadline (platform clock): a camera that never answers cannot hold
// the transform. A request given up on keeps running on its own copies and its late answer is
// dropped. An application's request (no scope, not armed) goes to the driver directly, on the
// caller's thread, and waits as long as the camera does.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include <ksproxy.h>
#include <windows.h>
#include <wrl/client.h>
#include <wrl/implements.h>

#include "runtime/requestbound.h"

// What a bounded call's caller sleeps on: its answer, or the deadline's Abort. Shared by the
// deadline and the calls it posted, so a request thread left in the driver can still signal it.
struct CCallSignal {
    std::mutex lock;
    std::condition_variable changed;
    void Notify()
    {
        // Taken once so that a waiter between its check and its sleep is asleep before the wake.
        {
            std::lock_guard<std::mutex> hold(lock);
        }
        changed.notify_all();
    }
};

// One call to the camera that may outlive its caller: it owns copies of everything it touches
// and the interface it calls.
class CCameraCall
{
  public:
    virtual ~CCameraCall() = default;
    // On the request thread (or the caller's, when the call is not bounded): talks to the camera.
    virtual HRESULT Call() = 0;
    // The camera answered it: what Call wrote may be read.
    bool Answered() const;

  private:
    friend class CDeadlineKsControl;
    // Queued, running, answered or given up (CDeadlineKsControl's own bookkeeping).
    std::atomic<int> m_state{0};
    HRESULT m_hr = E_PENDING; // written by the request thread before the state says answered
    // Set when the driver comes back from it, also after its caller stopped waiting.
    std::shared_ptr<CCameraCallReturn> m_return;
    // When its caller stops waiting (GetTickCount64 time): past it, a call still with the driver
    // counts as unanswered even before its caller has noticed.
    std::atomic<uint64_t> m_deadlineMs{0};
    std::shared_ptr<CCallSignal> m_signal; // set before it is posted
};

class CDeadlineKsControl : public Microsoft::WRL::RuntimeClass<IKsControl>
{
  public:
    explicit CDeadlineKsControl(IKsControl *device);

    // From now on, requests may run for budgetMs (platform clock) in all.
    void Arm(DWORD budgetMs);
    // The start-up's budget no longer applies (scoped requests stay bounded).
    void Disarm();
    // While armed: the request under way stops being waited for and no later one reaches the
    // driver (the transform is shutting down). Does nothing once disarmed. Any thread.
    void Abort();
    // Armed and out of time: a request found the deadline passed (on entry, while waited for or on
    // its return), or Abort ended the wait.
    bool Expired() const { return m_expired.load(); }
    bool Aborted() const { return m_aborted.load(); }
    // Armed and out of time now: aborted, or the budget passed on the platform clock, also when no
    // request has come since (from then on every request is refused, as after Expired).
    bool TimeIsUp() { return OutOfTime(); }
    // Requests answered without reaching the driver.
    uint64_t Refused() const { return m_refused.load(); }
    // Requests the driver still had when they stopped being waited for.
    uint64_t Abandoned() const { return m_abandoned.load(); }
    // Bounded requests being waited for now (queued or with the driver).
    uint64_t Waiting() const { return m_waiting.load(); }

    // Runs a call to the camera on the road a KS request of this thread would take: bounded while
    // armed or inside a CCameraRequestBound scope, else directly. The call's result, or
    // kWaitTimeoutResult when it was given up or refused (the call then must not be read).
    HRESULT Run(const std::shared_ptr<CCameraCall> &call);

    STDMETHOD(KsProperty)
    (PKSPROPERTY property, ULONG propertyLength, LPVOID data, ULONG dataLength, ULONG *bytesReturned) override;
    STDMETHOD(KsMethod)
    (PKSMETHOD method, ULONG methodLength, LPVOID data, ULONG dataLength, ULONG *bytesReturned) override;
    // Events go straight to the driver even while armed: it keeps the event data's address as the
    // registration's key, so the data cannot be copied. Nothing in the start-up sends one.
    STDMETHOD(KsEvent)(PKSEVENT event, ULONG eventLength, LPVOID data, ULONG dataLength, ULONG *bytesReturned) override;

  private:
    class CRequestThread;
    ~CDeadlineKsControl() override;
    // Whether start-up requests are refused: armed and out of time, or aborted. The first time the
    // time is seen used up, says so in the log.
    bool OutOfTime();
    // A property (method when `method`) request through the deadline.
    HRESULT Forward(bool method, void *header, ULONG headerLength, LPVOID data, ULONG dataLength, ULONG *bytesReturned);
    // Hands the call to the request thread and waits for its answer until the deadline. How the
    // wait ended: answered, given up before the driver had it, or given up while it did.
    enum class Ending { Answered, NeverSent, WithDriver };
    HRESULT RunBounded(const std::shared_ptr<CCameraCall> &call, uint64_t deadlineMs, bool startup,
                       Ending *ending = nullptr);
    enum class WaitEnd { Answered, TimeUp, Aborted };
    WaitEnd WaitForAnswer(CCameraCall &call, uint64_t deadlineMs, bool startup);
    // The start-up's road and a scope's road.
    HRESULT RunStartup(const std::shared_ptr<CCameraCall> &call, uint64_t deadlineMs);
    HRESULT RunScoped(const std::shared_ptr<CCameraCall> &call, CCameraRequestBound &scope);
    // A start-up request stopped being waited for (`aborted`: by Abort, else by the deadline).
    void GiveUp(bool aborted);

    Microsoft::WRL::ComPtr<IKsControl> m_device;
    std::shared_ptr<CCallSignal> m_signal; // every call's; Abort signals it too
    std::atomic<uint64_t> m_deadlineMs{0}; // GetTickCount64 time; 0 while not armed
    std::atomic<DWORD> m_budgetMs{0};
    std::atomic<bool> m_expired{false};
    std::atomic<bool> m_aborted{false};
    std::atomic<uint64_t> m_refused{0};
    std::atomic<uint64_t> m_abandoned{0};
    std::atomic<uint64_t> m_waiting{0};
    std::atomic<bool> m_bStuckLogged{false}; // the request thread's stuck call was reported
    // Started by the first bounded request, stopped by the destructor. A thread still in the
    // driver then is left to end on its own (it holds its own share).
    std::shared_ptr<CRequestThread> m_requestThread;
};
