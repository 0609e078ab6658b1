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

namespace
{

std::vector<CRequestLock::Pending>::iterator FindKey(std::vector<CRequestLock::Pending> &list, const std::string &key)
{
    return std::find_if(list.begin(), list.end(), [&](const CRequestLock::Pending &p) { return p.key == key; });
}

// A newer work of a key takes the place of the older one.
void Keep(std::vector<CRequestLock::Pending> &list, CRequestLock::Pending work)
{
    auto same = FindKey(list, work.key);
    if (same != list.end())
        *same = std::move(work);
    else
        list.push_back(std::move(work));
}

} // namespace

void CRequestLock::RunKept(std::vector<Pending> &work, std::unique_lock<std::mutex> &lock)
{
    lock.unlock();
    std::vector<Pending> unanswered;
    for (auto &item : work) {
        bool done = false;
        try {
            done = item.work();
        } catch (...) {
            LogError("<CAutoLock> <g_KsRequestLock> the kept %s failed\n", item.key.c_str());
            continue;
        }
        const unsigned long self = static_cast<unsigned long>(GetCurrentThreadId());
        if (done) {
            LogPrint("<CAutoLock> <g_KsRequestLock> thread %lu did the kept %s\n", self, item.key.c_str());
            continue;
        }
        LogPrint("<CAutoLock> <g_KsRequestLock> thread %lu: the camera did not answer the kept %s; it stays due\n",
                 self, item.key.c_str());
        unanswered.push_back(std::move(item));
    }
    lock.lock();
    // A newer work of the same key, kept meanwhile, is the one that counts.
    for (auto &item : unanswered)
        if (FindKey(m_pending, item.key) == m_pending.end() && FindKey(m_due, item.key) == m_due.end())
            m_due.push_back(std::move(item));
}

bool CRequestLock::TakeAndRunDue(std::unique_lock<std::mutex> &lock, DWORD timeoutMs)
{
    if (!TryLockLocked(lock, timeoutMs)) return false;
    if (m_depth == 1 && !m_due.empty()) {
        std::vector<Pending> due;
        due.swap(m_due);
        RunKept(due, lock);
    }
    return true;
}

bool CRequestLock::TryLockFor(DWORD timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return TakeAndRunDue(lock, timeoutMs);
}

bool CRequestLock::TryLockFor(DWORD timeoutMs, Pending pending)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The newer work of a key stands for the older one, whoever does it.
    if (auto due = FindKey(m_due, pending.key); due != m_due.end()) m_due.erase(due);
    if (TakeAndRunDue(lock, timeoutMs)) return true;
    // Still taken (checked under the same lock the holder's last Unlock takes), so the holder
    // will see it.
    Keep(m_pending, std::move(pending));
    return false;
}

void CRequestLock::KeepDue(Pending work)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (FindKey(m_pending, work.key) != m_pending.end()) return;
    Keep(m_due, std::move(work));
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
        RunKept(work, lock);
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
    return m_pending.size() + m_due.size();
}

bool CRequestLock::HasDue() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_due.empty();
}

DWORD RequestLockWaitMs()
{
    return std::min(
        {CCameraRequestBound::RemainingMs(), CCameraRequestBound::LockWaitCapMs(), kKsRequestLockTimeoutMs});
}
