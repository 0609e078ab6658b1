// The control-specific rules of the legacy property objects and the getter/setter callbacks the
// customer set-up installs.
#include <algorithm>

#include <ksmedia.h>

#include "core/ZdDMFT.h"
#include "runtime/logging.h"
#include "runtime/registry.h"
#include "controls/ksbuffer.h"
#include "controls/legacyrules.h"
#include "controls/property.h"
#include "controls/savedvalues.h"

using namespace ksbuf;

namespace
{

// The value at offset 24 plus four 32-bit fields at offsets 28 to 43 make 44 bytes; CustomGet both
// demands and reports this size.
constexpr ULONG kCustomPayload = 44; // value and the four range fields of a mirror/flip/rotation GET

bool IsStandardSet(REFGUID set)
{
    return IsEqualGUID(set, PROPSETID_VIDCAP_CAMERACONTROL) || IsEqualGUID(set, PROPSETID_VIDCAP_VIDEOPROCAMP);
}
bool IsCamera(REFGUID set)
{
    return IsEqualGUID(set, PROPSETID_VIDCAP_CAMERACONTROL);
}
bool IsProcAmp(REFGUID set)
{
    return IsEqualGUID(set, PROPSETID_VIDCAP_VIDEOPROCAMP);
}
bool IsCustom(REFGUID set)
{
    return IsEqualGUID(set, KSPROPSETID_ZendariCustom);
}
bool IsVideoControl(REFGUID set)
{
    return IsEqualGUID(set, PROPSETID_VIDCAP_VIDEOCONTROL);
}

// Bit 0x100 of this word sends power-line requests to the Tamsel rules, and bit 0x8 limits
// power-line values to 1 and 2 in the pass-through callbacks. A null transform reads as 0.
uint64_t Word(CZdDMFT *t)
{
    return t ? t->m_subscriberWord : 0;
}

HKEY Key(CZdDMFT *t)
{
    return t ? t->m_hSavePropertyKey.Get() : nullptr;
}

// Only the low 32 bits of the saved QWORD are kept, as a signed value: a saved 0xFFFFFFFF reads
// back as -1. Returns false when there is no key or no such value.
bool ReadSavedLow(CZdDMFT *t, LPCWSTR name, LONG *value)
{
    ULONGLONG q = 0;
    if (!Key(t) || !ReadRegistryQWord(Key(t), name, &q)) return false;
    *value = LONG(uint32_t(q));
    return true;
}

// Deflicker state as the power-line rule reports it.
LONG DeflickerValue(CZdDMFT *t)
{
    // Reading the value also clears the restart flag whenever software auto-flicker is configured.
    // t must be non-null.
    if (!t->m_deviceConfig.SwAutoFlicker) return 0;
    t->m_bSwDeflickerRestart = 0;
    return t->m_bSwDeflickerOn.load() ? 1 : 0;
}

// The firmware value comes from the registry first and the device second. It maps to the
// application's scale as follows: 1 and 2 stay the same, 0 becomes 0 or 3 depending on
// m_bPowerLineOffDistinct, and anything else becomes 0. A set power-line-off flag forces 0. The
// value is only written if the buffer reaches bytes 24 to 27.
HRESULT TamselPowerLineGet(CZdDMFT *t, void *data, ULONG dataLength, ULONG *bytesReturned)
{
    FunctionTrace trace("CLegacyProperty::GetTamselPowerLine");
    LONG fw = 0;
    if (!ReadSavedLow(t, L"PROC_POWERLINE", &fw)) {
        LONG value = 0, flags = 0;
        if (t->m_spVideoProcAmp &&
            SUCCEEDED(t->m_spVideoProcAmp->Get(KSPROPERTY_VIDEOPROCAMP_POWERLINE_FREQUENCY, &value, &flags)))
            fw = LONG(value);
    }
    LONG app = fw == 1 ? 1 : fw == 2 ? 2 : fw == 0 ? (t->m_bPowerLineOffDistinct ? 0 : 3) : 0;
    if (t->m_bPowerLineOff.load() == 1) app = 0;
    Write<LONG>(data, dataLength, kStdValue, app);
    LogPrint("<DMFT> GetTamselPowerLine get value from fw value:  %d to ap value: %d ", int(fw), int(app));
    SetReturned(bytesReturned, kStandardPayloadSize);
    return S_OK;
}

// For value 0 on customer classes 0 and 3, software deflicker replaces the device setting: nothing
// goes to the device and 0 is saved. Otherwise the application value maps back to firmware (3
// becomes 3 or 0 by m_bPowerLineOffDistinct, unknown values 0) and is sent to the device before
// any state changes.
HRESULT TamselPowerLineSet(CZdDMFT *t, BaseProperty *, void *data, ULONG dataLength, LONGLONG *current)
{
    FunctionTrace trace("CLegacyProperty::SetTamselPowerLine");
    const LONG v = Read<LONG>(data, dataLength, kStdValue);
    const uint32_t cls = t->CustomerClass();
    if (v == 0 && (cls == 0 || cls == 3)) {
        // The three flags are set together only on the first switch, so a repeated 0 does not
        // restart deflicker.
        if (t->m_bSwDeflickerByPowerLine.load() == 0) {
            LogPrint("<DMFT> Turn on software auto-deflicker.\n");
            t->m_bSwDeflickerOn = 1;
            t->m_bSwDeflickerRestart = 1;
            t->m_bSwDeflickerByPowerLine = 1;
        }
        *current = DeflickerValue(t);
        WriterRegistryQWord(Key(t), L"PROC_POWERLINE", 0);
        if (GetControlHooks().consumeAutoDeflickerChange) GetControlHooks().consumeAutoDeflickerChange(t);
        return S_OK;
    }
    const LONG fw = v == 1 ? 1 : v == 2 ? 2 : v == 3 ? (t->m_bPowerLineOffDistinct ? 3 : 0) : 0;
    if (t->m_spVideoProcAmp) {
        HRESULT hr = t->m_spVideoProcAmp->Set(KSPROPERTY_VIDEOPROCAMP_POWERLINE_FREQUENCY, fw, 0);
        if (FAILED(hr)) return hr; // the device refused: nothing taken
    }
    // With m_bSwDeflickerOn cleared just above, DeflickerValue returns 0 on this path, so the
    // caller's current value becomes 0.
    t->m_bSwDeflickerOn = 0;
    t->m_bSwDeflickerByPowerLine = 0;
    t->m_bPowerLineOff = v == 0 ? 1 : 0;
    *current = DeflickerValue(t);
    WriterRegistryQWord(Key(t), L"PROC_POWERLINE", ULONGLONG(uint32_t(fw)));
    LogPrint("<DMFT> SetTamselPowerLine set value from ap value: %d  to fw value:  %d ", int(v), int(fw));
    if (GetControlHooks().consumeAutoDeflickerChange) GetControlHooks().consumeAutoDeflickerChange(t);
    return S_OK;
}

// Runs after the property's own value was written. A saved CAMERA_PRIVACY value replaces it,
// except in three cases that keep the written value: driver privacy is on, shutter detection has
// no control, or the privacy type is 3 to 6.
void PrivacyGetRule(CZdDMFT *t, void *data, ULONG dataLength)
{
    LogPrint("<DMFT> Get KSPROPERTY_CAMERACONTROL_PRIVACY\n");
    if (!t || t->m_bDriverPrivacyOn.load()) return;
    if (t->m_bShutterDetectNoControl || t->IsPrivacyType3To6()) {
        LogPrint("<DMFT> Get KSPROPERTY_CAMERACONTROL_PRIVACY just bypass\n");
        return;
    }
    LONG saved = 0;
    if (ReadSavedLow(t, L"CAMERA_PRIVACY", &saved)) {
        Write<LONG>(data, dataLength, kStdValue, saved);
        LogPrint("<DMFT> Get KSPROPERTY_CAMERACONTROL_PRIVACY CurValue=%d\n", int(saved));
    }
}

// A short or missing buffer reports 44 bytes needed, and a null buffer with a non-zero length
// gives E_INVALIDARG. Rotation is kept 0-based, so m_rotation 2 answers 3, with the first two
// fields 1 and 4 instead of 0 and 1. Mirror is bit 0 and flip bit 1 of the hooks' mirror/flip
// word.
HRESULT CustomGet(CZdDMFT *t, ULONG id, void *data, ULONG dataLength, ULONG *bytesReturned)
{
    if (dataLength < kCustomPayload || !data) {
        SetReturned(bytesReturned, kCustomPayload);
        return data || dataLength == 0 ? kMoreData : E_INVALIDARG;
    }
    LONG value = 0, fields[4] = {0, 1, 1, 1};
    const uint32_t user = t ? GetControlHooks().getMirrorFlip(t) : 0;
    if (id == kCustomRotation) {
        value = LONG(t ? t->m_rotation + 1 : 1);
        fields[0] = 1;
        fields[1] = 4;
        LogPrint("<DMFT> Get KSPROPERTY_ZENDARI_CUSTOM_PROP_ROTATION CurValue=%d\n", int(value));
    } else if (id == kCustomFlip) {
        value = LONG((user >> 1) & 1);
        LogPrint("<DMFT> Get KSPROPERTY_ZENDARI_CUSTOM_PROP_FLIP CurValue=%d\n", int(value));
    } else {
        value = LONG(user & 1);
        LogPrint("<DMFT> Get KSPROPERTY_ZENDARI_CUSTOM_PROP_MIRROR CurValue=%d\n", int(value));
    }
    Write<LONG>(data, dataLength, 24, value);
    for (int i = 0; i < 4; ++i)
        Write<LONG>(data, dataLength, 28 + 4 * i, fields[i]);
    SetReturned(bytesReturned, kCustomPayload);
    return S_OK;
}

} // namespace

