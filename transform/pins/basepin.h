// The transform's pins: CBasePin (attribute store, IKsControl, media-type list, state),
// CInPin (one per source stream), COutPin (the output stream with its queue, executor and
// threads), CIROutPin and CNullOutPin.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <ksproxy.h>
#include <mfapi.h>
#include <mfidl.h>
#include <mftransform.h>
#include <platform/attributesforwarder.h>
#include <platform/handles.h>
#include <windows.h>
#include <wrl/client.h>

#include "processing/processorhost.h"
#include "processing/roicontroldata.h"

#include "core/deviceconfig.h"
#include "runtime/boundedlock.h"
#include "runtime/logging.h"
#include "runtime/requestbound.h"
#include "runtime/timeouts.h"
#include "pins/dmfthelpers.h"
#include "pins/framecontext.h"
#include "pins/frametiming.h"
#include "pins/pinthreads.h"
#include "pins/reshapestate.h"
#include "pins/taskexecutor.h"

namespace winrt::Windows::Media::FaceAnalysis
{
class FaceDetector;
}

class CZdDMFT;
class CZdsIRCam;
class CInPin;
class CBaseVideoProcessor;
class MftMjpgDecoder;
class YUVFileReader;

// A pin's stream state, numbered as DeviceStreamState so the two convert by a cast.
typedef uint32_t PinState;
constexpr PinState PinState_Stop = 0;
constexpr PinState PinState_Pause = 1;
constexpr PinState PinState_Run = 2;
constexpr PinState PinState_Disabled = 3;

struct FormatMapEntry {
    Microsoft::WRL::ComPtr<IMFMediaType> spOutputType;
    Microsoft::WRL::ComPtr<IMFMediaType> spInputType;
};

class CBasePin : public platform::CAttributesForwarder<IMFAttributes>, public IKsControl
{
  public:
    CBasePin(ULONG streamId, CZdDMFT *transform);

    // IUnknown
    STDMETHOD(QueryInterface)(REFIID riid, void **ppv) override;
    STDMETHOD_(ULONG, AddRef)() override;
    STDMETHOD_(ULONG, Release)() override;

    // IMFAttributes: every call goes to the pin's attribute store (CAttributesForwarder).
    virtual ~CBasePin();

    virtual PinState GetState() const { return m_state.load(); }
    virtual PinState SetState(PinState state) { return m_state.exchange(state); }
    virtual void ReleaseBuffer() {}
    virtual void StopFrameStopDetectThread() {}
    virtual void StopPrivacyThread() {}
    virtual void StopFaceDetectThread() {}
    virtual void StopLCThread() {}
    virtual HRESULT Flush() { return S_OK; }
    virtual HRESULT GetPinAttributes(IMFAttributes **ppAttributes);

    // IKsControl
    STDMETHOD(KsProperty)
    (PKSPROPERTY Property, ULONG PropertyLength, LPVOID PropertyData, ULONG DataLength, ULONG *BytesReturned) override;
    STDMETHOD(KsMethod)
    (PKSMETHOD Method, ULONG MethodLength, LPVOID MethodData, ULONG DataLength, ULONG *BytesReturned) override;
    STDMETHOD(KsEvent)
    (PKSEVENT Event, ULONG EventLength, LPVOID EventData, ULONG DataLength, ULONG *BytesReturned) override;

    HRESULT GetMediaTypeAt(DWORD index, IMFMediaType **ppType);
    HRESULT AddMediaType(IMFMediaType *pType, DWORD *pIndex);
    // The append step alone; the caller holds m_pinLock.
    HRESULT PushMediaType(IMFMediaType *pType);
    bool IsMediaTypeSupported(IMFMediaType *pType, IMFMediaType **ppFullType = nullptr);
    HRESULT GetMediaType(IMFMediaType **ppType);
    HRESULT SetMediaType(IMFMediaType *pType);
    HRESULT SetD3DManager(IUnknown *pDeviceManager);

    ULONG GetStreamId() const { return m_streamId; }
    size_t MediaTypeCount();
    CZdDMFT *Transform() const { return m_pTransform; }
    CriticalSection &PinLock() { return m_pinLock; }

