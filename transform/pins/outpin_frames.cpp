// Frame admission and the frame step of an output pin: from the input pin to the output queue.
#include <bit>
#include <exception>
#include <future>
#include <new>

#include "core/ZdDMFT.h"
#include "pins/basepin.h"
#include "runtime/dmftutils.h"
#include "runtime/formatcodes.h"
#include "runtime/requestbound.h"
#include "pins/framestep_hooks.h"
#include "processing/frametrace.h"
#include "processing/mjpegdecoder.h"

using Microsoft::WRL::ComPtr;

namespace
{
uint32_t FrameNumberOf(IMFSample *sample)
{
    FrameTraceBlob blob;
    return ReadFrameTrace(sample, &blob) ? blob.frameNumber : 0;
}

// The room the output buffer is given: RGB24 3, NV12 1.5, anything else 2 bytes a pixel.
uint64_t RequiredFrameLength(int32_t code, UINT32 width, UINT32 height)
{
    const uint64_t pixels = uint64_t(width) * height;
    if (code == FMT_RGB24) return pixels * 3;
    if (code == FMT_NV12 || code == FMT_I420 || code == FMT_YV12) return pixels * 3 / 2;
    if (code == FMT_L8) return pixels; // the IR stream's grey frames: one byte a pixel
    return pixels * 2;
}

// The bytes a whole raw frame of the format holds; 0 for compressed formats.
uint64_t RawFrameLength(int32_t code, UINT32 width, UINT32 height)
{
    const uint64_t pixels = uint64_t(width) * height;
    switch (code) {
    case FMT_L8:
        return pixels;
    case FMT_NV12:
    case FMT_I420:
    case FMT_YV12:
        return pixels * 3 / 2;
    case FMT_YUY2:
        return pixels * 2;
    case FMT_RGB24:
        return pixels * 3;
    default:
        return 0;
    }
}

bool IsFormatCode(int32_t code)
{
    return code >= 256 && code <= 512;
}
} // namespace

// ---- admission ----

HRESULT COutPin::AddSample(IMFSample *pSample, CInPin *pInPin)
{
    if (!pSample) {
        LOG_NULLPTR(E_POINTER);
        return E_POINTER;
    }
    if (GetState() != PinState_Run) {
        CountDrop(FrameDropReason::PinNotRunning);
        return S_OK;
    }
    const uint32_t generation = m_flushGeneration.load();
    HRESULT hrBlob = StampFrameTrace(pSample, &FrameTraceBlob::admission);
    if (FAILED(hrBlob)) LogPrint("pSample GetBlob:%#x", unsigned(hrBlob));
    const uint32_t frameNumber = FrameNumberOf(pSample);

    if (HWMjpegDecodeActive() && m_pMjpegDecoder && DecoderHook_IsConfigured(m_pMjpegDecoder)) {
        ComPtr<IMFSample> held = pSample;
        uint32_t flags = 0;
        GetFrameIllumination(pSample, &flags);
        const uint64_t queueDrops = m_pMjpegDecoder->QueueFullDrops();
        HRESULT hr = DecoderHook_ProcessInput(m_pMjpegDecoder, held.Get());
        // Frames the wrapper let go because a stuck decoder left its queue full.
        for (uint64_t n = m_pMjpegDecoder->QueueFullDrops() - queueDrops; n > 0; --n)
            CountDrop(FrameDropReason::DecoderQueueFull);
        if (FAILED(hr)) return ReportFrameError(hr);
        return hr;
    }
    const bool sync = !m_pExecutor || (m_pTransform && m_pTransform->m_bSyncMode.load());
    if (sync) return RunSyncStep(pSample, pInPin, false, generation);
    HRESULT hr = AdmitToTask(pSample, pInPin, frameNumber, false, generation);
    if (SUCCEEDED(hr) && m_pTransform && !m_pTransform->m_bPaceInput.load()) m_pTransform->m_inputGate.PipelineReady();
    return hr;
}

