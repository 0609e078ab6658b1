// Face detection on frames: the scaling of boxes back to frame pixels with a scripted detector,
// refused frames, and the real cascade on a face photograph Debian ships (opencv-doc).
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <iterator>

#include <opencv2/core/utility.hpp>
#include <turbojpeg.h>

#include "processing/facedetect.h"
#include "support/bounded_wait.h"
#include "processing_fixture.h"

using namespace proc_test;
using winrt::Windows::Graphics::Imaging::BitmapBounds;

namespace
{

constexpr const char *kFacePhoto = "/usr/share/doc/opencv-doc/examples/data/messi5.jpg";

// Scripts the boxes every detector made while it lives reports, and notes the picture sizes.
class ScriptedDetector
{
  public:
    explicit ScriptedDetector(std::vector<BitmapBounds> boxes)
    {
        platform::SetFaceDetectorBackend([this, boxes](const uint8_t *, int32_t w, int32_t h) {
            seen.emplace_back(w, h);
            return boxes;
        });
    }
    ~ScriptedDetector() { platform::SetFaceDetectorBackend(nullptr); }
    std::vector<std::pair<int, int>> seen;
};

FaceDetector NewDetector()
{
    return FaceDetector::CreateAsync().get();
}

TEST(FaceDetect, BoxesComeBackInFramePixelsFromTheCappedPicture)
{
    ScriptedDetector script({{100, 50, 40, 40}});
    std::vector<RECT> faces{{1, 1, 2, 2}, {3, 3, 4, 4}};
    const std::vector<BYTE> big(size_t(1920) * 1080 * 2, 100);
    ASSERT_TRUE(winrt_FaceDetect(NewDetector(), big.data(), UINT32(big.size()), 1920, 1080, faces));
    ASSERT_EQ(script.seen.back(), std::make_pair(800, 450));
    ASSERT_EQ(faces.size(), 1u);
    EXPECT_EQ(faces[0].left, 240);
    EXPECT_EQ(faces[0].top, 120);
    EXPECT_EQ(faces[0].right, 336);
    EXPECT_EQ(faces[0].bottom, 216);

    const std::vector<BYTE> vga(size_t(640) * 480 * 3 / 2, 100);
    ASSERT_TRUE(winrt_FaceDetect_NV12(NewDetector(), vga.data(), UINT32(vga.size()), 640, 480, faces));
    EXPECT_EQ(script.seen.back(), std::make_pair(640, 480));
    EXPECT_EQ(faces[0].left, 100);
    EXPECT_EQ(faces[0].bottom, 90);
}

TEST(FaceDetect, NoFaceEmptiesTheListAndTheSingleFormKeepsTheLastFace)
{
    {
        ScriptedDetector none({});
        std::vector<RECT> faces{{1, 1, 2, 2}};
        const std::vector<BYTE> frame(size_t(64) * 48 * 2, 100);
        ASSERT_TRUE(winrt_FaceDetect(NewDetector(), frame.data(), UINT32(frame.size()), 64, 48, faces));
        EXPECT_TRUE(faces.empty());
        ROICoordinate roi{7, 7, 7, 7};
        ASSERT_TRUE(winrt_FaceDetect(NewDetector(), frame.data(), UINT32(frame.size()), 64, 48, roi));
        EXPECT_EQ(roi.top, 7);
    }
    ScriptedDetector two({{1, 2, 10, 10}, {20, 30, 5, 6}});
    const std::vector<BYTE> frame(size_t(64) * 48 * 2, 100);
    ROICoordinate roi{};
    ASSERT_TRUE(winrt_FaceDetect(NewDetector(), frame.data(), UINT32(frame.size()), 64, 48, roi));
    EXPECT_EQ(roi.left, 20);
    EXPECT_EQ(roi.top, 30);
    EXPECT_EQ(roi.right, 25);
    EXPECT_EQ(roi.bottom, 36);
}

// What each frame size gets: refused (FALSE), the platform's error (not examined), or detection
// at the picture size the detector sees. The faces are left alone unless detection ran.
enum class SizeOutcome { Refused, PlatformError, Detected };

struct SizeCase {
    const char *name;
    UINT32 width, height;
    bool nv12;
    size_t bytes; // 0: the frame's full size
    SizeOutcome outcome;
    std::pair<int, int> seen; // the picture the detector got (Detected only)
};

class FaceDetectSizes : public ::testing::TestWithParam<SizeCase>
{
};

TEST_P(FaceDetectSizes, FrameSizeDecidesWhetherTheDetectorRuns)
{
    const SizeCase &c = GetParam();
    ScriptedDetector script({{1, 1, 4, 4}});
    std::vector<RECT> faces{{9, 9, 10, 10}};
    const size_t full = c.nv12 ? size_t(c.width) * c.height * 3 / 2 : size_t(c.width) * c.height * 2;
    const std::vector<BYTE> frame(c.bytes ? c.bytes : full, 100);
    const auto detect = [&] {
        return c.nv12
                   ? winrt_FaceDetect_NV12(NewDetector(), frame.data(), UINT32(frame.size()), c.width, c.height, faces)
                   : winrt_FaceDetect(NewDetector(), frame.data(), UINT32(frame.size()), c.width, c.height, faces);
    };
    switch (c.outcome) {
    case SizeOutcome::Refused:
        EXPECT_FALSE(detect());
        break;
    case SizeOutcome::PlatformError:
        EXPECT_THROW(detect(), winrt::Windows::Media::FaceAnalysis::hresult_error);
        break;
    case SizeOutcome::Detected:
        ASSERT_TRUE(detect());
        ASSERT_EQ(script.seen.size(), 1u);
        EXPECT_EQ(script.seen[0], c.seen);
        EXPECT_EQ(faces.size(), 1u);
        return;
    }
    EXPECT_TRUE(script.seen.empty());
    ASSERT_EQ(faces.size(), 1u);
    EXPECT_EQ(faces[0].left, 9);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FaceDetectSizes,
    ::testing::Values(SizeCase{"ShortYuy2", 640, 480, false, 100, SizeOutcome::Refused, {}},
                      SizeCase{"ShortNv12", 640, 480, true, 100, SizeOutcome::Refused, {}},
                      SizeCase{"OddNv12", 5, 5, true, 100, SizeOutcome::Refused, {}},
                      // More than 800 times as wide as tall: the capped picture would have no rows.
                      SizeCase{"NoRowsWhenCappedYuy2", 1602, 2, false, 0, SizeOutcome::PlatformError, {}},
                      SizeCase{"NoRowsWhenCappedNv12", 1602, 2, true, 0, SizeOutcome::PlatformError, {}},
                      // Exactly 800 times: one row is left, and it is examined.
                      SizeCase{"OneRowWhenCapped", 1600, 2, false, 0, SizeOutcome::Detected, {800, 1}},
                      SizeCase{"TallAndNarrow", 2, 1600, false, 0, SizeOutcome::Detected, {2, 1600}}),
    [](const auto &tpi) { return std::string(tpi.param.name); });

TEST(FaceDetect, Nv12ToYuy2SharesEachChromaPairWithItsBlock)
{
    const std::vector<BYTE> nv12 = {10, 11, 12, 13, 20, 21, 22, 23, 100, 200, 101, 201};
    std::vector<BYTE> yuy2(16);
    ConvertNV12ToYUY2(nv12.data(), yuy2.data(), 4, 2);
    EXPECT_EQ(yuy2, (std::vector<BYTE>{10, 100, 11, 200, 12, 101, 13, 201, 20, 100, 21, 200, 22, 101, 23, 201}));
}

// OpenCV's own worker threads off while it lives. Those threads belong to the packaged OpenCV
// and TBB, built without ThreadSanitizer, which then sees their hand-overs as races; the
// detection finds the same faces on the calling thread.
class OpenCvOnOneThread
{
  public:
    OpenCvOnOneThread() : m_threads(cv::getNumThreads()) { cv::setNumThreads(0); }
    ~OpenCvOnOneThread() { cv::setNumThreads(m_threads); }
    OpenCvOnOneThread(const OpenCvOnOneThread &) = delete;
    OpenCvOnOneThread &operator=(const OpenCvOnOneThread &) = delete;

