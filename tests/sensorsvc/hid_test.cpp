// The HID posture report: bytes, interface choice, handle accounting and the mutex.

#include <support/svc_fixture.h>

using namespace svctest;

namespace
{

class HidTest : public SvcTest
{
  protected:
    void SetUp() override
    {
        SvcTest::SetUp();
        // Each test starts with one matching device, vendor 0x1234 and product 0x5678. hid records
        // the reports, opens, handles and init/exit calls.
        hid.SetDevices({{"/dev/hidraw-camera", 0x1234, 0x5678}});
    }
    BVIT_HIDInfo info;
};

TEST_F(HidTest, ModelTypeReportBytesAndState)
{
    EXPECT_EQ(info.SetModelType_VXLK(3, 2, 0), 0);
    ASSERT_EQ(hid.Reports().size(), 1u);
    // The one report sent must match these seven bytes. The call also stores 3 in g_modelType and
    // the device's ids in info.
    Report expected{0xE0, 0x07, 0x07, 0x00, 0x02, 0x00, 0x03};
    EXPECT_EQ(hid.Reports()[0], expected);
    EXPECT_EQ(g_modelType, 3);
    EXPECT_EQ(info.m_vendorId, 0x1234);
    EXPECT_EQ(info.m_productId, 0x5678);
    EXPECT_TRUE(HasLine(L"found: 0x1234, 0x5678\r\n"));
    EXPECT_TRUE(HasLine(L"Send feature report success.\r\n"));
}

TEST_F(HidTest, RotateReportCarriesModelTypeAndLowBytes)
{
    info.SetModelType_VXLK(3, 0, 0);
    EXPECT_EQ(info.SetRotate_VXLK(1, 0), 0);
    EXPECT_EQ(info.SetRotate_VXLK(0x1FF, 0x102), 0);
    auto reports = hid.Reports();
    ASSERT_EQ(reports.size(), 3u);
    // A rotate report takes the low byte of each argument plus the current model type: 0x1FF and
    // 0x102 become 0xFF and 0x02, with model type 3.
    EXPECT_EQ(reports[1], MakeReport(1, 0, 3));
    EXPECT_EQ(reports[2], MakeReport(0xFF, 0x02, 3));
}

TEST_F(HidTest, NoMatchingInterfaceSendsNothing)
{
    // Neither interface matches. Both calls return E_NOTIMPL, send nothing and log the
    // missing-device line once each.
    hid.SetDevices({{"/dev/hidraw0", 1, 2, 0xFF1B, 0x0001}, {"/dev/hidraw1", 1, 2, 0x0001, 0x8000}});
    EXPECT_EQ(info.SetRotate_VXLK(1, 0), E_NOTIMPL);
    EXPECT_EQ(info.SetModelType_VXLK(3, 0, 0), E_NOTIMPL);
    EXPECT_TRUE(hid.Reports().empty());
    EXPECT_EQ(CountLines(L"Cannot find user defined HID device\r\n"), 2u);
    EXPECT_EQ(g_modelType, 0) << "model type only changes when the interface opened";
    EXPECT_EQ(hid.enumerations, hid.frees) << "every list is released";
}

TEST_F(HidTest, FirstMatchingInterfaceGetsEveryReport)
{
    // The first entry does not match. Of the two that do, every report goes to the one listed
    // first.
    hid.SetDevices({{"/dev/other", 9, 9, 0x0001, 0x0002}, {"/dev/first", 1, 1}, {"/dev/second", 2, 2}});
    for (int i = 0; i < 3; ++i)
        info.SetRotate_VXLK(i, 0);
    for (auto &p : hid.reportPaths)
        EXPECT_EQ(p, "/dev/first");
}

TEST_F(HidTest, LongPathIsOpenedWhole)
{
    std::string path = "/dev/" + std::string(400, 'p');
    hid.SetDevices({{path, 1, 1}});
    // The 400-character path reaches open without being cut short.
    EXPECT_EQ(info.SetRotate_VXLK(0, 1), 0);
    ASSERT_EQ(hid.openedPaths.size(), 1u);
    EXPECT_EQ(hid.openedPaths[0], path);
}

TEST_F(HidTest, ManyReportsLeaveOneHandleAndOneInit)
{
    for (int i = 0; i < 20; ++i)
        info.SetRotate_VXLK(i % 4, 0);
    EXPECT_EQ(hid.Reports().size(), 20u);
    EXPECT_EQ(hid.openHandles.size(), 1u);
    EXPECT_EQ(hid.opens, 20) << "the interface is looked up and opened for every report";
    EXPECT_EQ(hid.inits, 1);
    EXPECT_EQ(hid.exits, 0);
    // Shutdown closes the one kept handle and ends the HID library once. The mutex is made again
    // for the tests after this one.
    HidLinkShutdown();
    EXPECT_TRUE(hid.openHandles.empty());
    EXPECT_EQ(hid.exits, 1);
    ASSERT_TRUE(CreateHidMutex());
}

TEST_F(HidTest, FailedOpenKeepsEarlierHandleAndDoesNotEndHidapi)
{
    // The first call leaves a handle open. When the next open fails, that handle stays as
    // g_hidDevice and the library is not ended.
    info.SetRotate_VXLK(0, 1);
    hid.openFails = true;
    EXPECT_EQ(info.SetRotate_VXLK(0, 2), E_NOTIMPL);
    EXPECT_TRUE(HasLine(L"Cannot open HID path\r\n"));
    EXPECT_EQ(hid.exits, 0) << "hidapi is not ended while a handle is open";
    EXPECT_EQ(hid.openHandles.size(), 1u);
    EXPECT_EQ(g_hidDevice, *hid.openHandles.begin());
}

TEST_F(HidTest, InitFailureIsRetriedByTheNextReport)
{
    // A failed init is not remembered. The next report initialises again and succeeds, so inits is
    // 2.
    hid.initResult = -1;
    EXPECT_EQ(info.SetRotate_VXLK(0, 1), E_NOTIMPL);
    EXPECT_TRUE(HasLine(L"HID init Fail!\r\n"));
    hid.initResult = 0;
    EXPECT_EQ(info.SetRotate_VXLK(0, 1), 0);
    EXPECT_EQ(hid.inits, 2);
}

TEST_F(HidTest, SendFailureAnswersOne)
{
    hid.sendResult = -1;
    // A failed send answers 1, not an HRESULT.
    EXPECT_EQ(info.SetModelType_VXLK(3, 0, 0), 1);
    EXPECT_TRUE(HasLine(L"Unable to send a feature report.\r\n"));
}

TEST_F(HidTest, HeldMutexTimesOutWithoutSending)
{
    clock.advancePerRead = 400LL * 1000000; // the 2 s bound passes in a few reads
    // While another holder owns the named mutex, the call answers
    // HRESULT_FROM_WIN32(ERROR_TIMEOUT). Once it is released and the clock stops moving, the same
    // call sends.
    MutexHolder other(kHidMutexName);
    ASSERT_NE(other.Handle(), nullptr);
    EXPECT_EQ(info.SetRotate_VXLK(1, 0), HRESULT_FROM_WIN32(ERROR_TIMEOUT));
    other.Release();
    EXPECT_TRUE(hid.Reports().empty());
    clock.advancePerRead = 0;
    EXPECT_EQ(info.SetRotate_VXLK(1, 0), 0);
}

TEST_F(HidTest, MissingMutexNeverSendsUnlocked)
{
    // Shutdown removes the mutex, so the call answers E_HANDLE rather than sending without it.
    // CreateHidMutex restores the mutex for later tests.
    HidLinkShutdown();
    EXPECT_EQ(info.SetRotate_VXLK(1, 0), E_HANDLE);
    EXPECT_TRUE(hid.Reports().empty());
    ASSERT_TRUE(CreateHidMutex());
}

TEST_F(HidTest, OpenAndSendLinesIgnoreTheTraceSwitch)
{
    // The switch is off (created as 00 00): only the link's own lines appear.
    info.SetRotate_VXLK(1, 0);
    for (auto &l : Lines())
        EXPECT_EQ(l.find(L"====="), std::wstring::npos) << "traced line with the switch off";
    // With tracing on, the IN and OUT lines and the argument line appear. The model type is 0
    // because this test never called SetModelType_VXLK.
    EnableTrace();
    info.SetRotate_VXLK(1, 0);
    EXPECT_TRUE(HasLine(L"===== IN BVIT_HIDInfo::SetRotate_VXLK =====\r\n"));
    EXPECT_TRUE(HasLine(L"SetRotate rotate: 1, screen angle: 0, model type: 0\r\n"));
    EXPECT_TRUE(HasLine(L"===== OUT BVIT_HIDInfo::SetRotate_VXLK =====\r\n"));
}

} // namespace
