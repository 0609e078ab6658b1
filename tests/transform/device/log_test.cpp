// The device channel's log lines and trace messages, as the trace session receives them.
#include <algorithm>

#include <gtest/gtest.h>

#include "device/devicepath.h"
#include "device/vendorcmd.h"
#include "support/core_trace.h"
#include "support/sim_fixture.h"

using sim::SimCamera;
using sim::SimProfile;

namespace
{

// Matches whole lines only, so a line that merely contains the text does not count.
bool Has(const std::vector<std::string> &lines, const std::string &line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

} // namespace

TEST(DeviceLog, BindingLinesAndTraceMessages)
{
    ScopedDmftTrace trace;
    auto camera = SimCamera::Create(SimProfile::RgbCamera());
    // The cast goes through IKsControl so the IUnknown pointer handed to the unit is that
    // interface's own base, not one picked from among the camera's other interfaces.
    IUnknown *source = static_cast<IKsControl *>(camera.Get());
    std::atomic<int32_t> gone{0};
    HRESULT hr = E_FAIL;
    ExtUnitBase ext(&source, XU_GUID_EXTENDED, &hr, &gone);
    ASSERT_EQ(hr, S_OK);
    auto lines = trace.Lines();
    EXPECT_TRUE(Has(lines, "Num Nodes:12"));
    EXPECT_TRUE(Has(lines, "Find match GUID unit, Num Nodes:3"));
    EXPECT_TRUE(Has(lines, "<DMFT> ZDR EXTENSION_UNIT node 3, control ZDR_EXT_AE_LOCK_CTL(3), length 1"));
    EXPECT_TRUE(Has(lines, "<DMFT> ZDR EXTENSION_UNIT node 3, control ZDR_EXT_ROI_CTL(19), length 10"));
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string &l) {
        // The elapsed figure varies from run to run, so only the line's prefix is compared; rfind
        // from position 0 is a starts-with test.
        return l.rfind("<Timer> Enum ZDR Ext Unit Control elapsed ", 0) == 0;
    }));
    auto nodeMask = trace.Records(TraceMsgGuidExtUnit, 13);
    ASSERT_EQ(nodeMask.size(), 1u);
    ASSERT_EQ(nodeMask[0].args.size(), 3u);
    // The first argument arrives as raw bytes; {3, 0, 0, 0} is the 32-bit value 3 in little-endian
    // order, the same node 3 that the log lines name.
    EXPECT_EQ(nodeMask[0].args[0], (std::vector<uint8_t>{3, 0, 0, 0}));

    // Clearing the trace leaves the next checks seeing only what the next binding emits.
    trace.Clear();
    ExtUnitBase vendor(&source, XU_GUID_VENDOR_CMD, &hr, &gone);
    EXPECT_FALSE(trace.Records(TraceMsgGuidExtUnit, 15).empty()); // controls of another unit: trace only

    trace.Clear();
    // This profile leaves out the vendor unit, so the GUID lookup below finds no node and logs its
    // failure.
    SimProfile noUnit = SimProfile::WithoutVendorUnit();
    auto other = SimCamera::Create(noUnit);
    IUnknown *otherSource = static_cast<IKsControl *>(other.Get());
    ExtUnitBase missing(&otherSource, XU_GUID_VENDOR_CMD, &hr, &gone);
    EXPECT_TRUE(Has(trace.Lines(), "Can't Find match GUID unit for all Nodes"));
    ExtUnitDummy dummy(XU_GUID_VENDOR_CMD, &gone);
    EXPECT_TRUE(Has(trace.Lines(), "{1229A78C-47B4-4094-B0CE-DB07386FB938} use a dummy implement of ExtUnit."));
}

TEST(DeviceLog, VendorCommandLines)
{
    SimLockDir dir;
    ScopedDmftTrace trace;
    auto camera = SimCamera::Create(SimProfile::RgbCamera());
    IUnknown *source = static_cast<IKsControl *>(camera.Get());
    std::atomic<int32_t> gone{0};
    HRESULT hr = E_FAIL;
    ExtUnitBase unit(&source, XU_GUID_VENDOR_CMD, &hr, &gone);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, L"ZdDMFT_04F2_B6CB_6&2B8F1234&0");
    ASSERT_EQ(hr, S_OK);

    trace.Clear();
    // Only the next single GET on the data control fails, with this HRESULT; the logged hr is that
    // value in hex, 0x8007001F.
    camera->FailNext(XU_GUID_VENDOR_CMD, VENDOR_CMD_DATA_CTL, KSPROPERTY_TYPE_GET, 1,
                     HRESULT_FROM_WIN32(ERROR_GEN_FAILURE));
    BYTE value = 0;
    cmdXMemReadByte(&unit, mutex, 0x10, &value);
    EXPECT_TRUE(Has(trace.Lines(), "<DMFT> 0 cmdXMemRead get fail, hr=0x8007001F"));
    camera->FailNext(XU_GUID_VENDOR_CMD, VENDOR_CMD_COMMAND_CTL, KSPROPERTY_TYPE_SET, 1, E_ACCESSDENIED);
    VendorCmd_WriteI2CReg16(&unit, mutex, 1, 2);
    EXPECT_TRUE(Has(trace.Lines(), "<DMFT> 6 VendorCmd_WriteI2CReg16 SetCmd fail, hr=0x80070005"));

    trace.Clear();
    DeviceIdentity id;
    ASSERT_EQ(GetFWInfo_VendorCmd(&unit, mutex, &id), S_OK);
    EXPECT_TRUE(Has(trace.Lines(), "<DMFT> GetFWInfo_VendorCmd : ICVid = 0bda, ICPid=5846, FW revsion is 1234, FW "
                                   "revsion2 is 5678"));
    // A second call after a successful one logs that it just returns instead of logging the
    // firmware values again.
    GetFWInfo_VendorCmd(&unit, mutex, &id);
    EXPECT_TRUE(Has(trace.Lines(), "<DMFT> GetFWInfo_VendorCmd just return"));
    CloseHandle(mutex);
}

TEST(DeviceLog, DevicePathLines)
{
    ScopedDmftTrace trace;
    USHORT vid = 0, pid = 0;
    ParseVidPid(&vid, &pid, L"\\\\?\\USB#VID_04F2&PID_B6CB&MI_00#6&2B8F1234&0&0000");
    // The VID here is not hex, so parsing logs the invalid-format line.
    ParseVidPid(&vid, &pid, L"\\\\?\\USB#VID_ZZZZ&PID_0001");
    auto lines = trace.Lines();
    EXPECT_TRUE(Has(lines, "<DMFT> dev_path=\\\\?\\USB#VID_04F2&PID_B6CB&MI_00#6&2B8F1234&0&0000"));
    // The VID is printed with no zero padding, so 04F2 appears as 0x4F2.
    EXPECT_TRUE(Has(lines, "<DMFT> VID:0x4F2, PID:0xB6CB"));
    EXPECT_TRUE(Has(lines, "Invalid format for VID or PID."));
}
