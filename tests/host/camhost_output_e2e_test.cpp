// What camhost prints and leaves, run as a process as a user runs it: the achieved rate of a paced
// camera, the saved values told apart by who wrote them, the controls table's flags and menus, a
// write that fails on a full disk or at a file-size limit, and what was at --output before a run
// that wrote no frame.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "camhost_process.h"
#include "support/registry_fixture.h"
#include "y4m_reader.h"

using testsupport::TempRegistry;

namespace
{

constexpr size_t kNv12FrameBytes = 6 + 1280 * 720 * 3 / 2; // "FRAME\n" and the planes

class CamhostOutput : public ::testing::Test
{
  protected:
    void SetUp() override { m_registry.ExportToChildren(); }
    void TearDown() override { unsetenv("CAMLUMEN_CUSTOMER_DATA"); }
    std::string File(const char *name) const { return m_registry.Dir() + "/" + name; }
    TempRegistry m_registry;
};

// The number after `key` in camhost's summary or table; -1 when the line is missing.
double Number(const std::string &out, const std::string &pattern)
{
    std::smatch m;
    return std::regex_search(out, m, std::regex(pattern)) ? std::stod(m[1]) : -1;
}

} // namespace

TEST_F(CamhostOutput, PacedCameraIsNeverFasterThanItsRate)
{
    // The first frame costs the camera more than the later ones (buffers, the encoder): the rate
    // counts from the first request, so three frames span at least three camera periods.
    const struct {
        const char *name, *args;
        double fps;
    } cases[] = {
        {"NV12 720p, 30 fps", "--format NV12 --frames 3", 30},
        {"decoded MJPG 1080p, 30 fps", "--size 1920x1080 --frames 3", 30},
        {"IR L8, 15 fps", "--camera ir --frames 3", 15},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const CamhostResult r = RunCamhost(std::string("capture ") + c.args, "2>&1");
        ASSERT_EQ(r.code, 0) << r.out;
        const double rate = Number(r.out, R"(\nachieved rate +([0-9.]+) fps\n)");
        EXPECT_GT(rate, 0) << r.out;
        EXPECT_LE(rate, c.fps + 0.005) << r.out; // the printed figure, rounded to 0.01
    }
}

TEST_F(CamhostOutput, SavedValuesSayWhoWroteThemAndCaptureZoomIsKept)
{
    ASSERT_EQ(RunCamhost("capture --frames 2 --pull").code, 0);
    // The values one plain capture leaves are the transform's own, in words.
    const CamhostResult plain = RunCamhost("capture --frames 2 --pull", "2>&1");
    ASSERT_EQ(plain.code, 0) << plain.out;
    EXPECT_EQ(plain.out.find("\nsaved values"), std::string::npos) << plain.out; // nobody set any
    EXPECT_NE(plain.out.find("\ntransform saved  EXT_FOCUSMODE continuous,full range (flags 0x40100), written when a "
                             "stream ends; EXT_WB auto (flags 0x1), written when a stream ends; EXT_EXPOSURE auto "
                             "(flags 0x1), written when a stream ends; CAMERA_ZOOM 100, written when a stream starts "
                             "with no zoom set\n"),
              std::string::npos)
        << plain.out;
    EXPECT_EQ(plain.out.find("262400"), std::string::npos) << plain.out;

    // A zoom capture sends is what the store and `controls get` read afterwards.
    const CamhostResult zoom = RunCamhost("capture --frames 2 --pull --zoom 20", "2>&1");
    ASSERT_EQ(zoom.code, 0) << zoom.out;
    EXPECT_NE(zoom.out.find("control          --zoom 20: ok, sent to the camera's driver\n"), std::string::npos)
        << zoom.out;
    const CamhostResult get = RunCamhost("controls get zoom", "2>&1");
    ASSERT_EQ(get.code, 0) << get.out;
    EXPECT_EQ(Number(get.out, R"(\nzoom +camera:3 +int +-?\d+ +-?\d+ +\d+ +-?\d+ +(-?\d+) )"), 20) << get.out;
    EXPECT_NE(get.out.find("saved values read back at start-up: CAMERA_ZOOM 20 (--zoom 20)\n"), std::string::npos)
        << get.out;
    const CamhostResult next = RunCamhost("capture --frames 2 --pull", "2>&1");
    EXPECT_NE(next.out.find("\nsaved values     CAMERA_ZOOM 20 (--zoom 20)\n"), std::string::npos) << next.out;
}

