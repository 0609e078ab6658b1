// Media events and the event queue.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>

#include <mfapi.h>

#include "async.h"
#include "attributes.h"
#include <wrl/implements.h>

namespace mfimpl
{

using Microsoft::WRL::ChainInterfaces;
using Microsoft::WRL::RuntimeClass;
namespace
{

// Holds an event's type, extended type, status and one PROPVARIANT value, plus the attributes
// supplied by AttributesImpl.
class CMediaEvent final : public AttributesImpl<RuntimeClass<ChainInterfaces<IMFMediaEvent, IMFAttributes>>>
{
  public:
    CMediaEvent(MediaEventType met, REFGUID ext, HRESULT status) : m_type(met), m_extType(ext), m_status(status)
    {
        PropVariantInit(&m_value);
    }
    // A null value leaves the value empty, as PropVariantInit set it up in the constructor.
    HRESULT SetValue(const PROPVARIANT *pv) { return pv ? PropVariantCopy(&m_value, pv) : S_OK; }

    STDMETHODIMP GetType(MediaEventType *pmet) override
    {
        if (!pmet) return E_POINTER;
        *pmet = m_type;
        return S_OK;
    }
    STDMETHODIMP GetExtendedType(GUID *p) override
    {
        if (!p) return E_POINTER;
        *p = m_extType;
        return S_OK;
    }
    STDMETHODIMP GetStatus(HRESULT *p) override
    {
        if (!p) return E_POINTER;
        *p = m_status;
        return S_OK;
    }
    STDMETHODIMP GetValue(PROPVARIANT *pv) override
    {
        if (!pv) return E_POINTER;
        // The caller gets its own copy and must clear it.
        return PropVariantCopy(pv, &m_value);
    }

  private:
    ~CMediaEvent() override { PropVariantClear(&m_value); }
    MediaEventType m_type;
    GUID m_extType;
    HRESULT m_status;
    PROPVARIANT m_value;
};

// Events are handed out in the order queued. A blocking GetEvent waits outside any caller lock
// and wakes at Shutdown; BeginGetEvent callbacks run on the callback's work queue.
class CEventQueue final : public RuntimeClass<IMFMediaEventQueue>
{
  public:
    STDMETHODIMP GetEvent(DWORD dwFlags, IMFMediaEvent **ppEvent) override
    {
        if (!ppEvent) return E_POINTER;
        *ppEvent = nullptr;
        std::unique_lock<std::mutex> lock(m_lock);
        if (m_shutdown) return MF_E_SHUTDOWN;
        // Blocking reads and BeginGetEvent exclude each other. This call rejects while a callback
        // is pending, and BeginGetEvent rejects while m_waiters is non-zero.
        if (m_pending) return MF_E_MULTIPLE_SUBSCRIBERS;
        if (m_events.empty()) {
            if (dwFlags & MF_EVENT_FLAG_NO_WAIT) return MF_E_NO_EVENTS_AVAILABLE;
            ++m_waiters;
            // The predicate guards against spurious wakeups. Shutdown wakes every waiter, and each
            // then returns MF_E_SHUTDOWN.
            m_cv.wait(lock, [this] { return m_shutdown || !m_events.empty(); });
            --m_waiters;
            if (m_shutdown) return MF_E_SHUTDOWN;
        }
        *ppEvent = m_events.front();
        m_events.pop_front();
        return S_OK;
    }

    STDMETHODIMP BeginGetEvent(IMFAsyncCallback *pCallback, IUnknown *punkState) override
    {
        if (!pCallback) return E_POINTER;
        // Allocated before the lock is taken. If the request is refused, it is released after
        // unlocking.
        CAsyncResult *result = new (std::nothrow) CAsyncResult(nullptr, pCallback, punkState);
        if (!result) return E_OUTOFMEMORY;
        std::unique_lock<std::mutex> lock(m_lock);
        if (m_shutdown || m_pending || m_waiters) {
            // Shutdown is reported first, then a second BeginGetEvent, then a blocked GetEvent.
            HRESULT hr = m_shutdown ? MF_E_SHUTDOWN : m_pending ? MF_E_MULTIPLE_BEGIN : MF_E_MULTIPLE_SUBSCRIBERS;
            lock.unlock();
            result->Release();
            return hr;
        }
        m_pending = result;
        // If an event is already queued, the callback is dispatched before this call returns.
        return DispatchLocked(lock);
    }

    STDMETHODIMP EndGetEvent(IMFAsyncResult *pResult, IMFMediaEvent **ppEvent) override
    {
        if (!pResult || !ppEvent) return E_POINTER;
        *ppEvent = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_shutdown) return MF_E_SHUTDOWN;
        }
        IUnknown *object = nullptr;
        HRESULT hr = pResult->GetObject(&object);
        if (FAILED(hr) || !object) return E_INVALIDARG;
        hr = object->QueryInterface(IID_IMFMediaEvent, reinterpret_cast<void **>(ppEvent));
        object->Release();
        if (SUCCEEDED(hr)) {
            // Once the event has been handed out, it is cleared from a result this queue created,
            // so that result no longer holds it.
            if (CAsyncResult *ours = AsOurResult(pResult)) ours->SetObject(nullptr);
        }
        return hr;
    }

