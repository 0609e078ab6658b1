// Decoding in front of the queue: compressed frames (MJPG, H.264) go through a system decoder,
// hardware when one is there and software otherwise, driving synchronous and asynchronous decoders through one
// callback on a serial work queue. A decoder that cannot give the output type directly gets a
// video-processor tee after it as converter.
#pragma once

#include <deque>

#include "processing/asynccallback.h"
#include "processing/decodersetup.h"
#include "pins/transformtees.h"

class CXvptee;

class CDecoderTee : public CVideoProcTee
{
  public:
    // Pending frames kept while the decoder is busy; older ones are dropped beyond this.
    static constexpr size_t kMaxPendingSamples = 8;

    CDecoderTee(Ctee *next, REFGUID streamCategory, DWORD workQueueId);
    DWORD WorkQueueId() const { return m_workQueueId; }

    HRESULT Configure(IMFMediaType *pInput, IMFMediaType *pOutput, IMFTransform **ppTransform) override;
    HRESULT StartStreaming() override;
    HRESULT StopStreaming() override;
    HRESULT ProcessSample(IMFSample *pIn, IMFSample **ppOut) override;
    void ShutdownTee() override;
    // A flush: drops pending frames and flushes the decoder without shutting it down.
    HRESULT Stop() override;

    HRESULT Invoke(IMFAsyncResult *pResult);
    HRESULT PullOutput(IMFSample **ppOut);

    bool IsHardware() const { return m_bHardware != 0; }
    bool IsAsync() const { return m_bAsync != 0; }
    bool HasConverter() const { return m_bConverter != 0; }
    uint64_t DroppedPending() const { return m_droppedPending.load(); }
    uint64_t DamagedFrames() const { return m_damagedFrames.load(); }
    size_t PendingCount();

  protected:
    ~CDecoderTee() override;

  private:
    using Callback = CDMFTAsyncCallback<CDecoderTee, &CDecoderTee::Invoke>;

    HRESULT ConfigureDecoder(IMFTransform *pDecoder, REFGUID inputSubtype);
    HRESULT SetDecoderOutput(IMFTransform *pDecoder, IMFMediaType *pFound);
    HRESULT CreateDecoder(REFGUID inputSubtype, IMFTransform **ppDecoder);
    HRESULT RenegotiateOutput(IMFTransform *pDecoder);
    HRESULT ProcessOutputOnce(IMFTransform *pDecoder, IMFSample **ppOut);
    // Feeds pending frames while the decoder takes them; called under m_lock.
    HRESULT FeedPending(IMFTransform *pDecoder);
    HRESULT HandleDecoderEvent(IMFTransform *pDecoder, IMFAsyncResult *pResult, bool *pbPull);
    void Deliver(IMFSample *pSample);

    UINT32 m_bAsync = 0;
    UINT32 m_bD3DAware = 0;
    UINT32 m_bHardware = 0;
    Microsoft::WRL::ComPtr<Callback> m_spCallback;
    std::atomic<UINT32> m_needInput{0};
    UINT32 m_bConverter = 0;
    Microsoft::WRL::ComPtr<CXvptee> m_spConverter;
    DWORD m_inputStreamId = 0;
    DWORD m_outputStreamId = 0;
    DWORD m_workQueueId;
    DWORD m_serialWorkQueue = 0;
    bool m_bSerialQueueAllocated = false;
    std::deque<Microsoft::WRL::ComPtr<IMFSample>> m_pending; // guarded by m_lock
    std::atomic<uint64_t> m_droppedPending{0};
    std::atomic<uint64_t> m_damagedFrames{0};
};
