// The frame path's own cost, beside a plain frame copy, and the task road against the
// synchronous road with a stand-in step of about one millisecond per frame.
// Goals: pass-through at most 0.1x the copy of the same 1080p NV12 frame, no pixel memory
// allocated per frame once warm; the task road at least 4x the synchronous road's frames per
// second on 8 cores, in order; resident memory after 100,000 frames within 1 MiB of that after
// 1,000.
// The task road runs processors - 2 workers (at least 1, at most 8), so on the 8
// reported processors its ceiling is 6 steps at once: 6x the synchronous road, never 8x.
// Repetitions come from the command line (--benchmark_repetitions=N).
#include <stdlib.h>
#include <unistd.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <mfapi.h>
#include <mferror.h>
#include <platform/clock.h>
#include <wrl/client.h>

#include "pins/framestep_hooks.h"
#include "../support/transform_rig.h"

using Microsoft::WRL::ComPtr;

// Counts allocations of at least a frame's worth of bytes (pixel memory) made with new.
static std::atomic<uint64_t> g_largeAllocations{0};
constexpr size_t kLargeAllocation = 1 << 20;

void *operator new(size_t size)
{
    if (size >= kLargeAllocation) g_largeAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void *p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// gcc takes the free() of memory from the replaced operator new for a mismatch once both are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void *p) noexcept
{
    std::free(p);
}
void operator delete(void *p, size_t) noexcept
{
    std::free(p);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace
{

constexpr UINT32 kWidth = 1920, kHeight = 1080;
constexpr DWORD kFrameBytes = kWidth * kHeight * 3 / 2;

// The transform on a camera that offers 1080p NV12 alone, passing it through.
class FrameRig : public benchrig::TransformRig
{
  public:
    explicit FrameRig(DWORD processors) : TransformRig(processors, {MFVideoFormat_NV12, kWidth, kHeight, 30, 1}) {}

    static ComPtr<IMFSample> NewFrame()
    {
        ComPtr<IMFMediaBuffer> buffer;
        ComPtr<IMFSample> sample;
        MFCreateMemoryBuffer(kFrameBytes, buffer.GetAddressOf());
        BYTE *data = nullptr;
        buffer->Lock(&data, nullptr, nullptr);
        std::memset(data, 0x80, kFrameBytes);
        buffer->Unlock();
        buffer->SetCurrentLength(kFrameBytes);
        MFCreateSample(sample.GetAddressOf());
        sample->AddBuffer(buffer.Get());
        return sample;
    }
};

long ResidentKiB()
{
    long pages = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void BM_FramePassThrough_Transform(benchmark::State &state)
{
    FrameRig rig(3); // the synchronous road
    if (!rig.Ok()) return state.SkipWithError("transform not streaming");
    ComPtr<IMFSample> frame = FrameRig::NewFrame();
    LONGLONG n = 0;
    for (int i = 0; i < 100; ++i) { // warm up
        frame->SetSampleTime(n++);
        rig.Dmft()->ProcessInput(0, frame.Get(), 0);
        rig.Pull();
    }
    const uint64_t allocations = g_largeAllocations.load();
    for (auto _ : state) {
        frame->SetSampleTime(n++);
        rig.Dmft()->ProcessInput(0, frame.Get(), 0);
        if (rig.Pull() < 0) return state.SkipWithError("no frame came out");
    }
    state.counters["pixel_allocs_per_frame"] =
        double(g_largeAllocations.load() - allocations) / double(std::max<int64_t>(1, state.iterations()));
    state.SetBytesProcessed(int64_t(state.iterations()) * kFrameBytes);
}
BENCHMARK(BM_FramePassThrough_Transform);

void BM_FramePassThrough_FrameCopy(benchmark::State &state)
{
    std::vector<uint8_t> source(kFrameBytes, 0x80), target(kFrameBytes);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), kFrameBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kFrameBytes);
}
BENCHMARK(BM_FramePassThrough_FrameCopy);

// Resident memory after 100,000 pass-through frames against after 1,000.
void BM_FramePassThrough_Memory(benchmark::State &state)
{
    for (auto _ : state) {
        FrameRig rig(3);
        if (!rig.Ok()) return state.SkipWithError("transform not streaming");
        ComPtr<IMFSample> frame = FrameRig::NewFrame();
        long after1k = 0;
        for (LONGLONG n = 0; n < 100000; ++n) {
            frame->SetSampleTime(n);
            rig.Dmft()->ProcessInput(0, frame.Get(), 0);
            rig.Pull();
            if (n == 999) after1k = ResidentKiB();
        }
        state.counters["rss_growth_kib"] = double(ResidentKiB() - after1k);
    }
}
BENCHMARK(BM_FramePassThrough_Memory)->Iterations(1)->Unit(benchmark::kMillisecond);

// About one millisecond of work per frame, on the processor step's place: busy (CPU work) or
// waiting (as a step that waits for hardware would).
// Busy for one millisecond of this thread's own processor time, so the work is the same
// however many other programs share the machine.
int64_t ThreadCpuNs()
{
    timespec ts = {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
HRESULT BusyStep(IMFSample *, uint32_t)
{
    const int64_t end = ThreadCpuNs() + 1000000;
    while (ThreadCpuNs() < end) {
    }
    return S_OK;
}
HRESULT WaitingStep(IMFSample *, uint32_t)
{
    std::this_thread::sleep_for(std::chrono::microseconds(1000));
    return S_OK;
}

// Feeds as fast as the road takes frames (never into a full pool), pulls what is done, and
// counts the frames delivered and any that left out of order.
void RunRoad(benchmark::State &state, DWORD processors, FrameStandInStep step)
{
    FrameRig rig(processors);
    if (!rig.Ok()) return state.SkipWithError("transform not streaming");
    // The most steps seen running at once: the road's real parallelism.
    std::atomic<int> inStep{0}, mostInStep{0};
    SetFrameStandInStep([&, step](IMFSample *sample, uint32_t number) {
        const int now = ++inStep;
        for (int most = mostInStep.load(); now > most && !mostInStep.compare_exchange_weak(most, now);) {
        }
        const HRESULT hr = step(sample, number);
        --inStep;
        return hr;
    });
    COutPin *pin = rig.Pin();
    std::vector<ComPtr<IMFSample>> ring;
    for (int i = 0; i < 32; ++i)
        ring.push_back(FrameRig::NewFrame());
    LONGLONG next = 0, last = -1;
    int64_t delivered = 0, outOfOrder = 0;
    size_t slot = 0;
    auto collect = [&] {
        for (LONGLONG t; (t = rig.Pull()) >= 0;) {
            if (t <= last) ++outOfOrder;
            last = t;
            ++delivered;
        }
    };
    // While every worker is busy the feeder waits as a pipeline does, leaving the processors to
    // the steps instead of spinning on ProcessOutput.
    auto collectOrWait = [&] {
        const int64_t before = delivered;
        collect();
        if (delivered == before) std::this_thread::sleep_for(std::chrono::microseconds(50));
    };
    for (auto _ : state) {
        while (pin->RunningTaskCount() >= int32_t(pin->NumThreads()))
            collectOrWait();
        // A free frame: only the ring holds it.
        while (true) {
            IMFSample *s = ring[slot].Get();
            s->AddRef();
            if (s->Release() == 1) break;
            slot = (slot + 1) % ring.size();
            collectOrWait();
        }
        ring[slot]->SetSampleTime(next++);
        rig.Dmft()->ProcessInput(0, ring[slot].Get(), 0);
        slot = (slot + 1) % ring.size();
        collect();
    }
    while (pin->RunningTaskCount() > 0)
        collectOrWait();
    collect();
    SetFrameStandInStep(nullptr);
    state.SetItemsProcessed(delivered);
    state.counters["fed"] = double(next);
    state.counters["out_of_order"] = double(outOfOrder);
    state.counters["workers"] = double(pin->NumThreads());
    state.counters["most_steps_at_once"] = double(mostInStep.load());
}

void BM_FrameTaskRoad_SyncRoad(benchmark::State &state)
{
    RunRoad(state, 3, BusyStep);
}
BENCHMARK(BM_FrameTaskRoad_SyncRoad)->UseRealTime()->MinTime(1.0);

// 8 reported processors: 6 workers, so at most 6 steps side by side (most_steps_at_once).
void BM_FrameTaskRoad_TaskRoad(benchmark::State &state)
{
    RunRoad(state, 8, BusyStep);
}
BENCHMARK(BM_FrameTaskRoad_TaskRoad)->UseRealTime()->MinTime(1.0);

void BM_FrameTaskRoad_SyncRoadWaiting(benchmark::State &state)
{
    RunRoad(state, 3, WaitingStep);
}
BENCHMARK(BM_FrameTaskRoad_SyncRoadWaiting)->UseRealTime()->MinTime(1.0);

void BM_FrameTaskRoad_TaskRoadWaiting(benchmark::State &state)
{
    RunRoad(state, 8, WaitingStep);
}
BENCHMARK(BM_FrameTaskRoad_TaskRoadWaiting)->UseRealTime()->MinTime(1.0);

} // namespace