// The GET is answered here when *handled stays true; false sends it on to the default path. Hue
// and saturation with no saved value return NotHandledResult while still marked handled.
HRESULT CLegacyProperty::GetRule(KSPROPERTY *, void *data, ULONG dataLength, ULONG *bytesReturned, bool *handled)
{
    CZdDMFT *t = m_transform;
    *handled = true;
    if (IsProcAmp(m_set)) {
        if (m_id == KSPROPERTY_VIDEOPROCAMP_POWERLINE_FREQUENCY && t && (Word(t) & 0x100))
            return TamselPowerLineGet(t, data, dataLength, bytesReturned);
        if (m_id == KSPROPERTY_VIDEOPROCAMP_HUE || m_id == KSPROPERTY_VIDEOPROCAMP_SATURATION) {
            LONG saved = 0;
            // Without a saved value the driver answers (the caller's buffer is not echoed back).
            if (!ReadSavedLow(t, m_id == KSPROPERTY_VIDEOPROCAMP_HUE ? L"PROC_HUE" : L"PROC_SATURATION", &saved))
                return NotHandledResult;
            Write<LONG>(data, dataLength, kStdValue, saved);
            return S_OK;
        }
        // A saved EXT_COLORENABLE value wins over m_value, and both flags and caps are answered as
        // 2.
        if (m_id == KSPROPERTY_VIDEOPROCAMP_COLORENABLE) {
            LONG value = LONG(m_value), saved = 0;
            ULONGLONG q = 0;
            if (Key(t) && ReadRegistryQWord(Key(t), L"EXT_COLORENABLE", &q)) saved = LONG(uint32_t(q)), value = saved;
            Write<LONG>(data, dataLength, kStdValue, value);
            Write<ULONG>(data, dataLength, kStdFlags, 2);
            Write<ULONG>(data, dataLength, kStdCaps, 2);
            SetReturned(bytesReturned, kStandardPayloadSize);
            return S_OK;
        }
    }
    // Video-control ids 0 and 3 use a 32-byte payload with the mode word at offset 28. For id 3
    // that word carries the current mirror/flip bits. For id 0 it is set to 3 only when
    // FlipCapable is 1; otherwise the caller's bytes stay.
    if (IsVideoControl(m_set) && (m_id == 0 || m_id == 3)) {
        if (dataLength < 32 || !data) {
            SetReturned(bytesReturned, 32);
            return data || dataLength == 0 ? kMoreData : E_INVALIDARG;
        }
        if (m_id == 3 && t) Write<ULONG>(data, dataLength, 28, GetControlHooks().getMirrorFlip(t));
        if (m_id == 0 && t && t->m_deviceConfig.FlipCapable == 1) Write<ULONG>(data, dataLength, 28, 3);
        SetReturned(bytesReturned, 32);
        return S_OK;
    }
    if (IsCustom(m_set) && (m_id == kCustomMirror || m_id == kCustomFlip || m_id == kCustomRotation))
        return CustomGet(t, m_id, data, dataLength, bytesReturned);
    if (IsCamera(m_set)) {
        Write<LONG>(data, dataLength, kStdValue, LONG(m_value));
        if (m_id == KSPROPERTY_CAMERACONTROL_PRIVACY) PrivacyGetRule(t, data, dataLength);
        SetReturned(bytesReturned, kStandardPayloadSize);
        // For camera ids up to zoom, output format code 257 on customer class 1 fails the GET
        // after the value has already been written.
        if (m_id <= KSPROPERTY_CAMERACONTROL_ZOOM && t && t->m_outputVideoFormatCode.load() == 257 &&
            t->CustomerClass() == 1) {
            LogPrint("[%05d][%02d:%02d:%03d][%s@%d] dstFormat %d\n", 0, 0, 0, 0, "CLegacyProperty::PropertyGet",
                     __LINE__, 257);
            return E_NOTIMPL;
        }
    }
    *handled = false;
    return S_OK;
}

