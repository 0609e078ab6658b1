#include "runtime/requestlock.h"

#include <algorithm>
#include <chrono>

#include <platform/clock.h>

#include "runtime/logging.h"
#include "runtime/requestbound.h"
#include "runtime/timeouts.h"

bool CRequestLock::TryLockLocked(std::unique_lock<std::mutex> &lock, DWORD timeoutMs)
{
    const DWORD self = GetCurrentThreadId();
    const uint64_t deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        if (m_depth == 0 || m_owner == self) {
            m_owner = self;
            ++m_depth;
            return true;
        }
        const uint64_t now = GetTickCount64();
        if (now >= deadline) return false;
        // Short slices: a test clock moves without telling anyone.
        m_free.wait_for(lock, platform::ClockRecheckSlice(deadline - now));
    }
}

bool CRequestLock::TryLockFor(DWORD timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return TryLockLocked(lock, timeoutMs);
}

bool CRequestLock::TryLockFor(DWORD timeoutMs, Pending pending)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (TryLockLocked(lock, timeoutMs)) return true;
    // Still taken (checked under the same lock the holder's last Unlock takes), so the holder
    // will see it.
    auto same =
        std::find_if(m_pending.begin(), m_pending.end(), [&](const Pending &p) { return p.key == pending.key; });
    if (same != m_pending.end())
        *same = std::move(pending);
    else
        m_pending.push_back(std::move(pending));
    return false;
}

void CRequestLock::Unlock()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_depth == 0 || m_owner != GetCurrentThreadId()) return;
    // The kept work runs before anyone else can take the lock, in the order it was kept; more
    // may come while it runs.
    while (m_depth == 1 && !m_pending.empty()) {
        std::vector<Pending> work;
        work.swap(m_pending);
        lock.unlock();
        for (auto &item : work) {
            LogPrint("<CAutoLock> <g_KsRequestLock> thread %lu does the kept %s\n",
                     static_cast<unsigned long>(GetCurrentThreadId()), item.key.c_str());
            try {
                item.work();
            } catch (...) {
                LogError("<CAutoLock> <g_KsRequestLock> the kept %s failed\n", item.key.c_str());
            }
        }
        lock.lock();
    }
    if (--m_depth == 0) m_owner = 0;
    lock.unlock();
    m_free.notify_one();
}

bool CRequestLock::HeldByCaller() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_depth != 0 && m_owner == GetCurrentThreadId();
}

size_t CRequestLock::PendingCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pending.size();
}

DWORD RequestLockWaitMs()
{
    return std::min(
        {CCameraRequestBound::RemainingMs(), CCameraRequestBound::LockWaitCapMs(), kKsRequestLockTimeoutMs});
}
