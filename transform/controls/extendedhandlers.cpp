/*
 * Answers the extended camera-control properties the colour controller registers, with one handler
 * per control and their state kept on the transform. Each handler starts with a HandlerEntry,
 * which traces the call, holds a transform reference until return and applies the shared size
 * rule. A GET builds the extended-property header and payload from stored fields, often refreshed
 * from the camera. A SET checks the payload, sends it to the extended unit, camera-control or
 * proc-amp interface or vendor path, and only on acceptance stores and saves the flags and raises
 * the asynchronous event. White balance, exposure and focus share the 3A busy flag and poll count.
 */
#include "controls/extendedhandlers.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <ksmedia.h>

#include "core/ZdDMFT.h"
#include "device/vendorcmd.h"
#include "processing/basevideoprocessor.h"
#include "processing/vp_ptz.h"
#include "runtime/logging.h"
#include "runtime/registry.h"
#include "controls/ksbuffer.h"
#include "controls/roi.h"

using namespace ksbuf;

namespace
{

// Bits of the request's flags word as the handlers test them; kContinuous and kInfinity are used
// only by the focus handler.
constexpr ULONGLONG kAuto = 0x1, kManual = 0x2, kLock = 0x4, kContinuous = 0x100, kInfinity = 0x80000;

// The size rule every handler starts with; S_OK when the buffer holds `needed` bytes.
HRESULT SizeRule(CExtendedProperty *p, void *data, ULONG dataLength, ULONG needed, ULONG *size)
{
    // A zero length is answered with the needed size, so any handler can be probed for its size;
    // the get/set check comes after the size and null checks and is never reached by a probe.
    if (dataLength == 0 || dataLength < needed) {
        *size = needed;
        LogPrint("<DMFT> Return STATUS_BUFFER_OVERFLOW\n");
        return kMoreData;
    }
    if (!data) return E_INVALIDARG;
    if (!p->IsGetRequest() && !p->IsSetRequest()) return E_NOTIMPL;
    *size = needed;
    return S_OK;
}

ExtUnitBase *Unit(CZdDMFT *t)
{
    return t ? t->m_pExtendedUnit.get() : nullptr;
}

// E_POINTER without an extended unit, so a SET aimed at a transform that lacks one fails instead
// of storing anything.
HRESULT UnitSet(CZdDMFT *t, ULONG selector, LONGLONG value)
{
    return Unit(t) ? Unit(t)->SetValue(selector, value) : E_POINTER;
}

// Skipped without a save key; the in-memory state changes regardless.
void Save(CZdDMFT *t, LPCWSTR name, ULONGLONG value)
{
    if (t && t->m_hSavePropertyKey) WriterRegistryQWord(t->m_hSavePropertyKey, name, value);
}

// Holds a transform reference for the handler's duration.
struct TransformRef {
    explicit TransformRef(CZdDMFT *transform) : t(transform)
    {
        if (t) t->AddRef();
    }
    ~TransformRef()
    {
        if (t) t->Release();
    }
    CZdDMFT *t;
};

// Reads the 3A status up to five times until `byteIndex` reports 1; always ends the busy state.
void ThreeACheck(CZdDMFT *t, int byteIndex)
{
    // The busy flag is raised only when no poll is already counted. Each read increments the
    // count, and the loop stops early on status 1. Busy and count are cleared at the end whatever
    // the camera reported, so the 3A state is idle on return.
    if (t->m_3APollCount.load() == 0) t->m_b3ABusy = 1;
    for (int i = 0; i < 5; ++i) {
        BYTE status[4] = {};
        Read3AStatus(t, status);
        LogPrint("3asts  %d \n", int(status[byteIndex]));
        ++t->m_3APollCount;
        if (status[byteIndex] == 1) break;
        if (i == 4) LogPrint("<DMFT> reset Pollingtime! \n");
    }
    t->m_b3ABusy = 0;
    t->m_3APollCount = 0;
}

// What every handler starts with: its trace, a transform reference for its duration and the
// size rule.
struct HandlerEntry {
    // Members initialise in declaration order: the trace starts, the transform is taken and
    // referenced, and only then does the size rule run. So the reference is taken and released
    // even when the size rule rejects the request.
    HandlerEntry(const char *name, CExtendedProperty *p, void *data, ULONG dataLength, ULONG needed, ULONG *size)
        : trace(name), t(p->Transform()), ref(t), hr(SizeRule(p, data, dataLength, needed, size))
    {
    }
    FunctionTrace trace;
    CZdDMFT *t;
    TransformRef ref;
    HRESULT hr;
};

// Steps feed divisions and modulo in the handlers, so a reported step of 0 becomes 1 to avoid
// dividing by zero.
uint32_t NonZero(uint32_t step)
{
    return step ? step : 1;
}

// The range a camera-control or proc-amp property reports; zeros without the interface.
struct DriverRange {
    LONG min = 0, max = 0, step = 0;
};
template <class Control> DriverRange GetDriverRange(Control *control, LONG id)
{
    DriverRange r;
    LONG def = 0, caps = 0;
    // GetRange's result is not checked, and the default and capability values it returns are
    // dropped.
    if (control) control->GetRange(id, &r.min, &r.max, &r.step, &def, &caps);
    return r;
}

// The two-byte range of a unit control (zeros without the unit): byte 0 the mode bits, byte 1
// the level.
struct UnitRange2 {
    BYTE min[2] = {}, max[2] = {}, step[2] = {}, def[2] = {};
};
UnitRange2 GetUnitRange2(CZdDMFT *t, ULONG selector)
{
    UnitRange2 r;
    if (Unit(t)) Unit(t)->GetRangeBuffer(selector, r.min, r.max, r.step, r.def, 2);
    return r;
}

// Loads a range into the handler's fields: minimum and maximum as reported, a zero step as 1.
DriverRange LoadDriverRange(const DriverRange &r, uint32_t *min, uint32_t *max, uint32_t *step)
{
    *min = uint32_t(r.min);
    *max = uint32_t(r.max);
    *step = NonZero(uint32_t(r.step));
    return r;
}

} // namespace

bool Read3AStatus(CZdDMFT *t, BYTE status[4])
{
    Timer timer("GetProperty ZDR_EXT_3ASTS_CTL");
    // Timed and traced; true only when GetBuffer succeeded, and a missing unit counts as a failure
    // through E_POINTER.
    HRESULT hr = Unit(t) ? Unit(t)->GetBuffer(ZDR_EXT_3ASTS_CTL, status, 4) : E_POINTER;
    timer.SetResult(hr);
    return SUCCEEDED(hr);
}

