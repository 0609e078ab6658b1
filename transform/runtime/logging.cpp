/*
 * Sends diagnostic lines and function enter and leave records through an Event Tracing for Windows
 * provider, and also writes to the event log and the debugger output. A control callback packs the
 * session's enabled bit, level and flags into one atomic word, and every trace writer checks it
 * before formatting, so lines cost little while no session listens. RegisterTraceProvider must run
 * before a session can enable the provider, and UnregisterTraceProvider drops the registration and
 * clears the state so the trace writers fall silent. Text is formatted under a per-thread UTF-8
 * character type into fixed buffers and cut to fit. CAutoLock takes a critical section, a kernel
 * mutex or a request lock, keeps in m_hr why a lock was not taken, and releases what it holds in
 * its destructor.
 */
#include "runtime/logging.h"

#include <debugapi.h>

#include <locale.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <mutex>
#include <new>

#include <winbase.h>

#include "runtime/requestbound.h"

CriticalSection g_RoiStateLock;

namespace
{

// Control state of the provider, written by the control callback and read by every writer.
// Enabled bit, level and flags share one word so a writer sees one consistent setting.
constexpr uint64_t kEnabledBit = 1ull << 40;
// Flags sit in the low 32 bits, the level in bits 32 to 39 and the enabled bit at bit 40; level 4
// with flags 0x5 gives 0x10400000005.
std::atomic<uint64_t> g_traceState{0};
std::atomic<TRACEHANDLE> g_traceLogger{0};
std::atomic<TRACEHANDLE> g_traceRegistration{0};
std::mutex g_registrationLock;

// Format texts of the logging unit and the extension-unit message this unit writes.
const TRACE_MESSAGE_FORMAT kFormats[] = {
    {TraceMsgGuidLogging, 10, "%s"},
    {TraceMsgGuidLogging, 11, "%s"},
    {TraceMsgGuidLogging, 12, "%ls"},
    {TraceMsgGuidLogging, 13, "[%05u][%02u:%02u:%03u] --> %s"},
    {TraceMsgGuidLogging, 14, "[%05u][%02u:%02u:%03u] <-- %s (%u ms)"},
    {TraceMsgGuidExtUnit, 13, "<ExtUnit> node %u control mask 0x%llX, %u controls"},
};

ULONG WINAPI TraceControlCallback(WMIDPREQUESTCODE code, PVOID, ULONG *, PVOID buffer)
{
    switch (code) {
    case WMI_ENABLE_EVENTS: {
        // The enable buffer carries the session's logger handle; an invalid one is refused and the
        // previous state is kept.
        TRACEHANDLE logger = GetTraceLoggerHandle(buffer);
        if (logger == INVALID_PROCESSTRACE_HANDLE) return ERROR_INVALID_PARAMETER;
        uint64_t level = GetTraceEnableLevel(logger);
        uint64_t flags = GetTraceEnableFlags(logger);
        // The logger is stored before the release store of the state, so a writer whose acquire
        // load in TraceEnabled sees the enabled bit also sees this logger or a later one.
        g_traceLogger.store(logger, std::memory_order_relaxed);
        g_traceState.store(kEnabledBit | (level << 32) | flags, std::memory_order_release);
        break;
    }
    case WMI_DISABLE_EVENTS:
        // Clearing the state first makes later TraceEnabled calls fail before the handle is
        // dropped.
        g_traceState.store(0, std::memory_order_release);
        g_traceLogger.store(0, std::memory_order_relaxed);
        break;
    // Other request codes are accepted and ignored.
    default:
        break;
    }
    return ERROR_SUCCESS;
}

// Formats with a UTF-8 character type, so "%ls" and wide "%s" convert any text; the switch is
// per thread and only while formatting.
class Utf8Formatting
{
  public:
    // The UTF-8 locale is built once, on the first construction in the process, and shared by
    // every thread; if it cannot be made, the handle stays null and formatting keeps the thread's
    // current locale.
    Utf8Formatting()
    {
        // Freed when the library unloads; a locale kept past that would leak with every load.
        static const struct Utf8Locale {
            locale_t handle = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
            ~Utf8Locale()
            {
                if (handle) freelocale(handle);
            }
        } utf8;
        // uselocale returns the thread's previous locale, which the destructor puts back; with no
        // UTF-8 handle m_previous stays null and nothing is restored.
        if (utf8.handle) m_previous = uselocale(utf8.handle);
    }
    ~Utf8Formatting()
    {
        if (m_previous) uselocale(m_previous);
    }
    Utf8Formatting(const Utf8Formatting &) = delete;
    Utf8Formatting &operator=(const Utf8Formatting &) = delete;

