// The frame-step and stream hooks of the customer layer: module workarounds in the sample path,
// the cover-mode step that starts the privacy threads, the frame-stop watchdog, and the module
// fixes of stream start and stop.
#include <ksmedia.h>

#include "core/ZdDMFT.h"
#include "customize/cameralists.h"
#include "customize/chipmemory.h"
#include "customize/covermode.h"
#include "customize/framehooks.h"
#include "customize/regvalues.h"
#include "customize/workarounds.h"
#include "device/vendorcmd.h"
#include "processing/basevideoprocessor.h"
#include "processing/vp_privacy.h"
#include "processing/vp_swshutter.h"
#include "runtime/registry.h"
#include "runtime/timeouts.h"
#include "pins/basepin.h"
#include "pins/framestep_hooks.h"
#include "pins/pinthreads.h"

using Microsoft::WRL::ComPtr;

namespace
{

// The camera-control privacy through the controller (the way an application's request goes).
HRESULT PrivacyRequest(CZdDMFT &t, ULONG flags, LONG *value)
{
    if (!t.m_pController) return E_POINTER;
    KSPROPERTY_CAMERACONTROL_S payload = {};
    KSPROPERTY property = {};
    property.Set = PROPSETID_VIDCAP_CAMERACONTROL;
    property.Id = 8;
    property.Flags = flags;
    payload.Property = property;
    payload.Value = value ? *value : 0;
    ULONG returned = 0;
    CAutoLock lock(t.m_ksRequestLock);
    if (!lock.Held()) return lock.Result();
    HRESULT hr = t.m_pController->KsProperty(&property, sizeof(property), &payload, sizeof(payload), &returned);
    if (hr == NotHandledResult && t.m_spIkscontrol)
        hr = t.m_spIkscontrol->KsProperty(&property, sizeof(property), &payload, sizeof(payload), &returned);
    if (SUCCEEDED(hr) && value && flags == KSPROPERTY_TYPE_GET) *value = payload.Value;
    return hr;
}

void SetPrivacyProcessor(COutPin &pin, bool on)
{
    // The pin lock keeps the processor list still; it is held for this alone, never across a
    // request to the camera.
    CAutoLock lock(pin.PinLock());
    // The module's status joins the privacy control's and the shutter's; it never overrides them.
    if (auto *privacy = dynamic_cast<VP_Privacy *>(pin.GetVideoProcessor("VP_Privacy"))) {
        LogPrint(on ? "Enable Privacy\n" : "Disable Privacy\n");
        privacy->SetModuleVerdict(on);
    }
}

void WriteStamp(HKEY key, const wchar_t *name)
{
    SYSTEMTIME now = {};
    GetLocalTime(&now);
    wchar_t text[16];
    swprintf(text, 16, L"%02d:%02d:%02d", now.wHour, now.wMinute, now.wSecond);
    WriteRegistrySZ(key, name, text);
}

// `givenUp`: the privacy or the cover read ran out of time (a bound of ours, not the camera's
// refusal); a cycle built on a value nobody read is not applied.
CoverCycleInput GatherCover(CZdDMFT &t, bool askPrivacy, bool *givenUp)
{
    CoverCycleInput in;
    *givenUp = false;
    if (askPrivacy) {
        const HRESULT hr = PrivacyRequest(t, KSPROPERTY_TYPE_GET, &in.privacy);
        if (FAILED(hr)) in.privacy = 0;
        *givenUp = hr == kWaitTimeoutResult;
    }
    in.statusRead = ReadDwordValue(t.m_hSavePropertyKey, L"PrivacyStatus", &in.status);
    if (!in.statusRead) LogPrint("Read PrivacyStatus Fail\n");
    if (!ReadDwordValue(t.m_hSavePropertyKey, L"PrivacyMode", &in.mode)) {
        LogPrint("Read PrivacyMode Fail\n");
        in.mode = 0;
    }
    LONGLONG cover = 0;
    if (HasUnit(t.m_pExtendedUnit.get())) {
        const HRESULT hr = t.m_pExtendedUnit->GetValue(ZDR_EXT_COVER_MODE_CTL, &cover);
        if (SUCCEEDED(hr)) in.cover = LONG(cover);
        // An unread cover is not an open one: taken as 0 it would switch the shutter off.
        *givenUp = *givenUp || hr == kWaitTimeoutResult;
    }
    in.manualExposure = t.m_bManualExposure != 0;
    in.shutterOn = t.m_bShutterOn.load();
    in.shutterOffPending = t.m_bShutterOffPending.load();
    return in;
}

void ApplyCover(CZdDMFT &t, const CoverCycleResult &r)
{
    if (r.setPrivacy >= 0) {
        LONG value = r.setPrivacy;
        PrivacyRequest(t, KSPROPERTY_TYPE_SET, &value);
    }
    if (r.stamp) WriteStamp(t.m_hSavePropertyKey, r.stamp);
    if (r.privacyStateAndTsp >= 0) {
        WriterRegistryWord(t.m_hSavePropertyKey, L"PrivacyState", DWORD(r.privacyStateAndTsp));
        WriterRegistryWord(t.m_hSavePropertyKey, L"TSP", DWORD(r.privacyStateAndTsp));
    }
    t.m_bShutterOn.store(r.shutterOn);
    t.m_bShutterOffPending.store(r.shutterOffPending);
    if (r.writeLastShutterOnMode) WriterRegistryWord(t.m_hSavePropertyKey, L"LastShutterOnMode", r.shutterOn);
}

// The palm and shutter thread body (privacy through the privacy control, every 100 ms).
void CoverThread(CPinWorker &worker, CZdDMFT *t)
{
    bool givenUp = false; // of the cycle under way
    CoverModeIo io;
    io.gather = [t, &givenUp] { return GatherCover(*t, true, &givenUp); };
    io.apply = [t, &givenUp](const CoverCycleResult &r) {
        if (!givenUp) ApplyCover(*t, r);
    };
    CoverModeLoop(worker, kCoverPollMs, io);
}

// The ECP thread's clock: the worker's interruptible wait and the local time.
class CWorkerClock : public ICoverClock
{
  public:
    explicit CWorkerClock(CPinWorker &worker) : m_worker(worker) {}
    bool Wait(DWORD ms) override { return m_worker.Sleep(ms); }
    SYSTEMTIME LocalTime() override
    {
        SYSTEMTIME now = {};
        GetLocalTime(&now);
        return now;
    }

