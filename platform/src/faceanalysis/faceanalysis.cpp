// Software bitmaps and the face detector. The detector is OpenCV's cascade classifier on the grey
// picture; one classifier per detector object, used by one call at a time.
#include <winrt/Windows.Media.FaceAnalysis.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "../../include/winerror.h"

namespace
{

constexpr const char *kDefaultCascade = "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml";

std::mutex g_backendLock; // guards g_backend
// When set, each detector created afterwards copies it and passes its pictures to it instead of
// loading a cascade. An empty function means the cascade is used.
winrt::Windows::Media::FaceAnalysis::FaceDetectorBackend g_backend;

using winrt::Windows::Devices::hresult_error;
using winrt::Windows::Graphics::Imaging::BitmapBounds;
using winrt::Windows::Graphics::Imaging::BitmapPixelFormat;

// Detection runs on the processor only. Otherwise OpenCV loads the OpenCL runtime on a thread's
// first cascade run; that library's thread-local block comes from malloc, and LeakSanitizer's exit
// scan can misread such a block and crash. OpenCV keeps the switch per thread, and switching it
// off never loads the runtime.
void UseProcessorOnly()
{
    // Because the switch is per thread, this runs right before each cascade load and each
    // detection, on whichever thread does that work.
    cv::ocl::setUseOpenCL(false);
}

// Gives the byte count of a w by h picture in the given layout, or 0 for a layout the bitmaps do
// not take. NV12 is a full luma plane plus interleaved chroma at half size, rounded up: 640x480
// gives 307200 + 2*320*240 = 460800, and 3x3 gives 9 + 2*2*2 = 17. YUY2 takes two bytes per pixel
// and the 8-bit RGB layouts take four.
uint64_t PictureBytes(BitmapPixelFormat format, int64_t w, int64_t h)
{
    switch (format) {
    case BitmapPixelFormat::Gray8:
        return uint64_t(w * h);
    case BitmapPixelFormat::Yuy2:
        return uint64_t(w * h * 2);
    case BitmapPixelFormat::Nv12:
        return uint64_t(w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2));
    case BitmapPixelFormat::Bgra8:
    case BitmapPixelFormat::Rgba8:
        return uint64_t(w * h * 4);
    default:
        return 0;
    }
}

} // namespace

namespace winrt::Windows::Storage::Streams
{

void DataWriter::WriteBytes(const uint8_t *bytes, size_t count)
{
    // A null pointer is accepted only with a zero count, which appends nothing.
    if (count && !bytes) throw hresult_error(E_POINTER);
    m_bytes->insert(m_bytes->end(), bytes, bytes + count);
}

IBuffer DataWriter::DetachBuffer()
{
    // The buffer takes over the writer's vector and the writer starts a new empty one. Later
    // writes therefore never show up in a buffer already handed out.
    IBuffer buffer(m_bytes);
    m_bytes = std::make_shared<std::vector<uint8_t>>();
    return buffer;
}

} // namespace winrt::Windows::Storage::Streams

namespace winrt::Windows::Graphics::Imaging
{

SoftwareBitmap SoftwareBitmap::CreateCopyFromBuffer(const Storage::Streams::IBuffer &source,
                                                    Imaging::BitmapPixelFormat format, int32_t width, int32_t height)
{
    const uint64_t need = PictureBytes(format, width, height);
    // Because || short-circuits left to right, sizes at or below zero are rejected before need
    // matters. The 16384 cap keeps need at most 16384*16384*4 bytes. A longer source is allowed,
    // but only its first need bytes are copied, so the bitmap holds exactly PictureBytes of its
    // format.
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384 || need == 0 || source.Length() < need)
        throw hresult_error(E_INVALIDARG);
    SoftwareBitmap bitmap;
    bitmap.m_format = format;
    bitmap.m_width = width;
    bitmap.m_height = height;
    bitmap.m_bytes = std::make_shared<const std::vector<uint8_t>>(source.data(), source.data() + need);
    return bitmap;
}

SoftwareBitmap SoftwareBitmap::Convert(const SoftwareBitmap &source, Imaging::BitmapPixelFormat format)
{
    // Only conversion to Gray8 exists, and a null source is refused.
    if (!source || format != Imaging::BitmapPixelFormat::Gray8) throw hresult_error(E_INVALIDARG);
    const int32_t w = source.m_width, h = source.m_height;
    auto gray = std::make_shared<std::vector<uint8_t>>(size_t(w) * h);
    const uint8_t *in = source.m_bytes->data();
    switch (source.m_format) {
    case Imaging::BitmapPixelFormat::Gray8:
    // Gray8 and NV12 both begin with a w*h plane of luma bytes, so copying that prefix gives the
    // grey picture. NV12's chroma that follows is dropped.
    case Imaging::BitmapPixelFormat::Nv12:
        memcpy(gray->data(), in, gray->size());
        break;
    case Imaging::BitmapPixelFormat::Yuy2:
        // YUY2 stores Y U Y V for each pixel pair, so luma sits at every even byte: pixel i is
        // byte 2*i.
        for (size_t i = 0; i < gray->size(); ++i)
            (*gray)[i] = in[2 * i];
        break;
    // Bgra8, Rgba8 and any other layout have no grey conversion here and are refused.
    default:
        throw hresult_error(E_INVALIDARG);
    }
    SoftwareBitmap bitmap;
    bitmap.m_format = Imaging::BitmapPixelFormat::Gray8;
    bitmap.m_width = w;
    bitmap.m_height = h;
    bitmap.m_bytes = std::move(gray);
    return bitmap;
}

} // namespace winrt::Windows::Graphics::Imaging

