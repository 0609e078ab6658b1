// The source's IKsControl with a deadline in front, for the start-up. While armed, a property or
// method request runs on a request thread with copies of the caller's buffers, and the caller
// waits for it only until the deadline (or until Abort): a camera that never answers cannot hold
// the start-up or the transform lock. A request given up on keeps running on its own copies and
// its late answer is dropped. Once the time is up every request answers the timeout result
// without reaching the driver. Disarmed, requests go to the driver directly, on the caller's
// thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include <ksproxy.h>
#include <platform/handles.h>
#include <windows.h>
#include <wrl/client.h>
#include <wrl/implements.h>

class CDeadlineKsControl : public Microsoft::WRL::RuntimeClass<IKsControl>
{
  public:
    explicit CDeadlineKsControl(IKsControl *device);

    // From now on, requests may run for budgetMs (platform clock) in all.
    void Arm(DWORD budgetMs);
    // Requests go to the driver again whatever the time.
    void Disarm();
    // While armed: the request under way stops being waited for and no later one reaches the
    // driver (the transform is shutting down). Does nothing once disarmed. Any thread.
    void Abort();
    // Armed and out of time: a request found the deadline passed (on entry, while waited for or on
    // its return), or Abort ended the wait.
    bool Expired() const { return m_expired.load(); }
    bool Aborted() const { return m_aborted.load(); }
    // Requests answered without reaching the driver.
    uint64_t Refused() const { return m_refused.load(); }
    // Requests the driver still had when they stopped being waited for.
    uint64_t Abandoned() const { return m_abandoned.load(); }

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
    // Whether requests are refused: armed and out of time, or aborted. The first time the time is
    // seen used up, says so in the log.
    bool OutOfTime();
    // A property (method when `method`) request through the deadline.
    HRESULT Forward(bool method, void *header, ULONG headerLength, LPVOID data, ULONG dataLength, ULONG *bytesReturned);
    // Hands the request to the request thread and waits for its answer until the deadline.
    HRESULT RunBounded(bool method, const void *header, ULONG headerLength, LPVOID data, ULONG dataLength,
                       ULONG *bytesReturned, uint64_t deadlineMs);
    // A request stopped being waited for (`aborted`: by Abort, else by the deadline).
    void GiveUp(bool aborted);

    Microsoft::WRL::ComPtr<IKsControl> m_device;
    platform::UniqueHandle m_abortEvent;   // manual reset; set by Abort while armed
    std::atomic<uint64_t> m_deadlineMs{0}; // GetTickCount64 time; 0 while not armed
    std::atomic<DWORD> m_budgetMs{0};
    std::atomic<bool> m_expired{false};
    std::atomic<bool> m_aborted{false};
    std::atomic<uint64_t> m_refused{0};
    std::atomic<uint64_t> m_abandoned{0};
    // Started by the first armed request, stopped by Disarm and the destructor.
    std::shared_ptr<CRequestThread> m_requestThread;
};
