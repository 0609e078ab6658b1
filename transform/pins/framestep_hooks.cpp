#include "framestep_hooks.h"

#include <mutex>

#include "../processing/basevideoprocessor.h"
#include "basepin.h"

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

void FrameHook_ProcessorNeeds(COutPin &, FrameContext &ctx)
{
    std::lock_guard<std::mutex> guard(g_standInLock);
    ctx.needFullProcess = false;
    ctx.needProcess = bool(g_standIn);
}

HRESULT FrameHook_RunProcessors(COutPin &, FrameContext &ctx)
{
    FrameStandInStep step;
    {
        std::lock_guard<std::mutex> guard(g_standInLock);
        step = g_standIn;
    }
    return step ? step(ctx.sample.Get(), ctx.frameNumber) : S_OK;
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
// The module workarounds, cover mode, pin threads and stream hooks are in customer_hooks.cpp.
bool FrameHook_StreamPauseBefore(COutPin &, FrameContext &)
{
    return false;
}
void FrameHook_StreamPauseAfter(COutPin &, FrameContext &) {}

