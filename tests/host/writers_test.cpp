// camhost's writers: Y4M headers and plane layout, and PNG snapshots that decode back.
#include <png.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <mfapi.h>
#include <sim/frames.h>
#include <sim/pattern.h>

#include "snapshot.h"
#include "y4m.h"
#include "y4m_reader.h"

namespace
{

// Makes a fresh directory from the pattern and deletes it, with everything in it, when the object
// goes out of scope, which also happens when an ASSERT leaves a test early; File joins a name onto
// that directory.
class TempDir
{
  public:
    TempDir()
    {
        // mkdtemp rewrites the XXXXXX in place, so the pattern has to be a writable array and not
        // a string literal.
        char pattern[] = "/tmp/camhost-test-XXXXXX";
        m_path = mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(m_path); }
    std::string File(const char *name) const { return m_path + "/" + name; }

  private:
    std::string m_path;
};

// Frame n of the simulated source in the given layout; the checks below expect its samples to
// equal sim::PatternY, PatternU and PatternV at the same coordinates and frame number.
std::vector<uint8_t> PatternFrame(const GUID &subtype, uint32_t w, uint32_t h, uint64_t n)
{
    return sim::SimFrameSource(sim::SimFormat{subtype, w, h, 30, 1}).Frame(n);
}

uint8_t Clamp(double v)
{
    // Bounds to 0..255 before rounding to nearest, so 260.2 gives 255, -4 gives 0 and 17.5 gives
    // 18.
    return uint8_t(std::lround(std::fmin(255.0, std::fmax(0.0, v))));
}

// BT.601 studio range, written out independently of libyuv.
void Rgb601(uint8_t y, uint8_t u, uint8_t v, uint8_t rgb[3])
{
    // Luma is stretched from 16..235 to full range and chroma is centred on 128; for example y =
    // 235 gives 1.164 * 219, about 254.9, which rounds to 255.
    const double c = 1.164 * (y - 16), d = u - 128.0, e = v - 128.0;
    rgb[0] = Clamp(c + 1.596 * e);
    rgb[1] = Clamp(c - 0.391 * d - 0.813 * e);
    rgb[2] = Clamp(c + 2.018 * d);
}

// Uses libpng's simplified API. The format is set after begin_read so that libpng converts
// whatever was stored to 8-bit grey or RGB, and PNG_IMAGE_SIZE, taken after that, gives w*h or
// w*h*3 bytes. A row stride of 0 means rows packed without padding.
bool ReadPng(const std::string &path, bool grey, uint32_t *w, uint32_t *h, std::vector<uint8_t> *pixels)
{
    png_image image;
    // The simplified API needs the struct zeroed, with only version set, before begin_read.
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = grey ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
    pixels->resize(PNG_IMAGE_SIZE(image));
    *w = image.width;
    *h = image.height;
    return png_image_finish_read(&image, nullptr, pixels->data(), 0, nullptr) != 0;
}

} // namespace

// NV12, I420 and MJPG all give C420jpeg, YUY2 gives C422 and L8 gives Cmono; the rate is copied as
// num:den, except that the zero numerator in the MJPG case is expected as 30:1.
TEST(Y4mWriter, HeadersByFormat)
{
    struct Case {
        GUID subtype;
        UINT32 num, den;
        const char *header;
    } cases[] = {
        {MFVideoFormat_NV12, 30, 1, "YUV4MPEG2 W64 H48 F30:1 Ip A1:1 C420jpeg\n"},
        {MFVideoFormat_I420, 15, 2, "YUV4MPEG2 W64 H48 F15:2 Ip A1:1 C420jpeg\n"},
        {MFVideoFormat_YUY2, 10, 1, "YUV4MPEG2 W64 H48 F10:1 Ip A1:1 C422\n"},
        {MFVideoFormat_L8, 15, 1, "YUV4MPEG2 W64 H48 F15:1 Ip A1:1 Cmono\n"},
        {MFVideoFormat_MJPG, 0, 1, "YUV4MPEG2 W64 H48 F30:1 Ip A1:1 C420jpeg\n"}, // no rate: 30
    };
    for (const Case &c : cases)
        EXPECT_EQ(CY4mWriter::Header(FrameFormat{c.subtype, 64, 48, c.num, c.den}), c.header);
    EXPECT_FALSE(CY4mWriter::CanWrite(MFVideoFormat_RGB32));
}

