/*
 * Tests the platform's sysfs scan of USB devices. BuildUsbHardwareIds forms the Windows-style
 * hardware ids. ScanSysfsUsbDevices reads bus/usb/devices under the folder named by the sysfs root
 * environment variable and returns one node per device plus one per interface function.
 * SysfsRootProblem reports a root that is missing or is not a folder. The fixture points the
 * variable at a temporary folder; tests build good and broken entries there with AddUsbDevice,
 * WriteFile, FIFOs, sockets and links. They then check both the nodes and the messages the scan
 * appends to its optional unreadable list.
 */
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include <platform/sysfs.h>

#include "support/tools_fixture.h"

using tools_test::AddUsbDevice;
using tools_test::TempDir;
using tools_test::UsbDevice;

namespace
{

TEST(UsbHardwareIds, WindowsFormInUpperCase)
{
    // An interface of -1 gives a plain device: the id with REV, then without, each value as four
    // upper-case hex digits.
    EXPECT_EQ(platform::BuildUsbHardwareIds(0x04f2, 0xb5e2, 0x0001, -1),
              (std::vector<std::wstring>{L"USB\\VID_04F2&PID_B5E2&REV_0001", L"USB\\VID_04F2&PID_B5E2"}));
    // Interface 2 appends &MI_02, two hex digits, to both ids.
    EXPECT_EQ(platform::BuildUsbHardwareIds(0x064e, 0x340a, 0xabcd, 2),
              (std::vector<std::wstring>{L"USB\\VID_064E&PID_340A&REV_ABCD&MI_02", L"USB\\VID_064E&PID_340A&MI_02"}));
}

// A Unix socket bound at `path` (its folder made first); the socket file stays when it is closed.
void MakeSocket(const std::string &path)
{
    // The parent folder must exist before bind can create the socket file.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is a fixed array and the copy includes the terminator, so the path must be strictly
    // shorter. A failed ASSERT returns from this helper only.
    ASSERT_LT(path.size(), sizeof(address.sun_path)) << path;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // bind creates the socket file. Closing the descriptor leaves that file on disk for the scan
    // to find.
    EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)), 0) << std::strerror(errno);
    close(fd);
}

class SysfsScan : public ::testing::Test
{
  protected:
    void SetUp() override { setenv("CAMLUMEN_SYSFS", dir.path().c_str(), 1); }
    void TearDown() override { unsetenv("CAMLUMEN_SYSFS"); }
    TempDir dir;
};

TEST_F(SysfsScan, DevicesInterfacesAndInstances)
{
    // A composite camera whose video interfaces 0 and 1 form one function, plus an audio interface.
    UsbDevice cam = tools_test::Usb("1-1", 0xfffe, 0x00a1, "SN01");
    // Revision 0x0102 must reach the hardware ids of the device and of its function nodes alike.
    cam.rev = 0x0102;
    cam.deviceClass = 0xEF;
    cam.interfaces = {{0}, {1}, {2, 0x01}};
    // The association {0, 2} joins two interfaces starting at 0. Interfaces 0 and 1 therefore
    // become one node, MI_00, and interface 2 its own node, MI_02. No MI_01 node exists.
    cam.associations = {{0, 2}};
    AddUsbDevice(dir.path(), cam);
    // A single-interface device without a serial number: no child, a location-derived instance.
    AddUsbDevice(dir.path(), tools_test::Usb("1-2.3", 0xfffe, 0x00b2));
    // Unreadable entries are left out.
    tools_test::WriteFile(dir.path() + "/bus/usb/devices/2-1/idVendor", "zz\n");
    // 2-2 has an idVendor but no idProduct, so it is dropped too.
    tools_test::WriteFile(dir.path() + "/bus/usb/devices/2-2/idVendor", "fffe\n");

    auto nodes = platform::ScanSysfsUsbDevices();
    std::vector<std::wstring> ids;
    for (const auto &n : nodes) {
        EXPECT_TRUE(n.present);
        ids.push_back(n.InstanceId());
    }
    // Instance forms: a usable serial for the device itself. Function nodes take "1&<sysfs
    // name>&<interface as four digits>", and a device without a serial takes "0&<sysfs name>".
    EXPECT_EQ(ids, (std::vector<std::wstring>{
                       L"USB\\VID_FFFE&PID_00A1\\SN01", L"USB\\VID_FFFE&PID_00A1&MI_00\\1&1-1&0000",
                       L"USB\\VID_FFFE&PID_00A1&MI_02\\1&1-1&0002", L"USB\\VID_FFFE&PID_00B2\\0&1-2.3"}));
    ASSERT_EQ(nodes.size(), 4u);
    EXPECT_EQ(nodes[0].hardwareIds, platform::BuildUsbHardwareIds(0xfffe, 0x00a1, 0x0102, -1));
    EXPECT_EQ(nodes[2].hardwareIds, platform::BuildUsbHardwareIds(0xfffe, 0x00a1, 0x0102, 2));
    // A function node keeps the sysfs name of its first interface folder.
    EXPECT_EQ(nodes[2].sysfsName, "1-1:1.2");
    // KeyPath uses the same Enum prefix as the store helpers' EnumPath.
    EXPECT_EQ(nodes[0].KeyPath(), L"SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_FFFE&PID_00A1\\SN01");
}