// Scene flags and the camera's scene value differ by one bit position. Flags f without the manual
// bit are written as (f & 0x7FFF) << 1, zero as 1 and the manual bit as 0x8000; flags 0x4 go out
// as 8, and a camera reading of 8 comes back as 4.
EXTENDED_HANDLER(SceneModeHandler)
{
    HandlerEntry entry("SceneModeHandler", property, data, dataLength, kExtBasicSize, size);
    if (FAILED(entry.hr)) return entry.hr;
    CZdDMFT *t = entry.t;
    HRESULT hr = S_OK;
    LONGLONG mn = 0, mx = 0, st = 0, df = 0;
    if (Unit(t)) Unit(t)->GetRangeValue(ZDR_EXT_PHOTO_SCENEMODE_CTL, &mn, &mx, &st, &df);
    LogPrint("<DMFT> Get scene mode max 0x%X.\n", unsigned(mx));
    // The capability is the unit's maximum shifted down one bit into the flag layout, with two
    // fixed high bits added: a maximum of 0x1E gives 0x808000000000000F.
    const ULONGLONG caps = 0x8080000000000000ull | (ULONGLONG(mx) >> 1);
    LogPrint("<DMFT> Report scene mode capability 0x%llX.\n", (unsigned long long)caps);
    auto write = [&](ULONGLONG flags) {
        LONGLONG v;
        if (flags & 0x80000000000000ull) {
            v = 0x8000;
            LogPrint("<DMFT> Set scene mode to manual.\n");
        } else if (flags) {
            v = LONGLONG((flags & 0x7FFF) << 1);
            LogPrint("<DMFT> Set scene mode to 0x%X\n", unsigned(v));
        } else {
            v = 1;
            LogPrint("<DMFT> Set scene mode to auto\n");
        }
        return UnitSet(t, ZDR_EXT_PHOTO_SCENEMODE_CTL, v);
    };
    if (property->IsGetRequest()) {
        LONGLONG c = 0;
        if (Unit(t)) Unit(t)->GetValue(ZDR_EXT_PHOTO_SCENEMODE_CTL, &c);
        // Reverses write: 0x8000 maps to the manual bit, bit 0 to auto (0), and anything else is
        // shifted down one bit.
        const ULONGLONG got = (c & 0x8000) ? 0x80000000000000ull : (c & 1) ? 0 : ULONGLONG(c) >> 1;
        // When the camera disagrees with the stored flags, the stored flags are pushed back to it;
        // that write's result is ignored, and the GET still reports the stored flags.
        if (got != t->m_extSceneFlags) {
            LogPrint("<DMFT> SceneMode got %lld unequal Scenemode Saved %lld\n", (long long)got,
                     (long long)t->m_extSceneFlags);
            write(t->m_extSceneFlags);
        }
        FillExtHeader(data, dataLength, Read<ULONG>(data, dataLength, kExtPin), kExtBasicSize, t->m_extSceneFlags,
                      caps);
        LogPrint("<DMFT> Get SceneMode: ver %d, pin 0x%X, caps 0x%llX, flag 0x%llX\n", 1,
                 unsigned(Read<ULONG>(data, dataLength, kExtPin)), (unsigned long long)caps,
                 (unsigned long long)t->m_extSceneFlags);
        return S_OK;
    }
    const ULONGLONG flags = Read<ULONGLONG>(data, dataLength, kExtFlags);
    const ExtHeader h = ReadExtHeader(data, dataLength);
    LogPrint("<DMFT> Set SceneMode: ver %d, pin 0x%X, caps 0x%llX, flag 0x%llX\n", h.version, h.pin, h.caps,
             (unsigned long long)flags);
    hr = write(flags);
    if (FAILED(hr)) return hr; // the camera refused: the stored flags stay
    t->m_extSceneFlags = flags;
    // The asynchronous completion is raised only after the unit accepted the SET.
    property->SetAsyncEvent();
    return S_OK;
}

EXTENDED_HANDLER(TorchModeHandler)
{
    HandlerEntry entry("TorchModeHandler", property, data, dataLength, kExtBasicSize, size);
    if (FAILED(entry.hr)) return entry.hr;
    CZdDMFT *t = entry.t;
    HRESULT hr = S_OK;
    const UnitRange2 range = GetUnitRange2(t, ZDR_EXT_LED_TORCH_CTL);
    LogPrint("<DMFT> Get torch mode max 0x%X.\n", unsigned(range.max[0] | (range.max[1] << 8)));
    // The torch step is the step of range byte 1 (the level), kept on the transform; a zero step
    // becomes 1.
    t->m_extTorchStep = NonZero(range.step[1]);
    LogPrint("<DMFT> Get torch mode step %d.\n", int(t->m_extTorchStep));
    if (property->IsGetRequest()) {
        BYTE cur[2] = {};
        if (Unit(t) && SUCCEEDED(Unit(t)->GetBuffer(ZDR_EXT_LED_TORCH_CTL, cur, 2))) {
            // A nonzero byte 0 reads as on and is reported as flags 3; byte 1 is the current
            // level. The payload value reported is the last requested power, not that level.
            t->m_extTorchFlags = cur[0] ? 3 : 0;
            t->m_extTorchPower2 = cur[1];
        }
        LogPrint("<DMFT> Get TorchMode: ver %d, pin 0x%X\n", 1, unsigned(Read<ULONG>(data, dataLength, kExtPin)));
        FillExtHeader(data, dataLength, Read<ULONG>(data, dataLength, kExtPin), kExtBasicSize, t->m_extTorchFlags, 3);
        Write<ULONGLONG>(data, dataLength, kExtValue, t->m_extTorchPower);
        return S_OK;
    }
    const ULONGLONG flags = Read<ULONGLONG>(data, dataLength, kExtFlags);
    const uint32_t v = Read<ULONG>(data, dataLength, kExtValue);
    const ExtHeader h = ReadExtHeader(data, dataLength);
    LogPrint("<DMFT> Set TorchMode: ver %d, pin 0x%X, caps 0x%llX, flag 0x%llX\n", h.version, h.pin, h.caps,
             (unsigned long long)flags);
    if (v > 100) return E_INVALIDARG; // refused before anything is stored
    const uint32_t step = t->m_extTorchStep;
    // The level is pushed up to the next step boundary and capped at 100: with step 10, a request
    // of 35 becomes 40 and 97 becomes 100.
    const uint32_t level = std::min<uint32_t>(100, v + (step - v % step));
    if (!Unit(t)) return E_POINTER;
    if (flags) {
        // On puts the level in byte 1 and 1 in byte 0: level 40 is written as 0x2801.
        hr = UnitSet(t, ZDR_EXT_LED_TORCH_CTL, (LONGLONG(level) << 8) | 1);
        LogPrint("<DMFT> Set torch mode to on: 0x%X\n", unsigned((level << 8) | 1));
    } else {
        hr = UnitSet(t, ZDR_EXT_LED_TORCH_CTL, 0);
        LogPrint("<DMFT> Set torch mode to off\n");
    }
    if (FAILED(hr)) return hr;
    // Stored only after the unit accepted the write; the requested value and the level actually
    // sent are kept separately.
    t->m_extTorchFlags = flags;
    t->m_extTorchPower = v;
    t->m_extTorchPower2 = level;
    return hr;
}

