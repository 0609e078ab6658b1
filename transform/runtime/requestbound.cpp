#include "runtime/requestbound.h"

#include <algorithm>

namespace
{
thread_local CCameraRequestBound *t_bound = nullptr;
} // namespace

CCameraRequestBound::CCameraRequestBound(DWORD boundMs, const char *who, DWORD lockWaitMs)
    : m_deadlineMs(GetTickCount64() + boundMs), m_lockWaitMs(lockWaitMs), m_who(who ? who : "transform"),
      m_outer(t_bound)
{
    if (m_outer) {
        m_deadlineMs = std::min(m_deadlineMs, m_outer->m_deadlineMs);
        m_lockWaitMs = std::min(m_lockWaitMs, m_outer->m_lockWaitMs);
    }
    t_bound = this;
}

CCameraRequestBound::~CCameraRequestBound()
{
    t_bound = m_outer;
    if (m_outer) m_outer->m_missed += m_missed;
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
