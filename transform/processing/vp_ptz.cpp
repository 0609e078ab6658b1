/*
 * Software pan, tilt and zoom: while zoom is above 100, each uncompressed frame is cropped at a
 * place set by pan and tilt and scaled back by the video-processor wrapper. Control values are
 * written under m_lock by the property listener or the setters. ProcessFrame copies them out, then
 * holds m_processLock for wrapper set-up, the crop and the processing. It stores the crop actually
 * taken under m_lock again and maps face rectangles into the zoomed picture. ProcessROIControl
 * uses that stored crop to map rectangles of the zoomed picture back onto the full frame.
 */
#include "processing/vp_ptz.h"

#include <algorithm>

#include <ksmedia.h>

#include "processing/processorhost.h"
#include "runtime/customerclass.h"
#include "runtime/formatcodes.h"
#include "processing/samplemanager.h"
#include "processing/vphelpers.h"

namespace
{

constexpr ULONG kPropPan = 0, kPropTilt = 1, kPropZoom = 3;

// Clamps v to the range 0 to high and truncates it toward zero. For example, -35.7 becomes 0 and
// 812.9 with high 720 becomes 720.
LONG ClampTo(double v, LONG high)
{
    return LONG(std::clamp<double>(v, 0.0, double(high)));
}

} // namespace

VP_PTZ::VP_PTZ(REFGUID propertySet, ULONG propertyId, IProcessorHost *transform)
    : CSampleVideoProcessor(propertySet, propertyId), m_spDMFT(transform)
{
    m_name = "VP_PTZ";
    m_priority = PRIORITY_3;
}

VP_PTZ::~VP_PTZ()
{
    m_videoProcess.MftShutdown();
    m_spDMFT.Reset();
}

void VP_PTZ::UpdateEnable()
{
    // Zoom above 100 enables, whatever the property's default.
    m_PropertyEnable = m_zoom > 100 ? 1 : 0;
    // The MJPG flag overrides the zoom, so zoom above 100 stays disabled while that flag is set.
    SetEnableProcess(m_PropertyEnable && !m_DisableByMJPEG.load());
}

void VP_PTZ::OnPropertyChange(IPropertyValue *property)
{
    if (!property || property->Set() != PROPSETID_VIDCAP_CAMERACONTROL) return;
    PropertyRange range;
    LONGLONG value = 0;
    property->GetRange(&range, &value);
    CProcessorLock::Scope lock(m_lock);
    if (!lock.Held()) return;
    switch (property->Id()) {
    case kPropZoom:
        m_zoom = int32_t(value);
        LOG_PREFIXED("m_zoom:%d", m_zoom);
        UpdateEnable();
        break;
    case kPropPan:
        m_pan = int32_t(value);
        // Only the range's width is kept: a range of -10 to 10 stores 20. Pan and tilt never
        // change whether the processor is enabled.
        m_panMax = int32_t(range.maximum - range.minimum);
        LOG_PREFIXED("m_pan:%d, m_panMax:%d", m_pan, m_panMax);
        break;
    case kPropTilt:
        m_tilt = int32_t(value);
        m_tiltMax = int32_t(range.maximum - range.minimum);
        LOG_PREFIXED("m_tilt:%d, m_tiltMax:%d", m_tilt, m_tiltMax);
        break;
    default:
        break;
    }
}

void VP_PTZ::SetZoom(int32_t zoom)
{
    CProcessorLock::Scope lock(m_lock);
    if (!lock.Held()) return;
    m_zoom = zoom;
    LOG_PREFIXED("m_zoom:%d", m_zoom);
    UpdateEnable();
}

void VP_PTZ::SetPan(int32_t pan, int32_t panRange)
{
    CProcessorLock::Scope lock(m_lock);
    if (!lock.Held()) return;
    m_pan = pan;
    m_panMax = panRange;
}

void VP_PTZ::SetTilt(int32_t tilt, int32_t tiltRange)
{
    CProcessorLock::Scope lock(m_lock);
    if (!lock.Held()) return;
    m_tilt = tilt;
    m_tiltMax = tiltRange;
}

