// Region conversion, the ROI extended-control handlers and the 3A poll worker.
#include "controls/roi.h"

#include <algorithm>
#include <cmath>

#include <ksmedia.h>
#include <platform/clock.h>

#include "core/ZdDMFT.h"
#include "runtime/logging.h"
#include "runtime/registry.h"
#include "runtime/requestbound.h"
#include "runtime/timeouts.h"
#include "controls/extendedhandlers.h"
#include "controls/ksbuffer.h"

using namespace ksbuf;
using namespace roiregion;

namespace
{

int64_t Now100ns()
{
    // Monotonic nanoseconds divided by 100 gives 100 ns units, the scale of the face-request
    // throttle in RoiIspHandler.
    return platform::GetClock().MonotonicNs() / 100;
}

} // namespace

// The saved block starts as an empty control header: size 16, no controls.
RoiState::RoiState() : m_savedIsp{16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0} {}
RoiState::~RoiState() = default;

// ---- 3A poll worker ----

bool C3APollWorker::PollPass(CZdDMFT *t, int pass, Progress *p)
{
    // Status bytes as used here: s[0] is exposure, s[1] is focus and s[2] is white balance. s[3]
    // is only logged.
    BYTE s[4] = {};
    Read3AStatus(t, s);
    LogPrint("<Polling> <%d> 3A status = %X, %X, %X, %X\n", pass, s[0], s[1], s[2], s[3]);
    // Progress flags are sticky across passes; once a condition is met it stays met for the job.
    if (!p->exposureDone && s[0] == 1) {
        p->exposureDone = true;
        LogPrint("<Polling> Exposure condition met.\n");
    }
    if (!p->whiteBalanceDone && s[2] == 1) {
        p->whiteBalanceDone = true;
        LogPrint("<Polling> Whitebalance condition met.\n");
    }
    if (!p->focusDone) {
        if (t->m_bNeedWaitFocusReady.load()) {
            // While the worker must wait for focus, every pass returns false before the exposure
            // and white-balance check until s[1] is 1 or 4. Focus can therefore delay completion
            // but never complete it alone.
            if (s[1] != 1 && s[1] != 4) return false;
            p->focusDone = true;
            LogPrint("<Polling> Focus condition met.\n");
        } else {
            p->focusDone = true;
            LogPrint("<Polling> Focus condition met without needing to wait.\n");
        }
    }
    // Completion needs exposure and white balance. A kind with no regions in the request already
    // starts as met.
    if (p->exposureDone && p->whiteBalanceDone) {
        LogPrint("<Polling> complete: AE Status= %d, AF Status= %d, AWB Status= %d\n", s[0], s[1], s[2]);
        return true;
    }
    return false;
}

HRESULT C3APollWorker::Start(CZdDMFT *transform, CExtendedProperty *property, uint32_t exposureRegions,
                             uint32_t whiteBalanceRegions, uint32_t focusRegions)
{
    std::lock_guard lock(m_lock);
    // After Stop, no new poll is accepted, and the caller keeps responsibility for completing its
    // request.
    if (m_bStop) return MF_E_SHUTDOWN;
    // One poll at a time: a running poll ends at once and signals its completion, then the worker
    // takes this one. The caller holds the camera's request lock, which that completion needs, so nothing
    // here waits for it.
    if (m_bRunning) m_bCancel = true;
    // Each kind whose region count is zero starts as done. For example, focusRegions == 0 sets
    // focusDone, so that pass never waits on s[1].
    m_job = {transform, property, {exposureRegions == 0, whiteBalanceRegions == 0, focusRegions == 0}};
    m_bPending = true;
    // The thread is created once and reused for later jobs. If creation throws, the pending job is
    // withdrawn and E_OUTOFMEMORY is returned.
    if (!m_thread.joinable()) {
        try {
            m_thread = std::thread([this] { Loop(); });
        } catch (...) {
            m_bPending = false;
            return E_OUTOFMEMORY;
        }
    }
    m_wake.notify_all();
    return S_OK;
}