    STDMETHODIMP QueueEvent(IMFMediaEvent *pEvent) override
    {
        if (!pEvent) return E_POINTER;
        std::unique_lock<std::mutex> lock(m_lock);
        if (m_shutdown) return MF_E_SHUTDOWN;
        try {
            // The reference is added only after push_back succeeds, so a throw leaves no extra
            // reference.
            m_events.push_back(pEvent);
        } catch (const std::bad_alloc &) {
            return E_OUTOFMEMORY;
        }
        pEvent->AddRef();
        // Wakes a blocked GetEvent, while a pending BeginGetEvent is served by DispatchLocked. The
        // two cannot exist together, so only one of them takes the event.
        m_cv.notify_one();
        return DispatchLocked(lock);
    }

    STDMETHODIMP QueueEventParamVar(MediaEventType met, REFGUID ext, HRESULT hrStatus,
                                    const PROPVARIANT *pvValue) override
    {
        IMFMediaEvent *event = nullptr;
        HRESULT hr = MFCreateMediaEvent(met, ext, hrStatus, pvValue, &event);
        if (FAILED(hr)) return hr;
        hr = QueueEvent(event);
        event->Release();
        return hr;
    }

    STDMETHODIMP QueueEventParamUnk(MediaEventType met, REFGUID ext, HRESULT hrStatus, IUnknown *pUnk) override
    {
        PROPVARIANT v;
        PropVariantInit(&v);
        // v borrows pUnk without an AddRef and is never cleared. The event keeps its own copy,
        // made by PropVariantCopy.
        v.vt = VT_UNKNOWN;
        v.punkVal = pUnk;
        return QueueEventParamVar(met, ext, hrStatus, &v);
    }

    STDMETHODIMP Shutdown() override
    {
        std::deque<IMFMediaEvent *> events;
        CAsyncResult *pending = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_shutdown) return MF_E_SHUTDOWN;
            m_shutdown = true;
            // Events and the pending result are taken out under the lock but released after it. A
            // second Shutdown returns MF_E_SHUTDOWN.
            events.swap(m_events);
            pending = m_pending;
            m_pending = nullptr;
        }
        m_cv.notify_all();
        for (auto *e : events)
            e->Release();
        if (pending) pending->Release();
        return S_OK;
    }

  private:
    ~CEventQueue() override
    {
        for (auto *e : m_events)
            e->Release();
        if (m_pending) m_pending->Release();
    }

    // Hands the oldest event to a pending BeginGetEvent; called with the lock held, leaves it.
    HRESULT DispatchLocked(std::unique_lock<std::mutex> &lock)
    {
        if (!m_pending || m_events.empty()) return S_OK;
        CAsyncResult *result = m_pending;
        m_pending = nullptr;
        IMFMediaEvent *event = m_events.front();
        m_events.pop_front();
        // The lock is dropped before the callback is queued, so the callback can call EndGetEvent
        // or BeginGetEvent on this queue without deadlocking.
        lock.unlock();
        result->SetObject(event);
        // Drops the reference the queue held while the event sat in m_events.
        event->Release();
        HRESULT hr = InvokeOnCallbackQueue(result);
        // Drops the reference that BeginGetEvent stored in m_pending.
        result->Release();
        return hr;
    }

    std::mutex m_lock;
    std::condition_variable m_cv;
    std::deque<IMFMediaEvent *> m_events;
    CAsyncResult *m_pending = nullptr;
    // Number of threads blocked in GetEvent. BeginGetEvent refuses while it is non-zero.
    int m_waiters = 0;
    bool m_shutdown = false;
};

} // namespace
} // namespace mfimpl

HRESULT MFCreateMediaEvent(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus, const PROPVARIANT *pvValue,
                           IMFMediaEvent **ppEvent)
{
    if (!ppEvent) return E_POINTER;
    *ppEvent = nullptr;
    auto *event = new (std::nothrow) mfimpl::CMediaEvent(met, guidExtendedType, hrStatus);
    if (!event) return E_OUTOFMEMORY;
    HRESULT hr = event->SetValue(pvValue);
    // On failure the partly built event is released and *ppEvent stays null.
    if (FAILED(hr)) {
        event->Release();
        return hr;
    }
    *ppEvent = event;
    return S_OK;
}

HRESULT MFCreateEventQueue(IMFMediaEventQueue **ppMediaEventQueue)
{
    if (!ppMediaEventQueue) return E_POINTER;
    *ppMediaEventQueue = new (std::nothrow) mfimpl::CEventQueue();
    return *ppMediaEventQueue ? S_OK : E_OUTOFMEMORY;
}
