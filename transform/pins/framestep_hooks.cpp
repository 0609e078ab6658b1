#include "pins/framestep_hooks.h"

#include <mutex>

#include "core/ZdDMFT.h"
#include "controls/facemetadata.h"
#include "processing/basevideoprocessor.h"
#include "processing/vp_privacy.h"
#include "pins/basepin.h"

namespace
{
std::mutex g_standInLock; // guards g_standIn
FrameStandInStep g_standIn;
} // namespace

const char *FrameDropReasonName(FrameDropReason reason)
{
    static const char *const kNames[] = {"pin not running", "overload",     "task not started", "invalid type",
                                         "size adaptation", "no buffer",    "short buffer",     "pacing",
                                         "processor",       "no converter", "no sample time",   "queue refused",
                                         "flushed"};
    static_assert(sizeof(kNames) / sizeof(kNames[0]) == size_t(FrameDropReason::Count));
    const auto i = size_t(reason);
    return i < size_t(FrameDropReason::Count) ? kNames[i] : "unknown";
}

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
    IMFMediaType *type =
        (ctx.currentCode != ctx.outCode && ctx.decodedType) ? ctx.decodedType.Get() : ctx.outputType.Get();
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

void FrameHook_MetadataIn(COutPin &pin, FrameContext &ctx)
{
    CZdDMFT *t = pin.Transform();
    if (!t || !ctx.sample) return;
    BYTE vendor[32] = {0xFF};
    uint32_t vendorSize = 0;
    // Each pin converts with its own output size; failures never drop the frame.
    GetCustomMetedatas(t, ctx.sample.Get(), ctx.outWidth, ctx.outHeight, ctx.privacyEnable, vendor, &vendorSize);
}

void FrameHook_MetadataOut(COutPin &pin, FrameContext &ctx)
{
    CZdDMFT *t = pin.Transform();
    if (!t || !ctx.sample) return;
    const bool seen = t->m_faceState.m_bFaceMetadataSeen.load() != 0;
    const bool rewrite = !t->m_bPlatformDMFTExist || (seen && ctx.privacyEnable);
    std::vector<RoiRect> faces;
    if (!ctx.privacyEnable) {
        CAutoLock lock(g_RoiStateLock);
        faces = t->m_faceState.vFaceRoi;
    }
    SetCustomMetedatas(ctx.sample.Get(), faces, ctx.outWidth, ctx.outHeight, rewrite);
}
// The module workarounds, stream pause, cover mode, pin threads and stream hooks are in
// customer_hooks.cpp.
