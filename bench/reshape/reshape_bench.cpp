// The reshaping roads beside the bare library calls they stand on, in one run, so the road's own
// cost reads as a ratio; "large_allocs_per_frame" counts heap blocks of frame size per frame once
// warm (the target is 0).
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <libyuv.h>
#include <platform/mf.h>
#include <sim/frames.h>
#include <turbojpeg.h>
#include <wrl/client.h>

#include "../support/transform_rig.h"
#include "alloc_counter.h"
#include "pins/dmfthelpers.h"
#include "pins/framepool.h"
#include "pins/sampleconvert.h"
#include "pins/sizeadapt.h"

using Microsoft::WRL::ComPtr;

namespace
{

constexpr UINT32 kW = 1920, kH = 1080;

const std::vector<uint8_t> &Frame(REFGUID subtype)
{
    static std::vector<uint8_t> mjpg =
        sim::SimFrameSource(sim::SimFormat{MFVideoFormat_MJPG, kW, kH, 30, 1, 0}).Frame(7);
    static std::vector<uint8_t> yuy2 =
        sim::SimFrameSource(sim::SimFormat{MFVideoFormat_YUY2, kW, kH, 30, 1, 0}).Frame(7);
    return subtype == MFVideoFormat_MJPG ? mjpg : yuy2;
}

ComPtr<IMFMediaType> Type(REFGUID subtype, UINT32 w = kW, UINT32 h = kH)
{
    ComPtr<IMFMediaType> type;
    MFCreateMediaType(type.GetAddressOf());
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, subtype);
    MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, w, h);
    return type;
}

ComPtr<IMFMediaBuffer> BufferOf(const std::vector<uint8_t> &bytes)
{
    ComPtr<IMFMediaBuffer> buffer;
    MFCreateMemoryBuffer(DWORD(bytes.size()), buffer.GetAddressOf());
    BYTE *p = nullptr;
    buffer->Lock(&p, nullptr, nullptr);
    memcpy(p, bytes.data(), bytes.size());
    buffer->Unlock();
    buffer->SetCurrentLength(DWORD(bytes.size()));
    return buffer;
}

// Counts frame-size heap blocks over the timed frames.
struct AllocationWindow {
    uint64_t start = LargeAllocations();
    void Report(benchmark::State &state)
    {
        state.counters["large_allocs_per_frame"] =
            benchmark::Counter(double(LargeAllocations() - start), benchmark::Counter::kAvgIterations);
    }
};

// ---- MJPEG road: 1080p MJPG in, through ProcessInput and ProcessOutput ----
// The named pair decodes to NV12, with the device configuration's switch that offers NV12 from
// MJPG; the YUY2 pair is the road a camera gets without it. The bare side does what the system
// decoder does for the camera's 4:2:0 JPEG: TurboJPEG into planes (luma straight into an NV12
// frame), then the libyuv step.

void RunMjpegRoad(benchmark::State &state, REFGUID outputSubtype, benchrig::Configure configure)
{
    benchrig::TransformRig rig(3, sim::SimFormat{MFVideoFormat_MJPG, kW, kH, 30, 1, 0}, outputSubtype,
                               std::move(configure));
    if (!rig.Ok()) return state.SkipWithError("no output of that subtype decoded from MJPG");
    ComPtr<IMFSample> input;
    MFCreateSample(input.GetAddressOf());
    input->AddBuffer(BufferOf(Frame(MFVideoFormat_MJPG)).Get());
    LONGLONG time = 0;
    bool lost = false;
    // The decoded frame may come out on another thread: ProcessOutput until it is there.
    auto one = [&] {
        input->SetSampleTime(time);
        input->SetSampleDuration(333333);
        time += 333333;
        if (FAILED(rig.Dmft()->ProcessInput(0, input.Get(), 0))) lost = true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!lost && rig.Pull() < 0) {
            if (std::chrono::steady_clock::now() > deadline) lost = true;
            std::this_thread::yield();
        }
    };
    for (int i = 0; i < 5; ++i)
        one(); // warm: allocator samples, decoder planes
    AllocationWindow window;
    for (auto _ : state) {
        one();
        if (lost) return state.SkipWithError("a frame did not come out");
    }
    window.Report(state);
}

