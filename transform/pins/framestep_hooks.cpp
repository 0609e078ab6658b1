#include "framestep_hooks.h"

#include <mutex>

#include "../processing/basevideoprocessor.h"
#include "../processing/vp_privacy.h"
#include "basepin.h"
#include "formatcodes.h"

namespace
{
std::mutex g_standInLock; // guards g_standIn
FrameStandInStep g_standIn;
} // namespace

const char *FrameDropReasonName(FrameDropReason reason)
{
    static const char *const kNames[] = {"pin not running", "overload",     "task not started", "invalid type",
                                         "size adaptation", "no buffer",    "short buffer",     "pacing",
                                         "processor",       "no converter", "no sample time",   "queue refused"};
    static_assert(sizeof(kNames) / sizeof(kNames[0]) == size_t(FrameDropReason::Count));
    const auto i = size_t(reason);
    return i < size_t(FrameDropReason::Count) ? kNames[i] : "unknown";
}

HRESULT FrameHook_AdaptSize(COutPin &, FrameContext &ctx)
{
    // Nothing can resize a frame yet: only a frame that already has the output size goes on.
    if (ctx.inWidth == ctx.outWidth && ctx.inHeight == ctx.outHeight) return S_OK;
    return E_NOTIMPL;
}

HRESULT FrameHook_EnlargeBuffer(COutPin &, FrameContext &ctx, DWORD)
{
    // A frame that stays in its own format already has the room it needs.
    if (ctx.currentCode == ctx.outCode) return S_FALSE;
    return E_NOTIMPL;
}

HRESULT FrameHook_ConvertSample(COutPin &, FrameContext &, IMFMediaType *, IMFMediaType *)
{
    return E_NOTIMPL;
}

void FrameHook_RestartMarkers(COutPin &, FrameContext &) {}

void FrameHook_ProcessorNeeds(COutPin &pin, FrameContext &ctx)
{
    ctx.needFullProcess = pin.NeedFullProcess() != FALSE;
    ctx.needProcess = pin.NeedProcess() != FALSE;
    std::lock_guard<std::mutex> guard(g_standInLock);
    ctx.needProcess = ctx.needProcess || bool(g_standIn);
}

HRESULT FrameHook_RunProcessors(COutPin &pin, FrameContext &ctx)
{
    FrameStandInStep step;
    {
        std::lock_guard<std::mutex> guard(g_standInLock);
        step = g_standIn;
    }
    if (step) {
        HRESULT hr = step(ctx.sample.Get(), ctx.frameNumber);
        if (FAILED(hr)) return hr;
    }
    // The processors read the frame as its bytes are now: converted to the decoded type, or as
    // the output type describes it.
    IMFMediaType *type = (ctx.currentCode != ctx.outCode && ctx.decodedType) ? ctx.decodedType.Get()
                                                                             : ctx.outputType.Get();
    if (ctx.privacyEnable)
        if (auto *privacy = dynamic_cast<VP_Privacy *>(pin.GetVideoProcessor("VP_Privacy")))
            privacy->m_bAddSampleInternal_Blur = ctx.decoderFrame ? 2 : 0;
    IMFSample *slot = ctx.sample.Detach();
    HRESULT hr = S_OK;
    if (ctx.needFullProcess)
        hr = pin.DoGlobalTransform(&slot, ctx.inputType.Get(), type, ctx.privacyEnable);
    else if (ctx.needProcess)
        pin.DoTransform(&slot, ctx.inputType.Get(), type); // its result is not used
    ctx.sample.Attach(slot);
    return hr;
}

void FrameHook_PrivacyState(COutPin &pin, FrameContext &ctx)
{
    CBaseVideoProcessor *privacy = pin.GetVideoProcessor("VP_Privacy");
    ctx.privacyEnable = privacy && privacy->GetEnableProcess();
    CBaseVideoProcessor *shutter = pin.GetVideoProcessor("VP_SwShutter");
    ctx.swShutterEnable = shutter && shutter->GetEnableProcess();
}

void SetFrameStandInStep(FrameStandInStep step)
{
    std::lock_guard<std::mutex> guard(g_standInLock);
    g_standIn = std::move(step);
}

void FrameHook_MetadataIn(COutPin &, FrameContext &) {}
void FrameHook_MetadataOut(COutPin &, FrameContext &) {}
void FrameHook_FirstFrameFix(COutPin &, FrameContext &) {}
void FrameHook_ModuleWorkarounds(COutPin &, FrameContext &) {}
bool FrameHook_StreamPauseBefore(COutPin &, FrameContext &)
{
    return false;
}
void FrameHook_StreamPauseAfter(COutPin &, FrameContext &) {}
void FrameHook_CoverMode(COutPin &, FrameContext &) {}
void FrameHook_StartPinThreads(COutPin &, FrameContext &) {}

HRESULT DecoderHook_Start(COutPin &, IMFMediaType *, IMFMediaType *, MftMjpgDecoder **ppDecoder)
{
    if (ppDecoder) *ppDecoder = nullptr;
    return E_NOTIMPL;
}
void DecoderHook_Shutdown(MftMjpgDecoder *) {}
bool DecoderHook_IsConfigured(MftMjpgDecoder *)
{
    return false;
}
bool DecoderHook_KeepsError(MftMjpgDecoder *)
{
    return false;
}
HRESULT DecoderHook_ProcessInput(MftMjpgDecoder *, IMFSample *)
{
    return E_NOTIMPL;
}
void DecoderHook_StopStreaming(MftMjpgDecoder *) {}

void StreamHook_BeforeStop(CZdDMFT &, COutPin &) {}
void StreamHook_BeforePreview(CZdDMFT &, COutPin &, UINT32, UINT32) {}
void StreamHook_AfterInputChange(CZdDMFT &, COutPin &) {}
