// Trace fixture for tests of the library: registers the provider, enables it at a level and
// flags, and captures what is sent. Lines() gives the texts of the line writers (messages 10-12).
#pragma once

#include <string>
#include <vector>

#include <platform/trace.h>

#include "runtime/logging.h"

class ScopedDmftTrace
{
  public:
    explicit ScopedDmftTrace(UCHAR level = TRACE_LEVEL_VERBOSE, ULONG flags = 0xFFFFFFFF)
    {
        RegisterTraceProvider();
        platform::EnableTraceProvider(ZdrCamDMFTTraceControlGuid, level, flags);
    }
    ~ScopedDmftTrace() { platform::DisableTraceProvider(ZdrCamDMFTTraceControlGuid); }
    ScopedDmftTrace(const ScopedDmftTrace &) = delete;
    ScopedDmftTrace &operator=(const ScopedDmftTrace &) = delete;

    void Set(UCHAR level, ULONG flags) { platform::EnableTraceProvider(ZdrCamDMFTTraceControlGuid, level, flags); }
    void Off() { platform::DisableTraceProvider(ZdrCamDMFTTraceControlGuid); }

    // Texts of LogPrint, LogError and LogPrintW messages, in order (without the final newline).
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> out;
        for (const auto &r : m_capture.Records())
            if (r.messageGuid == TraceMsgGuidLogging && r.number >= 10 && r.number <= 12) out.push_back(r.text);
        return out;
    }
    std::vector<platform::TraceRecord> Records() const { return m_capture.Records(); }
    std::vector<platform::TraceRecord> Records(const GUID &guid, USHORT number) const
    {
        return m_capture.Records(guid, number);
    }
    void Clear() { m_capture.Clear(); }

  private:
    platform::TraceCapture m_capture;
};