void C3APollWorker::Loop()
{
    std::unique_lock lock(m_lock);
    for (;;) {
        // The worker sleeps until a job is pending or Stop is called. Stop with no pending job
        // ends the thread. A job pending at Stop runs no passes, but its completion is still
        // signalled.
        m_wake.wait(lock, [&] { return m_bPending || m_bStop; });
        if (!m_bPending) return;
        // The job is copied so Start can replace m_job while this one runs. m_bCancel is reset
        // here, so a cancel aimed at an earlier job does not reach this one.
        Job job = m_job;
        m_bPending = false;
        m_bRunning = true;
        m_bCancel = false;
        // There are at most 20 passes about 100 ms apart, so a poll ends after roughly two seconds
        // plus read time even if status never converges.
        for (int pass = 0; pass < 20 && !m_bCancel && !m_bStop; ++pass) {
            // The worker lock is released during the status reads so Start and Stop are not
            // blocked behind the camera.
            lock.unlock();
            bool done = false;
            {
                // The poll's status reads are the transform's own requests: a camera that does not
                // answer one costs the pass (and Stop, which joins this thread) the bound.
                CCameraRequestBound bound(kOwnRequestTimeoutMs, "3A poll");
                done = PollPass(job.transform, pass, &job.progress);
            }
            lock.lock();
            if (done) break;
            // Between passes the worker sleeps up to 100 ms, but a cancel or stop cuts the sleep
            // short.
            m_wake.wait_for(lock, std::chrono::milliseconds(100), [&] { return m_bCancel || m_bStop; });
            if (pass == 19) LogPrint("<Polling> timeout\n");
        }
        lock.unlock();
        // Takes the camera's request lock when it is free, else leaves the completion to the request
        // that holds it. No worker lock held.
        job.property->SetAsyncEvent();
        lock.lock();
        // m_bRunning is cleared only after the completion, so a Start arriving during
        // SetAsyncEvent still sets m_bCancel.
        m_bRunning = false;
    }
}

