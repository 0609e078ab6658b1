// The video-processor wrapper: zoom geometry and frames driven through the real processor.
#include <algorithm>
#include <cstdio>
#include <atomic>
#include <functional>
#include <thread>

#include <gtest/gtest.h>
#include <ksmedia.h>
#include <objbase.h>
#include <platform/mf.h>
#include <platform/systransforms.h>

#include <support/core_trace.h>
#include <support/systf_frames.h>

#include "processing/MftVideoProcess.h"
#include "processing_fixture.h"

using namespace systf_test;
using proc_test::Nv12;

namespace
{

// Substring match over every captured trace line; it returns at the first hit, so one matching
// line is enough.
bool HasLine(const ScopedDmftTrace &trace, const std::string &text)
{
    for (const auto &line : trace.Lines())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

// Neutral chroma for every sample, so only the luma plane carries a pattern.
std::pair<int, int> Flat(int, int)
{
    return {128, 128};
}

// Runs one frame in place; returns the sample's bytes afterwards.
std::vector<BYTE> RunInPlace(MftVideoProcess &vp, const std::vector<BYTE> &frame, HRESULT *phr = nullptr)
{
    // The result is read back from the same sample, because ProcessSample writes its output into
    // the sample it was given; with phr null any failing HRESULT becomes a test failure.
    auto sample = SampleOf(frame.data(), DWORD(frame.size()));
    HRESULT hr = vp.ProcessSample(sample.Get());
    if (phr)
        *phr = hr;
    else
        EXPECT_EQ(hr, S_OK);
    return BytesOf(sample.Get());
}

// ---- zoom geometry ----

struct ListCase {
    UINT32 w, h;
    size_t count;
    ZoomSize first, last;
};

// Each row gives the list length and its first and last entries; the list starts below the frame
// size, e.g. 1280x720 starts at 1202x676 and ends at 224x126.
TEST(ZoomGeometry, SizeListTable)
{
    const ListCase cases[] = {
        {1280, 720, 109, {1202, 676, 0}, {224, 126, 0}},
        {1920, 1080, 201, {1810, 1018, 0}, {320, 180, 0}},
        {640, 480, 62, {600, 450, 0}, {112, 84, 0}},
        {128, 72, 3, {96, 54, 0}, {32, 18, 0}},
        // No candidate width survives, or no area at all.
        {2, 2, 0, {}, {}},
        {0, 0, 0, {}, {}},
        {0, 720, 0, {}, {}},
        {1280, 0, 0, {}, {}},
        {1280, 1, 0, {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        auto list = MftVideoProcess::BuildZoomSizeList(c.w, c.h);
        ASSERT_EQ(list.size(), c.count);
        // Skipping empty lists keeps front() and back() from being called on an empty vector.
        if (list.empty()) continue;
        EXPECT_EQ(list.front().width, c.first.width);
        EXPECT_EQ(list.front().height, c.first.height);
        EXPECT_EQ(list.back().width, c.last.width);
        EXPECT_EQ(list.back().height, c.last.height);
    }
    // 1202/676 is 1.778107 and 1280/720 is 1.777778; their difference, 0.000329, is the first
    // entry's aspectError.
    EXPECT_NEAR(MftVideoProcess::BuildZoomSizeList(1280, 720).front().aspectError, 0.00033, 0.00001);
}

TEST(ZoomGeometry, EverySizeIsEvenDescendingAndKeepsTheAspect)
{
    // Odd sizes such as 641x481 and 1919x1079 check that entries are even even when the frame is
    // not.
    const std::pair<UINT32, UINT32> sizes[] = {{1280, 720}, {641, 481}, {1919, 1079}, {640, 480}, {333, 100}};
    for (auto [w, h] : sizes) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        auto list = MftVideoProcess::BuildZoomSizeList(w, h);
        for (size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(list[i].width % 2, 0);
            EXPECT_EQ(list[i].height % 2, 0);
            EXPECT_LE(list[i].aspectError, 0.001);
            EXPECT_LT(UINT32(list[i].width), w);
            if (i) {
                EXPECT_LT(list[i].height, list[i - 1].height);
            }
        }
    }
}

struct RectCase {
    UINT32 w, h;
    INT32 pan, tilt, panRange, tiltRange;
    float multiple;
    HRESULT hr;
    RECT rect;
};

// Worked for factor 2 on 1280x720: the crop is 978x550, centred at left (1280-978)/2 = 151 and top
// (720-550)/2 = 85, giving right 1129 and bottom 635. Factor 1 takes the largest entry, 1202x676,
// at (39, 22); factors 4 and 5 both take the last entry, 224x126, at (528, 297). Positive pan
// moves the crop right and positive tilt moves it up: pan 50 of range 100 gives left 1280-978 =
// 302, and pan 25 moves it halfway to 226.
TEST(ZoomGeometry, SourceRectangleTable)
{
    const RectCase cases[] = {
        // Centred crops: even no zoom crops to the largest size.
        {1280, 720, 0, 0, 100, 100, 1.0f, S_OK, {39, 22, 1241, 698}},
        {1280, 720, 0, 0, 100, 100, 1.03f, S_OK, {39, 22, 1241, 698}},
        {1280, 720, 0, 0, 100, 100, 1.5f, S_OK, {94, 53, 1186, 667}},
        {1280, 720, 0, 0, 100, 100, 2.0f, S_OK, {151, 85, 1129, 635}},
        {1280, 720, 0, 0, 100, 100, 4.0f, S_OK, {528, 297, 752, 423}},
        {1280, 720, 0, 0, 100, 100, 5.0f, S_OK, {528, 297, 752, 423}},
        // Pan to the right edge, tilt to the top edge, and the opposite corner.
        {1280, 720, 50, 50, 100, 100, 2.0f, S_OK, {302, 0, 1280, 550}},
        {1280, 720, -50, -50, 100, 100, 2.0f, S_OK, {0, 170, 978, 720}},
        {1280, 720, 25, 0, 100, 100, 2.0f, S_OK, {226, 85, 1204, 635}},
        // Past the range the crop stops at the frame's edge; a zero range keeps it centred.
        {1280, 720, 500, -500, 100, 100, 2.0f, S_OK, {302, 170, 1280, 720}},
        {1280, 720, 30, 30, 0, 0, 2.0f, S_OK, {151, 85, 1129, 635}},
        {128, 72, 0, 0, 10, 10, 2.0f, S_OK, {32, 18, 96, 54}},
        // Refused factors and frames without a crop size.
        {1280, 720, 0, 0, 100, 100, 0.99f, E_INVALIDARG, {}},
        {1280, 720, 0, 0, 100, 100, 0.0f, E_INVALIDARG, {}},
        {1280, 720, 0, 0, 100, 100, -2.0f, E_INVALIDARG, {}},
        {2, 2, 0, 0, 100, 100, 2.0f, E_FAIL, {}},
        {0, 0, 0, 0, 100, 100, 2.0f, E_FAIL, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " pan " + std::to_string(c.pan) + " tilt " +
                     std::to_string(c.tilt) + " x" + std::to_string(c.multiple));
        // Seeded with -1 so a successful row must write all four edges to pass.
        RECT r{-1, -1, -1, -1};
        EXPECT_EQ(MftVideoProcess::ComputeZoomRect(c.w, c.h, c.pan, c.tilt, c.panRange, c.tiltRange, c.multiple, &r),
                  c.hr);
        if (c.hr != S_OK) continue;
        EXPECT_EQ(r.left, c.rect.left);
        EXPECT_EQ(r.top, c.rect.top);
        EXPECT_EQ(r.right, c.rect.right);
        EXPECT_EQ(r.bottom, c.rect.bottom);
    }
}

// The 1.5 crop width, 1092, matches the 1186-94 of the centred 1.5 row above, and the 978x550 of
// entry 35 matches the 2.0 rows.
TEST(ZoomGeometry, FactorPicksTheListEntry)
{
    // 1.5 takes entry 17 of the 1280x720 list, 2.0 entry 35.
    auto list = MftVideoProcess::BuildZoomSizeList(1280, 720);
    RECT r{};
    ASSERT_EQ(MftVideoProcess::ComputeZoomRect(1280, 720, 0, 0, 1, 1, 1.5f, &r), S_OK);
    EXPECT_EQ(r.right - r.left, list[17].width);
    EXPECT_EQ(r.bottom - r.top, list[17].height);
    EXPECT_EQ(list[17].width, 1092);
    EXPECT_EQ(list[17].height, 614);
    EXPECT_EQ(list[35].width, 978);
    EXPECT_EQ(list[35].height, 550);
}

// ---- the wrapper over the system processor ----

class VideoProcessFixture : public ::testing::Test
{
  protected:
    // Declared before vp, the trace is built first and destroyed last, so it spans the wrapper's
    // whole life, destruction included.
    ScopedDmftTrace trace;
    MftVideoProcess vp;
};

TEST_F(VideoProcessFixture, EmptyWrapperRefusesWork)
{
    auto frame = Nv12(
        8, 4, [](int x, int) { return x; }, Flat);
    HRESULT hr = S_OK;
    // Before init the wrapper still logs the buffer creation, then answers E_POINTER, so the
    // buffer is made before the processor is checked.
    RunInPlace(vp, frame, &hr);
    EXPECT_EQ(hr, E_POINTER);
    EXPECT_TRUE(HasLine(trace, "Create MediaBuffer Internal"));
    EXPECT_EQ(vp.SetMirror(MIRROR_HORIZONTAL), E_POINTER);
    EXPECT_EQ(vp.SetRotation(90), E_POINTER);

    ASSERT_EQ(vp.MftInit(MFVideoFormat_NV12, MFVideoFormat_NV12, 1280, 720), S_OK);
    // Shutdown returns the wrapper to its empty state: every call below gets E_POINTER again.
    ASSERT_EQ(vp.MftShutdown(), S_OK);
    POINT origin{};
    EXPECT_EQ(vp.SetZoom(0, 0, 100, 100, &origin, 2.0f), E_POINTER);
    EXPECT_EQ(vp.SetMirror(MIRROR_NONE), E_POINTER);
    RunInPlace(vp, frame, &hr);
    EXPECT_EQ(hr, E_POINTER);
}

TEST_F(VideoProcessFixture, SetZoomSetsTheCropAndLogsIt)
{
    ASSERT_EQ(vp.MftInit(MFVideoFormat_NV12, MFVideoFormat_NV12, 1280, 720), S_OK);
    EXPECT_TRUE(HasLine(trace, "[MftVideoProcess::MftInit@"));
    EXPECT_TRUE(HasLine(trace, "Do m_pVPMFT initalization, uWidth=1280, uHeight=720, InputFormat=MFVideoFormat_NV12"));
    // 1280 x 720 x 3/2 = 1382400, the NV12 frame size, for both the input and the output buffer.
    EXPECT_TRUE(HasLine(trace, "m_cbInBufSize=1382400, m_cbOutBufsize=1382400"));
    POINT origin{};
    SIZE crop{};
    EXPECT_EQ(vp.SetZoom(0, 0, 100, 100, &origin, 2.0f, &crop), S_OK);
    EXPECT_EQ(origin.x, 151);
    EXPECT_EQ(origin.y, 85);
    EXPECT_EQ(crop.cx, 978);
    EXPECT_EQ(crop.cy, 550);
    EXPECT_TRUE(HasLine(trace, "multiple=2.000000"));
    // 978/550 = 1.778182, and its distance from 1280/720 = 1.777778 is the logged error 0.000404;
    // the centre (640, 360) is the frame's middle.
    EXPECT_TRUE(HasLine(trace, "SrcRect L:151 T:85 R:1129 B:635, Center:(640,360), (Aspect=1.778182,Error=0.000404)"));

    trace.Clear();
    origin = {-7, -7};
    // A refused factor leaves the origin as it was and logs no source rectangle.
    EXPECT_EQ(vp.SetZoom(0, 0, 100, 100, &origin, 0.99f), E_INVALIDARG);
    EXPECT_EQ(origin.x, -7);
    EXPECT_FALSE(HasLine(trace, "SrcRect"));
}

TEST_F(VideoProcessFixture, NoCropSizeGivesFail)
{
    ASSERT_EQ(vp.MftInit(MFVideoFormat_NV12, MFVideoFormat_NV12, 2, 2), S_OK);
    POINT origin{};
    // A 2x2 frame yields an empty size list, so there is no crop to choose.
    EXPECT_EQ(vp.SetZoom(0, 0, 100, 100, &origin, 2.0f), E_FAIL);
    EXPECT_TRUE(HasLine(trace, "No resolutions found."));
}

TEST_F(VideoProcessFixture, ZoomCropsAndScalesTheFrame)
{
    // 128x72, factor 2: the crop is 64x36 at (32, 18). Inside it the frame is flat (50, chroma
    // 90/160), outside 200: scaled up, the output is the crop's flat colour throughout.
    auto inside = [](int x, int y) { return x >= 32 && x < 96 && y >= 18 && y < 54; };
    auto frame = Nv12(
        128, 72, [&](int x, int y) { return inside(x, y) ? 50 : 200; },
        [&](int x, int y) {
            // Chroma is indexed in chroma samples, so doubling x and y maps each one back to luma
            // coordinates for the inside test.
            return inside(2 * x, 2 * y) ? std::pair{90, 160} : std::pair{128, 128};
        });
    ASSERT_EQ(vp.MftInit(MFVideoFormat_NV12, MFVideoFormat_NV12, 128, 72), S_OK);
    POINT origin{};
    ASSERT_EQ(vp.SetZoom(0, 0, 100, 100, &origin, 2.0f), S_OK);
    auto out = RunInPlace(vp, frame);
    ASSERT_EQ(out.size(), frame.size());
    auto expected = Nv12(
        128, 72, [](int, int) { return 50; },
        [](int, int) {
            return std::pair{90, 160};
        });
    EXPECT_EQ(out, expected);
    EXPECT_TRUE(HasLine(trace, "Copy output buffer to input sample buffer ok"));
    EXPECT_TRUE(HasLine(trace, "MFTProcessOutput hr=0x00000000"));

    // Panned fully right the crop covers x 64..127: flat inside on the left, 200 on the right.
    ASSERT_EQ(vp.SetZoom(50, 0, 100, 100, &origin, 2.0f), S_OK);
    // Fully right, the crop's left edge is 128-64 = 64.
    EXPECT_EQ(origin.x, 64);
    out = RunInPlace(vp, frame);
    // Row 36 is the middle row: column 0 comes from input x 64, inside the flat block, and column
    // 127 from input x 127, outside it.
    EXPECT_EQ(out[36 * 128 + 0], 50);
    EXPECT_EQ(out[36 * 128 + 127], 200);

    // Back to factor 1 on the largest crop keeps the frame's size.
    ASSERT_EQ(vp.SetZoom(0, 0, 100, 100, &origin, 1.0f), S_OK);
    out = RunInPlace(vp, frame);
    // Factor 1 takes the largest entry, 96x54 for 128x72, and scales it back to the full frame, so
    // the buffer size is unchanged.
    EXPECT_EQ(out.size(), frame.size());
}

struct TurnCase {
    UINT32 degrees;
    // Given the output coordinate and the plane's width and height, returns which input coordinate
    // the pixel must come from.
    std::function<std::pair<int, int>(int, int, int, int)> source; // output (x, y) -> input (x, y)
};

TEST_F(VideoProcessFixture, RotationTurnsASquareFrameExactly)
{
    // A square frame keeps the same width, height and buffer layout after any quarter turn, so the
    // output can be compared byte for byte.
    const int n = 8;
    auto luma = [](int x, int y) { return 10 + x + 16 * y; };
    auto frame = Nv12(n, n, luma, [](int x, int y) { return std::pair{100 + x, 140 + y}; });
    const TurnCase cases[] = {
        {0,
         [](int x, int y, int, int) {
             return std::pair{x, y};
         }},
        {90,
         [](int x, int y, int, int h) {
             // For 90 degrees, output (x, y) comes from input (y, h-1-x).
             return std::pair{y, h - 1 - x};
         }},
        {180,
         [](int x, int y, int w, int h) {
             return std::pair{w - 1 - x, h - 1 - y};
         }},
        {270,
         [](int x, int y, int w, int) {
             return std::pair{w - 1 - y, x};
         }},
    };
    ASSERT_EQ(vp.MftInit(MFVideoFormat_NV12, MFVideoFormat_NV12, n, n), S_OK);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.degrees);
        ASSERT_EQ(vp.SetRotation(c.degrees), S_OK);
        auto out = RunInPlace(vp, frame);
        auto expected = Nv12(
            n, n,
            [&](int x, int y) {
                auto s = c.source(x, y, n, n);
                return luma(s.first, s.second);
            },
            [&](int x, int y) {
                // NV12 chroma is an n/2 by n/2 grid of interleaved pairs, so the same mapping is
                // applied at half size.
                auto s = c.source(x, y, n / 2, n / 2);
                return std::pair{100 + s.first, 140 + s.second};
            });
        EXPECT_EQ(out, expected);
    }
    // The processor refuses a turn that is not a quarter.
    EXPECT_EQ(vp.SetRotation(45), MF_E_INVALIDMEDIATYPE);
}

TEST_F(VideoProcessFixture, MirrorFlipsExactly)
{
    const int w = 8, h = 4;
    auto luma = [](int x, int y) { return 20 + x + 10 * y; };
    auto chroma = [](int x, int y) { return std::pair{60 + x, 180 + y}; };
    auto frame = Nv12(w, h, luma, chroma);
    ASSERT_EQ(vp.MftInit(MFVideoFormat_NV12, MFVideoFormat_NV12, w, h), S_OK);

    ASSERT_EQ(vp.SetMirror(MIRROR_HORIZONTAL), S_OK);
    EXPECT_EQ(RunInPlace(vp, frame), Nv12(
                                         w, h, [&](int x, int y) { return luma(w - 1 - x, y); },
                                         [&](int x, int y) { return chroma(w / 2 - 1 - x, y); }));
    ASSERT_EQ(vp.SetMirror(MIRROR_VERTICAL), S_OK);
    EXPECT_EQ(RunInPlace(vp, frame), Nv12(
                                         w, h, [&](int x, int y) { return luma(x, h - 1 - y); },
                                         [&](int x, int y) { return chroma(x, h / 2 - 1 - y); }));
    ASSERT_EQ(vp.SetMirror(MIRROR_NONE), S_OK);
    EXPECT_EQ(RunInPlace(vp, frame), frame);
    // 7 is not one of the mirror values, so it is refused.
    EXPECT_EQ(vp.SetMirror(7), E_INVALIDARG);
}

TEST_F(VideoProcessFixture, SecondInitKeepsTheSizeUntilShutdown)
{
    ASSERT_EQ(vp.MftInit(MFVideoFormat_NV12, MFVideoFormat_NV12, 8, 4), S_OK);
    trace.Clear();
    // A second init with a different size only logs that the processor already exists; the 8x4
    // size stays, so an 8x4 frame still passes through unchanged.
    ASSERT_EQ(vp.MftInit(MFVideoFormat_NV12, MFVideoFormat_NV12, 16, 8), S_OK);
    EXPECT_TRUE(HasLine(trace, "m_pVPMFT has been initalized"));
    auto small = Nv12(
        8, 4, [](int x, int y) { return x + y; }, Flat);
    EXPECT_EQ(RunInPlace(vp, small), small);

    // A size change takes shutdown and init.
    ASSERT_EQ(vp.MftShutdown(), S_OK);
    ASSERT_EQ(vp.MftInit(MFVideoFormat_NV12, MFVideoFormat_NV12, 16, 8), S_OK);
    auto large = Nv12(
        16, 8, [](int x, int y) { return 3 * x + y; }, Flat);
    EXPECT_EQ(RunInPlace(vp, large), large);
    HRESULT hr = S_OK;
    RunInPlace(vp, small, &hr);
    // After shutdown and init at 16x8, an 8x4 frame is the wrong size and fails.
    EXPECT_TRUE(FAILED(hr));
}

TEST_F(VideoProcessFixture, FormatChangeInPlace)
{
    // YUY2 in, NV12 out: the smaller NV12 frame replaces the YUY2 bytes.
    const int w = 8, h = 4;
    std::vector<BYTE> yuy2(size_t(w) * h * 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; x += 2) {
            BYTE *p = &yuy2[size_t(y) * w * 2 + x * 2];
            // Odd columns get 31 + x + 8y, which equals 30 + (x+1) + 8y, so every luma column
            // follows 30 + x + 8y; each pair shares U 70 and V 170.
            p[0] = BYTE(30 + x + 8 * y);
            p[1] = 70;
            p[2] = BYTE(31 + x + 8 * y);
            p[3] = 170;
        }
    ASSERT_EQ(vp.MftInit(MFVideoFormat_YUY2, MFVideoFormat_NV12, w, h), S_OK);
    // The 8x4 NV12 output is 48 bytes and fits in the 64-byte YUY2 buffer.
    auto out = RunInPlace(vp, yuy2);
    EXPECT_EQ(out, Nv12(
                       w, h, [](int x, int y) { return 30 + x + 8 * y; },
                       [](int, int) {
                           return std::pair{70, 170};
                       }));

    // NV12 in, YUY2 out: the output does not fit the input's buffer.
    MftVideoProcess grow;
    ASSERT_EQ(grow.MftInit(MFVideoFormat_NV12, MFVideoFormat_YUY2, w, h), S_OK);
    HRESULT hr = S_OK;
    RunInPlace(grow, out, &hr);
    // The other way round, 64 bytes of YUY2 output cannot fit in the 48-byte NV12 input buffer.
    EXPECT_EQ(hr, MF_E_BUFFERTOOSMALL);
}

TEST_F(VideoProcessFixture, UnofferedSubtypesLeaveTheWrapperEmpty)
{
    // A subtype the processor does not offer fails init and leaves the wrapper without a
    // processor.
    EXPECT_EQ(vp.MftInit(MFVideoFormat_MJPG, MFVideoFormat_NV12, 8, 4), MF_E_NO_MORE_TYPES);
    EXPECT_EQ(vp.SetMirror(MIRROR_NONE), E_POINTER);
    EXPECT_EQ(vp.MftInit(MFVideoFormat_NV12, MFVideoFormat_MJPG, 8, 4), MF_E_NO_MORE_TYPES);
    EXPECT_TRUE(HasLine(trace, "Input format supported"));
    EXPECT_TRUE(HasLine(trace, "return 0xc00d36b9"));
    EXPECT_EQ(vp.SetRotation(90), E_POINTER);
    // A frame without area is refused by the processor when the type is set.
    EXPECT_EQ(vp.MftInit(MFVideoFormat_NV12, MFVideoFormat_NV12, 0, 0), MF_E_INVALIDMEDIATYPE);
    EXPECT_EQ(vp.SetMirror(MIRROR_NONE), E_POINTER);
    // And a usable init afterwards works.
    EXPECT_EQ(vp.MftInit(MFVideoFormat_NV12, MFVideoFormat_NV12, 8, 4), S_OK);
    EXPECT_EQ(vp.SetMirror(MIRROR_NONE), S_OK);
}

TEST_F(VideoProcessFixture, NoVideoProcessorFound)
{
    // The only video processor left registered fails creation, so init must return that error and
    // leave the wrapper empty.
    platform::ClearMfts();
    platform::MftRegistration missing;
    missing.clsid = CLSID_VideoProcessorMFT;
    missing.category = MFT_CATEGORY_VIDEO_PROCESSOR;
    missing.flags = MFT_ENUM_FLAG_SYNCMFT;
    missing.create = [](REFIID, void **) { return REGDB_E_CLASSNOTREG; };
    platform::RegisterMft(missing);
    HRESULT hr = vp.MftInit(MFVideoFormat_NV12, MFVideoFormat_NV12, 8, 4);
    // The system transforms are restored before the checks, so an early failure does not leave
    // later tests without the real processor.
    platform::ClearMfts();
    platform::RegisterSystemTransforms();
    EXPECT_EQ(hr, REGDB_E_CLASSNOTREG);
    EXPECT_EQ(vp.SetMirror(MIRROR_NONE), E_POINTER);
}

TEST_F(VideoProcessFixture, LockedCentreRoadKeepsItsCentre)
{
    ASSERT_EQ(vp.MftInit(MFVideoFormat_NV12, MFVideoFormat_NV12, 1280, 720), S_OK);
    // A factor below 1 is refused on this point-based form too.
    EXPECT_EQ(vp.SetZoom(POINT{100, 100}, 0.5f), E_INVALIDARG);
    ASSERT_EQ(vp.SetZoom(POINT{100, 100}, 2.0f), S_OK);
    ASSERT_EQ(vp.SetZoom(POINT{900, 10}, 4.0f), S_OK);
    int locks = 0, finals = 0;
    for (const auto &line : trace.Lines()) {
        locks += line.find("Lock center at first call") != std::string::npos;
        auto at = line.find("Final SrcRect centered:");
        if (at == std::string::npos) continue;
        ++finals;
        int l, t, r, b, w, h, cx, cy, lx, ly;
        ASSERT_EQ(std::sscanf(line.c_str() + at,
                              "Final SrcRect centered: L:%d T:%d R:%d B:%d Size:%dx%d "
                              "Center:(%d,%d) Locked:(%d,%d)",
                              &l, &t, &r, &b, &w, &h, &cx, &cy, &lx, &ly),
                  10);
        // Centre locked from the first point plus half the first crop (640x360).
        EXPECT_EQ(lx, 420);
        // The first call locks the centre at its point plus half the first crop: 100 + 640/2 = 420
        // and 100 + 360/2 = 280. The second call, from (900, 10), must still report that centre.
        EXPECT_EQ(ly, 280);
        for (int v : {l, t, r, b})
            EXPECT_EQ(v % 2, 0);
        EXPECT_GE(l, 0);
        EXPECT_GE(t, 0);
        EXPECT_LE(r, 1280);
        EXPECT_LE(b, 720);
        EXPECT_NEAR(double(w) / h, 1280.0 / 720.0, 0.01);
    }
    // Two zooms but only one lock: the lock line appears on the first call alone, and each call
    // logs one final rectangle.
    EXPECT_EQ(locks, 1);
    EXPECT_EQ(finals, 2);
}

TEST_F(VideoProcessFixture, BufferRoadProcessesInPlace)
{
    const int w = 8, h = 4;
    auto luma = [](int x, int y) { return 20 + x + 10 * y; };
    auto frame = Nv12(w, h, luma, Flat);
    ASSERT_EQ(vp.MftInit(MFVideoFormat_NV12, MFVideoFormat_NV12, w, h), S_OK);
    ASSERT_EQ(vp.SetMirror(MIRROR_HORIZONTAL), S_OK);
    auto bytes = frame;
    // The buffer form processes raw bytes in place with the same settings, here the horizontal
    // mirror.
    ASSERT_EQ(vp.ProcessBuffer(bytes.data(), DWORD(bytes.size()), 1234), S_OK);
    EXPECT_EQ(bytes, Nv12(
                         w, h, [&](int x, int y) { return luma(w - 1 - x, y); }, Flat));

    auto sample = SampleOf(frame.data(), DWORD(frame.size()));
    BYTE *copy = nullptr;
    DWORD length = 0;
    // The copy is allocated for the caller, who frees it with CoTaskMemFree.
    ASSERT_EQ(MftVideoProcess::ConvertMediaSampleToBuffer(sample.Get(), &copy, &length), S_OK);
    EXPECT_EQ(std::vector<BYTE>(copy, copy + length), frame);
    CoTaskMemFree(copy);
}

} // namespace

