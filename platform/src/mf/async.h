// Asynchronous results and the work-queue manager behind MFPutWorkItem and event callbacks.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>

#include <mfapi.h>
#include <wrl/implements.h>

namespace mfimpl
{

// The stand-in's IMFAsyncResult; SetObject lets the event queue attach the event it delivers.
class CAsyncResult final : public Microsoft::WRL::RuntimeClass<IMFAsyncResult>
{
  public:
    CAsyncResult(IUnknown *object, IMFAsyncCallback *callback, IUnknown *state);

    STDMETHODIMP GetState(IUnknown **ppunkState) override;
    STDMETHODIMP GetStatus() override;
    STDMETHODIMP SetStatus(HRESULT hrStatus) override;
    STDMETHODIMP GetObject(IUnknown **ppObject) override;
    STDMETHODIMP_(IUnknown *) GetStateNoAddRef() override;

    void SetObject(IUnknown *object);
    IMFAsyncCallback *Callback() const { return m_callback; }

  private:
    ~CAsyncResult() override;
    IUnknown *m_object;
    IMFAsyncCallback *m_callback;
    IUnknown *m_state;
    std::atomic<HRESULT> m_status{S_OK};
    std::mutex m_lock;
};

// The stand-in's own results carry their callback; others are refused.
CAsyncResult *AsOurResult(IMFAsyncResult *result);

// Runs `work` on the given queue. Every work item catches its exceptions.
HRESULT PutWork(DWORD queue, std::function<void()> work);

// Invokes the result's callback on the queue the callback asks for (standard queue otherwise).
HRESULT InvokeOnCallbackQueue(CAsyncResult *result);

} // namespace mfimpl
