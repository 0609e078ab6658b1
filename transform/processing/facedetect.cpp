#include "processing/facedetect.h"

#include <cmath>

#include <libyuv.h>

#include "runtime/logging.h"

namespace
{

using namespace winrt::Windows;
using Graphics::Imaging::BitmapPixelFormat;
using Graphics::Imaging::SoftwareBitmap;

constexpr UINT32 kMaxDetectWidth = 800;

struct Box {
    float left, top, right, bottom;
};

// Detection on a YUY2 picture of the frame's size: the picture is cut down to at most 800 pixels
// wide (luma scaled bilinearly, neutral chroma), handed over as a Yuy2 bitmap and made Gray8.
// Raises hresult_error E_INVALIDARG when the cut-down picture would have no rows or columns.
std::vector<Box> Detect(FaceDetector &detector, const BYTE *yuy2, UINT32 width, UINT32 height)
{
    float s = 1.0f;
    UINT32 pw = width, ph = height;
    if (width > kMaxDetectWidth) {
        s = float(kMaxDetectWidth) / float(width);
        pw = kMaxDetectWidth;
        ph = UINT32(float(height) * s);
    }
    // A frame far wider than tall scales to no rows at all; the scaler would abort the process on
    // a zero size, so the frame takes the platform's error road instead and is not examined.
    if (pw == 0 || ph == 0) throw Devices::hresult_error(E_INVALIDARG);
    std::vector<uint8_t> luma(size_t(width) * height), small(size_t(pw) * ph), picture(size_t(pw) * ph * 2);
    libyuv::YUY2ToY(yuy2, int(width) * 2, luma.data(), int(width), int(width), int(height));
    libyuv::ScalePlane(luma.data(), int(width), int(width), int(height), small.data(), int(pw), int(pw), int(ph),
                       libyuv::kFilterBilinear);
    for (size_t i = 0; i < small.size(); ++i) {
        picture[2 * i] = small[i];
        picture[2 * i + 1] = 128;
    }
    Storage::Streams::DataWriter writer;
    writer.WriteBytes(picture.data(), picture.size());
    const SoftwareBitmap bitmap =
        SoftwareBitmap::CreateCopyFromBuffer(writer.DetachBuffer(), BitmapPixelFormat::Yuy2, int32_t(pw), int32_t(ph));
    const SoftwareBitmap gray = SoftwareBitmap::Convert(bitmap, BitmapPixelFormat::Gray8);
    std::vector<Box> boxes;
    for (const auto &face : detector.DetectFacesAsync(gray).get()) {
        const auto b = face.FaceBox();
        boxes.push_back({float(b.X) / s, float(b.Y) / s, float(b.X + b.Width) / s, float(b.Y + b.Height) / s});
    }
    return boxes;
}

void FillList(const std::vector<Box> &boxes, std::vector<RECT> &faces)
{
    CAutoLock lock(g_RoiStateLock);
    faces.clear();
    for (const Box &b : boxes) {
        const RECT r{LONG(b.left), LONG(b.top), LONG(b.right), LONG(b.bottom)};
        LOG_PREFIXED("detected face ROI : (%d, %d, %d, %d) \n", int(r.top), int(r.left), int(r.bottom), int(r.right));
        faces.push_back(r);
    }
}

bool SizeOk(UINT32 width, UINT32 height)
{
    return width >= 2 && height >= 2 && width <= 16384 && height <= 16384;
}

} // namespace

void ConvertNV12ToYUY2(const BYTE *src, BYTE *dst, UINT32 width, UINT32 height)
{
    const BYTE *chroma = src + size_t(width) * height;
    for (UINT32 y = 0; y < height; ++y) {
        const BYTE *row = chroma + size_t(y / 2) * width;
        BYTE *out = dst + size_t(y) * width * 2;
        for (UINT32 x = 0; x < width; ++x) {
            out[2 * x] = src[size_t(y) * width + x];
            out[2 * x + 1] = row[x]; // U at even columns, V at odd
        }
    }
}

BOOL winrt_FaceDetect(FaceDetector detector, const BYTE *frame, UINT32 frameLength, UINT32 width, UINT32 height,
                      std::vector<RECT> &faces)
{
    FunctionTrace trace("winrt_FaceDetect");
    if (!frame || !SizeOk(width, height) || frameLength < uint64_t(width) * height * 2) return FALSE;
    FillList(Detect(detector, frame, width, height), faces);
    return TRUE;
}

BOOL winrt_FaceDetect_NV12(FaceDetector detector, const BYTE *frame, UINT32 frameLength, UINT32 width, UINT32 height,
                           std::vector<RECT> &faces)
{
    FunctionTrace trace("winrt_FaceDetect_NV12");
    if (!frame || !SizeOk(width, height) || width % 2 || height % 2 || frameLength < uint64_t(width) * height * 3 / 2)
        return FALSE;
    std::vector<BYTE> yuy2(size_t(width) * height * 2);
    ConvertNV12ToYUY2(frame, yuy2.data(), width, height);
    FillList(Detect(detector, yuy2.data(), width, height), faces);
    return TRUE;
}

BOOL winrt_FaceDetect(FaceDetector detector, const BYTE *frame, UINT32 frameLength, UINT32 width, UINT32 height,
                      ROICoordinate &roi)
{
    FunctionTrace trace("winrt_FaceDetect");
    if (!frame || !SizeOk(width, height) || frameLength < uint64_t(width) * height * 2) return FALSE;
    for (const Box &b : Detect(detector, frame, width, height)) {
        roi = {int32_t(uint32_t(b.top)), int32_t(uint32_t(b.left)), int32_t(uint32_t(b.bottom)),
               int32_t(uint32_t(b.right))};
        LOG_PREFIXED("detected face ROI : (%d, %d, %d, %d) \n", int(roi.top), int(roi.left), int(roi.bottom),
                     int(roi.right));
    }
    return TRUE;
}
