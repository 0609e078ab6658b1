/*
 * Puts a Media Foundation event queue behind IMFMediaEventGenerator, with its own reference count.
 * m_lock guards the queue pointer and m_bShutdown together. Once ShutdownEventQueue or the
 * destructor has run, every event call answers MF_E_SHUTDOWN. GetEvent copies the queue under the
 * lock and waits outside it. The other calls make their queue call while holding the lock.
 */
#include "core/mftpeventgenerator.h"

CMediaEventGenerator::CMediaEventGenerator() noexcept
{
    // A failure leaves the queue null; every operation then answers MF_E_SHUTDOWN.
    MFCreateEventQueue(m_spEventQueue.GetAddressOf());
}

CMediaEventGenerator::~CMediaEventGenerator()
{
    // The queue is taken out under the lock, but its Shutdown runs after the lock is released.
    Microsoft::WRL::ComPtr<IMFMediaEventQueue> queue;
    {
        CAutoLock lock(m_lock);
        if (!m_bShutdown) {
            queue.Swap(m_spEventQueue);
            m_bShutdown = TRUE;
        }
    }
    if (queue) queue->Shutdown();
}

STDMETHODIMP CMediaEventGenerator::QueryInterface(REFIID riid, void **ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMFMediaEventGenerator)) {
        *ppv = static_cast<IMFMediaEventGenerator *>(this);
        AddRef();
        return S_OK;
    }
    LOG_FAILED(E_NOINTERFACE);
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CMediaEventGenerator::AddRef()
{
    // m_refCount starts at 0, so whoever creates the object must AddRef it first.
    return ULONG(InterlockedIncrement(&m_refCount));
}

STDMETHODIMP_(ULONG) CMediaEventGenerator::Release()
{
    LONG count = InterlockedDecrement(&m_refCount);
    // Returns the local result, not the member, because the object may already be deleted at this
    // point.
    if (count == 0) delete this;
    return ULONG(count);
}

Microsoft::WRL::ComPtr<IMFMediaEventQueue> CMediaEventGenerator::TakeQueue(HRESULT *hr)
{
    // The counted copy keeps the queue alive for the call even when a concurrent shut-down
    // releases the member.
    CAutoLock lock(m_lock);
    Microsoft::WRL::ComPtr<IMFMediaEventQueue> queue;
    if (m_bShutdown || !m_spEventQueue) {
        *hr = MF_E_SHUTDOWN;
        return queue;
    }
    // The ComPtr copy adds a reference that lasts until the caller's local pointer goes away.
    queue = m_spEventQueue;
    *hr = S_OK;
    return queue;
}

STDMETHODIMP CMediaEventGenerator::GetEvent(DWORD dwFlags, IMFMediaEvent **ppEvent)
{
    if (!ppEvent) return E_POINTER;
    *ppEvent = nullptr;
    HRESULT hr = S_OK;
    auto queue = TakeQueue(&hr);
    // hr already holds MF_E_SHUTDOWN here.
    if (!queue) return hr;
    // May block until an event arrives; no lock is held meanwhile.
    return queue->GetEvent(dwFlags, ppEvent);
}

STDMETHODIMP CMediaEventGenerator::BeginGetEvent(IMFAsyncCallback *pCallback, IUnknown *punkState)
{
    CAutoLock lock(m_lock);
    if (m_bShutdown || !m_spEventQueue) return MF_E_SHUTDOWN;
    return m_spEventQueue->BeginGetEvent(pCallback, punkState);
}

STDMETHODIMP CMediaEventGenerator::EndGetEvent(IMFAsyncResult *pResult, IMFMediaEvent **ppEvent)
{
    CAutoLock lock(m_lock);
    if (m_bShutdown || !m_spEventQueue) return MF_E_SHUTDOWN;
    return m_spEventQueue->EndGetEvent(pResult, ppEvent);
}

STDMETHODIMP CMediaEventGenerator::QueueEvent(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus,
                                              const PROPVARIANT *pvValue)
{
    CAutoLock lock(m_lock);
    if (m_bShutdown || !m_spEventQueue) return MF_E_SHUTDOWN;
    return m_spEventQueue->QueueEventParamVar(met, guidExtendedType, hrStatus, pvValue);
}

HRESULT CMediaEventGenerator::QueueMediaEvent(IMFMediaEvent *pEvent)
{
    CAutoLock lock(m_lock);
    // Without a queue nothing can be delivered: say so rather than report success.
    if (m_bShutdown || !m_spEventQueue) return MF_E_SHUTDOWN;
    return m_spEventQueue->QueueEvent(pEvent);
}

HRESULT CMediaEventGenerator::ShutdownEventQueue()
{
    CAutoLock lock(m_lock);
    if (m_bShutdown) return MF_E_SHUTDOWN;
    HRESULT hr = S_OK;
    if (m_spEventQueue) hr = m_spEventQueue->Shutdown();
    // The pointer is dropped and m_bShutdown is set, so a second call returns MF_E_SHUTDOWN
    // without touching the queue.
    m_spEventQueue.Reset();
    m_bShutdown = TRUE;
    return hr;
}

HRESULT CMediaEventGenerator::CreateEventQueue()
{
    CAutoLock lock(m_lock);
    // ReleaseAndGetAddressOf releases any existing queue before the new one is stored.
    return MFCreateEventQueue(m_spEventQueue.ReleaseAndGetAddressOf());
}

HRESULT CMediaEventGenerator::CheckShutdown() const
{
    CAutoLock lock(m_lock);
    return m_bShutdown ? MF_E_SHUTDOWN : S_OK;
}
