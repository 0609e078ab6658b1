// The transform's IKsControl: every camera-control request goes to the controller first and,
// when it declines, unchanged to the driver. Around that road the transform watches requests,
// rewrites touch regions, answers saved values and refuses a few controls.
#include <algorithm>

#include <ksmedia.h>
#include <platform/clock.h>

#include "core/ZdDMFT.h"
#include "controls/ksbuffer.h"
#include "controls/savedvalues.h"
#include "runtime/dmftutils.h"
#include "runtime/registry.h"
#include "runtime/requestbound.h"
#include "runtime/timeouts.h"

using namespace ksbuf;

namespace
{

// Converts the monotonic clock's nanoseconds to whole milliseconds by integer division; the
// thumbnail and warm-start ticks compared against 800 below are in these units.
int64_t NowMs()
{
    return platform::GetClock().MonotonicNs() / 1000000;
}

// Shorthand for IsSet on the extended camera-control property set, so each watch below tests only
// the id.
bool IsExt(const KSPROPERTY *p, ULONG id)
{
    return IsSet(p, KSPROPERTYSETID_ExtendedCameraControl, id);
}

// Used only for log lines: the known name of the property set when GetGuidName has one, otherwise
// the set's GUID as text.
std::string PropertyName(const KSPROPERTY *p)
{
    const char *name = GetGuidName(p->Set);
    return name ? name : GuidToString(p->Set);
}

// Hex dump of at most the given buffer, 16 bytes a line.
void HexDump(const void *data, ULONG length)
{
    if (!data) return;
    const BYTE *b = static_cast<const BYTE *>(data);
    // At most 256 bytes are dumped, so one call logs no more than 16 lines.
    const ULONG shown = std::min<ULONG>(length, 256);
    for (ULONG i = 0; i < shown; i += 16) {
        // Each byte takes three characters ("%02X "), so 16 bytes need 48 plus the terminator and
        // fit in 80.
        char line[80];
        int n = 0;
        for (ULONG j = i; j < shown && j < i + 16; ++j)
            n += snprintf(line + n, sizeof(line) - size_t(n), "%02X ", b[j]);
        LogPrint("%s\n", line);
    }
}

} // namespace