  private:
    locale_t m_previous = locale_t(0);
};

// Formats under the UTF-8 character type into a whole buffer; the text always ends inside it.
template <size_t N> void FormatInto(char (&buffer)[N], const char *format, va_list args)
{
    Utf8Formatting utf8;
    // A null format prints the text NULL instead of passing null to the formatter.
    std::vsnprintf(buffer, N, format ? format : "NULL", args);
    // Forcing the last byte keeps the text terminated even when the formatter reports an error.
    buffer[N - 1] = 0;
}

// The wide form holds at most N - 2 characters, also when the text is cut or the formatter fails.
template <size_t N> void FormatInto(wchar_t (&buffer)[N], const wchar_t *format, va_list args)
{
    {
        Utf8Formatting utf8;
        // vswprintf reports an error when the text does not fit, so the forced terminator below is
        // what keeps a cut line ending inside the buffer.
        std::vswprintf(buffer, N - 1, format ? format : L"NULL", args);
    }
    buffer[N - 2] = 0;
}

int64_t SteadyNs()
{
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    // A non-positive frequency yields 0 instead of a division by zero.
    if (frequency.QuadPart <= 0) return 0;
    // The 128-bit product keeps count times 10^9 from overflowing: with a 10 MHz counter, a 64-bit
    // product would overflow once the count passed about 922 seconds.
    return int64_t(static_cast<__int128>(count.QuadPart) * 1000000000 / frequency.QuadPart);
}

// Sends a narrow line as message `number` when its flag and level are on. Lines are formatted
// only when they will be sent: no caller sees the buffer, so skipping the formatting while
// tracing is off changes nothing but the cost.
void SendLineV(USHORT number, uint32_t flag, uint8_t level, const char *format, va_list args)
{
    if (!TraceEnabled(flag, level)) return;
    char buffer[1024] = {};
    // Lines longer than 1023 characters are cut to that length.
    FormatInto(buffer, format, args);
    TraceText(TraceLogger(), number, buffer);
}

// "void CZdDMFT::Method(int) const" -> "CZdDMFT::Method".
std::string QualifiedName(const char *pretty)
{
    if (!pretty) return "NULL";
    std::string s(pretty);
    // Text from a " [with " template-argument suffix onwards is dropped before the search.
    if (size_t with = s.find(" [with "); with != std::string::npos) s.resize(with);
    // The parameter list is the last parenthesised group; what follows it are qualifiers.
    size_t close = s.rfind(')');
    if (close == std::string::npos) return s;
    int depth = 0;
    size_t open = std::string::npos;
    // Scanning back from the last ')' with a depth count finds its matching '(' even when the
    // parameters themselves contain parentheses, such as a function-pointer parameter.
    for (size_t i = close + 1; i-- > 0;) {
        if (s[i] == ')')
            ++depth;
        else if (s[i] == '(' && --depth == 0) {
            open = i;
            break;
        }
    }
    // Unbalanced parentheses leave the text as it is.
    if (open == std::string::npos) return s;
    std::string head = s.substr(0, open);
    depth = 0;
    size_t start = 0;
    // Going back from the '(' to the first space outside angle brackets or parentheses drops the
    // return type but keeps template arguments: "int ns::f<a, b>(x)" gives "ns::f<a, b>".
    for (size_t i = head.size(); i-- > 0;) {
        char c = head[i];
        if (c == '>' || c == ')')
            ++depth;
        else if ((c == '<' || c == '(') && depth > 0)
            --depth;
        else if (c == ' ' && depth == 0) {
            start = i + 1;
            break;
        }
    }
    // With no such space, as for a name with no return type, start stays 0 and the whole head is
    // kept.
    return head.substr(start);
}

} // namespace

void RegisterTraceProvider()
{
    std::lock_guard lock(g_registrationLock);
    // A nonzero handle means an earlier call succeeded, so repeat calls do nothing; a failed
    // registration leaves it zero and the next call tries again.
    if (g_traceRegistration.load() != 0) return;
    TraceRegisterMessageFormats(kFormats, ULONG(sizeof(kFormats) / sizeof(kFormats[0])));
    TRACEHANDLE registration = 0;
    TRACE_GUID_REGISTRATION guids[] = {{&ZdrCamDMFTTraceControlGuid, nullptr}};
    // TraceControlCallback receives the enable and disable requests for this control GUID, which
    // is also the only entry in guids.
    if (RegisterTraceGuidsW(TraceControlCallback, nullptr, &ZdrCamDMFTTraceControlGuid, 1, guids, nullptr, nullptr,
                            &registration) == ERROR_SUCCESS)
        g_traceRegistration.store(registration);
}