  private:
    CPinWorker &m_worker;
};

EcpCycleInput GatherEcp(CZdDMFT &t, COutPin &pin, bool *givenUp)
{
    EcpCycleInput in;
    const CoverCycleInput cover = GatherCover(t, !t.m_bPrivacyPassThrough, givenUp);
    // A display-on wake-up waits for a cycle that is applied.
    in.displayOnPending = !*givenUp && t.m_bDisplayOnPending.exchange(0) != 0;
    in.privacy = cover.privacy;
    in.statusRead = cover.statusRead;
    in.status = cover.status;
    in.mode = cover.mode;
    in.cover = cover.cover;
    in.manualExposure = cover.manualExposure;
    in.shutterOn = cover.shutterOn;
    in.shutterOffPending = cover.shutterOffPending;
    auto *shutter = dynamic_cast<VP_SwShutter *>(pin.GetVideoProcessor("VP_SwShutter"));
    in.swShutterClosed = shutter && shutter->GetEnableProcess() && shutter->GetShutterState();
    in.autoAE = t.m_bAutoAE != 0;
    in.exposureModeAuto = t.m_bExposureModeAuto != 0;
    in.havePrivacyProcessor = pin.GetVideoProcessor("VP_Privacy") != nullptr;
    in.privacyShutterOn = uint32_t(t.m_bPrivacyShutterOn.load());
    in.vid = t.m_dwVID;
    in.pid = t.m_dwPID;
    in.fwRev = t.ChipIdentity().fwRev;
    return in;
}

void ApplyEcpProcessor(COutPin &pin, const EcpCycleResult &r)
{
    auto *privacy = dynamic_cast<VP_Privacy *>(pin.GetVideoProcessor("VP_Privacy"));
    if (!privacy) return;
    if (r.processorShutter >= 0) privacy->m_EnableShutterOn.store(UINT32(r.processorShutter));
    if (r.processorControlOff) privacy->SetPrivacyControl(false);
    if (r.processorEnable == 1) privacy->EnableProcess();
    if (r.processorEnable == 0) privacy->DisableProcess();
}

void ApplyEcp(CZdDMFT &t, COutPin &pin, const EcpCycleResult &r, const std::wstring &stamp)
{
    if (r.restoreTspMode) t.SetTamselTSPMode();
    if (r.statusDisabled) return;
    if (r.reportPrivacy) t.m_bPrivacyReported.store(r.reportedCover);
    if (r.fixup) {
        CVendorChipMemory mem(t.m_pVendorCmdUnit.get(), t.m_hVendorCmdMutex);
        ApplyEcpChipFixup(*r.fixup, mem);
    }
    if (r.setPrivacy >= 0) {
        LONG value = r.setPrivacy;
        PrivacyRequest(t, KSPROPERTY_TYPE_SET, &value);
    }
    ApplyEcpProcessor(pin, r);
    if (r.ledFlashOff && HasUnit(t.m_pExtendedUnit.get())) t.m_pExtendedUnit->SetValue(ZDR_EXT_LED_FLASH_CTL, 0);
    HKEY key = t.m_hSavePropertyKey;
    if (r.stamp) WriteRegistrySZ(key, r.stamp, stamp.c_str());
    if (r.privacyModeToShutter) WriterRegistryWord(key, L"PrivacyMode", 2);
    if (r.privacyStateAndTsp >= 0) {
        WriterRegistryWord(key, L"PrivacyState", DWORD(r.privacyStateAndTsp));
        WriterRegistryWord(key, L"TSP", DWORD(r.privacyStateAndTsp));
    }
    t.m_bShutterOn.store(r.shutterOn);
    t.m_bShutterOffPending.store(r.shutterOffPending);
    if (r.writeLastShutterOnMode) WriterRegistryWord(key, L"LastShutterOnMode", r.shutterOn);
}

// The ECP thread body: once a second, driving the privacy picture itself.
void EcpThread(CPinWorker &worker, CZdDMFT *t, COutPin *pin)
{
    CWorkerClock clock(worker);
    bool givenUp = false; // of the cycle under way
    EcpCoverIo io;
    io.running = [&worker] { return worker.ShouldRun(); };
    io.gather = [t, pin, &givenUp] { return GatherEcp(*t, *pin, &givenUp); };
    io.apply = [t, pin, &givenUp](const EcpCycleResult &r, const std::wstring &stamp) {
        if (!givenUp) ApplyEcp(*t, *pin, r, stamp);
    };
    io.roiMax = [pin, &givenUp] {
        if (!givenUp) pin->SetROIMax();
    };
    EcpCoverLoop(clock, io);
}

void Qb71Thread(CPinWorker &worker, CZdDMFT *t)
{
    while (worker.Sleep(kCoverPollMs)) {
        LogPrint("QB71 VendorCustomized\n");
        if (!t->m_spIkscontrol) continue;
        CPinThreadCycle requests("QB71 privacy thread");
        LogPrint("K46 try to get privacy state\n");
        KSPROPERTY_CAMERACONTROL_S payload = {};
        payload.Property.Set = PROPSETID_VIDCAP_CAMERACONTROL;
        payload.Property.Id = 8;
        payload.Property.Flags = KSPROPERTY_TYPE_GET;
        ULONG returned = 0;
        HRESULT hr =
            t->m_spIkscontrol->KsProperty(&payload.Property, sizeof(KSPROPERTY), &payload, sizeof(payload), &returned);
        LogPrint("privacy is %d, ulTempBytesReturned = %d, hr=%x\n", int(payload.Value), int(returned), unsigned(hr));
        // A read given up at the bound tells nothing: the last state stands.
        if (hr != kWaitTimeoutResult) t->m_bPrivacyReported.store(SUCCEEDED(hr) ? uint32_t(payload.Value) : 0);
    }
}

void Ff9cThread(CPinWorker &worker, CZdDMFT *t)
{
    while (worker.Sleep(kCoverPollMs)) {
        CPinThreadCycle requests("FF9C privacy thread");
        CVendorChipMemory mem(t->m_pVendorCmdUnit.get(), t->m_hVendorCmdMutex);
        BYTE value = 0;
        const int privacy = Ff9cPrivacyFromByte(SUCCEEDED(mem.Read16(0xFF9C, &value)), value);
        if (privacy >= 0) t->m_bPrivacyReported.store(uint32_t(privacy));
    }
}

bool IsK46(const CZdDMFT &t)
{
    const WORD k46 = t.Customer().chips.k46;
    return k46 && t.ChipIdentity().icPid == k46;
}

// The module privacy decision of a frame; it may ask the driver, so no pin lock is held.
Qb71Result Qb71Decide(CZdDMFT &t, COutPin &pin, FrameContext &ctx)
{
    LogPrint("QB71 VendorCustomized\n");
    Qb71Inputs in;
    DWORD metadata = 0;
    in.found = GetPrivacyStatusFromMetadata(ctx.sample.Get(), &metadata);
    in.metadataStatus = LONG(metadata);
    in.passThrough = t.m_bPrivacyPassThrough != 0;
    in.privacyType = t.m_privacyType;
    in.mepSupported = t.m_bMepSupported != 0;
    in.osBuild = t.m_osBuildNumber;
    in.isB808 = IsCamera(t.m_dwVID, t.m_dwPID, 0x04F2, 0xB808);
    in.k46OrB808 = in.isB808 || IsK46(t);
    in.haveKsControl = t.m_spIkscontrol != nullptr;
    in.threadStatus = LONG(t.m_bPrivacyReported.load());
    in.wevoEnforce = t.m_bWevoCamera && t.m_wevoEnforcePrivacy.load();
    struct ReadContext {
        CZdDMFT *t;
        COutPin *pin;
    } context{&t, &pin};
    const Qb71Result r = DecideQb71Privacy(
        in, &pin.MetadataPrivacyDebounce(),
        [](void *c) {
            auto *read = static_cast<ReadContext *>(c);
            LONG value = 0;
            LogPrint("nonQB71 VendorCustomized try to get privacy state\n");
            const HRESULT hr = PrivacyRequest(*read->t, KSPROPERTY_TYPE_GET, &value);
            // A read the step gave up on (busy lock, silent camera) keeps the last verdict: it
            // must not turn the privacy picture off.
            if (hr == kWaitTimeoutResult) return read->pin->LastPrivacyRead().load();
            value = SUCCEEDED(hr) ? value : 0;
            read->pin->LastPrivacyRead().store(value);
            return value;
        },
        &context);
    t.m_bEPrivacyOn.store(r.ePrivacyOn);
    t.m_bShutterPrivacyOn.store(r.shutterPrivacyOn);
    return r;
}

// The privacy processor the decision drives (under the pin lock), then the module's fix (without).
void Qb71Apply(COutPin &pin, CZdDMFT &t, const Qb71Result &r, bool firstRead, IChipMemory &mem)
{
    const bool capable = (t.m_bAutoAE && t.m_bExposureModeAuto) || t.m_bWevoCamera;
    const bool on = capable && (r.ePrivacyOn || r.shutterPrivacyOn || r.status);
    bool changed = false;
    {
        CAutoLock lock(pin.PinLock());
        auto *privacy = dynamic_cast<VP_Privacy *>(pin.GetVideoProcessor("VP_Privacy"));
        if (!privacy) return;
        // An off status leaves the picture on while the privacy control or a closed shutter wants it.
        changed = privacy->SetModuleVerdict(on) || firstRead;
    }
    if (changed) {
        WriterRegistryWord(t.m_hSavePropertyKey, L"PrivacyState", on ? 1 : 0);
        WriterRegistryWord(t.m_hSavePropertyKey, L"TSP", on ? 1 : 0);
    }
    LogPrint(on ? (r.ePrivacyOn ? "Enable Privacy by ePrivacy\n" : "Enable Privacy by Shutter\n")
                : "Disable Privacy\n");
    if (firstRead && r.status && NeedsB7E8Workaround(t.Identity())) WorkAround_B7E8_1820(mem);
}

// The IR module's face-authentication request of its first 640x360 frame at 15 fps.
void IrFaceAuth(CZdDMFT &t)
{
    LogPrint("IR sample work around\n");
    BYTE payload[kIrFaceAuthPayloadSize];
    IrFaceAuthPayload(payload);
    KSPROPERTY property = {};
    property.Set = KSPROPERTYSETID_ExtendedCameraControl;
    property.Id = KSPROPERTY_CAMERACONTROL_EXTENDED_FACEAUTH_MODE;
    property.Flags = KSPROPERTY_TYPE_SET;
    ULONG returned = 0;
    const HRESULT hr = t.m_spIkscontrol ? t.m_spIkscontrol->KsProperty(&property, sizeof(property), payload,
                                                                       sizeof(payload), &returned)
                                        : E_POINTER;
    LogPrint("Add sample internal Set IR Face Auth enable, hr=%x\n", unsigned(hr));
}

} // namespace