  protected:
    CBasePin(const CBasePin &) = delete;
    CBasePin &operator=(const CBasePin &) = delete;
    IMFAttributes *ForwardedAttributes() override { return m_spAttributes.Get(); }

    std::vector<Microsoft::WRL::ComPtr<IMFMediaType>> m_mediaTypes;
    std::vector<Microsoft::WRL::ComPtr<IMFMediaType>> m_rgbMediaTypes;
    std::vector<Microsoft::WRL::ComPtr<IMFMediaType>> m_scaledMediaTypes;
    Microsoft::WRL::ComPtr<IMFAttributes> m_spAttributes;
    Microsoft::WRL::ComPtr<IKsControl> m_spKsControl;
    std::atomic<PinState> m_state{PinState_Stop};
    Microsoft::WRL::ComPtr<IUnknown> m_spDeviceManager;
    ULONG m_streamId;
    CriticalSection m_pinLock;
    Microsoft::WRL::ComPtr<IMFMediaType> m_spCurrentType;
    CZdDMFT *m_pTransform;         // counted, except by the process-wide null pin
    bool m_bHoldsTransform = true; // whether the pin holds a reference on m_pTransform
    std::atomic<ULONG> m_pinRefCount{0};
};

class COutPin;

class CInPin : public CBasePin
{
  public:
    CInPin(IMFAttributes *pStreamAttributes, ULONG streamId, CZdDMFT *transform);
    ~CInPin() override;

    virtual HRESULT Init(IMFDeviceTransform *pSource);
    virtual void ConnectPin(COutPin *pOutPin);
    virtual HRESULT ProcessInput(IMFSample *pSample);
    virtual void ShutdownPin();

    HRESULT SetInputStreamState(IMFMediaType *pType, DeviceStreamState state);
    HRESULT GetInputStreamPreferredState(DeviceStreamState *pState, IMFMediaType **ppType);
    // What the media-type change asks the pipeline to apply.
    void SetPreferredState(PinState state);
    void SetPreferredType(IMFMediaType *pType);
    Microsoft::WRL::ComPtr<IMFMediaType> PreferredType();
    // Clears a stale signal before the pipeline is asked again.
    void ResetMediaChangeEvent();
    // Waits (bounded) for the next SetInputStreamState.
    HRESULT WaitForSetInputPinMediaChange(DWORD timeoutMs = kPipelineHandOverTimeoutMs);

    Microsoft::WRL::ComPtr<COutPin> GetOutPin();
    const GUID &StreamCategory() const { return m_streamCategory; }
    HANDLE MediaChangeEvent() const { return m_hMediaChangeEvent; }

  private:
    void ResetAfterFailedInit();

    Microsoft::WRL::ComPtr<IMFDeviceTransform> m_spSource;
    GUID m_streamCategory = GUID_NULL;
    Microsoft::WRL::ComPtr<COutPin> m_spOutPin;
    PinState m_preferredState = PinState_Stop;
    Microsoft::WRL::ComPtr<IMFMediaType> m_spPreferredType;
    platform::UniqueHandle m_hMediaChangeEvent;
};

// The output stream's attribute listing its processor chain: "NAME/PASS,..." in attachment order.
// {6C1E5A9B-3F27-4D8E-9B0A-52C7D13E8F41}
DEFINE_GUID(CAMLUMEN_PROCESSOR_CHAIN, 0x6C1E5A9B, 0x3F27, 0x4D8E, 0x9B, 0x0A, 0x52, 0xC7, 0xD1, 0x3E, 0x8F, 0x41);
// The output stream's attribute naming the frames the pin dropped, by reason: "no converter 30,
// overload 2" (reasons with a count only). {5B0E2C71-8A4D-4F3E-A6C9-1D7E3B9F0A24}
DEFINE_GUID(CAMLUMEN_DROPPED_FRAMES, 0x5B0E2C71, 0x8A4D, 0x4F3E, 0xA6, 0xC9, 0x1D, 0x7E, 0x3B, 0x9F, 0x0A, 0x24);

