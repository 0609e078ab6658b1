#include "processing/vp_rotate.h"

#include <ksmedia.h>

#include "ZdDMFT.h"
#include "customize/customerclass.h"
#include "pins/formatcodes.h"
#include "processing/samplemanager.h"
#include "processing/vphelpers.h"

namespace
{

constexpr ULONG kPropRoll = 2;

LONG Scaled(LONG v, float s)
{
    return LONG(float(v) * s);
}
LONG Unscaled(LONG v, float s)
{
    return LONG(float(v) / s);
}

} // namespace

bool RotationGeometry::Make(UINT32 width, UINT32 height, RotationGeometry *out)
{
    if (width == 0 || height == 0 || height > width) return false;
    out->W = int32_t(width);
    out->H = int32_t(height);
    out->s = float(height) / float(width);
    out->I = int32_t(double(height) / (double(width) / double(height)));
    out->J = (out->W - out->I) / 2;
    return true;
}

RECT RotationGeometry::Forward(int q, const RECT &r) const
{
    switch (q) {
    case 1:
        return {J + I - Scaled(r.bottom, s), Scaled(r.left, s), J + I - Scaled(r.top, s), Scaled(r.right, s)};
    case 2:
        return {W - r.right, H - r.bottom, W - r.left, H - r.top};
    case 3:
        return {Scaled(r.top, s) + J, H - Scaled(r.right, s), Scaled(r.bottom, s) + J, H - Scaled(r.left, s)};
    default:
        return r;
    }
}

RECT RotationGeometry::Backward(int q, const RECT &r) const
{
    switch (q) {
    case 1:
        return {Unscaled(r.top, s), Unscaled(J + I - r.right, s), Unscaled(r.bottom, s), Unscaled(J + I - r.left, s)};
    case 2:
        return {W - r.right, H - r.bottom, W - r.left, H - r.top};
    case 3:
        return {Unscaled(H - r.bottom, s), Unscaled(r.left - J, s), Unscaled(H - r.top, s), Unscaled(r.right - J, s)};
    default:
        return r;
    }
}

VP_Rotate::VP_Rotate(CZdDMFT *transform) : CBaseVideoProcessor(PROPSETID_VIDCAP_CAMERACONTROL, kPropRoll), m_spDMFT(transform)
{
    m_name = "VP_Rotate";
    m_priority = PRIORITY_3;
    LOG_PREFIXED("VP_Rotate Constructor");
}

VP_Rotate::~VP_Rotate()
{
    m_videoProcess.MftShutdown();
    m_spDMFT.Reset();
}

int VP_Rotate::QuarterTurns()
{
    CAutoLock lock(m_lock);
    return (m_curValue + m_customRotateValue) % 4;
}

// Under m_lock.
void VP_Rotate::UpdateEnable(bool propertyDiffers)
{
    m_propertyDiffers = propertyDiffers;
    m_PropertyEnable = (propertyDiffers || (m_curValue + m_customRotateValue) % 4 > 0) ? 1 : 0;
    SetEnableProcess(m_PropertyEnable && !m_DisableByMJPEG.load());
}

void VP_Rotate::OnPropertyChange(BaseProperty *property)
{
    if (!property || property->Set() != PROPSETID_VIDCAP_CAMERACONTROL || property->Id() != kPropRoll) return;
    PropertyRange range;
    LONGLONG value = 0;
    property->GetRange(&range, &value);
    SetRollValue(int32_t(value), int32_t(range.defaultValue));
}

void VP_Rotate::SetRollValue(int32_t value, int32_t defaultValue)
{
    CAutoLock lock(m_lock);
    m_curValue = value;
    UpdateEnable(value != defaultValue);
}

void VP_Rotate::SetCustomRotateValue(int32_t quarterTurns)
{
    CAutoLock lock(m_lock);
    m_customRotateValue = quarterTurns;
    UpdateEnable(m_propertyDiffers);
}

HRESULT VP_Rotate::ChangeMediaType(IMFMediaType *type)
{
    LOG_PREFIXED("enter");
    m_dstFormat = FormatCodeOf(type);
    LOG_PREFIXED("dstFormat %d", int(m_dstFormat.load()));
    {
        CAutoLock lock(m_lock);
        m_DisableByMJPEG = (m_dstFormat == FMT_MJPG && CustomerClassOf(m_spDMFT.Get()) == QJ_MARQUEL_CLASS) ? 1 : 0;
        UpdateEnable(m_propertyDiffers);
        LOG_PREFIXED(m_bEnableProcess ? "Rotate enable, m_DisableByMJPEG = %d, m_PropertyEnable = %d"
                                      : "Rotate disable, m_DisableByMJPEG = %d, m_PropertyEnable = %d",
                     int(m_DisableByMJPEG.load()), int(m_PropertyEnable));
    }
    HandWrapperDevice(&m_videoProcess, m_spDMFT.Get(), m_pOutPin);
    return S_OK;
}

