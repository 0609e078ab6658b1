// Sensor watchers: finding, opening, reopening and reading the lid, hinge and orientation sensors.
#include <atomic>
#include <cmath>
#include <thread>

#include <support/bounded_wait.h>
#include <support/svc_fixture.h>

using namespace svctest;
namespace sensors = platform::sensors;
using winrt::Windows::Devices::PropertyValue;

namespace
{

// Records every callback in its own list behind one mutex, since the concurrent test delivers
// events from worker threads; each callback returns 0. The lid and hinge lists hold (rotate, mode)
// pairs.
struct Recorder : IOrientationCallback, ICustomSensorLidCallback, ICustomSensorHingeCallback {
    int32_t OnDeviceInput(int32_t o) override
    {
        std::lock_guard l(m);
        orientation.push_back(o);
        return 0;
    }
    int32_t OnDeviceInput(int32_t rotate, int32_t mode) override
    {
        std::lock_guard l(m);
        lid.push_back({rotate, mode});
        return 0;
    }
    int32_t OnDeviceInput_Hinge(int32_t rotate, int32_t mode) override
    {
        std::lock_guard l(m);
        hinge.push_back({rotate, mode});
        return 0;
    }
    std::mutex m;
    std::vector<int32_t> orientation;
    std::vector<std::pair<int32_t, int32_t>> lid, hinge;
};

using Pairs = std::vector<std::pair<int32_t, int32_t>>;

// Raises a reading whose only property is keyed with id 161; Hinge below does the same with id
// 162.
void Lid(const std::wstring &id, PropertyValue v)
{
    sensors::SetReading(id, {{sensors::FeedPropertyKey(161), v}});
}
void Hinge(const std::wstring &id, PropertyValue v)
{
    sensors::SetReading(id, {{sensors::FeedPropertyKey(162), v}});
}

class WatcherTest : public SvcTest
{
  protected:
    // A fresh recorder for each test, handed to each watcher's Init.
    Recorder cb;
};

// Of two lid sensors, the first added (lidA) is opened, and a sensor on the hinge interface is
// ignored. Removing an unopened sensor changes nothing. Removing the opened one leaves no device
// until the next lid sensor arrives and is opened. Rotate is reported as 0 and the mode is the
// reading.
TEST_F(WatcherTest, LidOpensFirstSensorOnlyAndReopensAfterRemoval)
{
    sensors::AddCustomSensor(kLidSensorInterface, L"lidA");
    sensors::AddCustomSensor(kLidSensorInterface, L"lidB");
    sensors::AddCustomSensor(kHingeSensorInterface, L"hinge0"); // another interface: not seen
    MSFTCustomSensorLid lid;
    ASSERT_EQ(lid.Init(&cb), 0);
    EXPECT_EQ(lid.DeviceId(), L"lidA");

    sensors::RemoveDevice(L"lidB");
    EXPECT_EQ(lid.DeviceId(), L"lidA") << "removing another sensor does nothing";
    Lid(L"lidA", PropertyValue::CreateInt32(1));
    EXPECT_EQ(cb.lid, (Pairs{{0, 1}}));

    sensors::RemoveDevice(L"lidA");
    EXPECT_EQ(lid.DeviceId(), L"");
    sensors::AddCustomSensor(kLidSensorInterface, L"lidC");
    EXPECT_EQ(lid.DeviceId(), L"lidC");
    Lid(L"lidC", PropertyValue::CreateInt32(3));
    EXPECT_EQ(cb.lid, (Pairs{{0, 1}, {0, 3}}));
}

// A callback fires only when the mode changes. The repeated 1, the reading without a 161 key, the
// string, NaN and the out-of-range Int64 all leave the mode at 1 and report nothing. 3.7 is cut to
// 3, which is new and is reported.
TEST_F(WatcherTest, LidChangesReportOnlyNewModes)
{
    sensors::AddCustomSensor(kLidSensorInterface, L"lid0");
    MSFTCustomSensorLid lid;
    ASSERT_EQ(lid.Init(&cb), 0);
    Lid(L"lid0", PropertyValue::CreateInt32(1));
    Lid(L"lid0", PropertyValue::CreateInt32(1));                              // same mode
    sensors::SetReading(L"lid0", {{L"x161", PropertyValue::CreateInt32(3)}}); // no key
    Lid(L"lid0", PropertyValue::CreateString(L"3"));                          // other type: unchanged
    Lid(L"lid0", PropertyValue::CreateDouble(std::nan("")));                  // no value
    Lid(L"lid0", PropertyValue::CreateInt64(4294967299LL));                   // out of range: no value
    Lid(L"lid0", PropertyValue::CreateDouble(3.7));
    EXPECT_EQ(cb.lid, (Pairs{{0, 1}, {0, 3}}));
    EXPECT_EQ(lid.m_mode, 3);
}

// Each hinge angle becomes a mode, and only a changed mode is reported. 100 and 120 are both mode
// 1, 121 is mode 2, and 90.5 cuts to 90, which is mode 1. The string falls back to a start value
// whose mode is 2.
TEST_F(WatcherTest, HingeEventsGiveHingeModes)
{
    sensors::AddCustomSensor(kHingeSensorInterface, L"h");
    MSFTCustomSensorHinge hinge;
    ASSERT_EQ(hinge.Init(&cb), 0);
    Hinge(L"h", PropertyValue::CreateInt32(100));     // 1
    Hinge(L"h", PropertyValue::CreateInt32(120));     // 1, unchanged
    Hinge(L"h", PropertyValue::CreateInt32(121));     // 2
    Hinge(L"h", PropertyValue::CreateDouble(90.5));   // 1
    Hinge(L"h", PropertyValue::CreateString(L"100")); // other type: mode of the start value 1 -> 2
    EXPECT_EQ(cb.hinge, (Pairs{{0, 1}, {0, 2}, {0, 1}, {0, 2}}));
}

// With no lid sensor, the start read fails three times, tracing the failure each time, and then
// returns 1. The fixture's clock records 3000 of sleep in all.
TEST_F(WatcherTest, StartReadWithoutSensorTriesThreeTimes)
{
    MSFTCustomSensorLid lid;
    ASSERT_EQ(lid.Init(&cb), 0);
    EnableTrace();
    EXPECT_EQ(lid.CheckLidSensorExist(), 1);
    EXPECT_EQ(CountLines(L"lid sensor get default fail!!!\r\n"), 3u);
    EXPECT_TRUE(HasLine(L"Count: 2\r\n"));
    EXPECT_EQ(clock.TotalSleep(), 3000u);
}

struct StartCase {
    bool hinge;
    winrt::Windows::Devices::Sensors::Custom::PropertyMap reading;
    int32_t result;
    int32_t mode;
};

// Each row starts from an emptied sensor list with one sensor "s", whose reading is stored with
// false so that only the start read sees it. Every row returns 0. On the lid, an unusable key,
// type or range leaves the mode at 0. On the hinge, a string falls back to start value 0, which is
// mode 2, and a reading keyed only 161 leaves the mode at 0.
TEST_F(WatcherTest, StartReadTable)
{
    const std::wstring k161 = sensors::FeedPropertyKey(161), k162 = sensors::FeedPropertyKey(162);
    const StartCase cases[] = {
        {false, {{k161, PropertyValue::CreateInt32(3)}}, 0, 3},
        {false, {{k161, PropertyValue::CreateInt64(3)}}, 0, 3},
        {false, {{k162, PropertyValue::CreateInt32(3)}}, 0, 0},     // no "161" key
        {false, {{k161, PropertyValue::CreateString(L"3")}}, 0, 0}, // other type
        {false, {{k161, PropertyValue::CreateDouble(1e12)}}, 0, 0}, // out of range
        {true, {{k162, PropertyValue::CreateDouble(120.9)}}, 0, 1},
        {true, {{k162, PropertyValue::CreateDouble(89.99)}}, 0, 2},
        {true, {{k162, PropertyValue::CreateInt32(-5)}}, 0, 2},
        {true, {{k162, PropertyValue::CreateString(L"x")}}, 0, 2}, // start value 0 -> mode 2
        {true, {{k161, PropertyValue::CreateInt32(100)}}, 0, 0},
    };
    int row = 0;
    for (const auto &c : cases) {
        sensors::Reset();
        const GUID &iface = c.hinge ? kHingeSensorInterface : kLidSensorInterface;
        sensors::AddCustomSensor(iface, L"s");
        sensors::SetReading(L"s", c.reading, false);
        int32_t result, mode;
        if (c.hinge) {
            MSFTCustomSensorHinge s;
            s.Init(&cb);
            result = s.GetHingeAngleCurrent();
            mode = s.m_mode;
        } else {
            MSFTCustomSensorLid s;
            s.Init(&cb);
            result = s.CheckLidSensorExist();
            mode = s.m_mode;
        }
        EXPECT_EQ(result, c.result) << "row " << row;
        EXPECT_EQ(mode, c.mode) << "row " << row;
        ++row;
    }
}

// Init opens the default sensor o1 and takes its stored orientation 2 without an event. Unlike the
// lid, equal orientations are each passed on. When o1 goes, o2 fails to open with access denied,
// so o3 is taken and its events arrive.
TEST_F(WatcherTest, OrientationInitReadsDefaultAndReopensFromTheList)
{
    sensors::AddOrientationSensor(L"o1");
    sensors::SetOrientation(L"o1", 2, false);
    sensors::AddOrientationSensor(L"o2");
    sensors::AddOrientationSensor(L"o3");
    MSFTSimpleOrientationSensor o;
    EXPECT_EQ(o.Init(&cb), 0);
    EXPECT_EQ(o.m_orientation, 2);
    EXPECT_EQ(o.DeviceId(), L"o1");

    sensors::SetOrientation(L"o1", 3);
    sensors::SetOrientation(L"o1", 3);
    EXPECT_EQ(cb.orientation, (std::vector<int32_t>{3, 3})) << "every event reaches the service";

    sensors::SetOpenFailure(L"o2", E_ACCESSDENIED);
    sensors::RemoveDevice(L"o1");
    EXPECT_EQ(o.DeviceId(), L"o3") << "the first device of the list that opens";
    sensors::SetOrientation(L"o3", 5);
    EXPECT_EQ(cb.orientation.back(), 5);
}

// Without any sensor Init returns 1, yet the watcher still opens a sensor that arrives later. An
// orientation of 9 is read as 0.
TEST_F(WatcherTest, OrientationWithoutSensorOrWithOddValue)
{
    MSFTSimpleOrientationSensor none;
    EXPECT_EQ(none.Init(&cb), 1);
    sensors::AddOrientationSensor(L"o");
    sensors::SetOrientation(L"o", 9, false);
    MSFTSimpleOrientationSensor odd;
    EXPECT_EQ(odd.Init(&cb), 0);
    EXPECT_EQ(odd.m_orientation, 0);
    EXPECT_EQ(none.DeviceId(), L"o") << "a sensor that appears later is opened by the watcher";
}

// After EndSubscriptions, neither readings, orientation changes nor a newly added lid sensor reach
// the callbacks, and the lid watcher no longer holds lid0.
TEST_F(WatcherTest, NoEventsAfterSubscriptionsEnd)
{
    sensors::AddCustomSensor(kLidSensorInterface, L"lid0");
    sensors::AddOrientationSensor(L"o");
    MSFTCustomSensorLid lid;
    MSFTSimpleOrientationSensor o;
    lid.Init(&cb);
    o.Init(&cb);
    lid.EndSubscriptions();
    o.EndSubscriptions();
    Lid(L"lid0", PropertyValue::CreateInt32(1));
    sensors::SetOrientation(L"o", 1);
    sensors::AddCustomSensor(kLidSensorInterface, L"lid1");
    EXPECT_TRUE(cb.lid.empty());
    EXPECT_TRUE(cb.orientation.empty());
    EXPECT_EQ(lid.DeviceId(), L"");
}

// Events on many worker threads while sensors come and go and the watchers shut down.
TEST_F(WatcherTest, ConcurrentEventsAndShutdownRunClean)
{
    // The fixture clock is taken out for this test and put back at the end. Events are delivered
    // asynchronously from here on.
    platform::SetClock(nullptr);
    sensors::SetAsyncDelivery(true);
    sensors::AddCustomSensor(kLidSensorInterface, L"lid0");
    sensors::AddCustomSensor(kHingeSensorInterface, L"h0");
    sensors::AddOrientationSensor(L"o0");
    sensors::Drain();
    for (int round = 0; round < 5; ++round) {
        auto lid = std::make_unique<MSFTCustomSensorLid>();
        auto hinge = std::make_unique<MSFTCustomSensorHinge>();
        auto o = std::make_unique<MSFTSimpleOrientationSensor>();
        lid->Init(&cb);
        hinge->Init(&cb);
        o->Init(&cb);
        sensors::Drain();
        std::atomic<int> fed{0};
        // Forty rounds of lid, hinge and orientation events. At i = 5, 15, 25 and 35, lid0 is
        // removed and added again, so arrivals and removals overlap the watchers' teardown.
        std::thread feeder([&] {
            for (int i = 0; i < 40; ++i, ++fed) {
                Lid(L"lid0", PropertyValue::CreateInt32(i % 4));
                Hinge(L"h0", PropertyValue::CreateInt32(80 + i));
                sensors::SetOrientation(L"o0", i % 6);
                if (i % 10 == 5) {
                    sensors::RemoveDevice(L"lid0");
                    sensors::AddCustomSensor(kLidSensorInterface, L"lid0");
                }
            }
        });
        // The watchers go while the feeder is under way.
        EXPECT_TRUE(testsupport::WaitUntil([&] { return fed.load() > 0; }));
        // The watchers are destroyed while events may still be in flight, and the feeder is joined
        // only afterwards, so each watcher's teardown alone has to stop its callbacks.
        lid.reset();
        hinge.reset();
        o.reset();
        feeder.join();
        sensors::Drain();
    }
    // Delivery and the clock go back to the fixture's settings for the tests that follow.
    sensors::SetAsyncDelivery(false);
    platform::SetClock(&clock);
}

} // namespace