TEST(Y4mWriter, PlanesHoldEveryPixelOfThePattern)
{
    TempDir dir;
    const uint32_t w = 34, h = 10;
    struct Case {
        const char *name;
        GUID subtype;
        uint32_t chromaRows; // rows of each chroma plane
    } cases[] = {{"NV12", MFVideoFormat_NV12, h / 2}, {"YUY2", MFVideoFormat_YUY2, h}, {"L8", MFVideoFormat_L8, 0}};
    for (const Case &c : cases) {
        const std::string path = dir.File((std::string(c.name) + ".y4m").c_str());
        CY4mWriter writer;
        std::string error;
        ASSERT_TRUE(writer.Open(path, FrameFormat{c.subtype, w, h, 30, 1}, &error)) << error;
        for (uint64_t n = 0; n < 3; ++n) {
            std::vector<uint8_t> frame = PatternFrame(c.subtype, w, h, n);
            ASSERT_TRUE(writer.WriteFrame(frame.data(), frame.size(), &error)) << error;
        }
        ASSERT_TRUE(writer.Close(&error)) << error;
        EXPECT_EQ(writer.Frames(), 3u);

        Y4mFile file = ReadY4m(path);
        ASSERT_EQ(file.error, "") << c.name;
        ASSERT_EQ(file.frames.size(), 3u) << c.name;
        for (uint64_t n = 0; n < 3; ++n) {
            const std::vector<uint8_t> &f = file.frames[n];
            // The planes follow each other: w*h luma bytes, then U, then V, each (w/2)*chromaRows
            // bytes. For NV12 at 34x10 that puts U at 340 and V at 340 + 17*5 = 425, so the
            // interleaved NV12 chroma has to come out split into two planes.
            const uint8_t *u = f.data() + w * h, *v = u + (w / 2) * c.chromaRows;
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x) {
                    ASSERT_EQ(f[y * w + x], sim::PatternY(x, y, n)) << c.name << " Y " << x << "," << y;
                    if (!c.chromaRows) continue;
                    // 4:2:0 chroma has one row per pair of pixel rows and is sampled from the
                    // pattern at the even row of the pair, while 4:2:2 has one row per pixel row.
                    // x / 2 and x & ~1 do the same for columns: in NV12, pixel (7,5) reads chroma
                    // row 2, column 3, which is expected from the pattern at (6,4).
                    const uint32_t row = c.chromaRows == h ? y : y / 2, cy = c.chromaRows == h ? y : y & ~1u;
                    ASSERT_EQ(u[row * (w / 2) + x / 2], sim::PatternU(x & ~1u, cy, n)) << c.name;
                    ASSERT_EQ(v[row * (w / 2) + x / 2], sim::PatternV(x & ~1u, cy, n)) << c.name;
                }
        }
    }
}

// An 8x8 NV12 frame needs 64 + 2*16 = 96 bytes, so a 48-byte frame is refused, the error names the
// expected size and the frame is not counted; a path inside a missing directory already fails at
// Open.
TEST(Y4mWriter, RefusesWhatItCannotWrite)
{
    TempDir dir;
    std::string error;
    CY4mWriter rgb32;
    EXPECT_FALSE(rgb32.Open(dir.File("a.y4m"), FrameFormat{MFVideoFormat_RGB32, 8, 8, 30, 1}, &error));
    EXPECT_NE(error.find("RGB32"), std::string::npos) << error;
    CY4mWriter nowhere;
    EXPECT_FALSE(nowhere.Open(dir.File("missing/a.y4m"), FrameFormat{MFVideoFormat_NV12, 8, 8, 30, 1}, &error));
    CY4mWriter shortFrame;
    ASSERT_TRUE(shortFrame.Open(dir.File("b.y4m"), FrameFormat{MFVideoFormat_NV12, 8, 8, 30, 1}, &error));
    std::vector<uint8_t> half(48);
    EXPECT_FALSE(shortFrame.WriteFrame(half.data(), half.size(), &error));
    EXPECT_NE(error.find("96 expected"), std::string::npos) << error;
    EXPECT_EQ(shortFrame.Frames(), 0u);
}