namespace
{

TEST_F(VideoProcessFixture, AllocatorNeedsTheOutputType)
{
    // Before init there is no output type to allocate for.
    EXPECT_EQ(vp.CreateAllocator(), E_INVALIDARG);
    ASSERT_EQ(vp.MftInit(MFVideoFormat_NV12, MFVideoFormat_NV12, 8, 4), S_OK);
    vp.SetStreamCategory(PINNAME_VIDEO_PREVIEW);
    vp.SetDeviceManager(nullptr);
    // With no device manager, the allocator is made for plain memory buffers.
    EXPECT_EQ(vp.CreateAllocator(), S_OK);
    // A second one replaces the first; frames still come from memory buffers.
    EXPECT_EQ(vp.CreateAllocator(), S_OK);
    auto frame = Nv12(
        8, 4, [](int x, int y) { return x + 9 * y; }, Flat);
    EXPECT_EQ(RunInPlace(vp, frame), frame);
}

TEST_F(VideoProcessFixture, InitAndShutdownRaceWithFrames)
{
    trace.Off();
    auto frame = Nv12(
        16, 8, [](int x, int y) { return 2 * x + y; }, Flat);
    ASSERT_EQ(vp.MftInit(MFVideoFormat_NV12, MFVideoFormat_NV12, 16, 8), S_OK);
    std::atomic<bool> stop{false};
    // One thread repeatedly tears the processor down and builds it again while this thread keeps
    // sending frames; every call must see either a live processor (S_OK, frame unchanged) or the
    // empty state (E_POINTER), and never any other error.
    std::thread control([&] {
        for (int i = 0; i < 200; ++i) {
            vp.MftShutdown();
            vp.MftInit(MFVideoFormat_NV12, MFVideoFormat_NV12, 16, 8);
        }
        stop = true;
    });
    int processed = 0;
    while (!stop) {
        HRESULT mirror = vp.SetMirror(MIRROR_NONE);
        EXPECT_TRUE(mirror == S_OK || mirror == E_POINTER);
        HRESULT hr = S_OK;
        auto out = RunInPlace(vp, frame, &hr);
        EXPECT_TRUE(hr == S_OK || hr == E_POINTER) << std::hex << hr;
        if (hr == S_OK) {
            EXPECT_EQ(out, frame);
            ++processed;
        }
    }
    control.join();
    // The loop ends after an init, so the wrapper is live again and the last frame goes through
    // unchanged.
    EXPECT_EQ(RunInPlace(vp, frame), frame);
}

} // namespace