HRESULT COutPin::RunSyncStep(IMFSample *pSample, CInPin *pInPin, bool decoderFrame, uint32_t generation)
{
    const HRESULT hr = RunSyncTurn(pSample, pInPin, decoderFrame, generation);
    if (hr == E_DROPFRAME) return hr;
    if (FAILED(hr)) return ReportFrameError(hr);
    return S_OK;
}

HRESULT COutPin::RunSyncTurn(IMFSample *pSample, CInPin *pInPin, bool decoderFrame, uint32_t generation)
{
    std::shared_future<void> previous;
    {
        // The head handle is taken out and its entry stays: later frames find it empty.
        std::lock_guard<std::mutex> lock(m_taskLock);
        if (!m_taskFutures.empty()) previous = std::move(m_taskFutures.front());
    }
    // One step at a time, as on a task road of one worker: a frame that finds a step running
    // (another caller's) is dropped rather than left waiting, and frames keep their order.
    if (m_runningTaskCount.fetch_add(1) >= 1) {
        m_runningTaskCount.fetch_sub(1);
        LogPrint("<TF> thread pool overload, drop frame\n");
        CountDrop(FrameDropReason::Overload);
        return E_DROPFRAME;
    }
    struct TurnEnd {
        COutPin *pin;
        ~TurnEnd()
        {
            pin->m_steps.Leave();
            pin->m_runningTaskCount.fetch_sub(1);
        }
    };
    // Counted before ProcessInput's transform lock goes, so a flush or type change that disables
    // the pin afterwards still waits for this step. Neither the transform lock nor the pin lock
    // is held across the step: nothing waits for it under them, and its driver requests go
    // unlocked.
    m_steps.Enter();
    TurnEnd end{this};
    if (m_pTransform) m_pTransform->GiveUpInputPinListLock();
    return AddSampleInternal_Merge(pSample, pInPin, std::move(previous), decoderFrame, generation);
}

HRESULT COutPin::AdmitToTask(IMFSample *pSample, CInPin *pInPin, uint32_t frameNumber, bool decoderFrame,
                             uint32_t generation)
{
    const int32_t running = m_runningTaskCount.load();
    LogPrint("<TF> Running task count=%d\n", int(running));
    if (running >= int32_t(m_numThreads)) {
        LogPrint("<TF> thread pool overload, drop frame\n");
        CountDrop(FrameDropReason::Overload);
        return S_OK;
    }
    std::lock_guard<std::mutex> lock(m_taskLock);
    std::shared_future<void> previous;
    int32_t previousNumber = -1;
    if (!m_taskFutures.empty()) {
        previous = std::move(m_taskFutures.front());
        m_taskFutures.pop_front();
    }
    if (!m_taskFrameNumbers.empty()) {
        previousNumber = m_taskFrameNumbers.front();
        m_taskFrameNumbers.pop_front();
    }
    LogPrint("<TF> <%d> got last task, id=%d\n", int(frameNumber), int(previousNumber));

    std::shared_future<void> mine;
    // Counted from admission to the end of the task, so queued frames count against the workers
    // too and a slow step cannot build a backlog.
    m_runningTaskCount.fetch_add(1);
    m_steps.Enter();
    // The task's own reference keeps the pin, and the transform it holds, until the task ends: a
    // teardown that stops waiting for a step leaves the last release to the step.
    const bool counted = AddRefForTask();
    try {
        ComPtr<IMFSample> sample = pSample;
        ComPtr<CInPin> inPin = pInPin;
        mine = m_pExecutor->Submit([this, counted, sample, inPin, previous, decoderFrame, generation]() mutable {
            // A decoded frame already carries the decoder's output format, not the input pin's.
            AddSampleInternal_Merge(sample.Get(), inPin.Get(), std::move(previous), decoderFrame, generation);
            // The task lives on in its completion handle, which the next frame keeps: what it
            // holds goes now, or every frame would keep the one before it alive.
            sample.Reset();
            inPin.Reset();
            previous = {};
            m_runningTaskCount.fetch_sub(1);
            m_steps.Leave();
            if (counted) ReleaseFromTask(); // the pin may be gone after this
        });
    } catch (const std::exception &e) {
        m_runningTaskCount.fetch_sub(1);
        m_steps.Leave();
        if (counted) ReleaseFromTask();
        LogPrint("<TF> <%d> execute async task error:%s\n", int(frameNumber), e.what());
        CountDrop(FrameDropReason::TaskNotStarted);
        // The next frame waits for this frame's predecessor instead, so the order still holds.
        mine = previous;
        frameNumber = uint32_t(previousNumber);
    }
    LogPrint("<TF> <%d> push to task queue\n", int(frameNumber));
    m_taskFutures.push_back(mine);
    m_taskFrameNumbers.push_back(int32_t(frameNumber));
    return S_OK;
}

