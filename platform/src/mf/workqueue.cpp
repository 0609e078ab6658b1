// Work queues: one shared thread pool for the platform queues; allocated and serial queues are
// strands over their parent that run one item at a time, in the order queued.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include <mfapi.h>
#include <platform/clock.h>
#include <platform/mf.h>

#include "async.h"

namespace mfimpl
{

// ---- async result ----

CAsyncResult::CAsyncResult(IUnknown *object, IMFAsyncCallback *callback, IUnknown *state)
    : m_object(object), m_callback(callback), m_state(state)
{
    if (m_object) m_object->AddRef();
    if (m_callback) m_callback->AddRef();
    if (m_state) m_state->AddRef();
}

CAsyncResult::~CAsyncResult()
{
    if (m_object) m_object->Release();
    if (m_callback) m_callback->Release();
    if (m_state) m_state->Release();
}

STDMETHODIMP CAsyncResult::GetState(IUnknown **ppunkState)
{
    if (!ppunkState) return E_POINTER;
    *ppunkState = m_state;
    if (!m_state) return E_POINTER;
    m_state->AddRef();
    return S_OK;
}
STDMETHODIMP CAsyncResult::GetStatus()
{
    return m_status;
}
STDMETHODIMP CAsyncResult::SetStatus(HRESULT hrStatus)
{
    m_status = hrStatus;
    return S_OK;
}
STDMETHODIMP CAsyncResult::GetObject(IUnknown **ppObject)
{
    if (!ppObject) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_lock);
    *ppObject = m_object;
    if (!m_object) return E_POINTER;
    m_object->AddRef();
    return S_OK;
}
STDMETHODIMP_(IUnknown *) CAsyncResult::GetStateNoAddRef()
{
    return m_state;
}

void CAsyncResult::SetObject(IUnknown *object)
{
    if (object) object->AddRef();
    IUnknown *old;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        old = m_object;
        m_object = object;
    }
    if (old) old->Release();
}

CAsyncResult *AsOurResult(IMFAsyncResult *result)
{
    return dynamic_cast<CAsyncResult *>(result);
}

namespace
{

// Runs one work item and lets go of it (its captures die here, before the caller takes a lock);
// a work item never takes its worker down.
void RunItem(std::function<void()> &fn)
{
    try {
        fn();
    } catch (...) {
    }
    fn = nullptr;
}

// Items go to the worker that went idle last: its processor most likely still holds in cache what
// the previous item touched (a decoder's tables and frame planes), and it wakes fastest. Waking the
// longest idle worker instead moves every frame of a one-frame-at-a-time stream to a cold one.
class ThreadPool
{
  public:
    explicit ThreadPool(size_t threads) : m_workers(threads)
    {
        m_idle.reserve(threads); // going idle never allocates
        for (Worker &worker : m_workers)
            m_threads.emplace_back([this, &worker] { Run(worker); });
        // Ready once every worker waits: the first items already find the idle stack in order.
        std::unique_lock<std::mutex> lock(m_lock);
        m_drained.wait(lock, [this] { return m_idle.size() == m_workers.size(); });
    }
    size_t Size() const { return m_threads.size(); }

    void Post(std::function<void()> fn)
    {
        if (!fn) return; // an empty slot means "nothing handed over" to a waiting worker
        Worker *idle = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            ++m_pending;
            if (m_idle.empty()) {
                m_items.push_back(std::move(fn));
                return; // a busy worker takes it when it finishes
            }
            idle = m_idle.back();
            m_idle.pop_back();
            idle->item = std::move(fn);
        }
        idle->wake.notify_one();
    }

    void Drain()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_drained.wait(lock, [this] { return m_pending == 0; });
    }

  private:
    struct Worker {
        std::condition_variable wake;
        std::function<void()> item; // handed over by Post; guarded by the pool's m_lock
    };

    void Run(Worker &self)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            std::function<void()> fn;
            if (!m_items.empty()) {
                fn = std::move(m_items.front());
                m_items.pop_front();
            } else {
                // Idle in the same hold of the lock that counted the last item done, so a drained
                // pool already has this worker on top of the idle stack.
                m_idle.push_back(&self);
                if (m_idle.size() == m_workers.size()) m_drained.notify_all();
                self.wake.wait(lock, [&self] { return self.item != nullptr; });
                fn = std::move(self.item);
                self.item = nullptr;
            }
            lock.unlock();
            RunItem(fn);
            lock.lock();
            if (--m_pending == 0) m_drained.notify_all();
        }
    }

    std::mutex m_lock;                         // the queue, the idle stack, the workers' hand-over slots and the count
    std::condition_variable m_drained;         // nothing pending, or every worker idle
    std::deque<std::function<void()>> m_items; // posted while no worker was idle, oldest first
    std::vector<Worker *> m_idle;              // idle workers, the last one to go idle at the back
    size_t m_pending = 0;                      // posted and not yet finished
    std::vector<Worker> m_workers;
    std::vector<std::thread> m_threads;
};

