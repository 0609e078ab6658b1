/*
 * Tests the tracing layer: a provider registers the Control callback with RegisterTraceGuidsW, the
 * platform helpers enable, disable or release it, and TraceMessage calls are captured, rendered
 * from registered formats or written to a file sink. The TraceSession fixture owns one
 * registration and a ProviderState that Control updates, so a test checks enable counts, level,
 * flags and logger handle right after each controller call. TearDown unregisters and disables
 * kControl, so the next test's registration is not enabled by settings this test made. The format,
 * event log and capture tests call the layer's functions directly, without the fixture.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <evntrace.h>
#include <platform/trace.h>
#include <winbase.h>
#include <windows.h>

namespace
{

DEFINE_GUID(kControl, 0x11111111, 0x2222, 0x3333, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55);
DEFINE_GUID(kMessages, 0xAAAAAAAA, 0xBBBB, 0xCCCC, 0xDD, 0xDD, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0x01);

// Written only by Control. logger stays 0 until an enable arrives, and the tests use it as the
// handle they pass to TraceMessage.
struct ProviderState {
    int enables = 0;
    int disables = 0;
    TRACEHANDLE logger = 0;
    UCHAR level = 0;
    ULONG flags = 0;
};

// Control callback, with the fixture's ProviderState as context. On an enable it counts the call
// and reads logger, level and flags through the buffer's logger handle. On a disable it counts the
// call and zeroes logger. It ignores other codes and returns ERROR_SUCCESS in every case.
ULONG WINAPI Control(WMIDPREQUESTCODE code, PVOID context, ULONG *, PVOID buffer)
{
    auto *state = static_cast<ProviderState *>(context);
    if (code == WMI_ENABLE_EVENTS) {
        ++state->enables;
        state->logger = GetTraceLoggerHandle(buffer);
        state->level = GetTraceEnableLevel(state->logger);
        state->flags = GetTraceEnableFlags(state->logger);
    } else if (code == WMI_DISABLE_EVENTS) {
        ++state->disables;
        state->logger = 0;
    }
    return ERROR_SUCCESS;
}

class TraceSession : public ::testing::Test
{
  protected:
    void TearDown() override
    {
        // The handle is non-zero only while this test still holds a registration. The
        // controller-changes test unregisters on its own and zeroes the handle, so it is not
        // unregistered twice.
        if (m_registration) UnregisterTraceGuids(m_registration);
        // Clears the enable this test may have set, so a later test's Register does not get an
        // enable callback at once.
        platform::DisableTraceProvider(kControl);
    }
    void Register()
    {
        // Stores the handle for TearDown. If an enable is already pending for kControl, Control
        // runs during this call, as the first test shows.
        ASSERT_EQ(RegisterTraceGuidsW(Control, &m_state, &kControl, 0, nullptr, nullptr, nullptr, &m_registration),
                  ULONG(ERROR_SUCCESS));
    }
    ProviderState m_state;
    TRACEHANDLE m_registration = 0;
};

// Copies n raw bytes from p in memory order, so integers keep the host's byte order. For a string
// literal, n must count the terminator to match what TraceMessage was given.
std::vector<uint8_t> Bytes(const void *p, size_t n)
{
    auto *b = static_cast<const uint8_t *>(p);
    return {b, b + n};
}

} // namespace

TEST_F(TraceSession, EnableBeforeRegistrationReachesTheCallbackAtRegistration)
{
    // The enable is made before any provider exists and is kept. Register then delivers it: one
    // enable with level 4, flags 0x21 and a non-zero logger.
    platform::EnableTraceProvider(kControl, 4, 0x21);
    Register();
    EXPECT_EQ(m_state.enables, 1);
    EXPECT_EQ(m_state.level, 4);
    EXPECT_EQ(m_state.flags, 0x21u);
    EXPECT_NE(m_state.logger, 0u);
}

TEST_F(TraceSession, ControllerChangesReachTheCallbackUntilUnregistered)
{
    Register();
    EXPECT_EQ(m_state.enables, 0);
    EXPECT_TRUE(platform::IsTraceProviderRegistered(kControl));
    // Each enable reaches the callback before EnableTraceProvider returns, so the counts can be
    // checked right after it. The second enable replaces level 5 with 2.
    platform::EnableTraceProvider(kControl, 5, 0xFFFFFFFF);
    EXPECT_EQ(m_state.enables, 1);
    EXPECT_EQ(m_state.level, 5);
    EXPECT_EQ(m_state.flags, 0xFFFFFFFFu);
    platform::EnableTraceProvider(kControl, 2, 0x20);
    EXPECT_EQ(m_state.enables, 2);
    EXPECT_EQ(m_state.level, 2);
    platform::DisableTraceProvider(kControl);
    EXPECT_EQ(m_state.disables, 1);

    ASSERT_EQ(UnregisterTraceGuids(m_registration), ULONG(ERROR_SUCCESS));
    // Zeroed so TearDown does not unregister it again. After unregistering, an enable reaches no
    // callback and enables stays at 2.
    m_registration = 0;
    EXPECT_FALSE(platform::IsTraceProviderRegistered(kControl));
    platform::EnableTraceProvider(kControl, 5, 1);
    EXPECT_EQ(m_state.enables, 2);
}

TEST_F(TraceSession, ReleaseGivesTheProviderBackToTheEnvironmentsSetting)
{
    // This test process sets no CAMLUMEN_TRACE: the environment's setting is "off".
    UCHAR level = 0;
    ULONG flags = 0;
    ASSERT_FALSE(platform::EnvironmentTraceSetting(&level, &flags));
    // Clears whatever setting earlier tests left on kControl, so the registration below sees
    // neither an enable nor a disable.
    platform::ReleaseTraceProvider(kControl); // what earlier tests left
    Register();
    EXPECT_EQ(m_state.enables + m_state.disables, 0);
    platform::EnableTraceProvider(kControl, 4, 0x01);
    // Releasing an enable that this test made hands the provider back to the environment's "off".
    // The callback therefore gets exactly one disable.
    platform::ReleaseTraceProvider(kControl);
    EXPECT_EQ(m_state.enables, 1);
    EXPECT_EQ(m_state.disables, 1);
    platform::ReleaseTraceProvider(kControl); // nothing of ours left to end: the provider hears nothing
    EXPECT_EQ(m_state.enables + m_state.disables, 2);
}

TEST_F(TraceSession, MessagesCarryTheirArgumentsAsBytes)
{
    // Enabling first makes Register fill m_state.logger, the handle the TraceMessage call below
    // needs.
    platform::EnableTraceProvider(kControl, 5, 1);
    Register();
    platform::TraceCapture capture;
    const char *text = "hello";
    uint32_t value = 0xDEADBEEF;
    uint64_t wide = 0x0102030405060708ull;
    // Arguments are pointer/length pairs ended by nullptr: 6 bytes of "hello" with its terminator,
    // then 4 bytes and 8 bytes. 0x2B is the record's messageFlags and 17 is its number.
    ASSERT_EQ(TraceMessage(m_state.logger, 0x2B, &kMessages, 17, text, strlen(text) + 1, &value, sizeof(value), &wide,
                           sizeof(wide), nullptr),
              ULONG(ERROR_SUCCESS));
    auto records = capture.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].messageGuid, kMessages);
    EXPECT_EQ(records[0].number, 17);
    EXPECT_EQ(records[0].messageFlags, 0x2Bu);
    ASSERT_EQ(records[0].args.size(), 3u);
    EXPECT_EQ(records[0].args[0], Bytes("hello", 6));
    EXPECT_EQ(records[0].args[1], Bytes(&value, 4));
    // On a little-endian host 0xDEADBEEF is stored as EF BE AD DE and the 64-bit value as 08 07
    // ... 01. That is the byte order the fallback text prints.
    EXPECT_EQ(records[0].args[2], Bytes(&wide, 8));
    // No format registered: GUID, number and the argument bytes.
    EXPECT_EQ(records[0].text, "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEE01} #17 68656C6C6F00 EFBEADDE 0807060504030201");
}

TEST_F(TraceSession, AnInvalidLoggerHandleIsRefused)
{
    platform::TraceCapture capture;
    // Handle 0 and a value that GetTraceLoggerHandle never returned are both refused with
    // ERROR_INVALID_HANDLE. Neither leaves a record.
    EXPECT_EQ(TraceMessage(0, 0x2B, &kMessages, 10, nullptr), ULONG(ERROR_INVALID_HANDLE));
    EXPECT_EQ(TraceMessage(12345, 0x2B, &kMessages, 10, nullptr), ULONG(ERROR_INVALID_HANDLE));
    EXPECT_TRUE(capture.Records().empty());
    // A null enable buffer gives INVALID_PROCESSTRACE_HANDLE, not 0.
    EXPECT_EQ(GetTraceLoggerHandle(nullptr), INVALID_PROCESSTRACE_HANDLE);
}

TEST(TraceFormat, RendersEachConversionFromItsArgument)
{
    const int32_t negative = -7;
    const uint32_t hex = 0xBEEF;
    const uint64_t big = 0x123456789ABCull;
    const wchar_t *wide = L"w\u00e9de";
    // %d and %u read the same 4 bytes of -7: signed gives -7 and unsigned gives 4294967289 (2^32 -
    // 7). A trailing newline in the format is dropped. %ls and %S read wide text and produce
    // UTF-8. A conversion with no argument shows <missing>, and an 8-byte argument for %u shows
    // <bad arg>. A string without a terminator stops at its byte count ("no t" from 4 bytes).
    struct Case {
        const char *format;
        std::vector<std::vector<uint8_t>> args;
        const char *expected;
    } cases[] = {
        {"<T> %s end\n", {Bytes("line", 5)}, "<T> line end"},
        {"%ls|%S",
         {Bytes(wide, (wcslen(wide) + 1) * sizeof(wchar_t)), Bytes(wide, (wcslen(wide) + 1) * sizeof(wchar_t))},
         "w\xC3\xA9"
         "de|w\xC3\xA9"
         "de"},
        {"%d %u 0x%08X", {Bytes(&negative, 4), Bytes(&negative, 4), Bytes(&hex, 4)}, "-7 4294967289 0x0000BEEF"},
        {"%llX %llu", {Bytes(&big, 8), Bytes(&big, 8)}, "123456789ABC 20015998343868"},
        {"100%% %5s|", {Bytes("ab", 3)}, "100%    ab|"},
        {"%u and %u", {Bytes(&hex, 4)}, "48879 and <missing>"},
        {"%u", {Bytes(&big, 8)}, "<bad arg>"},
        {"%s", {Bytes("no terminator", 4)}, "no t"},
    };
    // The number goes up by one per case, so each case has its own (GUID, number) key.
    USHORT number = 100;
    for (const auto &c : cases) {
        TRACE_MESSAGE_FORMAT format{kMessages, number, c.format};
        ASSERT_EQ(TraceRegisterMessageFormats(&format, 1), ULONG(ERROR_SUCCESS));
        EXPECT_EQ(platform::RenderTraceMessage(kMessages, number, c.args), c.expected) << c.format;
        ++number;
    }
}

// A module that registered formats may be unloaded: its texts must not be needed afterwards
// (ASan watches the freed copy).
TEST(TraceFormats, TextsOutliveTheRegistrantsMemory)
{
    // The format text lives in a heap buffer that is freed before rendering. Rendering "kept %u"
    // with 7 must therefore use a copy the layer keeps itself.
    auto text = std::make_unique<char[]>(16);
    std::strcpy(text.get(), "kept %u");
    TRACE_MESSAGE_FORMAT format{kMessages, 300, text.get()};
    ASSERT_EQ(TraceRegisterMessageFormats(&format, 1), ULONG(ERROR_SUCCESS));
    text.reset();
    uint32_t v = 7;
    EXPECT_EQ(platform::RenderTraceMessage(kMessages, 300, {Bytes(&v, sizeof(v))}), "kept 7");
}

TEST_F(TraceSession, FileSinkGetsOneLinePerMessageAndRefusesLinks)
{
    // mkdtemp fills in XXXXXX in place, so dir holds the real folder name for the paths below.
    char dir[] = "/tmp/trace_testXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string file = std::string(dir) + "/trace.log";
    std::string link = std::string(dir) + "/link.log";

    // The sink is set before the provider is enabled, so every message from here on goes to
    // trace.log as one line.
    ASSERT_TRUE(platform::SetTraceSink(file));
    platform::EnableTraceProvider(kControl, 5, 1);
    Register();
    TRACE_MESSAGE_FORMAT format{kMessages, 50, "line %u"};
    TraceRegisterMessageFormats(&format, 1);
    for (uint32_t i = 0; i < 3; ++i)
        TraceMessage(m_state.logger, 0x2B, &kMessages, 50, &i, sizeof(i), nullptr);
    // An empty path ends the file sink. The message carrying 9 below must not reach the file.
    ASSERT_TRUE(platform::SetTraceSink(""));
    uint32_t late = 9;
    TraceMessage(m_state.logger, 0x2B, &kMessages, 50, &late, sizeof(late), nullptr);

    std::ifstream in(file);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), "line 0\nline 1\nline 2\n");

    // A symbolic link to the log is refused as a sink, so SetTraceSink(link) returns false. The
    // files and the folder are then removed.
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    EXPECT_FALSE(platform::SetTraceSink(link));
    unlink(link.c_str());
    unlink(file.c_str());
    rmdir(dir);
}

TEST(EventLog, ReportsReachTheCaptureAndHandlesAreChecked)
{
    // Collects events reported while it lives.
    platform::EventLogCapture capture;
    HANDLE source = RegisterEventSourceW(nullptr, L"camlumen_test");
    ASSERT_NE(source, nullptr);
    LPCWSTR strings[] = {L"first", L"second"};
    EXPECT_TRUE(ReportEventW(source, EVENTLOG_INFORMATION_TYPE, 0, 1001, nullptr, 2, 0, strings, nullptr));
    EXPECT_TRUE(DeregisterEventSource(source));
    // After DeregisterEventSource the handle is no longer valid: the report fails with
    // ERROR_INVALID_HANDLE and nothing is recorded. Naming a remote server makes
    // RegisterEventSourceW return null.
    EXPECT_FALSE(ReportEventW(source, EVENTLOG_INFORMATION_TYPE, 0, 1002, nullptr, 0, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_EQ(RegisterEventSourceW(L"otherhost", L"x"), nullptr);

    auto records = capture.Records();
    ASSERT_EQ(records.size(), 1u);
    // Only the first report reached the capture, with its source and strings turned from wide text
    // into narrow strings.
    EXPECT_EQ(records[0].source, "camlumen_test");
    EXPECT_EQ(records[0].eventId, 1001u);
    EXPECT_EQ(records[0].type, EVENTLOG_INFORMATION_TYPE);
    EXPECT_EQ(records[0].strings, (std::vector<std::string>{"first", "second"}));
}