int32_t VP_PTZ::Zoom()
{
    CProcessorLock::Scope lock(m_lock);
    if (!lock.Held()) return 0;
    return m_zoom;
}

VP_PTZ::Values VP_PTZ::ControlValues()
{
    CProcessorLock::Scope lock(m_lock);
    if (!lock.Held()) return {};
    return {m_zoom, m_pan, m_tilt, m_panMax, m_tiltMax};
}

RECT VP_PTZ::LastCrop()
{
    CProcessorLock::Scope lock(m_lock);
    if (!lock.Held()) return {};
    return {m_cropOrigin.x, m_cropOrigin.y, m_cropOrigin.x + m_cropSize.cx, m_cropOrigin.y + m_cropSize.cy};
}

HRESULT VP_PTZ::ChangeMediaType(IMFMediaType *type)
{
    LOG_PREFIXED("enter");
    // The format code is stored before the lock, because it is atomic and the MJPG check under the
    // lock reads it.
    m_dstFormat = FormatCodeOf(type);
    LOG_PREFIXED("dstFormat %d", int(m_dstFormat.load()));
    {
        CProcessorLock::Scope lock(m_lock);
        if (!lock.Held()) return lock.Result();
        // MJPG output disables zoom only for one customer class of host device. UpdateEnable
        // applies this at once.
        m_DisableByMJPEG = (m_dstFormat == FMT_MJPG && CustomerClassOf(m_spDMFT.Get()) == QJ_MARQUEL_CLASS) ? 1 : 0;
        UpdateEnable();
    }
    // The wrapper is handed the device after m_lock is released.
    HandWrapperDevice(&m_videoProcess, m_spDMFT.Get(), m_pOutPin);
    return S_OK;
}

BOOL VP_PTZ::GetEnableProcess()
{
    if (CrashedAnswer()) return FALSE;
    const bool enabled = m_bEnableProcess.load() != 0;
    LOG_PREFIXED(enabled ? "PTZ Enable" : "PTZ Disable");
    return enabled;
}

HRESULT VP_PTZ::ProcessFrame(IMFSample *sample, IMFMediaType *type, std::vector<RECT> *faces)
{
    FunctionTrace trace("VP_PTZ::Process");
    LOG_PREFIXED("Video Processor MFT PTZ");
    int32_t zoom, pan, tilt, panMax, tiltMax;
    {
        CProcessorLock::Scope lock(m_lock);
        if (!lock.Held()) return lock.Result();
        // Values are copied under m_lock and the lock is dropped, so control changes do not wait
        // on frame processing.
        zoom = m_zoom, pan = m_pan, tilt = m_tilt, panMax = m_panMax, tiltMax = m_tiltMax;
    }
    // Each of these cases passes the frame through untouched with success: zoom at or below 100, a
    // zero pan or tilt range, or compressed frames.
    if (zoom <= 100 || panMax == 0 || tiltMax == 0) return S_OK;
    const FrameFacts frameFacts = ReadFrameFacts(type);
    if (!frameFacts.Uncompressed()) return S_OK;
    const UINT32 width = frameFacts.width, height = frameFacts.height;

    CProcessorLock::Scope processing(m_processLock);
    if (!processing.Held()) return processing.Result();
    HRESULT hr = PrepareWrapper(&m_videoProcess, &m_lock, &m_width, &m_height, frameFacts.subtype, width, height);
    // Zoom 200 gives a factor of 2.0, a crop of half the width and half the height.
    const float factor = float(zoom) / 100.0f;
    POINT origin{0, 0};
    SIZE crop{0, 0};
    if (SUCCEEDED(hr)) hr = m_videoProcess.SetZoom(pan, tilt, panMax, tiltMax, &origin, factor, &crop);
    if (SUCCEEDED(hr)) {
        // The crop is recorded only after SetZoom succeeds. LastCrop and ProcessROIControl
        // therefore see the crop of the last frame that was set up.
        CProcessorLock::Scope lock(m_lock);
        hr = lock.Result();
        if (lock.Held()) {
            m_cropOrigin = origin;
            m_cropSize = crop;
        }
    }
    if (SUCCEEDED(hr)) {
        LOG_PREFIXED("point.x=%d, point.y=%d, factor=%f", int(origin.x), int(origin.y), double(factor));
        *faces = MapFaces({origin.x, origin.y, origin.x + crop.cx, origin.y + crop.cy}, width, height);
        hr = m_videoProcess.ProcessSample(sample);
    }
    if (FAILED(hr)) {
        // Any failure in set-up, crop or processing resets the wrapper and reports the error.
        ResetWrapper(&m_videoProcess, &m_lock, &m_width, &m_height);
        return hr;
    }
    LOG_PREFIXED("VP_PTZ::Process ok");
    return S_OK;
}