// Custom values must be 1 to 4 for rotation and 0 or 1 for mirror and flip. The ULONG cast turns
// -1 into 0xFFFFFFFF, so negatives fail too. A valid value clears *handled so the set continues.
// At least 28 bytes are needed to reach the value at offset 24.
HRESULT CLegacyProperty::SetRuleBefore(KSPROPERTY *, void *data, ULONG dataLength, bool *handled)
{
    *handled = false;
    if (IsCustom(m_set) && (m_id == kCustomMirror || m_id == kCustomFlip || m_id == kCustomRotation)) {
        *handled = true;
        if (!data || dataLength < 28) return dataLength == 0 || data ? kMoreData : E_INVALIDARG;
        const LONG v = Read<LONG>(data, dataLength, 24);
        if (m_id == kCustomRotation && (v < 1 || v > 4)) return E_INVALIDARG;
        if (m_id != kCustomRotation && ULONG(v) >= 2) return E_INVALIDARG;
        *handled = false;
    }
    if (IsVideoControl(m_set) && (m_id == 0 || m_id == 3) && (!data || dataLength < 32)) {
        *handled = true;
        return data || dataLength == 0 ? kMoreData : E_INVALIDARG;
    }
    if (IsCamera(m_set) && m_id == KSPROPERTY_CAMERACONTROL_ZOOM && m_transform) {
        // Resolution changes send a zoom reset of their own; keep the zoom the user chose.
        const LONG requested = Read<LONG>(data, dataLength, kStdValue);
        LogPrint("warmStartTiming:%d\n", int(m_transform->m_warmStartTick.load()));
        LogPrint("Is user zoom set\n");
        LogPrint("DMFTState:%d\n", int(m_transform->m_dmftState));
        // Example: with the current zoom at 200 and the default at 100, a request for 100 while
        // m_dmftState is 3 is rewritten to 200. A zoom at or below the default is never restored.
        if (m_value > m_range.defaultValue && requested == m_range.defaultValue && m_transform->m_dmftState == 3) {
            LogPrint("changed resolution, restore zoom\n");
            Write<LONG>(data, dataLength, kStdValue, LONG(m_value));
        }
    }
    return S_OK;
}

