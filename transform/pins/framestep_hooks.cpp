/*
 * Implements the per-frame hooks an output pin runs on a FrameContext: copying processor and
 * privacy state into the context, running the video processors on the sample, attaching custom
 * metadata and drawing the device's metering region. Two pieces of state are shared across frames:
 * the step installed by SetFrameStandInStep, guarded by g_standInLock, and the transform's
 * firmware ROI, which FrameHook_MetadataIn writes and COutPin::DoDrawRedROI reads under
 * m_fwRoiLock. FrameHook_RunProcessors depends on flags other hooks set: needFullProcess and
 * needProcess from FrameHook_ProcessorNeeds, and privacyEnable from the privacy hooks.
 */
#include "pins/framestep_hooks.h"

#include <mutex>

#include "core/ZdDMFT.h"
#include "controls/facemetadata.h"
#include "processing/basevideoprocessor.h"
#include "processing/vp_privacy.h"
#include "processing/vp_swshutter.h"
#include "pins/basepin.h"
#include "pins/roioutline.h"

namespace
{
std::mutex g_standInLock; // guards g_standIn
FrameStandInStep g_standIn;
} // namespace

const char *FrameDropReasonName(FrameDropReason reason)
{
    // Names follow the enum's order. The static_assert breaks the build if a reason is added
    // without a name, and Count or any larger value yields unknown.
    static const char *const kNames[] = {"pin not running", "overload",     "task not started",  "invalid type",
                                         "size adaptation", "no buffer",    "short buffer",      "pacing",
                                         "processor",       "no converter", "no sample time",    "queue refused",
                                         "flushed",         "privacy",      "decoder queue full"};
    static_assert(sizeof(kNames) / sizeof(kNames[0]) == size_t(FrameDropReason::Count));
    const auto i = size_t(reason);
    return i < size_t(FrameDropReason::Count) ? kNames[i] : "unknown";
}

void FrameHook_ProcessorNeeds(COutPin &pin, FrameContext &ctx)
{
    ctx.needFullProcess = pin.NeedFullProcess() != FALSE;
    ctx.needProcess = pin.NeedProcess() != FALSE;
    std::lock_guard<std::mutex> guard(g_standInLock);
    // An installed step forces needProcess on, so the processing step is taken even when no
    // processor asks for it.
    ctx.needProcess = ctx.needProcess || bool(g_standIn);
}

