// A list of event handlers whose removal waits for the calls in flight.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::sensors
{

int64_t NextToken();

template <class... Args> class EventSource
{
  public:
    int64_t Add(std::function<void(Args...)> fn)
    {
        auto sub = std::make_shared<Sub>();
        sub->fn = std::move(fn);
        std::lock_guard lock(m_lock);
        int64_t token = NextToken();
        m_subs[token] = sub;
        return token;
    }

    // After Remove returns the handler is not running and will not run again, except on the
    // calling thread itself (a handler that removes itself).
    void Remove(int64_t token)
    {
        std::unique_lock lock(m_lock);
        auto it = m_subs.find(token);
        if (it == m_subs.end()) return;
        auto sub = it->second;
        m_subs.erase(it);
        sub->removed = true;
        const auto me = std::this_thread::get_id();
        m_changed.wait(lock, [&] {
            for (auto &id : sub->running)
                if (id != me) return false;
            return true;
        });
    }

    void Raise(Args... args)
    {
        std::unique_lock lock(m_lock);
        std::vector<std::shared_ptr<Sub>> subs;
        for (auto &[t, s] : m_subs)
            subs.push_back(s);
        const auto me = std::this_thread::get_id();
        for (auto &sub : subs) {
            if (sub->removed) continue;
            sub->running.push_back(me);
            lock.unlock();
            try {
                sub->fn(args...);
            } catch (...) {
                // A failing handler drops the event, as the runtime does.
            }
            lock.lock();
            for (auto it = sub->running.begin(); it != sub->running.end(); ++it)
                if (*it == me) {
                    sub->running.erase(it);
                    break;
                }
            m_changed.notify_all();
        }
    }

    bool Empty()
    {
        std::lock_guard lock(m_lock);
        return m_subs.empty();
    }

  private:
    struct Sub {
        std::function<void(Args...)> fn;
        std::vector<std::thread::id> running;
        bool removed = false;
    };
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::map<int64_t, std::shared_ptr<Sub>> m_subs;
};

} // namespace platform::sensors
