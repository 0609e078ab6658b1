// Diagnostic lines, trace scopes, stopwatches and the library's lock wrappers.
#pragma once

#include <cstdint>
#include <string>

#include <windows.h>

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

// Levels.
#define TRACE_LEVEL_ERROR 2
#define TRACE_LEVEL_WARNING 3
#define TRACE_LEVEL_INFORMATION 4
#define TRACE_LEVEL_VERBOSE 5

void LogPrint(const char *format, ...) __attribute__((format(printf, 1, 2)));
void LogError(const char *format, ...) __attribute__((format(printf, 1, 2)));
void LogPrintW(const wchar_t *format, ...);
void LogHexDump(const void *data, int length);

// The two failure reports every function writes where a failure arises.
#define LOG_FAILED(hr) \
    LogError("<DMFT> %s %d: failed error hr = 0x%08X\n", __FILE__, __LINE__, static_cast<unsigned>(hr))
#define LOG_NULLPTR(hr) \
    LogError("<DMFT> %s %d: nullptr error hr = 0x%08X\n", __FILE__, __LINE__, static_cast<unsigned>(hr))

// Caller-prefixed line: "[tid][mm:ss:mmm][Class::Method@line] text\n".
#define LOG_PREFIXED(fmt, ...) LogPrintPrefixed(__PRETTY_FUNCTION__, __LINE__, fmt, ##__VA_ARGS__)
void LogPrintPrefixed(const char *function, int line, const char *format, ...) __attribute__((format(printf, 3, 4)));

// True when a message with this flag and level would be sent now.
bool TraceEnabled(uint32_t flag, uint8_t level);

// Entry/exit trace of a method (messages 13 and 14).
class FunctionTrace {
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
class Timer {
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

class CriticalSection {
public:
    CriticalSection() { InitializeCriticalSection(&m_cs); }
    ~CriticalSection() { DeleteCriticalSection(&m_cs); }
    CriticalSection(const CriticalSection &) = delete;
    CriticalSection &operator=(const CriticalSection &) = delete;
    void Lock() { EnterCriticalSection(&m_cs); }
    void Unlock() { LeaveCriticalSection(&m_cs); }
    CRITICAL_SECTION *Get() { return &m_cs; }
    operator CRITICAL_SECTION *() { return &m_cs; }

private:
    CRITICAL_SECTION m_cs;
};

// Scope lock over a critical section or a mutex handle. The mutex form waits at most
// `timeoutMs`; Held() tells whether the lock was taken.
class CAutoLock {
public:
    explicit CAutoLock(CRITICAL_SECTION *cs);
    explicit CAutoLock(CriticalSection &cs) : CAutoLock(cs.Get()) {}
    explicit CAutoLock(CriticalSection *cs) : CAutoLock(cs->Get()) {}
    CAutoLock(CRITICAL_SECTION *cs, const char *name);
    explicit CAutoLock(HANDLE mutex, DWORD timeoutMs = INFINITE);
    ~CAutoLock();
    bool Held() const { return m_bHeld; }
    CAutoLock(const CAutoLock &) = delete;
    CAutoLock &operator=(const CAutoLock &) = delete;

private:
    CRITICAL_SECTION *m_pcs = nullptr;
    HANDLE m_hMutex = nullptr;
    int64_t m_holdStart = 0;
    bool m_bHoldTiming = false;
    bool m_bHeld = false;
};

void TimedEnterCriticalSection(CRITICAL_SECTION *cs, const char *name);

extern CriticalSection g_KsRequestLock;
extern CriticalSection g_RoiStateLock;
