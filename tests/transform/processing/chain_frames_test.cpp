// The processors on the transform's own frame path: frames from the simulated camera go in
// through ProcessInput and come out of ProcessOutput zoomed and turned, or as the privacy picture.
#include "transform/core/frames/frames_fixture.h"
#include "runtime/formatcodes.h"
#include "processing/privacypicture_fit.h"
#include "processing/privacypictures.h"
#include "processing/vp_privacy.h"
#include "processing/vp_ptz.h"
#include "processing/vp_rotate.h"
#include "processing_fixture.h"

using Microsoft::WRL::ComPtr;

namespace
{

// At 1280x720 an NV12 frame is 1280*720*3/2 = 1382400 bytes: a full luma plane plus half as much
// chroma.
constexpr UINT32 W = 1280, H = 720;

struct RoadCase {
    const char *name;
    DWORD processors;
};

class ChainFramesTest : public FramesTest, public ::testing::WithParamInterface<RoadCase>
{
};

TEST_P(ChainFramesTest, ZoomAndRotationReachTheDeliveredFrames)
{
    // Each case runs the same checks with the processor value from its RoadCase, 3 for Sync and 8
    // for Task.
    Start(GetParam().processors);
    auto *ptz = new VP_PTZ(PROPSETID_VIDCAP_CAMERACONTROL, 3, m_dmft.Get());
    auto *rotate = new VP_Rotate(m_dmft.Get());
    ASSERT_EQ(OutPin()->AddVideoProcessor(ptz), S_OK);
    ASSERT_EQ(OutPin()->AddVideoProcessor(rotate), S_OK);
    // Pan and tilt of 20 with a zoom of 200 make the crop smaller than the frame and off its left
    // edge, as checked by LastCrop below.
    ptz->SetPan(0, 20);
    ptz->SetTilt(0, 20);
    ptz->SetZoom(200);
    rotate->SetRollValue(1);
    ASSERT_EQ(Run(OutputType(MFVideoFormat_NV12, W, H).Get()), S_OK);
    sim::SimFrameSource source({MFVideoFormat_NV12, W, H, 30, 1});
    ComPtr<IMFSample> in;
    ASSERT_EQ(source.NextSample(in.GetAddressOf()), S_OK);
    ASSERT_EQ(m_dmft->ProcessInput(0, in.Get(), 0), S_OK);
    ComPtr<IMFSample> out = PullWait();
    ASSERT_TRUE(out);
    const auto bytes = proc_test::Bytes(out.Get());
    ASSERT_EQ(bytes.size(), size_t(W) * H * 3 / 2);
    // The turned picture sits between black bars; the frame is no longer the camera's.
    RotationGeometry g;
    ASSERT_TRUE(RotationGeometry::Make(W, H, &g));
    // Luma 16 is black in limited-range video; columns 2 and 1277 on row 360 lie in the bars
    // either side of the turned picture.
    EXPECT_EQ(proc_test::LumaAt(bytes, W, 2, H / 2), 16);
    EXPECT_EQ(proc_test::LumaAt(bytes, W, W - 3, H / 2), 16);
    EXPECT_NE(bytes, source.Frame(0));
    const RECT crop = ptz->LastCrop();
    EXPECT_GT(crop.left, 0);
    EXPECT_LT(crop.right - crop.left, LONG(W));
}

TEST_P(ChainFramesTest, PrivacyOnDeliversOnlyThePicture)
{
    Start(GetParam().processors);
    // The customer set-up gives each pin its privacy processor; a pin has at most one.
    auto *privacy = dynamic_cast<VP_Privacy *>(OutPin()->GetVideoProcessor("VP_Privacy"));
    // A processor is added only when the pin has none, which keeps the pin to one privacy
    // processor.
    if (!privacy) {
        privacy = new VP_Privacy(m_dmft.Get());
        ASSERT_EQ(OutPin()->AddVideoProcessor(privacy), S_OK);
    }
    privacy->SetPrivacyImage(1);
    privacy->SetPrivacyControl(true);
    ASSERT_EQ(Run(OutputType(MFVideoFormat_NV12, W, H).Get()), S_OK);
    // The expected bytes come from resizing privacy picture 1 from MJPG to NV12 at the frame size,
    // so the delivered frame must match it byte for byte.
    const PrivacyPictureEntry picture = FindPrivacyPicture(1, false, 0, W, H);
    std::vector<BYTE> expected(size_t(W) * H * 3 / 2);
    UINT32 size = UINT32(picture.length);
    ASSERT_TRUE(ResizePrivacyImage(picture.data, picture.width, picture.height, FMT_MJPG, expected.data(),
                                   expected.size(), W, H, FMT_NV12, 0, &size, 0, 0, 0));
    sim::SimFrameSource source({MFVideoFormat_NV12, W, H, 30, 1});
    // All three input frames come out as the same picture, whatever the camera sent.
    for (int n = 0; n < 3; ++n) {
        ComPtr<IMFSample> in;
        ASSERT_EQ(source.NextSample(in.GetAddressOf()), S_OK);
        ASSERT_EQ(m_dmft->ProcessInput(0, in.Get(), 0), S_OK);
        ComPtr<IMFSample> out = PullWait();
        ASSERT_TRUE(out) << n;
        EXPECT_EQ(proc_test::Bytes(out.Get()), expected) << "frame " << n;
    }
    privacy->SetPrivacyControl(false);
    ComPtr<IMFSample> in;
    ASSERT_EQ(source.NextSample(in.GetAddressOf()), S_OK);
    ASSERT_EQ(m_dmft->ProcessInput(0, in.Get(), 0), S_OK);
    ComPtr<IMFSample> out = PullWait();
    ASSERT_TRUE(out);
    // Frames 0 to 2 were taken while privacy was on, so the first frame after turning it off is
    // the camera's frame 3, delivered unchanged.
    EXPECT_EQ(proc_test::Bytes(out.Get()), source.Frame(3));
}

INSTANTIATE_TEST_SUITE_P(Roads, ChainFramesTest, ::testing::Values(RoadCase{"Sync", 3}, RoadCase{"Task", 8}),
                         [](const auto &tpi) { return std::string(tpi.param.name); });

} // namespace