void UnregisterTraceProvider()
{
    std::lock_guard lock(g_registrationLock);
    // Exchanging with zero makes a second call, or one after a failed registration, skip
    // UnregisterTraceGuids.
    TRACEHANDLE registration = g_traceRegistration.exchange(0);
    if (registration) UnregisterTraceGuids(registration);
    // The state and logger are cleared here because the callback can no longer clear them once the
    // registration is gone.
    g_traceState.store(0, std::memory_order_release);
    g_traceLogger.store(0, std::memory_order_relaxed);
}

bool TraceEnabled(uint32_t flag, uint8_t level)
{
    uint64_t state = g_traceState.load(std::memory_order_acquire);
    // Any overlap between flag and the session's flags is enough, and the session level must be at
    // least the requested one: with level 4 and flags 0x5, flag 0x4 at level 3 passes, flag 0x2
    // does not.
    return (state & kEnabledBit) && (uint32_t(state) & flag) && uint8_t(state >> 32) >= level;
}

TRACEHANDLE TraceLogger()
{
    return g_traceLogger.load(std::memory_order_relaxed);
}

// ---- Writers ----

void TraceText(TRACEHANDLE logger, USHORT number, const char *text)
{
    if (!text) text = "NULL";
    // TraceMessage takes its data as pointer and size pairs ending in a null pointer; the size
    // counts the terminating null, so the consumer receives a complete C string.
    TraceMessage(logger, TRACE_MESSAGE_FLAGS_DMFT, &TraceMsgGuidLogging, number, text, std::strlen(text) + 1, nullptr);
}

void TraceTextW(TRACEHANDLE logger, USHORT number, const GUID &msgGuid, const wchar_t *text)
{
    if (!text) text = L"NULL";
    // Wide lengths are in bytes and include the terminator, so "ab" sends 6 bytes.
    TraceMessage(logger, TRACE_MESSAGE_FLAGS_DMFT, &msgGuid, number, text, (std::wcslen(text) + 1) * sizeof(WCHAR),
                 nullptr);
}

void TraceInt(TRACEHANDLE logger, USHORT number, const GUID &msgGuid, uint32_t a)
{
    TraceMessage(logger, TRACE_MESSAGE_FLAGS_DMFT, &msgGuid, number, &a, sizeof(a), nullptr);
}

void TraceInt2(TRACEHANDLE logger, USHORT number, const GUID &msgGuid, uint32_t a, uint32_t b)
{
    // Each value travels as its own four-byte argument, in the order the message's format text
    // reads them.
    TraceMessage(logger, TRACE_MESSAGE_FLAGS_DMFT, &msgGuid, number, &a, sizeof(a), &b, sizeof(b), nullptr);
}

void TraceInt3(TRACEHANDLE logger, USHORT number, const GUID &msgGuid, uint32_t a, uint32_t b, uint32_t c)
{
    TraceMessage(logger, TRACE_MESSAGE_FLAGS_DMFT, &msgGuid, number, &a, sizeof(a), &b, sizeof(b), &c, sizeof(c),
                 nullptr);
}

void TraceIntExt(TRACEHANDLE logger, USHORT number, uint32_t a, uint32_t b)
{
    // Sends two values on the extension-unit GUID; the number picks the format text.
    TraceInt2(logger, number, TraceMsgGuidExtUnit, a, b);
}

void TraceNodeMask(TRACEHANDLE logger, uint32_t nodeId, uint64_t controlMask, uint32_t controlCount)
{
    // The sizes 4, 8 and 4 match the %u, %llX and %u of extension-unit message 13 in kFormats, so
    // the order and widths must change together.
    TraceMessage(logger, TRACE_MESSAGE_FLAGS_DMFT, &TraceMsgGuidExtUnit, 13, &nodeId, sizeof(nodeId), &controlMask,
                 sizeof(controlMask), &controlCount, sizeof(controlCount), nullptr);
}

