/*
 * Draws two-pixel boxes around the host's current faces by writing fixed luma and chroma bytes
 * straight into NV12 or YUY2 frames. Each Process overload gets the bytes, size and format its own
 * way and ends in Draw. Draw stores each face as the latest ROI coordinate under m_lock and hands
 * it to DrawFaceBox, which checks the frame and clips the box before a format's painter runs.
 * GetEnableProcess turns processing on only for a non-zero ShowFaceROI on a host that is not an IR
 * camera.
 */
#include "processing/vp_faceroi.h"

#include <algorithm>

#include "processing/processorhost.h"
#include "runtime/formatcodes.h"
#include "processing/samplemanager.h"
#include "processing/vphelpers.h"
#include "runtime/registry.h"

namespace
{

// The chip maker's custom property set; id 22 is the face rectangles.
// {F1CAFC1D-D7D6-400F-A7FD-96715E0BD959}
constexpr GUID kCustomPropertySet = {0xF1CAFC1D, 0xD7D6, 0x400F, {0xA7, 0xFD, 0x96, 0x71, 0x5E, 0x0B, 0xD9, 0x59}};
constexpr ULONG kPropFaceRectangles = 22;
constexpr BYTE kLuma = 76, kU = 84, kV = 255;

void DrawNV12(BYTE *data, int W, int H, int l, int t, int r, int b)
{
    // The chroma plane follows the W x H luma plane; one chroma row of W bytes serves two luma
    // rows, with U on even bytes and V on odd.
    BYTE *chroma = data + size_t(W) * H;
    auto luma = [&](int row, int col) { data[size_t(row) * W + col] = kLuma; };
    auto uv = [&](int row, int col) { chroma[size_t(row / 2) * W + col] = (col % 2 == 0) ? kU : kV; };
    // The horizontal edges are rows t, t+1, b-2 and b-1 over columns l to r-2; the vertical edges
    // below fill in r-1 and r.
    for (int j = l; j <= r - 2; ++j)
        for (int row : {t, t + 1, b - 1, b - 2}) {
            luma(row, j);
            uv(row, j);
        }
    // The U/V pair holding a column starts at the even byte at or before it.
    auto pair = [&](int row, int col) {
        const int even = col & ~1;
        chroma[size_t(row / 2) * W + even] = kU;
        chroma[size_t(row / 2) * W + even + 1] = kV;
    };
    // For the vertical edges at columns l, l+1, r-1 and r, chroma is set for the whole U/V pair,
    // so column 5 writes bytes 4 and 5.
    for (int i = t; i <= b - 2; ++i) {
        for (int col : {l, l + 1, r - 1, r})
            luma(i, col);
        pair(i, l);
        pair(i, r - 1);
    }
}

void DrawYUY2(BYTE *data, int W, int l, int t, int r, int b)
{
    auto pixel = [&](int row, int col) {
        // YUY2 packs two bytes per pixel, luma then U for even columns or V for odd, so pixel
        // (row, col) starts at 2 * (row * W + col).
        BYTE *p = data + 2 * (size_t(row) * W + col);
        p[0] = kLuma;
        p[1] = (col % 2 == 0) ? kU : kV;
    };
    for (int j = l; j <= r - 2; ++j)
        for (int row : {t, t + 1, b - 1, b - 2})
            pixel(row, j);
    auto pair = [&](int row, int col) {
        const int even = col & ~1;
        pixel(row, even);
        pixel(row, even + 1);
    };
    // Vertical edges are drawn as whole pixel pairs: with l = 3 the pair is pixels 2 and 3, which
    // keeps both the U and the V of that pair set.
    for (int i = t; i <= b - 2; ++i) {
        pair(i, l);
        pair(i, r - 1);
    }
}

} // namespace

bool DrawFaceBox(BYTE *data, size_t length, UINT32 width, UINT32 height, UINT32 format, const RECT &box)
{
    if (!data || width < 2 || height < 2 || width % 2 || height % 2 || width > 16384 || height > 16384) return false;
    if (format != FMT_NV12 && format != FMT_YUY2) return false;
    // The buffer must hold a whole frame of this format, so every row the painters index lies
    // inside it.
    if (length < UncompressedFrameBytes(format, width, height)) return false;
    // The right edge is drawn at column `right`, so it stays one inside the frame.
    const int W = int(width), H = int(height);
    // Left and right clamp to W-1, while top and bottom clamp to H: with H = 480, a bottom of 500
    // becomes 480 and the last rows drawn are 478 and 479.
    const int l = int(std::clamp<LONG>(box.left, 0, W - 1)), t = int(std::clamp<LONG>(box.top, 0, H));
    const int r = int(std::clamp<LONG>(box.right, 0, W - 1)), b = int(std::clamp<LONG>(box.bottom, 0, H));
    // Fewer than 2 pixels between the clipped edges leaves the frame untouched; this also covers a
    // box wholly outside, e.g. left 700 and right 800 at W = 640 both become 639.
    if (r - l < 2 || b - t < 2) return false;
    if (format == FMT_NV12)
        DrawNV12(data, W, H, l, t, r, b);
    else
        DrawYUY2(data, W, l, t, r, b);
    return true;
}