bool COutPin::AddRefForTask()
{
    ULONG current = m_pinRefCount.load();
    while (current > 0)
        if (m_pinRefCount.compare_exchange_weak(current, current + 1)) return true;
    return false;
}

void COutPin::ReleaseFromTask()
{
    ULONG current = m_pinRefCount.load();
    while (current > 1)
        if (m_pinRefCount.compare_exchange_weak(current, current - 1)) return;
    // Possibly the last reference: the pin's teardown joins this very worker, so a work-queue
    // thread drops it. When that cannot be queued the pin is kept rather than a thread joining
    // itself.
    if (!ReleaseOnWorkQueue(static_cast<IMFAttributes *>(this)))
        LogError("<TF> the pin's last reference could not be handed to the work queue; the pin is kept\n");
}

void COutPin::OnDecodedSample(COutPin *pin, IMFSample *decoded)
{
    ComPtr<IMFSample> frame;
    frame.Attach(decoded); // the callback's reference, released when this frame is done with
    if (!pin || !frame) return;
    const uint32_t generation = pin->m_flushGeneration.load();
    // A frame the decoder hands back while the pin is flushed, stopped or changing its type
    // belongs to the stream as it was.
    if (pin->GetState() != PinState_Run) {
        pin->CountDrop(FrameDropReason::PinNotRunning);
        return;
    }
    FrameTraceBlob blob;
    if (SUCCEEDED(StampFrameTrace(frame.Get(), &FrameTraceBlob::decoderOutput)) && ReadFrameTrace(frame.Get(), &blob))
        LogPrint("<PIPE> <B1> <%d> %lld\n", int(blob.frameNumber),
                 static_cast<long long>(blob.decoderOutput - blob.inputReturned));
    const bool sync = !pin->m_pExecutor || (pin->m_pTransform && pin->m_pTransform->m_bSyncMode.load());
    LogPrint(sync ? "AddSampleCBSync\n" : "AddSampleCB_TF\n");
    if (pin->m_bStartWorkQueueFlush) return;
    if (pin->m_hDecoderProcessSampleEvent) ResetEvent(pin->m_hDecoderProcessSampleEvent);
    LogPrint("ResetEvent m_hDecoderProcessSampleEvent\n");
    const uint32_t frameNumber = FrameNumberOf(frame.Get());
    pin->m_lastDecodedFrameNumber.store(frameNumber);
    ComPtr<CInPin> inPin;
    {
        CAutoLock lock(pin->m_pinLock);
        inPin = pin->m_spInPin;
    }
    if (sync) {
        pin->RunSyncTurn(frame.Get(), inPin.Get(), true, generation); // its result is not used
        return;
    }
    pin->AdmitToTask(frame.Get(), inPin.Get(), frameNumber, true, generation);
}

HRESULT COutPin::ReportFrameError(HRESULT hr)
{
    LOG_FAILED(hr);
    if (!m_pTransform) return hr;
    HRESULT hrQueue = m_pTransform->QueueEvent(MEError, GUID_NULL, hr, nullptr);
    if (FAILED(hrQueue)) LOG_FAILED(hrQueue);
    return hrQueue;
}

// ---- the frame step ----

