/*
 * Tests the trace logging layer by capturing what each writer sends to a ScopedDmftTrace session.
 * It checks the level and flag gate, the formatted text and its length limits, the binary argument
 * shapes, the function and timer scopes, the hex dump and the event log. A FakeClock installed
 * through ClockScope fixes the local time and moves elapsed time only when a test asks, so every
 * time and duration in a record is exact. Records are read either as raw argument byte vectors,
 * decoded with U32 and Text, or as text lines through Lines(). The last test runs four writer
 * threads while the session setting keeps switching.
 */
#include <atomic>
#include <cstring>
#include <thread>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <platform/clock.h>
#include <winbase.h>

#include "support/core_trace.h"
#include "runtime/logging.h"

namespace
{

// Time stands still unless the test moves it.
class FakeClock : public platform::Clock
{
  public:
    // Returns m_ns as it stands, so elapsed time changes only through Advance or Sleep.
    int64_t MonotonicNs() override { return m_ns; }
    // Derives minute, second and millisecond from m_ns and leaves every other field zero except
    // the year. From the start value 754,567,000,000 ns: 754567000000 / 60e9 = 12 minutes, 754 %
    // 60 = 34 seconds, 754567 % 1000 = 567 ms.
    void LocalTime(SYSTEMTIME *st) override
    {
        *st = {};
        st->wYear = 2026;
        st->wMinute = WORD(m_ns / 60000000000 % 60);
        st->wSecond = WORD(m_ns / 1000000000 % 60);
        st->wMilliseconds = WORD(m_ns / 1000000 % 1000);
    }
    // Moves time forward instead of blocking, so code that sleeps returns at once with the clock
    // advanced by the wait.
    void Sleep(DWORD ms) override { m_ns += int64_t(ms) * 1000000; }
    void Advance(int64_t ns) { m_ns += ns; }

  private:
    // (12 * 60 + 34) * 1e9 + 567e6 = 754,567,000,000 ns.
    int64_t m_ns = (12 * 60 + 34) * 1000000000ll + 567000000; // 12:34.567 past the hour
};

// Installs the fake clock for the scope's lifetime. Declare it before the session and the scopes
// that read the clock, so it is destroyed after them.
class ClockScope
{
  public:
    ClockScope() { platform::SetClock(&clock); }
    ~ClockScope() { platform::SetClock(nullptr); }
    FakeClock clock;
};

// Reads a 4-byte argument. Any other size records a test failure and returns 0.
uint32_t U32(const std::vector<uint8_t> &b)
{
    uint32_t v = 0;
    EXPECT_EQ(b.size(), 4u);
    if (b.size() == 4) std::memcpy(&v, b.data(), 4);
    return v;
}

// Keeps every byte, including a terminating NUL, so the expected string must be built with an
// explicit length to match it.
std::string Text(const std::vector<uint8_t> &b)
{
    return std::string(b.begin(), b.end());
}

// Pairs a writer with the message number its records carry, so a case can pick the writer by
// number alone.
struct Writer {
    const char *name;
    USHORT number;
    void (*write)();
};

// FunctionTrace only creates and destroys a scope here. Its entry record is number 13 and its exit
// record is 14.
const Writer kWriters[] = {
    {"LogPrint", 10, [] { LogPrint("<DMFT> value %d\n", 7); }},
    {"LogError", 11, [] { LogError("<DMFT> value %d\n", 7); }},
    {"LogPrintW", 12, [] { LogPrintW(L"<DMFT> value %d\n", 7); }},
    {"FunctionTrace", 13, [] { FunctionTrace trace("Widget::Run"); }},
};

} // namespace

