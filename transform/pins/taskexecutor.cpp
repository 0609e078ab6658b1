#include "pins/taskexecutor.h"

#include <algorithm>
#include <chrono>
#include <new>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <platform/clock.h>

#include "runtime/logging.h"

namespace
{
std::mutex g_hookLock;
CTaskExecutor::CreateHook g_createHook;

// Waits on `changed` until `done` holds or `timeoutMs` of the platform clock ran out. The clock is
// read again now and then (platform::ClockRecheckSlice): a test clock moves without waking anyone.
template <class Done>
bool WaitOnPlatformClock(std::unique_lock<std::mutex> &lock, std::condition_variable &changed, DWORD timeoutMs,
                         Done done)
{
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    while (!done()) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) return false;
        changed.wait_for(lock, platform::ClockRecheckSlice(deadline - now));
    }
    return true;
}
} // namespace

void CTaskExecutor::SetCreateHook(CreateHook hook)
{
    std::lock_guard<std::mutex> lock(g_hookLock);
    g_createHook = std::move(hook);
}

CTaskExecutor::CTaskExecutor(uint32_t threads) : m_threads(threads), m_pool(new boost::asio::thread_pool(threads)) {}

HRESULT CTaskExecutor::Create(uint32_t threads, std::unique_ptr<CTaskExecutor> *out)
{
    if (!out) return E_POINTER;
    out->reset();
    if (threads == 0) return E_INVALIDARG;
    {
        std::lock_guard<std::mutex> lock(g_hookLock);
        if (g_createHook) {
            HRESULT hr = g_createHook(threads);
            if (FAILED(hr)) return hr;
        }
    }
    try {
        out->reset(new CTaskExecutor(threads));
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    } catch (...) {
        // Threads that cannot be started count as memory that cannot be had.
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

CTaskExecutor::~CTaskExecutor()
{
    WaitForAll();
    m_pool->join();
}

std::shared_future<void> CTaskExecutor::Submit(std::function<void()> task)
{
    // The future's shared state keeps the packaged callable for as long as anyone holds the future,
    // and each frame task holds its predecessor's: the body is taken out and dropped once it has run,
    // so a task's captures (sample, pin, the previous future) do not pile up into a chain of every frame.
    auto packaged = std::make_shared<std::packaged_task<void()>>([body = std::move(task)]() mutable {
        std::function<void()> run;
        run.swap(body);
        run();
    });
    std::shared_future<void> done = packaged->get_future().share();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_pending;
    }
    try {
        boost::asio::post(*m_pool, [this, packaged]() {
            (*packaged)();
            TaskDone();
        });
    } catch (...) {
        // Never queued: it must not be waited for.
        TaskDone();
        throw;
    }
    return done;
}

void CTaskExecutor::TaskDone()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (--m_pending == 0) m_idle.notify_all();
}

void CTaskExecutor::WaitForAll()
{
    std::unique_lock<std::mutex> lock(m_lock);
    m_idle.wait(lock, [this] { return m_pending == 0; });
}

bool CTaskExecutor::WaitForAll(DWORD timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_lock);
    return WaitOnPlatformClock(lock, m_idle, timeoutMs, [this] { return m_pending == 0; });
}

void CStepCounter::Enter()
{
    std::lock_guard<std::mutex> lock(m_lock);
    ++m_count;
}

void CStepCounter::Leave()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (--m_count == 0) m_idle.notify_all();
}

bool CStepCounter::WaitIdle(DWORD timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_lock);
    return WaitOnPlatformClock(lock, m_idle, timeoutMs, [this] { return m_count == 0; });
}

int32_t CStepCounter::Count()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_count;
}

uint32_t GetExecutorThreadCount()
{
    SYSTEM_INFO info = {};
    GetSystemInfo(&info);
    DWORD n = info.dwNumberOfProcessors;
    LogPrint("NumberOfProcessors:%d\n", int(n));
    uint32_t count = n >= 3 ? n - 2 : 1;
    return count > 8 ? 8 : count;
}
