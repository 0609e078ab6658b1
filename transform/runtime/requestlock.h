// A camera's control-request lock: recursive on one thread, and every wait for it is bounded on
// the platform clock, so a request the camera holds keeps only its own caller waiting; whoever
// else wants the lock gives up at its bound. Each transform has its own (everything the lock
// guards is one camera's), so no camera ever waits for another's requests.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <windows.h>

class CRequestLock
{
  public:
    // Work a waiter could not do because the lock stayed taken past its bound.
    struct Pending {
        std::string key; // a newer work of the same key replaces the one still kept
        std::function<void()> work;
    };

    // True once taken (again, by its owner); false when `timeoutMs` ran out first.
    bool TryLockFor(DWORD timeoutMs);
    // The same; when the wait gives up, `pending` is kept and the holder runs it, still holding
    // the lock, before it lets the lock go: nothing a bounded wait gives up is lost.
    bool TryLockFor(DWORD timeoutMs, Pending pending);
    void Unlock();
    bool HeldByCaller() const;
    // Work kept for the holder and not run yet.
    size_t PendingCount() const;

  private:
    bool TryLockLocked(std::unique_lock<std::mutex> &lock, DWORD timeoutMs);

    mutable std::mutex m_mutex; // guards m_owner, m_depth and m_pending
    std::condition_variable m_free;
    DWORD m_owner = 0;
    unsigned m_depth = 0;
    // Kept only while the lock is taken; the last Unlock runs it first.
    std::vector<Pending> m_pending;
};

// How long a caller waits for a request lock: what its camera-request scope has left
// (CCameraRequestBound) within the scope's cap, never more than kKsRequestLockTimeoutMs.
DWORD RequestLockWaitMs();
