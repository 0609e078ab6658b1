// Test and host seam of the trace session: enable providers, choose the text sink, capture
// messages in memory, and read what the event log received.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <evntrace.h>

namespace platform
{

// Acts as a trace controller: enables the provider with this control GUID at `level` with
// `flags` (now when it is registered, else when it registers), or disables it.
void EnableTraceProvider(const GUID &controlGuid, UCHAR level, ULONG flags);
void DisableTraceProvider(const GUID &controlGuid);
// Ends this controller's own setting for the provider: the environment's setting (below) applies
// to it again, as if it had never been enabled or disabled here.
void ReleaseTraceProvider(const GUID &controlGuid);
bool IsTraceProviderRegistered(const GUID &controlGuid);

// Text sink: "stderr", a file path (appended, created 0600), or "" for none. The session reads
// CAMLUMEN_TRACE, CAMLUMEN_TRACE_LEVEL and CAMLUMEN_TRACE_FLAGS once, at the first registration;
// with CAMLUMEN_TRACE set, every provider is enabled at that level and flags (defaults: 5, all).
// A level or flags that are not a number in range, or a file that cannot be opened, leave every
// provider off, with one line on stderr; a file that stops taking lines is named once there.
// Returns false when the file cannot be opened (the sink is then off).
bool SetTraceSink(const std::string &sink);
// The level and flags CAMLUMEN_TRACE* enabled every provider with; false when they enabled none
// (the variable unset, or its file could not be opened).
bool EnvironmentTraceSetting(UCHAR *level, ULONG *flags);

struct TraceRecord {
    GUID messageGuid;
    USHORT number;
    ULONG messageFlags;
    std::vector<std::vector<uint8_t>> args;
    std::string text; // rendered with the registered format, without a trailing newline
};

// Renders one message as the text sink would (exposed for tests of the format seam).
std::string RenderTraceMessage(const GUID &messageGuid, USHORT number, const std::vector<std::vector<uint8_t>> &args);

// Collects every message sent while it lives. One capture at a time.
class TraceCapture
{
  public:
    TraceCapture();
    ~TraceCapture();
    TraceCapture(const TraceCapture &) = delete;
    TraceCapture &operator=(const TraceCapture &) = delete;

    std::vector<TraceRecord> Records() const;
    // Records of one message GUID and number.
    std::vector<TraceRecord> Records(const GUID &messageGuid, USHORT number) const;
    std::vector<std::string> Texts() const;
    void Clear();
};

// Event log stand-in: lines go to syslog under the source name; a capture sees them too.
struct EventLogRecord {
    std::string source;
    WORD type;
    WORD category;
    DWORD eventId;
    std::vector<std::string> strings;
};

class EventLogCapture
{
  public:
    EventLogCapture();
    ~EventLogCapture();
    EventLogCapture(const EventLogCapture &) = delete;
    EventLogCapture &operator=(const EventLogCapture &) = delete;
    std::vector<EventLogRecord> Records() const;
};

} // namespace platform
