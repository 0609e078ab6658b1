// Re-creation of a pitched camera frame (1080p NV12 rows in a 2048-byte pitch) into a packed
// sample, beside the one plain copy of the same picture it stands on.
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>
#include <platform/d3d.h>
#include <platform/mf.h>
#include <wrl/client.h>

#include "alloc_counter.h"
#include "pins/framepool.h"
#include "pins/samplerecreate.h"

using Microsoft::WRL::ComPtr;

namespace
{

constexpr UINT32 kW = 1920, kH = 1080, kPitch = 2048;

ComPtr<IMFSample> PitchedNv12Frame()
{
    ComPtr<IMFMediaBuffer> buffer;
    if (FAILED(platform::CreateMfTextureBuffer(kW, kH, DXGI_FORMAT_NV12, kPitch, kH, buffer.GetAddressOf())))
        return nullptr;
    ComPtr<IMFSample> sample;
    MFCreateSample(sample.GetAddressOf());
    sample->AddBuffer(buffer.Get());
    return sample;
}

void BM_Recreation_PackPitchedNv12(benchmark::State &state)
{
    ComPtr<IMFSample> camera = PitchedNv12Frame();
    if (!camera) return state.SkipWithError("no pitched buffer");
    CFrameBufferPool pool;
    uint64_t start = 0;
    int64_t frames = 0;
    for (auto _ : state) {
        if (frames++ == 1) start = LargeAllocations(); // the pool's first block is the warm-up
        SampleSlot slot = camera;
        if (RecreateSampleByMediaBuffer(slot, kW, kH, FMT_NV12, &pool) != S_OK || slot.Get() == camera.Get())
            return state.SkipWithError("frame not packed");
        benchmark::DoNotOptimize(slot.Get());
    }
    state.counters["large_allocs_per_frame"] =
        benchmark::Counter(double(LargeAllocations() - start), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Recreation_PackPitchedNv12)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Recreation_BareFrameCopy(benchmark::State &state)
{
    std::vector<uint8_t> from(size_t(kW) * kH * 3 / 2, 1), to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
    }
}
BENCHMARK(BM_Recreation_BareFrameCopy)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
