// The source's IKsControl with a deadline in front: once the deadline has passed, every request
// answers the timeout result without reaching the driver. Start-up arms it so that a camera that
// answers too slowly fails the start instead of holding the pipeline for minutes.
#pragma once

#include <atomic>
#include <cstdint>

#include <ksproxy.h>
#include <windows.h>
#include <wrl/client.h>
#include <wrl/implements.h>

class CDeadlineKsControl : public Microsoft::WRL::RuntimeClass<IKsControl>
{
  public:
    explicit CDeadlineKsControl(IKsControl *device) : m_device(device) {}

    // From now on, requests may run for budgetMs (platform clock) in all.
    void Arm(DWORD budgetMs);
    // Requests go to the driver again whatever the time.
    void Disarm();
    // Armed and out of time: a request found the deadline passed (on entry or on its return).
    bool Expired() const { return m_expired.load(); }
    // Requests answered without reaching the driver.
    uint64_t Refused() const { return m_refused.load(); }

    STDMETHOD(KsProperty)
    (PKSPROPERTY property, ULONG propertyLength, LPVOID data, ULONG dataLength, ULONG *bytesReturned) override;
    STDMETHOD(KsMethod)
    (PKSMETHOD method, ULONG methodLength, LPVOID data, ULONG dataLength, ULONG *bytesReturned) override;
    STDMETHOD(KsEvent)(PKSEVENT event, ULONG eventLength, LPVOID data, ULONG dataLength, ULONG *bytesReturned) override;

  private:
    ~CDeadlineKsControl() override = default;
    // Whether the deadline has passed; the first time it is seen, says so in the log.
    bool OutOfTime();
    template <typename Call> HRESULT Forward(Call &&call);

    Microsoft::WRL::ComPtr<IKsControl> m_device;
    std::atomic<uint64_t> m_deadlineMs{0}; // GetTickCount64 time; 0 while not armed
    std::atomic<DWORD> m_budgetMs{0};
    std::atomic<bool> m_expired{false};
    std::atomic<uint64_t> m_refused{0};
};