void TraceEnter(TRACEHANDLE logger, uint32_t threadId, uint32_t minute, uint32_t second, uint32_t millisecond,
                const char *name)
{
    if (!name) name = "NULL";
    // Logging message 13 reads four 32-bit values and then a string, in the order its format text
    // prints them.
    TraceMessage(logger, TRACE_MESSAGE_FLAGS_DMFT, &TraceMsgGuidLogging, 13, &threadId, sizeof(threadId), &minute,
                 sizeof(minute), &second, sizeof(second), &millisecond, sizeof(millisecond), name,
                 std::strlen(name) + 1, nullptr);
}

void TraceLeave(TRACEHANDLE logger, uint32_t threadId, uint32_t minute, uint32_t second, uint32_t millisecond,
                const char *name, uint32_t elapsedMs)
{
    if (!name) name = "NULL";
    // Message 14 adds the elapsed milliseconds after the name, matching the "(%u ms)" that follows
    // the name in its format.
    TraceMessage(logger, TRACE_MESSAGE_FLAGS_DMFT, &TraceMsgGuidLogging, 14, &threadId, sizeof(threadId), &minute,
                 sizeof(minute), &second, sizeof(second), &millisecond, sizeof(millisecond), name,
                 std::strlen(name) + 1, &elapsedMs, sizeof(elapsedMs), nullptr);
}

// ---- Line writers ----

void LogPrint(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    // Sent as message 10 only under the general flag at information level; LogError uses message
    // 11 under the error flag at error level.
    SendLineV(10, TRACE_FLAG_GENERAL, TRACE_LEVEL_INFORMATION, format, args);
    va_end(args);
}

void LogError(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    SendLineV(11, TRACE_FLAG_ERROR, TRACE_LEVEL_ERROR, format, args);
    va_end(args);
}

void LogPrintW(const wchar_t *format, ...)
{
    // Checking before formatting spares the wide formatting when the line would be dropped.
    if (!TraceEnabled(TRACE_FLAG_GENERAL, TRACE_LEVEL_INFORMATION)) return;
    wchar_t buffer[256] = {};
    va_list args;
    va_start(args, format);
    // Longer results and formatter failures end after character 254.
    FormatInto(buffer, format, args);
    va_end(args);
    TraceTextW(TraceLogger(), 12, TraceMsgGuidLogging, buffer);
}

void LogPrintPrefixed(const char *function, int line, const char *format, ...)
{
    // The early check spares both formatting passes and the clock read; LogPrint checks the same
    // flag and level again.
    if (!TraceEnabled(TRACE_FLAG_GENERAL, TRACE_LEVEL_INFORMATION)) return;
    char message[1024] = {};
    va_list args;
    va_start(args, format);
    // The message is cut to 1023 characters here, and LogPrint cuts the combined line to 1023
    // again.
    FormatInto(message, format, args);
    va_end(args);
    SYSTEMTIME st{};
    GetLocalTime(&st);
    // The thread id is padded to five digits and the function name is shortened by QualifiedName;
    // a null function prints NULL.
    LogPrint("[%05d][%02d:%02d:%03d][%s@%d] %s\n", static_cast<int>(GetCurrentThreadId()), st.wMinute, st.wSecond,
             st.wMilliseconds, QualifiedName(function).c_str(), line, message);
}

void LogHexDump(const void *data, int length)
{
    // Null data and non-positive lengths print nothing.
    if (!data || length <= 0) return;
    // Every line goes through LogPrint; when it would send nothing there is nothing to build.
    if (!TraceEnabled(TRACE_FLAG_GENERAL, TRACE_LEVEL_INFORMATION)) return;
    constexpr size_t kChars = 4096;
    std::unique_ptr<wchar_t[]> text(new (std::nothrow) wchar_t[kChars]);
    // A failed allocation drops the dump without a message.
    if (!text) return;
    const auto *bytes = static_cast<const uint8_t *>(data);
    size_t used = 0;
    text[0] = 0;
    for (int i = 0; i < length; ++i) {
        // Each byte adds exactly three characters, so a full line of 16 bytes uses 48 of the 4096
        // and the writes never reach the end.
        std::swprintf(text.get() + used, kChars - used, L"%02X ", bytes[i]);
        used += 3;
        // Every 16th byte flushes a line and restarts the text; 20 bytes give one line of 16 and,
        // from the final check, one line of 4.
        if ((i + 1) % 16 == 0) {
            LogPrint("<DMFT> %ls\n", text.get());
            used = 0;
            text[0] = 0;
        }
    }
    // This is skipped when the length is a multiple of 16, since the last line was already sent.
    if (used) LogPrint("<DMFT> %ls\n", text.get());
}

