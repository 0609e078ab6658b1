// The platform pieces behind the service: lid state, sensor feed lines, thread messages.
#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include <debugapi.h>
#include <platform/debugout.h>
#include <support/bounded_wait.h>
#include <support/svc_fixture.h>

using namespace svctest;
namespace sensors = platform::sensors;

namespace
{

TEST(LidState, ParseTable)
{
    // Accepted: an optional "state:" prefix with spacing, open or closed, 1 or 0, with or without
    // a trailing newline. Refused: empty text, unknown words, and "opened", which is more than the
    // word open.
    const struct {
        const char *text;
        bool ok;
        DWORD state;
    } cases[] = {
        {"state:      open\n", true, 1},
        {"state:      closed\n", true, 0},
        {"open", true, 1},
        {"closed\n", true, 0},
        {"1", true, 1},
        {"0", true, 0},
        {"", false, 0},
        {"state: ajar", false, 0},
        {"opened", false, 0},
    };
    for (const auto &c : cases) {
        // 77 only marks the slot; state is checked only when parsing succeeds.
        DWORD state = 77;
        EXPECT_EQ(platform::ParseLidState(c.text, &state), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(state, c.state) << c.text;
        }
    }
}

// Lid states delivered by the power callback on another thread, guarded by m. Get returns a copy
// taken under the lock.
struct Seen {
    std::mutex m;
    std::vector<DWORD> states;
    std::vector<DWORD> Get()
    {
        std::lock_guard l(m);
        return states;
    }
};

// Service control handler. It records only lid-switch setting changes with a 4-byte payload and
// ignores other controls, other settings and a null payload. memcpy reads the 4 bytes without
// assuming Data is aligned.
DWORD WINAPI RecordPower(DWORD control, DWORD eventType, LPVOID data, LPVOID context)
{
    auto *seen = static_cast<Seen *>(context);
    auto *s = static_cast<const POWERBROADCAST_SETTING *>(data);
    if (control == SERVICE_CONTROL_POWEREVENT && eventType == PBT_POWERSETTINGCHANGE && s &&
        s->PowerSetting == GUID_LIDSWITCH_STATE_CHANGE && s->DataLength == 4) {
        DWORD state;
        std::memcpy(&state, s->Data, 4);
        std::lock_guard l(seen->m);
        seen->states.push_back(state);
    }
    return NO_ERROR;
}

TEST(LidState, PolledFileChangesArriveAsPowerEvents)
{
    std::string dir = MakeTempDir();
    std::string file = dir + "/lid";
    std::ofstream(file) << "state:      open\n";
    // The environment variable names the file that is polled for the lid state.
    setenv("CAMLUMEN_LID_STATE", file.c_str(), 1);
    Seen seen;
    SERVICE_STATUS_HANDLE h = RegisterServiceCtrlHandlerExW(L"LidTest", RecordPower, &seen);
    // Registering reads the current state (open) but does not report it. Only later changes arrive
    // as power events.
    HPOWERNOTIFY n = RegisterPowerSettingNotification(h, &GUID_LIDSWITCH_STATE_CHANGE, DEVICE_NOTIFY_SERVICE_HANDLE);
    ASSERT_NE(n, nullptr); // the state at registration is read by now
    // Rewriting the file to closed is seen by the polling and delivered once as state 0.
    std::ofstream(file) << "state:      closed\n";
    EXPECT_TRUE(testsupport::WaitUntil([&] { return !seen.Get().empty(); }));
    EXPECT_TRUE(UnregisterPowerSettingNotification(n));
    // A second unregister of the same handle fails.
    EXPECT_FALSE(UnregisterPowerSettingNotification(n));
    EXPECT_EQ(seen.Get(), std::vector<DWORD>{0}) << "only the change, not the state at registration";
    unsetenv("CAMLUMEN_LID_STATE");
    std::filesystem::remove_all(dir);

    // Flipping one bit of the GUID gives a setting with no support, so registration returns null.
    // Asking for delivery to a window handle is refused the same way.
    GUID other = GUID_LIDSWITCH_STATE_CHANGE;
    other.Data1 ^= 1;
    EXPECT_EQ(RegisterPowerSettingNotification(h, &other, DEVICE_NOTIFY_SERVICE_HANDLE), nullptr);
    EXPECT_EQ(RegisterPowerSettingNotification(h, &GUID_LIDSWITCH_STATE_CHANGE, DEVICE_NOTIFY_WINDOW_HANDLE), nullptr);
}

TEST(SensorFeed, LinesTable)
{
    sensors::Reset();
    // Accepted: comments, blank lines, sensor adds (with a trailing comment too), a custom sensor
    // by interface GUID, readings as key=type:value, orientation, update, remove and sleep.
    // Refused: a non-numeric value, a missing '=', the unknown type f32, a missing argument, a bad
    // GUID, a negative sleep and an unknown command.
    const struct {
        const char *line;
        bool ok;
    } cases[] = {
        {"# comment", true},
        {"", true},
        {"lid lid0", true},
        {"hinge h0   # trailing comment", true},
        {"orientation-sensor o0", true},
        {"custom {00000300-766D-4333-8262-27E82DD158B1} lid1", true},
        {"reading lid0 161=i32:1 162=f64:100.5 x=str:hello 7=u32:4294967295", true},
        {"orientation o0 3", true},
        {"update o0", true},
        {"remove lid1", true},
        {"sleep 0", true},
        {"reading lid0 161=i32:abc", false},
        {"reading lid0 161:i32", false},
        {"reading lid0 161=f32:1", false},
        {"orientation o0", false},
        {"custom not-a-guid x", false},
        {"lid", false},
        {"sleep -1", false},
        {"explode lid0", false},
    };
    for (const auto &c : cases) {
        std::string error;
        // Success and an empty error go together: each refused line explains itself.
        EXPECT_EQ(sensors::ApplyFeedLine(c.line, &error), c.ok) << c.line;
        EXPECT_EQ(error.empty(), c.ok) << c.line << ": " << error;
    }
    // What the lines did.
    auto lidSensor = winrt::Windows::Devices::Sensors::Custom::CustomSensor::FromIdAsync(L"lid0").get();
    ASSERT_TRUE(lidSensor);
    auto reading = lidSensor.GetCurrentReading();
    ASSERT_TRUE(reading);
    ASSERT_EQ(reading.Properties().size(), 4u);
    int32_t v = 0;
    EXPECT_EQ(ParseSensorValue(reading.Properties(), 161, 0, &v), SensorValue::Value);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(ParseSensorValue(reading.Properties(), 162, 0, &v), SensorValue::Value);
    // 100.5 gives 100 because the fraction is cut off. u32 4294967295 gives -1 because it is read
    // as 32 signed bits.
    EXPECT_EQ(v, 100);
    EXPECT_EQ(ParseSensorValue(reading.Properties(), 7, 0, &v), SensorValue::Value);
    EXPECT_EQ(v, -1);
    // lid1 was removed, so looking it up gives null. The default orientation sensor reports 3 from
    // the orientation line.
    EXPECT_FALSE(winrt::Windows::Devices::Sensors::Custom::CustomSensor::FromIdAsync(L"lid1").get());
    EXPECT_EQ(int(winrt::Windows::Devices::Sensors::SimpleOrientationSensor::GetDefault().GetCurrentOrientation()), 3);
    // Clears the sensors so later tests start with none.
    sensors::Reset();
}

// A line whose value is outside its type's range, that names no present sensor, or that gives a
// lid or hinge sensor none of the property the service reads is refused with the reason, and
// changes nothing.
TEST(SensorFeed, RefusedLinesSayWhy)
{
    sensors::Reset();
    std::string error;
    // One good reading sets lid0's 161 to 1, and every refused case below must leave it at 1.
    for (const char *line : {"lid lid0", "hinge h0", "orientation-sensor o0", "reading lid0 161=i32:1"})
        ASSERT_TRUE(sensors::ApplyFeedLine(line, &error)) << line << ": " << error;
    // Refusals cover values out of their type's range, an absent or wrong-kind sensor, a reading
    // without the property the service reads (161 for a lid, 162 for a hinge), and that property
    // given a non-numeric type. They also cover a number outside 32 bits once its fraction is cut,
    // and an id already in use.
    const struct {
        const char *line, *error;
    } cases[] = {
        {"reading lid0 161=u32:-1", "161=u32:-1: u32 takes a decimal whole number 0..4294967295"},
        {"reading lid0 161=u32:4294967296", "161=u32:4294967296: u32 takes a decimal whole number 0..4294967295"},
        {"reading lid0 161=i32:99999999999",
         "161=i32:99999999999: i32 takes a decimal whole number -2147483648..2147483647"},
        {"reading lid0 161=i32:-2147483649",
         "161=i32:-2147483649: i32 takes a decimal whole number -2147483648..2147483647"},
        {"reading lid0 161=i64:9223372036854775808",
         "161=i64:9223372036854775808: i64 takes a decimal whole number of 64 bits"},
        {"reading lid0 161=u64:-1", "161=u64:-1: u64 takes a decimal whole number 0..18446744073709551615"},
        {"reading lid0 161=f64:1e999", "161=f64:1e999: f64 takes a finite decimal number"},
        {"reading lid0 161=f64:nan", "161=f64:nan: f64 takes a finite decimal number"},
        {"reading lid0 161=bool:2", "161=bool:2: bool takes 0, 1, true or false"},
        {"reading lid9 161=i32:1", "no sensor lid9 (a lid, hinge or custom line adds it)"},
        {"reading o0 161=i32:1", "o0 is an orientation sensor: orientation o0 N gives its value"},
        {"reading lid0 162=i32:1", "lid sensor lid0 is read by property 161 (the lid mode); this reading has none"},
        {"reading h0 161=f64:100", "hinge sensor h0 is read by property 162 (the hinge angle); this reading has none"},
        // The property the service reads is a number; the service would make up a value for another type.
        {"reading h0 162=str:abc", "162=str:abc: property 162 (the hinge angle) takes i32, u32, i64 or f64"},
        {"reading h0 162=i32:100 162=bool:1", "162=bool:1: property 162 (the hinge angle) takes i32, u32, i64 or f64"},
        {"reading lid0 161=bool:true", "161=bool:true: property 161 (the lid mode) takes i32, u32, i64 or f64"},
        {"reading lid0 161=u64:1", "161=u64:1: property 161 (the lid mode) takes i32, u32, i64 or f64"},
        // A number the service cannot take as 32 bits: it would drop the reading without a word.
        {"reading h0 162=f64:1e300",
         "162=f64:1e300: property 162 (the hinge angle) must be within -2147483648..2147483647 (its fraction cut off)"},
        {"reading h0 162=f64:2147483648", "162=f64:2147483648: property 162 (the hinge angle) must be within "
                                          "-2147483648..2147483647 (its fraction cut off)"},
        {"reading h0 162=i64:4294967296",
         "162=i64:4294967296: property 162 (the hinge angle) must be within -2147483648..2147483647"},
        {"reading lid0 161=i64:-2147483649",
         "161=i64:-2147483649: property 161 (the lid mode) must be within -2147483648..2147483647"},
        {"orientation o9 1", "no sensor o9"},
        {"orientation lid0 1", "lid0 is not an orientation sensor (orientation-sensor lid0 adds one)"},
        {"orientation o0 6", "6: orientation takes a decimal whole number 0-5"},
        {"remove x9", "no sensor x9"},
        {"update x9", "no sensor x9"},
        {"lid h0", "a sensor h0 is there already"},
        {"custom {00000300-766D-4333-8262-27E82DD158B1} lid0", "a sensor lid0 is there already"},
    };
    for (const auto &c : cases) {
        error.clear();
        EXPECT_FALSE(sensors::ApplyFeedLine(c.line, &error)) << c.line;
        EXPECT_EQ(error, c.error) << c.line;
    }
    // The lid's reading is still the one good line's.
    auto reading =
        winrt::Windows::Devices::Sensors::Custom::CustomSensor::FromIdAsync(L"lid0").get().GetCurrentReading();
    int32_t v = 0;
    EXPECT_EQ(ParseSensorValue(reading.Properties(), 161, 0, &v), SensorValue::Value);
    EXPECT_EQ(v, 1);
    // The edges of each range are taken; a literal key naming 161 counts as the lid's property; the
    // properties the service does not read may be of any type.
    for (const char *line :
         {"reading lid0 161=i32:-2147483648", "reading lid0 161=u32:4294967295", "reading lid0 161=i32:1 7=bool:true",
          "reading lid0 {00000000-0000-0000-0000-000000000000},161=i32:1", "reading h0 162=f64:-2147483648.9",
          "reading h0 162=f64:2147483647.9", "reading h0 162=i64:2147483647",
          "reading h0 162=i64:100 163=str:x 164=u64:1",
          // A sensor of another interface: every property, of any type, by number or by name.
          "custom {11111111-2222-3333-4444-555555555555} c0", "reading c0 foo=str:bar",
          "reading c0 x=bool:true 7=u64:1", "reading c0 161=str:x 162=f64:1e300"})
        EXPECT_TRUE(sensors::ApplyFeedLine(line, &error)) << line << ": " << error;
    sensors::Reset();
}

// Whole numbers are decimal, leading zeros being only zeros ("0190" is 190, "0150" is not octal 104);
// any other form, hexadecimal included, is refused with the reason.
TEST(SensorFeed, NumbersAreDecimal)
{
    sensors::Reset();
    std::string error;
    ASSERT_TRUE(sensors::ApplyFeedLine("hinge h0", &error)) << error;
    const struct {
        const char *value;
        // Leading zeros only pad: 0150 is 150 and 0226 is 226. + is allowed on signed types. f64
        // 150.5 gives 150, and -1e2 gives -100 because f64 allows an exponent.
        int32_t angle;
    } taken[] = {
        {"i32:0226", 226}, {"i32:0150", 150}, {"i32:0190", 190},    {"i32:000", 0},      {"i32:-0010", -10},
        {"i32:+077", 77},  {"u32:00042", 42}, {"i64:0000150", 150}, {"f64:0150.5", 150}, {"f64:-1e2", -100},
    };
    for (const auto &c : taken) {
        const std::string line = std::string("reading h0 162=") + c.value;
        ASSERT_TRUE(sensors::ApplyFeedLine(line, &error)) << line << ": " << error;
        auto reading =
            winrt::Windows::Devices::Sensors::Custom::CustomSensor::FromIdAsync(L"h0").get().GetCurrentReading();
        int32_t v = 0;
        EXPECT_EQ(ParseSensorValue(reading.Properties(), 162, 0, &v), SensorValue::Value) << line;
        EXPECT_EQ(v, c.angle) << line;
    }
    // The reason text shared by the i32 refusals below.
    const std::string i32 = "i32 takes a decimal whole number -2147483648..2147483647";
    // Refused: hexadecimal in either case, binary, an exponent on a whole number, trailing
    // letters, a lone or doubled sign, + on an unsigned type, and hexadecimal floats.
    const struct {
        const char *what, *value;
        std::string error;
    } refused[] = {
        {"hexadecimal", "i32:0x96", "162=i32:0x96: " + i32},
        {"hexadecimal, capital X", "u32:0X10", "162=u32:0X10: u32 takes a decimal whole number 0..4294967295"},
        {"hexadecimal i64", "i64:0x7fffffffffffffff",
         "162=i64:0x7fffffffffffffff: i64 takes a decimal whole number of 64 bits"},
        {"binary", "i32:0b101", "162=i32:0b101: " + i32},
        {"exponent", "i32:1e3", "162=i32:1e3: " + i32},
        {"letters after the digits", "i32:12abc", "162=i32:12abc: " + i32},
        {"a sign alone", "i32:-", "162=i32:-: " + i32},
        {"two signs", "i32:+-5", "162=i32:+-5: " + i32},
        {"a sign on an unsigned type", "u32:+5", "162=u32:+5: u32 takes a decimal whole number 0..4294967295"},
        {"hexadecimal f64", "f64:0x96", "162=f64:0x96: f64 takes a finite decimal number"},
        {"hexadecimal f64 with exponent", "f64:0x1p4", "162=f64:0x1p4: f64 takes a finite decimal number"},
    };
    for (const auto &c : refused) {
        error.clear();
        EXPECT_FALSE(sensors::ApplyFeedLine(std::string("reading h0 162=") + c.value, &error)) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }
    sensors::Reset();
}

// The commands' own numbers (an orientation, a sleep's milliseconds) are read as readings' are:
// decimal with any leading zeros, in range; any other form, and any word after a command's own,
// refuses the line whole, with the reason.
TEST(SensorFeed, CommandNumbersAreDecimalAndNothingFollows)
{
    sensors::Reset();
    std::string error;
    for (const char *line : {"orientation-sensor o0", "lid l0"})
        ASSERT_TRUE(sensors::ApplyFeedLine(line, &error)) << line << ": " << error;
    // Reads o0's current orientation as an int, looked up by id.
    const auto orientation = [] {
        return int(winrt::Windows::Devices::Sensors::SimpleOrientationSensor::FromIdAsync(L"o0")
                       .get()
                       .GetCurrentOrientation());
    };
    const struct {
        const char *line;
        // The sleep lines leave the orientation at 2 from the line before. "sleep 0 \r" shows that
        // trailing spaces and CR are ignored.
        int now;
    } taken[] = {
        {"orientation o0 03", 3}, {"orientation o0 0005", 5},
        {"orientation o0 0", 0},  {"orientation o0 2 # turned over", 2},
        {"sleep 00", 2},          {"sleep 0 \r", 2},
    };
    for (const auto &c : taken) {
        ASSERT_TRUE(sensors::ApplyFeedLine(c.line, &error)) << c.line << ": " << error;
        EXPECT_EQ(orientation(), c.now) << c.line;
    }
    // Reason texts. When a value was given, the error starts with that value and ": ".
    const std::string o = "orientation takes a decimal whole number 0-5",
                      ms = "sleep takes milliseconds, a decimal whole number 0..600000";
    // 06 is refused by range (6 > 5), -0 for its sign, and a 20-digit number by range rather than
    // by wrapping. Extra words name the command's usage form and repeat what followed it, trailing
    // space trimmed.
    const struct {
        const char *what, *line;
        std::string error;
    } refused[] = {
        {"hexadecimal orientation", "orientation o0 0x3", "0x3: " + o},
        {"letters after the digit", "orientation o0 1x", "1x: " + o},
        {"a sign", "orientation o0 +1", "+1: " + o},
        {"minus zero", "orientation o0 -0", "-0: " + o},
        {"above the range", "orientation o0 06", "06: " + o},
        {"far above the range", "orientation o0 99999999999999999999", "99999999999999999999: " + o},
        {"no orientation", "orientation o0", o},
        {"a word after the orientation", "orientation o0 1 extra", "extra words after orientation ID N: extra"},
        {"a unit after the milliseconds", "sleep 10ms", "10ms: " + ms},
        {"an exponent", "sleep 1e3", "1e3: " + ms},
        {"hexadecimal milliseconds", "sleep 0x10", "0x10: " + ms},
        {"negative milliseconds", "sleep -1", "-1: " + ms},
        {"above the longest sleep", "sleep 600001", "600001: " + ms},
        {"no milliseconds", "sleep", ms},
        {"a word after the milliseconds", "sleep 0 ms", "extra words after sleep MS: ms"},
        {"a word after a lid", "lid l1 extra", "extra words after lid ID: extra"},
        {"a word after a hinge", "hinge h1 two words ", "extra words after hinge ID: two words"},
        {"a word after an orientation sensor", "orientation-sensor o1 x", "extra words after orientation-sensor ID: x"},
        {"a word after a custom sensor", "custom {11111111-2222-3333-4444-555555555555} c1 x",
         "extra words after custom {INTERFACE-GUID} ID: x"},
        {"a word after a removal", "remove l0 now", "extra words after remove ID: now"},
        {"a word after an update", "update l0 now", "extra words after update ID: now"},
    };
    for (const auto &c : refused) {
        error.clear();
        EXPECT_FALSE(sensors::ApplyFeedLine(c.line, &error)) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }
    // Nothing of a refused line was done: the orientation stands, no sensor came, none went.
    EXPECT_EQ(orientation(), 2);
    // These adds and the removal succeed only if no refused line made l1, h1, o1 or c1 or removed
    // l0.
    for (const char *line : {"lid l1", "hinge h1", "orientation-sensor o1",
                             "custom {11111111-2222-3333-4444-555555555555} c1", "remove l0"})
        EXPECT_TRUE(sensors::ApplyFeedLine(line, &error)) << line << ": " << error;
    sensors::Reset();
}

TEST(ThreadMessages, PostedMessagesComeBeforeQuit)
{
    DWORD id = 0;
    std::vector<UINT> got;
    // ready is set only after id is stored, so the main thread posts to a known thread id.
    std::atomic<bool> ready{false};
    std::thread t([&] {
        id = GetCurrentThreadId();
        ready = true;
        MSG msg;
        // GetMessageW returns 0 for WM_QUIT, which ends the loop. The quit message left in msg is
        // then recorded too.
        while (GetMessageW(&msg, nullptr, 0, 0) > 0)
            got.push_back(msg.message);
        got.push_back(msg.message);
    });
    while (!ready)
        std::this_thread::yield();
    EXPECT_TRUE(PostThreadMessageW(id, WM_APP + 1, 0, 0));
    EXPECT_TRUE(PostThreadMessageW(id, WM_QUIT, 0, 0));
    t.join();
    EXPECT_EQ(got, (std::vector<UINT>{WM_APP + 1, WM_QUIT}));
    MSG msg;
    // A non-null window handle is refused with -1.
    EXPECT_EQ(GetMessageW(&msg, reinterpret_cast<HWND>(1), 0, 0), -1) << "only thread messages are served";
}

TEST(SensorFeed, FeedMadeAfterTheStartIsStillRead)
{
    sensors::Reset();
    char dir[] = "/tmp/camlumen-feed-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/feed";
    bool seen = false;
    std::atomic<bool> openFailed{false};
    // The sink receives the debug output. The "cannot open (" line shows the feed has tried the
    // missing file at least once.
    platform::SetDebugOutputSink([&](const std::wstring &text) {
        if (text.find(L"cannot open (") != std::wstring::npos) openFailed = true;
    });
    {
        sensors::SensorFeed feed(path);
        EXPECT_TRUE(testsupport::WaitUntil([&] { return openFailed.load(); }));
        // The feed is written under another name and renamed into place, so the reader only ever
        // sees the whole file.
        std::ofstream(path + ".new") << "lid late0\n";
        EXPECT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
        // Waits for a later retry to open the file and apply "lid late0".
        seen = testsupport::WaitUntil(
            [] { return bool(winrt::Windows::Devices::Sensors::Custom::CustomSensor::FromIdAsync(L"late0").get()); });
    }
    // The sink is cleared after the feed is destroyed, before the variables the lambda captured go
    // out of scope.
    platform::SetDebugOutputSink(nullptr);
    EXPECT_TRUE(seen) << "a feed missing at start is opened once it exists";
    std::remove(path.c_str());
    rmdir(dir);
    sensors::Reset();
}

TEST(DebugOutput, EachCallEndsItsLineOnStandardError)
{
    // With no sink, output goes to standard error.
    platform::SetDebugOutputSink(nullptr);
    testing::internal::CaptureStderr();
    OutputDebugStringA("first");
    OutputDebugStringA("second\n");
    OutputDebugStringW(L"third\r\n");
    OutputDebugStringA("");
    // Each call adds a newline unless its text already ends with one ("third\r\n" is kept as is).
    // The empty string writes nothing.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "first\nsecond\nthird\r\n");
}

} // namespace