HRESULT COutPin::AddSampleInternal_Merge(IMFSample *pSample, CInPin *pInPin, std::shared_future<void> previous,
                                         bool decoderFrame, uint32_t generation)
{
    FunctionTrace trace("COutPin::AddSampleInternal_Merge");
    CStepCounter::Scope counted(m_steps);
    FrameContext ctx;
    ctx.generation = generation;
    ctx.sample = pSample;
    ctx.inPin = pInPin;
    ctx.previous = std::move(previous);
    ctx.decoderFrame = decoderFrame;
    HRESULT hr = S_OK;
    // The step's camera requests end with its bound and never wait for another caller's, so a
    // flush or stop waiting for the step is never held up by a camera.
    CCameraRequestBound requests(m_frameTaskTimeoutMs.load(), "frame step", kFrameStepLockWaitMs);
    // Nothing may leave the step before its predecessor is waited for (FinishFrame).
    try {
        hr = pSample ? RunFrameStep(ctx) : E_POINTER;
    } catch (const std::bad_alloc &) {
        LogPrint("catch exception: %s\n", "bad_alloc");
        hr = E_OUTOFMEMORY;
    } catch (const std::future_error &e) {
        LogPrint("catch future error:%s\n", e.what());
        hr = E_UNEXPECTED;
    } catch (const std::exception &e) {
        LogPrint("catch exception: %s\n", e.what());
        hr = E_UNEXPECTED;
    } catch (...) {
        LogPrint("catch exception: %s\n", "unknown");
        hr = E_UNEXPECTED;
    }
    if (const uint64_t missed = requests.Missed()) {
        m_frameStepMissedRequests.fetch_add(missed);
        LogPrint("<TF> <%d> frame step went on without %llu camera request(s)\n", int(ctx.frameNumber),
                 static_cast<unsigned long long>(missed));
    }
    return FinishFrame(ctx, hr);
}

HRESULT COutPin::RunFrameStep(FrameContext &ctx)
{
    GetFrameIllumination(ctx.sample.Get(), &ctx.illumination);
    ctx.frameNumber = FrameNumberOf(ctx.sample.Get());
    LogPrint("<TF> <%d> start task\n", int(ctx.frameNumber));
    ctx.hwRoad = m_pTransform && m_pTransform->m_bSupportHWMjpegDecode == 1 && HWMjpegDecodeActive();
    // Work kept under the camera's request lock that the camera has not answered yet (the stream
    // start's denoise reset) goes again with a frame step that finds the lock free.
    if (m_pTransform && m_pTransform->m_ksRequestLock.HasDue() && m_pTransform->m_ksRequestLock.TryLockFor(0))
        m_pTransform->m_ksRequestLock.Unlock();
    // Every frame: frame 1 arms the colour fix, and a later one sends it again when the camera
    // did not answer it.
    FrameHook_FirstFrameFix(*this, ctx);
    HRESULT hr = ReadFrameTypes(ctx);
    if (hr != S_OK) return hr;

    hr = FrameHook_AdaptSize(*this, ctx);
    if (FAILED(hr)) {
        LOG_PREFIXED("Fail:0x%08X, Drop Frame\n\n", unsigned(hr));
        LogPrint("return E_DROPFRAME\n");
        ctx.dropReason = FrameDropReason::SizeAdaptation;
        return E_DROPFRAME;
    }
    ctx.wrapper.emplace(ctx.sample.Get(), ctx.outputType.Get());
    if (ctx.hwRoad) {
        FrameHook_HwDecodeRegisterFix(*this);
    } else {
        // An empty pass through the pin lock: a type change in progress finishes first.
        CAutoLock barrier(m_pinLock);
    }
    ProcessSample(ctx.sample.Get(), ctx.inPin.Get()); // the frame hook; its result is not used
    m_FrameStopPollingCount.store(0);
    m_bEsdRecoveryApplied.store(0);
    FrameHook_ModuleWorkarounds(*this, ctx);

    if (ctx.decoderFrame) {
        LONGLONG time = 0;
        if (FAILED(ctx.sample->GetSampleTime(&time))) {
            ctx.dropReason = FrameDropReason::NoSampleTime;
            return S_FALSE;
        }
    }
    ctx.timing = m_timing.Start(ctx.rateNumerator, ctx.rateDenominator);
    hr = PrepareFrameBuffer(ctx);
    if (hr != S_OK) return hr;

    if (m_pTransform && m_pTransform->m_bPacingMode.load() == 1 &&
        m_timing.PacingDrop(ctx.timing, ctx.illumination, m_pTransform->m_bBgBlurProperty_Ctrl.load())) {
        ctx.dropReason = FrameDropReason::Pacing;
        LogPrint("return E_DROPFRAME\n");
        return E_DROPFRAME;
    }
    FrameHook_PrivacyState(*this, ctx);
    LogPrint("m_PrivacyEnable:%d, bSwShutterEnable:%d", int(ctx.privacyEnable), int(ctx.swShutterEnable));
    if (ctx.hwRoad) LogPrint("<DMFT> direct return because support HW Mjpeg Decode\n");
    FrameHook_RestartMarkers(*this, ctx);
    FrameHook_CoverMode(*this, ctx);

    hr = RunFrameProcessing(ctx);
    if (hr != S_OK) return hr;
    m_timing.End(ctx.timing);
    return DeliverFrame(ctx);
}