class COutPin : public CBasePin, public IProcessorPin
{
  public:
    // Construction is in two steps: the constructor cannot fail, Initialize can, and the pin
    // creation refuses a pin whose Initialize failed.
    COutPin(ULONG streamId, CZdDMFT *transform, IKsControl *pKsControl, int32_t unused = 0);
    ~COutPin() override;
    HRESULT Initialize();

    void ReleaseBuffer() override;
    // The four work buffers, width x height x 8 bytes each for the current type: 1 when made, 0
    // when they already were (or cannot be). Nothing calls it.
    UINT32 AllocBuffer();
    size_t WorkBufferBytes() const { return m_workBuffers[0].size(); }
    // The luma of a YUY2 frame, bottom row first, in a new grey picture; empty for a short frame.
    // Nothing calls it.
    static std::vector<BYTE> YUV2Gray(const BYTE *frame, size_t length, UINT32 width, UINT32 height);
    // The per-frame form of the palm and shutter cycle: every sixteenth call runs one cycle.
    // Nothing calls it.
    void UpdatePrivacyState();
    void StopFrameStopDetectThread() override;
    void StopPrivacyThread() override;
    void StopFaceDetectThread() override;
    void StopLCThread() override;
    HRESULT Flush() override;

    // The allocator the pipeline provided and how the pin allocates (0 provided, 1 own, 2 none).
    int32_t AllocatorUsage() const { return m_allocatorUsage; }
    void SetAllocatorUsage(int32_t usage) { m_allocatorUsage = usage; }
    void SetProvidedAllocator(IUnknown *pAllocator);
    Microsoft::WRL::ComPtr<IUnknown> ProvidedAllocator();

    CBaseVideoProcessor *GetVideoProcessor(const char *name) override;
    // True while privacy is wanted and the privacy processor has crashed: no frame may leave.
    bool PrivacyPictureLost();
    // The pin's stream category attribute, for the processors' system transforms.
    HRESULT GetStreamCategory(GUID *category) override;
    // Format conversion of one sample; belongs to the frame path, which is not built yet.
    virtual HRESULT ProcessSample(IMFSample **ppSample, IMFMediaType *pType);
    // The frame hook; only the IR output pin has one.
    virtual HRESULT ProcessSample(IMFSample *pSample, CInPin *pInPin);
    virtual HRESULT BroadcastToProcessors(ULONG_PTR a, ULONG_PTR b, ULONG_PTR c, ULONG_PTR d, ULONG_PTR e, ULONG_PTR f);

    // Frame admission from the input pin: the decoder, synchronous or task road. The caller
    // keeps its reference to the sample.
    virtual HRESULT AddSample(IMFSample *pSample, CInPin *pInPin);
    // The frame step: from admission to the output queue. Every exit waits for `previous` and
    // marks the pipeline ready, so frames leave in admission order. `generation` is the flush
    // generation at admission: a flush since then keeps the frame out of the queue.
    HRESULT AddSampleInternal_Merge(IMFSample *pSample, CInPin *pInPin, std::shared_future<void> previous,
                                    bool decoderFrame, uint32_t generation);
    // A frame back from the decoder wrapper; takes over the reference handed in.
    static void OnDecodedSample(COutPin *pin, IMFSample *decoded);

