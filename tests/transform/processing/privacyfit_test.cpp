/*
 * Checks how privacy pictures are fitted to frame sizes and formats, and how the stream-pause path
 * converts. The JPEG tests encode a picture, decode it with TurboJPEG into an RGB reference, and
 * run ResizePrivacyImage through Fit into a canary-filled buffer. The result is then compared with
 * the reference, with the expected byte count and with the trace lines logged while a
 * ScopedDmftTrace lives. Refused calls are checked with Untouched: the in-out size and every
 * output byte must stay as Fit set them. The converter tests put fake entries into the global
 * table with ScopedConverter, which empties each slot again on destruction.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include <turbojpeg.h>

#include "runtime/formatconverters.h"
#include "processing/privacypicture_fit.h"
#include "support/core_trace.h"

namespace
{
// Format codes passed to the fitter. kMjpg is only ever a source here, kNv12 only a destination,
// and kYuy2 is used as both.
constexpr UINT32 kYuy2 = 256, kMjpg = 257, kNv12 = 263;
// Fill byte for every output buffer. A byte that still holds it after a call was not written,
// which is how overruns and refused calls are detected.
constexpr uint8_t kCanary = 0xAB;

// Decoded RGB of a test picture, the reference the fitted output is checked against.
struct Picture {
    std::vector<uint8_t> jpeg;
    std::vector<uint8_t> rgb;
    UINT32 w = 0, h = 0;
    // Address of the RGB triple at (x, y), with rows of w pixels at 3 bytes each. There is no
    // bounds check, so callers clamp x and y first.
    const uint8_t *Px(int x, int y) const { return &rgb[(size_t(y) * w + x) * 3]; }
};

// Encodes a w x h picture and decodes it back at the same size, so the reference holds what a
// decoder yields rather than the colours before encoding. It uses EXPECT rather than ASSERT, so a
// failed decode lets the test go on.
Picture MakePicture(UINT32 w, UINT32 h)
{
    Picture p;
    p.w = w;
    p.h = h;
    p.jpeg = MakeStandInPrivacyJpeg(w, h);
    EXPECT_FALSE(p.jpeg.empty());
    p.rgb.resize(size_t(w) * h * 3);
    tjhandle tj = tjInitDecompress();
    // A pitch of 0 makes TurboJPEG use w * 3 as the row stride, which matches Px.
    EXPECT_EQ(0, tjDecompress2(tj, p.jpeg.data(), p.jpeg.size(), p.rgb.data(), int(w), 0, int(h), TJPF_RGB,
                               TJFLAG_ACCURATEDCT));
    tjDestroy(tj);
    return p;
}

// Limited-range BT.601, as camera YUV is.
void ExpectedYuv(const uint8_t *c, int *y, int *u, int *v)
{
    // White (255, 255, 255) gives Y = 16 + 219 = 235 and U = V = 128, because the U and V
    // coefficients each sum to zero.
    const double r = c[0], g = c[1], b = c[2];
    *y = int(std::lround(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255));
    *u = int(std::lround(128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255));
    *v = int(std::lround(128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255));
}

// True when every pixel within radius of (x, y) has the colour of (x, y): away from block edges,
// where JPEG and interpolation blur nothing.
bool Flat(const Picture &p, int x, int y, int radius)
{
    const uint8_t *c = p.Px(x, y);
    // The window is clamped at the picture's edges, so points near a border are judged only on
    // pixels that exist. Any channel more than 4 away from the centre's value marks the point as
    // not flat.
    for (int yy = std::max(0, y - radius); yy <= std::min(int(p.h) - 1, y + radius); ++yy)
        for (int xx = std::max(0, x - radius); xx <= std::min(int(p.w) - 1, x + radius); ++xx)
            for (int k = 0; k < 3; ++k)
                if (std::abs(int(p.Px(xx, yy)[k]) - int(c[k])) > 4) return false;
    return true;
}

// The path the fitter is expected to take. CheckSamples maps output to source per road, and
// RoadLine gives the trace line each road must log.
enum class Road { Equal, Crop, Scale };

struct FitCase {
    const char *name;
    UINT32 srcW, srcH, dstW, dstH;
    Road road;
    int minSamples = 4; // points far enough from block edges to be checked
};

// In this table, keeping one dimension and shrinking the other takes the crop road, and every
// other change scales. The tiny case expects no samples: its radius of 32 + 3 = 35 spans the whole
// 64 x 48 picture, so a point passes only if the picture is one colour.
const FitCase kCases[] = {
    {"same size", 64, 48, 64, 48, Road::Equal},
    {"lower, same width: crop", 64, 48, 64, 24, Road::Crop},
    {"narrower, same height: crop", 96, 48, 64, 48, Road::Crop},
    {"taller, same width: scale", 64, 48, 64, 80, Road::Scale},
    {"wider, same height: scale", 64, 48, 128, 48, Road::Scale},
    {"wider aspect", 64, 48, 128, 72, Road::Scale},
    {"taller aspect", 64, 48, 48, 96, Road::Scale},
    {"same aspect, smaller", 64, 48, 32, 24, Road::Scale},
    {"same aspect, larger", 64, 48, 128, 96, Road::Scale},
    {"odd source", 67, 45, 64, 48, Road::Scale},
    {"tiny destination", 64, 48, 2, 2, Road::Scale, 0},
    {"720p to 480 rows", 1280, 720, 1280, 480, Road::Crop},
};

// Checks sampled output pixels against the source pixel the road maps them to.
void CheckSamples(const FitCase &c, const Picture &p, const std::vector<uint8_t> &out, UINT32 format)
{
    const int W = int(c.dstW), H = int(c.dstH);
    // Crop keeps the centre. For 96 x 48 to 64 x 48, offX = (96 - 64) / 2 = 16 and offY = 0.
    const int offX = c.road == Road::Crop ? int(c.srcW - c.dstW) / 2 : 0;
    const int offY = c.road == Road::Crop ? int(c.srcH - c.dstH) / 2 : 0;
    const double sx = double(c.srcW) / c.dstW, sy = double(c.srcH) / c.dstH;
    // A scaled output pixel can draw on source pixels up to a scale step away, so the flat window
    // grows with the step. For 64 x 48 to 32 x 24, sx = sy = 2 and the radius is 2 + 3 = 5.
    const int radius = c.road == Road::Scale ? int(std::ceil(std::max(sx, sy))) + 3 : 3;
    int checked = 0;
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i) {
            // An 8 x 8 grid of points at odd sixteenths of the frame. For W = 64, x runs 4, 12,
            // ..., 60, and min keeps the points in range on tiny outputs.
            const int x = std::min(W - 1, (2 * i + 1) * W / 16), y = std::min(H - 1, (2 * j + 1) * H / 16);
            // Scale maps the output pixel centre back to the source and truncates. For 64 to 128
            // wide, sx = 0.5, and x = 4 gives int(4.5 * 0.5) = int(2.25) = 2.
            const int px = c.road == Road::Scale ? std::min(int(c.srcW) - 1, int((x + 0.5) * sx)) : x + offX;
            const int py = c.road == Road::Scale ? std::min(int(c.srcH) - 1, int((y + 0.5) * sy)) : y + offY;
            // Points near colour edges in the reference are skipped rather than failed, since
            // their expected value is uncertain. minSamples stops the skips from hiding every
            // check.
            if (!Flat(p, px, py, radius)) continue;
            int ey, eu, ev;
            ExpectedYuv(p.Px(px, py), &ey, &eu, &ev);
            int gy, gu, gv;
            if (format == kNv12) {
                gy = out[size_t(y) * W + x];
                // NV12 holds the W x H luma plane followed by one interleaved U, V pair per 2 x 2
                // block, in rows of W bytes. The pair for (x, y) sits in row y / 2 at column (x /
                // 2) * 2.
                const size_t uv = size_t(W) * H + size_t(y / 2) * W + size_t(x / 2) * 2;
                gu = out[uv];
                gv = out[uv + 1];
            } else {
                // YUY2 packs two pixels into four bytes, Y0 U Y1 V, in rows of W * 2 bytes. An odd
                // x takes the second Y, and both pixels share U and V.
                const size_t pair = size_t(y) * W * 2 + size_t(x / 2) * 4;
                gy = out[pair + (x % 2 ? 2 : 0)];
                gu = out[pair + 1];
                gv = out[pair + 3];
            }
            SCOPED_TRACE(testing::Message() << c.name << " fmt " << format << " at " << x << "," << y);
            // A tolerance of 6 absorbs rounding and decoder differences between the reference and
            // the fitted output.
            EXPECT_NEAR(gy, ey, 6);
            EXPECT_NEAR(gu, eu, 6);
            EXPECT_NEAR(gv, ev, 6);
            ++checked;
        }
    EXPECT_GE(checked, c.minSamples) << c.name;
}

// The exact trace line each road must log, compared whole by Logged. Equal, Crop and every other
// road each map to a different line.
const char *RoadLine(Road r)
{
    switch (r) {
    case Road::Equal:
        return "width == dwidth && height == dheight";
    case Road::Crop:
        return "Need Crop";
    default:
        return "Need Scale";
    }
}

// Whole-line comparison: a trace line that only contains the text does not count.
bool Logged(const ScopedDmftTrace &trace, const std::string &line)
{
    const auto lines = trace.Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Result of one Fit: the return value, the size reported through the in-out pointer, and the
// output buffer.
struct Call {
    BOOL ok;
    UINT32 size;
    std::vector<uint8_t> out;
};

// The size goes in as the source length and comes back as the output length. The zero arguments
// are the same in every call, and orientation defaults to 0.
Call Fit(const std::vector<uint8_t> &src, UINT32 srcW, UINT32 srcH, UINT32 srcFormat, UINT32 dstW, UINT32 dstH,
         UINT32 dstFormat, size_t capacity, int orientation = 0)
{
    Call c;
    c.out.assign(capacity, kCanary);
    c.size = UINT32(src.size());
    c.ok = ResizePrivacyImage(src.data(), srcW, srcH, srcFormat, c.out.data(), capacity, dstW, dstH, dstFormat, 0,
                              &c.size, 0, 0, orientation);
    return c;
}

// A refused call must leave both the reported size and the whole buffer exactly as Fit set them.
bool Untouched(const Call &c, size_t srcSize)
{
    return c.size == srcSize && std::all_of(c.out.begin(), c.out.end(), [](uint8_t b) { return b == kCanary; });
}
} // namespace

// Each case runs once per output format with a fresh trace, so any road line found belongs to that
// call.
TEST(PrivacyFit, FitsEveryFrameSizeInBothFormats)
{
    for (const FitCase &c : kCases) {
        const Picture p = MakePicture(c.srcW, c.srcH);
        for (UINT32 format : {kNv12, kYuy2}) {
            ScopedDmftTrace trace;
            // NV12 needs 1.5 bytes per pixel and YUY2 needs 2. For example, 64 x 24 gives 2304 and
            // 3072 bytes.
            const UINT32 expected = format == kNv12 ? c.dstW * c.dstH * 3 / 2 : c.dstW * c.dstH * 2;
            // One spare byte shows nothing is written past the output.
            Call r = Fit(p.jpeg, c.srcW, c.srcH, kMjpg, c.dstW, c.dstH, format, expected + 1);
            ASSERT_TRUE(r.ok) << c.name;
            EXPECT_EQ(r.size, expected) << c.name;
            EXPECT_EQ(r.out.back(), kCanary) << c.name;
            EXPECT_TRUE(Logged(trace, RoadLine(c.road))) << c.name;
            EXPECT_TRUE(Logged(trace, "<DMFT> ResizePrivacyImage enter")) << c.name;
            // The spare canary byte is dropped so the sample offsets index only the output itself.
            r.out.pop_back();
            CheckSamples(c, p, r.out, format);
        }
    }
}

// At 1280 x 720 the outputs are 1280 * 720 * 3 / 2 = 1382400 and 1280 * 720 * 2 = 1843200 bytes,
// each fitted into a buffer of exactly that size.
TEST(PrivacyFit, OutputSizesOf720p)
{
    const Picture p = MakePicture(1280, 720);
    Call nv12 = Fit(p.jpeg, 1280, 720, kMjpg, 1280, 720, kNv12, 1382400);
    ASSERT_TRUE(nv12.ok);
    EXPECT_EQ(nv12.size, 1382400u);
    Call yuy2 = Fit(p.jpeg, 1280, 720, kMjpg, 1280, 720, kYuy2, 1843200);
    ASSERT_TRUE(yuy2.ok);
    EXPECT_EQ(yuy2.size, 1843200u);
}

// A destination code of 259 gives the YUY2 bytes exactly. Orientation 2 is only logged and leaves
// the pixels unchanged.
TEST(PrivacyFit, OtherDestinationCodesGiveYuy2AndOrientationChangesNothing)
{
    const Picture p = MakePicture(64, 48);
    const Call yuy2 = Fit(p.jpeg, 64, 48, kMjpg, 96, 64, kYuy2, 96 * 64 * 2);
    ASSERT_TRUE(yuy2.ok);
    const Call rgb24 = Fit(p.jpeg, 64, 48, kMjpg, 96, 64, 259, 96 * 64 * 2);
    ASSERT_TRUE(rgb24.ok);
    EXPECT_EQ(yuy2.out, rgb24.out);
    ScopedDmftTrace trace;
    const Call turned = Fit(p.jpeg, 64, 48, kMjpg, 96, 64, kYuy2, 96 * 64 * 2, 2);
    ASSERT_TRUE(turned.ok);
    EXPECT_EQ(yuy2.out, turned.out);
    EXPECT_TRUE(Logged(trace, "DisplayOrientation: 2"));
}

TEST(PrivacyFit, RefusesUnusableSizes)
{
    const Picture p = MakePicture(64, 48);
    struct Bad {
        UINT32 srcW, srcH, dstW, dstH, format;
    };
    // Each row is refused for its own reason. The capacity of 64 bytes is the same for all of
    // them, and Untouched shows that no partial write happened.
    const Bad bad[] = {
        {64, 48, 0, 48, kNv12},  {64, 48, 64, 0, kYuy2},    {0, 48, 64, 48, kNv12},  // zero
        {64, 48, 63, 48, kNv12}, {64, 48, 64, 47, kNv12},   {64, 48, 63, 48, kYuy2}, // odd
        {64, 48, 1, 1, kNv12},   {64, 48, 32768, 2, kYuy2},                          // tiny, huge
        {65, 48, 64, 48, kNv12}, {64, 49, 64, 48, kYuy2},                            // not the picture's size
    };
    for (const Bad &b : bad) {
        const Call r = Fit(p.jpeg, b.srcW, b.srcH, kMjpg, b.dstW, b.dstH, b.format, 64);
        EXPECT_FALSE(r.ok) << b.srcW << "x" << b.srcH << " -> " << b.dstW << "x" << b.dstH;
        EXPECT_TRUE(Untouched(r, p.jpeg.size()));
    }
    // An odd number of rows is fine for YUY2.
    const Call odd = Fit(p.jpeg, 64, 48, kMjpg, 64, 47, kYuy2, 64 * 47 * 2);
    EXPECT_TRUE(odd.ok);
    EXPECT_EQ(odd.size, 64u * 47 * 2);
}

TEST(PrivacyFit, RefusesCorruptAndTruncatedJpeg)
{
    const Picture p = MakePicture(64, 48);
    // Six bad inputs: first byte cleared, first half only, a 20-byte header, 600 bytes of a fixed
    // pattern, second half overwritten with 0xFF except the last two bytes, and empty.
    std::vector<uint8_t> noMarker = p.jpeg;
    noMarker[0] = 0x00;
    std::vector<uint8_t> truncated(p.jpeg.begin(), p.jpeg.begin() + long(p.jpeg.size() / 2));
    std::vector<uint8_t> headerOnly(p.jpeg.begin(), p.jpeg.begin() + 20);
    std::vector<uint8_t> garbage(600);
    for (size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = uint8_t(i * 37 + 11);
    std::vector<uint8_t> brokenScan = p.jpeg;
    for (size_t i = brokenScan.size() / 2; i < brokenScan.size() - 2; ++i)
        brokenScan[i] = 0xFF;
    const std::vector<std::vector<uint8_t>> inputs = {noMarker, truncated, headerOnly, garbage, brokenScan, {}};
    for (size_t i = 0; i < inputs.size(); ++i) {
        for (UINT32 format : {kNv12, kYuy2}) {
            const Call r = Fit(inputs[i], 64, 48, kMjpg, 64, 48, format, 64 * 48 * 2);
            EXPECT_FALSE(r.ok) << "input " << i;
            EXPECT_TRUE(Untouched(r, inputs[i].size())) << "input " << i;
        }
    }
    UINT32 written = 0;
    std::vector<uint8_t> out(64 * 48 * 2);
    // Direct decoder calls with a null source or a null destination must fail without reporting
    // any bytes written.
    EXPECT_FALSE(PrivacyJpegToYUV(nullptr, 10, 64, 48, kYuy2, out.data(), out.size(), &written, 64, 48));
    EXPECT_FALSE(PrivacyJpegToYUV(p.jpeg.data(), p.jpeg.size(), 64, 48, kYuy2, nullptr, out.size(), &written, 64, 48));
    EXPECT_EQ(written, 0u);
}

TEST(PrivacyFit, RefusesOutputBufferTooSmall)
{
    const Picture p = MakePicture(64, 48);
    for (UINT32 format : {kNv12, kYuy2}) {
        // One byte short of the 32 x 24 output: 1151 bytes for NV12 and 1535 for YUY2.
        const size_t need = format == kNv12 ? 32 * 24 * 3 / 2 : 32 * 24 * 2;
        const Call r = Fit(p.jpeg, 64, 48, kMjpg, 32, 24, format, need - 1);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(Untouched(r, p.jpeg.size()));
    }
    UINT32 written = 0;
    // The lower-level decoder is held to the same rule: one byte short means it refuses and
    // reports nothing written.
    std::vector<uint8_t> out(32 * 24 * 2 - 1, kCanary);
    EXPECT_FALSE(
        PrivacyJpegToYUV(p.jpeg.data(), p.jpeg.size(), 64, 48, kYuy2, out.data(), out.size(), &written, 32, 24));
    EXPECT_EQ(written, 0u);
}

TEST(PrivacyFit, UnsupportedSourceFormatIsRefusedWithItsCode)
{
    const Picture p = MakePicture(64, 48);
    ScopedDmftTrace trace;
    // 258 is 0x102 in hex, which is the form the error line prints the code in.
    const Call r = Fit(p.jpeg, 64, 48, 258, 64, 48, kNv12, 64 * 48 * 3 / 2);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(Untouched(r, p.jpeg.size()));
    EXPECT_TRUE(Logged(trace, "<DMFT> ResizeImage: source format 0x102 error."));
}

// A YUY2 source is never scaled or decoded. The same frame size is copied, while another size or a
// short source is refused.
TEST(PrivacyFit, Yuy2SourcePassesThroughOnlyWhenItIsTheFrame)
{
    std::vector<uint8_t> frame(16 * 8 * 2);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = uint8_t(i);
    const Call same = Fit(frame, 16, 8, kYuy2, 16, 8, kYuy2, frame.size());
    ASSERT_TRUE(same.ok);
    EXPECT_EQ(same.out, frame);
    // NV12 output from a YUY2 source takes its first output-size bytes unchanged.
    const Call nv12 = Fit(frame, 16, 8, kYuy2, 16, 8, kNv12, 16 * 8 * 3 / 2);
    // Here the output is 192 of the 256 source bytes.
    ASSERT_TRUE(nv12.ok);
    EXPECT_TRUE(std::equal(nv12.out.begin(), nv12.out.end(), frame.begin()));

    const Call otherSize = Fit(frame, 16, 8, kYuy2, 8, 16, kYuy2, frame.size());
    EXPECT_FALSE(otherSize.ok);
    EXPECT_TRUE(Untouched(otherSize, frame.size()));
    // 255 bytes, one short of 16 x 8 YUY2, is refused even though the output buffer would fit.
    std::vector<uint8_t> shortFrame(frame.begin(), frame.end() - 1);
    const Call shortSrc = Fit(shortFrame, 16, 8, kYuy2, 16, 8, kYuy2, frame.size());
    EXPECT_FALSE(shortSrc.ok);
    EXPECT_TRUE(Untouched(shortSrc, shortFrame.size()));
}

TEST(PrivacyFit, DefaultStandInPictureFits)
{
    const PrivacyPicture pic = DefaultStandInPrivacyPicture();
    ASSERT_NE(pic.data, nullptr);
    // Two calls return the same pointer, so every caller shares one picture.
    EXPECT_EQ(pic.data, DefaultStandInPrivacyPicture().data);
    std::vector<uint8_t> out(320 * 240 * 2);
    UINT32 size = UINT32(pic.length);
    // The default picture's own size is used as the source. 320 x 240 NV12 needs 115200 of the
    // 153600 bytes provided.
    ASSERT_TRUE(ResizePrivacyImage(pic.data, pic.width, pic.height, kMjpg, out.data(), out.size(), 320, 240, kNv12, 0,
                                   &size, 0, 0, 0));
    EXPECT_EQ(size, 320u * 240 * 3 / 2);
}

TEST(PrivacyFit, StreamPauseImageNeedsItsConverters)
{
    // With no converters installed, only the YUY2 to YUY2 copy succeeds. The three refused calls
    // are then checked through log lines matched by substring rather than whole line.
    std::vector<uint8_t> frame(16 * 8 * 2, 0x55), dst(16 * 8 * 2), work(16 * 8 * 3);
    UINT32 size = UINT32(frame.size());
    EXPECT_TRUE(ResizeStreamPauseImage(frame.data(), 16, 8, kYuy2, dst.data(), dst.size(), 16, 8, kYuy2, work.data(),
                                       work.size(), &size));
    EXPECT_EQ(size, 16u * 8 * 2);
    EXPECT_EQ(dst, frame);

    ScopedDmftTrace trace;
    size = UINT32(frame.size());
    EXPECT_FALSE(ResizeStreamPauseImage(frame.data(), 16, 8, 258, dst.data(), dst.size(), 16, 8, kYuy2, work.data(),
                                        work.size(), &size));
    size = UINT32(frame.size());
    EXPECT_FALSE(ResizeStreamPauseImage(frame.data(), 16, 8, kYuy2, dst.data(), dst.size(), 16, 8, kNv12, work.data(),
                                        work.size(), &size));
    size = UINT32(frame.size());
    EXPECT_FALSE(ResizeStreamPauseImage(frame.data(), 16, 8, 0xFFFFFFFF, dst.data(), dst.size(), 16, 8, kYuy2,
                                        work.data(), work.size(), &size));
    const auto lines = trace.Lines();
    auto has = [&](const std::string &text) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string &l) { return l.find(text) != l.npos; });
    };
    EXPECT_TRUE(has("<DMFT> Can't convert from format 0x2 to format YUY2 because of no convert function."));
    EXPECT_TRUE(has("<DMFT> Can't convert from format YUY2 to format 0x7 because of no convert function."));
    EXPECT_TRUE(has("<DMFT> ResizeImage: source format error."));
}

namespace
{
// Test converters: I420 -> YUY2 writes a recognisable byte, YUY2 -> NV12 copies what it was given.
int FakeI420ToYuy2(const BYTE *, UINT32 w, UINT32 h, UINT32, BYTE *out, UINT32 *outLength, UINT32, UINT64)
{
    // Fills the whole YUY2 output with 0x5A whatever the input, so the final output shows whether
    // this step's result reached the next one.
    std::fill(out, out + size_t(w) * h * 2, 0x5A);
    *outLength = w * h * 2;
    return 1;
}
int FakeYuy2ToNv12(const BYTE *in, UINT32 w, UINT32 h, UINT32, BYTE *out, UINT32 *outLength, UINT32, UINT64)
{
    // Copies the first NV12-sized bytes of its input, so its output is whatever the YUY2 step
    // produced.
    std::copy(in, in + size_t(w) * h * 3 / 2, out);
    *outLength = w * h * 3 / 2;
    return 1;
}

// Puts fn into the table cell for source s and destination d, with rows and columns counted from
// FMT_YUY2. The destructor writes nullptr rather than the old entry, which leaves the empty table
// the earlier converter test relies on.
struct ScopedConverter {
    ScopedConverter(VideoFormatCode s, VideoFormatCode d, FormatConverterFn fn)
        : slot(g_FormatConverterTable[(s - FMT_YUY2) * kFormatConverterColumns + (d - FMT_YUY2)])
    {
        slot = fn;
    }
    ~ScopedConverter() { slot = nullptr; }
    // A reference into the global table, so every caller sees the converter while the guard lives.
    FormatConverterFn &slot;
};
} // namespace

TEST(PrivacyFit, StreamPauseImageConvertsThroughYuy2)
{
    ScopedConverter toYuy2(FMT_I420, FMT_YUY2, FakeI420ToYuy2);
    ScopedConverter toNv12(FMT_YUY2, FMT_NV12, FakeYuy2ToNv12);
    std::vector<uint8_t> src(16 * 8 * 3 / 2, 1), dst(16 * 8 * 3 / 2, 0), work(16 * 8 * 3, 0);
    UINT32 size = UINT32(src.size());
    ASSERT_TRUE(ResizeStreamPauseImage(src.data(), 16, 8, FMT_I420, dst.data(), dst.size(), 16, 8, FMT_NV12,
                                       work.data(), work.size(), &size));
    // With both fakes in place, the I420 source reaches NV12 only by going through YUY2.
    EXPECT_EQ(size, 16u * 8 * 3 / 2);
    // The converted picture of the first step is what the second step turns into the output.
    EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](uint8_t b) { return b == 0x5A; }));
    // No scaling: another destination size is refused.
    size = UINT32(src.size());
    EXPECT_FALSE(ResizeStreamPauseImage(src.data(), 16, 8, FMT_I420, dst.data(), dst.size(), 8, 8, FMT_NV12,
                                        work.data(), work.size(), &size));
}

// Four threads each fit the same picture five times. The last output of each must equal a
// reference made before any thread started, so concurrent calls must not change the bytes.
TEST(PrivacyFit, ConcurrentCallsGiveTheSameBytes)
{
    const Picture p = MakePicture(96, 64);
    const Call ref = Fit(p.jpeg, 96, 64, kMjpg, 128, 72, kNv12, 128 * 72 * 3 / 2);
    ASSERT_TRUE(ref.ok);
    std::vector<std::vector<uint8_t>> outs(4);
    std::vector<std::thread> threads;
    for (auto &o : outs)
        threads.emplace_back([&p, &o] {
            for (int i = 0; i < 5; ++i)
                o = Fit(p.jpeg, 96, 64, kMjpg, 128, 72, kNv12, 128 * 72 * 3 / 2).out;
        });
    for (auto &t : threads)
        t.join();
    for (const auto &o : outs)
        EXPECT_EQ(o, ref.out);
}