HRESULT FrameHook_RunProcessors(COutPin &pin, FrameContext &ctx)
{
    FrameStandInStep step;
    {
        std::lock_guard<std::mutex> guard(g_standInLock);
        // Copied under the lock and called after the lock is released, so a long step never blocks
        // SetFrameStandInStep, which may replace the global meanwhile.
        step = g_standIn;
    }
    if (step) {
        HRESULT hr = step(ctx.sample.Get(), ctx.frameNumber);
        // A failing step ends the hook before any processor sees the frame.
        if (FAILED(hr)) return hr;
    }
    // The processors read the frame as its bytes are now: converted to the decoded type, or as
    // the output type describes it.
    IMFMediaType *type =
        (ctx.currentCode != ctx.outCode && ctx.decodedType) ? ctx.decodedType.Get() : ctx.outputType.Get();
    // Set to 2 for frames that came back from the decoder wrapper and to 0 otherwise, before
    // either transform runs.
    if (ctx.privacyEnable)
        if (auto *privacy = dynamic_cast<VP_Privacy *>(pin.GetVideoProcessor("VP_Privacy")))
            privacy->m_bAddSampleInternal_Blur = ctx.decoderFrame ? 2 : 0;
    // The transforms take IMFSample** and can put a different sample there. Detach hands the
    // reference to slot, and Attach adopts whatever slot holds afterwards, so ctx.sample ends up
    // owning the processed frame without an extra AddRef.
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

void FrameHook_PrivacyAfterProcessors(COutPin &pin, FrameContext &ctx)
{
    auto *shutter = dynamic_cast<VP_SwShutter *>(pin.GetVideoProcessor("VP_SwShutter"));
    if (!shutter || !shutter->GetEnableProcess()) return;
    auto *privacy = dynamic_cast<VP_Privacy *>(pin.GetVideoProcessor("VP_Privacy"));
    if (privacy && shutter->GetShutterState()) privacy->SetShutterVerdict(true, false);
    // Read again from VP_Privacy, so later steps see its state after the processors ran; without
    // VP_Privacy the flag becomes false.
    ctx.privacyEnable = privacy && privacy->GetEnableProcess();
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
    if (!t->m_bDrawRoiFromFW) return;
    // The region the device meters now, for the outline; a region that could not be read
    // leaves the last one.
    RoiControlData current{};
    uint32_t lock = 0;
    // Success codes other than S_OK count as a failed read too.
    if (t->ROIControl(kRoiGetCur, &current, &lock) != S_OK) return;
    LOG_PREFIXED("ROIControl GET_CUR, (%d, %d), (%d, %d) bitmap=%d\n", int(current.left), int(current.top),
                 int(current.right), int(current.bottom), int(current.autoControls));
    std::lock_guard<std::mutex> guard(t->m_roi.m_fwRoiLock);
    t->m_roi.m_fwRoiControl = current;
}

void COutPin::DoDrawRedROI(FrameContext &ctx)
{
    if (!m_pTransform || !ctx.sample) return;
    RoiControlData box;
    {
        std::lock_guard<std::mutex> guard(m_pTransform->m_roi.m_fwRoiLock);
        // Copied under the lock so drawing runs without holding it while FrameHook_MetadataIn may
        // store a new region.
        box = m_pTransform->m_roi.m_fwRoiControl;
    }
    Microsoft::WRL::ComPtr<IMFMediaBuffer> buffer;
    HRESULT hr = ctx.sample->ConvertToContiguousBuffer(buffer.GetAddressOf());
    if (FAILED(hr) || !buffer) {
        LogPrintPrefixed("COutPin::DoDrawRedROI", __LINE__,
                         "ConvertToContiguousBuffer failure, hRet %#x, pInMediaBuffer %p\n\n", unsigned(hr),
                         static_cast<void *>(buffer.Get()));
        return;
    }
    DWORD length = 0;
    if (FAILED(hr = buffer->GetCurrentLength(&length))) {
        LogPrintPrefixed("COutPin::DoDrawRedROI", __LINE__, "GetCurrentLength failure, hRet %#x, dwInBufLength %d\n\n",
                         unsigned(hr), int(length));
        return;
    }
    BYTE *data = nullptr;
    if (FAILED(hr = buffer->Lock(&data, nullptr, nullptr)) || !data) {
        LogPrintPrefixed("COutPin::DoDrawRedROI", __LINE__, "Lock buffer failure, hRet %#x, pInBuffer %p\n\n",
                         unsigned(hr), static_cast<void *>(data));
        // Only a Lock that succeeded but gave a null pointer needs undoing.
        if (SUCCEEDED(hr)) buffer->Unlock();
        return;
    }
    LogPrintPrefixed("COutPin::DoDrawRedROI", __LINE__, "Lock buffer ok, pInBuffer %p\n\n", static_cast<void *>(data));
    // YUY2 rows follow the width of the type the pin streams.
    UINT32 typeWidth = ctx.outWidth, typeHeight = 0;
    Microsoft::WRL::ComPtr<IMFMediaType> type;
    if (SUCCEEDED(GetMediaType(type.GetAddressOf())))
        MFGetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, &typeWidth, &typeHeight);
    // The stride is two bytes per pixel of the type's width: a 640-wide type gives 1280-byte rows.
    // If the pin's media type cannot be read, the frame's output width is used instead.
    DrawRoiOutline(data, length, ctx.outWidth, ctx.outHeight, typeWidth * 2, box);
    buffer->Unlock();
    buffer->SetCurrentLength(length);
}

void FrameHook_MetadataOut(COutPin &pin, FrameContext &ctx)
{
    CZdDMFT *t = pin.Transform();
    if (!t || !ctx.sample) return;
    const bool seen = t->m_faceState.m_bFaceMetadataSeen.load() != 0;
    // With a platform DMFT present, rewrite holds only when face metadata has been seen and
    // privacy is on.
    const bool rewrite = !t->m_bPlatformDMFTExist || (seen && ctx.privacyEnable);
    std::vector<RoiRect> faces;
    // With privacy on, faces stays empty, so no face rectangles are written.
    if (!ctx.privacyEnable) {
        CAutoLock lock(g_RoiStateLock);
        faces = t->m_faceState.vFaceRoi;
    }
    SetCustomMetedatas(ctx.sample.Get(), faces, ctx.outWidth, ctx.outHeight, rewrite);
}
// The module workarounds, stream pause, cover mode, pin threads and stream hooks are in
// customer_hooks.cpp.
