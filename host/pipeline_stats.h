// What a capture run counts: frames in and out, drops by reason, and the per-frame transform
// latency as a fixed histogram (its memory does not grow with the run).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CLatencyHistogram
{
  public:
    CLatencyHistogram();
    void Add(double ms);
    uint64_t Count() const { return m_count; }
    // The latency at quantile q (0..1), to 1 us below 10 ms and to 100 us above; 0 when empty.
    double Quantile(double q) const;
    void Clear();

  private:
    std::vector<uint64_t> m_buckets;
    uint64_t m_count = 0;
};

// Host-side drop reasons: what the pipeline can tell without looking inside the transform.
inline constexpr const char *kDropRefused = "refused";         // ProcessInput answered a failure
inline constexpr const char *kDropLost = "lost";               // accepted, but no output came for it
inline constexpr const char *kDropOutOfOrder = "out of order"; // came out after a later frame

struct PipelineStats {
    uint64_t framesIn = 0;  // frames handed to ProcessInput
    uint64_t framesOut = 0; // frames handed out by ProcessOutput, in order
    std::map<std::string, uint64_t> dropped;
    double seconds = 0; // wall time, per cycle from the first frame request to the last frame's end
    CLatencyHistogram latency;

    uint64_t Dropped() const;
    double Rate() const { return seconds > 0 ? double(framesOut) / seconds : 0; }
};