// Frame 5 of the pattern goes through WriteSnapshot and back through libpng. Every pixel is
// compared with a reference that Rgb601 computes from the pattern's YUV, and only the largest
// per-channel difference is held against the case's tolerance.
TEST(Snapshot, PngDecodesBackToTheFrame)
{
    TempDir dir;
    const uint32_t w = 32, h = 16;
    struct Case {
        const char *name;
        GUID subtype;
        int tolerance; // per channel, against the independent BT.601 reference
    } cases[] = {
        {"L8", MFVideoFormat_L8, 0},
        {"NV12", MFVideoFormat_NV12, 3},
        {"YUY2", MFVideoFormat_YUY2, 3},
        {"MJPG", MFVideoFormat_MJPG, 40}, // lossy: only that the picture is the pattern's
    };
    for (const Case &c : cases) {
        const std::string path = dir.File((std::string(c.name) + ".png").c_str());
        std::vector<uint8_t> frame = PatternFrame(c.subtype, w, h, 5);
        std::string error;
        ASSERT_TRUE(WriteSnapshot(path, FrameFormat{c.subtype, w, h, 30, 1}, frame.data(), frame.size(), &error))
            << c.name << ": " << error;
        // L8 is read back as one grey byte per pixel and compared with luma directly; every other
        // format is read as RGB.
        const bool grey = c.subtype == MFVideoFormat_L8;
        uint32_t pw = 0, ph = 0;
        std::vector<uint8_t> pixels;
        ASSERT_TRUE(ReadPng(path, grey, &pw, &ph, &pixels)) << c.name;
        ASSERT_EQ(pw, w);
        ASSERT_EQ(ph, h);
        int worst = 0;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                if (grey) {
                    worst = std::max(worst, std::abs(pixels[y * w + x] - sim::PatternY(x, y, 5)));
                    continue;
                }
                // YUY2 has chroma for every row, while NV12 and MJPG are checked as sharing it
                // between the two rows of each even/odd pair.
                const uint32_t cy = c.subtype == MFVideoFormat_YUY2 ? y : y & ~1u;
                uint8_t rgb[3];
                Rgb601(sim::PatternY(x, y, 5), sim::PatternU(x & ~1u, cy, 5), sim::PatternV(x & ~1u, cy, 5), rgb);
                for (int k = 0; k < 3; ++k)
                    worst = std::max(worst, std::abs(pixels[(y * w + x) * 3 + k] - rgb[k]));
            }
        EXPECT_LE(worst, c.tolerance) << c.name;
    }
}

// The two input pixels are B,G,R triples and the PNG reads back as R,G,B, so 10,20,30 must come
// out as 30,20,10.
TEST(Snapshot, Rgb24IsStoredBlueFirstAndComesOutRedFirst)
{
    TempDir dir;
    std::vector<uint8_t> bgr = {10, 20, 30, 40, 50, 60}; // two pixels, B G R each
    std::string error;
    ASSERT_TRUE(WriteSnapshot(dir.File("rgb.png"), FrameFormat{MFVideoFormat_RGB24, 2, 1, 30, 1}, bgr.data(),
                              bgr.size(), &error))
        << error;
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> pixels;
    ASSERT_TRUE(ReadPng(dir.File("rgb.png"), false, &w, &h, &pixels));
    EXPECT_EQ(pixels, (std::vector<uint8_t>{30, 20, 10, 60, 50, 40}));
    // A 4x4 RGB24 frame needs 48 bytes and only 6 are given, so the write is refused.
    EXPECT_FALSE(WriteSnapshot(dir.File("short.png"), FrameFormat{MFVideoFormat_RGB24, 4, 4, 30, 1}, bgr.data(),
                               bgr.size(), &error));
}