    // Makes the pin quiet without touching its queue: frames inside the decoder wrapper are
    // dropped there, and the call waits (at most the frame-task timeout) until no decoder
    // callback and no frame step runs. Frames admitted before the call never reach the queue
    // afterwards, whatever the wait gave. Never called with m_pinLock held.
    HRESULT QuiesceFrames();
    // QuiesceFrames for a pin that is let go: the frame tasks' tails end too, within a second
    // bound, so that their references on the pin are gone when the wait succeeds.
    HRESULT QuiesceForRelease();
    // Frame steps in flight on any road.
    int32_t StepsInFlight() { return m_steps.Count(); }
    // Serialises this stream's flushes and state changes, which leave the transform lock while
    // frame steps end; taken without m_csPinList held, never by the frame path.
    CBoundedLock &StreamChangeLock() { return m_streamChangeLock; }
    // Test seam: the bound of the frame-step wait (kFrameTaskTimeoutMs by default); a frame
    // step's own camera requests end by the same bound from the step's start.
    void SetFrameTaskTimeout(DWORD timeoutMs) { m_frameTaskTimeoutMs.store(timeoutMs); }
    // Camera requests frame steps went on without (the camera did not answer in time, or the
    // control-request lock was busy).
    uint64_t FrameStepMissedRequests() const { return m_frameStepMissedRequests.load(); }
    // The stream's one-shot camera fixes: the colour fix (armed by frame 1) and the first-read
    // register fixes (armed by the first frame after a type change). One frame at a time takes a
    // due fix; it stays due while the camera has not answered it: refused (an earlier request is
    // still with the driver, or the vendor mutex stayed busy) it is sent again with a later
    // frame; given up at the step's bound, it waits for the camera's late answer without being
    // sent again. An answer, in time or late, a failure included, ends it: a camera that turns
    // the command down would only do so again.
    static constexpr uint32_t kColourFix = 1u << 0;
    static constexpr uint32_t kRegister052CFix = 1u << 1;
    static constexpr uint32_t kSensor11ACFix = 1u << 2;
    static constexpr uint32_t kFirstReadFixes = kRegister052CFix | kSensor11ACFix;
    void ArmOneShots(uint32_t fixes);
    bool OneShotsDue(uint32_t fixes) const { return (m_oneShotsDue.load() & fixes) != 0; }
    // Runs `send` inside a camera-request scope of its own when `fix` is due and this frame
    // takes it.
    template <class Send> void RunOneShot(uint32_t fix, const char *name, Send &&send)
    {
        if (!OneShotsDue(fix) || !(m_oneShotsDue.fetch_and(~fix) & fix)) return;
        if (!OneShotAnswer(fix).Try(INFINITE, name, CCameraRequestBound::Bound::kNested, send)) RetryOneShot(fix, name);
    }
    void RetryOneShot(uint32_t fix, const char *name)
    {
        m_oneShotsDue.fetch_or(fix);
        CountOneShotRetry(name);
    }
    // A one-shot fix due again for want of an answer (also one armed outside the pin); logged.
    void CountOneShotRetry(const char *name);
    uint64_t OneShotRetries() const { return m_oneShotRetries.load(); }
    // The last privacy value a frame step read from the privacy control; a read the step could not
    // make leaves it standing.
    std::atomic<LONG> &LastPrivacyRead() { return m_lastPrivacyRead; }

    // The output step of ProcessOutput: the oldest queued sample into the buffer.
    HRESULT GetOutputSample(MFT_OUTPUT_DATA_BUFFER *pBuffer);
    // Rebuilds what depends on the stream's types (decoder, tee chain, processors) and enters
    // the requested state.
    HRESULT ChangeMediaTypeFromInpin(CInPin *pInPin, IMFMediaType *pInType, IMFMediaType *pOutType, PinState state);
    bool External_FaceDetect(const std::vector<RECT> &faces);

