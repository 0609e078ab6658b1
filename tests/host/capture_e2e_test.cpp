// camhost capture end to end: the built program, the built library and the simulated camera.
// The written files are read back and every pixel of every frame compared with the pattern.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include <gtest/gtest.h>
#include <sim/pattern.h>

#include "processing/MftVideoProcess.h"
#include "processing/privacypicture_fit.h"
#include "processing/privacypictures.h"
#include "camhost_process.h"
#include "support/registry_fixture.h"
#include "y4m_reader.h"

using testsupport::TempRegistry;

namespace
{

struct Result {
    int code = -1;
    std::string out; // stdout and stderr together
};

Result Camhost(const std::string &args, const char *command = "capture")
{
    const CamhostResult r = RunCamhost(std::string(command) + " " + args);
    return {r.code, r.out};
}

// The planes frame n of the pattern has in a file of this layout, written out from the pattern
// functions pixel by pixel.
std::vector<uint8_t> ExpectedPlanes(uint32_t w, uint32_t h, const std::string &colour, uint64_t n)
{
    const bool mono = colour == "mono", full = colour == "422";
    const uint32_t cw = (w + 1) / 2, ch = full ? h : (h + 1) / 2;
    std::vector<uint8_t> planes(size_t(w) * h + (mono ? 0 : 2 * size_t(cw) * ch));
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            planes[size_t(y) * w + x] = sim::PatternY(x, y, n);
    if (mono) return planes;
    uint8_t *u = planes.data() + size_t(w) * h, *v = u + size_t(cw) * ch;
    for (uint32_t r = 0; r < ch; ++r)
        for (uint32_t c = 0; c < cw; ++c) {
            const uint32_t y = full ? r : 2 * r;
            u[size_t(r) * cw + c] = sim::PatternU(2 * c, y, n);
            v[size_t(r) * cw + c] = sim::PatternV(2 * c, y, n);
        }
    return planes;
}

// Every pixel of frame i of the file equals the pattern's frame `first + i`.
void ExpectPatternFrames(const Y4mFile &file, uint64_t first, size_t count)
{
    ASSERT_EQ(file.error, "");
    ASSERT_EQ(file.frames.size(), count);
    for (size_t i = 0; i < count; ++i) {
        const std::vector<uint8_t> expected = ExpectedPlanes(file.width, file.height, file.fields.at('C'), first + i);
        const std::vector<uint8_t> &got = file.frames[i];
        ASSERT_EQ(got.size(), expected.size());
        const std::string difference = FirstDifference(got, expected);
        if (!difference.empty()) FAIL() << "frame " << i << " (pattern frame " << first + i << ")" << difference;
    }
}

// Every frame of the file within 35 dB PSNR of the pattern's frame of the same number (the JPEG
// round trip is lossy).
void ExpectFramesNearPattern(const Y4mFile &file)
{
    for (size_t i = 0; i < file.frames.size(); ++i) {
        const std::vector<uint8_t> expected = ExpectedPlanes(file.width, file.height, file.fields.at('C'), i);
        const std::vector<uint8_t> &got = file.frames[i];
        ASSERT_EQ(got.size(), expected.size());
        double sum = 0;
        for (size_t k = 0; k < got.size(); ++k)
            sum += double(int(got[k]) - int(expected[k])) * double(int(got[k]) - int(expected[k]));
        const double mse = sum / double(got.size());
        const double psnr = mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
        EXPECT_GT(psnr, 35.0) << "frame " << i;
    }
}

class CaptureEndToEnd : public ::testing::Test
{
  protected:
    void SetUp() override { m_registry.ExportToChildren(); }
    std::string File(const char *name) const { return m_registry.Dir() + "/" + name; }
    TempRegistry m_registry;
};

} // namespace

TEST_F(CaptureEndToEnd, ThreeHundredFramesOfTheFirstTypeEqualThePattern)
{
    const std::string y4m = File("x.y4m");
    Result r = Camhost("--frames 300 --output '" + y4m + "'");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("frames out       300\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("dropped          0 (refused 0, lost 0, out of order 0)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("shutdown         clean"), std::string::npos) << r.out;
    Y4mFile file = ReadY4m(y4m);
    ExpectPatternFrames(file, 0, 300);
}

