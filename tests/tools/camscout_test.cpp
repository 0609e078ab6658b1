#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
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

// Runs camscout as a user the modes of files hold back. Root reads whatever the modes say, so as root
// it runs as the unprivileged "nobody" through setpriv; false when that cannot be done here.
bool CamscoutHeldBack(const std::string &sysfs, const std::string &store, RunResult &result)
{
    if (geteuid() != 0) {
        result = Camscout(sysfs, store);
        return true;
    }
    const char *setpriv = "/usr/bin/setpriv";
    if (access(setpriv, X_OK) != 0) return false;
    result = RunProgram(setpriv, {{"CAMLUMEN_SYSFS", sysfs}, {"CAMLUMEN_REGISTRY", store}},
                        {"--reuid=65534", "--regid=65534", "--clear-groups", CAMSCOUT_PATH});
    return true;
}

// Whatever keeps a device from being seen is said on stderr, one line each, naming what could not be
// read: exit code 0 alone would say no camera is there. A listed camera beside them is still found.
TEST(Camscout, WhatCannotBeReadIsSaid)
{
    TempDir dir;
    // Another user must reach the tree to meet the one folder or file it may not read.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string sysfs = dir.path() + "/sys", devices = sysfs + "/bus/usb/devices", bad = devices + "/2-1";
    const std::string store = dir.path() + "/registry.db", missing = dir.path() + "/no-such-sysfs",
                      file = dir.path() + "/a-file", notSeen = "camscout: USB device 2-1 is not seen: " + bad;
    WriteFile(file, "not a folder\n");
    const auto unreadableDevice = [&] {
        AddUsbDevice(sysfs, Usb("2-1", 0xfffe, 0x0001));
        chmod((bad + "/idVendor").c_str(), 0);
    };
    const struct {
        const char *what;
        std::string root;
        std::function<void()> make;
        int exitCode;
        std::string err;
        bool heldBack = false; // a folder or file only another user is kept from
    } cases[] = {
        {"unreadable devices folder", sysfs, [&] { chmod(devices.c_str(), 0); }, 0,
         "camscout: " + devices + ": Permission denied; no USB device is seen there\n", true},
        {"unreadable idVendor file", sysfs, unreadableDevice, 0, notSeen + "/idVendor: Permission denied\n", true},
        {"unreadable device folder", sysfs,
         [&] {
             AddUsbDevice(sysfs, Usb("2-1", 0xfffe, 0x0001));
             chmod(bad.c_str(), 0);
         },
         0, notSeen + "/idVendor: Permission denied\n", true},
        {"unreadable device beside a listed camera", sysfs,
         [&] {
             unreadableDevice();
             AddUsbDevice(sysfs, Usb("1-1", 0x04f2, 0xb5e2));
         },
         1, notSeen + "/idVendor: Permission denied\n", true},
        {"zzzz idVendor", sysfs, [&] { WriteFile(bad + "/idVendor", "zzzz\n"); }, 0,
         notSeen + "/idVendor holds 'zzzz', not 4 hex digits\n"},
        {"empty idVendor", sysfs, [&] { WriteFile(bad + "/idVendor", ""); }, 0, notSeen + "/idVendor is empty\n"},
        {"self-linked folder", sysfs, [&] { std::filesystem::create_directory_symlink("2-1", bad); }, 0,
         notSeen + "/idVendor: Too many levels of symbolic links\n"},
        {"FIFO idVendor", sysfs,
         [&] {
             std::filesystem::create_directories(bad);
             mkfifo((bad + "/idVendor").c_str(), 0644);
         },
         0, notSeen + "/idVendor: a FIFO, not a file\n"},
        {"devices folder a link that leads nowhere", sysfs,
         [&] {
             std::filesystem::remove_all(devices);
             std::filesystem::create_directory_symlink("nowhere", devices);
         },
         0,
         "camscout: " + devices +
             ": No such file or directory (a link on the way leads nowhere); no USB device is seen there\n"},
        {"missing CAMLUMEN_SYSFS", missing, [] {}, 0,
         "camscout: CAMLUMEN_SYSFS names " + missing + ": No such file or directory; no USB device is seen there\n"},
        {"CAMLUMEN_SYSFS naming a file", file, [] {}, 0,
         "camscout: CAMLUMEN_SYSFS names " + file + ": it is not a folder; no USB device is seen there\n"},
    };
    std::string notRun;
    for (const auto &c : cases) {
        std::filesystem::create_directories(devices);
        c.make();
        RunResult r;
        const bool ran = c.heldBack ? CamscoutHeldBack(c.root, store, r) : (r = Camscout(c.root, store), true);
        chmod(devices.c_str(), 0755);
        chmod(bad.c_str(), 0755);
        std::filesystem::remove_all(sysfs);
        if (!ran) {
            notRun += std::string(" '") + c.what + "'";
            continue;
        }
        EXPECT_EQ(r.exitCode, c.exitCode) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
    }
    if (!notRun.empty()) GTEST_SKIP() << "running as root without /usr/bin/setpriv: not run:" << notRun;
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

// A file-size limit (ulimit -f) that keeps the store from being made does not end camscout either: the
// present camera is still found, and the store, which cannot hide it, goes unmentioned.
TEST(Camscout, AFileSizeLimitMetByTheStoreLeavesTheAnswer)
{
    TempDir dir;
    const RunResult r = RunProgramWithFileLimit(CAMSCOUT_PATH,
                                                {{"CAMLUMEN_SYSFS", std::string(TOOLS_FIXTURES) + "/sysfs-camera"},
                                                 {"CAMLUMEN_REGISTRY", dir.path() + "/registry.db"}},
                                                {}, kBelowANewStore);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "");
}

} // namespace