    // Stream state kept per pin: a type change of one stream must not switch another's road.
    bool HWMjpegDecodeActive() const { return m_bHWMjpegDecodeActive.load() != 0; }
    uint32_t InputYuvFormat() const { return m_inputYuvFormat.load(); }
    // The worker threads of the customer layer (cover mode, watchdog, face detect) and the
    // watchdog's counters the frame step zeroes.
    CPinThreads &CustomerThreads() { return m_customerThreads; }
    std::atomic<uint32_t> &FrameStopPollingCount() { return m_FrameStopPollingCount; }
    std::atomic<int32_t> &EsdRecoveryApplied() { return m_bEsdRecoveryApplied; }
    // Consecutive frames whose metadata reported privacy on (the module privacy decision waits
    // for several); each pin counts its own frames only.
    std::atomic<int32_t> &MetadataPrivacyDebounce() { return m_metadataPrivacyDebounce; }
    Microsoft::WRL::ComPtr<IMFMediaType> OutMediaType();
    GUID LastStreamCategory();
    MftMjpgDecoder *MjpegDecoder() const { return m_pMjpegDecoder; }
    YUVFileReader *TestFrameReader() const { return m_pYuvFileReader.get(); }
    CPinReshapeState &ReshapeState() { return m_reshapeState; }
    void SetStopFlag(bool stop) { m_bStopFlag.store(stop ? 1 : 0); }
    void SetDiscontinuity() { m_bDiscontinuity.store(1); }
    void SetFirstRead() { m_FirstRead.store(1); }
    // The first-frame flag, cleared by the vendor hook of every frame.
    int32_t TakeFirstRead() { return m_FirstRead.exchange(0); }
    int32_t FirstRead() const { return m_FirstRead.load(); }
    // The frame copy for face detection, sized for the output type.
    void AllocateFaceDetectBuffer(UINT32 width, UINT32 height, int32_t formatCode);
    size_t FaceDetectBufferLength() const { return m_faceDetectBuffer.size(); }
    CFrameTiming &Timing() { return m_timing; }
    // Counts the drop and refreshes the stream's dropped-frames attribute.
    void CountDrop(FrameDropReason reason);
    uint64_t DropCount(FrameDropReason reason) const { return m_dropCounts[size_t(reason)].load(); }
    uint64_t DeliveredCount() const { return m_deliveredCount.load(); }

    // Hands a processor to the pin, which deletes it when it goes. All adds precede streaming.
    HRESULT AddVideoProcessor(CBaseVideoProcessor *processor);

    // ---- the processor chain (processorchain.cpp, processorchain_face.cpp) ----
    // The full-processing road: denoise rate report, face-detect copy, current face to the
    // face-box processor, then the chain. `privacyEnable` is this frame's privacy state.
    HRESULT DoGlobalTransform(IMFSample **ppSample, IMFMediaType *pInputType, IMFMediaType *pOutputType,
                              bool privacyEnable = false);
    // The light road: only the face-detect copy.
    HRESULT DoTransform(IMFSample **ppSample, IMFMediaType *pInputType, IMFMediaType *pOutputType);
    BOOL NeedFullProcess();
    BOOL NeedProcess();
    // Both ask the enabled processors, and only while the camera's faces are known (face
    // metadata seen and the face list not empty).
    BOOL HasProcessedROIs();
    BOOL NeedRecreateSample();
    // A processor's first media type, timed; once per processor (S_FALSE afterwards). Offered
    // beside the type change's own walk; nothing in the frame path calls it.
    HRESULT InitializeProcessorMediaType(CBaseVideoProcessor *processor, IMFMediaType *pType);
    // The first-media-type initialisation for every processor of the chain; the last result.
    HRESULT BroadcastChangeMediaType(IMFMediaType *pType);
    UINT32 ProcessTouchROI(UINT32 width, UINT32 height, const RECT *in, RECT *out);
    BOOL ProcessROIControl(UINT32 width, UINT32 height, const RECT *in, RECT *out);
    // Lets the chain go at the pin's end; a processor the crash guard abandoned is not destroyed.
    void ReleaseVideoProcessors();
    // The chain in order (read-only once streaming starts).
    const std::vector<std::unique_ptr<CBaseVideoProcessor>> &VideoProcessors() const { return m_videoProcessors; }
    // The measured-rate report to the denoise control (when the configuration asks for it).
    void DenoiseRateReport(IMFMediaType *pOutputType, int64_t smoothedIntervalMs);
    ROICoordinate m_curROICoordinate{}; // guarded by g_RoiStateLock
    // Once no face is tracked, auto exposure should meter the full picture again: points the
    // device's region at the whole frame and forgets the faces. The device is called unlocked.
    void SetROIMax();