void FrameHook_FirstFrameFix(COutPin &pin, FrameContext &ctx)
{
    CZdDMFT *t = pin.Transform();
    if (!t) return;
    if (ctx.frameNumber == 1) pin.ArmOneShots(COutPin::kColourFix);
    pin.RunOneShot(COutPin::kColourFix, "BT709Fix", [&] {
        const uint32_t format = pin.InputYuvFormat() ? pin.InputYuvFormat() : uint32_t(ctx.outCode);
        return t->BT709Fix(format);
    });
}

void FrameHook_ModuleWorkarounds(COutPin &pin, FrameContext &ctx)
{
    CZdDMFT *t = pin.Transform();
    const bool firstRead = pin.TakeFirstRead() != 0;
    if (!t) return;
    // Every frame records the stream as running; the first one after a type change also lets
    // the module's register fixes run. No pin state is involved, so no pin lock is taken.
    t->UpdateStreamStateForRegistry(1, firstRead ? 1 : 0);
    FrameHookSwitches sw;
    sw.irCamera = t->m_bIsIRCamera != 0;
    sw.wevo = t->m_bWevoCamera != 0;
    sw.module30C9_00AE = IsCamera(t->m_dwVID, t->m_dwPID, 0x30C9, 0x00AE);
    sw.sensor11AC = t->m_dwVID == 0x5986;
    sw.privacyPictureModule = t->m_bPrivacyPictureModule != 0;
    sw.moduleB776 = IsCamera(t->m_dwVID, t->m_dwPID, 0x04F2, 0xB776);
    sw.qb71 = t->m_bPrivacyPassThrough || t->ModulePrivacy();
    // A first-read fix the camera did not answer is still due: the hook runs for it.
    if (!FrameHookNeeded(sw, firstRead) && !pin.OneShotsDue(COutPin::kFirstReadFixes)) return;
    // Armed only past the test above, so this frame (or one beside it) takes them at once.
    if (firstRead) pin.ArmOneShots(COutPin::kFirstReadFixes);
    FunctionTrace trace("COutPin::VendorCustomizedInAddSampleInternal");
    Qb71Result qb71;
    if (sw.qb71) qb71 = Qb71Decide(*t, pin, ctx);
    // No pin lock here: these are camera requests (a hung one would hold up a flush or a type
    // change); only the privacy processor's verdict takes it.
    CVendorChipMemory mem(t->m_pVendorCmdUnit.get(), t->m_hVendorCmdMutex);
    if (NeedsIrFaceAuth(sw.irCamera, firstRead, ctx.inWidth, ctx.inHeight, ctx.rateNumerator)) IrFaceAuth(*t);
    if (sw.wevo && firstRead) t->RestoreWEVOControl();
    pin.RunOneShot(COutPin::kRegister052CFix, "FixRegister052C", [&] { return FixRegister052C(t->Identity(), mem); });
    pin.RunOneShot(COutPin::kSensor11ACFix, "Sensor_5986_11AC_WorkAround",
                   [&] { return Sensor_5986_11AC_WorkAround(t->Identity(), mem); });
    if (sw.privacyPictureModule) {
        if (firstRead) t->ReportIlseyCameraEvent(1001);
        const bool on = t->ReadIlseyPrivacyStatus();
        if (on) LogPrint("Ilsey Privacy status is enable\n");
        SetPrivacyProcessor(pin, on);
        if (on && firstRead && t->m_bFirstIlseyEvent.exchange(0)) {
            LogPrint("Try to sent Ilsey event\n");
            t->ReportIlseyCameraEvent(1006);
        }
    }
    if (sw.moduleB776) {
        BYTE value = 0;
        // A status that could not be read leaves the last decision standing.
        if (firstRead && (SUCCEEDED(mem.Read16(0xFF9C, &value)) || SUCCEEDED(mem.Read16(0xFF9C, &value)))) {
            LogPrint("First sample, Read FF9c = %x\n", value);
            t->m_bPrivacyReported.store((value & 0x10) ? 0 : 1);
        }
        SetPrivacyProcessor(pin, t->m_bPrivacyReported.load() != 0);
    }
    if (sw.qb71) Qb71Apply(pin, *t, qb71, firstRead, mem);
}

