// Diagnostic lines, trace scopes, stopwatches and the library's lock wrappers.
#pragma once

#include <cstdint>
#include <string>

#include <evntrace.h>
#include <windows.h>

#include "runtime/requestlock.h"
#include "runtime/timeouts.h"

// The library's trace provider `ZdrCamDMFTTrace`.
DEFINE_GUID(ZdrCamDMFTTraceControlGuid, 0x27CA4CEF, 0x517B, 0x430B, 0x94, 0xA5, 0x6E, 0xB2, 0x10, 0xAB, 0x2D, 0x81);
// Message GUIDs of the source units: the logging unit and the extension-unit unit.
DEFINE_GUID(TraceMsgGuidLogging, 0x68E0A146, 0x413E, 0x3DC5, 0x3F, 0x72, 0x97, 0x9C, 0x2C, 0xB7, 0xE1, 0xAA);
DEFINE_GUID(TraceMsgGuidExtUnit, 0x743FC323, 0xBF5B, 0x30D8, 0xF4, 0x59, 0x78, 0x98, 0xEF, 0xA0, 0xD2, 0x38);

// Sequence number, message GUID, time stamp and system information.
#define TRACE_MESSAGE_FLAGS_DMFT 0x2B

// Enable flags of the trace provider.
#define TRACE_FLAG_GENERAL 0x01
#define TRACE_FLAG_FUNCTION 0x10
#define TRACE_FLAG_ERROR 0x20
#define TRACE_FLAG_KSPROPERTY 0x40
#define TRACE_FLAG_INIT 0x80
#define TRACE_FLAG_METADATA 0x100
#define TRACE_FLAG_STREAMING 0x200
#define TRACE_FLAG_PROCESSING 0x400
#define TRACE_FLAG_SAMPLE 0x800
#define TRACE_FLAG_FACEDETECT 0x1000
#define TRACE_FLAG_CUSTOM_METADATA 0x2000

// Levels are evntrace.h's TRACE_LEVEL_ERROR (2), _WARNING (3), _INFORMATION (4), _VERBOSE (5).

// Registration of the provider (the library's entry point does it); before and after, nothing
// is sent.
void RegisterTraceProvider();
void UnregisterTraceProvider();

// Line writers: messages 10 (LogPrint, flag 0x01 level 4), 11 (LogError, 0x20 level 2) and 12
// (LogPrintW, 0x01 level 4), cut to 1023 narrow or 254 wide characters. A line is formatted only
// when it will be sent; while tracing is off a call costs a load and a test.
void LogPrint(const char *format, ...) __attribute__((format(printf, 1, 2)));
void LogError(const char *format, ...) __attribute__((format(printf, 1, 2)));
void LogPrintW(const wchar_t *format, ...);
void LogHexDump(const void *data, int length);

// The two failure reports every function writes where a failure arises.
#define LOG_FAILED(hr)                                                                                                 \
    LogError("<DMFT> %s %d: failed error hr = 0x%08X\n", __FILE__, __LINE__, static_cast<unsigned>(hr))
#define LOG_NULLPTR(hr)                                                                                                \
    LogError("<DMFT> %s %d: nullptr error hr = 0x%08X\n", __FILE__, __LINE__, static_cast<unsigned>(hr))

// The failure return: on a failed code, the LOG_FAILED line (this line's file and number), then
// return the code. `expr` is evaluated once.
#define RETURN_IF_FAILED_LOGGED(expr)                                                                                  \
    do {                                                                                                               \
        HRESULT hrLogged = (expr);                                                                                     \
        if (FAILED(hrLogged)) {                                                                                        \
            LOG_FAILED(hrLogged);                                                                                      \
            return hrLogged;                                                                                           \
        }                                                                                                              \
    } while (0)

// Return-on-failure report: one debugger-output line with the source file, line and HRESULT, no
// trace message; the failing HRESULT is returned unchanged.
void ReportReturnHr(const char *file, int line, HRESULT hr);
#define RETURN_IF_FAILED_REPORTED(expr)                                                                                \
    do {                                                                                                               \
        HRESULT hrReturn = (expr);                                                                                     \
        if (FAILED(hrReturn)) {                                                                                        \
            ReportReturnHr(__FILE__, __LINE__, hrReturn);                                                              \
            return hrReturn;                                                                                           \
        }                                                                                                              \
    } while (0)

// Caller-prefixed line: "[tid][mm:ss:mmm][Class::Method@line] text\n".
#define LOG_PREFIXED(fmt, ...) LogPrintPrefixed(__PRETTY_FUNCTION__, __LINE__, fmt, ##__VA_ARGS__)
void LogPrintPrefixed(const char *function, int line, const char *format, ...) __attribute__((format(printf, 3, 4)));

// True when a message with this flag and level would be sent now.
bool TraceEnabled(uint32_t flag, uint8_t level);
// The session's logger handle while the provider is enabled (0 otherwise).
TRACEHANDLE TraceLogger();

