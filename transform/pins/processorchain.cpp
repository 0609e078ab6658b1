// The output pin's video-processor chain: the four priority passes over the enabled processors,
// the full-processing road around them, and the queries the rest of the transform asks.
#include <atomic>
#include <chrono>
#include <cstring>

#include <ksmedia.h>

#include "core/ZdDMFT.h"
#include "pins/basepin.h"
#include "runtime/formatcodes.h"
#include "processing/basevideoprocessor.h"
#include "processing/samplemanager.h"
#include "processing/vp_faceroi.h"
#include "runtime/registry.h"

using Microsoft::WRL::ComPtr;

namespace
{

// Uses the steady clock so elapsed times are not affected by wall-clock changes. The values only
// serve as differences.
int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

void COutPin::ReleaseVideoProcessors()
{
    // A processor abandoned by the crash guard may still hold its own locks: destroying it would
    // wait on them for ever, so it is left allocated instead.
    for (auto &processor : m_videoProcessors)
        if (processor && processor->HasFaulted()) AbandonVideoProcessor(std::move(processor));
    // The moved-out slots are empty now, so clear destroys only the processors that did not fault.
    m_videoProcessors.clear();
}

bool COutPin::PrivacyPictureLost()
{
    const CBaseVideoProcessor *privacy = GetVideoProcessor("VP_Privacy");
    // True only when a VP_Privacy processor exists, its crash was detected, and it still wants to
    // process frames.
    return privacy && privacy->IsCrashDetected() && privacy->ProcessWanted();
}

CBaseVideoProcessor *COutPin::GetVideoProcessor(const char *name)
{
    if (!name) return nullptr;
    // Linear search by exact name. Empty slots are skipped, and with duplicate names the first in
    // the chain wins.
    for (const auto &processor : m_videoProcessors)
        if (processor && processor->Name() == name) return processor.get();
    return nullptr;
}

HRESULT COutPin::AddVideoProcessor(CBaseVideoProcessor *processor)
{
    if (!processor) {
        LOG_NULLPTR(E_POINTER);
        return E_POINTER;
    }
    CAutoLock lock(m_pinLock);
    // The chain is read without a lock while frames run: every processor is added before.
    if (GetState() == PinState_Run) LOG_PREFIXED("AddVideoProcessor while streaming");
    try {
        m_videoProcessors.emplace_back(processor);
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
    processor->SetOwnerPin(this);
    // The chain as the stream's attributes show it: names in run order within each pass.
    std::wstring names;
    // Example: VP_A at priority 0 then VP_B at priority 2 gives "VP_A/0,VP_B/2". Each name byte is
    // widened to one wide character.
    for (const auto &p : m_videoProcessors) {
        const std::string &name = p->Name();
        names += (names.empty() ? L"" : L",") + std::wstring(name.begin(), name.end()) + L"/" +
                 std::to_wstring(p->GetPriority());
    }
    SetString(CAMLUMEN_PROCESSOR_CHAIN, names.c_str());
    return S_OK;
}

HRESULT COutPin::ProcessSample(IMFSample *, CInPin *)
{
    return E_NOTIMPL;
}

HRESULT COutPin::ProcessSample(IMFSample **ppSample, IMFMediaType *pType)
{
    FunctionTrace trace("COutPin::ProcessSample");
    if (!ppSample || !*ppSample) return E_POINTER;
    HRESULT result = S_OK;
    try {
        CSampleManager manager(*ppSample, pType);
        bool stop = false;
        // Pass numbers 0 through PRIORITY_3 are matched against each processor's priority. Within
        // a pass, processors run in the order they were added, and stop ends every later pass as
        // well.
        for (uint32_t pass = 0; pass <= PRIORITY_3 && !stop; ++pass) {
            for (const auto &processor : m_videoProcessors) {
                if (!processor->GetEnableProcess() || processor->GetPriority() != pass) continue;
                const std::string name = processor->GetName();
                LOG_PREFIXED("Sample Process, name: %s\n", name.c_str());
                const int64_t start = NowMs();
                // With crash detection on, the call goes through ProcessSEH with the transform's
                // crash data. Otherwise it calls Process directly.
                result = (m_pTransform && m_pTransform->IsCrashDetectActive())
                             ? processor->ProcessSEH(&manager, name, &m_pTransform->m_crashData)
                             : processor->Process(&manager);
                LOG_PREFIXED("Sample Process consumes %d ms", int(NowMs() - start));
                // A processor that faulted while this frame waited for it is left out, as it is
                // for every later frame.
                if (result == kProcessorFaultedResult && processor->HasFaulted()) {
                    result = S_OK;
                    continue;
                }
                // One failing processor drops the whole frame, and no further processor sees it.
                if (FAILED(result)) {
                    LOG_PREFIXED("Sample Process Fail:0x%08X, Drop Frame\n", unsigned(result));
                    result = E_DROPFRAME;
                    stop = true;
                    break;
                }
                // Any pass-0 processor except VP_SwShutter ends processing after it runs. Later
                // processors and passes are skipped, but the sample is still exported below.
                if (pass == PRIORITY_0 && name != "VP_SwShutter") {
                    LOG_PREFIXED("PRIORITY_0 Process enable, exit process\n");
                    stop = true;
                    break;
                }
            }
        }
        IMFSample *out = nullptr;
        IMFMediaType *outType = nullptr;
        // Export is attempted even after a drop. On success the caller's reference is released and
        // replaced by the exported sample, and the exported type is released unused.
        if (SUCCEEDED(manager.ExportSample(&out, &outType))) {
            (*ppSample)->Release();
            *ppSample = out;
            if (outType) outType->Release();
        }
    } catch (const std::bad_alloc &) {
        result = E_DROPFRAME;
    }
    LOG_PREFIXED("ProcessSample exit %#x\n", unsigned(result));
    return result;
}

HRESULT COutPin::BroadcastToProcessors(ULONG_PTR a, ULONG_PTR b, ULONG_PTR c, ULONG_PTR d, ULONG_PTR e, ULONG_PTR f)
{
    HRESULT hr = S_OK;
    for (const auto &processor : m_videoProcessors)
        if (!processor->IsCrashDetected()) hr = processor->Process(a, b, c, d, e, f);
    return hr;
}

namespace
{

// The per-frame refresh of the face-AE switch from the saved values.
void RefreshEnableFaceAE(CZdDMFT *transform)
{
    if (!transform || !transform->m_hSavePropertyKey) return;
    DWORD value = 0;
    // A failed read leaves the previous value. The atomic_ref store lets other threads read the
    // switch while frames refresh it.
    if (ReadRegistryWord(transform->m_hSavePropertyKey, L"EnableFaceAE", &value))
        std::atomic_ref<UINT32>(transform->m_deviceConfig.EnableFaceAE).store(value);
}

// Face auto-exposure asks for face detection (its results reach the device through the
// transform's region road, whatever controller there is).
bool FaceAeWanted(CZdDMFT *transform)
{
    // Only the value 1 counts as on. Callers ensure transform is not null.
    return std::atomic_ref<UINT32>(transform->m_deviceConfig.EnableFaceAE).load() == 1;
}

} // namespace

HRESULT COutPin::InitializeProcessorMediaType(CBaseVideoProcessor *processor, IMFMediaType *pType)
{
    if (!processor) return E_POINTER;
    // S_FALSE means no ChangeMediaType call was made: the processor crashed, or it is already in
    // the initialized set.
    if (processor->IsCrashDetected()) return S_FALSE;
    {
        std::lock_guard<std::mutex> lock(m_initializedLock);
        // The processor is recorded before the call, so a failing ChangeMediaType is not retried
        // by this method.
        if (!m_initializedProcessors.insert(processor).second) return S_FALSE;
    }
    const std::string &name = processor->Name();
    LOG_PREFIXED("%s ChangeMediaType to Initialize\n", name.c_str());
    Timer timer(name + " ChangeMediaType");
    HRESULT hr = processor->ChangeMediaType(pType);
    timer.SetResult(hr);
    return hr;
}

HRESULT COutPin::BroadcastChangeMediaType(IMFMediaType *pType)
{
    HRESULT hr = S_OK;
    for (const auto &processor : m_videoProcessors)
        hr = InitializeProcessorMediaType(processor.get(), pType);
    return hr;
}

BOOL COutPin::NeedFullProcess()
{
    // Refreshes the face-AE switch from the saved values as a side effect on every call, before
    // scanning for any enabled processor.
    RefreshEnableFaceAE(m_pTransform);
    for (const auto &processor : m_videoProcessors)
        if (processor->GetEnableProcess()) return TRUE;
    return FALSE;
}

BOOL COutPin::NeedProcess()
{
    RefreshEnableFaceAE(m_pTransform);
    // Depends only on face AE being 1 on a non-IR camera. The processors themselves are not
    // consulted.
    return m_pTransform && std::atomic_ref<UINT32>(m_pTransform->m_deviceConfig.EnableFaceAE).load() == 1 &&
           !m_pTransform->m_bIsIRCamera;
}

BOOL COutPin::AnyEnabledProcessorOnFaces(UINT32 (CBaseVideoProcessor::*query)())
{
    // Answers FALSE until face metadata has been seen and the face list is non-empty. The list
    // lock is released before the processors are queried.
    if (!m_pTransform || !m_pTransform->m_faceState.m_bFaceMetadataSeen.load()) return FALSE;
    {
        CAutoLock roi(g_RoiStateLock);
        if (m_pTransform->m_faceState.vFaceRoi.empty()) return FALSE;
    }
    for (const auto &processor : m_videoProcessors)
        if (processor->GetEnableProcess() && (processor.get()->*query)()) return TRUE;
    return FALSE;
}

BOOL COutPin::HasProcessedROIs()
{
    return AnyEnabledProcessorOnFaces(&CBaseVideoProcessor::HasProcessedROIs);
}

BOOL COutPin::NeedRecreateSample()
{
    return AnyEnabledProcessorOnFaces(&CBaseVideoProcessor::NeedRecreateSample);
}

UINT32 COutPin::ProcessTouchROI(UINT32 width, UINT32 height, const RECT *in, RECT *out)
{
    if (!in || !out || m_videoProcessors.empty()) return 0;
    RECT current = *in;
    UINT32 result = 0;
    // The rectangle is chained: each supporting processor gets the previous one's output. Any
    // refusal returns 0, and no supporting processor returns 0 with out untouched.
    for (const auto &processor : m_videoProcessors) {
        if (processor->IsCrashDetected() || !processor->SupportTouchROI()) continue;
        result = processor->ProcessTouchROI(width, height, &current, out) ? 1 : 0;
        if (!result) return 0;
        current = *out;
    }
    return result;
}

BOOL COutPin::ProcessROIControl(UINT32 width, UINT32 height, const RECT *in, RECT *out)
{
    BOOL result = FALSE;
    for (const auto &processor : m_videoProcessors)
        if (processor->GetEnableProcess()) result = processor->ProcessROIControl(width, height, in, out);
    return result;
}

HRESULT COutPin::DoGlobalTransform(IMFSample **ppSample, IMFMediaType *pInputType, IMFMediaType *pOutputType,
                                   bool privacyEnable)
{
    FunctionTrace trace("COutPin::DoGlobalTransform");
    if (!ppSample || !*ppSample) return E_POINTER;
    GUID inSub = GUID_NULL, outSub = GUID_NULL;
    if (pInputType) pInputType->GetGUID(MF_MT_SUBTYPE, &inSub);
    if (pOutputType) pOutputType->GetGUID(MF_MT_SUBTYPE, &outSub);
    LOG_PREFIXED("srcFormat: 0x%x, dstFormat: 0x%x.\n", unsigned(SubtypeToFormatCode(inSub)),
                 unsigned(SubtypeToFormatCode(outSub)));
    DenoiseRateReport(pOutputType, Timing().SmoothedIntervalMs());

    // Face work is skipped on IR cameras and when privacy is on. Detection copies are made only
    // until face metadata has been seen.
    if (!privacyEnable && m_pTransform && !m_pTransform->m_bIsIRCamera) {
        const bool wanted = m_pTransform->m_lightCorrectState.load() || m_pTransform->m_bEnableFaceTracking.load() ||
                            FaceAeWanted(m_pTransform);
        if (!m_pTransform->m_faceState.m_bFaceMetadataSeen.load() && wanted) {
            // A copy that cannot grow skips face detection only; the chain still runs.
            if (FaceDetectCopy(*ppSample, false) == S_OK) StartFaceDetectThread();
        }
        if (auto *faceBoxes = dynamic_cast<VP_FaceROI *>(GetVideoProcessor("VP_FaceROI"))) {
            ROICoordinate current;
            {
                // The coordinates are copied under the ROI lock, and the processor is updated from
                // the copy outside it.
                CAutoLock roi(g_RoiStateLock);
                current = m_curROICoordinate;
            }
            faceBoxes->UpdateROICoordinate(&current);
        }
    }
    HRESULT hr = ProcessSample(ppSample, pOutputType);
    // Failures other than a dropped frame are reported as S_OK, so the sample still goes on.
    if (hr == E_DROPFRAME) {
        LOG_PREFIXED("return E_DROPFRAME");
        return E_DROPFRAME;
    }
    return S_OK;
}

HRESULT COutPin::DoTransform(IMFSample **ppSample, IMFMediaType *pInputType, IMFMediaType *pOutputType)
{
    FunctionTrace trace("COutPin::DoTransform");
    if (!ppSample || !*ppSample) return E_POINTER;
    GUID inSub = GUID_NULL, outSub = GUID_NULL;
    if (pInputType) pInputType->GetGUID(MF_MT_SUBTYPE, &inSub);
    if (pOutputType) pOutputType->GetGUID(MF_MT_SUBTYPE, &outSub);
    const int inCode = SubtypeToFormatCode(inSub);
    LOG_PREFIXED("srcFormat: 0x%x, dstFormat: 0x%x.\n", unsigned(inCode), unsigned(SubtypeToFormatCode(outSub)));
    GUID category = GUID_NULL;
    // Image and still streams are refused, as is any input format other than YUY2, MJPG or NV12.
    if (SUCCEEDED(GetGUID(MF_DEVICESTREAM_STREAM_CATEGORY, &category)) &&
        (category == PINNAME_IMAGE || category == PINNAME_VIDEO_STILL))
        return E_FAIL;
    if (inCode != FMT_YUY2 && inCode != FMT_MJPG && inCode != FMT_NV12) {
        LogPrint("<DMFT> Unsupported auto-deflicker format 0x%X.\n", unsigned(inCode));
        return E_FAIL;
    }
    // Once face metadata has been seen, no detection copy is made here.
    if (!m_pTransform || m_pTransform->m_faceState.m_bFaceMetadataSeen.load()) return S_OK;
    HRESULT hr = S_OK;
    // Face tracking asks for a copy even on an IR camera, but face AE does not.
    if ((FaceAeWanted(m_pTransform) && !m_pTransform->m_bIsIRCamera) || m_pTransform->m_bEnableFaceTracking.load()) {
        LOG_PREFIXED("New Sample reached\n");
        LOG_PREFIXED("Copy Sample for face detect");
        hr = FaceDetectCopy(*ppSample, true);
        if (hr == S_OK) StartFaceDetectThread();
    }
    LogPrint("m_bBlurEnable %d, m_bIsPhotoMode %d, m_bEnableFaceTracking %d, bLightCorrectProperty_Ctrl %d, "
             "EnableFaceAE %d\n",
             0, 0, int(m_pTransform->m_bEnableFaceTracking.load()), int(m_pTransform->m_lightCorrectState.load()),
             int(std::atomic_ref<UINT32>(m_pTransform->m_deviceConfig.EnableFaceAE).load()));
    // Only a failing copy is passed on. S_FALSE and other success codes become S_OK.
    return FAILED(hr) ? hr : S_OK;
}

void COutPin::DenoiseRateReport(IMFMediaType *pOutputType, int64_t smoothedIntervalMs)
{
    if (!m_pTransform || m_pTransform->m_deviceConfig.EnableTNR != 1 || !m_pTransform->m_pController) return;
    UINT64 rate = 0;
    const UINT32 numerator =
        (pOutputType && SUCCEEDED(pOutputType->GetUINT64(MF_MT_FRAME_RATE, &rate))) ? UINT32(rate >> 32) : 0;
    const int64_t interval = smoothedIntervalMs;
    struct {
        KSPROPERTY property;
        BYTE data[112];
    } request{};
    request.property.Set = PROPSETID_VIDCAP_CAMERACONTROL;
    request.property.Id = 31;
    request.property.Flags = KSPROPERTY_TYPE_SET;
    const UINT32 level = m_pTransform->m_tnrSetting.Level.load();
    // A measured rate of 0 (no interval yet) reports the denoise as off.
    const UINT32 measured = interval > 0 ? UINT32(1000 / interval) : 0;
    if (interval > 0 && measured < level) {
        const UINT32 on = 1;
        memcpy(request.data + 0, &on, 4);
        memcpy(request.data + 24, &measured, 4);
        memcpy(request.data + 28, &numerator, 4);
        memcpy(request.data + 48, m_pTransform->m_deviceConfigState.m_tnrParams, 24);
    }
    ULONG returned = 0;
    CAutoLock ks(m_pTransform->m_ksRequestLock);
    // If the KS request lock cannot be held, nothing is sent for this frame.
    if (!ks.Held()) return;
    m_pTransform->m_pController->KsProperty(&request.property, sizeof(KSPROPERTY), request.data, sizeof(request.data),
                                            &returned);
}

HRESULT COutPin::GetStreamCategory(GUID *category)
{
    // Reads the stream category attribute that DoTransform also checks.
    return GetGUID(MF_DEVICESTREAM_STREAM_CATEGORY, category);
}