    // The format map: which device type the input pin must run to produce each offered type.
    // Built once, when the pin is bridged to its input pin, after the identity rows exist.
    void BuildFormatMap();
    void MergeFormatMap();
    HRESULT AddFormatMapEntry(IMFMediaType *pOutputType, IMFMediaType *pInputType);
    // S_FALSE (out untouched) when no row's output type equals the given type.
    HRESULT GetInputTypeForOutput(IMFMediaType *pOutputType, IMFMediaType **ppInputType);
    void AddDerivedMediaTypes(IMFMediaType *pSource, REFGUID targetSubtype, const ResolutionMapEntry *pairs,
                              uint32_t count, bool direct);
    void RemoveMediaTypesBySubtype(REFGUID subtype);
    void RemoveMediaTypeBySubtypeAndSize(REFGUID subtype, UINT32 width, UINT32 height);
    // The steps of BuildFormatMap (formatmap.cpp).
    struct FormatMapRun;
    void RemoveBadlyHandledTypes(const FormatMapRun &run);
    void DeriveFromDeviceTypes(FormatMapRun &run);
    // Keeps `copy` in a waiting list (merged after the device's types) and maps it to `source`.
    void OfferWaitingType(std::vector<Microsoft::WRL::ComPtr<IMFMediaType>> &list,
                          const Microsoft::WRL::ComPtr<IMFMediaType> &copy, IMFMediaType *source);
    void OfferScaledType(const Microsoft::WRL::ComPtr<IMFMediaType> &copy, IMFMediaType *source)
    {
        OfferWaitingType(m_scaledMediaTypes, copy, source);
    }

    CPinQueue *Queue() const { return m_spQueue.Get(); }
    // The bridge makes the queue; the pin owns it from then on.
    void SetQueue(CPinQueue *queue) { m_spQueue = queue; }
    CTaskExecutor *Executor() const { return m_pExecutor.get(); }
    uint32_t NumThreads() const { return m_numThreads; }
    HRESULT InitializeResult() const { return m_hrInitialize; }
    int32_t RunningTaskCount() const { return m_runningTaskCount.load(); }
    size_t PendingTaskHandles();
    HANDLE DecoderProcessSampleEvent() const { return m_hDecoderProcessSampleEvent; }
    std::pmr::memory_resource *WorkPool() { return &m_workPool; }

  protected:
    BOOL AnyEnabledProcessorOnFaces(UINT32 (CBaseVideoProcessor::*query)());
    // The roads of admission.
    HRESULT AdmitToTask(IMFSample *pSample, CInPin *pInPin, uint32_t frameNumber, bool decoderFrame,
                        uint32_t generation);
    HRESULT RunSyncStep(IMFSample *pSample, CInPin *pInPin, bool decoderFrame, uint32_t generation);
    // The synchronous road's step on the caller's thread, one at a time; the step's result.
    HRESULT RunSyncTurn(IMFSample *pSample, CInPin *pInPin, bool decoderFrame, uint32_t generation);
    // An MEError with the failing status to the pipeline.
    HRESULT ReportFrameError(HRESULT hr);
    // The step's stages; each answers S_OK to go on, or the exit result with ctx.dropReason set.
    HRESULT ReadFrameTypes(FrameContext &ctx);
    HRESULT PrepareFrameBuffer(FrameContext &ctx);
    HRESULT RunFrameProcessing(FrameContext &ctx);
    HRESULT ConvertFrame(FrameContext &ctx, IMFMediaType *from, IMFMediaType *to);
    HRESULT DeliverFrame(FrameContext &ctx);
    HRESULT FinishFrame(FrameContext &ctx, HRESULT hr);
    HRESULT MakeDecodedType(FrameContext &ctx);
    void ChangeProcessorMediaTypes(IMFMediaType *pOutType);
    HRESULT ReplaceDecoder(CInPin *pInPin, IMFMediaType *pInType, IMFMediaType *pOutType);
    HRESULT RebuildTeeChain(IMFMediaType *pInType, IMFMediaType *pOutType, IUnknown *pManager);
    HRESULT RunFrameStep(FrameContext &ctx);
    // The device's region of interest outlined in the frame (debug switch DrawRoiFromFW).
    void DoDrawRedROI(FrameContext &ctx);

