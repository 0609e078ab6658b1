// Getter and setter callbacks kept for controls no customer set-up installs: smart framing,
// light correction, face tracking, blur, and one laptop maker's controls on its own extension
// unit. Each answers a fixed reply size and refuses shorter buffers with the size it needs.
#include <cstring>

#include <ksmedia.h>

#include "core/ZdDMFT.h"
#include "runtime/logging.h"
#include "runtime/registry.h"
#include "controls/ksbuffer.h"
#include "controls/legacyrules.h"
#include "controls/property.h"

using namespace ksbuf;

namespace
{

// Reply sizes in bytes: every value getter reports 32, smart framing and light correction report
// 16, and background replacement reports 232. That last one covers the value field plus 100 UTF-16
// units starting at byte 28, which end at byte 228.
constexpr ULONG kValueReply = 32, kSmartReply = 16, kReplacementReply = 232;
constexpr size_t kReplacementImage = 28;
// Each character is written as two bytes, so the name occupies bytes 28 through 227 of the reply.
constexpr DWORD kReplacementImageChars = 100; // terminator included

// A null transform yields a null key, so every registry helper below silently skips its read or
// write instead of failing.
HKEY Key(CZdDMFT *t)
{
    return t ? t->m_hSavePropertyKey.Get() : nullptr;
}

// The value is zeroed first, so a caller that ignores the result still sees 0 when there is no key
// or the read fails. It returns true only when a key exists and the read succeeded.
bool ReadSaved(CZdDMFT *t, LPCWSTR name, DWORD *value)
{
    *value = 0;
    return Key(t) && ReadRegistryWord(Key(t), name, value);
}

// Nothing is written without a key, and the write's outcome is not reported back to the caller.
void Save(CZdDMFT *t, LPCWSTR name, DWORD value)
{
    if (Key(t)) WriterRegistryWord(Key(t), name, value);
}

// A unit is returned only when `HasUnit` accepts it. On a null result, `MakerGet` answers 0 and
// `MakerSet` fails with E_POINTER.
ExtUnitBase *MakerUnit(CZdDMFT *t)
{
    return t && HasUnit(t->m_pWevoUnit.get()) ? t->m_pWevoUnit.get() : nullptr;
}

// A 32-byte value reply: the size test, then `value()` at the standard value field.
template <class ValueOf>
HRESULT ValueReply(const char *name, void *data, ULONG dataLength, ULONG *bytesReturned, ValueOf value)
{
    // When the size test fails, its HRESULT and needed size go back unchanged. With a null `data`
    // that passed the test, `value()` is never called, so no registry or unit read happens. Only
    // the reply size is reported.
    HRESULT hr = LegacySizeCheck(name, dataLength, kValueReply, bytesReturned);
    if (FAILED(hr)) return hr;
    if (data) Write<LONG>(data, dataLength, kStdValue, LONG(value()));
    SetReturned(bytesReturned, kValueReply);
    return S_OK;
}

// The setter's byte: the size test, then the value field's low byte.
HRESULT TakeByte(const char *name, void *data, ULONG dataLength, ULONG *bytesReturned, BYTE *value)
{
    // The setter's byte comes from the same 32-byte layout as the getters' reply. For example, a
    // value field of 261 yields byte 5.
    HRESULT hr = LegacySizeCheck(name, dataLength, kValueReply, bytesReturned);
    if (FAILED(hr)) return hr;
    *value = data ? BYTE(Read<LONG>(data, dataLength, kStdValue)) : 0;
    // S_FALSE marks a request with no data. Callers then report their reply size and succeed
    // without touching the unit, the device or the registry.
    return data ? S_OK : S_FALSE;
}

// Smart framing and light correction: u32 0, then the saved switch twice.
HRESULT SmartReply(const char *name, LPCWSTR saved, const char *line, void *data, ULONG dataLength,
                   ULONG *bytesReturned, CZdDMFT *t, DWORD *kept)
{
    // Layout: bytes 0–3 are zero, and bytes 4–7 and 8–11 both carry the saved switch. Bytes 12–15
    // are left as the caller sent them. With nothing saved, both copies are 0.
    HRESULT hr = LegacySizeCheck(name, dataLength, kSmartReply, bytesReturned);
    if (FAILED(hr)) return hr;
    DWORD value = 0;
    // The log line is printed only when the saved switch was actually read.
    if (ReadSaved(t, saved, &value)) LogPrint(line, 0, 0, 0, 0, name, __LINE__, int(value));
    *kept = value;
    if (data) {
        Write<ULONG>(data, dataLength, 0, 0);
        Write<ULONG>(data, dataLength, 4, value);
        Write<ULONG>(data, dataLength, 8, value);
    }
    SetReturned(bytesReturned, kSmartReply);
    return S_OK;
}

// One of the maker's controls on its unit: the saved value, else the unit's.
struct MakerControl {
    const char *getName, *setName;
    LPCWSTR saved;
    ULONG selector;
    ULONG setReturned;
};
const MakerControl kFaceAE = {"CLegacyProperty::GetWEVOFaceAEControl", "CLegacyProperty::SetWEVOFaceAEControl",
                              L"WEVOFACEAEControlForProperty", 1, 32};
const MakerControl kHdr = {"CLegacyProperty::GetWEVOHDRControl", "CLegacyProperty::SetWEVOHDRControl",
                           L"WEVOHDRControlForProperty", 2, 32};
const MakerControl kWdr = {"CLegacyProperty::GetWEVOWDRControl", "CLegacyProperty::SetWEVOWDRControl",
                           L"WEVOWDRControlForProperty", 3, 32};
const MakerControl kBinning = {"CLegacyProperty::GetWEVO4CBinningControl", "CLegacyProperty::SetWEVO4CBinningControl",
                               L"WEVO4CBinningControlForProperty", 4, 32};
const MakerControl kShutter = {"CLegacyProperty::GetWEVOPrivacyShutterControl",
                               "CLegacyProperty::SetWEVOPrivacyShutterControl", L"dwOpenWEVOPrivacyShutterForProperty",
                               5, 32};
const MakerControl kEnforce = {"CLegacyProperty::GetWEVOEnforcePrivacyControl",
                               "CLegacyProperty::SetWEVOEnforcePrivacyControl", L"WEVOEnforcePrivacyControlForProperty",
                               6, 32};
const MakerControl kStaticRate = {"CLegacyProperty::GetWEVOStaticFramerateControl",
                                  "CLegacyProperty::SetWEVOStaticFramerateControl",
                                  L"WEVOStaticFramerateControlForProperty", 8, 8};
const MakerControl kAwbLock = {"CLegacyProperty::GetWEVOAWBLockControl", "CLegacyProperty::SetWEVOAWBLockControl",
                               L"WEVOAWBLockControlForProperty", 9, 8};
const MakerControl kTnr = {"CLegacyProperty::GetWEVOTNRControl", "CLegacyProperty::SetWEVOTNRControl",
                           L"WEVOTNRControlForProperty", 10, 8};

// The saved registry value wins over the unit's. Without a saved value, the unit is asked. A
// missing unit, or one that fails the read, gives 0.
HRESULT MakerGet(const MakerControl &c, void *data, ULONG dataLength, ULONG *bytesReturned, CZdDMFT *t)
{
    return ValueReply(c.getName, data, dataLength, bytesReturned, [&] {
        DWORD saved = 0;
        if (ReadSaved(t, c.saved, &saved)) return LONGLONG(saved);
        LONGLONG value = 0;
        if (ExtUnitBase *unit = MakerUnit(t); unit && FAILED(unit->GetValue(c.selector, &value))) value = 0;
        return value;
    });
}

// Writes the byte to the unit and saves it; a write the unit refused is not saved.
HRESULT MakerSet(const MakerControl &c, void *data, ULONG dataLength, ULONG *bytesReturned, CZdDMFT *t,
                 BYTE *written = nullptr)
{
    BYTE value = 0;
    HRESULT hr = TakeByte(c.setName, data, dataLength, bytesReturned, &value);
    if (FAILED(hr)) return hr;
    if (hr == S_FALSE) {
        SetReturned(bytesReturned, c.setReturned);
        return S_OK;
    }
    ExtUnitBase *unit = MakerUnit(t);
    // Without a usable unit the set fails with E_POINTER, and nothing is saved.
    hr = unit ? unit->SetValue(c.selector, value) : E_POINTER;
    if (FAILED(hr)) return hr;
    Save(t, c.saved, value);
    if (written) *written = value;
    SetReturned(bytesReturned, c.setReturned);
    return S_OK;
}

// The maker's power-line and backlight controls go to the device's proc-amp and are saved twice.
struct ProcAmpControl {
    const char *getName, *setName;
    LPCWSTR saved, procSaved;
    long procAmpId;
    const char *okLine, *failLine;
};
const ProcAmpControl kPowerLine = {"CLegacyProperty::GetWEVOPowerLineControl",
                                   "CLegacyProperty::SetWEVOPowerLineControl",
                                   L"WEVOPowerLineControlForProperty",
                                   L"PROC_POWERLINE",
                                   13,
                                   "[%05d][%02d:%02d:%03d][%s@%d] set PowerLine control value OK, Value %d\r\n\n",
                                   "[%05d][%02d:%02d:%03d][%s@%d] set PowerLine control value fail, Value %d\r\n\n"};
const ProcAmpControl kBackLight = {"CLegacyProperty::GetWEVOBackLightControl",
                                   "CLegacyProperty::SetWEVOBackLightControl",
                                   L"WEVOBackLightControlForProperty",
                                   L"PROC_BACKLIGHT",
                                   VideoProcAmp_BacklightCompensation,
                                   "[%05d][%02d:%02d:%03d][%s@%d] set BackLight control value OK, Value %d\r\n\n",
                                   "[%05d][%02d:%02d:%03d][%s@%d] set BackLight control value fail, Value %d\r\n\n"};

// `sent` is what the device receives and `value` is what gets logged and saved. They differ only
// for power line. The device is called with flags 0, and its result is logged before anything else
// happens.
HRESULT ProcAmpSet(const ProcAmpControl &c, ULONG *bytesReturned, CZdDMFT *t, LONG sent, BYTE value)
{
    IAMVideoProcAmp *procAmp = t ? t->m_spVideoProcAmp.Get() : nullptr;
    const HRESULT hr = procAmp ? procAmp->Set(c.procAmpId, sent, 0) : E_POINTER;
    LogPrint(SUCCEEDED(hr) ? c.okLine : c.failLine, 0, 0, 0, 0, c.setName, __LINE__, int(value));
    if (FAILED(hr)) return hr; // the device refused: nothing kept or saved
    Save(t, c.saved, value);
    // The second copy is stored as a QWORD under the proc-amp name, alongside the DWORD written by
    // `Save`.
    if (Key(t)) WriterRegistryQWord(Key(t), c.procSaved, value);
    SetReturned(bytesReturned, kValueReply);
    return hr;
}

} // namespace