VP_FaceROI::VP_FaceROI(IProcessorHost *transform)
    : CBaseVideoProcessor(kCustomPropertySet, kPropFaceRectangles), m_spDMFT(transform)
{
    LOG_PREFIXED("enter");
    m_name = "VP_FaceROI";
    m_priority = PRIORITY_2;
}

VP_FaceROI::~VP_FaceROI()
{
    m_spDMFT.Reset();
}

void VP_FaceROI::OnPropertyChange(IPropertyValue *)
{
    LOG_PREFIXED("enter");
}

HRESULT VP_FaceROI::ChangeMediaType(IMFMediaType *type)
{
    LOG_PREFIXED("enter");
    UINT32 w = 0, h = 0;
    FrameSizeOf(type, &w, &h);
    m_width = w;
    m_height = h;
    m_dstFormat = FormatCodeOf(type);
    LOG_PREFIXED("dstFormat %d", int(m_dstFormat.load()));
    return S_OK;
}

BOOL VP_FaceROI::GetEnableProcess()
{
    if (CrashedAnswer()) return FALSE;
    DWORD show = 0;
    // With no host or no stored value, show stays 0 and processing is switched off.
    if (m_spDMFT && ReadRegistryWord(m_spDMFT->SavedValuesKey(), L"ShowFaceROI", &show))
        LOG_PREFIXED("Enable ShowFaceROI");
    SetEnableProcess(show != 0 && !(m_spDMFT && m_spDMFT->IsIRCamera()));
    LOG_PREFIXED("m_bEnableProcess %d", int(m_bEnableProcess.load()));
    return m_bEnableProcess.load() != 0;
}

BOOL VP_FaceROI::UpdateROICoordinate(const ROICoordinate *roi)
{
    LOG_PREFIXED("enter");
    if (!roi) {
        LOG_PREFIXED("ROICoordinate is NULL");
        return FALSE;
    }
    // When the lock cannot be taken, the stored coordinate stays as it was and FALSE is returned.
    CProcessorLock::Scope lock(m_lock);
    if (!lock.Held()) return FALSE;
    m_roiCoordinate = *roi;
    LOG_PREFIXED("ROI (%d, %d), (%d, %d)", int(roi->top), int(roi->left), int(roi->bottom), int(roi->right));
    return TRUE;
}

ROICoordinate VP_FaceROI::LastROICoordinate()
{
    CProcessorLock::Scope lock(m_lock);
    if (!lock.Held()) return {};
    return m_roiCoordinate;
}

HRESULT VP_FaceROI::Process(ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR)
{
    LOG_PREFIXED("enter");
    return E_NOTIMPL;
}

HRESULT VP_FaceROI::Process(CSampleManager *frame)
{
    if (!frame) return S_FALSE;
    BYTE *data = nullptr;
    UINT32 width = 0, height = 0, length = 0;
    HRESULT hr = frame->ExportSampleBuffer(&data, &width, &height, &length);
    if (FAILED(hr)) return hr;
    // Drawing is checked against the smaller of the reported length and the locked buffer's
    // capacity, so a length set beyond the buffer cannot widen the check.
    return Draw(data, width, height, std::min<size_t>(length, frame->BufferCapacity()), frame->FormatCode());
}

HRESULT VP_FaceROI::Process(IMFSample **sample, IMFMediaType *type)
{
    if (!sample || !*sample) return E_POINTER;
    UINT32 width = 0, height = 0;
    FrameSizeOf(type, &width, &height);
    const UINT32 format = type ? FormatCodeOf(type) : m_dstFormat.load();
    return ProcessSampleBuffer(*sample, "VP_FaceROI", [&](BYTE *data, UINT32 *length, UINT32) {
        return Draw(data, width, height, *length, format);
    });
}

HRESULT VP_FaceROI::Process(BYTE *data, UINT32 width, UINT32 height, UINT32 *length)
{
    return Draw(data, width, height, length ? *length : 0, m_dstFormat.load());
}

HRESULT VP_FaceROI::Draw(BYTE *data, UINT32 width, UINT32 height, size_t length, UINT32 format)
{
    LOG_PREFIXED("enter");
    // Each face overwrites the stored coordinate, so after the loop it holds the last face; a box
    // that DrawFaceBox refuses is skipped, and S_OK is still returned.
    for (const RECT &face : CurrentFaces(m_spDMFT.Get(), false)) {
        const ROICoordinate coordinate{int32_t(face.top), int32_t(face.left), int32_t(face.bottom),
                                       int32_t(face.right)};
        UpdateROICoordinate(&coordinate);
        DrawFaceBox(data, length, width, height, format, face);
    }
    return S_OK;
}