    // Large blocks go to the default resource and back, so a streaming pin cannot grow without
    // bound; smaller ones come from the monotonic chunk.
    class CWorkPoolUpstream : public std::pmr::memory_resource
    {
      public:
        CWorkPoolUpstream();
        static constexpr size_t kLargestPoolBlock = 1 << 20;

      private:
        void *do_allocate(size_t bytes, size_t alignment) override;
        void do_deallocate(void *p, size_t bytes, size_t alignment) override;
        bool do_is_equal(const std::pmr::memory_resource &other) const noexcept override { return this == &other; }
        std::pmr::monotonic_buffer_resource m_monotonic;
    };

    // Work-queue road.
    CriticalSection m_workItemLock;
    uint32_t m_workItemCount = 0;
    int32_t m_bStartWorkQueueFlush = 0;
    platform::UniqueHandle m_hNoSampleInWorkQueueEvent;

    // Frame tasks. Each holds a reference on the pin; one that finds the count at 0 (the pin is
    // being destroyed) holds none and the destructor waits for it.
    bool AddRefForTask();
    void ReleaseFromTask();
    std::unique_ptr<CTaskExecutor> m_pExecutor;
    std::mutex m_taskLock;
    std::deque<std::shared_future<void>> m_taskFutures;
    std::deque<int32_t> m_taskFrameNumbers;
    std::atomic<int32_t> m_runningTaskCount{0};
    uint32_t m_numThreads = 1;
    CBoundedLock m_streamChangeLock;
    CStepCounter m_steps;                       // every road, for the flush's wait
    std::atomic<uint32_t> m_flushGeneration{0}; // raised by every flush
    std::atomic<DWORD> m_frameTaskTimeoutMs{kFrameTaskTimeoutMs};
    std::atomic<uint64_t> m_frameStepMissedRequests{0};
    std::atomic<uint32_t> m_oneShotsDue{0}; // k*Fix bits; frame steps on any thread
    COneShotAnswer m_oneShotAnswers[3];     // one per k*Fix bit, in bit order
    COneShotAnswer &OneShotAnswer(uint32_t fix);
    std::atomic<uint64_t> m_oneShotRetries{0};
    std::atomic<LONG> m_lastPrivacyRead{0};
    platform::UniqueHandle m_hDecoderProcessSampleEvent;

    // Hardware MJPEG road (the wrapper is reached through the decoder hooks).
    MftMjpgDecoder *m_pMjpegDecoder = nullptr; // counted by the wrapper's own hooks
    CPinReshapeState m_reshapeState;
    Microsoft::WRL::ComPtr<IMFMediaType> m_pDecoderInputType;
    Microsoft::WRL::ComPtr<IMFMediaType> m_pDecoderOutputType;
    std::atomic<uint32_t> m_lastDecodedFrameNumber{0};

    // Stream state of this pin (written by its type change under m_pinLock).
    std::atomic<int32_t> m_bHWMjpegDecodeActive{0};
    std::atomic<uint32_t> m_inputYuvFormat{0};
    Microsoft::WRL::ComPtr<IMFMediaType> m_spOutMediaType;
    GUID m_lastStreamCategory = GUID_NULL;
    std::atomic<int32_t> m_bStopFlag{0};
    std::atomic<int32_t> m_bNoConverterLogged{0};

    CFrameTiming m_timing;
    std::atomic<uint64_t> m_dropCounts[size_t(FrameDropReason::Count)] = {};
    std::mutex m_dropTextLock; // guards the order of dropped-frames attribute writes
    std::atomic<uint64_t> m_deliveredCount{0};

