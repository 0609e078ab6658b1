// Cost per frame of the customer layer's frame hooks on a camera that needs no workaround. The
// frame path is not on this branch yet: the baseline is a stand-in frame step (read the sample's
// capture metadata and time), and the hooks run beside it. The "hooks_ns" counter of the second
// benchmark is the difference per frame against the first, in one run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>

#include <mfapi.h>
#include <mfidl.h>
#include <wrl/client.h>

#include "customize/framehooks.h"
#include "pins/pinthreads.h"

namespace
{

using Microsoft::WRL::ComPtr;

ComPtr<IMFSample> MakeSample()
{
    ComPtr<IMFSample> sample;
    MFCreateSample(sample.GetAddressOf());
    ComPtr<IMFMediaBuffer> buffer;
    MFCreateMemoryBuffer(640 * 480 * 2, buffer.GetAddressOf());
    buffer->SetCurrentLength(640 * 480 * 2);
    sample->AddBuffer(buffer.Get());
    sample->SetSampleTime(0);
    return sample;
}

// The stand-in frame step: what every frame costs before any customer hook.
void FrameStep(IMFSample *sample)
{
    LONGLONG time = 0;
    sample->GetSampleTime(&time);
    ComPtr<IMFAttributes> metadata;
    sample->GetUnknown(MFSampleExtension_CaptureMetadata, IID_IMFAttributes,
                       reinterpret_cast<void **>(metadata.GetAddressOf()));
    benchmark::DoNotOptimize(time);
}

// The hooks: the vendor hook's test, the watchdog's frame mark and the metadata privacy read a
// module-privacy camera would make (skipped here: no workaround needed).
void CustomerHooks(IMFSample *sample, const FrameHookSwitches &switches, CPinThreads &threads, bool firstRead)
{
    if (FrameHookNeeded(switches, firstRead)) {
        DWORD status = 0;
        GetPrivacyStatusFromMetadata(sample, &status);
    }
    threads.NoteFrame();
}

double g_baselineNs = 0;

void BM_FrameHooks_Baseline(benchmark::State &state)
{
    ComPtr<IMFSample> sample = MakeSample();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        FrameStep(sample.Get());
    const auto ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    g_baselineNs = ns / double(state.iterations());
}

void BM_FrameHooks_WithCustomerHooks(benchmark::State &state)
{
    ComPtr<IMFSample> sample = MakeSample();
    FrameHookSwitches plain; // a camera that needs no workaround
    CPinThreads threads;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        FrameStep(sample.Get());
        CustomerHooks(sample.Get(), plain, threads, false);
    }
    const auto ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    const double perFrame = ns / double(state.iterations());
    state.counters["hooks_ns"] = perFrame - g_baselineNs;
    state.counters["ratio"] = g_baselineNs > 0 ? perFrame / g_baselineNs : 0;
    state.counters["within_2us"] = perFrame - g_baselineNs <= 2000.0 ? 1 : 0;
}

} // namespace

BENCHMARK(BM_FrameHooks_Baseline);
BENCHMARK(BM_FrameHooks_WithCustomerHooks);
