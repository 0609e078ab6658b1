// Saved control values as the transform uses them: replayed at set-up (IR privacy included),
// the stream-state record, and the basic picture settings reset once per camera.
#include <ksmedia.h>

#include "core/ZdDMFT.h"
#include "device/vendorcmd.h"
#include "runtime/logging.h"
#include "runtime/registry.h"
#include "controls/ksbuffer.h"
#include "controls/savedvalues.h"

using namespace ksbuf;

namespace
{

// ReadQ returns false for a null key, a null or empty name, or a failed read, so callers simply
// skip the restore.
bool ReadQ(HKEY key, LPCWSTR name, ULONGLONG *value)
{
    return key && name && name[0] && ReadRegistryQWord(key, name, value);
}

} // namespace

// The saved CAMERA_PRIVACY value is replayed only when it exists, the privacy type is outside
// 3..6, and the hooks report that privacy enable is supported. Only its low 32 bits are sent.
void CZdDMFT::RestoreIRPrivacyControl()
{
    FunctionTrace trace("CZdDMFT::RestoreIRPrivacyControl");
    ULONGLONG q = 0;
    if (!ReadQ(m_hSavePropertyKey, L"CAMERA_PRIVACY", &q)) return;
    LogPrint("<DMFT>camera control IR Privacy\n");
    if (IsPrivacyType3To6() || !GetControlHooks().isSupportPrivacyEnableCtl(this)) return;
    LogPrint("<DMFT property set privacy enable ctrl to value  %d. \n", int(uint32_t(q)));
    GetControlHooks().setPrivacyEnableCtrl(this, LONG(uint32_t(q)));
}

void CZdDMFT::UpdateStreamStateForRegistry(uint32_t state, uint32_t fixFlag)
{
    FunctionTrace trace("CZdDMFT::UpdateStreamStateForRegistry");
    // Only the low 16 bits of the state are stored under "Stream". The companion key's "Stream"
    // value is read back below for the same purpose.
    if (m_hSavePropertyKey) WriterRegistryWord(m_hSavePropertyKey, L"Stream", state & 0xFFFF);
    // For an IR camera entering state 1 with face-auth alternate illumination on, face-auth mode 2
    // is recorded in both keys that exist.
    if (m_bIsIRCamera && state == 1 && m_bFaceAuthAltIllumination.load()) {
        if (m_hSavePropertyKey) WriterRegistryQWord(m_hSavePropertyKey, L"EXT_FACEAUTHMODE", 2);
        if (m_hSavePropertyKey2) WriterRegistryQWord(m_hSavePropertyKey2, L"EXT_FACEAUTHMODE", 2);
    }
    // The vendor-memory step below applies only to this vendor id and these two product ids.
    if (!(m_dwVID == 0x04F2 && (m_dwPID == 0xB6CB || m_dwPID == 0xB7BB))) return;
    DWORD companion = 0;
    if (m_hSavePropertyKey2) ReadRegistryWord(m_hSavePropertyKey2, L"Stream", &companion);
    // The step needs this camera in state 1, the companion key's stream also at 1, and a nonzero
    // fixFlag. A companion key that cannot be read leaves companion at 0, so the step is skipped.
    if (state != 1 || companion != 1 || fixFlag == 0) return;
    // Each write is derived only from a byte that was read.
    for (const auto &step : {std::pair<USHORT, BYTE>{0x40, 0xF7}, std::pair<USHORT, BYTE>{0x41, 0xFB}}) {
        BYTE b = 0;
        // Each byte is read, masked with AND and written back, so bits can only be cleared. A
        // failed read stops the loop, leaving later addresses untouched. The write's result is not
        // checked.
        if (FAILED(cmdXMemReadByteAt(m_pVendorCmdUnit.get(), m_hVendorCmdMutex, 0x4100, step.first, &b))) return;
        cmdXMemWriteByteAt(m_pVendorCmdUnit.get(), m_hVendorCmdMutex, 0x4100, step.first, BYTE(b & step.second));
    }
}

void CZdDMFT::WriteDefaultZoom()
{
    // The key must be non-null. ResetBasicSettings checks this before calling.
    WriterRegistryQWord(m_hSavePropertyKey, L"CAMERA_ZOOM", 100);
}

