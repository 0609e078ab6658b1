// Posture policy: sensor and lid-switch event sequences to the exact reports.
#include <cstring>

#include <support/bounded_wait.h>
#include <support/svc_fixture.h>

using namespace svctest;
namespace sensors = platform::sensors;
using winrt::Windows::Devices::PropertyValue;

namespace
{

// Fixture for the posture tests: each test adds the sensors it needs, then calls Start so
// ServiceInit finds them, and the Lid, Hinge, Orientation and LidSwitch helpers then drive events
// into the running service.
class PolicyTest : public SvcTest
{
  protected:
    void SetUp() override
    {
        SvcTest::SetUp();
        // One HID device is present from the start, so the start-up report is recorded;
        // FirstReportLostKeepsModelTypeZero empties this list to lose that report.
        hid.SetDevices({{"/dev/hidraw-camera", 1, 2}});
    }
    void AddLid(int mode)
    {
        sensors::AddCustomSensor(kLidSensorInterface, L"lid0");
        sensors::SetReading(L"lid0", {{sensors::FeedPropertyKey(161), PropertyValue::CreateInt32(mode)}}, false);
    }
    void AddHinge(int angle)
    {
        sensors::AddCustomSensor(kHingeSensorInterface, L"hinge0");
        sensors::SetReading(L"hinge0", {{sensors::FeedPropertyKey(162), PropertyValue::CreateInt32(angle)}}, false);
    }
    void AddOrientation(int o)
    {
        sensors::AddOrientationSensor(L"orient0");
        sensors::SetOrientation(L"orient0", o, false);
    }
    void Lid(int mode)
    {
        sensors::SetReading(L"lid0", {{sensors::FeedPropertyKey(161), PropertyValue::CreateInt32(mode)}});
    }
    void Hinge(int angle)
    {
        sensors::SetReading(L"hinge0", {{sensors::FeedPropertyKey(162), PropertyValue::CreateInt32(angle)}});
    }
    void LidSwitch(DWORD state)
    {
        // The buffer holds the POWERBROADCAST_SETTING header up to Data plus one 4-byte DWORD,
        // which matches DataLength 4.
        unsigned char buf[offsetof(POWERBROADCAST_SETTING, Data) + 4] = {};
        auto *s = reinterpret_cast<POWERBROADCAST_SETTING *>(buf);
        s->PowerSetting = GUID_LIDSWITCH_STATE_CHANGE;
        s->DataLength = 4;
        std::memcpy(buf + offsetof(POWERBROADCAST_SETTING, Data), &state, 4);
        // The handler is called as the service control dispatcher would call it, and it returns
        // NO_ERROR before any report goes out.
        EXPECT_EQ(svc->OnServiceHandle(SERVICE_CONTROL_POWEREVENT, PBT_POWERSETTINGCHANGE, buf), DWORD(NO_ERROR));
    }
    void Start()
    {
        svc = TiltwatchService::GetInstance();
        EXPECT_EQ(svc->ServiceInit(), 0);
    }
    // Reports are sent on the message-loop thread for lid-switch events: wait for them.
    std::vector<Report> Expect(std::vector<Report> expected)
    {
        // Waiting for the expected count first keeps the comparison from racing the message-loop
        // thread; the returned list lets a test check more.
        hid.WaitReports(expected.size());
        EXPECT_EQ(hid.Reports(), expected);
        return hid.Reports();
    }
    TiltwatchService *svc = nullptr;
};

TEST_F(PolicyTest, LidOneWithHingeOutOfRangeStartsAsModeTwo)
{
    // A lid mode of 1 with the hinge at 135 starts as mode 2, because 135 is outside the hinge
    // range that keeps the lid mode.
    AddLid(1);
    AddHinge(135);
    Start();
    Expect({MakeReport(0, 2, 0)});
    // The stored lid mode is the reported 2, not the sensor's 1.
    EXPECT_EQ(svc->m_lidSensor.m_mode, 2);
    EXPECT_FALSE(svc->m_bNoLidSensor);
    EXPECT_EQ(svc->m_orientationSensor.DeviceId(), L"") << "no orientation sensor on lid devices";
}

TEST_F(PolicyTest, LidThreeWithHingeInRange)
{
    AddLid(3);
    AddHinge(100);
    Start();
    Expect({MakeReport(0, 3, 0)});
}

TEST_F(PolicyTest, HingeOutOfRangeHoldsBackLidChanges)
{
    AddLid(1);
    AddHinge(100);
    Start();
    Hinge(150); // out of range: mode 2
    Lid(3);     // held back
    Hinge(110); // back in range: the lid mode
    Lid(0);     // never sent
    Lid(2);     // sent as is
    Hinge(150); // lid mode 2: not cared for
    // Trace: 1 at start, 2 for hinge 150, 3 once the hinge is back at 110, then 2 for Lid(2);
    // Lid(0) and the last Hinge(150) add nothing.
    Expect({MakeReport(0, 1, 0), MakeReport(0, 2, 0), MakeReport(0, 3, 0), MakeReport(0, 2, 0)});
    // Tracing starts only here, so HasLine checks the line from the next hinge change alone.
    EnableTrace();
    Hinge(100);
    EXPECT_TRUE(HasLine(L"lid mode: 2, donnot care this change"));
}

TEST_F(PolicyTest, LidSwitchIsIgnoredWithLidSensor)
{
    AddLid(1);
    AddHinge(100);
    Start();
    EnableTrace();
    LidSwitch(0);
    EXPECT_TRUE(HasLine(L"lid event: close\r\n"));
    EXPECT_TRUE(HasLine(L"Power event, Power setting change."));
    TiltwatchService::DestroyInstance(); // the message loop has handled everything once it ends
    // With a lid sensor, the lid close gives no report, so only the start-up report remains.
    EXPECT_EQ(hid.Reports(), std::vector<Report>{MakeReport(0, 1, 0)});
}

TEST_F(PolicyTest, HingeWithoutReadingAtStartReportsLater)
{
    AddLid(3);
    sensors::AddCustomSensor(kHingeSensorInterface, L"hinge0"); // no reading in the three tries
    Start();
    // Until the hinge has a reading, its mode is 0 and the start report uses lid mode 3 unchanged.
    EXPECT_EQ(svc->m_hingeSensor.m_mode, 0);
    Hinge(130);
    Hinge(95);
    // 130 is out of range and reports 2; 95 is back in range and restores lid mode 3.
    Expect({MakeReport(0, 3, 0), MakeReport(0, 2, 0), MakeReport(0, 3, 0)});
}

TEST_F(PolicyTest, OrientationOnlyDevice)
{
    AddOrientation(1);
    Start();
    EXPECT_TRUE(svc->m_bNoLidSensor);
    sensors::SetOrientation(L"orient0", 4);
    sensors::SetOrientation(L"orient0", 4);
    LidSwitch(0);
    // A repeated orientation 4 is reported again, and a lid close reports 1 in the first field in
    // place of the orientation.
    Expect({MakeReport(1, 0, 3), MakeReport(4, 0, 3), MakeReport(4, 0, 3), MakeReport(1, 0, 3)});
    LidSwitch(1);
    Expect({MakeReport(1, 0, 3), MakeReport(4, 0, 3), MakeReport(4, 0, 3), MakeReport(1, 0, 3), MakeReport(0, 0, 3)});
    // The lid close did not overwrite the stored orientation.
    EXPECT_EQ(svc->m_hidInfo.m_orientation, 4);
}

TEST_F(PolicyTest, NeitherSensorIsAClamshell)
{
    Start();
    LidSwitch(0);
    LidSwitch(7);
    // A switch state of 7 reports the same as an open lid, with 0 in the first field.
    Expect({MakeReport(0, 0, 0), MakeReport(1, 0, 0), MakeReport(0, 0, 0)});
}

TEST_F(PolicyTest, FirstReportLostKeepsModelTypeZero)
{
    hid.SetDevices({});
    AddOrientation(2);
    Start();
    // The start-up report is lost; afterwards the third field stays 0, unlike the 3 in
    // OrientationOnlyDevice.
    EXPECT_TRUE(hid.Reports().empty());
    hid.SetDevices({{"/dev/hidraw-camera", 1, 2}});
    sensors::SetOrientation(L"orient0", 3);
    Expect({MakeReport(3, 0, 0)});
}

TEST_F(PolicyTest, LidSensorFoundLaterIsReportedByLidRules)
{
    Start();
    AddLid(0);
    Lid(1);
    Lid(0);
    Lid(3);
    LidSwitch(0);
    // Lid(0) gives no report. Unlike in LidSwitchIsIgnoredWithLidSensor, the lid close is still
    // reported here, because the lid sensor appeared after Start.
    Expect({MakeReport(0, 0, 0), MakeReport(0, 1, 0), MakeReport(0, 3, 0), MakeReport(1, 0, 0)});
}

TEST_F(PolicyTest, ShortPowerSettingDataIsIgnored)
{
    Start();
    unsigned char buf[offsetof(POWERBROADCAST_SETTING, Data) + 4] = {};
    auto *s = reinterpret_cast<POWERBROADCAST_SETTING *>(buf);
    s->PowerSetting = GUID_LIDSWITCH_STATE_CHANGE;
    s->DataLength = 2;
    // Short data, a null buffer, another GUID and another event type each return NO_ERROR and add
    // no report.
    EXPECT_EQ(svc->OnServiceHandle(SERVICE_CONTROL_POWEREVENT, PBT_POWERSETTINGCHANGE, buf), DWORD(NO_ERROR));
    EXPECT_EQ(svc->OnServiceHandle(SERVICE_CONTROL_POWEREVENT, PBT_POWERSETTINGCHANGE, nullptr), DWORD(NO_ERROR));
    s->DataLength = 4;
    s->PowerSetting = GUID_NULL;
    EXPECT_EQ(svc->OnServiceHandle(SERVICE_CONTROL_POWEREVENT, PBT_POWERSETTINGCHANGE, buf), DWORD(NO_ERROR));
    s->PowerSetting = GUID_LIDSWITCH_STATE_CHANGE;
    EXPECT_EQ(svc->OnServiceHandle(SERVICE_CONTROL_POWEREVENT, PBT_APMRESUMEAUTOMATIC, buf), DWORD(NO_ERROR));
    TiltwatchService::DestroyInstance();
    EXPECT_EQ(hid.Reports(), std::vector<Report>{MakeReport(0, 0, 0)});
}

} // namespace