// The touch-ROI rewrite of a platform-first chain: bounded by the data length, fractions
// clamped, and no back-conversion without an output size.
static void RewriteTouchRoi(CZdDMFT *t, void *data, ULONG length)
{
    // Layout read here: the control count at byte 36, controls from byte 48, each a 16-byte header
    // (id at +0, region count at +4) followed by that many 40-byte regions. Example: one control
    // with one region spans bytes 48 to 103.
    const uint64_t count = Read<ULONG>(data, length, 36);
    LogPrint("<ROI Control> nControl=%d", int(count));
    uint64_t offset = 48, lastControl = 0;
    bool face = false, sawFirst = false, haveLast = false;
    for (uint64_t k = 0; k < count; ++k) {
        // Returning here also leaves m_bTouchRoi unchanged.
        if (!Fits(length, offset, 16)) return; // counts past the data: left as it came
        const ULONG id = Read<ULONG>(data, length, size_t(offset));
        const uint64_t n = Read<ULONG>(data, length, size_t(offset) + 4);
        // A region count that would run past the data stops the walk. Example: length 104 at
        // offset 48 gives (104-48-16)/40 = 1, so only n of 0 or 1 passes.
        if (n > (length - offset - 16) / 40) return;
        // Only the last control that passed both checks is remembered; the skip and the
        // back-conversion below touch only its first rectangle.
        lastControl = offset;
        haveLast = true;
        for (uint64_t i = 0; i < n; ++i) {
            const size_t o = size_t(offset + 16 + 40 * i);
            // Each region holds left, top, right and bottom at +0 to +12 and a type at +28; the
            // logs print them as top, left, bottom, right.
            const LONG l = Read<LONG>(data, length, o), tp = Read<LONG>(data, length, o + 4),
                       r = Read<LONG>(data, length, o + 8), b = Read<LONG>(data, length, o + 12),
                       type = Read<LONG>(data, length, o + 28);
            if (id == 12)
                LogPrint("<ROI Control> Got ExposureRect[%d] = (%d,%d,%d,%d), type=%d \n", int(i), tp, l, b, r, type);
            else if (id == 13)
                LogPrint("<ROI Control>  Got FocusRect[%d] = (%d,%d,%d,%d), type=%d \n", int(i), tp, l, b, r, type);
            // Only the first region of the first exposure (12) or focus (13) control decides: type
            // 1 makes the request a face ROI, and any other type, or no such region, counts as
            // touch.
            if ((id == 12 || id == 13) && i == 0 && !sawFirst) {
                sawFirst = true;
                face = type == 1;
            }
        }
        if (id != 12 && id != 13) LogPrint("<ROI Control> unkonw ISP control id.\n");
        offset += 16 + 40 * n;
    }
    const uint64_t lastCount = haveLast ? Read<ULONG>(data, length, size_t(lastControl) + 4) : 0;
    if (!face) {
        t->m_bTouchRoi = 1;
        LogPrint("<ROI Control> Touch Roi exist.\n");
        // Under HLK the skip never applies. Otherwise the first rectangle of the last control is
        // zeroed and the count at 36 is set to 0, so the request goes on with no controls.
        if (t->m_bSkipTouchRoi && !t->m_bHLKRunning) {
            LogPrint("<ROI Control> Skip Touch Roi\n");
            if (haveLast && lastCount)
                for (int i = 0; i < 4; ++i)
                    Write<LONG>(data, length, size_t(lastControl) + 16 + 4 * i, 0);
            Write<ULONG>(data, length, 36, 0);
        }
    } else {
        t->m_bTouchRoi = 0;
    }
    // A skipped request, or one that came with a count of 0, ends here.
    if (Read<ULONG>(data, length, 36) == 0) return;
    LogPrint("<ROI Control> bFaceRoi = %d", int(face));
    // Conversion runs only for a touch ROI that was not skipped and whose last control has at
    // least one region.
    if (!haveLast || !lastCount || face || t->m_bSkipTouchRoi) return;
    const uint32_t w = t->m_outputWidth.load(), h = t->m_outputHeight.load();
    const size_t e = size_t(lastControl) + 16;
    // Edges are converted against the output width (left, right) and height (top, bottom); with a
    // zero size the result is only logged, since the next check returns.
    RoiRect px{LONG(Q31ToPixels(Read<LONG>(data, length, e), w)), LONG(Q31ToPixels(Read<LONG>(data, length, e + 4), h)),
               LONG(Q31ToPixels(Read<LONG>(data, length, e + 8), w)),
               LONG(Q31ToPixels(Read<LONG>(data, length, e + 12), h))};
    LogPrint("<ROI Control> Translated Roi = (%d,%d,%d,%d) \n", int(px.top), int(px.left), int(px.bottom),
             int(px.right));
    // Without a controller, an output size, a stream-zero pin or the hook's consent, the buffer
    // keeps the fractions it came with.
    if (!t->m_pController || !w || !h) return;
    auto pin = GetStreamZeroOutPin(t);
    RoiRect mapped;
    if (!pin || !GetControlHooks().processTouchRoi(pin.Get(), w, h, px, &mapped)) return;
    // The mapped pixels are written back as fractions in the same left, top, right, bottom order
    // they were read.
    Write<LONG>(data, length, e, PixelsToQ31(mapped.left, w));
    Write<LONG>(data, length, e + 4, PixelsToQ31(mapped.top, h));
    Write<LONG>(data, length, e + 8, PixelsToQ31(mapped.right, w));
    Write<LONG>(data, length, e + 12, PixelsToQ31(mapped.bottom, h));
}