void LogEvent(WORD type, const wchar_t *format, ...)
{
    // The event source is opened once, on the first call; if that fails it stays null, and every
    // later call reports the failure through LogPrint instead.
    static HANDLE source = RegisterEventSourceW(nullptr, L"zddmft_log");
    wchar_t buffer[512] = {};
    va_list args;
    va_start(args, format);
    // Unlike the trace writers, this formats whatever the tracing state is, and the text is cut at
    // 510 characters.
    FormatInto(buffer, format, args);
    va_end(args);
    LPCWSTR strings[] = {buffer};
    // ReportEventW receives the caller's type, category and event id 0, and the one formatted
    // string.
    if (!source || !ReportEventW(source, type, 0, 0, nullptr, 1, 0, strings, nullptr))
        LogPrint("failed to LogEvent. %d", static_cast<int>(GetLastError()));
}

// ---- Scopes ----

// The local time is read only for a message that is sent: nothing else sees it.
FunctionTrace::FunctionTrace(const char *name) : m_name(name), m_startMs(GetTickCount())
{
    // The start tick is taken even while tracing is off, and each end checks the state on its own,
    // so a leave record can appear without its enter record, or the reverse.
    if (!TraceEnabled(TRACE_FLAG_FUNCTION, TRACE_LEVEL_INFORMATION)) return;
    SYSTEMTIME st{};
    GetLocalTime(&st);
    TraceEnter(TraceLogger(), GetCurrentThreadId(), st.wMinute, st.wSecond, st.wMilliseconds, m_name);
}

FunctionTrace::~FunctionTrace()
{
    if (!TraceEnabled(TRACE_FLAG_FUNCTION, TRACE_LEVEL_INFORMATION)) return;
    SYSTEMTIME st{};
    GetLocalTime(&st);
    // GetTickCount advances in steps of the system timer interval, so short scopes can report 0
    // ms.
    TraceLeave(TraceLogger(), GetCurrentThreadId(), st.wMinute, st.wSecond, st.wMilliseconds, m_name,
               GetTickCount() - m_startMs);
}

Timer::Timer(const std::string &name) : m_name(name), m_start(SteadyNs()) {}

Timer::~Timer()
{
    // Nanoseconds divided by 10^6 give milliseconds: 1,234,567 ns prints as 1.23 ms.
    double elapsed = double(SteadyNs() - m_start) / 1000000.0;
    // The HRESULT and its verdict are printed only when a result was recorded on the timer.
    if (m_bResultSet)
        LogPrint("<Timer> %s elapsed %.2f ms; hr=0x%08X (%s).\n", m_name.c_str(), elapsed, static_cast<unsigned>(m_hr),
                 SUCCEEDED(m_hr) ? "SUCCEEDED" : "FAILED");
    else
        LogPrint("<Timer> %s elapsed %.2f ms.\n", m_name.c_str(), elapsed);
}

// ---- Locks ----

CAutoLock::CAutoLock(CRITICAL_SECTION *cs) : m_pcs(cs)
{
    // This waits without a limit; both critical-section constructors end with the lock held.
    EnterCriticalSection(m_pcs);
    m_bHeld = true;
}

CAutoLock::CAutoLock(CRITICAL_SECTION *cs, const char *name) : m_pcs(cs)
{
    // This is the same unlimited wait, but a wait of a millisecond or more is logged under name.
    TimedEnterCriticalSection(cs, name);
    m_bHeld = true;
}

CAutoLock::CAutoLock(HANDLE mutex, DWORD timeoutMs, const char *name) : m_hMutex(mutex)
{
    if (!name) name = "mutex";
    // A null handle leaves the lock not held, with m_hr as E_HANDLE, so the destructor releases
    // nothing.
    if (!m_hMutex) {
        m_hr = E_HANDLE;
        LogError("<CAutoLock> <%s> no mutex handle; lock not taken\n", name);
        return;
    }
    DWORD wait = WaitForSingleObject(m_hMutex, timeoutMs);
    if (wait == WAIT_OBJECT_0) {
        m_bHeld = true;
    } else if (wait == WAIT_ABANDONED) {
        // The previous owner died holding it; the lock is ours now.
        m_bHeld = true;
        LogPrint("<CAutoLock> <%s> Thread %lu took an abandoned mutex\n", name,
                 static_cast<unsigned long>(GetCurrentThreadId()));
    } else {
        // A timeout and a failed wait both leave m_hr as the timeout HRESULT; only the log line
        // tells them apart.
        m_hr = HRESULT_FROM_WIN32(ERROR_TIMEOUT);
        if (wait == WAIT_TIMEOUT)
            LogError("<CAutoLock> <%s> Thread %lu wait timed out after %lu ms\n", name,
                     static_cast<unsigned long>(GetCurrentThreadId()), static_cast<unsigned long>(timeoutMs));
        else
            LogError("<CAutoLock> <%s> Thread %lu wait failed, error %lu\n", name,
                     static_cast<unsigned long>(GetCurrentThreadId()), static_cast<unsigned long>(GetLastError()));
    }
}