namespace
{

// A report that waits on the HID mutex while the service stops: the stop waits for it, boundedly,
// and nothing runs on a freed service.
TEST_F(PolicyTest, StopWhileAReportWaitsOnTheMutex)
{
    AddOrientation(1);
    Start();
    ASSERT_EQ(hid.Reports().size(), 1u);
    clock.advancePerRead = 200LL * 1000000; // the 2 s mutex bound passes quickly
    // Holding the named HID mutex from the test thread makes both reports below block on it.
    MutexHolder other(kHidMutexName);
    // With asynchronous delivery, SetOrientation returns while its report is still waiting.
    sensors::SetAsyncDelivery(true);
    const int64_t before = clock.now.load();
    sensors::SetOrientation(L"orient0", 2); // its report now waits for the mutex
    LidSwitch(0);                           // so does this one, on the message-loop thread
    // A wait on the mutex reads the clock as it starts.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return clock.now.load() != before; }));
    TiltwatchService::DestroyInstance();
    EXPECT_EQ(g_pInstance, nullptr);
    // The mutex is freed only after the instance is gone; Drain then finishes the deliveries, and
    // neither one adds a report.
    other.Release();
    sensors::Drain();
    EXPECT_EQ(hid.Reports().size(), 1u) << "the waiting reports timed out";
}

} // namespace
