// The PE resource reader on images of about 10 KB whose directory entries share long names.
// Goal: each is read (here: refused) in under 100 ms; the counters show the work it took.
#include <benchmark/benchmark.h>

#include "peres/peres.h"
#include "support/pe_builder.h"

namespace
{

void BM_PeSharedNames(benchmark::State &state)
{
    const pebuild::HostileImage hostile = pebuild::SharedNameImages().at(size_t(state.range(0)));
    state.SetLabel(hostile.name);
    peres::WalkCounts counts;
    for (auto _ : state) {
        counts = {};
        try {
            benchmark::DoNotOptimize(peres::Image::Parse(hostile.image, &counts).Resources().size());
        } catch (const peres::Error &) {
        }
    }
    state.counters["image_bytes"] = double(hostile.image.size());
    state.counters["names_decoded"] = double(counts.namesDecoded);
    state.counters["entries_visited"] = double(counts.entriesVisited);
    state.counters["name_bytes_copied"] = double(counts.nameCharsCopied);
}
BENCHMARK(BM_PeSharedNames)
    ->DenseRange(0, int64_t(pebuild::SharedNameImages().size()) - 1)
    ->Unit(benchmark::kMillisecond);

} // namespace
