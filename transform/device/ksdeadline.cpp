#include "device/ksdeadline.h"

#include "runtime/logging.h"
#include "runtime/timeouts.h"

void CDeadlineKsControl::Arm(DWORD budgetMs)
{
    m_expired = false;
    m_budgetMs = budgetMs;
    m_deadlineMs = GetTickCount64() + budgetMs;
}

void CDeadlineKsControl::Disarm()
{
    m_deadlineMs = 0;
    m_expired = false;
}

bool CDeadlineKsControl::OutOfTime()
{
    if (m_expired) return true;
    const uint64_t deadline = m_deadlineMs.load();
    if (deadline == 0 || GetTickCount64() < deadline) return false;
    if (!m_expired.exchange(true))
        LogError("<DMFT> camera requests ran past the %u ms allowed: no further request reaches the driver\n",
                 unsigned(m_budgetMs.load()));
    return true;
}

template <typename Call> HRESULT CDeadlineKsControl::Forward(Call &&call)
{
    if (!m_device) return E_POINTER;
    if (OutOfTime()) {
        ++m_refused;
        return kWaitTimeoutResult;
    }
    const HRESULT hr = call(m_device.Get());
    OutOfTime(); // a slow answer may be the one that used the time up
    return hr;
}

STDMETHODIMP CDeadlineKsControl::KsProperty(PKSPROPERTY property, ULONG propertyLength, LPVOID data, ULONG dataLength,
                                            ULONG *bytesReturned)
{
    return Forward([&](IKsControl *device) {
        return device->KsProperty(property, propertyLength, data, dataLength, bytesReturned);
    });
}

STDMETHODIMP CDeadlineKsControl::KsMethod(PKSMETHOD method, ULONG methodLength, LPVOID data, ULONG dataLength,
                                          ULONG *bytesReturned)
{
    return Forward(
        [&](IKsControl *device) { return device->KsMethod(method, methodLength, data, dataLength, bytesReturned); });
}

STDMETHODIMP CDeadlineKsControl::KsEvent(PKSEVENT event, ULONG eventLength, LPVOID data, ULONG dataLength,
                                         ULONG *bytesReturned)
{
    return Forward(
        [&](IKsControl *device) { return device->KsEvent(event, eventLength, data, dataLength, bytesReturned); });
}