HRESULT COutPin::ReadFrameTypes(FrameContext &ctx)
{
    if (ctx.inPin) ctx.inPin->GetMediaType(ctx.inputType.GetAddressOf());
    GetMediaType(ctx.outputType.GetAddressOf());
    GUID inSubtype = GUID_NULL, outSubtype = GUID_NULL;
    if (ctx.inputType) {
        MFGetAttributeSize(ctx.inputType.Get(), MF_MT_FRAME_SIZE, &ctx.inWidth, &ctx.inHeight);
        MFGetAttributeRatio(ctx.inputType.Get(), MF_MT_FRAME_RATE, &ctx.rateNumerator, &ctx.rateDenominator);
        ctx.inputType->GetGUID(MF_MT_SUBTYPE, &inSubtype);
    }
    LogPrint("Input Sample width:%d, height:%d\n", int(ctx.inWidth), int(ctx.inHeight));
    if (ctx.outputType) {
        MFGetAttributeSize(ctx.outputType.Get(), MF_MT_FRAME_SIZE, &ctx.outWidth, &ctx.outHeight);
        ctx.outputType->GetGUID(MF_MT_SUBTYPE, &outSubtype);
    }
    ctx.inCode = SubtypeToFormatCode(inSubtype);
    ctx.outCode = SubtypeToFormatCode(outSubtype);
    if (!IsFormatCode(ctx.inCode) || !IsFormatCode(ctx.outCode)) {
        ctx.dropReason = FrameDropReason::InvalidType;
        return MF_E_INVALIDTYPE;
    }
    const bool nv12 = m_pTransform && m_pTransform->m_deviceConfig.DecodeToNV12 == 1;
    ctx.currentCode = ctx.decoderFrame ? (nv12 ? FMT_NV12 : FMT_YUY2) : ctx.inCode;
    return S_OK;
}

HRESULT COutPin::PrepareFrameBuffer(FrameContext &ctx)
{
    ComPtr<IMFMediaBuffer> buffer;
    DWORD maxLength = 0, length = 0;
    if (FAILED(ctx.sample->ConvertToContiguousBuffer(buffer.GetAddressOf())) || !buffer ||
        FAILED(buffer->GetMaxLength(&maxLength)) || FAILED(buffer->GetCurrentLength(&length))) {
        ctx.dropReason = FrameDropReason::NoBuffer;
        LogPrint("return E_DROPFRAME\n");
        return E_DROPFRAME;
    }
    // A raw frame shorter than its own type is damaged: nothing may read past its end.
    if (length < RawFrameLength(ctx.currentCode, ctx.inWidth, ctx.inHeight)) {
        ctx.dropReason = FrameDropReason::ShortBuffer;
        LogPrint("return E_DROPFRAME\n");
        return E_DROPFRAME;
    }
    const uint64_t required = RequiredFrameLength(ctx.outCode, ctx.outWidth, ctx.outHeight);
    if (maxLength < required) {
        HRESULT hr = required > 0xFFFFFFFFull ? E_INVALIDARG : FrameHook_EnlargeBuffer(*this, ctx, DWORD(required));
        if (FAILED(hr)) {
            LOG_PREFIXED("Fail:0x%08X, Drop Frame\n\n", unsigned(hr));
            ctx.dropReason = FrameDropReason::ShortBuffer;
            LogPrint("return E_DROPFRAME\n");
            return E_DROPFRAME;
        }
        if (hr == S_OK) ctx.reCreated = true;
    }
    return S_OK;
}