HRESULT CLegacyProperty::SetRuleAfter(KSPROPERTY *, void *data, ULONG dataLength, HRESULT setterResult, bool *handled)
{
    *handled = true;
    // Only S_OK and NotHandledResult from the setter reach the rules below; any other result is
    // returned as handled.
    if (setterResult != S_OK && setterResult != NotHandledResult) return setterResult;
    CZdDMFT *t = m_transform;
    if (IsProcAmp(m_set)) {
        if (m_id == KSPROPERTY_VIDEOPROCAMP_POWERLINE_FREQUENCY && t && (Word(t) & 0x100)) {
            LONGLONG current = m_value;
            HRESULT hr = TamselPowerLineSet(t, this, data, dataLength, &current);
            // m_value takes the rule's value only on S_OK, so a device refusal keeps the old
            // value.
            if (hr == S_OK) m_value = current;
            return hr;
        }
        if (m_id == KSPROPERTY_VIDEOPROCAMP_HUE || m_id == KSPROPERTY_VIDEOPROCAMP_SATURATION)
            return NotHandledResult; // the driver applies it; saved once it accepted
        // Flags and caps are rewritten to 2 in the request before the gray mode is applied. On
        // success the flow falls through to the unhandled return with the setter's result.
        if (m_id == KSPROPERTY_VIDEOPROCAMP_COLORENABLE) {
            Write<ULONG>(data, dataLength, kStdFlags, 2);
            Write<ULONG>(data, dataLength, kStdCaps, 2);
            // The camera takes the colour mode first; a refused mode is neither taken nor saved.
            const HRESULT hr = t ? GetControlHooks().setGrayMode(t, Read<LONG>(data, dataLength, kStdValue)) : S_OK;
            if (FAILED(hr)) return hr;
        }
    }
    if (IsVideoControl(m_set) && (m_id == 0 || m_id == 3)) {
        // Id 0 is accepted with no change. For id 3, mode bit 0x8 is left to the driver and bits
        // 0x300 are refused. Otherwise only the low two bits reach setMirrorFlip, and m_value then
        // takes what the transform kept.
        if (m_id == 0) return S_OK;
        const ULONG mode = Read<ULONG>(data, dataLength, 28);
        if (mode & 0x8) return NotHandledResult;
        if (mode & 0x300) return E_NOTIMPL;
        if (t) {
            GetControlHooks().setMirrorFlip(t, mode & 3);
            m_value = t->m_mirrorFlip;
        }
        return S_OK;
    }
    *handled = false;
    return setterResult;
}

