// The kernel-object table behind HANDLE: events, mutexes, semaphores, threads. Other areas
// (named mutexes, device notifications) add object kinds by deriving from KObject.
#pragma once

#include <memory>

#include <windef.h>

namespace platform
{

class KObject
{
  public:
    virtual ~KObject() = default;
    // Called with the table lock held: take the object for thread `tid` if it is signalled.
    // Sets *abandoned when a mutex's owner died holding it.
    virtual bool TryAcquire(DWORD tid, bool *abandoned) = 0;
    // Objects whose state changes outside this process (file locks) are polled while waited on.
    virtual bool NeedsPolling() const { return false; }
};

HANDLE InsertHandle(std::shared_ptr<KObject> object);
std::shared_ptr<KObject> LookupHandle(HANDLE handle);
// Wakes every waiter so it re-checks its objects; call after changing an object's state
// (with RunLocked, so the change and the wake are atomic with respect to waits).
void NotifyWaiters();
template <class F> void RunLocked(F &&f);
void LockTable();
void UnlockTable();

template <class F> void RunLocked(F &&f)
{
    LockTable();
    try {
        f();
    } catch (...) {
        UnlockTable();
        throw;
    }
    // Woken under the lock: a waiter that sees the change (say a thread's exit) may let the
    // process end and destroy the condition variable, so nothing may touch it after the unlock.
    NotifyWaiters();
    UnlockTable();
}

} // namespace platform
