// What camhost prints, run as a process as a user runs it: the achieved rate of a paced camera,
// the saved values told apart by who wrote them, the controls table's flags and menus, and a
// write that fails on a full disk.
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "camhost_process.h"
#include "support/registry_fixture.h"

using testsupport::TempRegistry;

namespace
{

class CamhostOutput : public ::testing::Test
{
  protected:
    void SetUp() override { m_registry.ExportToChildren(); }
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
        const char *file, *args;
    } cases[] = {
        {"full.png", "--frames 3 --pull --snapshot "},
        {"full.y4m", "--frames 3 --pull --output "},
        {"full.mjpg", "--stream 1 --format MJPG --frames 3 --pull --output "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = File(c.file);
        ASSERT_EQ(symlink("/dev/full", path.c_str()), 0);
        const CamhostResult r = RunCamhost(std::string("capture ") + c.args + "'" + path + "'", "2>&1");
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_NE(r.out.find("\nwrite error      " + path + ": cannot write: No space left on device"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("\nerror            writing the frames: 0x80004004 E_ABORT ("), std::string::npos)
            << r.out;
        for (const char *stray : {"Write Error", "(failure)", "write failed"})
            EXPECT_EQ(r.out.find(stray), std::string::npos) << stray << "\n" << r.out;
    }
}
