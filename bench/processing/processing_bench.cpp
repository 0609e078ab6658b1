// 1080p NV12 frames through the video processors, each beside what it stands on in the same run:
// pan/tilt/zoom and rotation beside the bare libyuv calls doing the same work, the chain with
// every processor present but disabled and the shutter's measurement beside one frame copy.
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>
#include <libyuv.h>
#include <mfapi.h>
#include <wrl/client.h>

#include "core/ZdDMFT.h"
#include "pins/basepin.h"
#include "processing/MftVideoProcess.h"
#include "processing/samplemanager.h"
#include "processing/vp_faceroi.h"
#include "processing/vp_flipmirror.h"
#include "processing/vp_privacy.h"
#include "processing/vp_ptz.h"
#include "processing/vp_rotate.h"
#include "processing/vp_swshutter.h"

using Microsoft::WRL::ComPtr;

namespace
{

constexpr int W = 1920, H = 1080;
// NV12 is full-size luma plus half as many interleaved chroma bytes: 2 073 600 + 1 036 800 = 3 110
// 400.
constexpr size_t kFrameBytes = size_t(W) * H * 3 / 2;

// Built once and shared by every benchmark. Each byte is (i*7 + (i/W)*3) & 0xFF, for example i =
// 1921 gives 13447 + 3 = 13450, which is 138, so both rows and columns vary.
const std::vector<BYTE> &Frame()
{
    static const std::vector<BYTE> frame = [] {
        std::vector<BYTE> f(kFrameBytes);
        for (size_t i = 0; i < f.size(); ++i)
            f[i] = BYTE((i * 7 + i / W * 3) & 0xFF);
        return f;
    }();
    return frame;
}

ComPtr<IMFMediaType> Nv12Type()
{
    ComPtr<IMFMediaType> type;
    MFCreateMediaType(type.GetAddressOf());
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12);
    MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, W, H);
    return type;
}

// Each call makes a fresh buffer holding a copy of the pattern and attaches a zeroed frame trace
// blob under MFSampleExtension_FrameTraceBlob.
ComPtr<IMFSample> FrameSample()
{
    ComPtr<IMFSample> sample;
    ComPtr<IMFMediaBuffer> buffer;
    MFCreateSample(sample.GetAddressOf());
    MFCreateMemoryBuffer(DWORD(kFrameBytes), buffer.GetAddressOf());
    BYTE *p = nullptr;
    buffer->Lock(&p, nullptr, nullptr);
    memcpy(p, Frame().data(), kFrameBytes);
    buffer->Unlock();
    buffer->SetCurrentLength(DWORD(kFrameBytes));
    sample->AddBuffer(buffer.Get());
    UINT8 blob[kFrameTraceBlobSize] = {};
    sample->SetBlob(MFSampleExtension_FrameTraceBlob, blob, sizeof(blob));
    return sample;
}

ComPtr<CZdDMFT> Transform()
{
    ComPtr<CZdDMFT> dmft;
    dmft.Attach(new CZdDMFT());
    dmft->AddRef();
    return dmft;
}

// Each iteration wraps the same input sample in a new CSampleManager, processes it, and releases
// the exported sample and type. The timing therefore includes the manager's setup and export as
// well as Process.
template <class P> void RunProcessor(benchmark::State &state, P *processor)
{
    auto type = Nv12Type();
    auto sample = FrameSample();
    for (auto _ : state) {
        CSampleManager manager(sample.Get(), type.Get());
        if (FAILED(processor->Process(&manager))) state.SkipWithError("Process failed");
        IMFSample *out = nullptr;
        IMFMediaType *outType = nullptr;
        manager.ExportSample(&out, &outType);
        out->Release();
        outType->Release();
    }
}

// ---- pan/tilt/zoom ----

void BM_Ptz_Processor(benchmark::State &state)
{
    auto dmft = Transform();
    // Pan and tilt of 20 and zoom 200 match the 20, 20 and 2.0f passed to ComputeZoomRect in
    // BM_Ptz_BareLibyuv.
    VP_PTZ ptz(PROPSETID_VIDCAP_CAMERACONTROL, 3, dmft.Get());
    ptz.SetPan(0, 20);
    ptz.SetTilt(0, 20);
    ptz.SetZoom(200);
    RunProcessor(state, &ptz);
}
BENCHMARK(BM_Ptz_Processor)->Unit(benchmark::kMillisecond);