class Manager;

class SerialQueue : public std::enable_shared_from_this<SerialQueue>
{
  public:
    SerialQueue(Manager *manager, DWORD parent) : m_manager(manager), m_parent(parent) {}
    HRESULT Post(std::function<void()> fn);
    LONG m_locks = 1;

  private:
    static constexpr int kRunsInARow = 16;
    void ScheduleStep();
    void Step();

    Manager *m_manager;
    DWORD m_parent;
    std::mutex m_lock;
    std::deque<std::function<void()>> m_items;
    bool m_running = false;
};

class Manager
{
  public:
    Manager() : m_pool(std::clamp<size_t>(std::thread::hardware_concurrency(), 4, 16)) {}

    ThreadPool &Pool() { return m_pool; }

    static bool IsPlatformQueue(DWORD id)
    {
        return id == MFASYNC_CALLBACK_QUEUE_UNDEFINED || id == MFASYNC_CALLBACK_QUEUE_STANDARD ||
               id == MFASYNC_CALLBACK_QUEUE_RT || id == MFASYNC_CALLBACK_QUEUE_IO ||
               id == MFASYNC_CALLBACK_QUEUE_TIMER || id == MFASYNC_CALLBACK_QUEUE_MULTITHREADED ||
               id == MFASYNC_CALLBACK_QUEUE_LONG_FUNCTION;
    }

    HRESULT Put(DWORD id, std::function<void()> fn)
    {
        if (IsPlatformQueue(id)) {
            m_pool.Post(std::move(fn));
            return S_OK;
        }
        std::shared_ptr<SerialQueue> queue;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            auto it = m_queues.find(id);
            if (it == m_queues.end()) return MF_E_INVALID_WORKQUEUE;
            queue = it->second;
        }
        return queue->Post(std::move(fn));
    }

    HRESULT Allocate(DWORD parent, DWORD *id)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!IsPlatformQueue(parent) && !m_queues.count(parent)) return MF_E_INVALID_WORKQUEUE;
        auto queue = std::make_shared<SerialQueue>(this, parent);
        *id = m_nextId++;
        m_queues[*id] = queue;
        return S_OK;
    }

    HRESULT Lock(DWORD id)
    {
        if (IsPlatformQueue(id)) return S_OK;
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_queues.find(id);
        if (it == m_queues.end()) return MF_E_INVALID_WORKQUEUE;
        ++it->second->m_locks;
        return S_OK;
    }

    HRESULT Unlock(DWORD id)
    {
        if (IsPlatformQueue(id)) return S_OK;
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_queues.find(id);
        if (it == m_queues.end()) return MF_E_INVALID_WORKQUEUE;
        // Items already queued still run: the strand lives on while steps hold it.
        if (--it->second->m_locks == 0) m_queues.erase(it);
        return S_OK;
    }

  private:
    ThreadPool m_pool;
    std::mutex m_lock;
    std::map<DWORD, std::shared_ptr<SerialQueue>> m_queues;
    DWORD m_nextId = 0x00010001;
};

Manager &GetManager()
{
    // Never destroyed: work items may still run while the process exits.
    static Manager *manager = new Manager();
    return *manager;
}

HRESULT SerialQueue::Post(std::function<void()> fn)
{
    bool start = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        try {
            m_items.push_back(std::move(fn));
        } catch (const std::bad_alloc &) {
            return E_OUTOFMEMORY;
        }
        if (!m_running) m_running = start = true;
    }
    if (start) ScheduleStep();
    return S_OK;
}

void SerialQueue::ScheduleStep()
{
    auto self = shared_from_this();
    HRESULT hr = m_manager->Put(m_parent, [self] { self->Step(); });
    // The parent went away: the items still run, on the shared pool.
    if (FAILED(hr)) m_manager->Pool().Post([self] { self->Step(); });
}

void SerialQueue::Step()
{
    // Items that keep coming run on here, on a warm thread, instead of each going back to the
    // parent (where a busy worker means another one); a few in a row at most, so a busy strand
    // still lets its parent's other items in between.
    for (int run = 1;; ++run) {
        std::function<void()> fn;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            fn = std::move(m_items.front());
            m_items.pop_front();
        }
        RunItem(fn);
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_items.empty()) {
                m_running = false;
                return;
            }
        }
        if (run == kRunsInARow) break;
    }
    ScheduleStep();
}

std::mutex g_startupLock;
LONG g_startupCount = 0;

} // namespace

HRESULT PutWork(DWORD queue, std::function<void()> work)
{
    return GetManager().Put(queue, std::move(work));
}