// ResetControlToDefault reads the control's range, sets its default with the returned caps flags,
// and saves the encoded default only after the device accepts it. defaultValue is filled in even
// when the Set then fails.
HRESULT CZdDMFT::ResetControlToDefault(LONG id, LPCWSTR name, int32_t *defaultValue)
{
    LONG mn = 0, mx = 0, st = 0, df = 0, caps = 0;
    HRESULT hr = m_spVideoProcAmp->GetRange(id, &mn, &mx, &st, &df, &caps);
    if (FAILED(hr)) {
        LogPrint("%ls GetRange Fail %#X\n", name, unsigned(hr));
        return hr;
    }
    LogPrint("Get %ls Default:%d, Flag:%d\n", name, int(df), int(caps));
    if (defaultValue) *defaultValue = int32_t(df);
    hr = m_spVideoProcAmp->Set(id, df, caps);
    if (FAILED(hr)) {
        LogPrint("Reset %ls Fail %#X\n", name, unsigned(hr));
        return hr; // refused: the saved value stays
    }
    LogPrint("Reset %ls Success\n", name);
    WriterRegistryQWord(m_hSavePropertyKey, name, EncodeSavedValue(LONG(df), ULONG(caps)));
    return hr;
}

HRESULT CZdDMFT::ResetEVCompensation()
{
    BYTE data[56] = {};
    KSPROPERTY request{KSPROPERTYSETID_ExtendedCameraControl, KSPROPERTY_CAMERACONTROL_EXTENDED_EVCOMPENSATION,
                       KSPROPERTY_TYPE_GET};
    // The lambda fills the extended-property header: version 1, pin 0xFFFFFFFF, size 56, result 0,
    // then the flags and capability words.
    auto header = [&](ULONGLONG flags, ULONGLONG caps) {
        Write<ULONG>(data, 56, 0, 1);
        Write<ULONG>(data, 56, 4, 0xFFFFFFFF);
        Write<ULONG>(data, 56, 8, 56);
        Write<ULONG>(data, 56, 12, 0);
        Write<ULONGLONG>(data, 56, 16, flags);
        Write<ULONGLONG>(data, 56, 24, caps);
    };
    header(0, 0);
    ULONG returned = 0;
    if (!m_spIkscontrol) return E_POINTER;
    HRESULT hr = m_spIkscontrol->KsProperty(&request, sizeof(request), data, sizeof(data), &returned);
    LogPrint("<EVCOM> Get EVCOMPENSATION hr=0x%08X\n", unsigned(hr));
    // A failed GET leaves EV compensation untouched.
    if (FAILED(hr)) return hr;
    const ULONGLONG flags = Read<ULONGLONG>(data, 56, 16), caps = Read<ULONGLONG>(data, 56, 24);
    const ULONG mode = Read<ULONG>(data, 56, 32);
    const LONG mn = Read<LONG>(data, 56, 36), mx = Read<LONG>(data, 56, 40), value = Read<LONG>(data, 56, 44);
    LogPrint("ulTempBytesReturned=%d\n", int(returned));
    LogPrint("<EVCOM> HEADER Flags=%d", int(flags));
    LogPrint("<EVCOM> HEADER Capability=%d", int(caps));
    LogPrint("<EVCOM> Mode=%d", int(mode));
    LogPrint("<EVCOM> Min=%d", int(mn));
    LogPrint("<EVCOM> Max=%d", int(mx));
    LogPrint("<EVCOM> Value=%d", int(value));
    // The buffer is cleared so the SET carries only the fields rewritten below. Flags, capability,
    // mode and bounds are echoed from the GET, and the value is forced to 0.
    std::memset(data, 0, sizeof(data));
    header(flags, caps);
    Write<ULONG>(data, 56, 32, mode);
    Write<LONG>(data, 56, 36, mn);
    Write<LONG>(data, 56, 40, mx);
    Write<LONG>(data, 56, 44, 0);
    request.Flags = KSPROPERTY_TYPE_SET;
    hr = m_spIkscontrol->KsProperty(&request, sizeof(request), data, sizeof(data), &returned);
    LogPrint("<EVCOM> Set EVCOMPENSATION hr=0x%08X\n", unsigned(hr));
    return hr;
}

HRESULT CZdDMFT::ResetBasicSettings()
{
    FunctionTrace trace("CZdDMFT::ResetBasicSettings");
    // Once both pointers exist, the result is always S_OK. Each reset's failure is only logged,
    // and later resets still run. Zoom is reset first, then saturation, contrast, sharpness and
    // brightness, then EV compensation.
    if (!m_spVideoProcAmp || !m_hSavePropertyKey) return E_POINTER;
    WriteDefaultZoom();
    ResetControlToDefault(KSPROPERTY_VIDEOPROCAMP_SATURATION, L"PROC_SATURATION", &m_defaultSaturation);
    ResetControlToDefault(KSPROPERTY_VIDEOPROCAMP_CONTRAST, L"PROC_CONTRAST", &m_defaultContrast);
    ResetControlToDefault(KSPROPERTY_VIDEOPROCAMP_SHARPNESS, L"PROC_SHARPNESS", &m_defaultSharpness);
    ResetControlToDefault(KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, L"PROC_BRIGHTNESS", &m_defaultBrightness);
    ResetEVCompensation();
    return S_OK;
}