EXTENDED_HANDLER(FlashModeHandler)
{
    HandlerEntry entry("FlashModeHandler", property, data, dataLength, kExtBasicSize, size);
    if (FAILED(entry.hr)) return entry.hr;
    CZdDMFT *t = entry.t;
    HRESULT hr = S_OK;
    const UnitRange2 range = GetUnitRange2(t, ZDR_EXT_LED_FLASH_CTL);
    const BYTE m = range.max[0];
    LogPrint("Get flash mode max 0x%X.\n", unsigned(m));
    // Maps byte 0 of the unit's maximum to capability bits: 0x10 passes through, bit 0 adds 0x23
    // and bit 2 adds 0xC, so a maximum of 0x15 gives 0x3F.
    ULONGLONG caps = (m & 0x10) | ((m & 1) ? 0x23 : 0) | ((m & 4) ? 0xC : 0);
    ULONG length = 0;
    // Bit 0x20 is withdrawn when the unit lacks the manual-flash-capture selector, turning 0x3F
    // into 0x1F.
    if (!Unit(t) || Unit(t)->GetControlLength(ZDR_EXT_MANUAL_FLASH_CAPTURE, &length) != S_OK) caps &= ~0x20ull;
    t->m_extFlashStep = NonZero(range.step[1]);
    LogPrint("<DMFT> flash mode step %d \n", int(t->m_extFlashStep));
    if (property->IsSetRequest()) {
        const ULONGLONG flags = Read<ULONGLONG>(data, dataLength, kExtFlags);
        const uint32_t v = Read<ULONG>(data, dataLength, kExtValue);
        if (v > 100) return E_INVALIDARG;
        const ExtHeader h = ReadExtHeader(data, dataLength);
        LogPrint("<DMFT> Set FlashMode: ver %d, pin 0x%X, caps 0x%llX, flag 0x%llX,value %d\n", h.version, h.pin,
                 h.caps, (unsigned long long)flags, int(v));
        // Rounded down to a multiple of the step only once the value exceeds the step: with step
        // 10, 37 becomes 30, while any value up to 10 is sent unchanged.
        const uint32_t level = t->m_extFlashStep < v ? v - v % t->m_extFlashStep : v;
        LONGLONG write = 0;
        // Auto bits take precedence over on bits; with neither, 0 is written, which the log
        // reports as off.
        if (flags & 0xC) {
            write = 4;
            LogPrint("<DMFT> Set flash mode to auto.\n");
        } else if (flags & 0x23) {
            write = (LONGLONG(level) << 8) | 1;
            LogPrint("<DMFT> Set flash mode to on: 0x%X\n", unsigned(write));
        } else {
            LogPrint("<DMFT> Set flash mode to off\n");
        }
        hr = UnitSet(t, ZDR_EXT_LED_FLASH_CTL, write);
        if (SUCCEEDED(hr)) {
            t->m_extFlashFlags = flags;
            t->m_extFlashValue = v;
        }
        return hr;
    }
    LONGLONG cur = 0;
    hr = Unit(t) ? Unit(t)->GetValue(ZDR_EXT_LED_FLASH_CTL, &cur) : E_POINTER;
    LogPrint("Get flash mode cur 0x%X.\n", unsigned(cur));
    // Rebuilds the reported flags from the camera: a zero low byte clears them, and each set bit
    // ORs in its flag bits, so bits already stored survive a nonzero low byte. The payload is
    // filled either way, but GetValue's result is returned.
    if ((cur & 0xFF) == 0) t->m_extFlashFlags = 0;
    if (cur & 0x10) t->m_extFlashFlags |= 0x10;
    if (cur & 0x1) t->m_extFlashFlags |= 0x23;
    if (cur & 0x4) t->m_extFlashFlags |= 0xC;
    FillExtHeader(data, dataLength, Read<ULONG>(data, dataLength, kExtPin), kExtBasicSize, t->m_extFlashFlags, caps);
    Write<ULONGLONG>(data, dataLength, kExtValue, t->m_extFlashValue);
    LogPrint("<DMFT> Get FlashMode: ver %d, pin 0x%X, caps 0x%llX, flag 0x%llX,value %d\n", 1,
             unsigned(Read<ULONG>(data, dataLength, kExtPin)), (unsigned long long)caps,
             (unsigned long long)t->m_extFlashFlags, int(t->m_extFlashValue));
    return hr;
}

namespace
{

// The lock controls of the extended unit (0 unlocks), written and logged by the transform.
HRESULT AwbLock(CZdDMFT *t, BYTE value)
{
    return t->AWBLockCB(&value);
}
HRESULT AeLock(CZdDMFT *t, BYTE value)
{
    return t->AELockCB(&value);
}

// A mode SET releases the camera's lock before it sends the mode. When the camera refuses the
// mode, the lock goes back on if the stored mode holds it, so the camera stays as the stored mode,
// the saved value and the next GET say.
class LockRelease
{
  public:
    // locked is whether the stored mode held the lock before this SET; it decides whether Answer
    // re-locks.
    LockRelease(CZdDMFT *t, HRESULT (*write)(CZdDMFT *, BYTE), bool locked) : m_t(t), m_write(write), m_locked(locked)
    {
    }
    void Release()
    {
        m_write(m_t, 0);
        m_released = true;
    }
    // The camera's answer to the mode; on a refusal the released lock is put back.
    HRESULT Answer(HRESULT hr)
    {
        // Only a lock that this object released, and that the stored mode held, is put back; the
        // re-lock's own result is not checked.
        if (FAILED(hr) && m_released && m_locked) m_write(m_t, 1);
        return hr;
    }

  private:
    CZdDMFT *m_t;
    HRESULT (*m_write)(CZdDMFT *, BYTE);
    bool m_locked;
    bool m_released = false;
};

HRESULT SetWhiteBalance(CZdDMFT *t, LONG value, LONG flags)
{
    // Without the proc-amp interface the SET reports success without reaching a camera.
    return t->m_spVideoProcAmp ? t->m_spVideoProcAmp->Set(KSPROPERTY_VIDEOPROCAMP_WHITEBALANCE, value, flags) : S_OK;
}

// The kelvin value of a manual white-balance request: E_FAIL off the range or its step,
// E_INVALIDARG for a mode other than temperature (1) and preset (2).
HRESULT ManualKelvin(const CZdDMFT *t, uint32_t mode, uint32_t value, uint32_t *kelvin)
{
    if (mode == 1) {
        LogPrint("KSCAMERA_EXTENDEDPROP_WHITEBALANCE_TEMPERATURE\n");
        // Temperature mode accepts only values on the driver's grid: with min 2800, max 6500 and
        // step 100, 5000 passes and 5050 fails.
        if (value < t->m_extWbMin || value > t->m_extWbMax || (value - t->m_extWbMin) % t->m_extWbStep) return E_FAIL;
        *kelvin = value;
        return S_OK;
    }
    if (mode != 2) return E_INVALIDARG;
    LogPrint("KSCAMERA_EXTENDEDPROP_WHITEBALANCE_PRESET\n");
    static const uint32_t kPresets[] = {4200, 6500, 5500, 4400, 4000, 3000, 2800};
    *kelvin = value >= 1 && value <= 6 ? kPresets[value] : 4200;
    LogPrint("KSCAMERA_EXTENDEDPROP_WHITEBALANCE_PRESET %d %d \n", int(value), int(*kelvin));
    return S_OK;
}

// Sends a white-balance SET to the camera; the camera's answer, or the request's own fault.
HRESULT SendWhiteBalance(CZdDMFT *t, ULONGLONG flags, uint32_t mode, uint32_t value, uint32_t *kelvin)
{
    LockRelease lock(t, AwbLock, t->m_extWhiteBalanceMode & kLock);
    // Manual may not be combined with auto or lock, and the kelvin check runs before the lock is
    // released, so a rejected value leaves the camera untouched.
    if (flags & kManual) {
        if (flags & (kAuto | kLock)) return E_INVALIDARG;
        HRESULT hr = ManualKelvin(t, mode, value, kelvin);
        if (FAILED(hr)) return hr;
        lock.Release();
        return lock.Answer(SetWhiteBalance(t, LONG(*kelvin), KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL));
    }
    if (flags & kAuto) {
        LogPrint("KSCAMERA_EXTENDEDPROP_VIDEOPROCFLAG_AUTO\n");
        // While a previous 3A check is marked busy the lock is left in place; otherwise it is
        // released unless the stored focus mode holds kLock. The auto SET is sent either way.
        if (t->m_b3ABusy.load())
            LogPrint("Last AWB is not complete.\n");
        else if (!(t->m_extFocusMode & kLock))
            lock.Release();
        return lock.Answer(SetWhiteBalance(t, 0, KSPROPERTY_VIDEOPROCAMP_FLAGS_AUTO));
    }
    if (flags & kLock) {
        LogPrint("KSCAMERA_EXTENDEDPROP_VIDEOPROCFLAG_LOCK\n");
        lock.Release();
        // Lock writes the stored temperature with flag value 4, then sets the AWB lock only if
        // that write succeeded.
        HRESULT hr = lock.Answer(SetWhiteBalance(t, LONG(t->m_extWbTemperature), 4));
        return SUCCEEDED(hr) ? AwbLock(t, 1) : hr;
    }
    return S_OK; // no mode flag: nothing for the camera
}

} // namespace