void C3APollWorker::Stop()
{
    {
        std::lock_guard lock(m_lock);
        m_bStop = true;
        m_wake.notify_all();
    }
    // Join is skipped on the worker's own thread, where joining itself would throw.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

// ---- regions ----

RoiControlData FullFrameRegion(uint32_t w, uint32_t h, bool fullFrame, uint16_t vid, uint16_t pid)
{
    // A full-frame region uses width and height as right and bottom. Otherwise the last pixel
    // index is used, so 1280x720 gives right 1279 and bottom 719. For listed modules, a full-frame
    // height of 540 becomes 544 and 180 becomes 184.
    RoiControlData r{};
    if (fullFrame) {
        uint32_t height = h;
        if (IsListedModule(vid, pid)) height = h == 540 ? 544 : h == 180 ? 184 : h;
        r.bottom = uint16_t(S16(height));
        r.right = uint16_t(S16(w));
    } else {
        r.bottom = uint16_t(S16(int64_t(h) - 1));
        r.right = uint16_t(S16(int64_t(w) - 1));
    }
    return r;
}

RoiControlData FullRegion(CZdDMFT *t)
{
    RoiControlData r = FullFrameRegion(t->m_outputWidth.load(), t->m_outputHeight.load(), t->m_bRoiMaxWindow != 0,
                                       t->m_dwVID, t->m_dwPID);
    // The automatic-control bits come from the last maximum range read, not from the output size.
    r.autoControls = t->m_roi.RoiMax().autoControls;
    return r;
}

namespace
{

void CheckRoiTypeWrite(CZdDMFT *t)
{
    if (t->m_bCheckRoiType && t->m_hSavePropertyKey) WriterRegistryWord(t->m_hSavePropertyKey, L"RoiTypeValue", 2);
}

void ReadBackForDrawing(CZdDMFT *t)
{
    // Read-back happens only when regions are drawn from firmware. The current region is stored
    // under m_fwRoiLock for the drawing side.
    if (!t->m_bDrawRoiFromFW) return;
    RoiControlData cur{};
    uint32_t lock = 0;
    t->ROIControl(kRoiGetCur, &cur, &lock);
    LogPrint("[%05d][%02d:%02d:%03d][%s@%d] ROIControl GET_CUR, (%d, %d), (%d, %d) bitmap=%d\n", 0, 0, 0, 0,
             "RoiIspHandler", __LINE__, Left(cur), Top(cur), Right(cur), Bottom(cur), int(cur.autoControls));
    std::lock_guard guard(t->m_roi.m_fwRoiLock);
    t->m_roi.m_fwRoiControl = cur;
}

void ReadRange(CZdDMFT *t)
{
    RoiControlData mx{};
    uint32_t lock = 0;
    t->ROIControl(kRoiGetMax, &mx, &lock);
    // Clearing the stale flag stops RoiIspHandler from re-reading the maximum range until a
    // resolution change sets the flag again.
    t->m_roi.m_bRangeStale = 0;
}

// One region record of a request.
struct Region {
    int32_t left, top, right, bottom;
    int32_t type;
};
struct Control {
    uint32_t id;
    std::vector<Region> regions;
};
struct ParsedRequest {
    uint32_t headerSize = 0;
    std::vector<Control> controls;
    uint32_t exposure = 0, whiteBalance = 0, focus = 0;
    bool face = false;
};

// Validates the whole request against its declared size and the caller's buffer before anything
// acts on it. False: the request does not hold what it says.
bool ParseIspRequest(const void *data, ULONG length, ParsedRequest *out)
{
    // The layout is a 32-byte extended header, the size at 32 and the control count at 36, then
    // 16-byte control records from offset 48. Each control record is followed by its own 40-byte
    // region records, with left, top, right and bottom at 0..12 and type at 28.
    if (!data || length < 48) return false;
    out->headerSize = Read<ULONG>(data, length, 32);
    const uint64_t count = Read<ULONG>(data, length, 36);
    // Comparing against a quotient avoids overflow: count * 16 can never exceed length - 48. A
    // 48-byte request must have count 0.
    if (count > (length - 48) / 16) return false;
    uint64_t offset = 48;
    for (uint64_t k = 0; k < count; ++k) {
        if (!Fits(length, offset, 16)) return false;
        Control c;
        c.id = Read<ULONG>(data, length, size_t(offset));
        const uint64_t n = Read<ULONG>(data, length, size_t(offset) + 4);
        offset += 16;
        // The region count is bounded the same way, against the bytes left after this control
        // record.
        if (n > (length - offset) / 40) return false;
        for (uint64_t i = 0; i < n; ++i, offset += 40) {
            const size_t o = size_t(offset);
            c.regions.push_back({Read<LONG>(data, length, o), Read<LONG>(data, length, o + 4),
                                 Read<LONG>(data, length, o + 8), Read<LONG>(data, length, o + 12),
                                 Read<LONG>(data, length, o + 28)});
        }
        out->controls.push_back(std::move(c));
    }
    // The declared size covers everything the counts describe and fits the buffer.
    if (out->headerSize < offset - 32 || uint64_t(out->headerSize) + 32 > length) return false;
    for (const auto &c : out->controls) {
        const uint32_t n = uint32_t(c.regions.size());
        // Ids 11, 12 and 13 are white balance, exposure and focus, the same ids RoiCapsHandler
        // reports. A request is a face request when the first region of an exposure or focus
        // control has type 1.
        if (c.id == 11) out->whiteBalance += n;
        if (c.id == 12) out->exposure += n;
        if (c.id == 13) out->focus += n;
        if ((c.id == 12 || c.id == 13) && n && !out->face && c.regions[0].type == 1) out->face = true;
    }
    return true;
}

void LogRequest(const ParsedRequest &r)
{
    LogPrint("nControl=%d\n", int(r.controls.size()));
    for (const auto &c : r.controls) {
        for (size_t i = 0; i < c.regions.size(); ++i) {
            const Region &g = c.regions[i];
            if (c.id == 11)
                LogPrint("<DMFT>  Got whilteBalanceRect[%d] = (%d,%d,%d,%d), type=%d ", int(i), g.top, g.left, g.bottom,
                         g.right, g.type);
            else if (c.id == 12)
                LogPrint("<DMFT> Got ExposureRect[%d] = (%d,%d,%d,%d), type=%d \n", int(i), g.top, g.left, g.bottom,
                         g.right, g.type);
            else if (c.id == 13)
                LogPrint("<DMFT>  Got FocusRect[%d] = (%d,%d,%d,%d), type=%d \n", int(i), g.top, g.left, g.bottom,
                         g.right, g.type);
        }
        if (c.id < 11 || c.id > 13) LogPrint("<DMFT> unkonw ISP control id.\n");
    }
}

// Switches manual focus, exposure and white balance back to automatic so that the region
// takes effect; returns the last failure.
HRESULT AutoSwitchOver(CZdDMFT *t, bool face, RoiControlData *region)
{
    // The capability bits come from RoiCapsHandler: 0x100 is focus, 0x200 is exposure and 0x400 is
    // white balance. A control whose flags include 2 is set again with its low two bits replaced
    // by 1. Each failing Set overwrites result, so the last failure wins.
    HRESULT result = S_OK;
    const uint32_t caps = t->m_roi.m_capabilityWord.load();
    IAMCameraControl *cc = t->m_spCameraControl.Get();
    if (caps & 0x100) {
        region->autoControls |= 0x8;
        LONG v = 0, f = 0;
        if (cc && SUCCEEDED(cc->Get(KSPROPERTY_CAMERACONTROL_FOCUS, &v, &f)) && (f & 2))
            result = cc->Set(KSPROPERTY_CAMERACONTROL_FOCUS, v, (f & ~3) | 1);
        // Every focus-capable request makes the poll wait for focus, whether or not focus was
        // switched.
        t->m_bNeedWaitFocusReady = 1;
        LogPrint("set m_bNeedWaitFocusReady TRUE\n");
    }
    if (caps & 0x200) {
        LONG v = 0, f = 0;
        // Exposure is read only with the format filter on and exposure control supported.
        // Otherwise f stays 0, and no switch happens.
        const bool readable = !t->m_bFormatFilterOff && t->m_bSupportExposureControl && cc;
        if (readable) cc->Get(KSPROPERTY_CAMERACONTROL_EXPOSURE, &v, &f);
        LogPrint("Camera Control Exposure Flag:%d\n", int(f));
        // On this one product in manual exposure, neither the exposure switch nor the
        // auto-exposure bit is applied.
        const bool b674Manual = t->m_dwVID == 0x04F2 && t->m_dwPID == 0xB674 && t->m_bManualExposure;
        // Face requests leave both the exposure mode and the auto-exposure bit as they are.
        if (!face) {
            if ((f & 2) && readable && !b674Manual)
                result = cc->Set(KSPROPERTY_CAMERACONTROL_EXPOSURE, v, (f & ~3) | 1);
            if (!b674Manual) {
                region->autoControls |= 0x1;
                LogPrint("Enable ROI_AUTO_EXPOSURE\n");
            }
        }
    }
    if (caps & 0x400) {
        LONG v = 0, f = 0;
        if (t->m_spVideoProcAmp && SUCCEEDED(t->m_spVideoProcAmp->Get(KSPROPERTY_VIDEOPROCAMP_WHITEBALANCE, &v, &f)) &&
            (f & 2))
            result = t->m_spVideoProcAmp->Set(KSPROPERTY_VIDEOPROCAMP_WHITEBALANCE, v, (f & ~3) | 1);
        // The white-balance auto bit is set whenever the capability is present, even if the Get or
        // Set failed.
        region->autoControls |= 0x4;
    }
    return result;
}

void ClearFaceState(CZdDMFT *t)
{
    CAutoLock lock(g_RoiStateLock);
    t->m_faceState.m_algSharedData.bRoiValid = 0;
    t->m_faceState.m_curROICoordinate = {};
    t->m_faceState.m_lastROICoordinate = {};
}

void WriteFullRegion(CZdDMFT *t)
{
    // Before an output type is set there is no frame to cover: nothing is written.
    if (!t->m_outputWidth.load() || !t->m_outputHeight.load()) return;
    RoiControlData full = FullRegion(t);
    // With remembered points on, the full region becomes the reference that later face regions are
    // compared against.
    if (t->m_bRoiRememberPoint) t->m_roi.m_lastRegion = full;
    CheckRoiTypeWrite(t);
    uint32_t lock = 0;
    t->ROIControl(kRoiSetCur, &full, &lock);
}

// What the handler does after the region was written: read-back, then completion now or after
// the 3A status converged.
HRESULT FinishRequest(CZdDMFT *t, CExtendedProperty *p, const ParsedRequest &r, HRESULT switchOver)
{
    // Read-back runs first in every case. A failed switchover completes the request at once and
    // returns that failure.
    ReadBackForDrawing(t);
    if (FAILED(switchOver)) {
        LogPrint("Fail hr:#X\n");
        p->SetAsyncEvent();
        return switchOver;
    }
    ULONG length = 0;
    // Polling runs only when the extended unit has a 3A status control, polling is not skipped,
    // and the request carries at least one region. Every other path completes at once.
    const bool status = t->m_pExtendedUnit && t->m_pExtendedUnit->GetControlLength(ZDR_EXT_3ASTS_CTL, &length) == S_OK;
    if (status && !t->m_bSkip3AStatusPolling) {
        if (r.exposure + r.whiteBalance + r.focus > 0) {
            LogPrint("FW Support 3A Status and Need Polling FW State\n");
            // The worker is created on first use and kept in m_roi for later requests.
            if (!t->m_roi.m_pollWorker) t->m_roi.m_pollWorker = std::make_unique<C3APollWorker>();
            return t->m_roi.m_pollWorker->Start(t, p, r.exposure, r.whiteBalance, r.focus);
        }
        LogPrint("No AE/AF/AWB Exist\n");
    }
    p->SetAsyncEvent();
    return S_OK;
}

RoiControlData RegionFromRect(const RoiRect &rect, uint16_t autoControls)
{
    // Each coordinate goes through S16 before being stored as uint16_t, matching how the other
    // region builders store values.
    RoiControlData r{};
    r.top = uint16_t(S16(rect.top));
    r.left = uint16_t(S16(rect.left));
    r.bottom = uint16_t(S16(rect.bottom));
    r.right = uint16_t(S16(rect.right));
    r.autoControls = autoControls;
    return r;
}

bool Stable(const RoiControlData &now, const RoiControlData &last)
{
    // Two coordinates are near when they differ by at most 40% of the last one's magnitude. A last
    // top of 100 accepts 60..140, and a last value of 0 accepts only 0.
    auto near = [](int16_t a, int16_t b) { return std::abs(int32_t(a) - int32_t(b)) <= 0.4 * std::abs(int32_t(b)); };
    return near(Top(now), Top(last)) && near(Left(now), Left(last)) && near(Bottom(now), Bottom(last)) &&
           near(Right(now), Right(last));
}

} // namespace

// One 16-byte record is written per supported kind, after a 48-byte header block, so needed is
// (count + 3) * 16. All three kinds give 96. The size check comes before the request-type check,
// so an undersized SET also gets kMoreData.
HRESULT RoiCapsHandler(CExtendedProperty *property, KSPROPERTY *, ULONG, void *data, ULONG dataLength, ULONG *size)
{
    FunctionTrace trace("RoiCapsHandler");
    CZdDMFT *t = property->Transform();
    if (!t) return E_POINTER;
    ReadRange(t);
    const uint16_t bits = t->m_roi.RoiMax().autoControls;
    if (!(bits & 1)) {
        LogPrint("FW not support ROI_AUTO_EXPOSURE, disable Face AE\n");
        // Without the auto-exposure bit, face AE is switched off in the device configuration.
        t->m_deviceConfig.EnableFaceAE = 0;
    }
    // Records only for exposure (bit 0), white balance (bit 2) and focus (bit 3).
    static const struct {
        uint16_t bit;
        uint32_t control, capability;
    } kKinds[] = {{0x1, 12, 0x200}, {0x4, 11, 0x400}, {0x8, 13, 0x100}};
    uint32_t count = 0;
    for (const auto &k : kKinds)
        count += (bits & k.bit) ? 1 : 0;
    const ULONG needed = (count + 3) * 16;
    if (dataLength == 0 || dataLength < needed) {
        LogPrint("<DMFT> bufsize=%d, expected size=%d\n", int(dataLength), int(needed));
        *size = needed;
        return kMoreData;
    }
    if (!property->IsGetRequest()) {
        LogPrint("<DMFT> cannot support set value \n");
        return E_NOTIMPL;
    }
    // The header echoes the pin id from the request's own buffer.
    FillExtHeader(data, dataLength, Read<ULONG>(data, dataLength, kExtPin), 64, 0, 0);
    LogPrint("<DMFT> ulRequiredSize:%d, ulRoiCapsHeaderSize:%d\n", 32, 16);
    Write<ULONG>(data, dataLength, 32, needed);
    Write<ULONG>(data, dataLength, 36, count);
    Write<ULONGLONG>(data, dataLength, 40, 0);
    uint32_t word = 0;
    size_t offset = 48;
    for (const auto &k : kKinds) {
        if (!(bits & k.bit)) continue;
        // Each record holds the control id, 1, and the capability word 3.
        Write<ULONG>(data, dataLength, offset, k.control);
        Write<ULONG>(data, dataLength, offset + 4, 1);
        Write<ULONGLONG>(data, dataLength, offset + 8, 3);
        word |= k.capability;
        offset += 16;
    }
    // The capability word that AutoSwitchOver reads is refreshed only by a GET that reaches this
    // point.
    t->m_roi.m_capabilityWord = word;
    *size = needed;
    return S_OK;
}

HRESULT RoiIspHandler(CExtendedProperty *property, KSPROPERTY *, ULONG, void *data, ULONG dataLength, ULONG *size)
{
    FunctionTrace trace("RoiIspHandler");
    CZdDMFT *t = property->Transform();
    if (!t) return E_POINTER;
    auto pin = GetStreamZeroOutPin(t);
    if (!pin) return E_POINTER;
    // A resolution change marks the range stale, so the maximum is re-read before either a GET or
    // a SET uses it.
    if (t->m_roi.m_bRangeStale.load()) {
        LogPrint("Resolution changed, ROI need GET_MAX\n");
        ReadRange(t);
    }
    const std::vector<uint8_t> &saved = t->m_roi.m_savedIsp;
    if (property->IsGetRequest()) {
        // A GET replays the saved block after a 32-byte header. The initial saved block is 16
        // bytes, so a first GET needs 48.
        const ULONG needed = ULONG(saved.size() + 32);
        if (dataLength < needed || !data) {
            *size = needed;
            // Null data with a nonzero length is rejected with E_INVALIDARG. Other short buffers
            // get kMoreData with the needed size.
            return data || dataLength == 0 ? kMoreData : E_INVALIDARG;
        }
        FillExtHeader(data, dataLength, 0xFFFFFFFF, 48, 0, 0xC000000000000000ull);
        if (!saved.empty()) std::memcpy(static_cast<BYTE *>(data) + 32, saved.data(), saved.size());
        LogPrint("<DMFT> pRoiIspControlHeader: controls=%d, size=%d \n", int(Read<ULONG>(data, dataLength, 36)),
                 int(Read<ULONG>(data, dataLength, 32)));
        *size = needed;
        return S_OK;
    }
    // A SET with an empty buffer is asked for 48 bytes, the smallest request ParseIspRequest
    // accepts.
    if (dataLength == 0) {
        *size = 48;
        return kMoreData;
    }
    if (!property->IsSetRequest()) return E_NOTIMPL;
    ParsedRequest request;
    if (!ParseIspRequest(data, dataLength, &request)) {
        *size = std::max<ULONG>(48, dataLength);
        return kMoreData; // nothing changed
    }
    const RoiControlData range = t->m_roi.RoiMax();
    LogPrint("<DMFT> ROIGET_MAX=%d,%d,%d,%d bitmap %d, lockROI:%d\n", Top(range), Left(range), Bottom(range),
             Right(range), int(range.autoControls), int(t->m_roi.m_bLockRoi.load()));
    LogRequest(request);
    bool skipWrite = false;
    // With touch AE disabled, a non-face request with exposure regions only suppresses the region
    // write. Saving, switchover and completion still run.
    if (!request.face && t->m_DisableTouchAE) {
        for (const auto &c : request.controls)
            if (c.id == 12 && !c.regions.empty()) {
                LogPrint("<DMFT> m_DisableTouchAE is TRUE and not FACE AE, skip!! \n");
                skipWrite = true;
            }
    }
    if (!request.controls.empty() && !request.controls[0].regions.empty()) {
        t->m_roi.m_bExternalRoi = 1;
        LogPrint("External Roi exist.\n");
    }
    // Touch means any controls and no face. This flag also picks the touch mapping hook below.
    const bool touch = !request.controls.empty() && !request.face;
    t->m_bExposureModeAuto = touch ? 1 : 0;
    if (touch) LogPrint("Touch Roi exist.\n");
    // While face detection runs and the request is not touch, the request completes at once
    // without saving its block.
    if (GetControlHooks().faceDetectThreadRunning(pin.Get()) && !t->m_bExposureModeAuto) {
        LogPrint("Face Detect Thread Exist, Skip ROI Control\n");
        property->SetAsyncEvent();
        return S_OK;
    }
    if (request.face) {
        const int64_t now = Now100ns(), last = t->m_roi.m_lastFaceTime100ns.load();
        // A face request within 5,000,000 × 100 ns (0.5 s) of the last accepted one is dropped.
        // Only accepted face requests move the timestamp.
        if (t->m_roi.m_bFaceTimeSeen.load() && now - last < 5000000) {
            LogPrint("Skip face ROI control, %lld -> %lld, diff %lld", (long long)last, (long long)now,
                     (long long)(now - last));
            property->SetAsyncEvent();
            return S_OK;
        }
        t->m_roi.m_lastFaceTime100ns = now;
        t->m_roi.m_bFaceTimeSeen = 1;
    }
    // The saved block is headerSize bytes from offset 32, which the parser proved lies inside the
    // buffer. This is what a later GET returns.
    t->m_roi.m_savedIsp.assign(static_cast<BYTE *>(data) + 32, static_cast<BYTE *>(data) + 32 + request.headerSize);
    *size = dataLength;

    // An empty control list resets the region to the full frame and forgets the face coordinates.
    if (request.controls.empty()) {
        LogPrint("<DMFT> nControl is 0, set Full ROI\n");
        ClearFaceState(t);
        WriteFullRegion(t);
        return FinishRequest(t, property, request, S_OK);
    }
    // Normalised → output pixels.
    const uint32_t w = t->m_outputWidth.load(), h = t->m_outputHeight.load();
    RoiControlData region{};
    // The region starts with the range's automatic-control bits, which AutoSwitchOver may add to.
    region.autoControls = range.autoControls;
    const auto &first = request.controls[0];
    for (size_t i = 0; i < first.regions.size(); ++i)
        LogPrint("<DMFT>  Rect[%d] = (%d,%d,%d,%d), type=%d \n", int(i), first.regions[i].top, first.regions[i].left,
                 first.regions[i].bottom, first.regions[i].right, first.regions[i].type);
    // Only the first region of the first control is applied. Top and bottom scale by height, left
    // and right by width.
    if (!first.regions.empty()) {
        const Region &g = first.regions[0];
        region.top = uint16_t(S16(Q31ToPixels(g.top, h)));
        region.left = uint16_t(S16(Q31ToPixels(g.left, w)));
        region.bottom = uint16_t(S16(Q31ToPixels(g.bottom, h)));
        region.right = uint16_t(S16(Q31ToPixels(g.right, w)));
        LogPrint("<DMFT> Translated Rect[0] = (%d,%d,%d,%d) \n", Top(region), Left(region), Bottom(region),
                 Right(region));
        LogPrint("<DMFT> pRoi = (%d,%d,%d,%d) \n", Top(region), Left(region), Bottom(region), Right(region));
    }
    // With remembered points on, a face region within 40% of the last one is not rewritten. The
    // request simply completes.
    if (t->m_bRoiRememberPoint && request.face) {
        LogPrint("<ROI Workaround> Roi Stable Work Around\n");
        const RoiControlData &last = t->m_roi.m_lastRegion;
        LogPrint("<ROI Workaround> last Roi: (%d,%d,%d,%d) \n", Top(last), Left(last), Bottom(last), Right(last));
        if (Stable(region, last)) {
            LogPrint("<ROI Workaround> ROI coordinates are stable, directly return\n");
            property->SetAsyncEvent();
            return S_OK;
        }
        LogPrint("<ROI Workaround> The coordinates offset is more than 40%% from last ROI, ROI change\n");
        t->m_roi.m_lastRegion = region;
    }
    // A region of 0,0 to 1,1 is taken as a request for the full frame.
    if (Top(region) == 0 && Left(region) == 0 && Bottom(region) == 1 && Right(region) == 1) {
        LogPrint("Roi width and height is 1, set Full Roi\n");
        WriteFullRegion(t);
        return FinishRequest(t, property, request, S_OK);
    }
    // Switchover runs even when the write is skipped, and its result decides how FinishRequest
    // ends.
    const HRESULT switchOver = AutoSwitchOver(t, request.face, &region);
    // Output pixels → through the pin's processors (zoom, rotation) → input pixels.
    RoiRect rect{Left(region), Top(region), Right(region), Bottom(region)}, mapped;
    // If the mapping hook returns false, the region stays in output pixels before the input
    // conversion.
    const bool mappedOk = t->m_bExposureModeAuto ? GetControlHooks().processTouchRoi(pin.Get(), w, h, rect, &mapped)
                                                 : GetControlHooks().processRoiControl(pin.Get(), w, h, rect, &mapped);
    if (mappedOk) region = RegionFromRect(mapped, region.autoControls);
    RoiControlData input{};
    t->ConvertRegionToInput(&input, &region);
    if (skipWrite) {
        LogPrint("<DMFT>  Skip ROI\n");
    } else {
        CheckRoiTypeWrite(t);
        // An empty or inverted input region falls back to the full frame rather than being sent.
        if (Top(input) < Bottom(input) && Left(input) < Right(input)) {
            LogPrint("[%05d][%02d:%02d:%03d][%s@%d] ROIControl from Metro, (%d, %d), (%d, %d)\n", 0, 0, 0, 0,
                     "RoiIspHandler", __LINE__, Left(input), Top(input), Right(input), Bottom(input));
            uint32_t lock = uint32_t(t->m_roi.m_bLockRoi.load());
            t->ROIControl(kRoiSetCur, &input, &lock);
        } else {
            LogPrint("Invalid Roi, set Full Roi\n");
            WriteFullRegion(t);
        }
    }
    return FinishRequest(t, property, request, switchOver);
}