TEST(LoggingGate, EachWriterFollowsItsFlagAndLevel)
{
    struct Case {
        bool enabled;
        UCHAR level;
        ULONG flags;
        USHORT number; // writer
        bool sent;
    } cases[] = {
        {false, 5, 0xFFFFFFFF, 10, false}, {true, 4, 0x01, 10, true},  {true, 3, 0x01, 10, false},
        {true, 5, 0x20, 10, false},        {true, 2, 0x20, 11, true},  {true, 1, 0x20, 11, false},
        {true, 5, 0x01, 11, false},        {true, 4, 0x01, 12, true},  {true, 3, 0xFFFFFFFF, 12, false},
        {true, 4, 0x10, 13, true},         {true, 3, 0x10, 13, false}, {true, 5, 0x01, 13, false},
    };
    // The table expects LogPrint and LogPrintW out at level 4 with flag 0x01 but not at level 3.
    // It expects LogError out at level 2 with 0x20 but not at level 1, and not with 0x01 alone.
    // FunctionTrace goes out at level 4 with 0x10. A disabled session sends nothing, even with
    // every flag set.
    for (const auto &c : cases) {
        // Each case opens its own session, so no record carries over from the case before it.
        ScopedDmftTrace trace(c.level, c.flags);
        if (!c.enabled) trace.Off();
        const Writer *writer = nullptr;
        for (const auto &w : kWriters)
            if (w.number == c.number) writer = &w;
        writer->write();
        // Counts only logging records with the writer's own number, so FunctionTrace's exit record
        // (14) does not count.
        size_t sent = trace.Records(TraceMsgGuidLogging, c.number).size();
        EXPECT_EQ(sent, c.sent ? 1u : 0u) << writer->name << " enabled=" << c.enabled << " level=" << int(c.level)
                                          << " flags=0x" << std::hex << c.flags;
    }
}

TEST(LoggingGate, NothingIsSentOutsideRegistration)
{
    ScopedDmftTrace trace;
    // Writes made while the provider is unregistered are dropped rather than queued: after
    // registering again, only "back" arrives.
    UnregisterTraceProvider();
    LogPrint("after removal\n");
    LogError("after removal\n");
    EXPECT_TRUE(trace.Records().empty());
    RegisterTraceProvider(); // the session still enables the provider: it is on again
    LogPrint("back\n");
    EXPECT_EQ(trace.Lines(), std::vector<std::string>{"back"});
}

TEST(LoggingText, MessagesCarryTheFormattedLineWithItsTerminator)
{
    ScopedDmftTrace trace;
    // 0x80004005 is the value of E_FAIL.
    LogPrint("<DMFT> %s %d: failed error hr = 0x%08X\n", "file.cpp", 12, 0x80004005u);
    LogPrintW(L"<DMFT> %ls=%d\n", L"w\u00e9", 3);
    auto records = trace.Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].messageFlags, ULONG(0x2B));
    EXPECT_EQ(records[0].messageGuid, TraceMsgGuidLogging);
    ASSERT_EQ(records[0].args.size(), 1u);
    // The line is 49 characters; the argument adds the NUL, giving 50 bytes.
    EXPECT_EQ(Text(records[0].args[0]), std::string("<DMFT> file.cpp 12: failed error hr = 0x80004005\n", 50));
    // Wide text: (characters + 1) * sizeof(WCHAR) bytes.
    ASSERT_EQ(records[1].args.size(), 1u);
    EXPECT_EQ(records[1].args[0].size(), (std::wcslen(L"<DMFT> w\u00e9=3\n") + 1) * sizeof(WCHAR));
    // The text form drops the trailing newline that the argument keeps.
    EXPECT_EQ(records[1].text, "<DMFT> w\xC3\xA9=3");
}

TEST(LoggingText, FailureReportsNameFileLineAndCode)
{
    ScopedDmftTrace trace;
    // __LINE__ + 1 is the line of LOG_FAILED; LOG_NULLPTR sits one line below, hence line + 1.
    const int line = __LINE__ + 1;
    LOG_FAILED(E_FAIL);
    LOG_NULLPTR(E_INVALIDARG);
    auto lines = trace.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              std::string("<DMFT> ") + __FILE__ + " " + std::to_string(line) + ": failed error hr = 0x80004005");
    EXPECT_EQ(lines[1],
              std::string("<DMFT> ") + __FILE__ + " " + std::to_string(line + 1) + ": nullptr error hr = 0x80070057");
}

namespace
{
int g_calls = 0;
// Counts calls so the test can see that the macro evaluates its argument exactly once.
HRESULT Answer(HRESULT hr)
{
    ++g_calls;
    return hr;
}
int g_failedReturnLine = 0;
HRESULT ReturnIfFailed(HRESULT hr)
{
    // Records the line of the macro below, which the logged failure must name.
    g_failedReturnLine = __LINE__ + 1;
    RETURN_IF_FAILED_LOGGED(Answer(hr));
    // Differs from S_OK, so when S_OK is given, getting S_FALSE back shows the macro fell through
    // instead of returning.
    return S_FALSE;
}
} // namespace

