// Captures the library's log lines (all flags, verbose) while it lives.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include <platform/trace.h>

#include "runtime/logging.h"

namespace testsupport
{

// Collects the library's trace lines for as long as the object lives.
class RegistryLogCapture
{
  public:
    RegistryLogCapture()
    {
        // The provider is registered before it is enabled, with every flag at verbose level.
        RegisterTraceProvider();
        platform::EnableTraceProvider(ZdrCamDMFTTraceControlGuid, TRACE_LEVEL_VERBOSE, 0xFFFFFFFF);
    }
    // Disabling the provider stops later tests from getting verbose output.
    ~RegistryLogCapture() { platform::DisableTraceProvider(ZdrCamDMFTTraceControlGuid); }
    // Lines without their trailing newline.
    std::vector<std::string> Lines() const { return m_capture.Texts(); }
    bool Has(const std::string &line) const
    {
        auto lines = Lines();
        // Has matches a whole line exactly.
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    size_t Count(const std::string &prefix) const
    {
        size_t n = 0;
        for (const std::string &l : Lines())
            n += l.rfind(prefix, 0) == 0;
        return n;
    }
    void Clear() { m_capture.Clear(); }

  private:
    platform::TraceCapture m_capture;
};

} // namespace testsupport