// Reads the same `FaceTrackControl` entry as `GetFaceTrackControl`, so both getters reflect one
// saved switch. The transform's copy is refreshed only when the reply succeeded.
HRESULT CLegacyProperty::GetTamselSmartFramingControl(KSPROPERTY *, ULONG, void *d, ULONG l, ULONG *r, CZdDMFT *t)
{
    DWORD kept = 0;
    HRESULT hr = SmartReply("CLegacyProperty::GetTamselSmartFramingControl", L"FaceTrackControl",
                            "[%05d][%02d:%02d:%03d][%s@%d] dwFaceTrackControl = %d\r\n\n", d, l, r, t, &kept);
    if (SUCCEEDED(hr) && t) t->m_faceTrackControl = kept;
    return hr;
}

HRESULT CLegacyProperty::GetTamselLightCorrectControl(KSPROPERTY *, ULONG, void *d, ULONG l, ULONG *r, CZdDMFT *t)
{
    DWORD kept = 0;
    HRESULT hr = SmartReply("CLegacyProperty::GetTamselLightCorrectControl", L"LightCorrectControl",
                            "[%05d][%02d:%02d:%03d][%s@%d] dwLightCorrectControl = %d\r\n\n", d, l, r, t, &kept);
    // The light-correction switch is kept on the transform as a signed 32-bit value.
    if (SUCCEEDED(hr) && t) t->m_lightCorrectState = int32_t(kept);
    return hr;
}