TEST_F(SysfsScan, SerialThatCannotNameAKeyIsNotUsed)
{
    // A backslash would split a registry key and a space is refused too. Both devices fall back to
    // the location-derived instance.
    AddUsbDevice(dir.path(), tools_test::Usb("3-1", 1, 2, "A\\B"));
    AddUsbDevice(dir.path(), tools_test::Usb("3-2", 1, 3, "has space"));
    auto nodes = platform::ScanSysfsUsbDevices();
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0].instance, L"0&3-1");
    EXPECT_EQ(nodes[1].instance, L"0&3-2");
}

TEST_F(SysfsScan, NoUsbBusMeansNoDevices)
{
    // The empty temporary folder has no bus folder; a root that does not exist gives the same
    // empty result.
    EXPECT_TRUE(platform::ScanSysfsUsbDevices().empty());
    setenv("CAMLUMEN_SYSFS", (dir.path() + "/missing").c_str(), 1);
    EXPECT_TRUE(platform::ScanSysfsUsbDevices().empty());
}

// An entry whose ids cannot be read is left out and named, with the file and why; the devices beside
// it are listed as before. (Files this user may not read are tried by the camscout process tests,
// which can run as another user.)
TEST_F(SysfsScan, WhatCannotBeReadIsNamed)
{
    const std::string devices = dir.path() + "/bus/usb/devices", bad = devices + "/2-1";
    const std::string notSeen = "USB device 2-1 is not seen: " + bad;
    UsbDevice composite = tools_test::Usb("2-1", 0xfffe, 0x00c3);
    composite.interfaces = {{0}, {1}};
    // Each case has its setup, the messages expected in order, and the node count including the
    // good device 1-1. A count of 1 means 2-1 was dropped.
    const struct {
        const char *what;
        std::function<void()> make;
        std::vector<std::string> said;
        size_t listed; // devices and functions
    } cases[] = {
        {"zzzz idVendor",
         [&] { tools_test::WriteFile(bad + "/idVendor", "zzzz\n"); },
         {notSeen + "/idVendor holds 'zzzz', not 4 hex digits"},
         1},
        {"empty idVendor", [&] { tools_test::WriteFile(bad + "/idVendor", ""); }, {notSeen + "/idVendor is empty"}, 1},
        {"idVendor of blanks",
         [&] { tools_test::WriteFile(bad + "/idVendor", " \n"); },
         {notSeen + "/idVendor is empty"},
         1},
        {"no idProduct",
         [&] { tools_test::WriteFile(bad + "/idVendor", "fffe\n"); },
         {notSeen + "/idProduct: " + std::strerror(ENOENT)},
         1},
        {"overlong bcdDevice",
         [&] {
             // The device is complete except for a 300-byte bcdDevice, over the 256-byte read
             // limit.
             AddUsbDevice(dir.path(), tools_test::Usb("2-1", 0xfffe, 0x00c3));
             tools_test::WriteFile(bad + "/bcdDevice", std::string(300, '1'));
         },
         {notSeen + "/bcdDevice: longer than 256 bytes"},
         1},
        {"self-linked folder",
         [&] { std::filesystem::create_directory_symlink("2-1", bad); },
         {notSeen + "/idVendor: " + std::strerror(ELOOP)},
         1},
        {"a file in the folder's place",
         [&] { tools_test::WriteFile(bad, "fffe\n"); },
         {notSeen + "/idVendor: " + std::strerror(ENOTDIR)},
         1},
        // Only regular files are read: a FIFO without a writer is never waited on, a device never read.
        {"FIFO idVendor",
         [&] {
             std::filesystem::create_directories(bad);
             ASSERT_EQ(mkfifo((bad + "/idVendor").c_str(), 0644), 0);
         },
         {notSeen + "/idVendor: a FIFO, not a file"},
         1},
        {"socket idVendor", [&] { MakeSocket(bad + "/idVendor"); }, {notSeen + "/idVendor: a socket, not a file"}, 1},
        {"idVendor a link to a device",
         [&] {
             std::filesystem::create_directories(bad);
             std::filesystem::create_symlink("/dev/null", bad + "/idVendor");
         },
         {notSeen + "/idVendor: a device, not a file"},
         1},
        {"idVendor a folder",
         [&] { std::filesystem::create_directories(bad + "/idVendor"); },
         {notSeen + "/idVendor: a folder, not a file"},
         1},
        // The files a device is seen without are passed over the same way, without a word.
        {"FIFO serial",
         [&] {
             // An unreadable serial does not drop the device. Both devices are listed and no
             // message is added.
             AddUsbDevice(dir.path(), tools_test::Usb("2-1", 0xfffe, 0x00c3));
             ASSERT_EQ(mkfifo((bad + "/serial").c_str(), 0644), 0);
         },
         {},
         2},
        {"FIFO descriptors",
         [&] {
             // The composite lists 1-1, 2-1 and its two interface nodes: four in all, with its
             // descriptors file a FIFO.
             AddUsbDevice(dir.path(), composite);
             std::filesystem::remove(bad + "/descriptors");
             ASSERT_EQ(mkfifo((bad + "/descriptors").c_str(), 0644), 0);
         },
         {},
         4},
        {"interface number zz",
         [&] {
             // Only interface 1 is unreadable; it is dropped with a message, while 2-1 and its
             // interface 0 stay (three nodes).
             AddUsbDevice(dir.path(), composite);
             tools_test::WriteFile(bad + ":1.1/bInterfaceNumber", "zz\n");
         },
         {"interface 2-1:1.1 of USB device 2-1 is not seen: " + bad +
          ":1.1/bInterfaceNumber holds 'zz', not 2 hex "
          "digits"},
         3},
    };
    for (const auto &c : cases) {
        // Each case starts from scratch: the whole bus tree is removed, then the good device 1-1
        // is added back before the case's own setup.
        std::filesystem::remove_all(dir.path() + "/bus");
        AddUsbDevice(dir.path(), tools_test::Usb("1-1", 0xfffe, 0x00a1));
        c.make();
        std::vector<std::string> unreadable;
        const auto nodes = platform::ScanSysfsUsbDevices(&unreadable);
        EXPECT_EQ(unreadable, c.said) << c.what;
        ASSERT_EQ(nodes.size(), c.listed) << c.what;
        // The good device is always first and unaffected by the broken entry beside it.
        EXPECT_EQ(nodes[0].sysfsName, "1-1") << c.what;
    }
}

