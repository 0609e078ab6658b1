// camhost capture end to end: the built program, the built library and the simulated camera.
// The written files are read back and every pixel of every frame compared with the pattern.
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <sim/pattern.h>

#include "support/registry_fixture.h"
#include "y4m_reader.h"

#ifndef CAMHOST_PATH
#error CAMHOST_PATH names the built camhost
#endif

using testsupport::TempRegistry;

namespace
{

struct Result {
    int code = -1;
    std::string out; // stdout and stderr together
};

Result Camhost(const std::string &args)
{
    Result r;
    const std::string command = std::string("'") + CAMHOST_PATH + "' capture " + args + " 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return r;
    char line[512];
    while (std::fgets(line, sizeof(line), pipe))
        r.out += line;
    const int status = pclose(pipe);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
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
        if (got == expected) continue;
        size_t at = 0;
        while (got[at] == expected[at])
            ++at;
        FAIL() << "frame " << i << " differs from pattern frame " << first + i << " at byte " << at << ": "
               << int(got[at]) << " instead of " << int(expected[at]);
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
        {"YUY2 720p", "--format YUY2 --size 1280x720 --frames 5 --pull --os-version 10.0.26100", "YUV4MPEG2 W1280 H720 F10:1 Ip A1:1 C422"},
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
