// Rotation on real frames: where the corners of the picture go for each quarter turn, the mapping
// tables for faces, touch and region rectangles, portrait frames, and the frames it leaves alone.
#include "controls/facemetadata.h"
#include "processing/vp_flipmirror.h"
#include "processing/vp_rotate.h"
#include "processing_fixture.h"

using namespace proc_test;

namespace
{

constexpr int W = 1280, H = 720, B = 64; // frame and corner-block size

// Four corner blocks of distinct luma on a mid-grey field.
int CornerLuma(int x, int y)
{
    const bool left = x < B, right = x >= W - B, top = y < B, bottom = y >= H - B;
    if (top && left) return 40;
    if (top && right) return 90;
    if (bottom && left) return 160;
    if (bottom && right) return 220;
    return 128;
}

std::vector<BYTE> CornerFrame()
{
    return Nv12(W, H, CornerLuma, [](int, int) { return std::make_pair(128, 128); });
}

struct TurnCase {
    int roll;
    // Where the centre of each corner block of the frame lands (forward table).
    int expectTL, expectTR, expectBL, expectBR;
};

TEST_F(ProcessorTest, QuarterTurnsCarryEachCornerWhereTheForwardTableSays)
{
    const TurnCase cases[] = {{1, 40, 90, 160, 220}, {2, 40, 90, 160, 220}, {3, 40, 90, 160, 220}};
    auto type = VideoType(MFVideoFormat_NV12, W, H);
    const RECT blocks[4] = {{0, 0, B, B}, {W - B, 0, W, B}, {0, H - B, B, H}, {W - B, H - B, W, H}};
    const int lumas[4] = {40, 90, 160, 220};
    for (const TurnCase &c : cases) {
        VP_Rotate rotate(m_dmft.Get());
        rotate.SetRollValue(c.roll);
        ASSERT_TRUE(rotate.GetEnableProcess());
        auto sample = FrameSample(CornerFrame());
        ASSERT_EQ(RunHeld(&rotate, sample, type.Get()), S_OK) << c.roll;
        const auto out = Bytes(sample.Get());
        RotationGeometry g;
        ASSERT_TRUE(RotationGeometry::Make(W, H, &g));
        for (int i = 0; i < 4; ++i) {
            const RECT r = g.Forward(c.roll, blocks[i]);
            EXPECT_NEAR(LumaAt(out, W, (r.left + r.right) / 2, (r.top + r.bottom) / 2), lumas[i], 6)
                << "turn " << c.roll << " corner " << i;
        }
        if (c.roll != 2) {
            // Bars either side of the turned picture are black.
            EXPECT_EQ(LumaAt(out, W, 4, H / 2), 16) << c.roll;
            EXPECT_EQ(LumaAt(out, W, W - 4, H / 2), 16) << c.roll;
        }
    }
}

// The half turn moves every byte, chroma pairs kept in order: out(x, y) = in(W-1-x, H-1-y).
TEST_F(ProcessorTest, HalfTurnMovesEveryPixelAndKeepsChromaPairs)
{
    auto type = VideoType(MFVideoFormat_NV12, W, H);
    const std::vector<BYTE> in = Nv12(
        W, H, [](int x, int y) { return (x * 7 + y * 13) & 0xFF; },
        [](int x, int y) { return std::make_pair((x * 3 + y) & 0xFF, (x + y * 5) & 0xFF); });
    VP_Rotate rotate(m_dmft.Get());
    rotate.SetRollValue(2);
    auto sample = FrameSample(in);
    ASSERT_EQ(RunHeld(&rotate, sample, type.Get()), S_OK);
    const std::vector<BYTE> out = Bytes(sample.Get());
    ASSERT_EQ(out.size(), in.size());
    size_t wrong = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            wrong += out[size_t(y) * W + x] != in[size_t(H - 1 - y) * W + (W - 1 - x)];
    const size_t luma = size_t(W) * H;
    for (int y = 0; y < H / 2; ++y)
        for (int x = 0; x < W / 2; ++x)
            for (int k = 0; k < 2; ++k)
                wrong += out[luma + size_t(y) * W + 2 * x + k] !=
                         in[luma + size_t(H / 2 - 1 - y) * W + 2 * (W / 2 - 1 - x) + k];
    EXPECT_EQ(wrong, 0u);
}

TEST_F(ProcessorTest, HalfTurnRefusesAFrameShorterThanItsType)
{
    auto type = VideoType(MFVideoFormat_NV12, W, H);
    const std::vector<BYTE> in(size_t(W) * H, 77); // the luma plane only
    VP_Rotate rotate(m_dmft.Get());
    rotate.SetRollValue(2);
    auto sample = FrameSample(in);
    EXPECT_EQ(RunHeld(&rotate, sample, type.Get()), MF_E_BUFFERTOOSMALL);
    EXPECT_EQ(Bytes(sample.Get()), in);
}

// Faces the camera's capture metadata reports are the ones the processors map: there is one face
// state, whichever road filled it.
TEST_F(ProcessorTest, FacesFromCaptureMetadataReachTheTurn)
{
    auto type = VideoType(MFVideoFormat_NV12, W, H);
    UpdateROICoordinateByMetadata(&m_dmft->m_faceState, {RoiRect{100, 100, 300, 400}});
    VP_Rotate rotate(m_dmft.Get());
    rotate.SetRollValue(2);
    auto sample = FrameSample(CornerFrame());
    ASSERT_EQ(RunHeld(&rotate, sample, type.Get()), S_OK);
    ASSERT_TRUE(rotate.HasProcessedROIs());
    const std::vector<RECT> mapped = rotate.GetProcessedROIs();
    ASSERT_EQ(mapped.size(), 1u);
    EXPECT_EQ(mapped[0].left, W - 300);
    EXPECT_EQ(mapped[0].top, H - 400);
    ClearFaceRoiState(&m_dmft->m_faceState);
    sample = FrameSample(CornerFrame());
    ASSERT_EQ(RunHeld(&rotate, sample, type.Get()), S_OK);
    EXPECT_FALSE(rotate.HasProcessedROIs());
}

TEST(RotationGeometry, MappingTablesMatchTheWorkedNumbers)
{
    RotationGeometry g;
    ASSERT_TRUE(RotationGeometry::Make(1280, 720, &g));
    EXPECT_EQ(g.I, 405);
    EXPECT_EQ(g.J, 437);
    const RECT face{100, 100, 300, 400};
    const RECT q1 = g.Forward(1, face);
    EXPECT_EQ(q1.left, 617);
    EXPECT_EQ(q1.top, 56);
    EXPECT_EQ(q1.right, 786);
    EXPECT_EQ(q1.bottom, 168);
    const RECT back = g.Backward(2, g.Forward(2, face));
    EXPECT_EQ(back.left, face.left);
    EXPECT_EQ(back.top, face.top);
    EXPECT_EQ(back.right, face.right);
    EXPECT_EQ(back.bottom, face.bottom);
    // Backward after forward for a quarter turn lands within two pixels (rounding of the scale).
    for (int q : {1, 3}) {
        const RECT round = g.Backward(q, g.Forward(q, face));
        EXPECT_NEAR(round.left, face.left, 2) << q;
        EXPECT_NEAR(round.bottom, face.bottom, 2) << q;
    }
    // A portrait frame's turned picture fills its width between bars above and below.
    ASSERT_TRUE(RotationGeometry::Make(720, 1280, &g));
    EXPECT_EQ(g.P, 405);
    EXPECT_EQ(g.V, 437);
    const RECT p1 = g.Forward(1, face);
    EXPECT_EQ(p1.left, 720 - 225);
    EXPECT_EQ(p1.top, 437 + 56);
    EXPECT_FALSE(RotationGeometry::Make(0, 0, &g));
}

TEST_F(ProcessorTest, RotationMapsFacesTouchAndRegionsOnlyWhileItTurns)
{
    VP_Rotate rotate(m_dmft.Get());
    rotate.SetCustomRotateValue(1);
    SetFaces({{100, 100, 300, 400}});
    auto type = VideoType(MFVideoFormat_NV12, W, H);
    auto sample = FrameSample(CornerFrame());
    ASSERT_EQ(RunHeld(&rotate, sample, type.Get()), S_OK);
    ASSERT_TRUE(rotate.HasProcessedROIs());
    const auto faces = rotate.GetProcessedROIs();
    ASSERT_EQ(faces.size(), 1u);
    EXPECT_EQ(faces[0].left, 617);
    EXPECT_EQ(faces[0].bottom, 168);
    RECT in{100, 100, 300, 400}, out{};
    EXPECT_TRUE(rotate.ProcessTouchROI(W, H, &in, &out));
    EXPECT_EQ(out.left, 617);
    EXPECT_TRUE(rotate.ProcessROIControl(W, H, &faces[0], &out));

    // Roll 1 with offset 3 is a full turn: enabled, yet frames, touch and regions are left alone.
    rotate.SetRollValue(1);
    rotate.SetCustomRotateValue(3);
    EXPECT_TRUE(rotate.GetEnableProcess());
    const auto frame = CornerFrame();
    auto untouched = FrameSample(frame);
    EXPECT_EQ(RunHeld(&rotate, untouched, type.Get()), S_OK);
    EXPECT_EQ(Bytes(untouched.Get()), frame);
    RECT keep{1, 2, 3, 4};
    EXPECT_FALSE(rotate.ProcessTouchROI(W, H, &in, &keep));
    EXPECT_FALSE(rotate.ProcessROIControl(W, H, &in, &keep));
    EXPECT_EQ(keep.left, 1);
}

// A portrait stream is turned like any other (a quarter-turned picture stands between bars above
// and below); only its touch and region rectangles are left to the caller.
TEST_F(ProcessorTest, PortraitFramesAreTurnedAndTheirRectanglesDeclined)
{
    constexpr int PW = 480, PH = 640;
    const auto luma = [](int x, int y) {
        const bool left = x < B, right = x >= PW - B, top = y < B, bottom = y >= PH - B;
        return top && left ? 40 : top && right ? 90 : bottom && left ? 160 : bottom && right ? 220 : 128;
    };
    const RECT blocks[4] = {{0, 0, B, B}, {PW - B, 0, PW, B}, {0, PH - B, B, PH}, {PW - B, PH - B, PW, PH}};
    const int lumas[4] = {40, 90, 160, 220};
    struct {
        const char *name;
        GUID subtype;
        int roll;
    } cases[] = {{"nv12 quarter", MFVideoFormat_NV12, 1},
                 {"nv12 half", MFVideoFormat_NV12, 2},
                 {"nv12 three quarters", MFVideoFormat_NV12, 3},
                 {"yuy2 half", MFVideoFormat_YUY2, 2}};
    RotationGeometry g;
    ASSERT_TRUE(RotationGeometry::Make(PW, PH, &g));
    ASSERT_TRUE(g.Portrait());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        VP_Rotate rotate(m_dmft.Get());
        rotate.SetRollValue(c.roll);
        const bool nv12 = c.subtype == MFVideoFormat_NV12;
        auto sample = FrameSample(nv12 ? Nv12(PW, PH, luma, [](int, int) { return std::make_pair(128, 128); })
                                       : Yuy2(PW, PH, luma));
        auto type = VideoType(c.subtype, PW, PH);
        ASSERT_EQ(RunHeld(&rotate, sample, type.Get()), S_OK);
        const auto out = Bytes(sample.Get());
        const auto lumaAt = [&](int x, int y) { return nv12 ? LumaAt(out, PW, x, y) : out[(size_t(y) * PW + x) * 2]; };
        for (int i = 0; i < 4; ++i) {
            const RECT r = g.Forward(c.roll, blocks[i]);
            EXPECT_NEAR(lumaAt((r.left + r.right) / 2, (r.top + r.bottom) / 2), lumas[i], 6) << "corner " << i;
        }
        if (c.roll != 2) {
            EXPECT_EQ(lumaAt(PW / 2, 4), 16);
            EXPECT_EQ(lumaAt(PW / 2, PH - 4), 16);
        }
        RECT in{10, 20, 30, 40}, keep{1, 2, 3, 4};
        EXPECT_FALSE(rotate.ProcessTouchROI(PW, PH, &in, &keep));
        EXPECT_FALSE(rotate.ProcessROIControl(PW, PH, &in, &keep));
        EXPECT_EQ(keep.left, 1);
        EXPECT_EQ(keep.bottom, 4);
    }
}