// The crop of zoom 200 scaled to the frame, straight into the frame's own buffer.
void BM_Ptz_BareLibyuv(benchmark::State &state)
{
    RECT crop{};
    MftVideoProcess::ComputeZoomRect(W, H, 0, 0, 20, 20, 2.0f, &crop);
    std::vector<BYTE> src = Frame(), dst(kFrameBytes);
    // Rounds the crop down to even values because NV12 chroma covers 2x2 pixels; for example a
    // left edge of 479 becomes 478.
    const int cx = crop.left & ~1, cy = crop.top & ~1, cw = (crop.right - crop.left) & ~1,
              ch = (crop.bottom - crop.top) & ~1;
    for (auto _ : state) {
        // The chroma plane starts W*H bytes in, row cy/2, and because U and V are interleaved,
        // byte column cx is chroma pair cx/2.
        libyuv::NV12Scale(src.data() + size_t(cy) * W + cx, W, src.data() + size_t(W) * H + size_t(cy / 2) * W + cx, W,
                          cw, ch, dst.data(), W, dst.data() + size_t(W) * H, W, W, H, libyuv::kFilterBilinear);
        benchmark::DoNotOptimize(dst.data());
    }
}
BENCHMARK(BM_Ptz_BareLibyuv)->Unit(benchmark::kMillisecond);

// ---- rotation ----

void BM_Rotate_Processor(benchmark::State &state)
{
    auto dmft = Transform();
    VP_Rotate rotate(dmft.Get());
    // The roll value comes from Arg: 1 or 2, the same values the bare version reads.
    rotate.SetRollValue(int(state.range(0)));
    RunProcessor(state, &rotate);
}
BENCHMARK(BM_Rotate_Processor)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The same turn with the calls the processor stands on: turn into I420, fit the turned picture
// into the frame (quarter turns) and write it as NV12 between black bars.
void BM_Rotate_BareLibyuv(benchmark::State &state)
{
    // An odd argument means a quarter turn, so the turned picture is 1080 wide and 1920 tall.
    const bool quarter = state.range(0) % 2 == 1;
    const int tw = quarter ? H : W, th = quarter ? W : H;
    std::vector<BYTE> src = Frame(), turned(size_t(tw) * th * 3 / 2), fitted(kFrameBytes), dst(kFrameBytes);
    // For a quarter turn, the 1080x1920 picture is scaled to the frame's height of 1080:
    // 1080*1080/1920 = 607, rounded down to even gives 606.
    const int fw = quarter ? (H * H / W) & ~1 : W, fh = H;
    for (auto _ : state) {
        BYTE *ty = turned.data(), *tu = ty + size_t(tw) * th, *tv = tu + size_t(tw / 2) * (th / 2);
        // Rotates while converting NV12 to planar I420 in the turned buffer, whose strides follow
        // the turned width.
        libyuv::ConvertToI420(src.data(), kFrameBytes, ty, tw, tu, tw / 2, tv, tw / 2, 0, 0, W, H, W, H,
                              quarter ? libyuv::kRotate90 : libyuv::kRotate180, libyuv::FOURCC_NV12);
        const BYTE *py = ty, *pu = tu, *pv = tv;
        int pw = tw;
        if (quarter) {
            BYTE *fy = fitted.data(), *fu = fy + size_t(fw) * fh, *fv = fu + size_t(fw / 2) * (fh / 2);
            libyuv::I420Scale(ty, tw, tu, tw / 2, tv, tw / 2, tw, th, fy, fw, fu, fw / 2, fv, fw / 2, fw, fh,
                              libyuv::kFilterBilinear);
            // The bars beside the narrowed picture are refilled as black each iteration (luma 16,
            // chroma 128); a half turn covers the whole frame, so it skips this.
            memset(dst.data(), 16, size_t(W) * H);
            memset(dst.data() + size_t(W) * H, 128, size_t(W) * H / 2);
            py = fy, pu = fu, pv = fv, pw = fw;
        }
        // Centres the picture: (1920 - 606) / 2 = 657, made even, gives 656. A half turn has fw =
        // W, so dx is 0.
        const int dx = ((W - fw) / 2) & ~1;
        libyuv::I420ToNV12(py, pw, pu, pw / 2, pv, pw / 2, dst.data() + dx, W, dst.data() + size_t(W) * H + dx, W, fw,
                           fh);
        benchmark::DoNotOptimize(dst.data());
    }
}
BENCHMARK(BM_Rotate_BareLibyuv)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// ---- the chain and the shutter beside one frame copy ----