// Step 4: watches that do not depend on the answer.
static void WatchRequest(CZdDMFT *t, PKSPROPERTY p, LPVOID data, ULONG length)
{
    const bool set = p->Flags & KSPROPERTY_TYPE_SET;
    // The thumbnail tick and the seen flag are what a later warm-start request checks for the 800
    // ms window.
    if (IsExt(p, KSPROPERTY_CAMERACONTROL_EXTENDED_PHOTOTHUMBNAIL)) {
        t->m_photoThumbnailTick = NowMs();
        t->m_bPhotoThumbnailSeen = 1;
        t->m_bPhotoSequence = 1;
    }
    // Any ROI ISP request, GET or SET, sets this flag.
    if (IsExt(p, KSPROPERTY_CAMERACONTROL_EXTENDED_ROI_ISPCONTROL)) t->m_bRoiIspRequested = 1;
    // At least 48 bytes guarantees the 16-byte profile GUID at offset 32 is inside the buffer;
    // this watch only logs and sets a flag.
    if (IsExt(p, KSPROPERTY_CAMERACONTROL_EXTENDED_PROFILE) && set && data && length >= 48) {
        GUID profile;
        std::memcpy(&profile, static_cast<BYTE *>(data) + 32, sizeof(profile));
        const char *name = GetGuidName(profile);
        LogPrint("Set Extended ProfileID:%s\n", name ? name : GuidToString(profile).c_str());
        t->m_bProfileSet = 1;
    }
    // Only chain type 1 rewrites touch regions, and it needs more than 48 bytes because the
    // controls start at 48. It runs before forwarding, so the controller or driver receives the
    // rewritten data.
    if (t->m_dmftChainType == 1 && IsExt(p, KSPROPERTY_CAMERACONTROL_EXTENDED_ROI_ISPCONTROL) && set && data &&
        length > 48)
        RewriteTouchRoi(t, data, length);
    if (IsExt(p, KSPROPERTY_CAMERACONTROL_EXTENDED_WARMSTART)) {
        const int64_t now = NowMs();
        t->m_warmStartTick = now;
        // The photo sequence stays on only when a thumbnail was seen less than 800 ms before.
        // Example: thumbnail at 10000, warm start at 10500 gives 500 and 1; at 11000 it gives 0.
        t->m_bPhotoSequence = t->m_bPhotoThumbnailSeen.load() && now - t->m_photoThumbnailTick.load() < 800 ? 1 : 0;
    }
}

// Step 8: a colour camera's GETs that the driver answered get the saved values.
static void AnswerSavedValues(CZdDMFT *t, PKSPROPERTY p, LPVOID data, ULONG length)
{
    // IR cameras and this one VID/PID always keep the driver's answer.
    if (t->m_bIsIRCamera || (t->m_dwVID == 0x04F2 && t->m_dwPID == 0xB674)) return;
    // Only a pure GET qualifies; a request carrying the SET bit is left alone.
    if (!(p->Flags & KSPROPERTY_TYPE_GET) || (p->Flags & KSPROPERTY_TYPE_SET)) return;
    const bool proc = IsEqualGUID(p->Set, PROPSETID_VIDCAP_VIDEOPROCAMP);
    const bool cam = IsEqualGUID(p->Set, PROPSETID_VIDCAP_CAMERACONTROL);
    // Ids 0 to 31 of the two standard sets map into one name table: camera-control ids at 0 to 31
    // and procamp ids at 32 to 63, e.g. procamp id 4 reads entry 36.
    if ((proc || cam) && p->Id < 32) {
        // Camera-control answers are replaced only once the transform serves privacy itself.
        if (cam && (t->m_bNoOwnPrivacyControl == 1 || t->m_bPrivacyPassThrough == 1 || t->IsPrivacyType3To6())) return;
        LPCWSTR name = g_SavedValueNames[(proc ? 32 : 0) + p->Id];
        ULONGLONG q = 0;
        // An empty name means nothing is saved for that id; a missing key or failed read also
        // keeps the driver's answer.
        if (!name[0] || !t->m_hSavePropertyKey || !ReadRegistryQWord(t->m_hSavePropertyKey, name, &q)) return;
        if (!data || length < 32) return; // no saved answer into a short buffer
        // The saved QWORD packs the value in its low half and the flags in its high half, e.g.
        // 0x0000000200000064 answers value 100 with flags 2.
        Write<ULONG>(data, length, kStdValue, ULONG(q));
        Write<ULONG>(data, length, kStdFlags, ULONG(q >> 32));
        return;
    }
    if (IsExt(p, KSPROPERTY_CAMERACONTROL_EXTENDED_VIDEOHDR) && data && length >= 40) {
        DWORD hdr = 0;
        const BOOL read = t->m_hSavePropertyKey && ReadRegistryWord(t->m_hSavePropertyKey, L"EXT_HDR", &hdr);
        LogPrint("[%05d][%02d:%02d:%03d][%s@%d] dwHDR = %d\r\n\n", 0, 0, 0, 0, "CZdDMFT::KsProperty", __LINE__,
                 int(hdr));
        // A missing or zero EXT_HDR forces the answered flags to 0, so the GET reports HDR off
        // whatever the driver said.
        if (!read || hdr == 0) {
            Write<ULONGLONG>(data, length, kExtFlags, 0);
            LogPrint("Force return HDR = %x\n", 0u);
        }
    }
}

