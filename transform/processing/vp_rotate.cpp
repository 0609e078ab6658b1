/*
 * Turns frames by quarter turns, taken as the roll property plus a separate rotate value modulo 4.
 * Settings are written under m_lock, and ProcessFrame copies the turn count under it before
 * holding m_processLock for the frame. An even-sized NV12 half turn is done in place in the
 * sample's buffer; every other case goes through the video-processor wrapper with an angle of q x
 * 90. RotationGeometry maps rectangles: Forward takes face and touch rectangles into the turned
 * picture, and Backward takes ROI-control rectangles back onto the unturned frame.
 */
#include "processing/vp_rotate.h"

#include <cstring>

#include <ksmedia.h>
#include <libyuv.h>

#include "processing/processorhost.h"
#include "runtime/customerclass.h"
#include "runtime/formatcodes.h"
#include "processing/samplemanager.h"
#include "processing/vphelpers.h"

namespace
{

constexpr ULONG kPropRoll = 2;

LONG Scaled(LONG v, float s)
{
    // Truncates toward zero after scaling, so mapped edges can land one pixel short of the exact
    // product.
    return LONG(float(v) * s);
}
LONG Unscaled(LONG v, float s)
{
    return LONG(float(v) / s);
}

// A half turn of a packed NV12 frame inside its own buffer: each pair of rows (top and bottom)
// swaps and mirrors through one scratch row, so no second frame is written and copied back.
// The same bytes as the turn through the video processor (a half turn only moves pixels).
void TurnNV12HalfInPlace(uint8_t *frame, int width, int height, uint8_t *row)
{
    // The layout assumed is packed NV12: width x height luma bytes, then height / 2 rows of
    // interleaved UV, each row width bytes.
    uint8_t *uv = frame + size_t(width) * height;
    auto swapRows = [row](uint8_t *top, uint8_t *bottom, int bytes, bool pairs) {
        auto mirror = [pairs, bytes](const uint8_t *from, uint8_t *to) {
            if (pairs)
                libyuv::MirrorUVPlane(from, bytes, to, bytes, bytes / 2, 1);
            else
                libyuv::MirrorPlane(from, bytes, to, bytes, bytes, 1);
        };
        // The top row is saved first, then the mirrored bottom is written over it. The mirrored
        // saved copy goes over the bottom. When top and bottom are the same middle row, the second
        // write from the scratch copy gives the correct result.
        memcpy(row, top, size_t(bytes));
        mirror(bottom, top);
        mirror(row, bottom);
    };
    for (int y = 0; y < (height + 1) / 2; ++y)
        swapRows(frame + size_t(y) * width, frame + size_t(height - 1 - y) * width, width, false);
    // For example, height 6 gives 3 chroma rows. The loop swaps rows 0 and 2, then turns row 1 on
    // itself.
    const int chromaRows = height / 2;
    for (int y = 0; y < (chromaRows + 1) / 2; ++y)
        swapRows(uv + size_t(y) * width, uv + size_t(chromaRows - 1 - y) * width, width, true);
}

} // namespace

bool RotationGeometry::Make(UINT32 width, UINT32 height, RotationGeometry *out)
{
    if (width == 0 || height == 0) return false;
    out->W = int32_t(width);
    out->H = int32_t(height);
    // For a landscape frame, the turned picture is scaled by s = H / W and placed as a strip I = H
    // x H / W wide, J from the left. For 1920 x 1080, s = 0.5625, I = 607 and J = 656, with V = 0.
    if (height <= width) {
        out->s = float(height) / float(width);
        out->I = int32_t(double(height) / (double(width) / double(height)));
        out->J = (out->W - out->I) / 2;
        out->P = out->H;
        out->V = 0;
    } else {
        // For a portrait frame the roles swap: the strip is the full width, P = W x W / H tall,
        // and it is placed V from the top.
        out->s = float(width) / float(height);
        out->I = out->W;
        out->J = 0;
        out->P = int32_t(double(width) / (double(height) / double(width)));
        out->V = (out->H - out->P) / 2;
    }
    return true;
}