TEST_F(ProcessorTest, MjpegOutputOfCustomerClassOneKeepsRotationOff)
{
    m_dmft->m_subscriberWord = uint64_t(1) << 32;
    ScopedDmftTrace trace;
    VP_Rotate rotate(m_dmft.Get());
    rotate.SetRollValue(2);
    rotate.ChangeMediaType(VideoType(MFVideoFormat_MJPG, W, H).Get());
    EXPECT_FALSE(rotate.GetEnableProcess());
    EXPECT_TRUE(HasLine(trace.Lines(), "Rotate disable, m_DisableByMJPEG = 1"));
}

// Mirror and flip: pixels move to the other side and rectangles map with them.
TEST_F(ProcessorTest, MirrorAndFlipMoveTheCornersAndTheirRectangles)
{
    struct {
        uint32_t value;
        int tl; // luma found at the top-left after the step
    } cases[] = {{1, 90}, {2, 160}, {3, 220}};
    auto type = VideoType(MFVideoFormat_NV12, W, H);
    for (const auto &c : cases) {
        VP_FlipMirror flip(m_dmft.Get());
        flip.SetValue(c.value);
        ASSERT_TRUE(flip.GetEnableProcess());
        auto sample = FrameSample(CornerFrame());
        ASSERT_EQ(RunHeld(&flip, sample, type.Get()), S_OK);
        const auto out = Bytes(sample.Get());
        EXPECT_NEAR(LumaAt(out, W, B / 2, B / 2), c.tl, 4) << c.value;
        RECT in{0, 0, B, B}, mapped{};
        ASSERT_TRUE(flip.ProcessROIControl(W, H, &in, &mapped));
        EXPECT_NEAR(LumaAt(CornerFrame(), W, (mapped.left + mapped.right) / 2, (mapped.top + mapped.bottom) / 2), c.tl,
                    0)
            << c.value;
    }
    VP_FlipMirror none(m_dmft.Get());
    RECT in{0, 0, 1, 1}, out{};
    EXPECT_FALSE(none.ProcessROIControl(W, H, &in, &out));
    EXPECT_FALSE(none.GetEnableProcess());
}