// Face rectangles of the frame mapped into the zoomed picture with the crop really taken,
// kept inside the picture.
std::vector<RECT> VP_PTZ::MapFaces(const RECT &crop, UINT32 width, UINT32 height)
{
    FunctionTrace trace("VP_PTZ::ProcessROI");
    std::vector<RECT> mapped;
    const LONG cw = crop.right - crop.left, ch = crop.bottom - crop.top;
    if (cw <= 0 || ch <= 0) return mapped;
    // Scale from the crop to the full picture. For a 960 x 540 crop at (480, 270) of a 1920 x 1080
    // frame, fx = 2, and a face edge at x 600 lands at (600 - 480) x 2 = 240.
    const double fx = double(width) / cw, fy = double(height) / ch;
    const std::vector<RECT> faces = CurrentFaces(m_spDMFT.Get());
    int index = 0;
    for (const RECT &face : faces) {
        RECT r{ClampTo((face.left - crop.left) * fx, LONG(width)), ClampTo((face.top - crop.top) * fy, LONG(height)),
               ClampTo((face.right - crop.left) * fx, LONG(width)),
               ClampTo((face.bottom - crop.top) * fy, LONG(height))};
        LOG_PREFIXED("Process Face[%d] ROI : (%d, %d, %d, %d) ", index++, int(r.left), int(r.top), int(r.right),
                     int(r.bottom));
        mapped.push_back(r);
    }
    // The second argument says whether any faces came in, even when every mapped rectangle was
    // clamped to an edge.
    SetProcessedROIs(mapped, !faces.empty());
    return mapped;
}

bool VP_PTZ::ProcessROIControl(UINT32 width, UINT32 height, const RECT *in, RECT *out)
{
    FunctionTrace trace("VP_PTZ::ProcessROIControl");
    if (!in || !out || width == 0 || height == 0) return false;
    int32_t zoom;
    POINT origin;
    SIZE crop;
    {
        CProcessorLock::Scope lock(m_lock);
        if (!lock.Held()) return false;
        zoom = m_zoom, origin = m_cropOrigin, crop = m_cropSize;
    }
    // Nothing is mapped before a zoomed frame has stored a crop, or while zoom is at or below 100.
    if (zoom <= 100 || crop.cx <= 0 || crop.cy <= 0) return false;
    const double sx = double(crop.cx) / width, sy = double(crop.cy) / height;
    // A rectangle covering the whole picture, with inclusive right and bottom edges, maps to the
    // exact crop, so truncation never shrinks it.
    if (in->left == 0 && in->top == 0 && in->right == LONG(width) - 1 && in->bottom == LONG(height) - 1) {
        LOG_PREFIXED("Process Full ROI");
        *out = {origin.x, origin.y, origin.x + crop.cx, origin.y + crop.cy};
    } else {
        *out = {LONG(in->left * sx + origin.x), LONG(in->top * sy + origin.y), LONG(in->right * sx + origin.x),
                LONG(in->bottom * sy + origin.y)};
    }
    LOG_PREFIXED("Process ROI : (%d, %d, %d, %d) ", int(out->left), int(out->top), int(out->right), int(out->bottom));
    return true;
}