    // Pin threads: the watchdog's counters and what the face-detect thread uses. The threads
    // themselves are m_customerThreads, declared after everything their bodies use.
    std::atomic<uint32_t> m_FrameStopPollingCount{0};
    std::atomic<int32_t> m_bEsdRecoveryApplied{0};
    std::atomic<int32_t> m_metadataPrivacyDebounce{0};
    platform::UniqueHandle m_hFaceDetectExitEvent;
    platform::UniqueHandle m_hFaceDetectSampleReady;
    std::atomic<int32_t> m_faceDetectThreadRun{0};
    std::vector<BYTE> m_faceDetectBuffer;
    CPinThreads m_customerThreads;
    // Size and format of the frame last copied for face detection (written under
    // g_faceDetectLock).
    UINT32 m_faceFrameWidth = 0;
    UINT32 m_faceFrameHeight = 0;
    UINT32 m_faceFrameFormat = 0;
    size_t m_faceDetectCopyLength = 0;
    std::once_flag m_faceDetectThreadOnce;
    // The device's region maximum, read once (while its auto-control word is 0).
    std::mutex m_pinRoiMaxLock; // guards m_pinRoiMax
    RoiControlData m_pinRoiMax{};
    RoiControlData PinRoiMax();
    // The last frame offered to face detection, else the current type's frame size.
    void RoiFrameSize(UINT32 *width, UINT32 *height);
    HRESULT FaceDetectCopy(IMFSample *pSample, bool lockFailureEnds);
    void StartFaceDetectThread();
    void ThreadFaceDetectProc();
    BOOL DetectFacesOnCopy(winrt::Windows::Media::FaceAnalysis::FaceDetector &detector, std::vector<BYTE> &frame,
                           std::vector<RECT> &faces);
    void PublishDetectedFaces(const std::vector<RECT> &faces);

    // Processors that had their first media type through InitializeProcessorMediaType.
    std::mutex m_initializedLock; // guards m_initializedProcessors
    std::set<const CBaseVideoProcessor *> m_initializedProcessors;

    // Work buffers of the watchdog's recovery.
    // Work buffers and the frame size bound they keep to (an 8K frame).
    static constexpr uint64_t kMaxWorkBufferPixels = uint64_t(7680) * 4320;
    bool m_bWorkBuffersAllocated = false;
    std::atomic<uint32_t> m_updatePrivacyCalls{0};
    std::vector<BYTE> m_workBuffers[4];

    CWorkPoolUpstream m_workPoolUpstream;
    std::pmr::synchronized_pool_resource m_workPool;

    struct DelayedSample {
        Microsoft::WRL::ComPtr<IMFSample> spSample;
        int64_t arrival100ns = 0;
    };
    std::deque<DelayedSample> m_delayHold; // under m_pinLock
    std::unique_ptr<YUVFileReader> m_pYuvFileReader;

    Microsoft::WRL::ComPtr<CInPin> m_spInPin;
    std::atomic<int32_t> m_FirstRead{1};
    std::atomic<int32_t> m_bDiscontinuity{0};
    Microsoft::WRL::ComPtr<CPinQueue> m_spQueue;
    std::vector<FormatMapEntry> m_formatMap;
    std::vector<std::unique_ptr<CBaseVideoProcessor>> m_videoProcessors;
    int32_t m_allocatorUsage = 2;
    Microsoft::WRL::ComPtr<IUnknown> m_spDefaultAllocator;

    HRESULT m_hrInitialize = E_UNEXPECTED;
};

class CIROutPin : public COutPin
{
  public:
    CIROutPin(ULONG streamId, CZdDMFT *transform, IKsControl *pKsControl, CZdsIRCam *pIRCam);
    HRESULT ProcessSample(IMFSample *pSample, CInPin *pInPin) override;
    using COutPin::ProcessSample;

    CZdsIRCam *IRCam() const { return m_pIRCam; }
    uint16_t IRInfo() const { return m_irInfo.load(); }

    std::atomic<uint16_t> m_irInfo{0}; // read again at every stream start

  private:
    CZdsIRCam *m_pIRCam; // the transform's; not owned
};

// The stream-0 pin handed out when the transform has none: it finds no processor.
class CNullOutPin : public COutPin
{
  public:
    explicit CNullOutPin(CZdDMFT *transform);
    CBaseVideoProcessor *GetVideoProcessor(const char *) override { return nullptr; }
    // After its construction the null pin uses no transform.
    void ForgetTransform() { m_pTransform = nullptr; }
};

// The first output pin with stream id 0, else the process-wide null pin (built on first use).
Microsoft::WRL::ComPtr<COutPin> GetStreamZeroOutPin(CZdDMFT *transform);
