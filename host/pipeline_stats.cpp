/*
 * Keeps latencies in fixed buckets: 10,000 of 1 us, then 9,900 of 100 us, then one bucket for
 * everything from 1 s up. Quantile walks the cumulative counts and returns the middle of the
 * bucket that holds the wanted rank.
 */
#include "pipeline_stats.h"

#include <algorithm>

namespace
{
constexpr size_t kFineBuckets = 10'000;  // 1 us each, up to 10 ms
constexpr size_t kCoarseBuckets = 9'900; // 100 us each, up to 1 s
} // namespace

CLatencyHistogram::CLatencyHistogram() : m_buckets(kFineBuckets + kCoarseBuckets + 1, 0) {}

void CLatencyHistogram::Add(double ms)
{
    // Negative latencies count as 0. For example, 12.345 ms is 12,345 us, which falls in bucket
    // 10,000 + 23 = 10,023.
    const double us = ms < 0 ? 0 : ms * 1000;
    size_t bucket;
    if (us < kFineBuckets)
        bucket = size_t(us);
    else if (us < kFineBuckets + 100.0 * kCoarseBuckets)
        bucket = kFineBuckets + size_t((us - kFineBuckets) / 100);
    else
        bucket = m_buckets.size() - 1;
    ++m_buckets[bucket];
    ++m_count;
}

double CLatencyHistogram::Quantile(double q) const
{
    if (m_count == 0) return 0;
    // The rank is 1-based: with 5 samples, q = 0.5 gives rank 3. Bucket 10,023 answers (10,000 +
    // 2,300 + 50) / 1000 = 12.35 ms.
    const uint64_t rank = uint64_t(q * double(m_count - 1)) + 1;
    uint64_t seen = 0;
    for (size_t b = 0; b < m_buckets.size(); ++b) {
        seen += m_buckets[b];
        if (seen < rank) continue;
        if (b < kFineBuckets) return (double(b) + 0.5) / 1000;
        return (kFineBuckets + 100.0 * double(b - kFineBuckets) + 50) / 1000;
    }
    return (kFineBuckets + 100.0 * kCoarseBuckets) / 1000;
}

void CLatencyHistogram::Clear()
{
    std::fill(m_buckets.begin(), m_buckets.end(), 0);
    m_count = 0;
}

uint64_t PipelineStats::Dropped() const
{
    uint64_t n = 0;
    // The total over all reasons.
    for (const auto &[reason, count] : dropped)
        n += count;
    return n;
}