void FrameHook_HwDecodeRegisterFix(COutPin &pin)
{
    CZdDMFT *t = pin.Transform();
    // Taken by one frame only. A read the camera answered with a failure writes nothing and ends
    // the fix; a request that never reached the camera, or that it has not answered, keeps it due.
    if (!t || !t->m_bB6CBWorkaround2.exchange(0)) return;
    static constexpr const char *kName = "HwDecodeRegisterFix";
    const bool done = t->m_b6cbFixAnswer.Try(INFINITE, kName, CCameraRequestBound::Bound::kNested, [&] {
        ExtUnitBase *unit = t->m_pVendorCmdUnit.get();
        BYTE value = 0;
        if (SUCCEEDED(cmdXMemReadByteAt(unit, t->m_hVendorCmdMutex, 0x4100, 0x00B2, &value)))
            cmdXMemWriteByteAt(unit, t->m_hVendorCmdMutex, 0x4100, 0x00B2, BYTE(value & ~1u));
    });
    if (done) return;
    t->m_bB6CBWorkaround2.store(1);
    pin.CountOneShotRetry(kName);
}

namespace
{

// The paused picture over the frame's bytes; the face-detect and watchdog threads rest meanwhile.
void WevoStreamPauseProcess(COutPin &pin, CZdDMFT &t, FrameContext &ctx)
{
    FunctionTrace trace("COutPin::WEVOStreamPauseProcess");
    // The threads are joined before the pin lock is taken: their bodies take it.
    pin.StopFaceDetectThread();
    pin.StopFrameStopDetectThread();
    CAutoLock lock(pin.PinLock());
    ComPtr<IMFMediaBuffer> buffer;
    BYTE *data = nullptr;
    DWORD length = 0;
    if (!ctx.sample || FAILED(ctx.sample->GetBufferByIndex(0, buffer.GetAddressOf())) ||
        FAILED(buffer->Lock(&data, nullptr, &length)))
        return;
    LogPrint("format:%#x, width:%d, height:%d, bufferSize:%d\n", unsigned(ctx.currentCode), int(ctx.outWidth),
             int(ctx.outHeight), int(length));
    if (t.m_wevoStreamPause.load())
        t.m_streamPausePicture.Process(data, length, ctx.outWidth, ctx.outHeight, ctx.currentCode);
    buffer->Unlock();
}

} // namespace