CAutoLock::CAutoLock(CRequestLock &lock, DWORD timeoutMs, CRequestLock::Pending pending) : m_pRequestLock(&lock)
{
    // The key is copied before pending is moved into TryLockFor, since the moved-from object
    // cannot be relied on for the message.
    const std::string what = pending.key;
    m_bHeld = lock.TryLockFor(timeoutMs, std::move(pending));
    if (m_bHeld) return;
    m_hr = HRESULT_FROM_WIN32(ERROR_TIMEOUT);
    // This failure is logged as a trace line, not an error.
    LogPrint("<CAutoLock> <g_KsRequestLock> Thread %lu: a camera request still holds the lock after %lu ms; the %s "
             "is left to it\n",
             static_cast<unsigned long>(GetCurrentThreadId()), static_cast<unsigned long>(timeoutMs), what.c_str());
}

CAutoLock::CAutoLock(CRequestLock &lock, DWORD timeoutMs) : m_pRequestLock(&lock)
{
    m_bHeld = lock.TryLockFor(timeoutMs);
    if (m_bHeld) return;
    m_hr = HRESULT_FROM_WIN32(ERROR_TIMEOUT);
    // The refusal is counted on the scope that CCameraRequestBound::Current returns, when that is
    // not null.
    if (auto *scope = CCameraRequestBound::Current()) scope->CountRefused();
    // A caller that takes only a free lock (a frame step) meets this on every frame while the
    // lock is busy: a trace line, not an error.
    if (timeoutMs == 0) {
        LogPrint("<CAutoLock> <g_KsRequestLock> busy: thread %lu goes on without its request\n",
                 static_cast<unsigned long>(GetCurrentThreadId()));
        return;
    }
    LogError("<CAutoLock> <g_KsRequestLock> Thread %lu wait timed out after %lu ms: a camera request is still under "
             "way\n",
             static_cast<unsigned long>(GetCurrentThreadId()), static_cast<unsigned long>(timeoutMs));
}

CAutoLock::~CAutoLock()
{
    // The request lock and the mutex are released only when m_bHeld is set; a critical section,
    // which its constructors always enter, is always left.
    if (m_pRequestLock && m_bHeld) m_pRequestLock->Unlock();
    if (m_pcs)
        LeaveCriticalSection(m_pcs);
    else if (m_hMutex && m_bHeld)
        ReleaseMutex(m_hMutex);
    if (m_bHoldTiming) {
        // Integer division truncates, so only holds of a full millisecond or more are logged:
        // 999,999 ns becomes 0.
        long long held = (SteadyNs() - m_holdStart) / 1000000;
        if (held >= 1)
            LogPrint("<CAutoLock> Thread %lu hold lock %lld ms\n", static_cast<unsigned long>(GetCurrentThreadId()),
                     held);
    }
}

void TimedEnterCriticalSection(CRITICAL_SECTION *cs, const char *name)
{
    int64_t start = SteadyNs();
    EnterCriticalSection(cs);
    // As in the destructor, waits under one millisecond truncate to 0 and are not logged.
    long long waited = (SteadyNs() - start) / 1000000;
    if (waited >= 1)
        LogPrint("<CAutoLock> <%s> Thread %lu wait lock %lld ms\n", name ? name : "NULL",
                 static_cast<unsigned long>(GetCurrentThreadId()), waited);
}

void ReportReturnHr(const char *file, int line, HRESULT hr)
{
    // The text goes to the debugger output rather than the trace session, so it is written
    // whatever the tracing state is.
    char text[512];
    // snprintf cuts the text at 511 characters; the thread id prints in hex and hr as eight hex
    // digits.
    std::snprintf(text, sizeof(text), "%s(%d)\\Camlumen: ReturnHr(1) tid(%x) %08X\n", file, line,
                  unsigned(GetCurrentThreadId()), unsigned(hr));
    OutputDebugStringA(text);
}