HRESULT COutPin::MakeDecodedType(FrameContext &ctx)
{
    if (ctx.decodedType) return S_OK;
    if (!ctx.outputType) return E_UNEXPECTED;
    ComPtr<IMFMediaType> type;
    HRESULT hr = MFCreateMediaType(type.GetAddressOf());
    if (SUCCEEDED(hr)) hr = ctx.outputType->CopyAllItems(type.Get());
    const bool nv12 = m_pTransform && m_pTransform->m_deviceConfig.DecodeToNV12 == 1;
    if (SUCCEEDED(hr)) hr = type->SetGUID(MF_MT_SUBTYPE, nv12 ? MFVideoFormat_NV12 : MFVideoFormat_YUY2);
    if (SUCCEEDED(hr)) ctx.decodedType = type;
    return hr;
}

HRESULT COutPin::ConvertFrame(FrameContext &ctx, IMFMediaType *from, IMFMediaType *to)
{
    if (!from || !to) return E_POINTER;
    HRESULT hr = FrameHook_ConvertSample(*this, ctx, from, to);
    if (SUCCEEDED(hr)) {
        GUID subtype = GUID_NULL;
        to->GetGUID(MF_MT_SUBTYPE, &subtype);
        ctx.currentCode = SubtypeToFormatCode(subtype);
    }
    return hr;
}