// Records a set value. Standard sets read value and flags from the payload; other sets start from
// 0. Hue and saturation only save the bare value, leaving m_value and the control save untouched.
// Every other id ends in SaveControlValue, using the property's own key or, if it has none, the
// transform's.
void CLegacyProperty::TakeValue(const KSPROPERTY *, void *data, ULONG dataLength)
{
    CZdDMFT *t = m_transform;
    const LONGLONG oldValue = m_value;
    LONGLONG newValue = 0;
    ULONG flags = 0;
    if (IsStandardSet(m_set)) {
        newValue = Read<LONG>(data, dataLength, kStdValue);
        flags = Read<ULONG>(data, dataLength, kStdFlags);
        if (IsCamera(m_set))
            LogPrint("camera control property set with value:%d, flag:%d\n", int(newValue), int(flags));
    }
    if (IsProcAmp(m_set)) {
        if (m_id == KSPROPERTY_VIDEOPROCAMP_HUE || m_id == KSPROPERTY_VIDEOPROCAMP_SATURATION) {
            // Saved as the bare value; the property's own value stays.
            WriterRegistryQWord(Key(t), m_id == KSPROPERTY_VIDEOPROCAMP_HUE ? L"PROC_HUE" : L"PROC_SATURATION",
                                ULONGLONG(LONGLONG(LONG(newValue))));
            return;
        }
        if (m_id == KSPROPERTY_VIDEOPROCAMP_COLORENABLE) {
            LogPrint("<DMFT>color enable value is %d", int(newValue));
            WriterRegistryQWord(Key(t), L"EXT_COLORENABLE", ULONGLONG(LONGLONG(LONG(newValue))));
        }
        // The power-line value is saved here only when the pass-through setter is the one
        // installed.
        if (m_id == KSPROPERTY_VIDEOPROCAMP_POWERLINE_FREQUENCY && m_setter == SetPowerLinePassThrough)
            WriterRegistryQWord(Key(t), L"PROC_POWERLINE", ULONGLONG(uint32_t(LONG(newValue))));
    }
    if (IsCamera(m_set) && m_id == KSPROPERTY_CAMERACONTROL_ZOOM && t) {
        t->m_bZoomSet = 1;
        t->m_bUserZoomSet = 1;
        // The previous zoom is remembered only when it was above the default, so a later reset to
        // the default cannot overwrite it.
        if (oldValue > m_range.defaultValue) {
            t->m_lastZoom = oldValue;
            LogPrint("Record last zoom:%d\n", int(oldValue));
        }
    }
    if (IsCustom(m_set) && t) {
        const LONG v = Read<LONG>(data, dataLength, 24);
        // The request's 1-based rotation is passed 0-based, and m_value takes the transform's
        // resulting rotation rather than the request.
        if (m_id == kCustomRotation) {
            GetControlHooks().setRotate(t, v - 1);
            LogPrint("<DMFT> Set KSPROPERTY_ZENDARI_CUSTOM_PROP_ROTATION: CurValue=%d\n", int(v));
            newValue = t->m_rotation;
        } else if (m_id == kCustomMirror || m_id == kCustomFlip) {
            // Each request changes one bit of the current word: flip is bit 1 (value 2) and mirror
            // bit 0 (value 1). For example, setting flip to 1 on a word of 1 gives 3.
            const uint32_t bit = m_id == kCustomFlip ? 2u : 1u;
            uint32_t user = GetControlHooks().getMirrorFlip(t);
            user = v ? (user | bit) : (user & ~bit);
            GetControlHooks().setMirrorFlip(t, user);
            LogPrint(m_id == kCustomFlip ? "<DMFT> Set KSPROPERTY_ZENDARI_CUSTOM_PROP_FLIP: CurValue=%d\n"
                                         : "<DMFT> Set KSPROPERTY_ZENDARI_CUSTOM_PROP_MIRROR: CurValue=%d\n",
                     int(v));
            newValue = t->m_mirrorFlip;
        }
    }
    m_value = newValue;
    LogPrint("toSetValue:%lld\n", static_cast<long long>(m_value));
    if (IsCamera(m_set) && m_id == KSPROPERTY_CAMERACONTROL_PRIVACY && t) {
        // While the software shutter is closed outside ECP mode, the privacy set is ignored and
        // the old value is kept and saved.
        if (!t->m_bEcpMode && t->m_bSwShutterClosed.load() == 1) {
            m_value = oldValue;
            LogPrint("<DMFT property set privacy value use old value %d. \n", int(oldValue));
        }
        if (GetControlHooks().isSupportPrivacyEnableCtl(t)) {
            LogPrint("<DMFT property set privacy enable ctrl to value  %d. \n", int(m_value));
            GetControlHooks().setPrivacyEnableCtrl(t, LONG(m_value));
            if (t->m_hSavePropertyKey2)
                WriterRegistryQWord(t->m_hSavePropertyKey2, L"CAMERA_PRIVACY", EncodeSavedValue(LONG(m_value), flags));
        }
    }
    SaveControlValue(m_hSaveKey ? m_hSaveKey : Key(t), m_set, m_id, m_value, flags,
                     m_bPowerLineOffDistinct || (t && t->m_bPowerLineOffDistinct));
}