void BM_FrameCopy(benchmark::State &state)
{
    std::vector<BYTE> dst(kFrameBytes);
    for (auto _ : state) {
        memcpy(dst.data(), Frame().data(), kFrameBytes);
        benchmark::DoNotOptimize(dst.data());
    }
}
BENCHMARK(BM_FrameCopy)->Unit(benchmark::kMicrosecond);

// What a frame pays for a chain of every processor, none enabled: the road question and the
// (empty) passes.
void BM_Chain_AllDisabled(benchmark::State &state)
{
    // Only the shutter is disabled explicitly here. The NeedFullProcess check in the loop stops
    // the run if any processor in the chain still reports itself enabled.
    auto dmft = Transform();
    ComPtr<COutPin> pin = new COutPin(0, dmft.Get(), nullptr);
    pin->Initialize();
    auto *shutter = new VP_SwShutter(dmft.Get());
    shutter->DisableProcess();
    pin->AddVideoProcessor(shutter);
    pin->AddVideoProcessor(new VP_Privacy(dmft.Get()));
    pin->AddVideoProcessor(new VP_PTZ(PROPSETID_VIDCAP_CAMERACONTROL, 3, dmft.Get()));
    pin->AddVideoProcessor(new VP_Rotate(dmft.Get()));
    pin->AddVideoProcessor(new VP_FaceROI(dmft.Get()));
    pin->AddVideoProcessor(new VP_FlipMirror(dmft.Get()));
    auto type = Nv12Type();
    auto sample = FrameSample();
    for (auto _ : state) {
        if (pin->NeedFullProcess()) state.SkipWithError("a processor is enabled");
        // ProcessSample gets the slot's address and the extra reference; whatever the slot holds
        // afterwards is released, so sample keeps its own reference across iterations.
        IMFSample *slot = sample.Get();
        slot->AddRef();
        pin->ProcessSample(&slot, type.Get());
        slot->Release();
    }
    // Releases the pin while dmft, which it was built with, is still held.
    pin.Reset();
}
BENCHMARK(BM_Chain_AllDisabled)->Unit(benchmark::kMicrosecond);

void BM_Shutter_Measure(benchmark::State &state)
{
    auto dmft = Transform();
    VP_SwShutter shutter(dmft.Get());
    shutter.SetBlackThreshold(45);
    shutter.ChangeMediaType(Nv12Type().Get());
    for (auto _ : state) {
        // The shutter is armed again before every Process, so each iteration includes one
        // measurement.
        shutter.Arm();
        UINT32 length = UINT32(kFrameBytes);
        shutter.Process(const_cast<BYTE *>(Frame().data()), W, H, &length);
    }
}
BENCHMARK(BM_Shutter_Measure)->Unit(benchmark::kMicrosecond);

} // namespace

namespace
{
// The measurement alone, without the processor around it.
void BM_Shutter_MeanLumaOnly(benchmark::State &state)
{
    uint32_t mean = 0;
    for (auto _ : state) {
        // Uses the same frame and size as BM_Shutter_Measure, so the difference between the two is
        // the processor around the measurement.
        MeanLuma(Frame().data(), kFrameBytes, W, H, 263, &mean);
        benchmark::DoNotOptimize(mean);
    }
}
BENCHMARK(BM_Shutter_MeanLumaOnly)->Unit(benchmark::kMicrosecond);
} // namespace
