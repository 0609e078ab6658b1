// The pipeline's listener on the transform's event queue (BeginGetEvent/Invoke, re-armed after
// each event). It answers METransformInputStreamStateChanged as the pipeline does: asks the
// transform for the input stream's preferred state and type, sets the camera's stream to them and
// calls SetInputStreamState. METransformHaveOutput is counted for the frame loop to wait on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include <mfidl.h>
#include <mftransform.h>
#include <wrl/client.h>

class CPipelineEvents final : public IMFAsyncCallback
{
  public:
    CPipelineEvents(IMFDeviceTransform *transform, IMFDeviceTransform *source);

    // IUnknown
    STDMETHOD(QueryInterface)(REFIID riid, void **ppv) override;
    STDMETHOD_(ULONG, AddRef)() override;
    STDMETHOD_(ULONG, Release)() override;
    // IMFAsyncCallback
    STDMETHOD(GetParameters)(DWORD *, DWORD *) override { return E_NOTIMPL; }
    STDMETHOD(Invoke)(IMFAsyncResult *result) override;

    // Starts listening.
    HRESULT Listen();
    // Stops listening and lets go of the transform and the camera; waits (bounded) for an event
    // being handled to finish.
    void Detach(DWORD waitMs);

    // Takes one have-output event, waiting until `deadlineNs` on the platform clock; false when
    // none came by then.
    bool TakeHaveOutput(int64_t deadlineNs);
    // Waits at most `waitMs` until more than `seen` input-stream state changes were answered.
    bool WaitStateChanges(uint64_t seen, DWORD waitMs);
    uint64_t StateChanges();
    // The input stream of the last state change and what answering it gave (SetInputStreamState's
    // result, or the failure of a step before it).
    void LastStateChange(DWORD *inputStream, HRESULT *result);
    // A failure of the listening itself (other than the queue's shut-down).
    HRESULT ListenError();

  private:
    ~CPipelineEvents() = default;
    void AnswerStateChange(IMFMediaEvent *event, IMFDeviceTransform *transform, IMFDeviceTransform *source);

    std::atomic<ULONG> m_refs{1};
    std::mutex m_lock; // guards everything below
    std::condition_variable m_changed;
    Microsoft::WRL::ComPtr<IMFDeviceTransform> m_transform;
    Microsoft::WRL::ComPtr<IMFMediaEventGenerator> m_generator;
    Microsoft::WRL::ComPtr<IMFDeviceTransform> m_source;
    bool m_detached = false;
    int m_invoking = 0;
    uint64_t m_haveOutput = 0;
    uint64_t m_stateChanges = 0;
    DWORD m_inputStream = 0;
    HRESULT m_stateResult = S_OK;
    HRESULT m_listenError = S_OK;
};
