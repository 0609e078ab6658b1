// The transform's road to the camera's region-of-interest controls.
#include <ksmedia.h>

#include "core/ZdDMFT.h"
#include "runtime/logging.h"
#include "controls/roi.h"

// The standard UVC 1.5 region-of-interest control set.
DEFINE_GUID(PROPSETID_VIDCAP_CAMERACONTROL_REGION_OF_INTEREST_, 0x73E49E2A, 0x4E5C, 0x4A6E, 0x85, 0x89, 0x72, 0x9F,
            0x15, 0x4D, 0xC2, 0x6E);

namespace
{

HRESULT Timed(const char *name, HRESULT hr)
{
    Timer timer(name);
    timer.SetResult(hr);
    return hr;
}

} // namespace

HRESULT CZdDMFT::ROIControl(uint32_t code, RoiControlData *data, uint32_t *lock)
{
    FunctionTrace trace("CZdDMFT::ROIControl");
    if (!data || !lock) return E_POINTER;
    code &= 0xFF;
    if (code != kRoiGetMax && m_streamingState.load() != 2) return S_FALSE;
    LogPrint("m_ROIControlType = %d", int(m_ROIControlType));
    if (m_ROIControlType != 2) return S_FALSE;
    ExtUnitBase *unit = m_pExtendedUnit.get();
    if (code == kRoiGetMax) {
        BYTE mn[10] = {}, mx[10] = {}, st[10] = {}, df[10] = {};
        Timed("GetRange ZDR_EXT_ROI_CTL", unit ? unit->GetRangeBuffer(ZDR_EXT_ROI_CTL, mn, mx, st, df, 10) : E_POINTER);
        std::memcpy(data, mx, sizeof(RoiControlData));
        LONGLONG mode = 0;
        HRESULT hr =
            Timed("GetProperty ZDR_EXT_ROI_MODE_CTL", unit ? unit->GetValue(ZDR_EXT_ROI_MODE_CTL, &mode) : E_POINTER);
        *lock = SUCCEEDED(hr) && mode == 1 ? 1 : 0;
        LogPrint("<ROIControl> GET_MAX:(%d,%d,%d,%d) %d, lockROI:%d\n", int16_t(data->top), int16_t(data->left),
                 int16_t(data->bottom), int16_t(data->right), int(data->autoControls), int(*lock));
        m_roi.SetRoiMax(*data);
        m_roi.m_bLockRoi = int32_t(*lock);
        return S_FALSE;
    }
    if (code == kRoiGetCur) {
        BYTE buffer[10] = {};
        Timed("GetProperty ZDR_EXT_ROI_CTL", unit ? unit->GetBuffer(ZDR_EXT_ROI_CTL, buffer, 10) : E_POINTER);
        std::memcpy(data, buffer, sizeof(RoiControlData));
        LONGLONG mode = 0;
        HRESULT hr =
            Timed("GetProperty ZDR_EXT_ROI_MODE_CTL", unit ? unit->GetValue(ZDR_EXT_ROI_MODE_CTL, &mode) : E_POINTER);
        if (FAILED(hr)) {
            *lock = 0;
            return hr;
        }
        *lock = mode == 1 ? 1 : 0;
        return S_OK;
    }
    if (code == kRoiSetCur) {
        LogPrint("<DMFT> ROIControl set cur .\n");
        HRESULT lockHr = S_FALSE;
        if (int32_t(*lock) == m_roi.m_bLockRoi.load()) {
            LogPrint("<DMFT> Not need set lockROI\n");
        } else {
            LogPrint("<DMFT> Need set lockROI\n");
            lockHr = Timed("SetProperty ZDR_EXT_ROI_MODE_CTL",
                           unit ? unit->SetValue(ZDR_EXT_ROI_MODE_CTL, *lock ? 1 : 0) : E_POINTER);
        }
        LogPrint("<DMFT>-----Face ROI: %d %d %d %d %d:0x%08X \n", int16_t(data->top), int16_t(data->left),
                 int16_t(data->bottom), int16_t(data->right), int(data->autoControls), unsigned(lockHr));
        BYTE buffer[10];
        std::memcpy(buffer, data, sizeof(buffer)); // five little-endian 16-bit fields
        return Timed("SetProperty ZDR_EXT_ROI_CTL", unit ? unit->SetBuffer(ZDR_EXT_ROI_CTL, buffer, 10) : E_POINTER);
    }
    return S_FALSE;
}

bool CZdDMFT::HasROIControl()
{
    FunctionTrace trace("CZdDMFT::HasROIControl");
    if (m_dwVID == 0x0BDA && m_dwPID == 0x56A5) return false;
    KSPROPERTY request{PROPSETID_VIDCAP_CAMERACONTROL_REGION_OF_INTEREST_, 0, KSPROPERTY_TYPE_GET};
    BYTE answer[32] = {};
    ULONG returned = 0;
    HRESULT hr = m_spIkscontrol
                     ? m_spIkscontrol->KsProperty(&request, sizeof(request), answer, sizeof(answer), &returned)
                     : E_POINTER;
    if (SUCCEEDED(hr))
        LogPrint("<DMFT> Support uvc 1.5 standard ROI control.\n");
    else
        LogPrint("<DMFT> Not support uvc 1.5 standard ROI control, hr=0x%08X\n", unsigned(hr));
    m_ROIControlType = 1;
    ULONG length = 0;
    const bool extended = m_pExtendedUnit && SUCCEEDED(m_pExtendedUnit->GetControlLength(ZDR_EXT_ROI_CTL, &length));
    if (m_deviceConfig.EnableFaceAE != 1) {
        LogPrint("<DMFT> not support FaceAE.\n");
        if (extended) {
            LogPrint("<DMFT> Use Extended ROI control.\n");
            m_ROIControlType = 2;
            return true;
        }
    }
    if (SUCCEEDED(hr)) {
        LogPrint("<DMFT> Use uvc 1.5 standard ROI control.\n");
        return true;
    }
    if (extended) {
        LogPrint("<DMFT> Use Extended ROI control.\n");
        m_ROIControlType = 2;
        return true;
    }
    return false;
}

void CZdDMFT::CheckExposureControl()
{
    FunctionTrace trace("CZdDMFT::CheckExposureControl");
    m_bSupportExposureControl = 0;
    KSPROPERTY request{PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_EXPOSURE, KSPROPERTY_TYPE_GET};
    BYTE answer[40] = {};
    ULONG returned = 0;
    HRESULT hr = m_spIkscontrol
                     ? m_spIkscontrol->KsProperty(&request, sizeof(request), answer, sizeof(answer), &returned)
                     : E_POINTER;
    if (SUCCEEDED(hr)) {
        LogPrint("<DMFT> Support exposure control.\n");
        m_bSupportExposureControl = 1;
    } else {
        LogPrint("<DMFT> Not support exposure control.\n");
    }
}

RoiControlData *CZdDMFT::ConvertRegionToInput(RoiControlData *out, const RoiControlData *in)
{
    if (!out || !in) return out;
    const uint32_t iw = m_inputWidth.load(), ow = m_outputWidth.load(), ih = m_inputHeight.load(),
                   oh = m_outputHeight.load();
    const bool exempt = (m_dwVID == 0x04F2 && m_dwPID == 0xB7A0) || (m_dwVID == 0x13D3 && m_dwPID == 0x5524);
    if (iw && ow && ih && oh && !exempt && m_deviceConfig.Offer12MP == 0)
        return ConvertRegion(out, ow, oh, iw, ih, in, m_dwVID, m_dwPID);
    *out = *in;
    return out;
}
