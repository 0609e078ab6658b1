// The frame-task executor of an output pin: a fixed set of worker threads that start tasks in
// the order they were submitted, so a task that waits for its predecessor can never hold up
// the one it waits for.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

#include <windows.h>

namespace boost::asio
{
class thread_pool;
}

class CTaskExecutor
{
  public:
    // Makes an executor with `threads` workers: E_INVALIDARG for 0, E_OUTOFMEMORY when the
    // workers cannot be made.
    static HRESULT Create(uint32_t threads, std::unique_ptr<CTaskExecutor> *out);
    // Ends after every submitted task has finished.
    ~CTaskExecutor();
    CTaskExecutor(const CTaskExecutor &) = delete;
    CTaskExecutor &operator=(const CTaskExecutor &) = delete;

    // Queues a task; the future becomes ready when it has run and carries what it threw. Throws
    // (std::bad_alloc) when the task cannot be queued.
    std::shared_future<void> Submit(std::function<void()> task);
    // Waits until no submitted task is queued or running.
    void WaitForAll();
    // The same, for at most `timeoutMs` of the platform clock; false when tasks remain.
    bool WaitForAll(DWORD timeoutMs);
    uint32_t ThreadCount() const { return m_threads; }

    // Test seam: replaces the creation of the workers; the hook answers the result for a
    // requested count (S_OK goes on to make them). Null restores the default.
    using CreateHook = std::function<HRESULT(uint32_t threads)>;
    static void SetCreateHook(CreateHook hook);

  private:
    explicit CTaskExecutor(uint32_t threads);
    void TaskDone();

    uint32_t m_threads;
    std::unique_ptr<boost::asio::thread_pool> m_pool;
    std::mutex m_lock;
    std::condition_variable m_idle;
    uint64_t m_pending = 0;
};

// Frame steps of one pin in flight on any road (a task counts from its admission), so that a
// flush can wait, bounded, until none runs.
class CStepCounter
{
  public:
    void Enter();
    void Leave();
    // True once no step is in flight; false when `timeoutMs` of the platform clock ran out first.
    bool WaitIdle(DWORD timeoutMs);
    int32_t Count();

    // Counts one step for the life of the scope.
    class Scope
    {
      public:
        explicit Scope(CStepCounter &counter) : m_counter(counter) { m_counter.Enter(); }
        ~Scope() { m_counter.Leave(); }
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

      private:
        CStepCounter &m_counter;
    };

  private:
    std::mutex m_lock; // guards m_count
    std::condition_variable m_idle;
    int32_t m_count = 0;
};

// The worker count of a frame-task executor for this machine: processors minus two, at least
// one, at most eight.
uint32_t GetExecutorThreadCount();