void BM_MjpegRoad_Transform(benchmark::State &state)
{
    RunMjpegRoad(state, MFVideoFormat_NV12, [](DeviceConfig &config) { config.DecodeToNV12 = 1; });
}
BENCHMARK(BM_MjpegRoad_Transform)->Unit(benchmark::kMillisecond)->UseRealTime();

// TurboJPEG decodes the camera's frame into `planes` (with their strides), then `convert` runs.
template <class Convert>
void RunBareDecode(benchmark::State &state, unsigned char *const (&planes)[3], const int (&strides)[3], Convert convert)
{
    const std::vector<uint8_t> &jpeg = Frame(MFVideoFormat_MJPG);
    tjhandle tj = tjInitDecompress();
    unsigned char *p[3] = {planes[0], planes[1], planes[2]};
    int s[3] = {strides[0], strides[1], strides[2]};
    for (auto _ : state) {
        if (tjDecompressToYUVPlanes(tj, jpeg.data(), jpeg.size(), p, int(kW), s, int(kH), 0) != 0)
            return state.SkipWithError("decode failed");
        convert();
    }
    tjDestroy(tj);
}

// Luma straight into the NV12 frame, chroma beside it, then interleaved: the least NV12 asks for.
void BM_MjpegRoad_BareDecode(benchmark::State &state)
{
    std::vector<uint8_t> nv12(size_t(kW) * kH * 3 / 2), chroma(size_t(kW) * kH / 2);
    unsigned char *const planes[3] = {nv12.data(), chroma.data(), chroma.data() + chroma.size() / 2};
    const int strides[3] = {int(kW), int(kW / 2), int(kW / 2)};
    RunBareDecode(state, planes, strides, [&] {
        libyuv::MergeUVPlane(planes[1], strides[1], planes[2], strides[2], nv12.data() + size_t(kW) * kH, int(kW),
                             int(kW / 2), int(kH / 2));
        benchmark::DoNotOptimize(nv12.data());
    });
}
BENCHMARK(BM_MjpegRoad_BareDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MjpegRoad_TransformYuy2(benchmark::State &state)
{
    RunMjpegRoad(state, MFVideoFormat_YUY2, {});
}
BENCHMARK(BM_MjpegRoad_TransformYuy2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MjpegRoad_BareDecodeYuy2(benchmark::State &state)
{
    std::vector<uint8_t> i420(size_t(kW) * kH * 3 / 2), yuy2(size_t(kW) * kH * 2);
    unsigned char *const planes[3] = {i420.data(), i420.data() + size_t(kW) * kH,
                                      i420.data() + size_t(kW) * kH * 5 / 4};
    const int strides[3] = {int(kW), int(kW / 2), int(kW / 2)};
    RunBareDecode(state, planes, strides, [&] {
        libyuv::I420ToYUY2(planes[0], strides[0], planes[1], strides[1], planes[2], strides[2], yuy2.data(),
                           int(kW) * 2, int(kW), int(kH));
        benchmark::DoNotOptimize(yuy2.data());
    });
}
BENCHMARK(BM_MjpegRoad_BareDecodeYuy2)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- YUY2 to NV12 road: the in-place conversion of the frame step with the build's converter ----

void BM_Yuy2ToNv12Road_Convert(benchmark::State &state)
{
    InstallFormatConverters();
    CFrameBufferPool pool;
    CPinJpegRestart pin;
    CDeviceJpegRestart device;
    CConvertContext context;
    context.pPin = &pin;
    context.pDevice = &device;
    context.pPool = &pool;
    auto yuy2 = Type(MFVideoFormat_YUY2), nv12 = Type(MFVideoFormat_NV12);
    // The camera's buffers, handed in again frame after frame.
    ComPtr<IMFMediaBuffer> camera[2] = {BufferOf(Frame(MFVideoFormat_YUY2)), BufferOf(Frame(MFVideoFormat_YUY2))};
    ComPtr<IMFSample> sample;
    MFCreateSample(sample.GetAddressOf());
    size_t n = 0;
    auto one = [&] {
        sample->RemoveAllBuffers();
        sample->AddBuffer(camera[n++ % 2].Get());
        if (ConvertSampleFormat(sample.Get(), yuy2.Get(), nv12.Get(), context) != S_OK)
            state.SkipWithError("conversion failed");
    };
    for (int i = 0; i < 5; ++i)
        one();
    AllocationWindow window;
    for (auto _ : state)
        one();
    window.Report(state);
}
BENCHMARK(BM_Yuy2ToNv12Road_Convert)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Yuy2ToNv12Road_BareLibyuv(benchmark::State &state)
{
    // Two camera frames in turn, as the road gets them.
    const std::vector<uint8_t> yuy2[2] = {Frame(MFVideoFormat_YUY2), Frame(MFVideoFormat_YUY2)};
    std::vector<uint8_t> nv12(size_t(kW) * kH * 3 / 2);
    size_t n = 0;
    for (auto _ : state) {
        const uint8_t *src = yuy2[n++ % 2].data();
        libyuv::YUY2ToNV12(src, int(kW) * 2, nv12.data(), int(kW), nv12.data() + size_t(kW) * kH, int(kW), int(kW),
                           int(kH));
        benchmark::DoNotOptimize(nv12.data());
    }
}
BENCHMARK(BM_Yuy2ToNv12Road_BareLibyuv)->Unit(benchmark::kMicrosecond)->UseRealTime();

// ---- size adaptation: 720p YUY2 into a grey 1080p frame, beside one plain full-frame copy ----

void BM_SizeAdaptation_Expand720pTo1080p(benchmark::State &state)
{
    std::vector<uint8_t> picture(size_t(1280) * 720 * 2, 0x50);
    ComPtr<IMFMediaBuffer> camera = BufferOf(picture);
    CFrameBufferPool pool;
    AllocationWindow window;
    for (auto _ : state) {
        ComPtr<IMFSample> input;
        MFCreateSample(input.GetAddressOf());
        input->AddBuffer(camera.Get());
        SampleSlot slot = input;
        ExpandSampleByResolution(slot, 1280, 720, 1920, 1080, FMT_YUY2, &pool);
        benchmark::DoNotOptimize(slot.Get());
    }
    window.Report(state);
}
BENCHMARK(BM_SizeAdaptation_Expand720pTo1080p)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SizeAdaptation_BareFrameCopy(benchmark::State &state)
{
    std::vector<uint8_t> from(size_t(kW) * kH * 2, 1), to(from.size());
    for (auto _ : state) {
        memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
    }
}
BENCHMARK(BM_SizeAdaptation_BareFrameCopy)->Unit(benchmark::kMicrosecond)->UseRealTime();

// ---- soak: MJPEG frames through the decoder tee, memory flat (frames set by the argument) ----

void BM_MjpegSoak(benchmark::State &state)
{
    const std::vector<uint8_t> jpeg =
        sim::SimFrameSource(sim::SimFormat{MFVideoFormat_MJPG, 320, 240, 30, 1, 4}).Frame(1);
    ComPtr<CPinQueue> queue;
    queue.Attach(new CPinQueue(0, nullptr));
    queue->RecreateTee(Type(MFVideoFormat_MJPG, 320, 240).Get(), Type(MFVideoFormat_NV12, 320, 240).Get(), nullptr);
    ComPtr<IMFSample> input;
    MFCreateSample(input.GetAddressOf());
    input->AddBuffer(BufferOf(jpeg).Get());
    const int64_t frames = state.range(0);
    uint64_t startAllocs = 0;
    for (auto _ : state) {
        for (int64_t i = 0; i < frames; ++i) {
            if (i == 100) startAllocs = LargeAllocations();
            queue->DeliverSample(input.Get());
            ComPtr<IMFSample> out;
            while (queue->RemoveSample(out.GetAddressOf()) != S_OK)
                std::this_thread::yield();
        }
    }
    state.counters["large_allocs_after_warmup"] = double(LargeAllocations() - startAllocs);
    state.counters["frames"] = double(frames);
    queue.Reset();
    platform::DrainWorkQueues();
}
BENCHMARK(BM_MjpegSoak)->Arg(100000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