// Any non-zero saved value is reported as 1. No key, no entry, or a zero entry are all reported as
// 0.
HRESULT CLegacyProperty::GetFaceTrackControl(KSPROPERTY *, ULONG, void *d, ULONG l, ULONG *r, CZdDMFT *t)
{
    return ValueReply("CLegacyProperty::GetFaceTrackControl", d, l, r, [&] {
        DWORD v = 0;
        return ReadSaved(t, L"FaceTrackControl", &v) && v ? 1 : 0;
    });
}

// The registry name depends on the transform's blur-support flag. A null transform falls back to
// `OpenBlurForProperty`, whose read then finds no key and reports 0.
HRESULT CLegacyProperty::GetBlurControl(KSPROPERTY *, ULONG, void *d, ULONG l, ULONG *r, CZdDMFT *t)
{
    return ValueReply("CLegacyProperty::GetBlurControl", d, l, r, [&] {
        DWORD v = 0;
        ReadSaved(t, t && t->m_bBlurControlSupported ? L"OpenRGBBlurForProperty" : L"OpenBlurForProperty", &v);
        return LONGLONG(v);
    });
}

// Expands to a getter and setter pair that forward to `MakerGet` and `MakerSet` with the given
// row. Enforce privacy is written out by hand below because its setter also records the byte on
// the transform.
#define MAKER_PAIR(Name, row)                                                                                          \
    HRESULT CLegacyProperty::GetWEVO##Name##Control(KSPROPERTY *, ULONG, void *d, ULONG l, ULONG *r, CZdDMFT *t)       \
    {                                                                                                                  \
        return MakerGet(row, d, l, r, t);                                                                              \
    }                                                                                                                  \
    HRESULT CLegacyProperty::SetWEVO##Name##Control(KSPROPERTY *, ULONG, void *d, ULONG l, ULONG *r, CZdDMFT *t)       \
    {                                                                                                                  \
        return MakerSet(row, d, l, r, t);                                                                              \
    }