EXTENDED_HANDLER(WhiteBalanceModeHandler)
{
    HandlerEntry entry("WhiteBalanceModeHandler", property, data, dataLength, kExtVideoProcSize, size);
    if (FAILED(entry.hr)) return entry.hr;
    CZdDMFT *t = entry.t;
    // The driver's white-balance range is read on every call and stored as the limits ManualKelvin
    // checks, with a zero step stored as 1.
    const DriverRange r =
        LoadDriverRange(GetDriverRange(t->m_spVideoProcAmp.Get(), KSPROPERTY_VIDEOPROCAMP_WHITEBALANCE), &t->m_extWbMin,
                        &t->m_extWbMax, &t->m_extWbStep);
    LogPrint("m_wbMin %d ,m_wbMax %d ,m_wbStep %d \n", int(r.min), int(r.max), int(r.step));
    if (property->IsGetRequest()) {
        // The pin field is reported as 0xFFFFFFFF whatever pin the request named.
        FillExtHeader(data, dataLength, 0xFFFFFFFF, kExtVideoProcSize, t->m_extWhiteBalanceMode, 0x8000000000000007ull);
        Write<ULONG>(data, dataLength, kVpMode, t->m_extWbMode);
        LogPrint("<DMFT> Get WhiteBalanceMode: ver %d, pin 0x%X, mode 0x%x\n", 1, 0xFFFFFFFFu,
                 unsigned(t->m_extWbMode));
        // A stored mode other than temperature (1) or preset (2) fails after the header and mode
        // were written, leaving the range and value fields as the caller sent them.
        if (t->m_extWbMode != 1 && t->m_extWbMode != 2) return E_INVALIDARG;
        Write<LONG>(data, dataLength, kVpMin, LONG(t->m_extWbMin));
        Write<LONG>(data, dataLength, kVpMax, LONG(t->m_extWbMax));
        Write<LONG>(data, dataLength, kVpStep, LONG(t->m_extWbStep));
        Write<ULONGLONG>(data, dataLength, kVpValue, t->m_extWbMode == 1 ? t->m_extWbTemperature : t->m_extWbPreset);
        return S_OK;
    }
    const ULONGLONG flags = Read<ULONGLONG>(data, dataLength, kExtFlags);
    const uint32_t mode = Read<ULONG>(data, dataLength, kVpMode);
    const uint32_t value = Read<ULONG>(data, dataLength, kVpValue);
    const ExtHeader h = ReadExtHeader(data, dataLength);
    LogPrint("<DMFT> Set WhiteBalanceMode: ver %d, pin 0x%X, caps 0x%llX, flag 0x%llX, mode=0x%x\n", h.version, h.pin,
             h.caps, (unsigned long long)flags, mode);
    // The camera first: a refused request changes neither the state nor the saved values.
    uint32_t kelvin = t->m_extWbTemperature;
    // kelvin starts from the stored temperature, so a non-manual request keeps it unchanged.
    const HRESULT hr = SendWhiteBalance(t, flags, mode, value, &kelvin);
    // A refused SET still raises the asynchronous event before returning the error.
    if (FAILED(hr)) {
        property->SetAsyncEvent();
        return hr;
    }
    if (flags & kManual) {
        if (mode == 2) t->m_extWbPreset = value;
        t->m_extWbTemperature = kelvin;
    }
    t->m_extWhiteBalanceMode = flags;
    Save(t, L"EXT_WB", flags);
    t->m_extWbMode = mode;
    // Mode and value are packed into one saved value, with the mode in the high half: mode 2 with
    // value 3 is saved as 0x0000000200000003.
    Save(t, L"EXT_PHOTOMODE", (ULONGLONG(mode) << 32) | value);
    // Only an auto request without manual waits on byte 2 of the 3A status.
    if (!(flags & kManual) && (flags & kAuto)) ThreeACheck(t, 2);
    property->SetAsyncEvent();
    return S_OK;
}

namespace
{

// Exposure in 100-ns units from a camera-control value in log2 seconds.
double ExposureUnits(LONG log2Seconds)
{
    // For example, -3 gives floor(0.125 × 10,000,000) = 1,250,000.
    return std::floor(std::ldexp(1.0, int(log2Seconds)) * 10000000.0);
}

LONG ExposureLog2(double units)
{
    // Inverse of ExposureUnits, truncated toward zero: 1,250,000 gives -3 and 3,000,000 gives
    // trunc(-1.74) = -1; zero or negative input gives 0.
    return units > 0 ? LONG(std::trunc(std::log2(units / 10000000.0))) : 0;
}

HRESULT SetExposure(CZdDMFT *t, LONG value, LONG flags)
{
    // As for white balance, this reports success when the camera-control interface is absent.
    return t->m_spCameraControl ? t->m_spCameraControl->Set(KSPROPERTY_CAMERACONTROL_EXPOSURE, value, flags) : S_OK;
}

// Sends an exposure SET whose request already passed its checks to the camera; the camera's answer.
HRESULT SendExposure(CZdDMFT *t, ULONGLONG flags, double stored)
{
    LockRelease lock(t, AeLock, t->m_extExposureMode & kLock);
    if (flags & kManual) {
        // Manual always releases the lock first; the caller has already range-checked the value.
        lock.Release();
        return lock.Answer(SetExposure(t, ExposureLog2(stored), KSPROPERTY_CAMERACONTROL_FLAGS_MANUAL));
    }
    if (flags & kAuto) {
        // Auto keeps the lock when a 3A check is busy or when the request also carries kLock;
        // otherwise it releases it before the auto write.
        if (t->m_b3ABusy.load())
            LogPrint("Last Exposure is not complete.\n");
        else if (!(flags & kLock))
            lock.Release();
        LogPrint("Shutter speed set to auto\n");
        return lock.Answer(SetExposure(t, 0, KSPROPERTY_CAMERACONTROL_FLAGS_AUTO));
    }
    // Lock alone sets the AE lock without writing any exposure value.
    if (flags & kLock) return AeLock(t, 1);
    // With no mode bit, the lock is released and the stored value is written as manual.
    lock.Release();
    LogPrint("Shutter speed set to manual value\n");
    return lock.Answer(SetExposure(t, ExposureLog2(stored), KSPROPERTY_CAMERACONTROL_FLAGS_MANUAL));
}

} // namespace

