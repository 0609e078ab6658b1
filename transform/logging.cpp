/*
 * Formats diagnostic text into fixed stack buffers and hands it to SendText, which writes to
 * stderr only when TraceEnabled allows it. It also defines the bodies of the scope helpers
 * declared in logging.h: the Timer stopwatch and the CAutoLock wrapper over a critical section or
 * a mutex handle. Both measure time with the steady clock, which wall-clock changes do not move.
 * The two global critical sections are defined here.
 */
#include "logging.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <vector>

CriticalSection g_KsRequestLock;
CriticalSection g_RoiStateLock;

namespace {

int64_t SteadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Sends one text message of the logging unit. (Wired to the trace provider.)
void SendText(uint32_t flag, uint8_t level, const char *text)
{
    // TraceEnabled answers false for every flag and level, so this returns before anything is
    // written.
    if (!TraceEnabled(flag, level)) return;
    std::fputs(text, stderr);
}

} // namespace

bool TraceEnabled(uint32_t, uint8_t) { return false; }

void LogPrint(const char *format, ...)
{
    char buffer[1024] = {};
    va_list args;
    va_start(args, format);
    // vsnprintf truncates at 1023 characters and always terminates the buffer, so a long message
    // is cut short rather than overrunning it.
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    SendText(TRACE_FLAG_GENERAL, TRACE_LEVEL_INFORMATION, buffer);
}

void LogError(const char *format, ...)
{
    char buffer[1024] = {};
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    SendText(TRACE_FLAG_ERROR, TRACE_LEVEL_ERROR, buffer);
}

void LogPrintW(const wchar_t *format, ...)
{
    wchar_t buffer[256] = {};
    va_list args;
    va_start(args, format);
    std::vswprintf(buffer, 255, format, args);
    va_end(args);
    buffer[254] = 0;
}

void LogPrintPrefixed(const char *function, int line, const char *format, ...)
{
    char message[1024] = {};
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    SYSTEMTIME st;
    GetLocalTime(&st);
    // The result looks like "[01234][05:07:042][Foo::Bar@12] text", with minute, second and
    // millisecond but no hour.
    LogPrint("[%05d][%02d:%02d:%03d][%s@%d] %s\n", static_cast<int>(GetCurrentThreadId()), st.wMinute, st.wSecond,
             st.wMilliseconds, function, line, message);
}

void LogHexDump(const void *data, int length)
{
    if (!data || length <= 0) return;
    const auto *bytes = static_cast<const uint8_t *>(data);
    std::wstring line;
    for (int i = 0; i < length; ++i) {
        wchar_t group[4];
        // The buffer holds three characters ("3F ") plus the terminator; a full line is flushed
        // every 16 bytes, so 20 bytes give one line of 16 and one of 4.
        std::swprintf(group, 4, L"%02X ", bytes[i]);
        line += group;
        if ((i + 1) % 16 == 0) {
            LogPrint("<DMFT> %ls\n", line.c_str());
            line.clear();
        }
    }
    if (!line.empty()) LogPrint("<DMFT> %ls\n", line.c_str());
}

FunctionTrace::FunctionTrace(const char *name) : m_name(name), m_startMs(uint32_t(SteadyNs() / 1000000)) {}
FunctionTrace::~FunctionTrace() {}

Timer::Timer(const std::string &name) : m_name(name), m_start(SteadyNs()) {}
Timer::~Timer()
{
    // Nanoseconds are scaled to milliseconds, so 2,345,678 ns prints as 2.35 ms.
    double elapsed = double(SteadyNs() - m_start) / 1000000.0;
    if (m_bResultSet)
        LogPrint("<Timer> %s elapsed %.2f ms; hr=0x%08X (%s).\n", m_name.c_str(), elapsed, static_cast<unsigned>(m_hr),
                 SUCCEEDED(m_hr) ? "SUCCEEDED" : "FAILED");
    else
        LogPrint("<Timer> %s elapsed %.2f ms.\n", m_name.c_str(), elapsed);
}

CAutoLock::CAutoLock(CRITICAL_SECTION *cs) : m_pcs(cs)
{
    EnterCriticalSection(m_pcs);
    m_bHeld = true;
}

CAutoLock::CAutoLock(CRITICAL_SECTION *cs, const char *name) : m_pcs(cs)
{
    TimedEnterCriticalSection(cs, name);
    m_bHeld = true;
}

CAutoLock::CAutoLock(HANDLE mutex, DWORD timeoutMs) : m_hMutex(mutex)
{
    if (!m_hMutex) return;
    DWORD wait = WaitForSingleObject(m_hMutex, timeoutMs);
    // An abandoned mutex still belongs to this thread, so it counts as held; on a timeout m_bHeld
    // stays false and the destructor releases nothing.
    m_bHeld = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
}

CAutoLock::~CAutoLock()
{
    if (m_pcs)
        LeaveCriticalSection(m_pcs);
    else if (m_hMutex && m_bHeld)
        ReleaseMutex(m_hMutex);
    if (m_bHoldTiming) {
        long long held = (SteadyNs() - m_holdStart) / 1000000;
        if (held >= 1) LogPrint("<CAutoLock> Thread %lu hold lock %lld ms\n", (unsigned long)GetCurrentThreadId(), held);
    }
}

void TimedEnterCriticalSection(CRITICAL_SECTION *cs, const char *name)
{
    int64_t start = SteadyNs();
    EnterCriticalSection(cs);
    long long waited = (SteadyNs() - start) / 1000000;
    // Only waits of a whole millisecond or more are logged.
    if (waited >= 1)
        LogPrint("<CAutoLock> <%s> Thread %lu wait lock %lld ms\n", name, (unsigned long)GetCurrentThreadId(), waited);
}