MAKER_PAIR(FaceAE, kFaceAE)
MAKER_PAIR(HDR, kHdr)
MAKER_PAIR(WDR, kWdr)
MAKER_PAIR(4CBinning, kBinning)
MAKER_PAIR(PrivacyShutter, kShutter)
MAKER_PAIR(StaticFramerate, kStaticRate)
MAKER_PAIR(AWBLock, kAwbLock)
MAKER_PAIR(TNR, kTnr)

HRESULT CLegacyProperty::GetWEVOEnforcePrivacyControl(KSPROPERTY *, ULONG, void *d, ULONG l, ULONG *r, CZdDMFT *t)
{
    return MakerGet(kEnforce, d, l, r, t);
}

HRESULT CLegacyProperty::SetWEVOEnforcePrivacyControl(KSPROPERTY *, ULONG, void *d, ULONG l, ULONG *r, CZdDMFT *t)
{
    BYTE written = 0;
    HRESULT hr = MakerSet(kEnforce, d, l, r, t, &written);
    // `MakerSet` also returns S_OK for a request without data, when `written` stays 0. Testing `d`
    // keeps that case from clearing the transform's flag.
    if (hr == S_OK && d && t) t->m_wevoEnforcePrivacy = written;
    return hr;
}

HRESULT CLegacyProperty::GetWEVOSoftSkinControl(KSPROPERTY *, ULONG, void *d, ULONG l, ULONG *r, CZdDMFT *t)
{
    return ValueReply("CLegacyProperty::GetWEVOSoftSkinControl", d, l, r, [&] {
        DWORD v = 0;
        ReadSaved(t, L"dwOpenWEVOSoftSkinForProperty", &v);
        return LONGLONG(v);
    });
}

// The saved registry value wins. Without one, the transform's atomic stream-pause value is
// reported, or 0 with no transform.
HRESULT CLegacyProperty::GetWEVOStreamPauseControl(KSPROPERTY *, ULONG, void *d, ULONG l, ULONG *r, CZdDMFT *t)
{
    return ValueReply("CLegacyProperty::GetWEVOStreamPauseControl", d, l, r, [&] {
        DWORD v = 0;
        if (ReadSaved(t, L"WEVOStreamPauseControlForProperty", &v)) return LONGLONG(v);
        return t ? LONGLONG(t->m_wevoStreamPause.load()) : 0;
    });
}

HRESULT CLegacyProperty::SetWEVOStreamPauseControl(KSPROPERTY *, ULONG, void *d, ULONG l, ULONG *r, CZdDMFT *t)
{
    BYTE value = 0;
    HRESULT hr = TakeByte("CLegacyProperty::SetWEVOStreamPauseControl", d, l, r, &value);
    if (FAILED(hr)) return hr;
    // The transform's flag is updated before saving, so it changes even when there is no key to
    // save to. With no data, nothing changes and 32 bytes are still reported.
    if (hr == S_OK && t) {
        t->m_wevoStreamPause = value;
        Save(t, L"WEVOStreamPauseControlForProperty", value);
    }
    SetReturned(r, kValueReply);
    return S_OK;
}