EXTENDED_HANDLER(ExposureModeHandler)
{
    HandlerEntry entry("ExposureModeHandler", property, data, dataLength, kExtVideoProcSize, size);
    if (FAILED(entry.hr)) return entry.hr;
    CZdDMFT *t = entry.t;
    const DriverRange r = GetDriverRange(t->m_spCameraControl.Get(), KSPROPERTY_CAMERACONTROL_EXPOSURE);
    // The driver's step is scaled by 1000 into the reported units; a driver step of 0 still gives
    // 1.
    t->m_extExposureStep = NonZero(uint32_t(r.step) * 1000);
    const double exMin = ExposureUnits(std::clamp<LONG>(r.min, -30, 30));
    // The minimum is clamped to ±30, converted, capped at 4e9 and rounded down to the step: a
    // driver minimum of -11 with step 1000 gives floor(4882.8) = 4882, then 4000.
    t->m_extExposureMin = uint32_t(std::fmin(exMin, 4e9)) / t->m_extExposureStep * t->m_extExposureStep;
    // The maximum clamps at 8 rather than 30, is capped at 4e9, and is not rounded to the step.
    t->m_extExposureMax = uint32_t(std::fmin(ExposureUnits(std::clamp<LONG>(r.max, -30, 8)), 4e9));
    LogPrint("m_exMin %d ,m_exMax %d ,m_exStep %d \n", int(t->m_extExposureMin), int(t->m_extExposureMax),
             int(t->m_extExposureStep));
    const double step = t->m_extExposureStep;
    if (property->IsGetRequest()) {
        LONG cur = 0, curFlags = 0;
        if (t->m_spCameraControl &&
            SUCCEEDED(t->m_spCameraControl->Get(KSPROPERTY_CAMERACONTROL_EXPOSURE, &cur, &curFlags))) {
            // While the stored value is exactly 100.0, a GET replaces it with the camera's current
            // exposure rounded down to the step.
            if (t->m_extExposureValue == 100.0)
                t->m_extExposureValue = std::floor(ExposureUnits(std::clamp<LONG>(cur, -30, 8)) / step) * step;
            // A camera in auto overrides the stored mode with auto and saves it; a camera in
            // manual leaves the stored mode as it is.
            if (curFlags & KSPROPERTY_CAMERACONTROL_FLAGS_AUTO) {
                t->m_extExposureMode = 1;
                Save(t, L"EXT_EXPOSURE", 1);
            }
        }
        FillExtHeader(data, dataLength, Read<ULONG>(data, dataLength, kExtPin), kExtVideoProcSize, t->m_extExposureMode,
                      0x8000000000000007ull);
        Write<LONG>(data, dataLength, kVpMin, LONG(t->m_extExposureMin));
        Write<LONG>(data, dataLength, kVpMax, LONG(t->m_extExposureMax));
        Write<LONG>(data, dataLength, kVpStep, LONG(t->m_extExposureStep));
        Write<ULONGLONG>(data, dataLength, kVpValue, ULONGLONG(t->m_extExposureValue));
        LogPrint("<DMFT> Get ExposureMode: ver %d, pin 0x%X,flags 0x%llX,min %d,max %d,step %d,value %d\n", 1,
                 unsigned(Read<ULONG>(data, dataLength, kExtPin)), (unsigned long long)t->m_extExposureMode,
                 int(t->m_extExposureMin), int(t->m_extExposureMax), int(t->m_extExposureStep),
                 int(std::clamp(t->m_extExposureValue, double(INT_MIN),
                                double(INT_MAX)))); // an application's value may exceed int
        return S_OK;
    }
    const ULONGLONG flags = Read<ULONGLONG>(data, dataLength, kExtFlags);
    const uint32_t v = Read<ULONG>(data, dataLength, kVpValue);
    const ExtHeader h = ReadExtHeader(data, dataLength);
    LogPrint("<DMFT> Set ExposureMode: ver %d, pin 0x%X, caps %llX, flag %llX,value %d\n", h.version, h.pin, h.caps,
             (unsigned long long)flags, int(v));
    // Two modules, identified by VID and PID, also get the transform's manual-exposure flag on a
    // manual SET.
    const bool manualModule =
        (t->m_dwVID == 0x04CA && t->m_dwPID == 0x7073) || (t->m_dwVID == 0x04F2 && t->m_dwPID == 0xB674);
    if (flags & kManual) {
        // The range check precedes the flag check, and only a range failure raises the
        // asynchronous event.
        if (v < t->m_extExposureMin || v > t->m_extExposureMax) {
            property->SetAsyncEvent();
            return E_FAIL;
        }
        if (flags & (kAuto | kLock)) return E_INVALIDARG;
    }
    // The camera first: a refused request changes neither the state nor the saved value.
    const double stored = std::floor(double(v) / step) * step;
    const HRESULT hr = SendExposure(t, flags, stored);
    if (FAILED(hr)) {
        property->SetAsyncEvent();
        return hr;
    }
    t->m_extExposureMode = flags;
    Save(t, L"EXT_EXPOSURE", flags);
    t->m_extExposureValue = stored;
    if (flags & kManual) {
        if (manualModule) t->m_bManualExposure = 1;
    } else {
        // Every non-manual SET clears the manual-exposure flag; only auto waits on byte 0 of the
        // 3A status.
        if (flags & kAuto) ThreeACheck(t, 0);
        t->m_bManualExposure = 0;
    }
    property->SetAsyncEvent();
    return S_OK;
}

EXTENDED_HANDLER(FocusModeHandler)
{
    HandlerEntry entry("FocusModeHandler", property, data, dataLength, kExtVideoProcSize, size);
    if (FAILED(entry.hr)) return entry.hr;
    CZdDMFT *t = entry.t;
    HRESULT hr = S_OK;
    // Loads the range into the transform with a zero step stored as 1, while GET still reports the
    // driver's raw step.
    const DriverRange r = LoadDriverRange(GetDriverRange(t->m_spCameraControl.Get(), KSPROPERTY_CAMERACONTROL_FOCUS),
                                          &t->m_extFocusMin, &t->m_extFocusMax, &t->m_extFocusStep);
    const LONG mn = r.min, mx = r.max, st = r.step;
    LogPrint("m_focusMax %d ,m_focusMin %d ,m_focusStep %d \n", int(mx), int(mn), int(st));
    if (property->IsGetRequest()) {
        LONG cur = 0, curFlags = 0;
        // A GET records the camera's current focus as the stored value; a failed Get leaves cur,
        // and so the stored value, at 0.
        if (t->m_spCameraControl) t->m_spCameraControl->Get(KSPROPERTY_CAMERACONTROL_FOCUS, &cur, &curFlags);
        t->m_extFocusValue = uint32_t(cur);
        FillExtHeader(data, dataLength, Read<ULONG>(data, dataLength, kExtPin), kExtVideoProcSize, t->m_extFocusMode,
                      0xC0000000000C0107ull);
        Write<LONG>(data, dataLength, kVpMin, LONG(mn));
        Write<LONG>(data, dataLength, kVpMax, LONG(mx));
        Write<LONG>(data, dataLength, kVpStep, LONG(st));
        Write<ULONGLONG>(data, dataLength, kVpValue, ULONGLONG(uint32_t(cur)));
        LogPrint("<DMFT> Get FocusMode: ver %d, pin 0x%X,flags 0x%llX,min %d,max %d,step %d,value %d foucsflag %llX.\n",
                 1, unsigned(Read<ULONG>(data, dataLength, kExtPin)), (unsigned long long)t->m_extFocusMode, int(mn),
                 int(mx), int(st), int(cur), (unsigned long long)curFlags);
        return S_OK;
    }
    const ULONGLONG flags = Read<ULONGLONG>(data, dataLength, kExtFlags);
    const LONG v = Read<LONG>(data, dataLength, kVpValue);
    const ExtHeader h = ReadExtHeader(data, dataLength);
    LogPrint("<DMFT> Set FocusMode: ver %d, pin 0x%X, caps %llX, flag %llX,focus len %d\n", h.version, h.pin, h.caps,
             (unsigned long long)flags, int(dataLength));
    // The state is set to 2 before validation and to 1 by every refusal, so a rejected SET leaves
    // it at 1.
    t->m_focusState = 2;
    auto refuse = [&] {
        t->m_focusState = 1;
        return E_INVALIDARG;
    };
    // Checks in order: the value lies within the stored limits, manual stands alone, and auto is
    // not combined with continuous.
    if (v < LONG(t->m_extFocusMin) || v > LONG(t->m_extFocusMax)) return refuse();
    if ((flags & kManual) && (flags & (kAuto | kLock | kContinuous))) return refuse();
    if ((flags & kAuto) && (flags & kContinuous)) return refuse();
    LogPrint("<DMFT> Set FocusMode: flag %llX\n", (unsigned long long)flags);
    // Rounded down to the step: with step 5, a request of 23 becomes 20.
    const uint32_t stored = uint32_t(v) / t->m_extFocusStep * t->m_extFocusStep;
    IAMCameraControl *cc = t->m_spCameraControl.Get();
    auto focus = [&](LONG value, LONG f) { return cc ? cc->Set(KSPROPERTY_CAMERACONTROL_FOCUS, value, f) : S_OK; };
    // The lock writes are logged, but their results never reach hr.
    auto lock = [&](LONGLONG on) {
        LogPrint("<DMFT> AFLockCB hr = 0x%08X\n", unsigned(UnitSet(t, ZDR_EXT_AF_LOCK_CTL, on)));
    };
    // Without auto, manual and a request with no mode bit both unlock and write the stored value
    // manually, lock writes it and then locks, and continuous unlocks and sets auto with value 1.
    if (flags & kManual) {
        lock(0);
        hr = focus(LONG(stored), KSPROPERTY_CAMERACONTROL_FLAGS_MANUAL);
    } else if (!(flags & kAuto)) {
        if (flags & kLock) {
            LogPrint("<DMFT> set focus lock, set AFLock to TRUE!\n");
            lock(0);
            hr = focus(LONG(stored), KSPROPERTY_CAMERACONTROL_FLAGS_MANUAL);
            lock(1);
        } else if (flags & kContinuous) {
            LogPrint("<DMFT> set focus continue, set AFLock to false and auto!\n");
            lock(0);
            hr = focus(1, KSPROPERTY_CAMERACONTROL_FLAGS_AUTO);
        } else {
            LogPrint("<DMFT> set AFLock to false and auto!\n");
            lock(0);
            hr = focus(LONG(stored), KSPROPERTY_CAMERACONTROL_FLAGS_MANUAL);
        }
    } else if (flags & kInfinity) {
        // Auto with the infinity bit writes the stored minimum focus in manual mode and makes no
        // 3A read.
        hr = focus(LONG(t->m_extFocusMin), KSPROPERTY_CAMERACONTROL_FLAGS_MANUAL);
    } else {
        // Plain auto unlocks unless a previous check is busy, then makes one 3A read; unlike
        // ThreeACheck, busy stays raised and the count keeps growing until byte 1 reads 1.
        if (t->m_b3ABusy.load()) {
            LogPrint("Last focus is not complete.\n");
        } else {
            LogPrint((flags & kLock) ? "set focus auto and lock, so  set AFLock to  false\n" : "set AFLock to false\n");
            lock(0);
        }
        hr = focus(0, KSPROPERTY_CAMERACONTROL_FLAGS_AUTO);
        if (t->m_3APollCount.load() == 0) t->m_b3ABusy = 1;
        BYTE status[4] = {};
        Read3AStatus(t, status);
        LogPrint("3asts  %X \n", unsigned(status[1]));
        LogPrint("AF status = %X, %X, %X, %X\n", status[0], status[1], status[2], status[3]);
        ++t->m_3APollCount;
        if (status[1] == 1) {
            t->m_b3ABusy = 0;
            t->m_3APollCount = 0;
        }
    }
    if (FAILED(hr)) return refuse(); // the camera refused the focus value: nothing stored
    t->m_extFocusMode = flags;
    Save(t, L"EXT_FOCUSMODE", flags);
    t->m_extFocusValue = stored;
    t->m_focusState = 2;
    LogPrint("<DMFT> call SetAsyncEvent() in focusmodehanlder() !\n");
    property->SetAsyncEvent();
    return S_OK;
}