TEST_F(CamhostOutput, ControlsListNamesEveryFlagAndShowsMenusOnlyWhereTheCameraRangeIsOne)
{
    const CamhostResult list = RunCamhost("controls list", "2>&1");
    ASSERT_EQ(list.code, 0) << list.out;
    EXPECT_EQ(list.out.find("0x"), std::string::npos) << list.out; // no flag left as a bare number
    const struct {
        const char *name, *pattern;
    } cases[] = {
        {"focus mode flags and capability",
         "\nfocusmode +ext:13 +videoproc .* continuous,full range\n    capability: "
         "auto,manual,lock,continuous,full range,infinity range,async,cancellable\n"},
        {"EV compensation step", "\nevcomp +ext:16 +evcomp .* 1 EV steps\n    capability: 1 EV steps\n"},
        {"scene modes", "\nscenemode +ext:7 +mode .* auto\n    capability: macro,portrait,.*,night portrait,"},
        {"colour enable: its range is no on/off menu", "\ncolorenable +procamp:6 +int +-123 +266 .*\nwhitebalance"},
        {"backlight: its range is no on/off menu", "\nbacklight +procamp:8 +int +-163 +288 .*\ngain"},
        {"power line: the camera's range is the menu", "\npowerline +procamp:13 +menu .*\n    menu: 0 disabled,"},
    };
    for (const auto &c : cases)
        EXPECT_TRUE(std::regex_search(list.out, std::regex(c.pattern))) << c.name << "\n" << list.out;
}

