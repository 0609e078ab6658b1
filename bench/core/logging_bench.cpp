// Cost of the line writers. Goal: a LogPrint while tracing is off stays under 20 ns.
#include <benchmark/benchmark.h>

#include <platform/trace.h>

#include "runtime/logging.h"

namespace
{

void BM_LogPrintProviderNotRegistered(benchmark::State &state)
{
    UnregisterTraceProvider();
    int i = 0;
    for (auto _ : state)
        LogPrint("<DMFT> frame %d size %ux%u hr = 0x%08X\n", i++, 1920u, 1080u, 0u);
}
BENCHMARK(BM_LogPrintProviderNotRegistered);

void BM_LogPrintProviderDisabled(benchmark::State &state)
{
    RegisterTraceProvider();
    platform::DisableTraceProvider(ZdrCamDMFTTraceControlGuid);
    int i = 0;
    for (auto _ : state)
        LogPrint("<DMFT> frame %d size %ux%u hr = 0x%08X\n", i++, 1920u, 1080u, 0u);
}
BENCHMARK(BM_LogPrintProviderDisabled);

// Enabled, but not for this flag (errors only): the common production setting.
void BM_LogPrintOtherFlagEnabled(benchmark::State &state)
{
    RegisterTraceProvider();
    platform::EnableTraceProvider(ZdrCamDMFTTraceControlGuid, TRACE_LEVEL_ERROR, TRACE_FLAG_ERROR);
    int i = 0;
    for (auto _ : state)
        LogPrint("<DMFT> frame %d size %ux%u hr = 0x%08X\n", i++, 1920u, 1080u, 0u);
    platform::DisableTraceProvider(ZdrCamDMFTTraceControlGuid);
}
BENCHMARK(BM_LogPrintOtherFlagEnabled);

// What formatting alone costs: the reason the writers test the enable state first.
void BM_FormattingOnly(benchmark::State &state)
{
    int i = 0;
    for (auto _ : state) {
        char buffer[1024] = {};
        std::snprintf(buffer, sizeof(buffer), "<DMFT> frame %d size %ux%u hr = 0x%08X\n", i++, 1920u, 1080u, 0u);
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(BM_FormattingOnly);

void BM_FunctionTraceDisabled(benchmark::State &state)
{
    RegisterTraceProvider();
    platform::DisableTraceProvider(ZdrCamDMFTTraceControlGuid);
    for (auto _ : state)
        FunctionTrace trace("CZdDMFT::ProcessInput");
}
BENCHMARK(BM_FunctionTraceDisabled);

// Enabled into an in-memory capture, for scale.
void BM_LogPrintEnabledCaptured(benchmark::State &state)
{
    RegisterTraceProvider();
    platform::EnableTraceProvider(ZdrCamDMFTTraceControlGuid, TRACE_LEVEL_VERBOSE, 0xFFFFFFFF);
    int i = 0;
    for (auto _ : state) {
        platform::TraceCapture capture;
        LogPrint("<DMFT> frame %d size %ux%u hr = 0x%08X\n", i++, 1920u, 1080u, 0u);
    }
    platform::DisableTraceProvider(ZdrCamDMFTTraceControlGuid);
}
BENCHMARK(BM_LogPrintEnabledCaptured);

} // namespace