TEST(LoggingText, FailedReturnLogsTheFailureLineAtTheCallersLine)
{
    struct Case {
        const char *name;
        HRESULT given, returned;
        std::vector<std::string> lines;
    } cases[] = {
        {"success passes", S_OK, S_FALSE, {}},
        {"success code passes", S_FALSE, S_FALSE, {}},
        {"failure returns it", E_ACCESSDENIED, E_ACCESSDENIED, {"failed error hr = 0x80070005"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScopedDmftTrace trace;
        g_calls = 0;
        EXPECT_EQ(ReturnIfFailed(c.given), c.returned);
        EXPECT_EQ(g_calls, 1);
        std::vector<std::string> expected;
        for (const std::string &tail : c.lines)
            expected.push_back(std::string("<DMFT> ") + __FILE__ + " " + std::to_string(g_failedReturnLine) + ": " +
                               tail);
        EXPECT_EQ(trace.Lines(), expected);
    }
}

TEST(LoggingText, NarrowAndWideLinesAreCutAtTheirLimits)
{
    ScopedDmftTrace trace;
    // kept = min(length, 1023), and the argument adds one terminator byte. 1500 keeps 1023
    // characters in 1024 bytes, while 1022 passes whole in 1023 bytes.
    for (size_t length : {size_t(1), size_t(1022), size_t(1023), size_t(1024), size_t(1500)}) {
        trace.Clear();
        std::string line(length, 'n');
        LogPrint("%s", line.c_str());
        auto records = trace.Records(TraceMsgGuidLogging, 10);
        ASSERT_EQ(records.size(), 1u);
        size_t kept = std::min(length, size_t(1023));
        EXPECT_EQ(records[0].args[0].size(), kept + 1) << length;
        EXPECT_EQ(records[0].text, line.substr(0, kept)) << length;
    }
    // The wide limit is 254 characters plus a terminator. 300 keeps 254 characters, sent as 255
    // WCHARs.
    for (size_t length : {size_t(1), size_t(253), size_t(254), size_t(255), size_t(300)}) {
        trace.Clear();
        std::wstring line(length, L'w');
        LogPrintW(L"%ls", line.c_str());
        auto records = trace.Records(TraceMsgGuidLogging, 12);
        ASSERT_EQ(records.size(), 1u);
        size_t kept = std::min(length, size_t(254));
        EXPECT_EQ(records[0].args[0].size(), (kept + 1) * sizeof(WCHAR)) << length;
        EXPECT_EQ(records[0].text, std::string(kept, 'w')) << length;
    }
}

TEST(LoggingText, NullTextsAreSentAsNULL)
{
    ScopedDmftTrace trace;
    // A null text is sent as the literal NULL with its terminator, five units in both the narrow
    // and the wide form.
    TraceText(TraceLogger(), 10, nullptr);
    TraceTextW(TraceLogger(), 12, TraceMsgGuidLogging, nullptr);
    auto records = trace.Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].args[0], std::vector<uint8_t>({'N', 'U', 'L', 'L', 0}));
    EXPECT_EQ(records[1].args[0].size(), 5 * sizeof(WCHAR));
    EXPECT_EQ(records[1].text, "NULL");
}

namespace
{
// Declared in the unnamed namespace, so the qualified name in the prefix includes that namespace's
// spelling.
struct Widget2 {
    int Member(int a, const char *) const
    {
        LOG_PREFIXED("a=%d", a);
        return a;
    }
    // The expected name is operator() followed directly by @, with no template argument list.
    template <class T> void operator()(T) const { LOG_PREFIXED("call"); }
};
} // namespace

TEST(LoggingText, PrefixedLinesCarryTheQualifiedNameOnly)
{
    ScopedDmftTrace trace;
    Widget2().Member(3, "x");
    Widget2()(1);
    auto lines = trace.Lines();
    ASSERT_EQ(lines.size(), 2u);
    // The compilers spell the unnamed namespace differently; the rest is the same.
    const std::string anonymous = R"(\]\[(\{anonymous\}|\(anonymous namespace\))::Widget2::)";
    EXPECT_TRUE(std::regex_search(lines[0], std::regex(anonymous + "Member@"))) << lines[0];
    // The message follows the prefix after a single space.
    EXPECT_EQ(lines[0].substr(lines[0].size() - 4), " a=3");
    EXPECT_TRUE(std::regex_search(lines[1], std::regex(anonymous + R"(operator\(\)@)"))) << lines[1];
}

