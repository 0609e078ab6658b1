// A lock whose wait is bounded, for holders that may keep it across long, bounded waits of
// their own. Built on a mutex and a condition variable rather than a timed mutex, whose timed
// acquisition the thread checker does not see.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <windows.h>

class CBoundedLock
{
  public:
    // True once taken; false when `timeoutMs` ran out first.
    bool TryLockFor(DWORD timeoutMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_free.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !m_held; })) return false;
        m_held = true;
        return true;
    }
    void Unlock()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_held = false;
        }
        m_free.notify_one();
    }

    // Holds the lock for the life of the scope when it could be taken in time.
    class Scope
    {
      public:
        Scope(CBoundedLock &lock, DWORD timeoutMs) : m_lock(lock), m_bOwned(lock.TryLockFor(timeoutMs)) {}
        ~Scope()
        {
            if (m_bOwned) m_lock.Unlock();
        }
        bool Owned() const { return m_bOwned; }
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

      private:
        CBoundedLock &m_lock;
        bool m_bOwned;
    };

  private:
    std::mutex m_mutex; // guards m_held
    std::condition_variable m_free;
    bool m_held = false;
};