EXTENDED_HANDLER(IsoModeHandler)
{
    HandlerEntry entry("IsoModeHandler", property, data, dataLength, kExtBasicSize, size);
    if (FAILED(entry.hr)) return entry.hr;
    CZdDMFT *t = entry.t;
    HRESULT hr = S_OK;
    LONGLONG mn = 0, mx = 0, st = 0, df = 0;
    if (Unit(t)) Unit(t)->GetRangeValue(ZDR_EXT_ISO_CTL, &mn, &mx, &st, &df);
    LogPrint("<DMFT> Get ISO mode min/max/step/default 0x%X/0x%X/0x%X/0x%X\n", unsigned(mn), unsigned(mx), unsigned(st),
             unsigned(df));
    // The capability is the unit's maximum with the top bit set; a GET reports the stored flags,
    // not the value it reads from the unit.
    const ULONGLONG caps = ULONGLONG(mx) | 0x8000000000000000ull;
    LogPrint("<DMFT> Report ISO mode capability 0x%llX.\n", (unsigned long long)caps);
    if (property->IsGetRequest()) {
        LONGLONG cur = 0;
        if (Unit(t)) Unit(t)->GetValue(ZDR_EXT_ISO_CTL, &cur);
        FillExtHeader(data, dataLength, Read<ULONG>(data, dataLength, kExtPin), kExtBasicSize, t->m_extIsoFlags, caps);
        LogPrint("<DMFT> Get IsoMode: ver %d, pin 0x%X, caps 0x%llX, flag 0x%llX\n", 1,
                 unsigned(Read<ULONG>(data, dataLength, kExtPin)), (unsigned long long)caps,
                 (unsigned long long)t->m_extIsoFlags);
        return S_OK;
    }
    const ULONGLONG flags = Read<ULONGLONG>(data, dataLength, kExtFlags);
    const ExtHeader h = ReadExtHeader(data, dataLength);
    LogPrint("<DMFT> Set IsoMode: ver %d, pin 0x%X, caps 0x%llX, flag 0x%llX\n", h.version, h.pin,
             (unsigned long long)caps, (unsigned long long)flags);
    LogPrint(flags ? "<DMFT> Set iso mode to 0x%X\n" : "<DMFT> Set iso mode to auto\n", unsigned(flags));
    // The flags word is written to the unit unchanged.
    hr = UnitSet(t, ZDR_EXT_ISO_CTL, LONGLONG(flags));
    if (FAILED(hr)) return hr;
    t->m_extIsoFlags = flags;
    property->SetAsyncEvent();
    return S_OK;
}

EXTENDED_HANDLER(FocusStateHandler)
{
    HandlerEntry entry("FocusStateHandler", property, data, dataLength, kExtBasicSize, size);
    if (FAILED(entry.hr)) return entry.hr;
    CZdDMFT *t = entry.t;
    HRESULT hr = S_OK;
    // A SET is accepted with S_OK and ignored.
    if (!property->IsGetRequest()) {
        LogPrint("<DMFT> cannot support set value \n");
        return S_OK;
    }
    ULONGLONG state = 3; // focused
    if (t->m_bNeedWaitFocusReady.load()) {
        BYTE status[4] = {};
        hr = Read3AStatus(t, status) ? S_OK : E_FAIL;
        LogPrint("AF status = %X, %X, %X, %X\n", status[0], status[1], status[2], status[3]);
        // Byte 1 of the 3A status maps 0 and 4 to 2, 2 to 4, and anything else to 3; the result is
        // stored on the transform.
        t->m_focusState = status[1] == 0 ? 2 : status[1] == 2 ? 4 : status[1] == 4 ? 2 : 3;
        LogPrint("<DMFT> focus flag %d \n", int(t->m_focusState.load()));
        state = t->m_focusState.load(); // while waiting the answer carries the worked-out state
    }
    // The wait flag is cleared on every GET, so only the first GET after it is raised reads the
    // camera, and later ones report 3.
    t->m_bNeedWaitFocusReady = 0;
    FillExtHeader(data, dataLength, 0xFFFFFFFF, kExtBasicSize, state, 0);
    return hr;
}

