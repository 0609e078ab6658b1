// The trace session stand-in: providers register with a control callback, one process-wide
// session enables them (from CAMLUMEN_TRACE* or a test), and messages are rendered as text lines
// to the sink and/or kept by an in-memory capture.
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <platform/kobject.h>
#include <platform/printable.h>
#include <platform/trace.h>
#include <winbase.h>
#include <windows.h>

#include "base/utf.h"

namespace platform
{
namespace
{

// Logger handles carry the enable settings of the call that made them, as on Windows; the top
// byte tells them from other values.
constexpr uint64_t kLoggerTag = 0x5Aull << 56;
constexpr uint64_t kLoggerTagMask = 0xFFull << 56;

// Tag in bits 56 to 63, level in bits 32 to 39, flags in the low 32 bits. Example: level 4 with
// flags 0x21 gives 0x5A00000400000021.
TRACEHANDLE MakeLogger(UCHAR level, ULONG flags)
{
    return kLoggerTag | (uint64_t(level) << 32) | flags;
}
// Registration handles, which count up from 0x7100, do not carry the tag and are rejected.
bool IsLogger(TRACEHANDLE h)
{
    return (h & kLoggerTagMask) == kLoggerTag;
}

// A disabled setting always carries level 0 and flags 0.
struct Enable {
    bool enabled;
    UCHAR level;
    ULONG flags;
};

struct Provider {
    GUID control;
    WMIDPREQUEST callback;
    PVOID context;
};

struct FormatKey {
    GUID guid;
    USHORT number;
    bool operator==(const FormatKey &o) const { return guid == o.guid && number == o.number; }
};
struct FormatKeyHash {
    // Mixes the GUID hash with the message number so that numbers under one GUID land in different
    // buckets.
    size_t operator()(const FormatKey &k) const noexcept { return std::hash<GUID>()(k.guid) * 31 + k.number; }
};

// What a capture object collects for a test while it lives; `on` lets writers skip the lock.
template <class Record> struct Capture {
    std::mutex lock;
    std::vector<Record> records;
    std::atomic<bool> on{false};

    // Start discards records left from an earlier capture. Stop and Clear also empty the list, and
    // Add checks `on` again under the lock, so a record racing with Stop is dropped.
    void Start()
    {
        std::lock_guard hold(lock);
        records.clear();
        on = true;
    }
    void Stop()
    {
        std::lock_guard hold(lock);
        on = false;
        records.clear();
    }
    void Clear()
    {
        std::lock_guard hold(lock);
        records.clear();
    }
    std::vector<Record> Records()
    {
        std::lock_guard hold(lock);
        return records;
    }
    void Add(Record record)
    {
        std::lock_guard hold(lock);
        if (on) records.push_back(std::move(record));
    }
};

// A whole number up to `max`, decimal, 0x hex or 0 octal, with nothing around it (no sign).
bool ParseSetting(const char *text, unsigned long long max, unsigned long long *value)
{
    // The leading-digit test rejects a sign, spaces or an empty string, all of which strtoull
    // would accept. Base 0 picks the radix. Example: "0x21" reads as 33, "33x" fails on *end, and
    // a value that overflows fails through ERANGE.
    if (!std::isdigit(static_cast<unsigned char>(text[0]))) return false;
    char *end = nullptr;
    errno = 0;
    *value = std::strtoull(text, &end, 0);
    return *end == 0 && errno == 0 && *value <= max;
}

class Session
{
  public:
    // The environment is read once, on the first call to S().
    Session() { ReadEnvironment(); }

    // Controller operations and callbacks are serialised: no callback runs after
    // UnregisterTraceGuids returns. Recursive so a callback may register or trace.
    std::recursive_mutex control;
    std::map<TRACEHANDLE, Provider> providers; // guarded by control
    // Handles only grow, so a removed handle is never handed out again.
    TRACEHANDLE nextRegistration = 0x7100;
    // An explicit entry, even a disabled one, overrides the environment setting for that control
    // GUID.
    std::map<GUID, Enable> explicitEnable; // guarded by control
    std::optional<Enable> envEnable;       // set once at start

    std::shared_mutex formatsLock;
    // Copies: the registering module may be unloaded while its messages are still rendered.
    std::unordered_map<FormatKey, std::string, FormatKeyHash> formats;

    std::mutex sinkLock;
    int sinkFd = -1;
    bool sinkOwned = false;
    std::string sinkPath;  // the file, for the line that says its trace lines are lost
    bool lossSaid = false; // that line was written for this sink
    // Mirrors sinkFd >= 0, so TraceMessageVa can skip rendering without taking sinkLock.
    std::atomic<bool> textOn{false};