// ---- callbacks ----

HRESULT CLegacyProperty::GetPowerLinePassThrough(KSPROPERTY *property, ULONG propertyLength, void *data,
                                                 ULONG dataLength, ULONG *bytesReturned, CZdDMFT *t)
{
    FunctionTrace trace("CLegacyProperty::GetPowerLinePassThrough");
    if (!t) return E_POINTER;
    // The driver is asked first. A saved PROC_POWERLINE value overrides its answer, and a driver
    // failure is returned only when nothing was saved.
    HRESULT driver = t->m_spIkscontrol
                         ? t->m_spIkscontrol->KsProperty(property, propertyLength, data, dataLength, bytesReturned)
                         : E_POINTER;
    LogPrint("<ZdDMFT> Get value from fw value : %d\n", int(Read<LONG>(data, dataLength, kStdValue)));
    LONG saved = 0;
    const bool haveSaved = ReadSavedLow(t, L"PROC_POWERLINE", &saved);
    if (haveSaved)
        Write<LONG>(data, dataLength, kStdValue, saved);
    else if (FAILED(driver))
        return driver; // nothing to answer with
    LogPrint("<ZdDMFT>After read registry value : %d\n", int(Read<LONG>(data, dataLength, kStdValue)));
    const LONG v = Read<LONG>(data, dataLength, kStdValue);
    LONG result;
    // With bit 0x8 only 1 and 2 pass, and anything else becomes m_defaultPowerLine. Otherwise 0
    // maps to 0 or 3 by m_bPowerLineOffDistinct, and the power-line-off flag forces 0. Example: a
    // driver value of 0 with no saved value and neither flag set answers 3.
    if (Word(t) & 0x8) {
        result = (v == 1 || v == 2) ? v : LONG(t->m_defaultPowerLine);
    } else {
        result = v == 0 ? (t->m_bPowerLineOffDistinct ? 0 : 3) : v;
        if (t->m_bPowerLineOff.load() == 1) result = 0;
    }
    Write<LONG>(data, dataLength, kStdValue, result);
    // Customer class 3, or a default-auto device, answers 1 under bit 0x8 and 3 otherwise whenever
    // no value is saved, overriding the mapping above.
    if ((t->CustomerClass() == 3 || t->m_bPowerLineDefaultAuto) && !haveSaved)
        Write<LONG>(data, dataLength, kStdValue, (Word(t) & 0x8) ? 1 : 3);
    LogPrint("<ZdDMFT> Get value from fw value : %d  to ap value : %d \n", int(v),
             int(Read<LONG>(data, dataLength, kStdValue)));
    SetReturned(bytesReturned, kStandardPayloadSize);
    return S_OK;
}

