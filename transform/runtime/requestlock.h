// A camera's control-request lock: recursive on one thread, and every wait for it is bounded on
// the platform clock, so a request the camera holds keeps only its own caller waiting; whoever
// else wants the lock gives up at its bound. Each transform has its own (everything the lock
// guards is one camera's), so no camera ever waits for another's requests.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <windows.h>

class CRequestLock
{
  public:
    // Work a waiter could not do because the lock stayed taken past its bound.
    struct Pending {
        std::string key; // a newer work of the same key replaces the one still kept
        // True once done; false when the camera did not answer it, so it stays due.
        std::function<bool()> work;
        Pending(std::string k, std::function<bool()> w) : key(std::move(k)), work(std::move(w)) {}
        // Work that asks nothing of the camera is done once run.
        template <class F>
        requires std::is_void_v<std::invoke_result_t<F &>> Pending(std::string k, F f)
            : key(std::move(k)), work([f = std::move(f)]() mutable {
                  f();
                  return true;
              })
        {
        }
    };

    // True once taken (again, by its owner); false when `timeoutMs` ran out first. Whoever takes
    // the free lock first does the work still due.
    bool TryLockFor(DWORD timeoutMs);
    // The same; when the wait gives up, `pending` is kept and the holder runs it, still holding
    // the lock, before it lets the lock go: nothing a bounded wait gives up is lost.
    bool TryLockFor(DWORD timeoutMs, Pending pending);
    void Unlock();
    bool HeldByCaller() const;
    // The caller holds the lock and ran `work`, which the camera did not answer: the next taker
    // of the free lock does it again.
    void KeepDue(Pending work);
    // Work kept for the holder or due for the next taker, not done yet.
    size_t PendingCount() const;
    bool HasDue() const;

  private:
    bool TryLockLocked(std::unique_lock<std::mutex> &lock, DWORD timeoutMs);
    // Runs `work` (the lock held, m_mutex not); what the camera did not answer becomes due.
    void RunKept(std::vector<Pending> &work, std::unique_lock<std::mutex> &lock);
    bool TakeAndRunDue(std::unique_lock<std::mutex> &lock, DWORD timeoutMs);

    mutable std::mutex m_mutex; // guards m_owner, m_depth, m_pending and m_due
    std::condition_variable m_free;
    DWORD m_owner = 0;
    unsigned m_depth = 0;
    // Kept only while the lock is taken; the last Unlock runs it first.
    std::vector<Pending> m_pending;
    // Run and not answered: the next first taking of the lock runs it before anything else.
    std::vector<Pending> m_due;
};

// How long a caller waits for a request lock: what its camera-request scope has left
// (CCameraRequestBound) within the scope's cap, never more than kKsRequestLockTimeoutMs.
DWORD RequestLockWaitMs();
