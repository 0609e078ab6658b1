#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/tools_fixture.h"
#include "tools_store.h"

using namespace tools_test;

namespace
{

// Runs camscout the way an installer does: no arguments, only the exit code counts.
RunResult Camscout(const std::string &sysfs, const std::string &store)
{
    return RunProgram(CAMSCOUT_PATH, {{"CAMLUMEN_SYSFS", sysfs}, {"CAMLUMEN_REGISTRY", store}});
}

TEST(Camscout, ListedCameraPresent)
{
    TestStore store;
    RunResult r = Camscout(std::string(TOOLS_FIXTURES) + "/sysfs-camera", store.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

TEST(Camscout, NoListedCamera)
{
    TestStore store;
    RunResult r = Camscout(std::string(TOOLS_FIXTURES) + "/sysfs-other", store.path());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

// A CAMLUMEN_SYSFS folder that is not there, or is a file: exit code 0 (no camera seen), and a
// line on stderr that says why nothing could be seen.
TEST(Camscout, AMissingSysfsFolderIsSaid)
{
    TestStore store;
    TempDir dir;
    const std::string missing = dir.path() + "/no-such-sysfs", file = dir.path() + "/a-file";
    std::ofstream(file) << "not a folder\n";
    const struct {
        std::string root, why;
    } cases[] = {{missing, "No such file or directory"}, {file, "it is not a folder"}};
    for (const auto &c : cases) {
        RunResult r = Camscout(c.root, store.path());
        EXPECT_EQ(r.exitCode, 0) << c.root;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "camscout: CAMLUMEN_SYSFS names " + c.root + ": " + c.why + "; no USB device is seen there\n");
    }
}

TEST(Camscout, OnlyAnInstalledRecordDoesNotCount)
{
    TestStore store;
    SeedDevice(L"USB\\VID_04F2&PID_B5E2\\0001", kImageClassText,
               {L"USB\\VID_04F2&PID_B5E2&REV_0001", L"USB\\VID_04F2&PID_B5E2"});
    EXPECT_EQ(Camscout(std::string(TOOLS_FIXTURES) + "/sysfs-other", store.path()).exitCode, 0);
}

TEST(Camscout, ARunLeavesTheStoreAsItWas)
{
    TestStore store;
    // A present camera without a record, and one whose record is stale.
    TempDir sysfs;
    AddUsbDevice(sysfs.path(), Usb("1-1", 0x04f2, 0xb5e2, "S1"));
    AddUsbDevice(sysfs.path(), Usb("1-2", 0xfffe, 0x0010, "CAM1"));
    SeedDevice(L"USB\\VID_FFFE&PID_0010\\CAM1", kImageClassText, {L"stale"}, false);
    const std::string before = DumpStore();
    ASSERT_NE(before.find("CAM1"), std::string::npos);
    EXPECT_EQ(Camscout(sysfs.path(), store.path()).exitCode, 1);
    EXPECT_EQ(DumpStore(), before);
}

TEST(Camscout, DevicesOfThisMachine)
{
    struct Case {
        const char *what;
        uint16_t vid, pid;
        int exitCode;
    };
    const Case cases[] = {
        {"range end", 0x064e, 0x340f, 1},
        {"just past the range", 0x064e, 0x3410, 0},
        {"last row", 0x0408, 0x5456, 1},
        {"unlisted", 0xfffe, 0x0001, 0},
    };
    for (const Case &c : cases) {
        TempDir sysfs;
        TestStore store;
        // sysfs writes lower-case hex; the ids are built in upper case as Windows does.
        AddUsbDevice(sysfs.path(), Usb("2-1", c.vid, c.pid));
        EXPECT_EQ(Camscout(sysfs.path(), store.path()).exitCode, c.exitCode) << c.what;
    }
}

TEST(Camscout, InterfaceOfACompositeCamera)
{
    // Only the camera's interface node would match if the parent did not: both carry the listed id.
    TempDir sysfs;
    TestStore store;
    UsbDevice cam = Usb("1-1", 0x04f2, 0xb654);
    cam.interfaces = {{0}, {1}};
    AddUsbDevice(sysfs.path(), cam);
    EXPECT_EQ(Camscout(sysfs.path(), store.path()).exitCode, 1);
}

TEST(Camscout, WithoutUsbOrStore)
{
    TempDir empty;
    // No USB bus at all: an empty list, answered 0 without complaint.
    EXPECT_EQ(Camscout(empty.path(), empty.path() + "/registry.db").exitCode, 0);
    // A store that cannot be opened does not hide a present camera.
    RunResult r = Camscout(std::string(TOOLS_FIXTURES) + "/sysfs-camera", empty.path());
    EXPECT_EQ(r.exitCode, 1);
}

} // namespace
