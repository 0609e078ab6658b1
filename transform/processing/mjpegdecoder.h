// The decoder wrapper of an output pin on the hardware-decode road: compressed frames go in
// through ProcessInputSample, decoded frames come back through the owner's callback on the
// wrapper's serial work queue. Hardware decoder first, software as fallback.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

#include <mfapi.h>
#include <mfidl.h>
#include <mftransform.h>
#include <windows.h>
#include <wrl/client.h>

#include "runtime/logging.h"
#include "processing/asynccallback.h"

// Called with the owner and one decoded sample; the callee takes over the sample's reference.
typedef void (*DecodedFrameFn)(void *owner, IMFSample *pSample);

class MftMjpgDecoder : public IUnknown
{
  public:
    static constexpr size_t kMaxQueuedSamples = 8;

    MftMjpgDecoder(DWORD workQueueId, REFGUID streamCategory);

    STDMETHOD(QueryInterface)(REFIID riid, void **ppv) override;
    STDMETHOD_(ULONG, AddRef)() override;
    STDMETHOD_(ULONG, Release)() override;
    virtual HRESULT Stop() { return StopStreaming(); }
    virtual HRESULT CreateAllocator();
    virtual void ShutdownTee();

    // Stored by the pin before MftInit.
    void SetDeviceManager(IUnknown *pDeviceManager) { m_spDeviceManager = pDeviceManager; }

    HRESULT MftInit(IMFMediaType *pInputType, IMFMediaType *pOutputType, void *owner, DecodedFrameFn callback);
    HRESULT Configure(IMFMediaType *pInputType, IMFMediaType *pOutputType);
    HRESULT StartStreaming();
    HRESULT StopStreaming();
    // The pin's flush: queued frames go and the decoder is flushed, but the wrapper goes on with
    // the next frames (a stop would end it for good).
    HRESULT Flush();
    // Stops, frees the queue and allocator, detaches the callback and waits (bounded) until no
    // callback runs any more, so the owner can go.
    HRESULT MftShutdown();
    // Waits at most `timeoutMs` until no callback runs; false when one still does.
    bool WaitForCallbacks(DWORD timeoutMs);
    HRESULT ProcessInputSample(IMFSample *pSample);
    HRESULT HandleEvent(IMFAsyncResult *pResult);
    HRESULT ProcessOutputSync(IMFSample **ppSample);

    bool HasDecoder() const { return m_pMJMFT != nullptr; }
    bool IsAsync() const { return m_bAsyncMFT != 0; }
    HRESULT Status() const { return m_hrStatus.load(); }
    // The decoder's current output type (it may change at a stream change).
    HRESULT GetOutputType(IMFMediaType **ppType);
    size_t QueuedSamples();
    uint64_t DamagedFrames() const { return m_damagedFrames.load(); }
    // Frames the synchronous road dropped because kMaxQueuedSamples were already waiting.
    uint64_t QueueFullDrops() const { return m_queueFullDrops.load(); }

  protected:
    virtual ~MftMjpgDecoder();

  private:
    using Callback = CDMFTAsyncCallback<MftMjpgDecoder, &MftMjpgDecoder::HandleEvent>;
    template <class T> using ComPtr = Microsoft::WRL::ComPtr<T>;

    HRESULT SetupDecoder(IMFTransform *pDecoder, REFGUID inputSubtype);
    HRESULT RenegotiateOutputType();
    HRESULT FeedSync(IMFTransform *pDecoder);
    HRESULT FeedAsync(IMFTransform *pDecoder, IMFSample *pArrived);
    HRESULT FeedRequested(IMFTransform *pDecoder);
    static void StampDecoderInput(IMFSample *pSample);
    HRESULT DispatchEvent(IMFTransform *pDecoder, IMFAsyncResult *pResult, bool *pbPull);
    HRESULT PullAndCheck(IMFTransform *pDecoder, ComPtr<IMFSample> *pPulled);
    void RecordStatus(HRESULT hr);

    std::atomic<ULONG> m_refCount{0};
    ComPtr<IMFMediaType> m_spInputType;
    ComPtr<IMFMediaType> m_spOutputType;
    CriticalSection m_csLock; // the sample list, the decoder reads for feeding and the event dispatch
    ComPtr<IUnknown> m_spDeviceManager;
    ComPtr<IMFVideoSampleAllocatorEx> m_spAllocator;
    DWORD m_dwOutputStreamFlags = 0;
    UINT32 m_bAsyncMFT = 0;
    ComPtr<Callback> m_asyncCallback;
    std::atomic<HRESULT> m_hrStatus{S_OK};
    std::atomic<LONG> m_lNeedInputRequest{0};
    GUID m_streamCategory;
    DWORD m_dwInputStreamId = 0;
    DWORD m_dwOutputStreamId = 0;
    DWORD m_dwWorkQueueId;
    DWORD m_dwSerialWorkQueue = 0;
    bool m_bSerialQueueAllocated = false;
    std::deque<ComPtr<IMFSample>> m_InputSampleList; // newest at the front
    ComPtr<IMFTransform> m_pMJMFT;
    void *m_pOwner = nullptr;
    DecodedFrameFn m_pfnCallback = nullptr;

    // Callbacks in flight, and the shut-down flag they check before touching the owner.
    std::atomic<uint64_t> m_damagedFrames{0};
    std::atomic<uint64_t> m_queueFullDrops{0};
    std::atomic<bool> m_bShutdown{false};
    std::atomic<int> m_inFlight{0};
    std::mutex m_inFlightLock;
    std::condition_variable m_inFlightDone;
};