namespace winrt::Windows::Media::FaceAnalysis
{

// Holds the state shared by all copies of one FaceDetector through m_impl. The lock serialises
// MinDetectableFaceSize and DetectFacesAsync. The classifier is loaded only when backend is empty.
// Of minSize only Width and Height are used, and they stay 24 by 24 until changed.
struct FaceDetectorImpl {
    std::mutex lock; // one detection at a time per detector
    cv::CascadeClassifier classifier;
    FaceDetectorBackend backend;
    BitmapBounds minSize{0, 0, 24, 24};
};

Async<FaceDetector> FaceDetector::CreateAsync()
{
    auto impl = std::make_shared<FaceDetectorImpl>();
    {
        std::lock_guard<std::mutex> guard(g_backendLock);
        // The backend is read once here, so a later SetFaceDetectorBackend does not change this
        // detector.
        impl->backend = g_backend;
    }
    if (!impl->backend) {
        const char *path = std::getenv("CAMLUMEN_FACE_CASCADE");
        try {
            UseProcessorOnly();
            // An empty environment value counts as unset. Failures, including a cascade OpenCV
            // cannot read or throws on, come back as the Async's error rather than as an
            // exception.
            if (!impl->classifier.load(path && *path ? path : kDefaultCascade)) return hresult_error(E_FAIL);
        } catch (const cv::Exception &) {
            return hresult_error(E_FAIL);
        }
    }
    FaceDetector detector;
    detector.m_impl = std::move(impl);
    return detector;
}

bool FaceDetector::IsSupported()
{
    // Reports support unconditionally, whether or not a cascade can later be loaded.
    return true;
}

std::vector<Graphics::Imaging::BitmapPixelFormat> FaceDetector::GetSupportedBitmapPixelFormats()
{
    return {Graphics::Imaging::BitmapPixelFormat::Gray8};
}

bool FaceDetector::IsBitmapPixelFormatSupported(Graphics::Imaging::BitmapPixelFormat format)
{
    return format == Graphics::Imaging::BitmapPixelFormat::Gray8;
}

void FaceDetector::MinDetectableFaceSize(Graphics::Imaging::BitmapBounds size) const
{
    // Taking the detector's lock means a detection in progress keeps the size it started with.
    if (!m_impl) throw hresult_error(E_POINTER);
    std::lock_guard<std::mutex> guard(m_impl->lock);
    m_impl->minSize = size;
}

Async<std::vector<DetectedFace>> FaceDetector::DetectFacesAsync(const Graphics::Imaging::SoftwareBitmap &image) const
{
    // Bad input is returned through the Async, not thrown, and only Gray8 bitmaps are taken.
    if (!m_impl) return hresult_error(E_POINTER);
    if (!image || image.BitmapPixelFormat() != Graphics::Imaging::BitmapPixelFormat::Gray8)
        return hresult_error(E_INVALIDARG);
    std::vector<DetectedFace> faces;
    std::lock_guard<std::mutex> guard(m_impl->lock);
    const int32_t w = image.PixelWidth(), h = image.PixelHeight();
    // The lock stays held across the backend call, so one detector never runs its backend twice at
    // once. Each box the backend returns becomes one face, in its order.
    if (m_impl->backend) {
        for (const BitmapBounds &box : m_impl->backend(image.Bytes().data(), w, h))
            faces.emplace_back(box);
        return faces;
    }
    try {
        UseProcessorOnly();
        // The matrix wraps the bitmap's bytes without copying. The const_cast only satisfies the
        // constructor's signature, since the bytes are only read. Equalising the histogram first
        // spreads the picture's brightness range before the cascade runs.
        const cv::Mat gray(h, w, CV_8UC1, const_cast<uint8_t *>(image.Bytes().data()));
        cv::Mat equalised;
        cv::equalizeHist(gray, equalised);
        std::vector<cv::Rect> found;
        const cv::Size minimum(int(m_impl->minSize.Width), int(m_impl->minSize.Height));
        // Scale factor 1.1 shrinks the picture by about a tenth per pyramid step. The 4 is how
        // many overlapping hits a candidate needs to count as a face. Faces smaller than minimum
        // are not searched for.
        m_impl->classifier.detectMultiScale(equalised, found, 1.1, 4, 0, minimum);
        for (const cv::Rect &r : found)
            faces.emplace_back(BitmapBounds{uint32_t(r.x), uint32_t(r.y), uint32_t(r.width), uint32_t(r.height)});
    } catch (const cv::Exception &) {
        return hresult_error(E_FAIL);
    }
    return faces;
}

} // namespace winrt::Windows::Media::FaceAnalysis

namespace platform
{

// Affects only detectors created after the call. An empty backend brings back the cascade for new
// detectors.
void SetFaceDetectorBackend(winrt::Windows::Media::FaceAnalysis::FaceDetectorBackend backend)
{
    std::lock_guard<std::mutex> guard(g_backendLock);
    g_backend = std::move(backend);
}

} // namespace platform