bool FrameHook_StreamPauseBefore(COutPin &pin, FrameContext &ctx)
{
    CZdDMFT *t = pin.Transform();
    if (!t || !t->m_wevoStreamPause.load()) return false;
    if (t->m_streamPausePicture.Held() && !ctx.privacyEnable) {
        LogPrint("Stream Pause Has Saved Sample.\n");
        return true;
    }
    if (ctx.privacyEnable) {
        LogPrint("Stream Pause Enable,Privacy Enable\n");
        WevoStreamPauseProcess(pin, *t, ctx);
    }
    return false;
}

void FrameHook_StreamPauseAfter(COutPin &pin, FrameContext &ctx)
{
    CZdDMFT *t = pin.Transform();
    if (!t) return;
    if (!t->m_wevoStreamPause.load()) {
        t->m_streamPausePicture.Release();
        return;
    }
    if (!ctx.privacyEnable) {
        LogPrint("Stream Pause Enable, Privacy Disable\n");
        WevoStreamPauseProcess(pin, *t, ctx);
    }
}

void FrameHook_CoverMode(COutPin &pin, FrameContext &)
{
    CZdDMFT *t = pin.Transform();
    if (!t) return;
    ULONG length = 0;
    // S_FALSE answers a control the unit does not have.
    const bool cover = HasUnit(t->m_pExtendedUnit.get()) &&
                       t->m_pExtendedUnit->GetControlLength(ZDR_EXT_COVER_MODE_CTL, &length) == S_OK;
    if (cover != (t->m_bCoverModeSupported.exchange(cover) != 0))
        LogPrint(cover ? "<DMFT> Check ZDR_EXT_COVER_MODE_CTL is support\n"
                       : "<DMFT> Check ZDR_EXT_COVER_MODE_CTL is not support\n");
    CPinWorker &worker = pin.CustomerThreads().m_privacy;
    if (worker.Running()) return;
    // Cheap tests first: a camera with no cover handling costs no lock and no property lookup.
    const bool coverThread = (t->m_bShutterDetect && cover) || t->m_bPrivacyPassThrough;
    const bool qb71Thread =
        (t->m_osBuildNumber < 22000 || IsCamera(t->m_dwVID, t->m_dwPID, 0x04F2, 0xB808) || IsK46(*t)) &&
        t->ModulePrivacy();
    const bool ff9cThread = IsCamera(t->m_dwVID, t->m_dwPID, 0x04F2, 0xB776);
    if (!coverThread && !qb71Thread && !ff9cThread) return;
    KSPROPERTY privacy = {};
    privacy.Set = PROPSETID_VIDCAP_CAMERACONTROL;
    privacy.Id = 8;
    const bool hasPrivacy = t->m_bShutterDetect && cover && t->m_pController && t->m_pController->HasProperty(&privacy);
    const bool coverModeThread = hasPrivacy || t->m_bPrivacyPassThrough;
    // A camera request: sent before the pin lock is taken, so a flush never waits for the camera.
    if (coverModeThread) t->EnableFWTSP();
    CAutoLock lock(pin.PinLock());
    if (coverModeThread) {
        COutPin *p = &pin;
        const bool started = t->m_bEcpMode == 1 ? worker.Start([t, p](CPinWorker &w) { EcpThread(w, t, p); })
                                                : worker.Start([t](CPinWorker &w) { CoverThread(w, t); });
        if (started) LogPrint("[%05d]Create Privacy Thread, m_hPrivacyThread:%d\n", int(GetCurrentThreadId()), 1);
    } else if (qb71Thread) {
        worker.Start([t](CPinWorker &w) { Qb71Thread(w, t); });
    } else if (ff9cThread) {
        worker.Start([t](CPinWorker &w) { Ff9cThread(w, t); });
    }
}

