// The PE resource reader on hostile images whose directory entries share long names or tables.
// Goal: each is read (here: refused) in under 100 ms; the counters show the work it took.
#include <benchmark/benchmark.h>

#include "peres/peres.h"
#include "support/pe_builder.h"

namespace
{

// Parses `image` on every round; the counters are those of the last round.
void ParseCounted(benchmark::State &state, const pebuild::Bytes &image)
{
    peres::WalkCounts counts;
    for (auto _ : state) {
        counts = {};
        try {
            benchmark::DoNotOptimize(peres::Image::Parse(image, &counts).Resources().size());
        } catch (const peres::Error &) {
        }
    }
    state.counters["image_bytes"] = double(image.size());
    state.counters["names_decoded"] = double(counts.namesDecoded);
    state.counters["tables_visited"] = double(counts.tablesVisited);
    state.counters["entries_visited"] = double(counts.entriesVisited);
    state.counters["name_bytes_copied"] = double(counts.nameCharsCopied);
}

void BM_PeSharedNames(benchmark::State &state)
{
    const pebuild::HostileImage hostile = pebuild::SharedNameImages().at(size_t(state.range(0)));
    state.SetLabel(hostile.name);
    ParseCounted(state, hostile.image);
}
BENCHMARK(BM_PeSharedNames)
    ->DenseRange(0, int64_t(pebuild::SharedNameImages().size()) - 1)
    ->Unit(benchmark::kMillisecond);

// An image of 64,560 bytes whose types all share one table of names over one empty language
// table, against a plain image of about the same size whose directory fills it. Goal: the shared
// one (refused) within a small multiple of the plain one's time.
void BM_PeSharedSubtables(benchmark::State &state)
{
    ParseCounted(state, pebuild::SharedSubtableImage());
}
void BM_PePlainDirectory(benchmark::State &state)
{
    ParseCounted(state, pebuild::PlainDirectoryImage());
}
BENCHMARK(BM_PeSharedSubtables)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PePlainDirectory)->Unit(benchmark::kMicrosecond);

} // namespace
