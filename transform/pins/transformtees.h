// The tees that run each sample through a system transform of their own: the common base, the
// video-processor tee (same subtype, other frame format) and the sample-copier tee (copies into
// an allocator's samples).
#pragma once

#include <atomic>

#include <ksmedia.h>

#include "runtime/logging.h"
#include "pins/teebase.h"

class CVideoProcTee : public CWrapTee
{
  public:
    CVideoProcTee(Ctee *next, REFGUID streamCategory, IMFVideoSampleAllocator *pProvided = nullptr);

    // Stop flushes and stops the transform (from the queue's Clear); Start re-arms a tee that
    // Stop stopped, so the stream goes on after a flush. A failure stays sticky.
    HRESULT Start() override;
    HRESULT Stop() override;

    virtual HRESULT Configure(IMFMediaType *pInput, IMFMediaType *pOutput, IMFTransform **ppTransform) = 0;
    virtual HRESULT CreateAllocator();
    virtual HRESULT StartStreaming() = 0;
    virtual HRESULT StopStreaming() = 0;
    virtual HRESULT SetMediaTypes(IMFMediaType *pInput, IMFMediaType *pOutput);

    void SetDeviceManager(IUnknown *pDeviceManager);
    void SetD3DManager(IUnknown *pDeviceManager) { SetDeviceManager(pDeviceManager); }
    const GUID &StreamCategory() const { return m_streamCategory; }
    HRESULT Status() const { return m_hrStatus.load(); }
    IMFVideoSampleAllocator *ProvidedAllocator() const { return m_spProvidedAllocator.Get(); }

  protected:
    ~CVideoProcTee() override;
    // Records the first failure only.
    void RecordStatus(HRESULT hr);
    // Sends the stop messages; all of them, or up to the first failure when `stopAtFailure`.
    HRESULT SendStopMessages(bool stopAtFailure);
    HRESULT SendStartMessages();
    // One output of the transform into the given sample.
    HRESULT ProcessOutputInto(IMFSample *pSample);
    // A sample of the allocator in use (provided, else own).
    HRESULT AllocateOutputSample(IMFSample **ppSample);

    CriticalSection m_lock; // serialises the transform calls of the tee
    std::atomic<HRESULT> m_hrStatus{S_OK};
    std::atomic<bool> m_bStoppedByFlush{false};
    Microsoft::WRL::ComPtr<IMFTransform> m_spTransform;
    Microsoft::WRL::ComPtr<IUnknown> m_spDeviceManager;
    Microsoft::WRL::ComPtr<IMFVideoSampleAllocatorEx> m_spOwnAllocator;
    Microsoft::WRL::ComPtr<IMFVideoSampleAllocator> m_spProvidedAllocator;
    DWORD m_dwProvidesSamples = 0;
    GUID m_streamCategory;
    bool m_bAllocatorOnD3D = false;
};

class CXvptee : public CVideoProcTee
{
  public:
    CXvptee(Ctee *next, REFGUID streamCategory) : CVideoProcTee(next, streamCategory) {}
    HRESULT Configure(IMFMediaType *pInput, IMFMediaType *pOutput, IMFTransform **ppTransform) override;
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;
    HRESULT ProcessSample(IMFSample *pIn, IMFSample **ppOut) override;

  protected:
    ~CXvptee() override;
};

class CSampleCopytee : public CVideoProcTee
{
  public:
    CSampleCopytee(Ctee *next, REFGUID streamCategory, IMFVideoSampleAllocator *allocator)
        : CVideoProcTee(next, streamCategory, allocator)
    {
    }
    HRESULT Configure(IMFMediaType *pInput, IMFMediaType *pOutput, IMFTransform **ppTransform) override;
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;
    HRESULT ProcessSample(IMFSample *pIn, IMFSample **ppOut) override;

  protected:
    ~CSampleCopytee() override;
};