BOOL VP_Rotate::GetEnableProcess()
{
    if (CrashedAnswer()) return FALSE;
    const bool enabled = m_bEnableProcess.load() != 0;
    LOG_PREFIXED(enabled ? "Rotate Enable" : "Rotate Disable");
    return enabled;
}

HRESULT VP_Rotate::Process(ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR)
{
    LOG_PREFIXED("enter");
    return E_NOTIMPL;
}

HRESULT VP_Rotate::Process(CSampleManager *frame)
{
    return ProcessHeldFrame(frame, m_name, [this](IMFSample *sample, IMFMediaType *type, std::vector<RECT> *faces) {
        return ProcessFrame(sample, type, faces);
    });
}

HRESULT VP_Rotate::Process(IMFSample **sample, IMFMediaType *type)
{
    if (!sample || !*sample) return E_POINTER;
    std::vector<RECT> faces;
    return ProcessFrame(*sample, type, &faces);
}

HRESULT VP_Rotate::ProcessFrame(IMFSample *sample, IMFMediaType *type, std::vector<RECT> *faces)
{
    FunctionTrace trace("VP_Rotate::Process");
    int q;
    {
        CAutoLock lock(m_lock);
        LOG_PREFIXED("curValue = %d, customRotateValue = %d", m_curValue, m_customRotateValue);
        q = (m_curValue + m_customRotateValue) % 4;
    }
    if (q <= 0) {
        LOG_PREFIXED("No need to rotate");
        return S_OK;
    }
    LOG_PREFIXED("Video Processor MFT Rotate");
    UINT32 width = 0, height = 0;
    FrameSizeOf(type, &width, &height);
    LOG_PREFIXED("enter, width %d, height %d", int(width), int(height));
    const GUID subtype = SubtypeOrYuy2(type);
    const UINT32 format = UINT32(SubtypeToFormatCode(subtype));
    LOG_PREFIXED("format = %x", format);
    if (format != FMT_NV12 && format != FMT_YUY2) return S_OK; // compressed frames pass as they came
    RotationGeometry geometry;
    // A frame taller than wide has no place for the turned picture: it is refused.
    if (!RotationGeometry::Make(width, height, &geometry)) return MF_E_INVALIDMEDIATYPE;

    std::lock_guard<std::mutex> processing(m_processLock);
    HRESULT hr = PrepareWrapper(&m_videoProcess, &m_lock, &m_width, &m_height, subtype, width, height);
    LOG_PREFIXED("RotateValue = %d", q);
    if (SUCCEEDED(hr)) hr = m_videoProcess.SetRotation(UINT32(q) * 90);
    if (SUCCEEDED(hr)) hr = m_videoProcess.ProcessSample(sample);
    if (FAILED(hr)) {
        ResetWrapper(&m_videoProcess, &m_lock, &m_width, &m_height);
        return hr;
    }
    *faces = MapFaces(q, geometry);
    LOG_PREFIXED("VP_Rotate::Process ok");
    return S_OK;
}

std::vector<RECT> VP_Rotate::MapFaces(int q, const RotationGeometry &g)
{
    FunctionTrace trace("VP_Rotate::ProcessROI");
    std::vector<RECT> mapped;
    bool has = false;
    {
        CAutoLock roi(g_RoiStateLock);
        if (m_spDMFT && m_spDMFT->m_algSharedData.bRoiValid && !m_spDMFT->vFaceRoi.empty()) {
            has = true;
            int index = 0;
            for (const RECT &face : m_spDMFT->vFaceRoi) {
                const RECT r = g.Forward(q, face);
                LOG_PREFIXED("Process Face[%d] ROI : (%d, %d, %d, %d) ", index++, int(r.left), int(r.top), int(r.right),
                             int(r.bottom));
                mapped.push_back(r);
            }
        }
    }
    SetProcessedROIs(mapped, has);
    return mapped;
}

bool VP_Rotate::SupportTouchROI()
{
    return GetEnableProcess() && m_spDMFT && m_spDMFT->m_bExposureModeAuto;
}

bool VP_Rotate::ProcessTouchROI(UINT32 width, UINT32 height, const RECT *in, RECT *out)
{
    const int q = QuarterTurns();
    RotationGeometry g;
    if (q < 1 || q > 3 || !in || !out || !RotationGeometry::Make(width, height, &g)) return false;
    *out = g.Forward(q, *in);
    LOG_PREFIXED("Process Touch ROI : (%d, %d, %d, %d) ", int(out->left), int(out->top), int(out->right),
                 int(out->bottom));
    return true;
}

bool VP_Rotate::ProcessROIControl(UINT32 width, UINT32 height, const RECT *in, RECT *out)
{
    FunctionTrace trace("VP_Rotate::ProcessROIControl");
    const int q = QuarterTurns();
    RotationGeometry g;
    if (q < 1 || q > 3 || !in || !out || !RotationGeometry::Make(width, height, &g)) {
        LOG_PREFIXED("No need to rotate");
        return false;
    }
    *out = g.Backward(q, *in);
    LOG_PREFIXED("Process ROI : (%d, %d, %d, %d)", int(out->left), int(out->top), int(out->right), int(out->bottom));
    return true;
}
