// The lock control requests take (g_KsRequestLock): recursive on one thread, and every wait for it
// is bounded on the platform clock, so a request the camera holds keeps only its own caller
// waiting; whoever else wants the lock gives up at its bound.
#pragma once

#include <condition_variable>
#include <mutex>

#include <windows.h>

class CRequestLock
{
  public:
    // True once taken (again, by its owner); false when `timeoutMs` ran out first.
    bool TryLockFor(DWORD timeoutMs);
    void Unlock();
    bool HeldByCaller() const;

  private:
    mutable std::mutex m_mutex; // guards m_owner and m_depth
    std::condition_variable m_free;
    DWORD m_owner = 0;
    unsigned m_depth = 0;
};

// How long a caller waits for g_KsRequestLock: what its camera-request scope has left
// (CCameraRequestBound) within the scope's cap, never more than kKsRequestLockTimeoutMs.
DWORD RequestLockWaitMs();
