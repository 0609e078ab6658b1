#include "runtime/requestlock.h"

#include <algorithm>
#include <chrono>

#include "runtime/requestbound.h"
#include "runtime/timeouts.h"

bool CRequestLock::TryLockFor(DWORD timeoutMs)
{
    const DWORD self = GetCurrentThreadId();
    const uint64_t deadline = GetTickCount64() + timeoutMs;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (m_depth == 0 || m_owner == self) {
            m_owner = self;
            ++m_depth;
            return true;
        }
        const uint64_t now = GetTickCount64();
        if (now >= deadline) return false;
        // Short slices: a test clock moves without telling anyone.
        m_free.wait_for(lock, std::chrono::milliseconds(std::min<uint64_t>(deadline - now, 50)));
    }
}

void CRequestLock::Unlock()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_depth == 0 || m_owner != GetCurrentThreadId()) return;
        if (--m_depth == 0) m_owner = 0;
    }
    m_free.notify_one();
}

bool CRequestLock::HeldByCaller() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_depth != 0 && m_owner == GetCurrentThreadId();
}

DWORD RequestLockWaitMs()
{
    return std::min(
        {CCameraRequestBound::RemainingMs(), CCameraRequestBound::LockWaitCapMs(), kKsRequestLockTimeoutMs});
}