// A YUY2 frame is mirrored in NV12: converted there by one colour converter and back by the
// other, the result written into the frame's own buffer.
TEST_F(ProcessorTest, MirrorOfYuy2FramesGoesThroughNv12AndBack)
{
    struct {
        uint32_t value;
        int tl;
    } cases[] = {{1, 90}, {2, 160}, {3, 220}};
    auto type = VideoType(MFVideoFormat_YUY2, W, H);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        ScopedDmftTrace trace;
        VP_FlipMirror flip(m_dmft.Get());
        flip.SetValue(c.value);
        const auto frame = Yuy2(W, H, CornerLuma, 90, 200);
        auto sample = FrameSample(frame);
        ASSERT_EQ(RunHeld(&flip, sample, type.Get()), S_OK);
        const auto out = Bytes(sample.Get());
        ASSERT_EQ(out.size(), frame.size());
        EXPECT_NEAR(out[(size_t(B / 2) * W + B / 2) * 2], c.tl, 4);
        EXPECT_NEAR(out[(size_t(H / 2) * W + W / 2) * 2], 128, 2);
        EXPECT_NEAR(out[(size_t(H / 2) * W + W / 2) * 2 + 1], 90, 2);  // U
        EXPECT_NEAR(out[(size_t(H / 2) * W + W / 2) * 2 + 3], 200, 2); // V
        const auto lines = trace.Lines();
        EXPECT_EQ(CountLines(lines, "Color Convert OK"), 2u);
        EXPECT_TRUE(HasLine(lines, "<Mirror> copy output buffer to input sample buffer"));
    }
}

} // namespace