TEST_F(CaptureEndToEnd, ChosenTypesWriteTheirOwnLayouts)
{
    struct Case {
        const char *name;
        const char *args;
        const char *header;
    } cases[] = {
        {"NV12", "--format NV12 --frames 12 --pull", "YUV4MPEG2 W1280 H720 F30:1 Ip A1:1 C420jpeg"},
        {"YUY2 720p", "--format YUY2 --size 1280x720 --frames 5 --pull --os-version 10.0.26100",
         "YUV4MPEG2 W1280 H720 F10:1 Ip A1:1 C422"},
        {"IR L8", "--camera ir --format L8 --frames 8 --pull", "YUV4MPEG2 W640 H360 F15:1 Ip A1:1 Cmono"},
    };
    for (const Case &c : cases) {
        const std::string y4m = File("t.y4m");
        Result r = Camhost(std::string(c.args) + " --output '" + y4m + "' --snapshot '" + File("t.png") + "'");
        ASSERT_EQ(r.code, 0) << c.name << "\n" << r.out;
        Y4mFile file = ReadY4m(y4m);
        EXPECT_EQ(file.header, c.header) << c.name;
        ExpectPatternFrames(file, 0, file.frames.size());
        EXPECT_GT(file.frames.size(), 0u);
        EXPECT_TRUE(std::filesystem::file_size(File("t.png")) > 0) << c.name;
    }
}

TEST_F(CaptureEndToEnd, CyclesSwitchTypesAndEveryFrameStillArrives)
{
    // Three cycles take the device's own types; the fourth offered type is decoded from MJPEG.
    Result r = Camhost("--frames 10 --cycles 3 --switch-types --pull --os-version 10.0.26100 --snapshot '" +
                       File("c.png") + "'");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("cycles           3\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("frames out       30\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("YUY2 640x480 30fps, YUY2 1280x720 10fps, NV12 1280x720 30fps"), std::string::npos) << r.out;
}

TEST_F(CaptureEndToEnd, SecondsInsteadOfAFrameCount)
{
    Result r = Camhost("--seconds 0.5 --format NV12 --pull");
    ASSERT_EQ(r.code, 0) << r.out;
    unsigned long long asked = 0, out = 0;
    const size_t a = r.out.find("frames asked"), o = r.out.find("frames out");
    ASSERT_TRUE(a != std::string::npos && o != std::string::npos) << r.out;
    ASSERT_EQ(std::sscanf(r.out.c_str() + a, "frames asked %llu", &asked), 1);
    ASSERT_EQ(std::sscanf(r.out.c_str() + o, "frames out %llu", &out), 1);
    EXPECT_GT(asked, 0u);
    EXPECT_EQ(out, asked);
}

TEST_F(CaptureEndToEnd, WhatTheCameraDoesNotOfferIsRefusedInOneLine)
{
    struct Case {
        const char *args;
        const char *line;
    } cases[] = {
        {"--format L8", "camhost capture: stream 0 offers no type for --format L8; offered: "},
        {"--stream 5", "camhost capture: --stream 5: the camera has streams 0-1\n"},
        {"--fps 0", "camhost capture: --fps 0: not a whole frame rate 1-1000\n"},
        {"--format NV12 --fps 60", "camhost capture: stream 0 offers no type for --format NV12 --fps 60; offered:"},
    };
    for (const Case &c : cases) {
        Result r = Camhost(c.args);
        EXPECT_EQ(r.code, 2) << c.args << "\n" << r.out;
        EXPECT_EQ(r.out.rfind(c.line, 0), 0u) << c.args << "\n" << r.out;
    }
}

// The camera's MJPG decoded to YUY2 on the way out: every frame arrives, close to the pattern
// (the JPEG round trip is lossy, so closeness is measured, not equality).
TEST_F(CaptureEndToEnd, DecodedMjpgFramesArriveCloseToThePattern)
{
    const std::string y4m = File("d.y4m");
    Result r = Camhost("--format YUY2 --size 1280x720 --frames 3 --pull --output '" + y4m + "'");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("road             decoder: MJPG 1280x720 -> YUY2 1280x720"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("frames out       3\n"), std::string::npos) << r.out;
    Y4mFile file = ReadY4m(y4m);
    ASSERT_EQ(file.error, "");
    ASSERT_EQ(file.frames.size(), 3u);
    ExpectFramesNearPattern(file);
}