// Maps the application value to the firmware value in place. 3 stays 3 when
// m_bPowerLineOffDistinct or bit 0x8 is set, and becomes 0 otherwise. Under bit 0x8, anything but
// 1 or 2 fails before any state changes; for example, 0 gives E_FAIL.
HRESULT CLegacyProperty::SetPowerLinePassThrough(KSPROPERTY *, ULONG, void *data, ULONG dataLength, ULONG *, CZdDMFT *t)
{
    FunctionTrace trace("CLegacyProperty::SetPowerLinePassThrough");
    if (!t) return E_POINTER;
    const LONG v = Read<LONG>(data, dataLength, kStdValue);
    LONG fw = v;
    if (v == 3) fw = (t->m_bPowerLineOffDistinct || (Word(t) & 0x8)) ? 3 : 0;
    if ((Word(t) & 0x8) && fw != 1 && fw != 2) {
        LogPrint("<ZdDMFT> original set is %d, set value is %d , the value is out of range\n", int(v), int(fw));
        return E_FAIL;
    }
    t->m_bPowerLineOff = v == 0 ? 1 : 0;
    Write<LONG>(data, dataLength, kStdValue, fw);
    LogPrint("<ZdDMFT> Set value from ap value: %d to fw value: %d\n", int(v), int(fw));
    return NotHandledResult; // saved once the driver accepted the rewritten request
}

// Only the length is checked. A null buffer with enough length passes, so callers test data
// themselves.
HRESULT LegacySizeCheck(const char *name, ULONG dataLength, ULONG needed, ULONG *bytesReturned)
{
    LogPrint("[%05d][%02d:%02d:%03d][%s@%d] enter\n", 0, 0, 0, 0, name, __LINE__);
    if (dataLength < needed) {
        SetReturned(bytesReturned, needed);
        LogPrint("[%05d][%02d:%02d:%03d][%s@%d] more data\n", 0, 0, 0, 0, name, __LINE__);
        return kMoreData;
    }
    return S_OK;
}

namespace
{

// Describes one extended-unit control: the name used in logs, its registry value name, the unit
// selector, and the format string of the set log.
struct UnitControl {
    const char *name;
    LPCWSTR savedName;
    ULONG selector;
    const char *setLog;
};
const UnitControl kFrameRate = {"CLegacyProperty::GetFrameRateControl", L"FrameRateControlForProperty",
                                ZDR_EXT_FRAME_RATE_CTL,
                                "[%05d][%02d:%02d:%03d][%s@%d] set Frame rate control value, bFramerateCtrlValue %d\n"};
const UnitControl kDarkFrame = {"CLegacyProperty::GetDarkFrameControl", L"DarkFrameControlForProperty",
                                ZDR_EXT_DARK_FRAME_CTL,
                                "[%05d][%02d:%02d:%03d][%s@%d] set Dark Frame control value, bDarkframeCtrlValue %d\n"};

HRESULT SizeCheck(const char *name, void *, ULONG dataLength, ULONG needed, ULONG *bytesReturned)
{
    return LegacySizeCheck(name, dataLength, needed, bytesReturned);
}

// A saved registry DWORD takes precedence over asking the extended unit; with neither, 0 is
// answered. A null buffer with enough length still returns S_OK and 32 bytes.
HRESULT UnitGet(const UnitControl &c, void *data, ULONG dataLength, ULONG *bytesReturned, CZdDMFT *t)
{
    HRESULT hr = SizeCheck(c.name, data, dataLength, 32, bytesReturned);
    if (FAILED(hr)) return hr;
    if (data) {
        DWORD saved = 0;
        LONGLONG value = 0;
        if (t && t->m_hSavePropertyKey && ReadRegistryWord(t->m_hSavePropertyKey, c.savedName, &saved))
            value = saved;
        else if (t && t->m_pExtendedUnit)
            t->m_pExtendedUnit->GetValue(c.selector, &value);
        Write<LONG>(data, dataLength, kStdValue, LONG(value));
    }
    SetReturned(bytesReturned, 32);
    return S_OK;
}

HRESULT UnitSet(const UnitControl &c, void *data, ULONG dataLength, ULONG *bytesReturned, CZdDMFT *t)
{
    HRESULT hr = SizeCheck(c.name, data, dataLength, 32, bytesReturned);
    if (FAILED(hr)) return hr;
    SetReturned(bytesReturned, 32);
    if (!data) return S_OK;
    // Only the low byte is sent to the unit and saved, so a request of 257 becomes 1.
    const BYTE value = BYTE(Read<LONG>(data, dataLength, kStdValue));
    LogPrint(c.setLog, 0, 0, 0, 0, c.name, __LINE__, int(value));
    if (!t || !t->m_pExtendedUnit) return E_POINTER;
    hr = t->m_pExtendedUnit->SetValue(c.selector, value);
    // The registry is written only after the unit accepted the value, so the saved value follows
    // the unit.
    if (FAILED(hr)) return hr; // the unit refused: nothing saved
    WriterRegistryWord(t->m_hSavePropertyKey, c.savedName, value);
    return S_OK;
}

} // namespace

