// Windows Runtime imaging and face detection, as far as face detection on software bitmaps uses
// them: a byte buffer written through a data writer, software bitmaps made from it and converted
// between Yuy2, Nv12 and Gray8, and the face detector. The detector stands on OpenCV's cascade
// classifier with the frontal-face cascade Debian ships (opencv-data); a test may put a scripted
// detector in its place. Failures raise hresult_error; asynchronous operations are awaited with
// get().
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Windows.Devices.Sensors.h"

namespace winrt::Windows::Storage::Streams
{

// A block of bytes handed between the writer and the bitmap.
class IBuffer
{
  public:
    IBuffer() = default;
    explicit IBuffer(std::shared_ptr<std::vector<uint8_t>> bytes) : m_bytes(std::move(bytes)) {}
    uint32_t Length() const { return m_bytes ? uint32_t(m_bytes->size()) : 0; }
    const uint8_t *data() const { return m_bytes ? m_bytes->data() : nullptr; }
    explicit operator bool() const noexcept { return m_bytes != nullptr; }

  private:
    std::shared_ptr<std::vector<uint8_t>> m_bytes;
};

class DataWriter
{
  public:
    void WriteBytes(const uint8_t *bytes, size_t count);
    // Hands the written bytes over; the writer starts empty again.
    IBuffer DetachBuffer();

  private:
    std::shared_ptr<std::vector<uint8_t>> m_bytes = std::make_shared<std::vector<uint8_t>>();
};

} // namespace winrt::Windows::Storage::Streams

namespace winrt::Windows::Graphics::Imaging
{

enum class BitmapPixelFormat : int32_t { Unknown = 0, Rgba8 = 30, Gray8 = 62, Bgra8 = 87, Nv12 = 103, Yuy2 = 107 };

struct BitmapBounds {
    uint32_t X = 0;
    uint32_t Y = 0;
    uint32_t Width = 0;
    uint32_t Height = 0;
};

class SoftwareBitmap
{
  public:
    SoftwareBitmap() = default;
    // A copy of a buffer holding a width x height picture of the format; raises E_INVALIDARG for a
    // format it does not know, a zero size or a buffer shorter than the picture.
    static SoftwareBitmap CreateCopyFromBuffer(const Storage::Streams::IBuffer &source,
                                               Imaging::BitmapPixelFormat format, int32_t width, int32_t height);
    // The picture in another format: Yuy2 or Nv12 to Gray8 (the luma), Gray8 as it is.
    static SoftwareBitmap Convert(const SoftwareBitmap &source, Imaging::BitmapPixelFormat format);

    Imaging::BitmapPixelFormat BitmapPixelFormat() const { return m_format; }
    int32_t PixelWidth() const { return m_width; }
    int32_t PixelHeight() const { return m_height; }
    const std::vector<uint8_t> &Bytes() const { return *m_bytes; }
    explicit operator bool() const noexcept { return m_bytes != nullptr; }

  private:
    Imaging::BitmapPixelFormat m_format = BitmapPixelFormat::Unknown;
    int32_t m_width = 0, m_height = 0;
    std::shared_ptr<const std::vector<uint8_t>> m_bytes;
};

} // namespace winrt::Windows::Graphics::Imaging

namespace winrt::Windows::Media::FaceAnalysis
{

using Devices::Async;
using Devices::hresult_error;

class DetectedFace
{
  public:
    explicit DetectedFace(Graphics::Imaging::BitmapBounds box) : m_box(box) {}
    Graphics::Imaging::BitmapBounds FaceBox() const { return m_box; }

  private:
    Graphics::Imaging::BitmapBounds m_box;
};

// Finds faces in a grey picture (width, height, packed rows): boxes in picture pixels.
using FaceDetectorBackend =
    std::function<std::vector<Graphics::Imaging::BitmapBounds>(const uint8_t *gray, int32_t width, int32_t height)>;

struct FaceDetectorImpl;

class FaceDetector
{
  public:
    FaceDetector() = default;
    FaceDetector(std::nullptr_t) {}
    explicit operator bool() const noexcept { return m_impl != nullptr; }

    // Loads the cascade: CAMLUMEN_FACE_CASCADE when set, else the frontal-face cascade of
    // opencv-data. Raises E_FAIL when it cannot be read.
    static Async<FaceDetector> CreateAsync();
    static bool IsSupported();
    static std::vector<Graphics::Imaging::BitmapPixelFormat> GetSupportedBitmapPixelFormats();
    static bool IsBitmapPixelFormatSupported(Graphics::Imaging::BitmapPixelFormat format);

    // Gray8 bitmaps only (E_INVALIDARG for others); faces in the detector's order.
    Async<std::vector<DetectedFace>> DetectFacesAsync(const Graphics::Imaging::SoftwareBitmap &image) const;

    // Faces smaller than this are not looked for (default 24 x 24).
    void MinDetectableFaceSize(Graphics::Imaging::BitmapBounds size) const;

  private:
    std::shared_ptr<FaceDetectorImpl> m_impl;
};

} // namespace winrt::Windows::Media::FaceAnalysis

namespace platform
{
// Replaces the detector every FaceDetector created afterwards uses (an empty function restores
// the cascade); for tests that script the faces found.
void SetFaceDetectorBackend(winrt::Windows::Media::FaceAnalysis::FaceDetectorBackend backend);
} // namespace platform