    Capture<TraceRecord> traces;
    Capture<EventLogRecord> events;

    std::atomic<uint32_t> sequence{0};

    // Closes only a descriptor it opened itself, never stderr. An empty name turns text output off
    // and returns true. A failed open also turns text off but returns false. Each call re-arms the
    // one-time loss notice.
    bool OpenSink(const std::string &sink)
    {
        std::lock_guard lock(sinkLock);
        if (sinkOwned && sinkFd >= 0) close(sinkFd);
        sinkFd = -1;
        sinkOwned = false;
        sinkPath = sink;
        lossSaid = false;
        bool ok = true;
        if (sink == "stderr") {
            sinkFd = STDERR_FILENO;
        } else if (!sink.empty()) {
            // Traces carry device paths: the file is private to its owner; no link is followed.
            int fd = open(sink.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd >= 0) {
                sinkFd = fd;
                sinkOwned = true;
            } else {
                ok = false;
            }
        }
        textOn = sinkFd >= 0;
        return ok;
    }

    // The newline is added before locking, so each line goes out whole under sinkLock. EINTR and
    // partial writes are retried. A write of zero bytes is reported as ENOSPC, and any failure
    // drops the rest of the line.
    void WriteLine(const std::string &text)
    {
        std::string line = text;
        line.push_back('\n');
        std::lock_guard lock(sinkLock);
        if (sinkFd < 0) return;
        const char *p = line.data();
        size_t left = line.size();
        while (left > 0) {
            ssize_t n = write(sinkFd, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return SayLoss(n < 0 ? errno : ENOSPC);
            p += n;
            left -= size_t(n);
        }
    }

    // A trace file that stops taking lines (a full disk) is named once on stderr, so an empty or
    // short trace is not taken for a quiet run. Caller holds sinkLock.
    void SayLoss(int error)
    {
        // A failing stderr sink is not reported, since the notice would go to the same place.
        if (lossSaid || sinkFd == STDERR_FILENO) return;
        lossSaid = true;
        std::fprintf(stderr, "camlumen trace: cannot write to %s (%s); trace lines are lost\n",
                     Printable(sinkPath).c_str(), std::strerror(error));
    }

  private:
    // A numeric setting up to `max`, left as it is when unset; false, with one line naming what
    // it should be, when it is set but cannot be read (set empty included: `NAME=` is no number).
    static bool ReadSetting(const char *name, unsigned long long max, const char *expected, unsigned long long *value)
    {
        const char *text = std::getenv(name);
        // Unset leaves the default and succeeds. A value that is set but empty or unreadable fails
        // with a single message.
        if (!text || (*text && ParseSetting(text, max, value))) return true;
        std::fprintf(stderr, "camlumen trace: %s=%s is not %s; no trace lines are written\n", name,
                     Printable(text).c_str(), expected);
        return false;
    }

    // Does nothing unless the sink variable is non-empty. The defaults are verbose level and all
    // flags. On any failure envEnable stays empty, so providers are enabled only through explicit
    // calls.
    void ReadEnvironment()
    {
        const char *sink = std::getenv("CAMLUMEN_TRACE");
        if (!sink || !*sink) return;
        // A level or flags that cannot be read turn the trace off: the one line saying so stands
        // out, where the full trace it would otherwise give buries it.
        Enable e{true, TRACE_LEVEL_VERBOSE, 0xFFFFFFFFu};
        unsigned long long level = e.level, flags = e.flags;
        if (!ReadSetting("CAMLUMEN_TRACE_LEVEL", 255,
                         "a level (a number 0-255: 2 errors, 3 warnings, 4 information, 5 verbose)", &level) ||
            !ReadSetting("CAMLUMEN_TRACE_FLAGS", 0xFFFFFFFFull, "a flag mask (a 32-bit number such as 0x21 or 33)",
                         &flags))
            return;
        e.level = UCHAR(level);
        e.flags = ULONG(flags);
        if (!OpenSink(sink)) {
            std::fprintf(stderr, "camlumen trace: cannot open %s (%s); tracing is off\n", sink, std::strerror(errno));
            return;
        }
        envEnable = e;
    }
};

Session *NewSession()
{
    // Allocated once and never freed.
    auto *session = new Session();
#if defined(__SANITIZE_ADDRESS__)
    // Kept on purpose; after a library holding it is unloaded nothing points at it any more.
    __lsan_ignore_object(session);
#endif
    return session;
}

Session &S()
{
    // Never destroyed: libraries trace from their unload code, after static destructors ran.
    static Session *session = NewSession();
    return *session;
}

// What the session wants for this provider now (caller holds control).
Enable WantedFor(Session &s, const GUID &control)
{
    // Precedence: the explicit per-GUID setting first, then the environment, then disabled.
    auto it = s.explicitEnable.find(control);
    if (it != s.explicitEnable.end()) return it->second;
    if (s.envEnable) return *s.envEnable;
    return Enable{false, 0, 0};
}

// The settings travel as a logger handle in HistoricalContext. The provider reads the handle back
// with GetTraceLoggerHandle and passes it to GetTraceEnableLevel and GetTraceEnableFlags.
void CallControl(const Provider &p, const Enable &e)
{
    WNODE_HEADER header{};
    header.BufferSize = sizeof(header);
    header.Guid = p.control;
    header.HistoricalContext = MakeLogger(e.level, e.flags);
    ULONG size = sizeof(header);
    p.callback(e.enabled ? WMI_ENABLE_EVENTS : WMI_DISABLE_EVENTS, p.context, &size, &header);
}

// Each wchar_t is treated as a code point, and values above 0x10FFFF become U+FFFD.
std::string Utf8(const wchar_t *s, size_t n)
{
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        uint32_t c = uint32_t(s[i]);
        platform::utf::AppendUtf8(c > 0x10FFFF ? 0xFFFD : c, out);
    }
    return out;
}

std::string GuidText(const GUID &g)
{
    char text[40];
    std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

// Shows at most 64 bytes. Example: a 70-byte argument gives 128 hex digits followed by "...".
std::string HexBytes(const std::vector<uint8_t> &bytes)
{
    std::string out;
    char group[4];
    size_t n = bytes.size() < 64 ? bytes.size() : 64;
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(group, sizeof(group), "%02X", bytes[i]);
        out += group;
    }
    if (n < bytes.size()) out += "...";
    return out;
}

// Formats into a 128-byte stack buffer. When the output is longer, it formats again into a heap
// string sized from the first count. An encoding error appends nothing.
template <class... A> void AppendF(std::string &out, const std::string &directive, A... a)
{
    char buf[128];
    int n = std::snprintf(buf, sizeof(buf), directive.c_str(), a...);
    if (n < 0) return;
    if (size_t(n) < sizeof(buf)) {
        out.append(buf, size_t(n));
    } else {
        std::string big(size_t(n) + 1, '\0');
        std::snprintf(big.data(), big.size(), directive.c_str(), a...);
        out.append(big.data(), size_t(n));
    }
}

// Arguments are byte blobs consumed one per conversion, in order. A missing blob gives <missing>,
// a wrong size gives <bad arg>, and an unknown conversion gives <bad format>. A directive cut off
// at the end of the format is copied as it stands.
std::string RenderWithFormat(const char *format, const std::vector<std::vector<uint8_t>> &args)
{
    std::string out;
    size_t next = 0;
    for (const char *p = format; *p; ++p) {
        if (*p != '%') {
            out.push_back(*p);
            continue;
        }
        if (p[1] == '%') {
            out.push_back('%');
            ++p;
            continue;
        }
        // %[flags][width][.precision][length]conversion
        const char *start = p++;
        while (*p && std::strchr("-+ #0", *p))
            ++p;
        while (*p >= '0' && *p <= '9')
            ++p;
        if (*p == '.') {
            ++p;
            while (*p >= '0' && *p <= '9')
                ++p;
        }
        // No l or one l means a 4-byte integer; two or more mean an 8-byte one.
        int longs = 0;
        while (*p == 'l') {
            ++longs;
            ++p;
        }
        char conv = *p;
        if (!conv) {
            out.append(start);
            break;
        }
        // The conversion without its length modifier, for snprintf.
        std::string directive(start, size_t(p - start) - size_t(longs));
        if (next >= args.size()) {
            out += "<missing>";
            continue;
        }
        const std::vector<uint8_t> &arg = args[next++];
        if (conv == 's' || conv == 'S') {
            std::string text;
            // Wide text is read as whole wchar_t units up to the first zero or the end of the
            // blob. Narrow text stops at a zero byte or the end of the blob. Either way, reading
            // never runs past the blob.
            if (conv == 'S' || longs > 0) {
                size_t n = arg.size() / sizeof(wchar_t);
                std::vector<wchar_t> w(n);
                if (n) std::memcpy(w.data(), arg.data(), n * sizeof(wchar_t));
                size_t len = 0;
                while (len < n && w[len])
                    ++len;
                text = Utf8(w.data(), len);
            } else {
                size_t len = 0;
                while (len < arg.size() && arg[len])
                    ++len;
                text.assign(reinterpret_cast<const char *>(arg.data()), len);
            }
            // The text goes in as data through "%s", keeping the directive's width and precision.
            AppendF(out, directive + "s", text.c_str());
        } else if (std::strchr("diuxXoc", conv)) {
            if (longs >= 2) {
                if (arg.size() != 8) {
                    out += "<bad arg>";
                    continue;
                }
                uint64_t v;
                std::memcpy(&v, arg.data(), 8);
                AppendF(out, directive + "ll" + conv, static_cast<unsigned long long>(v));
            } else {
                if (arg.size() != 4) {
                    out += "<bad arg>";
                    continue;
                }
                uint32_t v;
                std::memcpy(&v, arg.data(), 4);
                AppendF(out, directive + conv, static_cast<unsigned>(v));
            }
        } else if (conv == 'p') {
            // The blob must be exactly pointer-sized.
            if (arg.size() != sizeof(void *)) {
                out += "<bad arg>";
                continue;
            }
            void *v;
            std::memcpy(&v, arg.data(), sizeof(v));
            AppendF(out, directive + "p", v);
        } else {
            out += "<bad format>";
        }
    }
    return out;
}

} // namespace

// The format is copied under the shared lock and rendered after the lock is released. Unknown
// messages render as the GUID, " #number" and each argument in hex. Trailing CR and LF are
// stripped.
std::string RenderTraceMessage(const GUID &messageGuid, USHORT number, const std::vector<std::vector<uint8_t>> &args)
{
    Session &s = S();
    std::optional<std::string> format; // copied: a new registration may replace the entry meanwhile
    {
        std::shared_lock lock(s.formatsLock);
        auto it = s.formats.find(FormatKey{messageGuid, number});
        if (it != s.formats.end()) format = it->second;
    }
    std::string text;
    if (format) {
        text = RenderWithFormat(format->c_str(), args);
    } else {
        text = GuidText(messageGuid) + " #" + std::to_string(number);
        for (const auto &a : args) {
            text.push_back(' ');
            text += HexBytes(a);
        }
    }
    // One message is one line.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// Recorded for providers that register later, then sent under the control lock to every
// registration with that control GUID.
void EnableTraceProvider(const GUID &controlGuid, UCHAR level, ULONG flags)
{
    Session &s = S();
    std::lock_guard lock(s.control);
    Enable e{true, level, flags};
    s.explicitEnable[controlGuid] = e;
    for (const auto &[handle, p] : s.providers)
        if (p.control == controlGuid) CallControl(p, e);
}

// Stored as an explicit entry, so it also overrides tracing enabled through the environment.
void DisableTraceProvider(const GUID &controlGuid)
{
    Session &s = S();
    std::lock_guard lock(s.control);
    Enable e{false, 0, 0};
    s.explicitEnable[controlGuid] = e;
    for (const auto &[handle, p] : s.providers)
        if (p.control == controlGuid) CallControl(p, e);
}

// Without an explicit entry nothing is sent. Otherwise providers are told what WantedFor now
// gives: the environment setting, or disabled.
void ReleaseTraceProvider(const GUID &controlGuid)
{
    Session &s = S();
    std::lock_guard lock(s.control);
    if (!s.explicitEnable.erase(controlGuid)) return;
    const Enable e = WantedFor(s, controlGuid);
    for (const auto &[handle, p] : s.providers)
        if (p.control == controlGuid) CallControl(p, e);
}

bool IsTraceProviderRegistered(const GUID &controlGuid)
{
    Session &s = S();
    std::lock_guard lock(s.control);
    for (const auto &[handle, p] : s.providers)
        if (p.control == controlGuid) return true;
    return false;
}

bool SetTraceSink(const std::string &sink)
{
    return S().OpenSink(sink);
}

// Returns false when the environment did not enable tracing, leaving both outputs untouched.
bool EnvironmentTraceSetting(UCHAR *level, ULONG *flags)
{
    Session &s = S();
    std::lock_guard lock(s.control);
    if (!s.envEnable) return false;
    *level = s.envEnable->level;
    *flags = s.envEnable->flags;
    return true;
}

// All captures share one session list. Starting a second capture clears the first one's records,
// and destroying either capture stops collection for both.
TraceCapture::TraceCapture()
{
    S().traces.Start();
}

TraceCapture::~TraceCapture()
{
    S().traces.Stop();
}

std::vector<TraceRecord> TraceCapture::Records() const
{
    return S().traces.Records();
}

// Filters a copy of the records, so the capture itself is not changed.
std::vector<TraceRecord> TraceCapture::Records(const GUID &messageGuid, USHORT number) const
{
    std::vector<TraceRecord> out;
    for (auto &r : Records())
        if (r.messageGuid == messageGuid && r.number == number) out.push_back(r);
    return out;
}

std::vector<std::string> TraceCapture::Texts() const
{
    std::vector<std::string> out;
    for (auto &r : Records())
        out.push_back(r.text);
    return out;
}

void TraceCapture::Clear()
{
    S().traces.Clear();
}

} // namespace platform

using namespace platform;

// The registration array and both name arguments are ignored. Only an enabled setting triggers the
// callback, and it runs before this returns, still under the control lock.
ULONG WINAPI RegisterTraceGuidsW(WMIDPREQUEST requestAddress, PVOID requestContext, LPCGUID controlGuid, ULONG,
                                 PTRACE_GUID_REGISTRATION, LPCWSTR, LPCWSTR, PTRACEHANDLE registrationHandle)
{
    if (!requestAddress || !controlGuid || !registrationHandle) return ERROR_INVALID_PARAMETER;
    Session &s = S();
    std::lock_guard lock(s.control);
    Provider p{*controlGuid, requestAddress, requestContext};
    TRACEHANDLE handle = s.nextRegistration++;
    s.providers.emplace(handle, p);
    *registrationHandle = handle;
    Enable e = WantedFor(s, *controlGuid);
    if (e.enabled) CallControl(p, e);
    return ERROR_SUCCESS;
}

// Callbacks run under the same control lock, so once this returns no other thread is inside this
// provider's callback. An unknown handle gives ERROR_INVALID_PARAMETER.
ULONG WINAPI UnregisterTraceGuids(TRACEHANDLE registrationHandle)
{
    Session &s = S();
    std::lock_guard lock(s.control);
    return s.providers.erase(registrationHandle) ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
}

// Reads HistoricalContext from the header passed to the control callback, and accepts it only when
// the logger tag is present.
TRACEHANDLE WINAPI GetTraceLoggerHandle(PVOID buffer)
{
    if (!buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_PROCESSTRACE_HANDLE;
    }
    TRACEHANDLE h = static_cast<PWNODE_HEADER>(buffer)->HistoricalContext;
    if (!IsLogger(h)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_PROCESSTRACE_HANDLE;
    }
    return h;
}

UCHAR WINAPI GetTraceEnableLevel(TRACEHANDLE loggerHandle)
{
    if (!IsLogger(loggerHandle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // Clearing the last error lets a caller tell a real level 0 from a rejected handle.
    SetLastError(ERROR_SUCCESS);
    return UCHAR((loggerHandle >> 32) & 0xFF);
}

ULONG WINAPI GetTraceEnableFlags(TRACEHANDLE loggerHandle)
{
    if (!IsLogger(loggerHandle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    SetLastError(ERROR_SUCCESS);
    return ULONG(loggerHandle & 0xFFFFFFFFu);
}

ULONG TraceMessageVa(TRACEHANDLE loggerHandle, ULONG messageFlags, LPCGUID messageGuid, USHORT messageNumber,
                     va_list messageArgList)
{
    // Returns before reading any arguments when neither text output nor a capture is on.
    if (!IsLogger(loggerHandle)) return ERROR_INVALID_HANDLE;
    Session &s = S();
    const bool text = s.textOn.load(std::memory_order_relaxed);
    const bool capture = s.traces.on.load(std::memory_order_relaxed);
    if (!text && !capture) return ERROR_SUCCESS;

    std::vector<std::vector<uint8_t>> args;
    // Arguments arrive as (pointer, size_t length) pairs ending with a null pointer. More than 64
    // pairs, or any length over 65536, rejects the whole message.
    for (;;) {
        const void *p = va_arg(messageArgList, const void *);
        if (!p) break;
        size_t len = va_arg(messageArgList, size_t);
        if (args.size() >= 64 || len > 65536) return ERROR_INVALID_PARAMETER;
        const auto *b = static_cast<const uint8_t *>(p);
        args.emplace_back(b, b + len);
    }
    s.sequence.fetch_add(1, std::memory_order_relaxed);
    // A null message GUID is rendered and recorded as GUID_NULL.
    const GUID guid = messageGuid ? *messageGuid : GUID_NULL;
    // Rendered once, and the same text goes to both the sink and the capture.
    std::string line = RenderTraceMessage(guid, messageNumber, args);
    if (text) s.WriteLine(line);
    if (capture) s.traces.Add(TraceRecord{guid, messageNumber, messageFlags, std::move(args), line});
    return ERROR_SUCCESS;
}

ULONG TraceMessage(TRACEHANDLE loggerHandle, ULONG messageFlags, LPCGUID messageGuid, USHORT messageNumber, ...)
{
    va_list args;
    // The Windows signature puts a USHORT last before the arguments; on this ABI va_start finds
    // them behind it all the same.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif
    va_start(args, messageNumber);
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
    ULONG result = TraceMessageVa(loggerHandle, messageFlags, messageGuid, messageNumber, args);
    va_end(args);
    return result;
}

// Formats are copied, so the caller's strings need not outlive the call. A later registration with
// the same GUID and number replaces the earlier one. A null Format stops the loop but keeps the
// entries stored before it.
ULONG TraceRegisterMessageFormats(const TRACE_MESSAGE_FORMAT *formats, ULONG count)
{
    if (!formats && count) return ERROR_INVALID_PARAMETER;
    Session &s = S();
    std::unique_lock lock(s.formatsLock);
    for (ULONG i = 0; i < count; ++i) {
        if (!formats[i].Format) return ERROR_INVALID_PARAMETER;
        s.formats[FormatKey{formats[i].MessageGuid, formats[i].MessageNumber}] = formats[i].Format;
    }
    return ERROR_SUCCESS;
}

// ---- Event log ----

namespace
{

class EventSourceObject : public KObject
{
  public:
    explicit EventSourceObject(std::string name) : m_name(std::move(name)) {}
    // An event source cannot be waited on.
    bool TryAcquire(DWORD, bool *) override { return false; }
    std::string m_name;
};

} // namespace

namespace platform
{

EventLogCapture::EventLogCapture()
{
    S().events.Start();
}

EventLogCapture::~EventLogCapture()
{
    S().events.Stop();
}

std::vector<EventLogRecord> EventLogCapture::Records() const
{
    return S().events.Records();
}

} // namespace platform

HANDLE RegisterEventSourceW(LPCWSTR serverName, LPCWSTR sourceName)
{
    // Only a local source is allowed, meaning a null or empty server name, and the source name
    // must be non-empty.
    if ((serverName && *serverName) || !sourceName || !*sourceName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return InsertHandle(std::make_shared<EventSourceObject>(Utf8(sourceName, std::wcslen(sourceName))));
}

BOOL DeregisterEventSource(HANDLE eventLog)
{
    // Rejects handles of any other kind before closing.
    if (!std::dynamic_pointer_cast<EventSourceObject>(LookupHandle(eventLog))) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return CloseHandle(eventLog);
}

BOOL ReportEventW(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID, WORD numStrings, DWORD,
                  LPCWSTR *strings, LPVOID)
{
    // Null entries become empty strings. The record keeps each string separately, while syslog
    // gets them joined by single spaces.
    auto source = std::dynamic_pointer_cast<EventSourceObject>(LookupHandle(eventLog));
    if (!source) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (numStrings && !strings) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    EventLogRecord record{source->m_name, type, category, eventId, {}};
    std::string joined;
    for (WORD i = 0; i < numStrings; ++i) {
        std::string s = strings[i] ? Utf8(strings[i], std::wcslen(strings[i])) : std::string();
        if (i) joined += ' ';
        joined += s;
        record.strings.push_back(std::move(s));
    }
    // Error, warning and audit failure map to their own priorities; every other type is logged as
    // information.
    int priority = type == EVENTLOG_ERROR_TYPE      ? LOG_ERR
                   : type == EVENTLOG_WARNING_TYPE  ? LOG_WARNING
                   : type == EVENTLOG_AUDIT_FAILURE ? LOG_NOTICE
                                                    : LOG_INFO;
    // The text is data, never a format.
    syslog(LOG_USER | priority, "%s: event %u category %u: %s", source->m_name.c_str(), unsigned(eventId),
           unsigned(category), joined.c_str());
    // Kept only while an EventLogCapture is on, because Add checks the flag.
    S().events.Add(std::move(record));
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