// Pre-conversion, the processor roads and the conversions around them.
HRESULT COutPin::RunFrameProcessing(FrameContext &ctx)
{
    const DeviceConfig *config = m_pTransform ? &m_pTransform->m_deviceConfig : nullptr;
    FrameHook_ProcessorNeeds(*this, ctx);
    if (config && config->SuperResolution) {
        LogPrint("SuperResolution disable all process\n");
        ctx.needFullProcess = ctx.needProcess = false;
    }
    LogPrint("NeedFullProcess:%d, NeedProcess:%d\n", int(ctx.needFullProcess), int(ctx.needProcess));
    const int32_t in = ctx.inCode, out = ctx.outCode;
    const bool samePair = in == out && (in == FMT_NV12 || in == FMT_YUY2);
    const bool anyProcess = ctx.needFullProcess || ctx.needProcess;
    if (anyProcess && !samePair) {
        ctx.preConversion = (config && (config->OutputYuvFromMjpg == 1 || config->IrMjpegPatch == 1)) ||
                            (in == FMT_MJPG && (out == FMT_YUY2 || out == FMT_MJPG || out == FMT_RGB24));
        ctx.postConversion =
            (in == FMT_MJPG && (out == FMT_MJPG || out == FMT_RGB24)) || (in == FMT_YUY2 && out == FMT_RGB24);
        LogPrint("CompareFormatChange result is %d %d .\n", int(ctx.preConversion), int(ctx.postConversion));
        if (ctx.preConversion && (!ctx.privacyEnable || ctx.swShutterEnable) && !(ctx.decoderFrame && in == FMT_MJPG) &&
            SUCCEEDED(MakeDecodedType(ctx)))
            ConvertFrame(ctx, ctx.inputType.Get(), ctx.decodedType.Get());
    }
    if (!FrameHook_StreamPauseBefore(*this, ctx)) {
        FrameHook_StartPinThreads(*this, ctx);
        FrameHook_MetadataIn(*this, ctx);
        if (anyProcess) {
            if (FrameHook_RunProcessors(*this, ctx) == E_DROPFRAME) {
                LogPrint("hr = E_DROPFRAME\n");
                LogPrint("return E_DROPFRAME\n");
                ctx.dropReason = FrameDropReason::Processor;
                return E_DROPFRAME;
            }
            // The shutter may have closed on this very frame: it leaves private.
            if (ctx.needFullProcess) FrameHook_PrivacyAfterProcessors(*this, ctx);
            if (ctx.postConversion && !ctx.privacyEnable && SUCCEEDED(MakeDecodedType(ctx)))
                ConvertFrame(ctx, ctx.decodedType.Get(), ctx.outputType.Get());
        } else if (!(in == out && (samePair || in == FMT_MJPG))) {
            if (ctx.decoderFrame && in == FMT_MJPG) {
                if (out == FMT_RGB24 && SUCCEEDED(MakeDecodedType(ctx)))
                    ConvertFrame(ctx, ctx.decodedType.Get(), ctx.outputType.Get());
            } else {
                ConvertFrame(ctx, ctx.inputType.Get(), ctx.outputType.Get());
            }
        }
        if (m_pTransform && m_pTransform->m_bDrawRoiFromFW) DoDrawRedROI(ctx);
        FrameHook_MetadataOut(*this, ctx);
    }
    FrameHook_StreamPauseAfter(*this, ctx);
    // Without its processor no privacy picture can be made: a private frame never leaves live.
    if (PrivacyPictureLost()) {
        ctx.dropReason = FrameDropReason::Privacy;
        LogPrint("<DMFT> privacy processor crashed, drop frame\n");
        return E_DROPFRAME;
    }
    // Bytes of one format never leave labelled as another.
    if (ctx.currentCode != out) {
        if (!m_bNoConverterLogged.exchange(1))
            LogPrint("<DMFT> no converter from format 0x%X to format 0x%X, frames dropped\n", unsigned(ctx.currentCode),
                     unsigned(out));
        ctx.dropReason = FrameDropReason::NoConverter;
        LogPrint("return E_DROPFRAME\n");
        return E_DROPFRAME;
    }
    return S_OK;
}

HRESULT COutPin::DeliverFrame(FrameContext &ctx)
{
    LogPrint("<TF> <%d> wait for last task\n", int(ctx.frameNumber));
    if (ctx.previous.valid()) ctx.previous.wait();
    ctx.previousWaited = true;
    LogPrint("<TF> <%d> wait for last task complete\n", int(ctx.frameNumber));
    // Stamped before the queue has it: once queued, the output step may already hand it out.
    StampFrameTrace(ctx.sample.Get(), &FrameTraceBlob::queueInsert);
    HRESULT hr = E_UNEXPECTED;
    bool flushed = false;
    {
        // Under the lock the flush clears the queue with: a frame admitted before a flush is
        // either cleared with the queue or never enters it.
        CAutoLock lock(m_pinLock);
        flushed = ctx.generation != m_flushGeneration.load();
        if (!flushed && m_spQueue) hr = m_spQueue->DeliverSample(ctx.sample.Get());
    }
    if (flushed) {
        LogPrint("<TF> <%d> flushed on its way, drop frame\n", int(ctx.frameNumber));
        ctx.dropReason = FrameDropReason::Flushed;
        // A drop like any other: the synchronous road's caller opens the input gate again.
        return E_DROPFRAME;
    }
    if (FAILED(hr)) {
        LOG_FAILED(hr);
        ctx.dropReason = FrameDropReason::QueueRefused;
    } else {
        m_deliveredCount.fetch_add(1);
    }
    return S_OK;
}

