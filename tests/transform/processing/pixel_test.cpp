/*
 * Exercises the pixel helpers with GoogleTest: YUY2 and NV12 copying, filling and conversion, byte
 * clamping and RGB-to-YUV, the NV12 test-pattern drawer, JPEG header, restart-interval and
 * end-marker scans, region conversion between frame sizes, and the TNR parameter presets. Most
 * tests pre-fill buffers with the guard byte 0xEE or a counting sequence, so any write outside the
 * expected bytes shows up as a mismatch. Table-driven cases run under SCOPED_TRACE so a failure
 * names its case. The trace and registry-log captures from the support headers let tests check
 * what a call reported as well as what it returned.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "processing/pixelhelpers.h"
#include "support/core_trace.h"
#include "support/registry_log.h"

namespace
{

using Bytes = std::vector<uint8_t>;

// Builds n bytes holding 1, 2, 3 and so on, wrapping past 255 through the uint8_t cast; for n up
// to 255 no byte is zero, so untouched and overwritten bytes are easy to tell apart.
Bytes Counting(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(i + 1);
    return b;
}

TEST(PixelCopy, CopyYUY2ImagePlacesPictureTopLeft)
{
    // 3x2 picture into a 5-wide frame: rows of 6 bytes land 10 bytes apart, the rest untouched.
    const Bytes src = Counting(12);
    // Two destination rows of 5 pixels at 2 bytes each (20 bytes) plus 4 trailing guard bytes that
    // must stay 0xEE.
    Bytes dst(2 * 5 * 2 + 4, 0xEE);
    ASSERT_TRUE(CopyYUY2Image(src.data(), 3, 2, dst.data(), 5));
    // Source rows are 3 * 2 = 6 bytes and destination rows 5 * 2 = 10 bytes, so row two (7..12)
    // starts at offset 10 and offsets 6-9 and 16-23 keep the guard value.
    const Bytes expected = {1, 2,  3,  4,  5,    6,    0xEE, 0xEE, 0xEE, 0xEE, 7,    8,
                            9, 10, 11, 12, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(dst, expected);

    // Equal widths: a plain copy.
    Bytes same(12, 0);
    ASSERT_TRUE(CopyYUY2Image(src.data(), 3, 2, same.data(), 3));
    EXPECT_EQ(same, src);

    // Nothing to copy, or a destination too narrow: nothing written.
    Bytes untouched(24, 0xEE);
    // A zero or negative height counts as success with nothing written, while a destination width
    // smaller than the source width is refused.
    EXPECT_TRUE(CopyYUY2Image(src.data(), 3, 0, untouched.data(), 5));
    EXPECT_TRUE(CopyYUY2Image(src.data(), 3, -1, untouched.data(), 5));
    EXPECT_FALSE(CopyYUY2Image(src.data(), 3, 2, untouched.data(), 2));
    EXPECT_EQ(untouched, Bytes(24, 0xEE));
}

TEST(PixelFill, NV12AndYUY2FillsWriteExactlyTheirFrame)
{
    struct Case {
        const char *name;
        void (*fill)(uint8_t *, int, int);
        int w, h;
        Bytes expected; // followed by one guard byte 0xEE
    };
    // NV12 takes w*h luma bytes plus w*h/2 chroma bytes, so 2x2 is 4 + 2 bytes and 4x2 is 8 + 4,
    // with chroma always 128. YUY2 takes 2 bytes per pixel, so 3x1 writes all three pixels (6
    // bytes). Zero or negative sizes write nothing.
    const Case cases[] = {
        {"NV12 black 2x2", FillNV12Black, 2, 2, {0, 0, 0, 0, 128, 128}},
        {"NV12 grey 2x2", FillNV12Grey, 2, 2, {128, 128, 128, 128, 128, 128}},
        {"NV12 white 4x2", FillNV12White, 4, 2, {255, 255, 255, 255, 255, 255, 255, 255, 128, 128, 128, 128}},
        {"NV12 black 0x4", FillNV12Black, 0, 4, {}},
        {"NV12 white 4x0", FillNV12White, 4, 0, {}},
        {"YUY2 black 2x1", FillYUY2Black, 2, 1, {0, 128, 0, 128}},
        {"YUY2 black 3x1", FillYUY2Black, 3, 1, {0, 128, 0, 128, 0, 128}},
        {"YUY2 grey 1x2", FillYUY2Grey, 1, 2, {128, 128, 128, 128}},
        {"YUY2 grey -1x2", FillYUY2Grey, -1, 2, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The buffer is exactly the expected frame plus one guard byte, so any write past the
        // frame changes the last byte and fails the comparison.
        Bytes buf(c.expected.size() + 1, 0xEE);
        c.fill(buf.data(), c.w, c.h);
        Bytes expected = c.expected;
        expected.push_back(0xEE);
        EXPECT_EQ(buf, expected);
    }
}

TEST(PixelFill, SetYUY2GreyTouchesOnlyChromaOfEachRow)
{
    // 2 pixels per row, stride 6: the last two bytes of each row are padding.
    Bytes buf = Counting(12);
    // With width 2 only chroma offsets 1 and 3 of each row become 128 (1, 3 and then 7, 9 across
    // the stride of 6). Luma bytes and the two padding bytes per row keep their counting values,
    // and the call returns 0.
    EXPECT_EQ(SetYUY2Grey(buf.data(), 6, 2, 2), 0);
    EXPECT_EQ(buf, (Bytes{1, 128, 3, 128, 5, 6, 7, 128, 9, 128, 11, 12}));
    Bytes zero = Counting(4);
    // A height of 0 still returns 0 and leaves every byte as it was.
    EXPECT_EQ(SetYUY2Grey(zero.data(), 4, 2, 0), 0);
    EXPECT_EQ(zero, Counting(4));
}

TEST(PixelCopy, CopyNV12ToPitchedBuffer)
{
    // 2x2 NV12 (4 luma + 2 chroma) into pitch 3, chroma after 3 luma rows.
    const Bytes src = {1, 2, 3, 4, 5, 6};
    Bytes dst(12, 0xEE);
    // The luma rows land at offsets 0 and 3 because of the pitch. The single chroma row of a
    // height-2 frame starts at pitch * 3 = 9, so offsets 2, 5-8 and 11 keep 0xEE.
    CopyNV12ToPitchedBuffer(src.data(), 2, 2, dst.data(), 3, 3);
    EXPECT_EQ(dst, (Bytes{1, 2, 0xEE, 3, 4, 0xEE, 0xEE, 0xEE, 0xEE, 5, 6, 0xEE}));
    Bytes none(12, 0xEE);
    // Zero width writes nothing at all, not even the chroma row.
    CopyNV12ToPitchedBuffer(src.data(), 0, 2, none.data(), 3, 3);
    EXPECT_EQ(none, Bytes(12, 0xEE));
}

TEST(PixelConvert, Y8ToYUY2NeedsFullCapacity)
{
    const Bytes y8 = {10, 20, 30};
    struct Case {
        int w, h;
        size_t capacity;
        bool ok;
        size_t outLength;
    };
    // The output needs w*h*2 bytes: 3x1 needs 6, so a capacity of 5 is refused. 1x3 reads the same
    // three luma bytes and also gives 6. Zero-sized frames succeed with length 0.
    const Case cases[] = {
        {3, 1, 6, true, 6}, {3, 1, 5, false, 99}, {1, 3, 8, true, 6}, {0, 3, 0, true, 0}, {3, 0, 0, true, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " cap " << c.capacity);
        Bytes dst(8, 0xEE);
        // Starts at 99 so that the refused case shows the output length was left alone.
        size_t out = 99;
        EXPECT_EQ(Y8ToYUY2(y8.data(), c.w, c.h, c.capacity, dst.data(), &out), c.ok);
        EXPECT_EQ(out, c.outLength);
        Bytes expected(8, 0xEE);
        // Each luma byte is followed by a chroma byte of 128. The bytes after the 6 written stay
        // 0xEE, and a refused or empty conversion writes nothing.
        if (c.ok && c.outLength) expected = {10, 128, 20, 128, 30, 128, 0xEE, 0xEE};
        EXPECT_EQ(dst, expected);
    }
}

TEST(PixelConvert, AdjustYUY2ChromaByLuma)
{
    // Thresholds 200 and 100, gains 50% and 0%: bright pixels halve their chroma distance from
    // 128, mid pixels lose it, dark ones keep it. Truncation toward zero: (1-128)*0.5+128 = 64.5 -> 64.
    const Bytes src = {250, 28, 250, 255, 150, 10, 150, 200, 50, 7, 200, 1, 201, 129, 101, 0};
    // One extra guard byte shows that exactly 16 bytes are written and the reported length
    // matches.
    Bytes dst(src.size() + 1, 0xEE);
    size_t out = 0;
    // Luma above 200 is bright and luma above 100 is mid. Luma 250 with chroma 28 gives
    // (28-128)*0.5+128 = 78. Luma exactly 200 falls in the mid group, so its chroma 1 becomes 128.
    // Luma 201 with chroma 129 gives 128.5, truncated to 128. Luma 50 keeps its chroma 7.
    ASSERT_TRUE(AdjustYUY2ChromaByLuma(src.data(), 4, 2, 16, dst.data(), &out, 200, 100, 50, 0));
    EXPECT_EQ(out, 16u);
    EXPECT_EQ(dst, (Bytes{250, 78, 250, 191, 150, 128, 150, 128, 50, 7, 200, 128, 201, 128, 101, 128, 0xEE}));
    // Gains of 100% copy the picture.
    Bytes copy(16);
    // With both thresholds at 0 every pixel here is above them, and a gain of 100 leaves each
    // chroma byte unchanged.
    ASSERT_TRUE(AdjustYUY2ChromaByLuma(src.data(), 4, 2, 16, copy.data(), &out, 0, 0, 100, 100));
    EXPECT_EQ(copy, src);
    // Out-of-range gains stay within a byte.
    ASSERT_TRUE(AdjustYUY2ChromaByLuma(src.data(), 1, 1, 2, copy.data(), &out, 0, 0, 300, 0));
    EXPECT_EQ(copy[1], 0); // (28-128)*3+128 < 0
    // The next pixel pair 250, 255 gives 127*3+128 = 509, which is clamped to 255.
    ASSERT_TRUE(AdjustYUY2ChromaByLuma(src.data() + 2, 1, 1, 2, copy.data(), &out, 0, 0, 300, 0));
    EXPECT_EQ(copy[1], 255);
    // One byte short: refused, nothing written.
    Bytes shortDst(16, 0xEE);
    // A capacity of 15 is one byte short of 4*2*2 = 16, so the call fails before touching the
    // destination.
    EXPECT_FALSE(AdjustYUY2ChromaByLuma(src.data(), 4, 2, 15, shortDst.data(), &out, 200, 100, 50, 0));
    EXPECT_EQ(shortDst, Bytes(16, 0xEE));
}

TEST(PixelConvert, ClampToByte)
{
    // Values are clamped into 0..255, including INT32_MAX at the far end.
    const int cases[][2] = {{-1000, 0}, {-1, 0}, {0, 0}, {128, 128}, {255, 255}, {256, 255}, {INT32_MAX, 255}};
    for (const auto &c : cases)
        EXPECT_EQ(ClampToByte(c[0]), c[1]) << c[0];
}

TEST(PixelConvert, RgbToYuv)
{
    struct Case {
        int r, g, b;
        int y, u, v;
    };
    // Red, green and blue give the luma values 76, 150 and 29 that LumaMap below relies on. The
    // 0x1FF, 0x100, 0x300 row matches pure red because only the low 8 bits of each input (0xFF,
    // 0x00, 0x00) are used.
    const Case cases[] = {
        {255, 0, 0, 76, 85, 255},       {0, 0, 0, 0, 128, 128},    {255, 255, 255, 255, 128, 128},
        {0, 255, 0, 150, 43, 21},       {0, 0, 255, 29, 255, 107}, {0x1FF, 0x100, 0x300, 76, 85, 255}, // low bits only
        {128, 128, 128, 128, 128, 128},
    };
    for (const Case &c : cases) {
        uint8_t y = 0, u = 0, v = 0;
        RgbToYuv(c.r, c.g, c.b, &y, &u, &v);
        EXPECT_EQ(int(y), c.y) << c.r << "," << c.g << "," << c.b;
        EXPECT_EQ(int(u), c.u) << c.r << "," << c.g << "," << c.b;
        EXPECT_EQ(int(v), c.v) << c.r << "," << c.g << "," << c.b;
    }
}

// The two are empty: each opens and closes its own trace scope and writes nothing else.
TEST(PixelConvert, MirrorFlipOnlyTraceTheirOwnScope)
{
    const struct {
        const char *name;
        void (*call)();
    } cases[] = {{"MirrorFlip_YUY2", MirrorFlip_YUY2}, {"MirrorFlip_NV12", MirrorFlip_NV12}};
    for (const auto &c : cases) {
        // Collects trace records only while this object is alive, so each case sees just the
        // records from its own call.
        ScopedDmftTrace trace;
        c.call();
        const auto records = trace.Records();
        // Exactly two records: the enter and leave of the function's own scope, and nothing
        // between them.
        ASSERT_EQ(records.size(), 2u) << c.name;
        EXPECT_EQ(records[0].number, 13) << c.name; // enter
        EXPECT_EQ(records[1].number, 14) << c.name; // leave
        // Both records must carry the called function's name, which tells the two functions'
        // traces apart.
        for (const auto &r : records)
            EXPECT_NE(r.text.find(c.name), std::string::npos) << c.name << ": " << r.text;
    }
}

// Renders the luma plane as text: '.' background, R G B for the pattern colours.
std::string LumaMap(const Bytes &f, int w, int h, int stride)
{
    std::string s;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Indexes with the stride, so padding bytes beyond w in each row are never read. Any
            // value other than the four known ones shows as '?'.
            const uint8_t v = f[size_t(y * stride + x)];
            // 76, 150 and 29 are the Y values of pure red, green and blue from the RgbToYuv cases,
            // and 16 is the background luma passed to the drawer.
            s += v == 76 ? 'R' : v == 150 ? 'G' : v == 29 ? 'B' : v == 16 ? '.' : '?';
        }
        s += '\n';
    }
    return s;
}

TEST(PixelDraw, TestPatternCrossAndSquare)
{
    // 10x10 with a one-pixel cross (thickness 0): the square covers 2..8 around the centre (5,5).
    const int w = 10, h = 10;
    // An NV12 frame of 10*10*3/2 = 150 bytes plus one guard byte, checked at the end. Strides of 0
    // here lay out rows at the width, as LumaMap with stride w and chroma at offset w*h assume.
    Bytes f(size_t(w * h * 3 / 2) + 1, 0xEE);
    ASSERT_TRUE(DrawNV12TestPattern(f.data(), w, h, 0, 0, 0, 16, true, 0, false, 0, 0));
    EXPECT_EQ(LumaMap(f, w, h, w), ".....R....\n"
                                   ".....R....\n"
                                   "..RRRRRRR.\n"
                                   "..RRRRRRR.\n"
                                   "..RRRRRRR.\n"
                                   "RRRRRRRRRR\n"
                                   "..RRRRRRR.\n"
                                   "..RRRRRRR.\n"
                                   "..RRRRRRR.\n"
                                   ".....R....\n");
    // Chroma row 0: background 128 but the pair of columns 4-5 red.
    const uint8_t *uv = f.data() + w * h;
    // Chroma row 0 serves luma rows 0-1, where only column 5 is red. Its chroma pair covers
    // columns 4-5, so bytes 4 and 5 hold red's U, V of 85, 255.
    EXPECT_EQ(Bytes(uv, uv + 10), (Bytes{128, 128, 128, 128, 85, 255, 128, 128, 128, 128}));
    // Chroma row 2 (luma rows 4-5): red across.
    EXPECT_EQ(Bytes(uv + 20, uv + 30), (Bytes{85, 255, 85, 255, 85, 255, 85, 255, 85, 255}));
    // The byte after the 150-byte frame must still be the guard.
    EXPECT_EQ(f.back(), 0xEE);
}

TEST(PixelDraw, TestPatternGridTicksAndStrides)
{
    // 8x6, luma stride 9, chroma stride 10, cross 3 wide, grid every 4, ticks every 3 of length 2.
    const int w = 8, h = 6, ys = 9, uvs = 10;
    // Luma rows are 9 bytes apart and chroma rows 10 apart for an 8-wide frame. The buffer is
    // exactly 9*6 + 10*3 = 84 bytes, and the padding bytes are pre-filled with 0xEE.
    Bytes f(size_t(ys * h + uvs * h / 2), 0xEE);
    // Arguments are luma stride 9, chroma stride 10, cross 3 wide, background 16, grid every 4,
    // and ticks every 3 with length 2.
    ASSERT_TRUE(DrawNV12TestPattern(f.data(), w, h, ys, uvs, 3, 16, true, 4, true, 3, 2));
    // The centre square (rows 0-6, columns 1-7) covers the cross here; grid columns and rows 0
    // and 4 go over it, and the ticks (columns 0, 3, 6; rows 0, 3) over those.
    EXPECT_EQ(LumaMap(f, w, h, ys), "BBGBGGBB\n"
                                    "BRRBGRBR\n"
                                    "GRRRGRRR\n"
                                    "BBRRGRBB\n"
                                    "BGGBGGBG\n"
                                    "BRRBGRBR\n");
    // Padding bytes are never written.
    for (int y = 0; y < h; ++y)
        EXPECT_EQ(f[size_t(y * ys + 8)], 0xEE) << "row " << y;
    // Each chroma row uses 8 bytes (4 U, V pairs for width 8), so offsets 8 and 9 of every chroma
    // row are padding that must stay 0xEE.
    for (int r = 0; r < h / 2; ++r) {
        EXPECT_EQ(f[size_t(ys * h + r * uvs + 8)], 0xEE) << "chroma row " << r;
        EXPECT_EQ(f[size_t(ys * h + r * uvs + 9)], 0xEE) << "chroma row " << r;
    }
}

TEST(PixelDraw, TestPatternRefusesBadFrames)
{
    // Captures registry log lines so each refusal can be matched to the condition text it reports.
    testsupport::RegistryLogCapture log;
    struct Case {
        bool null;
        int w, h;
        const char *report;
    };
    // A null frame, a non-positive width or height, and an odd width or height are each refused
    // with their own report.
    const Case cases[] = {{true, 4, 4, "nv12"},
                          {false, 0, 4, "width > 0 && height > 0"},
                          {false, 4, -2, "width > 0 && height > 0"},
                          {false, 5, 4, "(width % 2) == 0 && (height % 2) == 0"},
                          {false, 4, 3, "(width % 2) == 0 && (height % 2) == 0"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.report);
        // Cleared per case so that Has only sees the report from this case's call.
        log.Clear();
        Bytes f(64, 0xEE);
        EXPECT_FALSE(DrawNV12TestPattern(c.null ? nullptr : f.data(), c.w, c.h, 0, 0, 1, 16, true, 2, true, 2, 2));
        EXPECT_TRUE(log.Has(c.report));
        // A refused frame must leave the whole buffer unwritten.
        EXPECT_EQ(f, Bytes(64, 0xEE));
    }
}

// SOI, JFIF APP0 (16), DQT, SOF0, DHT, DRI, SOS, entropy with stuffing and RST, EOI.
Bytes GoodJpeg()
{
    // The corruption cases below rely on these offsets: APP0 length low byte at 5, its 'J' at 6,
    // DQT starting at 20, and the DRI length low byte at 38. Inside the scan, FF 00 is a stuffed
    // byte and FF D0 / FF D1 are restart markers, none of which ends the scan before the EOI.
    return {0xFF, 0xD8,                                                                         // SOI
            0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',  'F',  0x00, 1,    1, 0, 0, 1, 0, 1, 0, 0, // APP0
            0xFF, 0xDB, 0x00, 0x04, 0x00, 0x01,                                                 // DQT
            0xFF, 0xC0, 0x00, 0x03, 0x08,                                                       // SOF0
            0xFF, 0xC4, 0x00, 0x02,                                                             // DHT
            0xFF, 0xDD, 0x00, 0x04, 0x00, 0x20,                                                 // DRI 32
            0xFF, 0xDA, 0x00, 0x03, 0x01,                                                       // SOS
            0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD0, 0x56, 0xFF, 0xD1, 0x78,                         // scan
            0xFF, 0xD9};                                                                        // EOI
}

TEST(PixelJpeg, CheckJpegHeader)
{
    testsupport::RegistryLogCapture log;
    EXPECT_TRUE(CheckJpegHeader(GoodJpeg().data(), GoodJpeg().size()));
    // A passing check writes no failure line.
    EXPECT_EQ(log.Count("<DMFT> ----: CheckJpegHeader failed."), 0u);

    struct Case {
        const char *name;
        Bytes data;
    };
    Bytes noEoi = GoodJpeg();
    // Dropping the last two bytes removes the EOI marker.
    noEoi.resize(noEoi.size() - 2);
    Bytes app1 = GoodJpeg();
    // Inserts an empty APP1 segment after APP0, at offset 20 just before DQT.
    app1.insert(app1.begin() + 20, {0xFF, 0xE1, 0x00, 0x02});
    Bytes app0Short = GoodJpeg();
    // Lowers the APP0 length from 16 to 15.
    app0Short[5] = 0x0F;
    Bytes notJfif = GoodJpeg();
    notJfif[6] = 'X';
    Bytes driShort = GoodJpeg();
    // Lowers the DRI length from 4 to 3.
    driShort[38] = 0x03;
    // The buffer ends inside the DQT length field.
    Bytes cutInLength = {0xFF, 0xD8, 0xFF, 0xDB, 0x00};
    // DQT declares 0xFFF0 bytes while only 2 follow its marker.
    Bytes segmentPastEnd = {0xFF, 0xD8, 0xFF, 0xDB, 0xFF, 0xF0};
    // APP0 declares 16 bytes but only 4 follow.
    Bytes app0PastEnd = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F'};
    // A 0x00 sits where a marker is expected.
    Bytes strayByte = {0xFF, 0xD8, 0x00, 0xFF, 0xD9};
    // 0xC2 is a progressive frame marker, which the check refuses.
    Bytes progressive = {0xFF, 0xD8, 0xFF, 0xC2, 0x00, 0x02, 0xFF, 0xD9};
    const Case cases[] = {{"no EOI", noEoi},
                          {"APP1 before SOS", app1},
                          {"APP0 length 15", app0Short},
                          {"APP0 not JFIF", notJfif},
                          {"DRI length 3", driShort},
                          {"length cut off", cutInLength},
                          {"segment past the end", segmentPastEnd},
                          {"APP0 past the end", app0PastEnd},
                          {"stray byte before scan", strayByte},
                          {"progressive frame", progressive},
                          {"SOI only", {0xFF, 0xD8}},
                          {"not a JPEG", {0x89, 'P', 'N', 'G'}},
                          {"empty", {}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log.Clear();
        EXPECT_FALSE(CheckJpegHeader(c.data.data(), c.data.size()));
        // Each refusal logs exactly one failure line.
        EXPECT_EQ(log.Count("<DMFT> ----: CheckJpegHeader failed."), 1u);
    }
    // RST markers between segments and an EOI right after SOI pass.
    const Bytes minimal = {0xFF, 0xD8, 0xFF, 0xD3, 0xFF, 0xD9};
    EXPECT_TRUE(CheckJpegHeader(minimal.data(), minimal.size()));
    // A null pointer is refused even though a nonzero size is given.
    EXPECT_FALSE(CheckJpegHeader(nullptr, 10));
}

TEST(PixelJpeg, FindJpegRestartInterval)
{
    uint16_t interval = 0;
    EXPECT_TRUE(FindJpegRestartInterval(GoodJpeg().data(), GoodJpeg().size(), &interval));
    // 0x20 is the DRI value 32 in GoodJpeg.
    EXPECT_EQ(interval, 0x20);

    struct Case {
        const char *name;
        Bytes data;
        bool found;
        uint16_t interval;
    };
    // The 16-bit value after FF DD 00 04 must fit inside the buffer. It does in the first case,
    // where it ends exactly at the last byte, and not in the second, where one byte is missing.
    // The search stops at an SOS marker, so a DRI after it is not found.
    const Case cases[] = {
        {"DRI last possible", {0x00, 0xFF, 0xDD, 0x00, 0x04, 0x12, 0x34}, true, 0x1234},
        {"DRI one byte too late", {0x00, 0x00, 0xFF, 0xDD, 0x00, 0x04, 0x12}, false, 0},
        {"SOS first", {0xFF, 0xDA, 0x00, 0x00, 0xFF, 0xDD, 0x00, 0x04, 0x00, 0x08}, false, 0},
        {"too short", {0xFF, 0xDD, 0x00, 0x04, 0x00}, false, 0},
        {"none", {0xFF, 0xD8, 0xFF, 0xD9, 0x00, 0x00}, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint16_t out = 0;
        EXPECT_EQ(FindJpegRestartInterval(c.data.data(), c.data.size(), &out), c.found);
        EXPECT_EQ(out, c.interval);
    }
}

TEST(PixelJpeg, HasJpegEndMarker)
{
    struct Case {
        size_t size, at;
        bool found;
    };
    // With 5000 bytes, a marker at 904 = 5000 - 4096 is found and one at 903 is not, so only the
    // last 4096 bytes are searched. Buffers of 4096 bytes or fewer are searched whole, down to 2
    // and 3 bytes.
    const Case cases[] = {{5000, 100, false}, {5000, 4998, true}, {5000, 904, true}, {5000, 903, false},
                          {4096, 0, true},    {2, 0, true},       {3, 1, true}};
    for (const Case &c : cases) {
        // A zeroed buffer of the given size with FF D9 written at offset at.
        Bytes b(c.size, 0);
        b[c.at] = 0xFF;
        b[c.at + 1] = 0xD9;
        EXPECT_EQ(HasJpegEndMarker(b.data(), b.size()), c.found) << c.size << " at " << c.at;
    }
    const Bytes lone = {0xFF};
    // A single 0xFF cannot hold the two-byte marker.
    EXPECT_FALSE(HasJpegEndMarker(lone.data(), lone.size()));
    const Bytes cut = {0x00, 0xD9, 0xFF};
    // D9 not preceded by FF does not count, and neither does a trailing FF with nothing after it.
    EXPECT_FALSE(HasJpegEndMarker(cut.data(), cut.size()));
}

TEST(PixelRegion, ConvertRegion)
{
    struct Case {
        const char *name;
        int sw, sh, dw, dh;
        RoiControlData in;
        uint16_t vid, pid;
        RoiControlData out;
    };
    // Regions are top, left, bottom, right and the auto-controls field. Scaling 1920x1080 to
    // 1280x720 multiplies by 2/3 (108 becomes 72, 1728 becomes 1152) and passes the auto-controls
    // value 9 through. For the two listed id pairs a top below 55 is raised to 55, after scaling,
    // unless the region covers the whole frame. A zero source size returns the region unchanged. A
    // zero destination width leaves left and right unscaled while top and bottom are halved by
    // 240/480.
    const Case cases[] = {
        {"1080p to 720p", 1920, 1080, 1280, 720, {108, 192, 972, 1728, 9}, 0, 0, {72, 128, 648, 1152, 9}},
        {"same size", 1280, 720, 1280, 720, {1, 2, 3, 4, 0}, 0x13D3, 0x1234, {1, 2, 3, 4, 0}},
        {"module top rule", 1280, 720, 1280, 720, {0, 0, 600, 640, 0}, 0x13D3, 0x5619, {55, 0, 600, 640, 0}},
        {"second module", 1280, 720, 1280, 720, {0, 0, 600, 640, 0}, 0x5986, 0x111C, {55, 0, 600, 640, 0}},
        {"module, whole frame", 1280, 720, 1280, 720, {0, 0, 720, 1280, 0}, 0x13D3, 0x5619, {0, 0, 720, 1280, 0}},
        {"module, top already low enough",
         1280,
         720,
         1280,
         720,
         {60, 0, 600, 640, 0},
         0x13D3,
         0x5619,
         {60, 0, 600, 640, 0}},
        {"module after scaling", 640, 360, 1280, 720, {0, 0, 300, 320, 0}, 0x13D3, 0x5619, {55, 0, 600, 640, 0}},
        {"zero source size", 0, 0, 1280, 720, {1, 2, 3, 4, 0}, 0, 0, {1, 2, 3, 4, 0}},
        {"zero destination width", 640, 480, 0, 240, {10, 20, 30, 40, 0}, 0, 0, {5, 20, 15, 40, 0}},
        // Coordinates are signed 16-bit values (the one conversion the transform has).
        {"upscale clamps at 16 bits", 1, 1, 1000, 1000, {100, 100, 100, 100, 0}, 0, 0, {32767, 32767, 32767, 32767, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each field is compared on its own so a failure names the coordinate that differs.
        const RoiControlData r = ConvertRegion(c.sw, c.sh, c.dw, c.dh, c.in, c.vid, c.pid);
        EXPECT_EQ(r.top, c.out.top);
        EXPECT_EQ(r.left, c.out.left);
        EXPECT_EQ(r.bottom, c.out.bottom);
        EXPECT_EQ(r.right, c.out.right);
        EXPECT_EQ(r.autoControls, c.out.autoControls);
    }
}

TEST(PixelTnr, PresetsFillEveryFieldButTheFirst)
{
    // The seven presets share one signature and are checked against matching columns below.
    void (*const presets[])(TnrParams *, int32_t) = {InitTnrParamsPreset1, InitTnrParamsPreset2, InitTnrParamsPreset3,
                                                     InitTnrParamsPreset4, InitTnrParamsPreset5, InitTnrParamsPreset6,
                                                     InitTnrParamsPreset7};
    struct Column {
        int32_t lead[4], g1[2];
        double pairSecond;
        int32_t t4, t6, t10, region[4];
    };
    // Per-preset values: presets 2 and 3 are identical, as are presets 5 and 6. They differ only
    // in the leading four values, two group1 entries, the second pair1 value and tail entries 3,
    // 5, 9 and 10-13.
    const Column columns[] = {
        {{20, 8, 4, 8}, {2, 2}, 1.0, 64, 0, 64, {255, 196, 128, 256}},
        {{25, 12, 0, 1}, {0, 1}, 3.0, 64, 0, 0, {255, 196, 128, 256}},
        {{25, 12, 0, 1}, {0, 1}, 3.0, 64, 0, 0, {255, 196, 128, 256}},
        {{20, 8, 10, 10}, {2, 2}, 5.0, 40, 1, 64, {196, 128, 208, 316}},
        {{20, 8, 10, 10}, {2, 2}, 1.5, 64, 1, 64, {255, 128, 64, 232}},
        {{20, 8, 10, 10}, {2, 2}, 1.5, 64, 1, 64, {255, 128, 64, 232}},
        {{20, 8, 10, 10}, {2, 2}, 1.5, 64, 1, 64, {255, 128, 120, 480}},
    };
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i + 1);
        TnrParams p;
        // Filling with 0xAB makes any field a preset leaves unwritten keep that pattern.
        std::memset(&p, 0xAB, sizeof p);
        // The 18 passed here is the value expected at group3[3].
        presets[i](&p, 18);
        const Column &c = columns[i];
        // reserved keeps the fill, so no preset writes it.
        EXPECT_EQ(p.reserved, int32_t(0xABABABAB));
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(p.lead[k], c.lead[k]);
        EXPECT_EQ(p.real0, 1.0);
        const int32_t g1[5] = {0, 255, 30, c.g1[0], c.g1[1]};
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ(p.group1[k], g1[k]);
        EXPECT_EQ(p.real1, 0.4);
        EXPECT_EQ(p.group2[0], 3);
        EXPECT_EQ(p.group2[1], 500);
        EXPECT_EQ(p.group2[2], 700);
        EXPECT_EQ(p.pair1[0], 1.0);
        EXPECT_EQ(p.pair1[1], c.pairSecond);
        const int32_t g3[5] = {50, 10, 1, 18, 1};
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ(p.group3[k], g3[k]);
        EXPECT_EQ(p.pair2[0], 1.0);
        EXPECT_EQ(p.pair2[1], 1.0);
        const int32_t tail[15] = {6, 8,     8,           c.t4,        30,          c.t6,        0, 1,
                                  1, c.t10, c.region[0], c.region[1], c.region[2], c.region[3], 30};
        for (int k = 0; k < 15; ++k)
            EXPECT_EQ(p.tail[k], tail[k]) << "tail " << k;
    }
    // A null pointer is accepted without writing anything.
    InitTnrParamsPreset1(nullptr, 0); // no crash
}

TEST(PixelTnr, RegionDefaultsAndValidity)
{
    TnrRegion r{};
    InitTnrRegionDefaults(&r);
    // Compares the struct as seven consecutive int32 values: 1, 30, then the ranges 208..316 and
    // 128..196, then 0.
    const int32_t expected[7] = {1, 30, 208, 316, 128, 196, 0};
    EXPECT_EQ(std::memcmp(&r, expected, sizeof expected), 0);
    EXPECT_TRUE(IsTnrRegionValid(r));

    struct Case {
        int32_t fs, fe, ss, se;
        bool valid;
    };
    // Valid only when each range's start is below its end. Equal or reversed ends fail, and
    // negative values are fine as long as they are ordered.
    const Case cases[] = {{0, 1, 0, 1, true},  {1, 1, 0, 1, false},   {0, 1, 5, 5, false},
                          {2, 1, 0, 1, false}, {-5, -4, -3, 0, true}, {0, 1, 1, 0, false}};
    for (const Case &c : cases) {
        TnrRegion t{1, 30, c.fs, c.fe, c.ss, c.se, 0};
        EXPECT_EQ(IsTnrRegionValid(t), c.valid) << c.fs << " " << c.fe << " " << c.ss << " " << c.se;
    }
}

} // namespace
