// The software shutter's verdicts on dark and lit frames, and the face boxes drawn into frames.
#include <support/registry_fixture.h>

#include "runtime/formatcodes.h"
#include "processing/vp_faceroi.h"
#include "processing/vp_privacy.h"
#include "processing/vp_swshutter.h"
#include "processing_fixture.h"
#include "runtime/registry.h"

using namespace proc_test;

namespace
{

// A uniform frame at the given luma with neutral chroma; any subtype other than NV12 is built as
// YUY2.
std::vector<BYTE> Flat(GUID subtype, int w, int h, int luma)
{
    return subtype == MFVideoFormat_NV12
               ? Nv12(
                     w, h, [=](int, int) { return luma; }, [](int, int) { return std::make_pair(128, 128); })
               : Yuy2(w, h, [=](int, int) { return luma; });
}

class ShutterTest : public ProcessorTest
{
  protected:
    // Both processors sit on the pin with a black threshold of 45; Measure runs only the shutter,
    // so the privacy state checked later changes through the shutter's verdict rather than by
    // running the privacy processor.
    void SetUp() override
    {
        ProcessorTest::SetUp();
        m_shutter = new VP_SwShutter(m_dmft.Get());
        m_privacy = new VP_Privacy(m_dmft.Get());
        m_shutter->SetBlackThreshold(45);
        m_pin->AddVideoProcessor(m_shutter);
        m_pin->AddVideoProcessor(m_privacy);
    }
    HRESULT Measure(GUID subtype, int luma, int w = 320, int h = 240)
    {
        auto sample = FrameSample(Flat(subtype, w, h, luma));
        auto type = VideoType(subtype, w, h);
        return RunHeld(m_shutter, sample, type.Get());
    }
    VP_SwShutter *m_shutter = nullptr;
    VP_Privacy *m_privacy = nullptr;
};

struct VerdictCase {
    const char *name;
    GUID subtype;
    int luma;
    int autoAE;
    int hwPrivacy;
    bool closed;
    bool privacyOn;
    bool covered;
};

TEST_F(ShutterTest, VerdictsOnDarkAndLitFrames)
{
    // The threshold is strict: a mean of 45 is lit and 44 is closed. With manual exposure no frame
    // is judged closed, and when the camera itself reports privacy, privacy is enabled without the
    // shutter closing or the picture being covered.
    const VerdictCase cases[] = {
        {"black NV12", MFVideoFormat_NV12, 16, 1, 0, true, true, true},
        {"black YUY2", MFVideoFormat_YUY2, 16, 1, 0, true, true, true},
        {"black, manual exposure", MFVideoFormat_NV12, 16, 0, 0, false, false, false},
        {"mean at the threshold", MFVideoFormat_NV12, 45, 1, 0, false, false, false},
        {"just below", MFVideoFormat_YUY2, 44, 1, 0, true, true, true},
        {"lit", MFVideoFormat_NV12, 180, 1, 0, false, false, false},
        {"camera reports privacy", MFVideoFormat_NV12, 200, 1, 1, false, true, false},
    };
    for (const VerdictCase &c : cases) {
        m_dmft->m_bAutoAE = c.autoAE;
        m_dmft->m_bEPrivacyOn = c.hwPrivacy;
        // Each case clears the privacy verdict and re-arms the shutter so that no verdict or frame
        // count carries over from the previous case.
        m_privacy->SetShutterVerdict(false, false);
        m_shutter->Arm();
        ScopedDmftTrace trace;
        ASSERT_EQ(Measure(c.subtype, c.luma), S_OK) << c.name;
        EXPECT_EQ(m_shutter->GetShutterState() != 0, c.closed) << c.name;
        EXPECT_EQ(m_dmft->m_bShutterOn.load() != 0, c.closed) << c.name;
        EXPECT_EQ(m_dmft->m_bSwShutterClosed.load() != 0, c.closed) << c.name; // the privacy control reads it
        EXPECT_EQ(m_privacy->GetEnableProcess() != FALSE, c.privacyOn) << c.name;
        EXPECT_EQ(m_privacy->m_EnableShutterOn.load() != 0, c.covered) << c.name;
        // The threshold trace line is only checked when the camera reports no privacy of its own.
        if (!c.hwPrivacy) {
            EXPECT_TRUE(HasLine(trace.Lines(),
                                c.closed ? "is small than m_iBlackThreshold(45)" : "is big than m_iBlackThreshold(45)"))
                << c.name;
        }
    }
    // The hardware privacy flag is restored so that the fixture's later teardown sees it off.
    m_dmft->m_bEPrivacyOn = 0;
}

TEST_F(ShutterTest, ThirtyTwoFramesAfterArmingItSwitchesOffAndThePictureStays)
{
    m_dmft->m_bAutoAE = 1;
    // Thirty-one dark frames leave the shutter armed and closed; the thirty-second turns it off
    // and clears its state, while privacy stays enabled, and Arm restarts the count from 0.
    for (int i = 0; i < 31; ++i)
        ASSERT_EQ(Measure(MFVideoFormat_NV12, 16), S_OK);
    EXPECT_TRUE(m_shutter->GetShutterState());
    EXPECT_TRUE(m_shutter->GetEnableProcess());
    ASSERT_EQ(Measure(MFVideoFormat_NV12, 16), S_OK);
    EXPECT_FALSE(m_shutter->GetEnableProcess());
    EXPECT_FALSE(m_shutter->GetShutterState());
    EXPECT_TRUE(m_privacy->GetEnableProcess());
    m_shutter->Arm();
    EXPECT_TRUE(m_shutter->GetEnableProcess());
    EXPECT_EQ(m_shutter->SampleNum(), 0u);
}

TEST_F(ShutterTest, FramesWithoutAWholeLumaPlaneGiveNoVerdict)
{
    m_dmft->m_bAutoAE = 1;
    ASSERT_EQ(Measure(MFVideoFormat_NV12, 16), S_OK);
    ASSERT_TRUE(m_shutter->GetShutterState());
    // Shorter than the type, or a format it cannot read: the last verdict stands.
    auto shortSample = FrameSample(std::vector<BYTE>(100, 250));
    auto type = VideoType(MFVideoFormat_NV12, 320, 240);
    EXPECT_EQ(RunHeld(m_shutter, shortSample, type.Get()), S_OK);
    auto jpeg = FrameSample(std::vector<BYTE>(320 * 240 * 2, 250));
    auto jpegType = VideoType(MFVideoFormat_MJPG, 320, 240);
    EXPECT_EQ(RunHeld(m_shutter, jpeg, jpegType.Get()), S_OK);
    EXPECT_TRUE(m_shutter->GetShutterState());
    uint32_t mean = 0;
    EXPECT_FALSE(MeanLuma(nullptr, 10, 2, 2, FMT_NV12, &mean));
    // A 2 × 2 NV12 frame is 4 luma plus 2 chroma bytes, all 9 here, so the mean of the luma plane
    // is 9.
    EXPECT_TRUE(MeanLuma(std::vector<BYTE>(6, 9).data(), 6, 2, 2, FMT_NV12, &mean));
    EXPECT_EQ(mean, 9u);
}

TEST_F(ShutterTest, SavedFaceAuthenticationModeTwoSwitchesItOffWithoutMeasuring)
{
    testsupport::TempRegistry registry;
    HKEY key = testsupport::TempRegistry::CreateKey(HKEY_CURRENT_USER, L"Software\\CamlumenTest");
    // With this saved face-authentication mode, the shutter switches itself off even on a black
    // frame and reports no closed state.
    WriterRegistryQWord(key, L"EXT_FACEAUTHMODE", 2);
    m_dmft->m_hSavePropertyKey.Reset(key);
    ASSERT_EQ(Measure(MFVideoFormat_NV12, 16), S_OK);
    EXPECT_FALSE(m_shutter->GetEnableProcess());
    EXPECT_FALSE(m_shutter->GetShutterState());
    m_dmft->m_hSavePropertyKey.Reset();
}

// ---- face boxes ----

constexpr BYTE kLuma = 76;

TEST(FaceBoxes, BoxOnTheFrameEdgesOfAYuy2FrameIsClippedInside)
{
    const UINT32 w = 64, h = 48;
    // 64 guard bytes follow the frame; YUY2 luma sits at even byte offsets, which is why the
    // indices are doubled.
    std::vector<BYTE> frame(w * h * 2 + 64, 0xEE); // guard bytes after the frame
    // A box as large as the frame is drawn on its outermost rows and columns, clipped inside, and
    // the guard bytes stay 0xEE.
    ASSERT_TRUE(DrawFaceBox(frame.data(), w * h * 2, w, h, FMT_YUY2, {0, 0, LONG(w), LONG(h)}));
    EXPECT_EQ(frame[0], kLuma);                           // top-left
    EXPECT_EQ(frame[((h - 1) * w + 0) * 2], kLuma);       // bottom row
    EXPECT_EQ(frame[((h / 2) * w + (w - 1)) * 2], kLuma); // right edge column
    EXPECT_EQ(frame[((h / 2) * w + w / 2) * 2], 0xEE);    // inside untouched
    for (size_t i = w * h * 2; i < frame.size(); ++i)
        ASSERT_EQ(frame[i], 0xEE) << "written past the frame at " << i;
}

TEST(FaceBoxes, Nv12BoxTakesRedChromaAndSkipsWhatIsOutsideOrTooSmall)
{
    const UINT32 w = 64, h = 48;
    const size_t bytes = w * h * 3 / 2;
    std::vector<BYTE> frame(bytes + 64, 0xEE);
    // The checks expect luma on rows 10 and 29 and on column 30, with the interior untouched;
    // chroma row 5 (10 / 2) holds the U, V pair written at the box's top-left.
    ASSERT_TRUE(DrawFaceBox(frame.data(), bytes, w, h, FMT_NV12, {10, 10, 30, 30}));
    EXPECT_EQ(frame[10 * w + 10], kLuma);
    EXPECT_EQ(frame[29 * w + 20], kLuma);
    EXPECT_EQ(frame[20 * w + 30], kLuma);
    EXPECT_EQ(frame[20 * w + 20], 0xEE);
    EXPECT_EQ(frame[w * h + 5 * w + 10], 84);  // U
    EXPECT_EQ(frame[w * h + 5 * w + 11], 255); // V
    for (size_t i = bytes; i < frame.size(); ++i)
        ASSERT_EQ(frame[i], 0xEE);

    struct {
        const char *name;
        RECT box;
        UINT32 format;
        size_t length;
    } skipped[] = {
        {"outside", {100, 100, 200, 200}, FMT_NV12, bytes},      {"one pixel wide", {10, 10, 11, 30}, FMT_NV12, bytes},
        {"negative", {-50, -50, -10, -10}, FMT_NV12, bytes},     {"MJPG", {10, 10, 30, 30}, FMT_MJPG, bytes},
        {"short buffer", {10, 10, 30, 30}, FMT_NV12, bytes - 1},
    };
    // Each of these boxes returns false and leaves every byte untouched: fully outside, one pixel
    // wide, negative, MJPG, or a buffer one byte short.
    for (const auto &c : skipped) {
        std::vector<BYTE> clean(bytes, 0xEE);
        EXPECT_FALSE(DrawFaceBox(clean.data(), c.length, w, h, c.format, c.box)) << c.name;
        EXPECT_EQ(clean, std::vector<BYTE>(bytes, 0xEE)) << c.name;
    }
    // Partly outside: drawn, clipped.
    std::vector<BYTE> clipped(bytes, 0xEE);
    // A box running past the frame is still drawn, clipped to the last row, 47.
    EXPECT_TRUE(DrawFaceBox(clipped.data(), bytes, w, h, FMT_NV12, {40, 30, 500, 400}));
    EXPECT_EQ(clipped[(h - 1) * w + 50], kLuma);
}

TEST_F(ProcessorTest, FaceBoxesFollowShowFaceROIAndTheFaceList)
{
    testsupport::TempRegistry registry;
    HKEY key = testsupport::TempRegistry::CreateKey(HKEY_CURRENT_USER, L"Software\\CamlumenTest");
    m_dmft->m_hSavePropertyKey.Reset(key);
    VP_FaceROI faces(m_dmft.Get());
    EXPECT_FALSE(faces.GetEnableProcess()); // value absent
    // Enabling follows the saved ShowFaceROI value (absent means off), and an IR camera forces it
    // off.
    WriterRegistryWord(key, L"ShowFaceROI", 1);
    EXPECT_TRUE(faces.GetEnableProcess());
    m_dmft->m_bIsIRCamera = 1;
    EXPECT_FALSE(faces.GetEnableProcess());
    m_dmft->m_bIsIRCamera = 0;

    const int w = 64, h = 48;
    const auto frame = Yuy2(w, h, [](int, int) { return 200; });
    auto type = VideoType(MFVideoFormat_YUY2, w, h);
    auto untouched = FrameSample(frame);
    EXPECT_EQ(RunHeld(&faces, untouched, type.Get()), S_OK);
    EXPECT_EQ(Bytes(untouched.Get()), frame); // no faces
    // The first face is drawn into the frame; LastROICoordinate reports the last face in the list,
    // the one-pixel box, whose right edge is 1.
    SetFaces({{4, 4, 20, 20}, {0, 0, 1, 1}});
    auto drawn = FrameSample(frame);
    EXPECT_EQ(RunHeld(&faces, drawn, type.Get()), S_OK);
    const auto out = Bytes(drawn.Get());
    EXPECT_EQ(out[(4 * w + 4) * 2], kLuma);
    EXPECT_EQ(faces.LastROICoordinate().right, 1);
    m_dmft->m_hSavePropertyKey.Reset();
}

} // namespace
