#include <cstdlib>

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
    EXPECT_EQ(platform::BuildUsbHardwareIds(0x04f2, 0xb5e2, 0x0001, -1),
              (std::vector<std::wstring>{L"USB\\VID_04F2&PID_B5E2&REV_0001", L"USB\\VID_04F2&PID_B5E2"}));
    EXPECT_EQ(platform::BuildUsbHardwareIds(0x064e, 0x340a, 0xabcd, 2),
              (std::vector<std::wstring>{L"USB\\VID_064E&PID_340A&REV_ABCD&MI_02", L"USB\\VID_064E&PID_340A&MI_02"}));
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
    cam.rev = 0x0102;
    cam.deviceClass = 0xEF;
    cam.interfaces = {{0}, {1}, {2, 0x01}};
    cam.associations = {{0, 2}};
    AddUsbDevice(dir.path(), cam);
    // A single-interface device without a serial number: no child, a location-derived instance.
    AddUsbDevice(dir.path(), tools_test::Usb("1-2.3", 0xfffe, 0x00b2));
    // Unreadable entries are left out.
    tools_test::WriteFile(dir.path() + "/bus/usb/devices/2-1/idVendor", "zz\n");
    tools_test::WriteFile(dir.path() + "/bus/usb/devices/2-2/idVendor", "fffe\n");

    auto nodes = platform::ScanSysfsUsbDevices();
    std::vector<std::wstring> ids;
    for (const auto &n : nodes) {
        EXPECT_TRUE(n.present);
        ids.push_back(n.InstanceId());
    }
    EXPECT_EQ(ids, (std::vector<std::wstring>{
                       L"USB\\VID_FFFE&PID_00A1\\SN01", L"USB\\VID_FFFE&PID_00A1&MI_00\\1&1-1&0000",
                       L"USB\\VID_FFFE&PID_00A1&MI_02\\1&1-1&0002", L"USB\\VID_FFFE&PID_00B2\\0&1-2.3"}));
    ASSERT_EQ(nodes.size(), 4u);
    EXPECT_EQ(nodes[0].hardwareIds, platform::BuildUsbHardwareIds(0xfffe, 0x00a1, 0x0102, -1));
    EXPECT_EQ(nodes[2].hardwareIds, platform::BuildUsbHardwareIds(0xfffe, 0x00a1, 0x0102, 2));
    EXPECT_EQ(nodes[2].sysfsName, "1-1:1.2");
    EXPECT_EQ(nodes[0].KeyPath(), L"SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_FFFE&PID_00A1\\SN01");
}

TEST_F(SysfsScan, SerialThatCannotNameAKeyIsNotUsed)
{
    AddUsbDevice(dir.path(), tools_test::Usb("3-1", 1, 2, "A\\B"));
    AddUsbDevice(dir.path(), tools_test::Usb("3-2", 1, 3, "has space"));
    auto nodes = platform::ScanSysfsUsbDevices();
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0].instance, L"0&3-1");
    EXPECT_EQ(nodes[1].instance, L"0&3-2");
}

TEST_F(SysfsScan, NoUsbBusMeansNoDevices)
{
    EXPECT_TRUE(platform::ScanSysfsUsbDevices().empty());
    setenv("CAMLUMEN_SYSFS", (dir.path() + "/missing").c_str(), 1);
    EXPECT_TRUE(platform::ScanSysfsUsbDevices().empty());
}

} // namespace