TEST_F(CamhostOutput, WriteToAFullDiskNamesTheFileAndTheReason)
{
    // /dev/full takes the file's open and fails every write with ENOSPC, as a full disk does.
    struct stat full {
    };
    if (stat("/dev/full", &full) != 0 || !S_ISCHR(full.st_mode)) GTEST_SKIP() << "no /dev/full";
    const struct {
        const char *file; // a link to /dev/full; null for standard output onto it
        const char *args;
        bool output; // the file is the --output: its line says a frame came and was not written
    } cases[] = {
        {"full.png", "--frames 3 --pull --snapshot ", false},
        {"full.y4m", "--frames 3 --pull --output ", true},
        {"full.mjpg", "--stream 1 --format MJPG --frames 3 --pull --output ", true},
        {nullptr, "--frames 3 --pull --output -", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        const std::string path = c.file ? File(c.file) : "", name = c.file ? path : "standard output";
        if (c.file) ASSERT_EQ(symlink("/dev/full", path.c_str()), 0);
        const CamhostResult r = c.file ? RunCamhost(std::string("capture ") + c.args + "'" + path + "'", "2>&1")
                                       : RunCamhost(std::string("capture ") + c.args, "2>&1 >/dev/full");
        EXPECT_EQ(r.code, 1) << r.out;
        // Nothing went in: the lines say so, and none says otherwise.
        EXPECT_NE(r.out.find("\nwrite error      " + name + ": cannot write: No space left on device"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("\nerror            writing the frames: 0x80004004 E_ABORT ("), std::string::npos)
            << r.out;
        for (const char *stray : {"Write Error", "(failure)", "write failed", "incomplete", " 0 frames"})
            EXPECT_EQ(r.out.find(stray), std::string::npos) << stray << "\n" << r.out;
        if (c.output) {
            EXPECT_NE(r.out.find("\nframes out       1\n"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("\noutput           " + name +
                                 " not written: a frame came out, but the run ended at a write error\n"),
                      std::string::npos)
                << r.out;
            EXPECT_EQ(r.out.find("no frame came out"), std::string::npos) << r.out;
        } else {
            EXPECT_NE(r.out.find("\nsnapshot         " + name + " (not written)\n"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find(": No space left on device (nothing went in)\n"), std::string::npos) << r.out;
        }
        // A device is written, never removed: the link to it stays.
        if (c.file) EXPECT_TRUE(std::filesystem::is_symlink(path));
    }
}

// A file-size limit (ulimit -f) makes a write fail as a full disk does: the run ends at that
// frame with a summary and exit code 1, and the file keeps only whole frames.
TEST_F(CamhostOutput, AFileSizeLimitEndsTheRunWithWholeFrames)
{
    const size_t header = std::string("YUV4MPEG2 W1280 H720 F30:1 Ip A1:1 C420jpeg\n").size();
    const struct {
        const char *name;
        rlim_t limit;
        size_t frames; // whole frames in the file; 0: no file is left
    } cases[] = {
        {"the limit inside the fourth frame", header + 3 * kNv12FrameBytes + kNv12FrameBytes / 2, 3},
        {"the limit inside the first frame", header + kNv12FrameBytes / 2, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string y4m = File("limited.y4m");
        std::filesystem::remove(y4m);
        const CamhostResult r =
            RunCamhostWithFileLimit("capture --format NV12 --frames 10 --pull --output " + y4m, c.limit);
        EXPECT_EQ(r.signal, 0) << r.out;
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_NE(r.out.find("\nwrite error      " + y4m + ": cannot write: File too large\n"), std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("\nshutdown         clean\ncamhost capture: FAILED\n"), std::string::npos) << r.out;
        if (c.frames == 0) {
            EXPECT_NE(r.out.find("\noutput           " + y4m +
                                 " not written: a frame came out, but the run ended at a write error\n"),
                      std::string::npos)
                << r.out;
            EXPECT_FALSE(std::filesystem::exists(y4m)); // camhost made it: no bare header is left
            continue;
        }
        EXPECT_NE(r.out.find("\noutput           " + y4m + ", " + std::to_string(c.frames) + " frames\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(std::filesystem::file_size(y4m), header + c.frames * kNv12FrameBytes);
        const Y4mFile file = ReadY4m(y4m);
        EXPECT_EQ(file.error, "");
        EXPECT_EQ(file.frames.size(), c.frames);
    }
}

// Nothing at --output is truncated or removed by a run that ends before its first frame: a
// file, a link and its file, a FIFO (into which nothing is written either).
TEST_F(CamhostOutput, ARunThatWritesNoFrameLeavesWhatWasAtTheOutput)
{
    std::string earlier = "an earlier capture\n";
    for (int i = 0; i < 4096; ++i)
        earlier += char(i * 7);
    const std::string file = File("keep.y4m"), target = File("target.y4m"), link = File("link.y4m"),
                      fifo = File("fifo.y4m");
    std::ofstream(file, std::ios::binary) << earlier;
    std::ofstream(target, std::ios::binary) << earlier;
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Read end open: camhost's open of the FIFO would not wait, and what it wrote would show.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const struct {
        const char *name, *args;
        std::string data; // CAMLUMEN_CUSTOMER_DATA, if set
        std::string said;
    } causes[] = {
        {"a refused control", "--zoom 150", "", "camhost capture: --zoom 150 refused: "},
        {"customer data that cannot be read", "", File("missing.data"), "camhost capture: customer data unreadable: "},
    };
    for (const auto &cause : causes) {
        for (const std::string &output : {file, link, fifo}) {
            SCOPED_TRACE(std::string(cause.name) + ", " + output);
            if (cause.data.empty())
                unsetenv("CAMLUMEN_CUSTOMER_DATA");
            else
                setenv("CAMLUMEN_CUSTOMER_DATA", cause.data.c_str(), 1);
            const CamhostResult r =
                RunCamhost("capture --frames 3 --pull " + std::string(cause.args) + " --output '" + output + "'");
            EXPECT_EQ(r.code, 1) << r.out;
            EXPECT_EQ(r.out.rfind(cause.said, 0), 0u) << r.out;
            EXPECT_EQ(ReadText(file), earlier);
            EXPECT_EQ(ReadText(target), earlier);
            EXPECT_TRUE(std::filesystem::is_symlink(link));
            EXPECT_TRUE(std::filesystem::is_fifo(fifo));
            char byte = 0;
            EXPECT_LE(read(reader, &byte, 1), 0);
        }
    }
    close(reader);
}