HRESULT CLegacyProperty::GetFrameRateControl(KSPROPERTY *, ULONG, void *d, ULONG l, ULONG *r, CZdDMFT *t)
{
    return UnitGet(kFrameRate, d, l, r, t);
}
HRESULT CLegacyProperty::SetFrameRateControl(KSPROPERTY *, ULONG, void *d, ULONG l, ULONG *r, CZdDMFT *t)
{
    return UnitSet(kFrameRate, d, l, r, t);
}
HRESULT CLegacyProperty::GetDarkFrameControl(KSPROPERTY *, ULONG, void *d, ULONG l, ULONG *r, CZdDMFT *t)
{
    return UnitGet(kDarkFrame, d, l, r, t);
}
HRESULT CLegacyProperty::SetDarkFrameControl(KSPROPERTY *, ULONG, void *d, ULONG l, ULONG *r, CZdDMFT *t)
{
    return UnitSet(kDarkFrame, d, l, r, t);
}

// Answers 16 bytes: 0, 1 and the transform's two capability words, or zeros for those words
// without a transform.
HRESULT CLegacyProperty::GetTamselCapabilityControl(KSPROPERTY *, ULONG, void *data, ULONG dataLength,
                                                    ULONG *bytesReturned, CZdDMFT *t)
{
    HRESULT hr = SizeCheck("CLegacyProperty::GetTamselCapabilityControl", data, dataLength, 16, bytesReturned);
    if (FAILED(hr)) return hr;
    if (data) {
        const ULONG reply[4] = {0, 1, t ? t->m_tamselCapability[0] : 0, t ? t->m_tamselCapability[1] : 0};
        for (int i = 0; i < 4; ++i)
            Write<ULONG>(data, dataLength, 4 * i, reply[i]);
    }
    SetReturned(bytesReturned, 16);
    return S_OK;
}

// The capability is read-only: every SET returns E_NOTIMPL.
HRESULT CLegacyProperty::SetTamselCapabilityControl(KSPROPERTY *, ULONG, void *, ULONG, ULONG *, CZdDMFT *)
{
    return E_NOTIMPL;
}

// Rescales the value already in the buffer as (v - 100) / 10. So 150 gives 5, and 95 gives 0
// because the division truncates toward zero.
HRESULT CLegacyProperty::TmShEdgeGetZoom(KSPROPERTY *, ULONG, void *data, ULONG dataLength, ULONG *bytesReturned,
                                         CZdDMFT *)
{
    HRESULT hr = LegacySizeCheck("CLegacyProperty::TmShEdgeGetZoom", dataLength, kStandardPayloadSize, bytesReturned);
    if (FAILED(hr)) return hr;
    if (data) Write<LONG>(data, dataLength, kStdValue, (Read<LONG>(data, dataLength, kStdValue) - 100) / 10);
    SetReturned(bytesReturned, kStandardPayloadSize);
    return S_OK;
}

// The inverse of the GET is v * 10 + 100, so 5 becomes 150. It is computed in 64 bits and clamped
// to the LONG range so large requests cannot wrap.
HRESULT CLegacyProperty::TmShEdgeSetZoom(KSPROPERTY *, ULONG, void *data, ULONG dataLength, ULONG *bytesReturned,
                                         CZdDMFT *)
{
    HRESULT hr = LegacySizeCheck("CLegacyProperty::TmShEdgeSetZoom", dataLength, kStandardPayloadSize, bytesReturned);
    if (FAILED(hr)) return hr;
    if (data) {
        const LONGLONG v = LONGLONG(Read<LONG>(data, dataLength, kStdValue)) * 10 + 100;
        Write<LONG>(data, dataLength, kStdValue, LONG(std::clamp<LONGLONG>(v, INT32_MIN, INT32_MAX)));
    }
    SetReturned(bytesReturned, kStandardPayloadSize);
    return S_OK;
}
