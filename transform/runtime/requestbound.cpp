#include "runtime/requestbound.h"

#include <algorithm>

#include "runtime/logging.h"

namespace
{
thread_local CCameraRequestBound *t_bound = nullptr;
} // namespace

CCameraRequestBound::CCameraRequestBound(DWORD boundMs, const char *who, DWORD lockWaitMs, Bound bound)
    : m_deadlineMs(GetTickCount64() + boundMs), m_lockWaitMs(lockWaitMs), m_who(who ? who : "transform"),
      m_own(bound == Bound::kOwn), m_outer(t_bound)
{
    if (m_outer && bound == Bound::kNested) {
        m_deadlineMs = std::min(m_deadlineMs, m_outer->m_deadlineMs);
        m_lockWaitMs = std::min(m_lockWaitMs, m_outer->m_lockWaitMs);
    }
    t_bound = this;
}

CCameraRequestBound::~CCameraRequestBound()
{
    t_bound = m_outer;
    if (!m_outer || m_own) return;
    m_outer->m_refused += m_refused;
    m_outer->m_givenUp += m_givenUp;
    try {
        m_outer->m_late.insert(m_outer->m_late.end(), m_late.begin(), m_late.end());
    } catch (...) {
        // Only the outer scope's wait for late answers is lost; its counts stand.
    }
}

void CCameraRequestBound::CountGivenUp(std::shared_ptr<const CCameraCallReturn> late)
{
    ++m_givenUp;
    if (!late) return;
    try {
        m_late.push_back(std::move(late));
    } catch (...) {
    }
}

CCameraRequestBound *CCameraRequestBound::Current()
{
    return t_bound;
}

DWORD CCameraRequestBound::RemainingMs()
{
    if (!t_bound) return INFINITE;
    const uint64_t now = GetTickCount64();
    if (now >= t_bound->m_deadlineMs) return 0;
    return DWORD(std::min<uint64_t>(t_bound->m_deadlineMs - now, INFINITE - 1));
}

DWORD CCameraRequestBound::LockWaitCapMs()
{
    return t_bound ? t_bound->m_lockWaitMs : INFINITE;
}

COneShotAnswer::Earlier COneShotAnswer::Look(const char *who)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_late.empty()) return Earlier::Nothing;
    for (const auto &late : m_late)
        if (!late->returned.load()) return Earlier::StillWithCamera;
    m_late.clear();
    LogPrint("<DMFT> %s: the camera answered it late; it is not sent again\n", who);
    return Earlier::AnsweredLate;
}

bool COneShotAnswer::Done(const CCameraRequestBound &scope)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_late.clear();
    if (scope.GivenUp() == 0) return scope.Refused() == 0;
    // The camera had it: its answer ends the fix whenever it comes, so the fix is not sent again
    // meanwhile (each try would stall a frame for a whole bound). Requests refused after it were
    // refused because the camera still had it.
    const auto &late = scope.LateAnswers();
    if (late.size() != scope.GivenUp()) return false; // nothing to watch one of them by: tried again
    bool all = true;
    for (const auto &answer : late)
        all = all && answer->returned.load();
    if (!all) m_late = late;
    return all;
}

void COneShotAnswer::Forget()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_late.clear();
}