TEST(LoggingText, PrefixedLinesNameTheMethodAndLine)
{
    struct Widget {
        static void Method() { LOG_PREFIXED("x=%d", 5); }
    };
    ScopedDmftTrace trace;
    Widget::Method();
    auto lines = trace.Lines();
    ASSERT_EQ(lines.size(), 1u);
    // A bracketed number of at least five digits, a bracketed time of two, two and three digits,
    // and then the name. The .* accepts whatever enclosing names the compiler puts before the
    // local struct.
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\[\d{5,}\]\[\d\d:\d\d:\d\d\d\]\[.*Widget::Method@\d+\] x=5)")))
        << lines[0];
}

TEST(LoggingWriters, TraceShapesOfTheExtensionUnit)
{
    ScopedDmftTrace trace;
    // Number 11 under the extension-unit guid, with the two integers as separate 4-byte arguments.
    TraceIntExt(TraceLogger(), 11, 3, 4);
    // 0x1FFFFFFFF needs 33 bits, so the mask must travel as an 8-byte argument.
    TraceNodeMask(TraceLogger(), 2, 0x1FFFFFFFFull, 33);
    auto records = trace.Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].messageGuid, TraceMsgGuidExtUnit);
    EXPECT_EQ(records[0].number, 11);
    EXPECT_EQ(U32(records[0].args[0]), 3u);
    EXPECT_EQ(U32(records[0].args[1]), 4u);
    EXPECT_EQ(records[1].number, 13);
    ASSERT_EQ(records[1].args.size(), 3u);
    EXPECT_EQ(records[1].args[1].size(), 8u);
    EXPECT_EQ(records[1].text, "<ExtUnit> node 2 control mask 0x1FFFFFFFF, 33 controls");
}

TEST(FunctionTraceScope, EntryAndExitCarryTimeNameAndElapsed)
{
    ClockScope time;
    // Level and flag chosen so that FunctionTrace records pass the gate.
    ScopedDmftTrace trace(TRACE_LEVEL_INFORMATION, TRACE_FLAG_FUNCTION);
    {
        FunctionTrace scope("CZdDMFT::InitializeTransform");
        // 25 ms pass inside the scope, which the exit record reports as its elapsed time.
        time.clock.Advance(25 * 1000000ll);
    }
    auto enter = trace.Records(TraceMsgGuidLogging, 13);
    auto leave = trace.Records(TraceMsgGuidLogging, 14);
    ASSERT_EQ(enter.size(), 1u);
    ASSERT_EQ(leave.size(), 1u);
    // Entry carries thread id, minute, second, millisecond and name; exit adds the elapsed
    // milliseconds as a sixth argument.
    ASSERT_EQ(enter[0].args.size(), 5u);
    ASSERT_EQ(leave[0].args.size(), 6u);
    EXPECT_EQ(U32(enter[0].args[0]), GetCurrentThreadId());
    EXPECT_EQ(U32(enter[0].args[1]), 12u);
    EXPECT_EQ(U32(enter[0].args[2]), 34u);
    EXPECT_EQ(U32(enter[0].args[3]), 567u);
    // The name is 28 characters plus NUL, so 29 bytes.
    EXPECT_EQ(Text(enter[0].args[4]), std::string("CZdDMFT::InitializeTransform", 29));
    // 567 + 25 = 592: the exit time is read after the advance.
    EXPECT_EQ(U32(leave[0].args[3]), 592u);
    EXPECT_EQ(leave[0].args[4], enter[0].args[4]);
    EXPECT_EQ(U32(leave[0].args[5]), 25u);
    // Compares only from the "<--" marker, skipping the time prefix.
    EXPECT_EQ(leave[0].text.substr(leave[0].text.find("<--")), "<-- CZdDMFT::InitializeTransform (25 ms)");
}