// Step 9: rules on the answer, both roads. Returns the result to give.
static HRESULT AfterAnswer(CZdDMFT *t, PKSPROPERTY p, LPVOID data, ULONG length, HRESULT hr, bool *nameLine)
{
    const bool set = p->Flags & KSPROPERTY_TYPE_SET;
    // A request with both bits set counts as SET only.
    const bool get = (p->Flags & KSPROPERTY_TYPE_GET) && !set;
    const bool cam = IsEqualGUID(p->Set, PROPSETID_VIDCAP_CAMERACONTROL);
    // A face-auth GET on an IR camera that answers capabilities of 2 raises the
    // alternate-illumination flag; nothing here clears it again.
    if (t->m_bIsIRCamera && IsExt(p, KSPROPERTY_CAMERACONTROL_EXTENDED_FACEAUTH_MODE) && get && SUCCEEDED(hr) &&
        Fits(length, kExtCaps, 8) && Read<ULONGLONG>(data, length, kExtCaps) == 2)
        t->m_bFaceAuthAltIllumination = 1;
    // Flags of 1 are the KS auto flag. Both GET and SET answers update the manual-exposure flag
    // for this one module; only a SET changes m_bAutoAE.
    if (cam && p->Id == KSPROPERTY_CAMERACONTROL_EXPOSURE && SUCCEEDED(hr) && Fits(length, kStdFlags, 4) && data) {
        const ULONG flags = Read<ULONG>(data, length, kStdFlags);
        if (t->m_dwVID == 0x04CA && t->m_dwPID == 0x7073) t->m_bManualExposure = flags != 1;
        if (set) t->m_bAutoAE = flags == 1;
    }
    if (IsExt(p, KSPROPERTY_CAMERACONTROL_EXTENDED_EXPOSUREMODE) && set && SUCCEEDED(hr) &&
        Fits(length, kExtFlags, 8)) {
        const ULONGLONG flags = Read<ULONGLONG>(data, length, kExtFlags);
        // Bit 1 wins when both bits are set; with neither, the mode flag keeps its last value.
        if (flags & 1)
            t->m_bExposureModeAuto = 1;
        else if (flags & 2)
            t->m_bExposureModeAuto = 0;
    }
    if (cam && p->Id == KSPROPERTY_CAMERACONTROL_PRIVACY) {
        if (set && SUCCEEDED(hr) && t->m_bPrivacyByControl && Fits(length, kStdValue, 4)) {
            // Taken only once the request was accepted.
            if (Read<LONG>(data, length, kStdValue) == 1) {
                // An accepted SET of 1 records the shutter as on and saves three registry words;
                // any other value only clears the flag and leaves the registry as it was.
                t->m_bPrivacyShutterOn = 1;
                WriterRegistryWord(t->m_hSavePropertyKey, L"PrivacyMode", 3);
                WriterRegistryWord(t->m_hSavePropertyKey, L"PrivacyState", 1);
                WriterRegistryWord(t->m_hSavePropertyKey, L"TSP", 1);
            } else {
                t->m_bPrivacyShutterOn = 0;
            }
        }
        if (get) {
            // The same hidden test guards enabling the privacy event in KsEvent; the two must
            // change together. A hidden control answers kNotFound whatever the driver returned.
            const bool hidden = (t->m_bPrivacyRangeCheck && !t->m_bPrivacyShutterPresent) ||
                                (t->m_privacyShutterMode == 1 && t->m_bIsIRCamera) || t->m_bHidePrivacyControl;
            if (hidden) {
                *nameLine = false;
                return kNotFound;
            }
            // The answered value is recorded only in these cases; other privacy GETs leave
            // m_bPrivacyReported unchanged.
            const bool report = (t->m_bPrivacyPassThrough && hr == S_OK) || t->IsPrivacyType3To6() ||
                                (t->m_dwVID == 0x04F2 && t->m_dwPID == 0xB776);
            if (report && Fits(length, kStdValue, 4) && data)
                t->m_bPrivacyReported = Read<LONG>(data, length, kStdValue) != 0;
        }
    }
    // Gain is refused on GET and SET alike, after the controller or driver has already handled the
    // request.
    if (IsEqualGUID(p->Set, PROPSETID_VIDCAP_VIDEOPROCAMP) && p->Id == KSPROPERTY_VIDEOPROCAMP_GAIN &&
        t->m_bRefuseGain) {
        *nameLine = false;
        return E_NOTIMPL;
    }
    if (IsExt(p, KSPROPERTY_CAMERACONTROL_EXTENDED_EVCOMPENSATION) && t->m_bNoEvCompensation) {
        *nameLine = false;
        return kNotFound;
    }
    return hr;
}

