// The deadline of the camera requests a thread makes on the transform's own account (a frame
// step, a pin thread, a poll, Shutdown): inside the scope each request, and each wait for the
// control-request lock, ends by the scope's deadline (platform clock) rather than whenever the
// camera answers. Nested scopes keep the earlier deadline.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <windows.h>

// Set once the camera has come back from a call that was given up on: its late answer.
struct CCameraCallReturn {
    std::atomic<bool> returned{false};
};

class CCameraRequestBound
{
  public:
    // A scope of work kept for later: its requests get a bound of their own, whatever is left of
    // the scope around it (the holder that runs the work may have spent its own), and its misses
    // are its own too.
    enum class Bound { kNested, kOwn };
    // `who` names the caller in the log; it must outlive the scope (a literal). `lockWaitMs` caps
    // each wait for the control-request lock inside the scope (0: only a free lock is taken).
    CCameraRequestBound(DWORD boundMs, const char *who, DWORD lockWaitMs = INFINITE, Bound bound = Bound::kNested);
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
    uint64_t Missed() const { return m_refused + m_givenUp; }
    // Requests that never reached the camera: refused at once, or the lock or mutex they need
    // stayed busy.
    uint64_t Refused() const { return m_refused; }
    void CountRefused() { ++m_refused; }
    // Requests the camera had when their wait ended; `late` tells when the camera comes back.
    uint64_t GivenUp() const { return m_givenUp; }
    void CountGivenUp(std::shared_ptr<const CCameraCallReturn> late);
    // The given-up requests' late answers, for whoever waits for them past the scope.
    const std::vector<std::shared_ptr<const CCameraCallReturn>> &LateAnswers() const { return m_late; }

  private:
    uint64_t m_deadlineMs;
    DWORD m_lockWaitMs;
    const char *m_who;
    uint64_t m_refused = 0;
    uint64_t m_givenUp = 0;
    bool m_own;
    std::vector<std::shared_ptr<const CCameraCallReturn>> m_late;
    CCameraRequestBound *m_outer;
};

// A one-shot fix is sent until the camera has answered it once: an answer in time or a late one,
// an error or not, ends it; only a request that never reached the camera, or that the camera
// still has, keeps it due. So a camera that always answers late stalls one frame per arming.
class COneShotAnswer
{
  public:
    // One try: `send` runs inside a request scope (`boundMs`, `who` naming it in the log, `bound`),
    // unless the camera still has the earlier try's request or has answered it late since. True
    // once done, false while it stays due.
    template <class Send> bool Try(DWORD boundMs, const char *who, CCameraRequestBound::Bound bound, Send &&send)
    {
        switch (Look(who)) {
        case Earlier::AnsweredLate:
            return true;
        case Earlier::StillWithCamera:
            return false;
        case Earlier::Nothing:
            break;
        }
        CCameraRequestBound scope(boundMs, who, INFINITE, bound);
        send();
        return Done(scope);
    }
    // Armed anew: an earlier try's late answer no longer stands for the next.
    void Forget();

  private:
    // What became of the earlier try, looked at before the next one (a late answer is logged).
    enum class Earlier { Nothing, StillWithCamera, AnsweredLate };
    Earlier Look(const char *who);
    // After a try made inside `scope`: true when it is done, false when it stays due.
    bool Done(const CCameraRequestBound &scope);

    std::mutex m_lock; // guards m_late
    std::vector<std::shared_ptr<const CCameraCallReturn>> m_late;
};