void COutPin::CountDrop(FrameDropReason reason)
{
    m_dropCounts[size_t(reason)].fetch_add(1);
    // Written under its lock so a later count never gives way to an older text.
    std::lock_guard<std::mutex> guard(m_dropTextLock);
    std::wstring text;
    for (size_t i = 0; i < size_t(FrameDropReason::Count); ++i) {
        const uint64_t n = m_dropCounts[i].load();
        if (n == 0) continue;
        const std::string name = FrameDropReasonName(FrameDropReason(i));
        text += (text.empty() ? L"" : L", ") + std::wstring(name.begin(), name.end()) + L" " + std::to_wstring(n);
    }
    SetString(CAMLUMEN_DROPPED_FRAMES, text.c_str());
}

void COutPin::ArmOneShots(uint32_t fixes)
{
    // An answer still coming for an earlier arming does not stand for this one.
    for (uint32_t bit = 0; bit < 3; ++bit)
        if (fixes & (1u << bit)) m_oneShotAnswers[bit].Forget();
    m_oneShotsDue.fetch_or(fixes);
}

COneShotAnswer &COutPin::OneShotAnswer(uint32_t fix)
{
    return m_oneShotAnswers[std::countr_zero(fix) % 3];
}

void COutPin::CountOneShotRetry(const char *name)
{
    const uint64_t retries = m_oneShotRetries.fetch_add(1) + 1;
    LogPrint("<TF> %s got no answer from the camera: it stays due for a later frame (retry %llu)\n", name,
             static_cast<unsigned long long>(retries));
}

HRESULT COutPin::FinishFrame(FrameContext &ctx, HRESULT hr)
{
    if (!ctx.previousWaited) {
        LogPrint("<TF> <%d> wait for last task\n", int(ctx.frameNumber));
        if (ctx.previous.valid()) ctx.previous.wait();
        LogPrint("<TF> <%d> wait for last task complete\n", int(ctx.frameNumber));
    }
    if (ctx.dropReason != FrameDropReason::Count) CountDrop(ctx.dropReason);
    if (m_hDecoderProcessSampleEvent) SetEvent(m_hDecoderProcessSampleEvent);
    if (m_pTransform) m_pTransform->m_inputGate.PipelineReady();
    return hr;
}

// ---- flush ----

HRESULT COutPin::QuiesceFrames()
{
    FunctionTrace trace("COutPin::QuiesceFrames");
    m_flushGeneration.fetch_add(1);
    ComPtr<MftMjpgDecoder> decoder;
    {
        CAutoLock lock(m_pinLock);
        decoder = m_pMjpegDecoder;
    }
    // Frames still inside the decoder go there; the wrapper takes the next frames as before.
    DecoderHook_StopStreaming(decoder.Get());
    const DWORD timeout = m_frameTaskTimeoutMs.load();
    const int32_t running = m_steps.Count();
    if (running > 0) LogPrint("<TF> wait for frame steps, running %d\n", int(running));
    // A decoded frame on its way back may still start a step: the callbacks end first.
    const bool idle = (!decoder || decoder->WaitForCallbacks(timeout)) && m_steps.WaitIdle(timeout);
    if (!idle) {
        LogError("<TF> frame steps still running after %u ms\n", unsigned(timeout));
        return kWaitTimeoutResult;
    }
    return S_OK;
}

HRESULT COutPin::QuiesceForRelease()
{
    const HRESULT hr = QuiesceFrames();
    if (FAILED(hr) || !m_pExecutor) return hr;
    // No new frame is admitted to a pin that is let go: the tasks left end within the bound.
    if (m_pExecutor->WaitForAll(m_frameTaskTimeoutMs.load())) return S_OK;
    LogError("<TF> frame tasks still running after %u ms\n", unsigned(m_frameTaskTimeoutMs.load()));
    return kWaitTimeoutResult;
}

HRESULT COutPin::Flush()
{
    FunctionTrace trace("COutPin::Flush");
    const HRESULT hr = QuiesceFrames();
    // The queue goes even when a step outlived the wait: its frame can no longer enter.
    CAutoLock lock(m_pinLock);
    if (m_spQueue) m_spQueue->Clear();
    m_delayHold.clear();
    return hr;
}