// Trace writers: one message of the given unit and number with the arguments shown. They send
// unconditionally; callers test TraceEnabled with the message's flag and level first. A null
// text is sent as "NULL". Each unit registers its format texts with TraceRegisterMessageFormats.
void TraceText(TRACEHANDLE logger, USHORT number, const char *text); // logging unit
void TraceTextW(TRACEHANDLE logger, USHORT number, const GUID &msgGuid, const wchar_t *text);
void TraceInt(TRACEHANDLE logger, USHORT number, const GUID &msgGuid, uint32_t a);
void TraceInt2(TRACEHANDLE logger, USHORT number, const GUID &msgGuid, uint32_t a, uint32_t b);
void TraceInt3(TRACEHANDLE logger, USHORT number, const GUID &msgGuid, uint32_t a, uint32_t b, uint32_t c);
void TraceIntExt(TRACEHANDLE logger, USHORT number, uint32_t a, uint32_t b); // extension-unit unit
// Message 13 of the extension-unit unit.
void TraceNodeMask(TRACEHANDLE logger, uint32_t nodeId, uint64_t controlMask, uint32_t controlCount);
// Messages 13 and 14 of the logging unit.
void TraceEnter(TRACEHANDLE logger, uint32_t threadId, uint32_t minute, uint32_t second, uint32_t millisecond,
                const char *name);
void TraceLeave(TRACEHANDLE logger, uint32_t threadId, uint32_t minute, uint32_t second, uint32_t millisecond,
                const char *name, uint32_t elapsedMs);

// One formatted wide line (at most 510 characters) to the event log under the source
// "zddmft_log". Nothing in the library calls it.
void LogEvent(WORD type, const wchar_t *format, ...);

// Entry/exit trace of a method (messages 13 and 14).
class FunctionTrace
{
  public:
    explicit FunctionTrace(const char *name);
    ~FunctionTrace();
    FunctionTrace(const FunctionTrace &) = delete;
    FunctionTrace &operator=(const FunctionTrace &) = delete;

  private:
    const char *m_name;
    uint32_t m_startMs;
};

// Named stopwatch; logs its elapsed time (and the recorded result, if any) when it ends.
class Timer
{
  public:
    explicit Timer(const std::string &name);
    ~Timer();
    void SetResult(HRESULT hr)
    {
        m_hr = hr;
        m_bResultSet = true;
    }
    Timer(const Timer &) = delete;
    Timer &operator=(const Timer &) = delete;

  private:
    std::string m_name;
    int64_t m_start;
    HRESULT m_hr = S_OK;
    bool m_bResultSet = false;
};

class CriticalSection
{
  public:
    CriticalSection() { InitializeCriticalSection(&m_cs); }
    ~CriticalSection() { DeleteCriticalSection(&m_cs); }
    CriticalSection(const CriticalSection &) = delete;
    CriticalSection &operator=(const CriticalSection &) = delete;
    void Lock() { EnterCriticalSection(&m_cs); }
    void Unlock() { LeaveCriticalSection(&m_cs); }
    CRITICAL_SECTION *Get() { return &m_cs; }
    operator CRITICAL_SECTION *() { return &m_cs; }
    // Whether the calling thread holds it, and not nested (only the owner reads the count).
    bool HeldOnceByCaller() const
    {
        return m_cs.OwningThread.load() == GetCurrentThreadId() && m_cs.RecursionCount == 1;
    }

  private:
    CRITICAL_SECTION m_cs;
};

// Holds a critical section or a mutex handle for one scope. The mutex form waits at most
// `timeoutMs` (every wait is bounded); Held() tells whether the lock was taken and Result() why
// not: E_HANDLE without a mutex, HRESULT_FROM_WIN32(ERROR_TIMEOUT) when the wait ran out or
// failed. An abandoned mutex counts as held and is logged. The guarded work must not run
// unless Held().
class CAutoLock
{
  public:
    explicit CAutoLock(CRITICAL_SECTION *cs);
    explicit CAutoLock(CriticalSection &cs) : CAutoLock(cs.Get()) {}
    explicit CAutoLock(CriticalSection *cs) : CAutoLock(cs->Get()) {}
    CAutoLock(CRITICAL_SECTION *cs, const char *name);
    explicit CAutoLock(HANDLE mutex, DWORD timeoutMs = kVendorMutexTimeoutMs, const char *name = "mutex");
    // The control-request lock, waited for at most `timeoutMs`: by default what the caller's
    // camera-request scope has left, never more than kKsRequestLockTimeoutMs.
    explicit CAutoLock(CRequestLock &lock, DWORD timeoutMs = RequestLockWaitMs());
    // The same; when the wait gives up, `pending` is left for the holder to do as it lets go.
    CAutoLock(CRequestLock &lock, DWORD timeoutMs, CRequestLock::Pending pending);
    ~CAutoLock();
    bool Held() const { return m_bHeld; }
    HRESULT Result() const { return m_hr; }
    CAutoLock(const CAutoLock &) = delete;
    CAutoLock &operator=(const CAutoLock &) = delete;

  private:
    CRITICAL_SECTION *m_pcs = nullptr;
    HANDLE m_hMutex = nullptr;
    CRequestLock *m_pRequestLock = nullptr;
    int64_t m_holdStart = 0;
    bool m_bHoldTiming = false;
    bool m_bHeld = false;
    HRESULT m_hr = S_OK;
};

void TimedEnterCriticalSection(CRITICAL_SECTION *cs, const char *name);

extern CriticalSection g_RoiStateLock;