namespace
{

// The simulated camera with a device profile row in the integrator's data file: the roads its own
// configuration never offers become choosable on the command line.
struct ProfileRoad {
    const char *name;
    const char *profile;
    const char *args;
    const char *road;
    bool decoded; // lossy: compared with the pattern here; the other roads pixel by pixel in process
};

const ProfileRoad kProfileRoads[] = {
    {"Conversion", "NV12Output=1 OutputYuvFromMjpg=0", "--format NV12 --size 640x480",
     "conversion: YUY2 640x480 -> NV12 640x480", false},
    {"SizeAdaptation", "ExpandTo1080p=1", "--format NV12 --size 1920x1080",
     "size adaptation: NV12 1280x720 -> NV12 1920x1080", false},
    {"DecoderToNv12", "DecodeToNV12=1", "--format NV12 --size 1920x1080", "decoder: MJPG 1920x1080 -> NV12 1920x1080",
     true},
};

void PrintTo(const ProfileRoad &c, std::ostream *out)
{
    *out << c.name;
}

class ProfileRoads : public CaptureEndToEnd, public ::testing::WithParamInterface<ProfileRoad>
{
  protected:
    void TearDown() override { unsetenv("CAMLUMEN_CUSTOMER_DATA"); }
};

} // namespace

TEST_P(ProfileRoads, CommandLineReachesTheRoad)
{
    const ProfileRoad &c = GetParam();
    const std::string data = File("customer.data"), y4m = File("r.y4m");
    std::ofstream(data) << "device 04F2 B6CB " << c.profile << "\n";
    setenv("CAMLUMEN_CUSTOMER_DATA", data.c_str(), 1);
    Result r = Camhost(std::string(c.args) + " --frames 3 --pull --output '" + y4m + "'");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find(std::string("road             ") + c.road), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("frames out       3\n"), std::string::npos) << r.out;
    Y4mFile file = ReadY4m(y4m);
    ASSERT_EQ(file.error, "");
    ASSERT_EQ(file.frames.size(), 3u);
    EXPECT_EQ(file.fields.at('C').substr(0, 3), "420");
    if (c.decoded) ExpectFramesNearPattern(file);
}

INSTANTIATE_TEST_SUITE_P(Profiles, ProfileRoads, ::testing::ValuesIn(kProfileRoads),
                         [](const auto &tpi) { return std::string(tpi.param.name); });

namespace
{

// The simulated camera as a module whose customer set-up gives pan/tilt/zoom, the privacy
// picture with its control and rotation (customer class 10), as an integrator's data file says.
class ProcessingEndToEnd : public CaptureEndToEnd
{
  protected:
    void SetUp() override
    {
        CaptureEndToEnd::SetUp();
        const std::string data = File("customer.data");
        std::ofstream(data) << "customer 04F2 B6CB 10 0\n";
        setenv("CAMLUMEN_CUSTOMER_DATA", data.c_str(), 1);
    }
    void TearDown() override { unsetenv("CAMLUMEN_CUSTOMER_DATA"); }
};

constexpr uint32_t W = 1280, H = 720;

// Share of the picture's luma samples within 10 of the pattern at the place the geometry maps
// them from (scaling blurs the stripes' wrap-around edges, so a few differ more).
double ShareNearPattern(const std::vector<uint8_t> &y, uint32_t dx, uint32_t fw, const RECT &crop, uint64_t n)
{
    size_t near = 0, total = 0;
    const double cw = crop.right - crop.left, ch = crop.bottom - crop.top;
    for (uint32_t v = 0; v < H; ++v)
        for (uint32_t u = 0; u < fw; ++u) {
            // The fitted picture back to the turned frame (720 x 1280), a clockwise quarter turn
            // back to the zoomed frame, the zoomed frame back to the crop of the camera frame.
            const double ru = (u + 0.5) * double(H) / fw - 0.5, rv = (v + 0.5) * double(W) / H - 0.5;
            const double zx = rv, zy = double(H) - 1 - ru;
            const double sx = crop.left + (zx + 0.5) * cw / W - 0.5, sy = crop.top + (zy + 0.5) * ch / H - 0.5;
            const int expected =
                sim::PatternY(uint32_t(std::lround(std::max(0.0, sx))), uint32_t(std::lround(std::max(0.0, sy))), n);
            near += std::abs(int(y[size_t(v) * W + dx + u]) - expected) <= 10;
            ++total;
        }
    return double(near) / double(total);
}

} // namespace

