// The asynchronous callback that the decoder tee and the MJPEG decoder wrapper hand to a
// decoder's event generator and to their serial work queue. It holds its parent counted until
// the parent detaches it; a callback that runs after that finds no parent.
#pragma once

#include <atomic>
#include <mutex>
#include <new>

#include <mfapi.h>
#include <mferror.h>
#include <mfobjects.h>
#include <wrl/client.h>

template <class TParent, HRESULT (TParent::*Handler)(IMFAsyncResult *)>
class CDMFTAsyncCallback final : public IMFAsyncCallback
{
  public:
    CDMFTAsyncCallback(TParent *parent, DWORD workQueue) : m_spParent(parent), m_dwWorkQueue(workQueue) {}

    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMFAsyncCallback)) {
            *ppv = static_cast<IMFAsyncCallback *>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refCount; }
    STDMETHODIMP_(ULONG) Release() override
    {
        ULONG count = --m_refCount;
        if (count == 0) delete this;
        return count;
    }
    // The platform takes its defaults; the call names the queue.
    STDMETHODIMP GetParameters(DWORD *pdwFlags, DWORD *pdwQueue) override
    {
        if (pdwFlags) *pdwFlags = 0;
        if (pdwQueue) *pdwQueue = m_dwWorkQueue;
        return E_NOTIMPL;
    }
    STDMETHODIMP Invoke(IMFAsyncResult *pResult) override
    {
        Microsoft::WRL::ComPtr<TParent> parent;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            parent = m_spParent;
        }
        if (!parent) return MF_E_SHUTDOWN;
        return (parent.Get()->*Handler)(pResult);
    }
    void DetachParent()
    {
        Microsoft::WRL::ComPtr<TParent> old;
        std::lock_guard<std::mutex> lock(m_lock);
        old.Swap(m_spParent);
    }
    ULONG RefCountForLog() const { return m_refCount.load(); }

  private:
    ~CDMFTAsyncCallback() = default;
    std::mutex m_lock; // guards the parent pointer
    Microsoft::WRL::ComPtr<TParent> m_spParent;
    std::atomic<ULONG> m_refCount{0};
    DWORD m_dwWorkQueue;
};