void FrameHook_StartPinThreads(COutPin &pin, FrameContext &)
{
    CZdDMFT *t = pin.Transform();
    if (!t || !(t->m_bPrivacyGarbageWorkaround || t->m_bB6cbWorkaround2Fw7618 || t->m_bB6cbWorkaround2Fw8318)) return;
    CPinWorker &worker = pin.CustomerThreads().m_watchdog;
    if (worker.Running()) return;
    CAutoLock lock(pin.PinLock());
    COutPin *p = &pin;
    worker.Start([t, p](CPinWorker &w) {
        WatchdogIo io;
        io.streaming = [t] { return t->m_streamingState.load() == 2; };
        io.privacyGarbageWorkaround = t->m_bPrivacyGarbageWorkaround != 0;
        io.recover = [t] {
            CVendorChipMemory mem(t->m_pVendorCmdUnit.get(), t->m_hVendorCmdMutex);
            EsdContext ctx;
            ctx.id = t->Identity();
            ctx.privacyPassThrough = t->m_bPrivacyPassThrough != 0;
            ctx.irCamera = t->m_bIsIRCamera != 0;
            ApplyEsdRecovery(ctx, t->Customer().chips, mem);
        };
        io.workaround = [t] {
            CVendorChipMemory mem(t->m_pVendorCmdUnit.get(), t->m_hVendorCmdMutex);
            WorkAround_B875(t->m_bPrivacyGarbageWorkaround != 0, mem);
        };
        WatchdogLoop(w, p->FrameStopPollingCount(), p->EsdRecoveryApplied(), io);
    });
}