// Runs requests issued by the transform itself over the same controller-then-driver road, without
// the watches, saved values or answer rules. Without a controller it fails with MF_E_SHUTDOWN
// instead of going straight to the driver.
HRESULT CZdDMFT::ControllerKsProperty(PKSPROPERTY property, ULONG propertyLength, LPVOID data, ULONG dataLength,
                                      ULONG *bytesReturned)
{
    // Never an application's own request: the wait for the lock and the camera requests are bounded
    // (a caller's scope with an earlier deadline keeps it; start-up keeps its own budget).
    CCameraRequestBound bound(kOwnRequestTimeoutMs, "controller request");
    CAutoLock lock(m_ksRequestLock);
    if (!lock.Held()) return lock.Result();
    if (IsShutdown() || !m_spSourceTransform || !m_pController) return MF_E_SHUTDOWN;
    if (!HeaderOk(property, propertyLength) || (!data && dataLength)) return E_INVALIDARG;
    ULONG scratch = 0;
    // The controller and driver always receive a writable count, even when the caller gave none.
    if (!bytesReturned) bytesReturned = &scratch;
    HRESULT hr = m_pController->KsProperty(property, propertyLength, data, dataLength, bytesReturned);
    // Any result other than NotHandledResult, failures included, is final and the driver is never
    // asked.
    if (hr != NotHandledResult) return hr;
    if (!m_spIkscontrol) return MF_E_SHUTDOWN;
    hr = m_spIkscontrol->KsProperty(property, propertyLength, data, dataLength, bytesReturned);
    // A SET the driver accepted is passed back to the controller so it can record the value;
    // failed or GET requests are not.
    if (SUCCEEDED(hr) && (property->Flags & KSPROPERTY_TYPE_SET))
        m_pController->CommitForwardedSet(property, propertyLength, data, dataLength);
    return hr;
}