// A devices folder that cannot be listed is named; one that is not there is a machine without USB,
// and a CAMLUMEN_SYSFS that is not a folder is SysfsRootProblem's to say: neither is noted by the scan.
TEST_F(SysfsScan, TheDevicesFolderAndTheRoot)
{
    const std::string missing = dir.path() + "/missing", file = dir.path() + "/a-file";
    tools_test::WriteFile(file, "x\n");
    const struct {
        const char *what;
        std::string root;
        std::function<void()> make;
        std::vector<std::string> unreadable;
        std::string rootProblem;
    } cases[] = {
        {"no USB bus", dir.path(), [] {}, {}, ""},
        {"devices folder is a file",
         dir.path(),
         [&] { tools_test::WriteFile(dir.path() + "/bus/usb/devices", "x\n"); },
         {dir.path() + "/bus/usb/devices: " + std::strerror(ENOTDIR) + "; no USB device is seen there"},
         ""},
        {"devices folder a link that leads nowhere",
         dir.path(),
         [&] {
             std::filesystem::create_directories(dir.path() + "/bus/usb");
             std::filesystem::create_directory_symlink("nowhere", dir.path() + "/bus/usb/devices");
         },
         {dir.path() + "/bus/usb/devices: " + std::strerror(ENOENT) +
          " (a link on the way leads nowhere); no USB device is seen there"},
         ""},
        {"bus folder a link that leads nowhere",
         dir.path(),
         [&] { std::filesystem::create_directory_symlink("nowhere", dir.path() + "/bus"); },
         {dir.path() + "/bus/usb/devices: " + std::strerror(ENOENT) +
          " (a link on the way leads nowhere); no USB device is seen there"},
         ""},
        {"CAMLUMEN_SYSFS missing",
         missing,
         [] {},
         {},
         "CAMLUMEN_SYSFS names " + missing + ": " + std::strerror(ENOENT) + "; no USB device is seen there"},
        {"CAMLUMEN_SYSFS a file",
         file,
         [] {},
         {},
         "CAMLUMEN_SYSFS names " + file + ": it is not a folder; no USB device is seen there"},
    };
    for (const auto &c : cases) {
        // remove_all deletes a link at bus itself rather than following it, so every case starts
        // clean.
        std::filesystem::remove_all(dir.path() + "/bus");
        c.make();
        // Only the last two cases move the root away from the temporary folder.
        setenv("CAMLUMEN_SYSFS", c.root.c_str(), 1);
        std::vector<std::string> unreadable;
        EXPECT_TRUE(platform::ScanSysfsUsbDevices(&unreadable).empty()) << c.what;
        EXPECT_EQ(unreadable, c.unreadable) << c.what;
        // SysfsRootProblem stays empty whenever the root is a folder, even when the devices folder
        // below it cannot be read.
        EXPECT_EQ(platform::SysfsRootProblem(), c.rootProblem) << c.what;
    }
    unsetenv("CAMLUMEN_SYSFS");
    // With the variable unset, no root problem is reported.
    EXPECT_EQ(platform::SysfsRootProblem(), "");
}

} // namespace
