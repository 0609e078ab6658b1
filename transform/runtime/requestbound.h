// The deadline of the camera requests a thread makes on the transform's own account (a frame
// step, a pin thread, a poll, Shutdown): inside the scope each request, and each wait for the
// control-request lock, ends by the scope's deadline (platform clock) rather than whenever the
// camera answers. Nested scopes keep the earlier deadline.
#pragma once

#include <cstdint>

#include <windows.h>

class CCameraRequestBound
{
  public:
    // `who` names the caller in the log; it must outlive the scope (a literal). `lockWaitMs` caps
    // each wait for the control-request lock inside the scope (0: only a free lock is taken).
    CCameraRequestBound(DWORD boundMs, const char *who, DWORD lockWaitMs = INFINITE);
    ~CCameraRequestBound();
    CCameraRequestBound(const CCameraRequestBound &) = delete;
    CCameraRequestBound &operator=(const CCameraRequestBound &) = delete;

    // The innermost scope of this thread, or null.
    static CCameraRequestBound *Current();
    static bool Active() { return Current() != nullptr; }
    // Time the innermost scope has left; INFINITE outside any scope.
    static DWORD RemainingMs();
    // The innermost scope's cap on a wait for the control-request lock; INFINITE outside any scope.
    static DWORD LockWaitCapMs();

    uint64_t DeadlineMs() const { return m_deadlineMs; } // GetTickCount64 time
    const char *Who() const { return m_who; }
    // Requests of this scope given up or refused, its nested scopes' included.
    uint64_t Missed() const { return m_missed; }
    void CountMiss() { ++m_missed; }

  private:
    uint64_t m_deadlineMs;
    DWORD m_lockWaitMs;
    const char *m_who;
    uint64_t m_missed = 0;
    CCameraRequestBound *m_outer;
};
