// Pan/tilt/zoom on real frames: the crop taken, where pan and tilt put it, face and region mapping
// with that crop, and the frames it leaves alone or refuses.
#include <cstdlib>

#include "processing/MftVideoProcess.h"
#include "processing/vp_ptz.h"
#include "processing_fixture.h"

using namespace proc_test;

namespace
{

// Frame size shared by every test here; both ramps below are scaled to it, so the luma or V value
// read back from an output pixel tells which source column or chroma row it came from.
constexpr int W = 1280, H = 720;

// Luma rises linearly with the column, from 16 at x = 0 to 216 at x = W - 1, with integer division
// truncating; for example, x = 639 gives 16 + 127800 / 1279 = 16 + 99 = 115.
int RampLuma(int x)
{
    return 16 + x * 200 / (W - 1);
}
// V rises with the chroma row, from 40 at cy = 0 to 210 at the last chroma row cy = H / 2 - 1 =
// 359; for example, cy = 180 gives 40 + 30600 / 359 = 40 + 85 = 125.
int RampV(int cy)
{
    return 40 + cy * 170 / (H / 2 - 1);
}

// Luma varies only across the frame and V only down it, with U fixed at 128, so a crop's
// horizontal and vertical position can be read back independently of each other.
std::vector<BYTE> RampFrame()
{
    return Nv12(
        W, H, [](int x, int) { return RampLuma(x); }, [](int, int cy) { return std::make_pair(128, RampV(cy)); });
}

class PtzTest : public ProcessorTest
{
  protected:
    // Pan and tilt share one range and are set before the zoom; a range of 0 leaves frames
    // untouched, as the untouched-frame cases show, so callers wanting a crop keep the default of
    // 20.
    VP_PTZ *NewPtz(int zoom, int pan = 0, int tilt = 0, int range = 20)
    {
        auto *ptz = new VP_PTZ(PROPSETID_VIDCAP_CAMERACONTROL, 3, m_dmft.Get());
        m_pin->AddVideoProcessor(ptz);
        ptz->SetPan(pan, range);
        ptz->SetTilt(tilt, range);
        ptz->SetZoom(zoom);
        return ptz;
    }
};

TEST_F(PtzTest, ZoomCropsTheRectangleTheGeometryChoosesAndScalesItToTheFrame)
{
    VP_PTZ *ptz = NewPtz(200);
    RECT crop{};
    // The expected crop comes from the geometry helper with the same pan, tilt and range, taking
    // zoom 200 as factor 2.0, so the test checks that the processor uses that rectangle and does
    // not restate its arithmetic.
    ASSERT_EQ(MftVideoProcess::ComputeZoomRect(W, H, 0, 0, 20, 20, 2.0f, &crop), S_OK);
    auto type = VideoType(MFVideoFormat_NV12, W, H);
    auto sample = FrameSample(RampFrame());
    ASSERT_EQ(RunHeld(ptz, sample, type.Get()), S_OK);
    const auto out = Bytes(sample.Get());
    ASSERT_EQ(out.size(), size_t(W) * H * 3 / 2);
    const RECT taken = ptz->LastCrop();
    EXPECT_EQ(taken.left, crop.left);
    EXPECT_EQ(taken.top, crop.top);
    EXPECT_EQ(taken.right - taken.left, crop.right - crop.left);
    // The left and right columns of the output show the crop's edges, the middle its centre.
    EXPECT_NEAR(LumaAt(out, W, 0, H / 2), RampLuma(crop.left), 3);
    EXPECT_NEAR(LumaAt(out, W, W - 1, H / 2), RampLuma(crop.right - 1), 3);
    EXPECT_NEAR(LumaAt(out, W, W / 2, H / 2), RampLuma((crop.left + crop.right) / 2), 3);
    // Top and bottom chroma rows show the crop's top and bottom.
    const size_t chroma = size_t(W) * H;
    // Offset chroma + 1 is the V byte of the first pair in chroma row 0; chroma rows are half the
    // luma height, so the crop's top luma row maps to chroma row crop.top / 2.
    EXPECT_NEAR(out[chroma + 1], RampV(crop.top / 2), 3);
    EXPECT_NEAR(out[chroma + size_t(H / 2 - 1) * W + 1], RampV((crop.bottom - 1) / 2), 3);
}

struct PlaceCase {
    const char *name;
    int pan, tilt;
    bool atRight, atLeft, atTop, atBottom;
};

TEST_F(PtzTest, PanAndTiltPlaceTheCropAndValuesPastTheRangeStopAtTheEdge)
{
    // A pan or tilt of half the range (10 of 20) at zoom 250 is expected to reach the edge, and
    // values far past the range stop there; positive pan goes right and positive tilt goes up.
    const PlaceCase cases[] = {
        {"centre", 0, 0, false, false, false, false},          {"pan half right", 10, 0, true, false, false, false},
        {"pan half left", -10, 0, false, true, false, false},  {"tilt half up", 0, 10, false, false, true, false},
        {"tilt half down", 0, -10, false, false, false, true}, {"pan far past", 500, 0, true, false, false, false},
        {"tilt far past", 0, -900, false, false, false, true},
    };
    auto type = VideoType(MFVideoFormat_NV12, W, H);
    for (const PlaceCase &c : cases) {
        VP_PTZ ptz(PROPSETID_VIDCAP_CAMERACONTROL, 3, m_dmft.Get());
        ptz.SetPan(c.pan, 20);
        ptz.SetTilt(c.tilt, 20);
        ptz.SetZoom(250);
        auto sample = FrameSample(RampFrame());
        ASSERT_EQ(RunHeld(&ptz, sample, type.Get()), S_OK) << c.name;
        const RECT r = ptz.LastCrop();
        const LONG cw = r.right - r.left, ch = r.bottom - r.top;
        EXPECT_GE(r.left, 0) << c.name;
        EXPECT_GE(r.top, 0) << c.name;
        EXPECT_LE(r.right, W) << c.name;
        EXPECT_LE(r.bottom, H) << c.name;
        EXPECT_EQ(r.right == W, c.atRight) << c.name;
        EXPECT_EQ(r.left == 0, c.atLeft) << c.name;
        EXPECT_EQ(r.top == 0, c.atTop) << c.name;
        EXPECT_EQ(r.bottom == H, c.atBottom) << c.name;
        // Only the cases that touch neither side are checked for centring, within one pixel of (W
        // - cw) / 2.
        if (!c.atLeft && !c.atRight) {
            EXPECT_NEAR(r.left, (W - cw) / 2, 1) << c.name;
        }
        if (!c.atTop && !c.atBottom) {
            EXPECT_NEAR(r.top, (H - ch) / 2, 1) << c.name;
        }
    }
}

struct UntouchedCase {
    const char *name;
    int zoom, range;
    GUID subtype;
};

TEST_F(PtzTest, FramesItDoesNotZoomPassUntouched)
{
    const UntouchedCase cases[] = {
        {"zoom 100", 100, 20, MFVideoFormat_NV12},
        {"zoom below 100", 50, 20, MFVideoFormat_NV12},
        {"no pan or tilt range yet", 300, 0, MFVideoFormat_NV12},
        {"compressed frame", 300, 20, MFVideoFormat_MJPG},
    };
    for (const UntouchedCase &c : cases) {
        VP_PTZ ptz(PROPSETID_VIDCAP_CAMERACONTROL, 3, m_dmft.Get());
        ptz.SetPan(0, c.range);
        ptz.SetTilt(0, c.range);
        ptz.SetZoom(c.zoom);
        // Whether processing is enabled depends only on zoom > 100, before any range or media type
        // is seen; the frame must still come back byte for byte.
        EXPECT_EQ(ptz.GetEnableProcess() != FALSE, c.zoom > 100) << c.name;
        const auto frame = RampFrame();
        auto sample = FrameSample(frame);
        auto type = VideoType(c.subtype, W, H);
        EXPECT_EQ(RunHeld(&ptz, sample, type.Get()), S_OK) << c.name;
        EXPECT_EQ(Bytes(sample.Get()), frame) << c.name;
    }
}

TEST_F(PtzTest, MjpegOutputOfCustomerClassOneKeepsItOff)
{
    // With this bit of the subscriber word set, each ChangeMediaType call decides again: MJPG
    // turns processing off and NV12 turns it back on.
    m_dmft->m_subscriberWord = uint64_t(1) << 32;
    VP_PTZ ptz(PROPSETID_VIDCAP_CAMERACONTROL, 3, m_dmft.Get());
    ptz.SetZoom(200);
    EXPECT_TRUE(ptz.GetEnableProcess());
    ptz.ChangeMediaType(VideoType(MFVideoFormat_MJPG, W, H).Get());
    EXPECT_FALSE(ptz.GetEnableProcess());
    ptz.ChangeMediaType(VideoType(MFVideoFormat_NV12, W, H).Get());
    EXPECT_TRUE(ptz.GetEnableProcess());
}

// Faces and region requests map with the crop really taken (its size, not the nominal factor).
TEST_F(PtzTest, FaceAndRegionRectanglesMapWithTheCropTaken)
{
    VP_PTZ *ptz = NewPtz(200);
    SetFaces({{251, 185, 351, 285}});
    auto type = VideoType(MFVideoFormat_NV12, W, H);
    auto sample = FrameSample(RampFrame());
    ASSERT_EQ(RunHeld(ptz, sample, type.Get()), S_OK);
    const RECT crop = ptz->LastCrop();
    // Scale factors come from the crop actually taken; for example, a crop 640 wide gives fx =
    // 1280 / 640 = 2.0.
    const double fx = double(W) / (crop.right - crop.left), fy = double(H) / (crop.bottom - crop.top);
    ASSERT_TRUE(ptz->HasProcessedROIs());
    const auto faces = ptz->GetProcessedROIs();
    ASSERT_EQ(faces.size(), 1u);
    // The mapped coordinates truncate toward zero through the LONG cast, so the comparisons must
    // be exact.
    EXPECT_EQ(faces[0].left, LONG((251 - crop.left) * fx));
    EXPECT_EQ(faces[0].top, LONG((185 - crop.top) * fy));
    EXPECT_EQ(faces[0].right, LONG((351 - crop.left) * fx));
    EXPECT_EQ(faces[0].bottom, LONG((285 - crop.top) * fy));

    // Right and bottom are W - 1 and H - 1, yet the whole picture maps back to exactly the crop
    // rectangle.
    RECT whole{0, 0, W - 1, H - 1}, out{};
    ASSERT_TRUE(ptz->ProcessROIControl(W, H, &whole, &out));
    EXPECT_EQ(out.left, crop.left);
    EXPECT_EQ(out.top, crop.top);
    EXPECT_EQ(out.right, crop.right);
    EXPECT_EQ(out.bottom, crop.bottom);
    // Mapping a face of the zoomed picture back lands on the frame's face (within a pixel).
    ASSERT_TRUE(ptz->ProcessROIControl(W, H, &faces[0], &out));
    EXPECT_NEAR(out.left, 251, 1);
    EXPECT_NEAR(out.bottom, 285, 1);

    // At zoom 100 nothing is cropped, so region mapping is declined and returns false.
    ptz->SetZoom(100);
    EXPECT_FALSE(ptz->ProcessROIControl(W, H, &whole, &out));
}

// A frame shorter than its type fails (the pin drops it); the next whole frame is zoomed again.
TEST_F(PtzTest, ShortFrameIsDroppedAndTheNextFrameStartsOver)
{
    VP_PTZ *ptz = NewPtz(200);
    auto type = VideoType(MFVideoFormat_NV12, W, H);
    // Only the luma plane is present, a third short of the W * H * 3 / 2 an NV12 type needs.
    std::vector<BYTE> shortFrame(size_t(W) * H); // luma only
    auto sample = FrameSample(shortFrame);
    EXPECT_LT(RunHeld(ptz, sample, type.Get()), 0);
    EXPECT_EQ(Bytes(sample.Get()), shortFrame);
    auto whole = FrameSample(RampFrame());
    EXPECT_EQ(RunHeld(ptz, whole, type.Get()), S_OK);
    // The failed frame leaves no state behind: the next whole frame is cropped and so differs from
    // its input.
    EXPECT_NE(Bytes(whole.Get()), RampFrame());
}

// Odd frame sizes and a frame too small to crop are refused or left, never overrun.
TEST_F(PtzTest, OddAndTinyFramesAreNotOverrun)
{
    struct {
        const char *name;
        UINT32 w, h;
    } cases[] = {{"odd", 641, 361}, {"tiny", 2, 2}};
    for (const auto &c : cases) {
        VP_PTZ ptz(PROPSETID_VIDCAP_CAMERACONTROL, 3, m_dmft.Get());
        ptz.SetPan(0, 20);
        ptz.SetTilt(0, 20);
        ptz.SetZoom(400);
        // The NV12 size uses chroma planes rounded up for odd dimensions: 641 × 361 = 231401 luma
        // bytes plus 2 × 321 × 181 = 116202, for 347603 in all.
        const size_t bytes = size_t(c.w) * c.h + 2 * size_t((c.w + 1) / 2) * ((c.h + 1) / 2);
        std::vector<BYTE> frame(bytes, 90);
        auto sample = FrameSample(frame);
        auto type = VideoType(MFVideoFormat_NV12, c.w, c.h);
        const HRESULT hr = RunHeld(&ptz, sample, type.Get());
        // Either refusing or passing the frame is acceptable; only the buffer length is checked,
        // and hr is printed just for diagnosis.
        EXPECT_EQ(Bytes(sample.Get()).size(), bytes) << c.name << " hr " << std::hex << hr;
    }
}

} // namespace
