#include "processing/processorlock.h"

#include <algorithm>
#include <chrono>

#include <platform/clock.h>

#include "runtime/logging.h"

void CProcessorFault::Mark()
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_faulted.store(true);
    }
    m_changed.notify_all();
}

size_t CProcessorFault::Waiters() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_waiters;
}

HRESULT CProcessorLock::Lock(DWORD timeoutMs)
{
    const DWORD self = GetCurrentThreadId();
    HRESULT hr = S_OK;
    {
        std::unique_lock<std::mutex> guard(m_fault.m_mutex);
        const ULONGLONG deadline = GetTickCount64() + timeoutMs;
        bool waiting = false;
        for (;;) {
            // A faulted processor's locks are never handed out again, not even to the thread that
            // faulted while holding them: what they guard was left half done.
            if (m_fault.m_faulted.load()) {
                hr = kProcessorFaultedResult;
                break;
            }
            if (m_depth == 0 || m_owner == self) {
                m_owner = self;
                ++m_depth;
                break;
            }
            const ULONGLONG now = GetTickCount64();
            if (now >= deadline) {
                hr = kWaitTimeoutResult;
                break;
            }
            if (!waiting) ++m_fault.m_waiters;
            waiting = true;
            // The clock is read again now and then: a test clock moves without waking anyone.
            m_fault.m_changed.wait_for(guard, platform::ClockRecheckSlice(deadline - now));
        }
        if (waiting) --m_fault.m_waiters;
    }
    if (hr == kProcessorFaultedResult)
        LOG_PREFIXED("%s not taken: the processor faulted", m_name);
    else if (hr != S_OK)
        LOG_PREFIXED("%s not taken within %u ms", m_name, unsigned(timeoutMs));
    return hr;
}

void CProcessorLock::Unlock()
{
    {
        std::lock_guard<std::mutex> guard(m_fault.m_mutex);
        if (m_depth == 0 || m_owner != GetCurrentThreadId()) return;
        if (--m_depth != 0) return;
        m_owner = 0;
    }
    m_fault.m_changed.notify_all();
}