TEST(TimerScope, WritesTheShortOrTheResultForm)
{
    struct Case {
        bool set;
        HRESULT hr;
        const char *expected;
    } cases[] = {
        {false, S_OK, "<Timer> GetProperty ZDR_EXT_ROI_CTL elapsed 12.50 ms."},
        {true, E_FAIL, "<Timer> GetProperty ZDR_EXT_ROI_CTL elapsed 12.50 ms; hr=0x80004005 (FAILED)."},
        {true, S_OK, "<Timer> GetProperty ZDR_EXT_ROI_CTL elapsed 12.50 ms; hr=0x00000000 (SUCCEEDED)."},
        {true, S_FALSE, "<Timer> GetProperty ZDR_EXT_ROI_CTL elapsed 12.50 ms; hr=0x00000001 (SUCCEEDED)."},
    };
    for (const auto &c : cases) {
        // A fresh clock and session for each case. The clock comes first, so it outlives the
        // timer.
        ClockScope time;
        ScopedDmftTrace trace;
        {
            Timer timer("GetProperty ZDR_EXT_ROI_CTL");
            // Without SetResult the timer writes the short form; with it, the hex result and
            // FAILED or SUCCEEDED, S_FALSE counting as success.
            if (c.set) timer.SetResult(c.hr);
            // 12,500,000 ns is 12.5 ms, printed with two decimals as 12.50.
            time.clock.Advance(12500000);
        }
        EXPECT_EQ(trace.Lines(), std::vector<std::string>{c.expected});
    }
}

TEST(HexDump, SixteenBytesPerLine)
{
    uint8_t bytes[40];
    // Byte i is i * 7, so byte 15 is 105 = 0x69 and byte 16 is 112 = 0x70.
    for (int i = 0; i < 40; ++i)
        bytes[i] = uint8_t(i * 7);
    ScopedDmftTrace trace;
    LogHexDump(bytes, 16);
    auto lines = trace.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "<DMFT> 00 07 0E 15 1C 23 2A 31 38 3F 46 4D 54 5B 62 69 ");

    trace.Clear();
    // Seventeen bytes give one full line and then a line holding byte 16 alone.
    LogHexDump(bytes, 17);
    lines = trace.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "<DMFT> 70 ");

    trace.Clear();
    // A zero count, a negative count and a null buffer each log nothing.
    LogHexDump(bytes, 0);
    LogHexDump(bytes, -3);
    LogHexDump(nullptr, 4);
    EXPECT_TRUE(trace.Lines().empty());
}

TEST(EventLogWriter, OneLineUnderItsSource)
{
    platform::EventLogCapture capture;
    std::wstring longText(600, L'e');
    LogEvent(EVENTLOG_INFORMATION_TYPE, L"camera %d: %ls", 1, longText.c_str());
    auto records = capture.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].source, "zddmft_log");
    ASSERT_EQ(records[0].strings.size(), 1u);
    // "camera 1: " plus 600 'e' is 610 characters; the stored string is cut to 510.
    EXPECT_EQ(records[0].strings[0].size(), 510u);
    EXPECT_EQ(records[0].strings[0].substr(0, 12), "camera 1: ee");
}

TEST(LoggingConcurrency, WritersRunWhileTheControllerChangesTheSetting)
{
    // The session starts narrow and the loop below widens and disables it while the writers run.
    ScopedDmftTrace trace(TRACE_LEVEL_INFORMATION, TRACE_FLAG_GENERAL);
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&, t] {
            // stop is read on every pass, so each writer finishes its current lines and then ends.
            for (int i = 0; !stop; ++i) {
                LogPrint("<DMFT> writer %d line %d\n", t, i);
                LogPrintW(L"<DMFT> writer %d line %d\n", t, i);
                FunctionTrace scope("Writer::Run");
            }
        });
    // Odd passes switch the session off and even passes enable every flag at the verbose level, 25
    // times each.
    for (int i = 0; i < 50; ++i) {
        if (i % 2)
            trace.Off();
        else
            trace.Set(TRACE_LEVEL_VERBOSE, 0xFFFFFFFF);
        std::this_thread::yield();
    }
    stop = true;
    // All writers are joined before the lines are read, so none is still writing.
    for (auto &w : writers)
        w.join();
    // Whatever got through while the setting changed must be a line that starts with the writer's
    // prefix.
    for (const auto &line : trace.Lines())
        EXPECT_EQ(line.rfind("<DMFT> writer ", 0), 0u) << line;
}