RECT RotationGeometry::Forward(int q, const RECT &r) const
{
    switch (q) {
    case 1:
        // A quarter turn scales each edge by s. Bottom becomes left measured back from the strip's
        // right side J + I, and left becomes top.
        return {J + I - Scaled(r.bottom, s), V + Scaled(r.left, s), J + I - Scaled(r.top, s), V + Scaled(r.right, s)};
    case 2:
        return {W - r.right, H - r.bottom, W - r.left, H - r.top};
    case 3:
        return {Scaled(r.top, s) + J, V + P - Scaled(r.right, s), Scaled(r.bottom, s) + J, V + P - Scaled(r.left, s)};
    default:
        return r;
    }
}

RECT RotationGeometry::Backward(int q, const RECT &r) const
{
    switch (q) {
    case 1:
        // This undoes Forward's quarter turn only when V is 0, which holds for landscape frames.
        // That is why both ROI paths refuse portrait geometry.
        return {Unscaled(r.top, s), Unscaled(J + I - r.right, s), Unscaled(r.bottom, s), Unscaled(J + I - r.left, s)};
    case 2:
        return {W - r.right, H - r.bottom, W - r.left, H - r.top};
    case 3:
        return {Unscaled(H - r.bottom, s), Unscaled(r.left - J, s), Unscaled(H - r.top, s), Unscaled(r.right - J, s)};
    default:
        return r;
    }
}

VP_Rotate::VP_Rotate(IProcessorHost *transform)
    : CSampleVideoProcessor(PROPSETID_VIDCAP_CAMERACONTROL, kPropRoll), m_spDMFT(transform)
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
    CProcessorLock::Scope lock(m_lock);
    if (!lock.Held()) return 0;
    // A negative sum leaves a remainder of 0 or below, which callers treat as no turn.
    return (m_curValue + m_customRotateValue) % 4;
}

// Under m_lock.
void VP_Rotate::UpdateEnable(bool propertyDiffers)
{
    m_propertyDiffers = propertyDiffers;
    // The processor is enabled when the roll differs from its default, even if the sum turns
    // nothing, or when the sum turns the frame.
    m_PropertyEnable = (propertyDiffers || (m_curValue + m_customRotateValue) % 4 > 0) ? 1 : 0;
    SetEnableProcess(m_PropertyEnable && !m_DisableByMJPEG.load());
}

void VP_Rotate::OnPropertyChange(IPropertyValue *property)
{
    if (!property || property->Set() != PROPSETID_VIDCAP_CAMERACONTROL || property->Id() != kPropRoll) return;
    PropertyRange range;
    LONGLONG value = 0;
    property->GetRange(&range, &value);
    SetRollValue(int32_t(value), int32_t(range.defaultValue));
}

void VP_Rotate::SetRollValue(int32_t value, int32_t defaultValue)
{
    CProcessorLock::Scope lock(m_lock);
    if (!lock.Held()) return;
    m_curValue = value;
    UpdateEnable(value != defaultValue);
}

void VP_Rotate::SetCustomRotateValue(int32_t quarterTurns)
{
    CProcessorLock::Scope lock(m_lock);
    if (!lock.Held()) return;
    m_customRotateValue = quarterTurns;
    // The roll's last default comparison is kept, so a new rotate value alone cannot switch off a
    // roll that differs from its default.
    UpdateEnable(m_propertyDiffers);
}