EXTENDED_HANDLER(ZoomHandler)
{
    LogPrint("<ZOOM> sizeNeeded = %d, *pulPropDataSize = %d \n", 64, int(dataLength));
    if (dataLength == 0) LogPrint("<ZOOM> ERROR_MORE_DATA");
    HandlerEntry entry("ZoomHandler", property, data, dataLength, kExtVideoProcSize, size);
    if (FAILED(entry.hr)) return entry.hr;
    CZdDMFT *t = entry.t;
    const char *verb = property->IsGetRequest() ? "Get" : "Set";
    const ExtHeader h = ReadExtHeader(data, dataLength);
    LogPrint("<ZOOM> %s: Version=%d, PinId=0x%X, Size=%d, Result=%d, Flags=0x%llX, Capability=0x%llX\n", verb,
             h.version, h.pin, int(Read<ULONG>(data, dataLength, kExtSize)),
             int(Read<ULONG>(data, dataLength, kExtResult)),
             (unsigned long long)Read<ULONGLONG>(data, dataLength, kExtFlags), h.caps);
    LogPrint("<ZOOM> %s Min=%d, Max=%d, Step=%d, Value=%d\n", verb, int(Read<LONG>(data, dataLength, kVpMin)),
             int(Read<LONG>(data, dataLength, kVpMax)), int(Read<LONG>(data, dataLength, kVpStep)),
             int(Read<ULONG>(data, dataLength, kVpValue)));
    if (property->IsGetRequest()) {
        // Reports the fixed range 0x1000 to 0x200000 with step 1 and the last accepted value.
        FillExtHeader(data, dataLength, Read<ULONG>(data, dataLength, kExtPin), kExtVideoProcSize, t->m_extZoomFlags,
                      3);
        Write<ULONG>(data, dataLength, kVpMode, 0);
        Write<LONG>(data, dataLength, kVpMin, 0x1000);
        Write<LONG>(data, dataLength, kVpMax, 0x200000);
        Write<LONG>(data, dataLength, kVpStep, 1);
        Write<ULONGLONG>(data, dataLength, kVpValue, t->m_extZoomValue);
        return S_OK;
    }
    const uint32_t value = Read<ULONG>(data, dataLength, kVpValue);
    // Out-of-range values are refused before anything is stored; an in-range value is stored even
    // when stream 0 has no pan/tilt/zoom processor.
    if (value < 0x1000 || value > 0x200000) return E_INVALIDARG;
    t->m_extZoomValue = value;
    t->m_extZoomFlags = Read<ULONGLONG>(data, dataLength, kExtFlags);
    LogPrint("<ZOOM> Set m_ExtendedZoomValue:%d\n", int(value));
    auto pin = GetStreamZeroOutPin(t);
    // dynamic_cast yields null when the processor named VP_PTZ is of another type, and then only
    // the stored value changes.
    auto *ptz = dynamic_cast<VP_PTZ *>(pin ? pin->GetVideoProcessor("VP_PTZ") : nullptr);
    if (ptz) {
        const int32_t z = int32_t(value / 65536);
        LogPrint("<ZOOM> zoom_value:%d\n", int(z));
        // Maps to the processor's 100 to 400 zoom in whole units of 65536: 0x1000 gives 100,
        // 0x100000 gives 16 × 300 / 32 + 100 = 250, and 0x200000 gives 400.
        const int32_t zoom = z * 300 / 32 + 100;
        LogPrint("<ZOOM> Set zoom=%d\n", int(zoom));
        // The processor takes the zoom and switches itself on exactly when it exceeds 100.
        ptz->SetZoom(zoom);
    }
    return S_OK;
}

EXTENDED_HANDLER(QJHDRHandler)
{
    LogPrint("sizeNeeded = %d, *pulPropDataSize = %d \n", 40, int(dataLength));
    if (dataLength == 0) LogPrint("ERROR_MORE_DATA");
    HandlerEntry entry("QJHDRHandler", property, data, dataLength, kExtBasicSize, size);
    if (FAILED(entry.hr)) return entry.hr;
    CZdDMFT *t = entry.t;
    HRESULT hr = S_OK;
    if (property->IsSetRequest()) {
        const ULONGLONG flags = Read<ULONGLONG>(data, dataLength, kExtFlags);
        const ExtHeader h = ReadExtHeader(data, dataLength);
        LogPrint("<DMFT> Set HDR: ver %d, pin 0x%X, caps 0x%llX, flag 0x%llX,value %d\n", h.version, h.pin, 1ull,
                 (unsigned long long)flags, int(Read<ULONG>(data, dataLength, kExtValue)));
        // Only flags exactly 1 turn light correction on; any other value, 3 included, turns it
        // off.
        const int on = flags == 1;
        LogPrint("[%05d][%02d:%02d:%03d][%s@%d] set  bLightCorrectCtrlValue %d\n", 0, 0, 0, 0, "QJHDRHandler", __LINE__,
                 on);
        LogPrint(on ? "[%05d][%02d:%02d:%03d][%s@%d] Light Corect on\n"
                    : "[%05d][%02d:%02d:%03d][%s@%d] Light Correct off\n",
                 0, 0, 0, 0, "QJHDRHandler", __LINE__);
        struct Module {
            USHORT vid, pid;
            USHORT low;
            const char *log;
        };
        // Each row matching the camera's VID and PID passes 0x2000, the row's low value and the
        // on/off byte to the vendor write; a camera outside the table writes nothing but still
        // stores and saves the state.
        static const Module kModules[] = {
            {0x0408, 0x5495, 0x0020, "<DMFT> Write 0x20000020 to %x\n"},
            {0x0408, 0x549C, 0x0020, "<DMFT> Write 0x20000020 to %x\n"},
            {0x04F2, 0xB878, 0x0020, "<DMFT> Write 0x20000020 to %x\n"},
            {0x04F2, 0xB879, 0x0020, "<DMFT> Write 0x20000020 to %x\n"},
            {0x04F2, 0xB88C, 0x0020, "<DMFT> Write 0x20000020 to %x\n"},
            {0x04F2, 0xB8B2, 0x0020, "<DMFT> Write 0x20000020 to %x\n"},
            {0x3277, 0x00D5, 0x0020, "<DMFT> Write 0x20000020 to %x\n"},
            {0x30C9, 0x00FB, 0x0124, nullptr},
            {0x04F2, 0xB87A, 0x014C, "<DMFT> Write 0x2000014C to %x\n"},
            {0x04F2, 0xB87B, 0x014C, "<DMFT> Write 0x2000014C to %x\n"},
            {0x04F2, 0xB87C, 0x014C, "<DMFT> Write 0x2000014C to %x\n"},
            {0x174F, 0x11C2, 0x014C, "<DMFT> Write 0x2000014C to %x\n"},
        };
        for (const auto &m : kModules) {
            if (m.vid != t->m_dwVID || m.pid != t->m_dwPID) continue;
            if (m.log) LogPrint(m.log, unsigned(on));
            hr = cmdXMemWriteByteAt(t->m_pVendorCmdUnit.get(), t->m_hVendorCmdMutex, 0x2000, m.low, BYTE(on));
            if (FAILED(hr)) return hr; // the chip refused: the state stays
        }
        t->m_lightCorrectState = on;
        if (t->m_hSavePropertyKey) WriterRegistryWord(t->m_hSavePropertyKey, L"LightCorrectControl", DWORD(on));
        return S_OK;
    }
    LogPrint("<DMFT> Get HDR: ver %d, pin 0x%X\n", int(Read<ULONG>(data, dataLength, kExtVersion)),
             unsigned(Read<ULONG>(data, dataLength, kExtPin)));
    DWORD saved = 0;
    if (t->m_hSavePropertyKey && ReadRegistryWord(t->m_hSavePropertyKey, L"LightCorrectControl", &saved))
        LogPrint("[%05d][%02d:%02d:%03d][%s@%d] dwLightCorrectControl = %d\r\n\n", 0, 0, 0, 0, "QJHDRHandler", __LINE__,
                 int(saved));
    // Modules without light correction take their state from the saved value (0 when it is
    // absent); light-correct modules report the in-memory state.
    if (!t->m_bLightCorrectModule) t->m_lightCorrectState = int32_t(saved);
    // While HLK runs, a GET is answered with kNotFound after the saved value was read.
    if (t->m_bHLKRunning) return kNotFound;
    FillExtHeader(data, dataLength, 0, kExtBasicSize, t->m_lightCorrectState.load() ? 1 : 0, 1);
    Write<ULONGLONG>(data, dataLength, kExtValue, 0);
    return S_OK;
}

EXTENDED_HANDLER(PhotoTriggerTimeHandler)
{
    // Uses SizeRule directly, with no trace or transform reference, and keeps its state on the
    // property itself.
    HRESULT hr = SizeRule(property, data, dataLength, kExtBasicSize, size);
    if (FAILED(hr)) return hr;
    if (property->IsGetRequest()) {
        Write<ULONGLONG>(data, dataLength, kExtFlags, property->m_stateOn);
        Write<ULONGLONG>(data, dataLength, kExtValue, property->m_stateValue);
        return S_OK;
    }
    const ULONGLONG flags = Read<ULONGLONG>(data, dataLength, kExtFlags);
    // Flags 0 clear the state and 1 stores the payload value; any other flags change nothing and
    // still return S_OK.
    if (flags == 0) {
        property->m_stateOn = 0;
        property->m_stateValue = 0;
    } else if (flags == 1) {
        property->m_stateOn = 1;
        property->m_stateValue = Read<ULONGLONG>(data, dataLength, kExtValue);
    }
    return S_OK;
}

