// The transform's road to the camera's region-of-interest controls.
#include <ksmedia.h>

#include "core/ZdDMFT.h"
#include "runtime/logging.h"
#include "controls/roi.h"

namespace
{

// Records the result under the given name and passes it through unchanged. The call being measured
// is evaluated as the argument, so it has already finished when the Timer is built.
HRESULT Timed(const char *name, HRESULT hr)
{
    Timer timer(name);
    timer.SetResult(hr);
    return hr;
}

} // namespace

// Only the low 8 bits of the code are used. GET_MAX works in any streaming state; GET_CUR and
// SET_CUR need streaming state 2. All three need control type 2, and any other code or state
// returns S_FALSE. GET_MAX caches the range maximum and the lock flag in m_roi, and SET_CUR relies
// on that cached flag.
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
        // mx starts zeroed, so if the range read leaves it untouched, the region comes back all
        // zero.
        std::memcpy(data, mx, sizeof(RoiControlData));
        LONGLONG mode = 0;
        HRESULT hr =
            Timed("GetProperty ZDR_EXT_ROI_MODE_CTL", unit ? unit->GetValue(ZDR_EXT_ROI_MODE_CTL, &mode) : E_POINTER);
        *lock = SUCCEEDED(hr) && mode == 1 ? 1 : 0;
        LogPrint("<ROIControl> GET_MAX:(%d,%d,%d,%d) %d, lockROI:%d\n", int16_t(data->top), int16_t(data->left),
                 int16_t(data->bottom), int16_t(data->right), int(data->autoControls), int(*lock));
        m_roi.SetRoiMax(*data);
        m_roi.m_bLockRoi = int32_t(*lock);
        // S_FALSE even after a successful read and cache.
        return S_FALSE;
    }
    if (code == kRoiGetCur) {
        BYTE buffer[10] = {};
        Timed("GetProperty ZDR_EXT_ROI_CTL", unit ? unit->GetBuffer(ZDR_EXT_ROI_CTL, buffer, 10) : E_POINTER);
        std::memcpy(data, buffer, sizeof(RoiControlData));
        LONGLONG mode = 0;
        HRESULT hr =
            Timed("GetProperty ZDR_EXT_ROI_MODE_CTL", unit ? unit->GetValue(ZDR_EXT_ROI_MODE_CTL, &mode) : E_POINTER);
        // The region has already been copied out, but a failed mode read clears the lock and
        // returns that error.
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
        // The cached flag is refreshed only by GET_MAX, so the mode write is skipped when the
        // request matches the lock last read there.
        if (int32_t(*lock) == m_roi.m_bLockRoi.load()) {
            LogPrint("<DMFT> Not need set lockROI\n");
        } else {
            LogPrint("<DMFT> Need set lockROI\n");
            // lockHr is only logged: a failed mode write does not stop the region write, and the
            // caller gets the region write's result.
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

// A null argument returns out as given. The region is rescaled from the output frame to the input
// frame by ConvertRegion. It is copied unchanged when any dimension is zero, for the two exempt
// VID/PID pairs, or when Offer12MP is set.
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
