// The locks of one video processor. A guarded call that faults never lets go of what it held, so
// these locks do not wait for a holder that is gone: once the processor is marked faulted every
// waiter gives up at once (and every later taker at the door), and no wait lasts longer than the
// frame-task bound, read on the platform clock, whatever the holder does.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include <windows.h>

#include "runtime/timeouts.h"

// What a lock of a faulted processor answers: the caller goes on without the processor.
inline constexpr HRESULT kProcessorFaultedResult = E_ABORT;

// The fault mark one processor's locks share.
class CProcessorFault
{
  public:
    CProcessorFault() = default;
    CProcessorFault(const CProcessorFault &) = delete;
    CProcessorFault &operator=(const CProcessorFault &) = delete;

    bool Faulted() const { return m_faulted.load(); }
    // Marks the processor faulted for good and wakes every waiter of its locks.
    void Mark();
    // Threads waiting for one of the processor's locks right now (tests wait for a waiter).
    size_t Waiters() const;

  private:
    friend class CProcessorLock;

    mutable std::mutex m_mutex; // guards m_waiters and the owner and depth of every lock of the processor
    std::condition_variable m_changed;
    std::atomic<bool> m_faulted{false}; // set under m_mutex, so no waiter misses it
    size_t m_waiters = 0;
};

// A recursive lock of one processor.
class CProcessorLock
{
  public:
    CProcessorLock(CProcessorFault &fault, const char *name) : m_fault(fault), m_name(name) {}
    CProcessorLock(const CProcessorLock &) = delete;
    CProcessorLock &operator=(const CProcessorLock &) = delete;

    // S_OK once taken; kProcessorFaultedResult when the processor is or becomes faulted first;
    // kWaitTimeoutResult when `timeoutMs` ran out. A refusal is logged with the lock's name.
    HRESULT Lock(DWORD timeoutMs = kFrameTaskTimeoutMs);
    void Unlock();

    // Holds the lock for the life of the scope when it could be taken; the guarded work runs
    // only when Held().
    class Scope
    {
      public:
        explicit Scope(CProcessorLock &lock, DWORD timeoutMs = kFrameTaskTimeoutMs)
            : m_lock(lock), m_hr(lock.Lock(timeoutMs))
        {
        }
        ~Scope()
        {
            if (Held()) m_lock.Unlock();
        }
        bool Held() const { return m_hr == S_OK; }
        HRESULT Result() const { return m_hr; }
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

      private:
        CProcessorLock &m_lock;
        const HRESULT m_hr;
    };

  private:
    CProcessorFault &m_fault;
    const char *const m_name;
    DWORD m_owner = 0;    // guarded by m_fault.m_mutex
    unsigned m_depth = 0; // guarded by m_fault.m_mutex
};