HRESULT VP_Rotate::ChangeMediaType(IMFMediaType *type)
{
    LOG_PREFIXED("enter");
    m_dstFormat = FormatCodeOf(type);
    LOG_PREFIXED("dstFormat %d", int(m_dstFormat.load()));
    {
        CProcessorLock::Scope lock(m_lock);
        if (!lock.Held()) return lock.Result();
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
    // This raw-argument overload does nothing and answers E_NOTIMPL.
    return E_NOTIMPL;
}

HRESULT VP_Rotate::ProcessFrame(IMFSample *sample, IMFMediaType *type, std::vector<RECT> *faces)
{
    FunctionTrace trace("VP_Rotate::Process");
    int q;
    {
        CProcessorLock::Scope lock(m_lock);
        if (!lock.Held()) return lock.Result();
        LOG_PREFIXED("curValue = %d, customRotateValue = %d", m_curValue, m_customRotateValue);
        q = (m_curValue + m_customRotateValue) % 4;
    }
    if (q <= 0) {
        LOG_PREFIXED("No need to rotate");
        return S_OK;
    }
    LOG_PREFIXED("Video Processor MFT Rotate");
    const FrameFacts frameFacts = ReadFrameFacts(type);
    // Compressed frames pass through untouched with success, and so do frames when the sum gives
    // no turn.
    if (!frameFacts.Uncompressed()) return S_OK;
    const UINT32 width = frameFacts.width, height = frameFacts.height, format = frameFacts.format;
    RotationGeometry geometry;
    if (!RotationGeometry::Make(width, height, &geometry)) return MF_E_INVALIDMEDIATYPE;

    CProcessorLock::Scope processing(m_processLock);
    if (!processing.Held()) return processing.Result();
    // Odd sizes, other formats and quarter turns take the wrapper path. The in-place path needs
    // even sizes for whole NV12 chroma rows.
    if (q == 2 && format == FMT_NV12 && width % 2 == 0 && height % 2 == 0) {
        HRESULT hr = TurnHalfInPlace(sample, width, height);
        if (FAILED(hr)) return hr;
        *faces = MapFaces(q, geometry);
        LOG_PREFIXED("VP_Rotate::Process ok");
        return S_OK;
    }
    HRESULT hr = PrepareWrapper(&m_videoProcess, &m_lock, &m_width, &m_height, frameFacts.subtype, width, height);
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

// Under m_processLock.
HRESULT VP_Rotate::TurnHalfInPlace(IMFSample *sample, UINT32 width, UINT32 height)
{
    LOG_PREFIXED("RotateValue = %d", 2);
    Microsoft::WRL::ComPtr<IMFMediaBuffer> buffer;
    HRESULT hr = sample->ConvertToContiguousBuffer(buffer.GetAddressOf());
    if (FAILED(hr)) return hr;
    BYTE *data = nullptr;
    DWORD capacity = 0, current = 0;
    hr = buffer->Lock(&data, &capacity, &current);
    if (FAILED(hr)) return hr;
    // A frame shorter than its type is refused, nothing written.
    const uint64_t needed = UncompressedFrameBytes(FMT_NV12, width, height);
    if (!data || current < needed) {
        buffer->Unlock();
        return MF_E_BUFFERTOOSMALL;
    }
    // One scratch row of width bytes serves both planes, because a UV row is also width bytes.
    m_rowScratch.resize(width);
    TurnNV12HalfInPlace(data, int(width), int(height), m_rowScratch.data());
    buffer->Unlock();
    return S_OK;
}

std::vector<RECT> VP_Rotate::MapFaces(int q, const RotationGeometry &g)
{
    FunctionTrace trace("VP_Rotate::ProcessROI");
    std::vector<RECT> mapped;
    const std::vector<RECT> faces = CurrentFaces(m_spDMFT.Get());
    int index = 0;
    for (const RECT &face : faces) {
        const RECT r = g.Forward(q, face);
        LOG_PREFIXED("Process Face[%d] ROI : (%d, %d, %d, %d) ", index++, int(r.left), int(r.top), int(r.right),
                     int(r.bottom));
        mapped.push_back(r);
    }
    SetProcessedROIs(mapped, !faces.empty());
    return mapped;
}

bool VP_Rotate::SupportTouchROI()
{
    // Touch rectangles are mapped only while rotation is enabled and the host reports
    // auto-exposure mode.
    return GetEnableProcess() && m_spDMFT && m_spDMFT->AutoExposureMode();
}

bool VP_Rotate::ProcessTouchROI(UINT32 width, UINT32 height, const RECT *in, RECT *out)
{
    const int q = QuarterTurns();
    RotationGeometry g;
    // A portrait frame's rectangles are left to the caller.
    if (q < 1 || q > 3 || !in || !out || !RotationGeometry::Make(width, height, &g) || g.Portrait()) return false;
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
    if (q < 1 || q > 3 || !in || !out || !RotationGeometry::Make(width, height, &g) || g.Portrait()) {
        LOG_PREFIXED("No need to rotate");
        return false;
    }
    *out = g.Backward(q, *in);
    LOG_PREFIXED("Process ROI : (%d, %d, %d, %d)", int(out->left), int(out->top), int(out->right), int(out->bottom));
    return true;
}