HRESULT CLegacyProperty::GetWEVOPowerLineControl(KSPROPERTY *, ULONG, void *d, ULONG l, ULONG *r, CZdDMFT *t)
{
    return ValueReply(kPowerLine.getName, d, l, r, [&] {
        DWORD v = 0;
        if (ReadSaved(t, kPowerLine.saved, &v)) return LONGLONG(v);
        return t ? LONGLONG(t->m_wevoPowerLine) : 0;
    });
}

HRESULT CLegacyProperty::SetWEVOPowerLineControl(KSPROPERTY *, ULONG, void *d, ULONG l, ULONG *r, CZdDMFT *t)
{
    BYTE value = 0;
    HRESULT hr = TakeByte(kPowerLine.setName, d, l, r, &value);
    if (FAILED(hr)) return hr;
    if (hr == S_FALSE) {
        SetReturned(r, kValueReply);
        return S_OK;
    }
    // Only 1 and 2 reach the device as they are; any other byte is sent as 0. The byte itself is
    // still saved and kept, so 3 sends 0 to the device but saves 3.
    hr = ProcAmpSet(kPowerLine, r, t, value == 1 || value == 2 ? value : 0, value);
    // `t` is non-null here, because `ProcAmpSet` returns E_POINTER when the transform is missing.
    if (SUCCEEDED(hr)) t->m_wevoPowerLine = value;
    return hr;
}

HRESULT CLegacyProperty::GetWEVOBackLightControl(KSPROPERTY *, ULONG, void *d, ULONG l, ULONG *r, CZdDMFT *t)
{
    return ValueReply(kBackLight.getName, d, l, r, [&] {
        DWORD v = 0;
        if (ReadSaved(t, kBackLight.saved, &v)) return LONGLONG(v);
        return t ? LONGLONG(t->m_wevoBackLight.load()) : 0;
    });
}

HRESULT CLegacyProperty::SetWEVOBackLightControl(KSPROPERTY *, ULONG, void *d, ULONG l, ULONG *r, CZdDMFT *t)
{
    BYTE value = 0;
    HRESULT hr = TakeByte(kBackLight.setName, d, l, r, &value);
    if (FAILED(hr)) return hr;
    if (hr == S_FALSE) {
        SetReturned(r, kValueReply);
        return S_OK;
    }
    // Backlight sends the byte to the device unchanged.
    hr = ProcAmpSet(kBackLight, r, t, value, value);
    if (SUCCEEDED(hr)) t->m_wevoBackLight = value;
    return hr;
}

HRESULT CLegacyProperty::GetWEVOCapabilitiesControl(KSPROPERTY *, ULONG, void *d, ULONG l, ULONG *r, CZdDMFT *)
{
    // Always the same fixed value, with no registry, unit or transform lookup.
    return ValueReply("CLegacyProperty::GetWEVOCapabilitiesControl", d, l, r, [] { return 0x7FFF; });
}

// Writing capabilities is refused, and no reply size is reported.
HRESULT CLegacyProperty::SetWEVOCapabilitiesControl(KSPROPERTY *, ULONG, void *, ULONG, ULONG *, CZdDMFT *)
{
    return E_NOTIMPL;
}

HRESULT CLegacyProperty::GetWEVOBackgroundReplacementControl(KSPROPERTY *, ULONG, void *d, ULONG l, ULONG *r,
                                                             CZdDMFT *t)
{
    // This is the only getter here with a 232-byte reply. Callers sizing for 32 bytes get the
    // "more data" answer.
    HRESULT hr = LegacySizeCheck("CLegacyProperty::GetWEVOBackgroundReplacementControl", l, kReplacementReply, r);
    if (FAILED(hr)) return hr;
    if (d) {
        DWORD value = 0;
        // An unsaved value is reported as 0 because `ReadSaved` zeroes it first.
        ReadSaved(t, L"WEVOBackgroundReplacementControlForProperty", &value);
        Write<LONG>(d, l, kStdValue, LONG(value));
        WCHAR image[kReplacementImageChars] = {};
        // The buffer is cleared again after a failed read, so a partly filled name never reaches
        // the reply.
        if (!Key(t) || !ReadRegistrySZ(Key(t), L"WEVOBackgroundReplacementImage", image, kReplacementImageChars))
            std::memset(image, 0, sizeof(image));
        // UTF-16 on the wire, whatever the width of wchar_t here.
        for (DWORD i = 0; i < kReplacementImageChars; ++i)
            Write<uint16_t>(d, l, kReplacementImage + 2 * i, uint16_t(image[i]));
    }
    SetReturned(r, kReplacementReply);
    return S_OK;
}