TEST_F(ProcessingEndToEnd, ZoomThenQuarterTurnGiveTheCropTurnedBetweenBlackBars)
{
    const std::string y4m = File("z.y4m");
    Result r = Camhost("--format NV12 --frames 3 --pull --zoom 200 --rotate 90 --output '" + y4m + "'");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("control          --zoom 200: ok, sent to processor VP_PTZ\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("control          --rotate 90: ok, sent to processor VP_Rotate\n"), std::string::npos)
        << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("processors +.*VP_PTZ/3.*VP_Rotate/3"))) << r.out;
    Y4mFile file = ReadY4m(y4m);
    ASSERT_EQ(file.error, "");
    ASSERT_EQ(file.frames.size(), 3u);
    ASSERT_EQ(file.width, W);
    // The crop zoom 200 takes (even origin and size, as the frame is cut), and where the turned
    // picture sits: its height is the frame's, its width in proportion, centred on even columns.
    RECT crop{};
    ASSERT_EQ(MftVideoProcess::ComputeZoomRect(W, H, 0, 0, 32, 32, 2.0f, &crop), S_OK);
    crop = {crop.left & ~1, crop.top & ~1, (crop.left & ~1) + ((crop.right - crop.left) & ~1),
            (crop.top & ~1) + ((crop.bottom - crop.top) & ~1)};
    const uint32_t fw = (H * H / W) & ~1u, dx = ((W - fw) / 2) & ~1u;
    for (size_t i = 0; i < file.frames.size(); ++i) {
        const std::vector<uint8_t> &f = file.frames[i];
        const uint8_t *u = f.data() + size_t(W) * H, *v = u + size_t(W / 2) * (H / 2);
        auto black = [&](uint32_t x, uint32_t y) {
            const size_t c = size_t(y / 2) * (W / 2) + x / 2;
            return f[size_t(y) * W + x] == 16 && u[c] == 128 && v[c] == 128;
        };
        size_t notBlack = 0;
        for (uint32_t y = 0; y < H; ++y)
            for (uint32_t x = 0; x < W; ++x)
                if (x < dx || x >= dx + fw) notBlack += !black(x, y);
        EXPECT_EQ(notBlack, 0u) << "frame " << i << ": the bars either side are black";
        EXPECT_GT(ShareNearPattern(f, dx, fw, crop, i), 0.9) << "frame " << i;
    }
}

TEST_F(ProcessingEndToEnd, PrivacyOnReplacesEveryFrameByThePicture)
{
    // The picture kind and privacy type the start-up chose for this module.
    Result info = Camhost("", "info");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(info.out, m, std::regex("privacy type +([0-9]+), picture kind ([0-9]+)")))
        << info.out;
    const uint32_t type = uint32_t(std::stoul(m[1])), kind = uint32_t(std::stoul(m[2]));

    const PrivacyPictureEntry picture = FindPrivacyPicture(kind, false, type, W, H);
    ASSERT_NE(picture.data, nullptr);
    std::vector<uint8_t> nv12(size_t(W) * H * 3 / 2);
    UINT32 size = UINT32(picture.length);
    ASSERT_TRUE(ResizePrivacyImage(picture.data, picture.width, picture.height, 257, nv12.data(), nv12.size(), W, H,
                                   263, 0, &size, 0, 0, 0));
    // The file holds planar 4:2:0: the NV12 chroma pairs split into U and V planes.
    std::vector<uint8_t> expected(nv12.begin(), nv12.begin() + W * H);
    std::vector<uint8_t> us, vs;
    for (size_t k = size_t(W) * H; k + 1 < nv12.size(); k += 2)
        us.push_back(nv12[k]), vs.push_back(nv12[k + 1]);
    expected.insert(expected.end(), us.begin(), us.end());
    expected.insert(expected.end(), vs.begin(), vs.end());

    // The privacy control, and the same control as the privacy shutter closed.
    const struct {
        const char *args, *line;
    } cases[] = {{"--privacy on", "control          --privacy on: ok, sent to processor VP_Privacy\n"},
                 {"--shutter closed", "control          --shutter closed: ok, sent to processor VP_Privacy\n"}};
    for (const auto &c : cases) {
        const std::string y4m = File("p.y4m");
        Result r = Camhost(std::string("--format NV12 --frames 3 --pull ") + c.args + " --output '" + y4m + "'");
        ASSERT_EQ(r.code, 0) << r.out;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
        EXPECT_TRUE(std::regex_search(r.out, std::regex("processors +.*VP_Privacy/0"))) << r.out;
        Y4mFile file = ReadY4m(y4m);
        ASSERT_EQ(file.error, "");
        ASSERT_EQ(file.frames.size(), 3u);
        for (size_t i = 0; i < file.frames.size(); ++i)
            EXPECT_TRUE(file.frames[i] == expected) << c.args << ": frame " << i << " is not the privacy picture";
    }
}