EXTENDED_HANDLER(FramingCapsHandler)
{
    HandlerEntry entry("FramingCapsHandler", property, data, dataLength, kFramingCapsSize, size);
    if (FAILED(entry.hr)) return entry.hr;
    if (!property->IsGetRequest()) return S_OK;
    // A SET is ignored, and while HLK runs a GET gets kNotFound.
    if (entry.t->m_bHLKRunning) return kNotFound;
    // The frame sizes the framing control offers, largest first.
    static const uint32_t kSizes[kFramingSizes][2] = {
        {2592, 1944}, {2592, 1458}, {2560, 1440}, {1920, 1080}, {1600, 1200}, {1280, 960}, {1280, 720}, {1024, 768},
        {960, 540},   {848, 480},   {800, 600},   {640, 480},   {640, 360},   {424, 240},  {320, 240},  {160, 120}};
    FillExtHeader(data, dataLength, Read<ULONG>(data, dataLength, kExtPin), kFramingCapsSize, 0, 0);
    Write<ULONGLONG>(data, dataLength, kExtValue, 0);
    for (ULONG i = 0; i < kFramingSizes; ++i) {
        // Each record is zeroed, then the width is written at offset 0 and the height at 4; all
        // records must lie within kFramingCapsSize, which the size rule has ensured the buffer
        // holds.
        const size_t record = kFramingRecordsOffset + size_t(i) * kFramingRecordSize;
        std::memset(static_cast<BYTE *>(data) + record, 0, kFramingRecordSize);
        Write<LONG>(data, dataLength, record, LONG(kSizes[i][0]));
        Write<LONG>(data, dataLength, record + 4, LONG(kSizes[i][1]));
    }
    return S_OK;
}

namespace
{

// ISO speeds and the flag bit each has in the ISO control.
struct IsoSpeed {
    uint32_t iso;
    ULONGLONG bit;
};
constexpr IsoSpeed kIsoSpeeds[] = {{50, 0x2},   {80, 0x4},    {100, 0x8},    {200, 0x10},  {400, 0x20},
                                   {800, 0x40}, {1600, 0x80}, {3200, 0x100}, {6400, 0x200}};
constexpr ULONGLONG kIsoAuto = 0x1;

// Keeps the first speed on a tie, so the lower speed wins: 300 gives 200, 700 gives 800, and 0
// gives 50.
const IsoSpeed &NearestIso(uint32_t value)
{
    const IsoSpeed *best = &kIsoSpeeds[0];
    for (const IsoSpeed &s : kIsoSpeeds)
        if (std::llabs(LONGLONG(s.iso) - LONGLONG(value)) < std::llabs(LONGLONG(best->iso) - LONGLONG(value)))
            best = &s;
    return *best;
}

} // namespace

EXTENDED_HANDLER(IsoAdvanceModeHandler)
{
    HandlerEntry entry("IsoAdvanceModeHandler", property, data, dataLength, kExtVideoProcSize, size);
    if (FAILED(entry.hr)) return entry.hr;
    CZdDMFT *t = entry.t;
    // The limits in this state are reported and checked here, but this handler never sets them.
    auto &iso = t->m_extIsoAdvanced;
    if (property->IsGetRequest()) {
        FillExtHeader(data, dataLength, Read<ULONG>(data, dataLength, kExtPin), kExtVideoProcSize, iso.flags,
                      kAuto | kManual);
        Write<ULONG>(data, dataLength, kVpMode, 0);
        Write<LONG>(data, dataLength, kVpMin, LONG(iso.minimum));
        Write<LONG>(data, dataLength, kVpMax, LONG(iso.maximum));
        Write<LONG>(data, dataLength, kVpStep, LONG(iso.step));
        Write<ULONGLONG>(data, dataLength, kVpValue, iso.value);
        return S_OK;
    }
    const ULONGLONG flags = Read<ULONGLONG>(data, dataLength, kExtFlags);
    const uint32_t value = Read<ULONG>(data, dataLength, kVpValue);
    const bool manual = (flags & kManual) != 0;
    // Manual needs a value within the stored limits; auto writes the auto bit and stores value 0.
    // Manual 700 writes bit 0x40 and stores 800.
    if (manual && (flags & kAuto)) return E_INVALIDARG;
    if (manual && (value < iso.minimum || value > iso.maximum)) return E_INVALIDARG;
    const IsoSpeed &speed = NearestIso(value);
    const ULONGLONG write = manual ? speed.bit : kIsoAuto;
    LogPrint(manual ? "<DMFT> Set iso mode to 0x%X\n" : "<DMFT> Set iso mode to auto\n", unsigned(write));
    const HRESULT hr = UnitSet(t, ZDR_EXT_ISO_CTL, LONGLONG(write));
    if (FAILED(hr)) return hr; // the camera refused: the stored state stays
    iso.flags = flags;
    iso.value = manual ? speed.iso : 0;
    property->SetAsyncEvent();
    return S_OK;
}

EXTENDED_HANDLER(BgBlurHandler)
{
    FunctionTrace trace("BgBlurHandler");
    (void)property;
    (void)data;
    (void)dataLength;
    (void)size;
    // Every request is answered with E_NOTIMPL after the trace.
    return E_NOTIMPL;
}

EXTENDED_HANDLER(RoiHandler)
{
    HandlerEntry entry("RoiHandler", property, data, dataLength, kRoiRequestSize, size);
    if (FAILED(entry.hr)) return entry.hr;
    CZdDMFT *t = entry.t;
    RoiControlData region{};
    uint32_t lock = 0;
    if (property->IsGetRequest()) {
        HRESULT hr = t->ROIControl(kRoiGetCur, &region, &lock);
        // An informational success from ROIControl is reported as kNotFound, as is any other
        // non-S_OK success below.
        if (hr != S_OK) return FAILED(hr) ? hr : kNotFound;
        FillExtHeader(data, dataLength, Read<ULONG>(data, dataLength, kExtPin), kRoiRequestSize, region.autoControls,
                      1);
        Write<LONG>(data, dataLength, 32, region.left);
        Write<LONG>(data, dataLength, 36, region.top);
        Write<LONG>(data, dataLength, 40, region.right);
        Write<LONG>(data, dataLength, 44, region.bottom);
        return S_OK;
    }
    // The region's limits come from the camera once, on the first SET.
    if (!property->m_bFirstSet) {
        RoiControlData maximum{};
        // The result is ignored; the limits are read back from m_roi on the next line.
        t->ROIControl(kRoiGetMax, &maximum, &lock);
        property->m_bFirstSet = 1;
    }
    const RoiControlData limit = t->m_roi.RoiMax();
    // Each coordinate clamps between 0 and the stored maximum right or bottom: with a maximum
    // right of 1919, left -5 becomes 0 and right 3000 becomes 1919.
    auto clamp = [](LONG v, uint16_t hi) { return uint16_t(std::clamp<LONG>(v, 0, hi)); };
    region.left = clamp(Read<LONG>(data, dataLength, 32), limit.right);
    region.top = clamp(Read<LONG>(data, dataLength, 36), limit.bottom);
    region.right = clamp(Read<LONG>(data, dataLength, 40), limit.right);
    region.bottom = clamp(Read<LONG>(data, dataLength, 44), limit.bottom);
    // A rectangle that is inverted after clamping is refused before anything reaches the camera.
    if (region.right < region.left || region.bottom < region.top) return E_INVALIDARG;
    region.autoControls = 1; // exposure
    lock = 0;
    HRESULT hr = t->ROIControl(kRoiSetCur, &region, &lock);
    if (hr != S_OK) return FAILED(hr) ? hr : kNotFound; // nothing reached the camera
    property->SetAsyncEvent();
    return S_OK;
}