namespace
{

// The result stays alive until its callback has run; a callback's exception stays on its worker.
HRESULT InvokeOnQueue(DWORD queue, CAsyncResult *result)
{
    result->AddRef();
    HRESULT hr = PutWork(queue, [result] {
        try {
            result->Callback()->Invoke(result);
        } catch (...) {
        }
        result->Release();
    });
    if (FAILED(hr)) result->Release();
    return hr;
}

} // namespace

HRESULT InvokeOnCallbackQueue(CAsyncResult *result)
{
    IMFAsyncCallback *callback = result->Callback();
    if (!callback) return E_INVALIDARG;
    DWORD flags = 0, queue = MFASYNC_CALLBACK_QUEUE_STANDARD;
    if (FAILED(callback->GetParameters(&flags, &queue))) queue = MFASYNC_CALLBACK_QUEUE_STANDARD;
    return InvokeOnQueue(queue, result);
}

} // namespace mfimpl

namespace platform
{
void DrainWorkQueues()
{
    mfimpl::GetManager().Pool().Drain();
}
size_t WorkQueueThreadCount()
{
    return mfimpl::GetManager().Pool().Size();
}
} // namespace platform

HRESULT MFStartup(ULONG Version, DWORD)
{
    if ((Version >> 16) != MF_SDK_VERSION) return MF_E_BAD_STARTUP_VERSION;
    std::lock_guard<std::mutex> lock(mfimpl::g_startupLock);
    ++mfimpl::g_startupCount;
    mfimpl::GetManager();
    return S_OK;
}

HRESULT MFShutdown()
{
    std::lock_guard<std::mutex> lock(mfimpl::g_startupLock);
    if (mfimpl::g_startupCount > 0) --mfimpl::g_startupCount;
    return S_OK;
}

HRESULT MFAllocateWorkQueue(DWORD *pdwWorkQueue)
{
    return MFAllocateSerialWorkQueue(MFASYNC_CALLBACK_QUEUE_MULTITHREADED, pdwWorkQueue);
}

HRESULT MFAllocateSerialWorkQueue(DWORD dwWorkQueue, DWORD *pdwWorkQueue)
{
    if (!pdwWorkQueue) return E_POINTER;
    return mfimpl::GetManager().Allocate(dwWorkQueue, pdwWorkQueue);
}

HRESULT MFLockWorkQueue(DWORD dwWorkQueue)
{
    return mfimpl::GetManager().Lock(dwWorkQueue);
}
HRESULT MFUnlockWorkQueue(DWORD dwWorkQueue)
{
    return mfimpl::GetManager().Unlock(dwWorkQueue);
}

HRESULT MFCreateAsyncResult(IUnknown *punkObject, IMFAsyncCallback *pCallback, IUnknown *punkState,
                            IMFAsyncResult **ppAsyncResult)
{
    if (!ppAsyncResult) return E_POINTER;
    *ppAsyncResult = new (std::nothrow) mfimpl::CAsyncResult(punkObject, pCallback, punkState);
    return *ppAsyncResult ? S_OK : E_OUTOFMEMORY;
}

HRESULT MFInvokeCallback(IMFAsyncResult *pAsyncResult)
{
    if (!pAsyncResult) return E_POINTER;
    mfimpl::CAsyncResult *ours = mfimpl::AsOurResult(pAsyncResult);
    if (!ours) return E_INVALIDARG;
    return mfimpl::InvokeOnCallbackQueue(ours);
}

HRESULT MFPutWorkItem(DWORD dwQueue, IMFAsyncCallback *pCallback, IUnknown *pState)
{
    if (!pCallback) return E_POINTER;
    IMFAsyncResult *result = nullptr;
    HRESULT hr = MFCreateAsyncResult(nullptr, pCallback, pState, &result);
    if (FAILED(hr)) return hr;
    hr = MFPutWorkItemEx(dwQueue, result);
    result->Release();
    return hr;
}

HRESULT MFPutWorkItem2(DWORD dwQueue, LONG, IMFAsyncCallback *pCallback, IUnknown *pState)
{
    return MFPutWorkItem(dwQueue, pCallback, pState);
}

HRESULT MFPutWorkItemEx(DWORD dwQueue, IMFAsyncResult *pResult)
{
    if (!pResult) return E_POINTER;
    mfimpl::CAsyncResult *ours = mfimpl::AsOurResult(pResult);
    if (!ours || !ours->Callback()) return E_INVALIDARG;
    return mfimpl::InvokeOnQueue(dwQueue, ours);
}

HRESULT MFGetWorkQueueMMCSSTaskId(DWORD, LPDWORD pdwTaskId)
{
    if (!pdwTaskId) return E_POINTER;
    *pdwTaskId = 1;
    return S_OK;
}

MFTIME MFGetSystemTime()
{
    return platform::GetClock().MonotonicNs() / 100;
}