void StreamHook_BeforeStop(CZdDMFT &transform, COutPin &)
{
    if (transform.m_bPrivacyPictureModule) transform.ReportIlseyCameraEvent(1003);
    // The caller has logged the skip line for other chips.
    if (transform.ChipIdentity().icVid == ZENDARI_CHIP_VID) transform.HardwareFixBeforeStop();
}

void StreamHook_BeforePreview(CZdDMFT &transform, COutPin &, UINT32, UINT32)
{
    // Another stream's frame steps read the identity meanwhile: it is published once, whole.
    DeviceIdentity identity = transform.ChipIdentity();
    if (SUCCEEDED(GetFWInfo_VendorCmd(transform.m_pVendorCmdUnit.get(), transform.m_hVendorCmdMutex, &identity)))
        transform.m_chipIdentity.PublishOnce(identity);
    transform.HardwareFixBeforePreview();
}

void StreamHook_AfterInputChange(CZdDMFT &transform, COutPin &)
{
    transform.ZDSK56HotFix();
}

void COutPin::UpdatePrivacyState()
{
    if (!m_pTransform || (m_updatePrivacyCalls.fetch_add(1) + 1) % 16 != 0) return;
    bool givenUp = false;
    const CoverCycleInput in = GatherCover(*m_pTransform, true, &givenUp);
    if (!givenUp) ApplyCover(*m_pTransform, CoverModeCycle(in));
}