STDMETHODIMP CZdDMFT::KsProperty(PKSPROPERTY property, ULONG propertyLength, LPVOID data, ULONG dataLength,
                                 ULONG *bytesReturned)
{
    // Order of steps: lock, argument checks, watches (which may rewrite the buffer), controller,
    // driver with HDR saving and saved values, then the answer rules.
    FunctionTrace trace("CZdDMFT::KsProperty");
    // Another request still with the camera keeps this one waiting only up to the bound.
    CAutoLock lock(m_ksRequestLock);
    if (!lock.Held()) return lock.Result();
    try {
        if (IsShutdown() || !m_spSourceTransform) {
            LogPrint("<DMFT> KsProperty after shutdown, hr=0x%08X\n", unsigned(MF_E_SHUTDOWN));
            return MF_E_SHUTDOWN;
        }
        // Unlike ControllerKsProperty, a null bytesReturned is refused here.
        if (!property || !bytesReturned || propertyLength < sizeof(KSPROPERTY) || (!data && dataLength)) {
            LOG_NULLPTR(E_INVALIDARG);
            return E_INVALIDARG;
        }
        const bool set = property->Flags & KSPROPERTY_TYPE_SET;
        // After device removal only SETs are refused; GETs go on.
        if (set && m_bDeviceGone.load()) return HRESULT_FROM_WIN32(ERROR_DEVICE_REMOVED);
        LogPrint("<DMFT> KsProperty %s id %d\n", PropertyName(property).c_str(), int(property->Id));
        WatchRequest(this, property, data, dataLength);

        // Without a controller every request goes straight to the driver.
        HRESULT hr = m_pController
                         ? m_pController->KsProperty(property, propertyLength, data, dataLength, bytesReturned)
                         : NotHandledResult;
        if (hr == NotHandledResult) {
            hr = m_spIkscontrol ? m_spIkscontrol->KsProperty(property, propertyLength, data, dataLength, bytesReturned)
                                : MF_E_SHUTDOWN;
            if (SUCCEEDED(hr) && set) {
                if (m_pController) m_pController->CommitForwardedSet(property, propertyLength, data, dataLength);
                // The accepted HDR flags are saved, cut to a DWORD, as EXT_HDR; AnswerSavedValues
                // reads that word back on later GETs.
                if (IsExt(property, KSPROPERTY_CAMERACONTROL_EXTENDED_VIDEOHDR) && dataLength >= 40)
                    WriterRegistryWord(m_hSavePropertyKey, L"EXT_HDR",
                                       DWORD(Read<ULONGLONG>(data, dataLength, kExtFlags)));
            }
            // Saved values replace only answers the driver gave successfully; requests the
            // controller answered keep the controller's data.
            if (SUCCEEDED(hr)) AnswerSavedValues(this, property, data, dataLength);
        }
        bool nameLine = true;
        // AfterAnswer may replace the result and suppress the closing log line.
        hr = AfterAnswer(this, property, data, dataLength, hr, &nameLine);
        if (nameLine)
            LogPrint("<DMFT> KsProperty %s id %d hr=0x%08X\n", PropertyName(property).c_str(), int(property->Id),
                     unsigned(hr));
        return hr;
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

STDMETHODIMP CZdDMFT::KsMethod(PKSMETHOD method, ULONG methodLength, LPVOID data, ULONG dataLength,
                               ULONG *bytesReturned)
{
    FunctionTrace trace("CZdDMFT::KsMethod");
    // KsMethod takes no request lock, and it needs the driver interface before the controller is
    // even tried.
    if (IsShutdown() || !m_spSourceTransform || !m_spIkscontrol) return MF_E_SHUTDOWN;
    if (!method || methodLength < sizeof(KSMETHOD) || (!data && dataLength)) return E_INVALIDARG;
    HRESULT hr = m_pController ? m_pController->KsMethod(method, methodLength, data, dataLength, bytesReturned)
                               : NotHandledResult;
    if (hr == NotHandledResult) hr = m_spIkscontrol->KsMethod(method, methodLength, data, dataLength, bytesReturned);
    return hr;
}

STDMETHODIMP CZdDMFT::KsEvent(PKSEVENT event, ULONG eventLength, LPVOID data, ULONG dataLength, ULONG *bytesReturned)
{
    FunctionTrace trace("CZdDMFT::KsEvent");
    CAutoLock lock(m_ksRequestLock);
    if (!lock.Held()) return lock.Result();
    if (IsShutdown() || !m_spSourceTransform) {
        LogPrint("<DMFT> KsEvent after shutdown, hr=0x%08X\n", unsigned(MF_E_SHUTDOWN));
        return MF_E_SHUTDOWN;
    }
    if (!data && dataLength) return E_INVALIDARG;
    if (event) {
        // A short event header with a count pointer reports the size needed and kMoreData; without
        // one it is E_INVALIDARG.
        if (eventLength < sizeof(KSEVENT)) {
            if (bytesReturned) *bytesReturned = sizeof(KSEVENT);
            return bytesReturned ? kMoreData : E_INVALIDARG;
        }
        LogPrint("<DMFT> KsEvent %ls flags 0x%X\n", GetKsPropertyIdName(event->Set, event->Id), unsigned(event->Flags));
        // Enabling the privacy event is refused with the same hidden test that AfterAnswer applies
        // to privacy GETs.
        if (IsEqualGUID(event->Set, PROPSETID_VIDCAP_CAMERACONTROL) && event->Id == KSPROPERTY_CAMERACONTROL_PRIVACY &&
            (event->Flags & KSEVENT_TYPE_ENABLE)) {
            const bool hidden = (m_bPrivacyRangeCheck && !m_bPrivacyShutterPresent) ||
                                (m_privacyShutterMode == 1 && m_bIsIRCamera) || m_bHidePrivacyControl;
            if (hidden) return kNotFound;
        }
        HexDump(event, eventLength);
    }
    if (data && dataLength) HexDump(data, dataLength);
    HRESULT hr =
        m_pController ? m_pController->KsEvent(event, eventLength, data, dataLength, bytesReturned) : NotHandledResult;
    // As with properties, the driver sees the event only when the controller answers
    // NotHandledResult.
    if (hr == NotHandledResult) {
        hr = m_spIkscontrol ? m_spIkscontrol->KsEvent(event, eventLength, data, dataLength, bytesReturned)
                            : MF_E_SHUTDOWN;
        LogPrint("<DMFT> KsEvent passthrough returned 0x%08X, pvPropertyData=0x%p, ulDataLength=%d, "
                 "ulBytesReturned=%d\n",
                 unsigned(hr), data, int(dataLength), int(bytesReturned ? *bytesReturned : 0));
    }
    return hr;
}

void CZdDMFT::StopRoiPolling()
{
    // Does nothing when no poll worker exists.
    if (m_roi.m_pollWorker) m_roi.m_pollWorker->Stop();
}