  private:
    int m_threads;
};

// The real detector finds the face in a photograph shipped by Debian's opencv-doc.
TEST(FaceDetect, CascadeFindsTheFaceInARealPhotograph)
{
    OpenCvOnOneThread oneThread;
    std::ifstream file(kFacePhoto, std::ios::binary);
    if (!file) GTEST_SKIP() << kFacePhoto << " is not installed (opencv-doc)";
    const std::vector<unsigned char> jpeg((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    tjhandle tj = tjInitDecompress();
    int w = 0, h = 0, sub = 0, space = 0;
    ASSERT_EQ(tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &w, &h, &sub, &space), 0);
    std::vector<unsigned char> gray(size_t(w) * h);
    ASSERT_EQ(tjDecompress2(tj, jpeg.data(), jpeg.size(), gray.data(), w, 0, h, TJPF_GRAY, 0), 0);
    tjDestroy(tj);
    const int ew = w & ~1, eh = h & ~1;
    std::vector<BYTE> yuy2 = Yuy2(ew, eh, [&](int x, int y) { return gray[size_t(y) * w + x]; });
    std::vector<RECT> faces;
    ASSERT_TRUE(winrt_FaceDetect(NewDetector(), yuy2.data(), UINT32(yuy2.size()), UINT32(ew), UINT32(eh), faces));
    ASSERT_FALSE(faces.empty());
    for (const RECT &f : faces) {
        EXPECT_GE(f.left, 0);
        EXPECT_LE(f.right, ew);
        EXPECT_GT(f.right - f.left, 10);
    }
}

// The pin's detection thread: a platform error in one detection clears the published faces (they
// would no longer be valid) and the next frame is detected as usual.
TEST_F(ProcessorTest, DetectionErrorClearsTheFacesAndTheThreadGoesOn)
{
    std::atomic<int> detections{0};
    platform::SetFaceDetectorBackend([&detections](const uint8_t *, int32_t, int32_t) {
        if (++detections == 2) throw winrt::Windows::Media::FaceAnalysis::hresult_error(E_FAIL);
        return std::vector<BitmapBounds>{{10, 8, 20, 16}};
    });
    m_dmft->m_deviceConfig.EnableFaceAE = 1;
    auto type = VideoType(MFVideoFormat_YUY2, 64, 48);
    ASSERT_EQ(m_pin->SetMediaType(type.Get()), S_OK);
    const auto published = [this](size_t count) {
        CAutoLock roi(g_RoiStateLock);
        const FaceRoiState &state = m_dmft->m_faceState;
        return state.vFaceRoi.size() == count && state.m_algSharedData.bRoiValid == (count ? 1 : 0);
    };
    const auto detectFrame = [&](int n, size_t faces) {
        auto sample = FrameSample(Yuy2(64, 48, [](int, int) { return 100; }));
        ASSERT_EQ(m_pin->DoTransform(sample.GetAddressOf(), type.Get(), type.Get()), S_OK);
        testsupport::WaitUntil([&] { return detections.load() >= n && published(faces); });
        EXPECT_TRUE(published(faces)) << "frame " << n;
    };
    detectFrame(1, 1);
    detectFrame(2, 0); // the error
    detectFrame(3, 1);
    m_pin->StopFaceDetectThread();
    platform::SetFaceDetectorBackend(nullptr);
}

} // namespace
