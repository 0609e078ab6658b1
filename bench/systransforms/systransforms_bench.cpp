// 1080p frames through the system transforms, each beside the bare library calls doing the same
// work in the same run, so the transform's own cost reads as a ratio.
#include <vector>

#include <benchmark/benchmark.h>
#include <libyuv.h>
#include <turbojpeg.h>

#include <mfapi.h>
#include <mfidl.h>
#include <objbase.h>
#include <wmcodecdsp.h>

namespace
{

constexpr int kWidth = 1920, kHeight = 1080;

// A 4:2:2 JPEG (the usual camera sampling) of a textured picture, quality 85.
const std::vector<unsigned char> &Jpeg1080()
{
    // Built once on first call and shared by all three MJPEG benchmarks, so the encoding stays out
    // of their timed loops.
    static const std::vector<unsigned char> jpeg = [] {
        // 4:2:2 chroma planes are half width but full height, so each is 960 by 1080 bytes.
        std::vector<unsigned char> y(size_t(kWidth) * kHeight), u(size_t(kWidth / 2) * kHeight),
            v(size_t(kWidth / 2) * kHeight);
        for (int r = 0; r < kHeight; ++r)
            for (int c = 0; c < kWidth; ++c)
                y[size_t(r) * kWidth + c] = (unsigned char)((c * 7 + r * 3 + ((c / 16 + r / 16) % 2) * 60) & 0xFF);
        for (size_t i = 0; i < u.size(); ++i) {
            // U cycles through 96..159 and V counts down from 160 to 113.
            u[i] = (unsigned char)(96 + i % 64);
            v[i] = (unsigned char)(160 - i % 48);
        }
        const unsigned char *planes[3] = {y.data(), u.data(), v.data()};
        tjhandle tj = tjInitCompress();
        // With a null buffer and zero size TurboJPEG allocates the output itself, which is why it
        // is released with tjFree once copied.
        unsigned char *out = nullptr;
        unsigned long size = 0;
        // A null strides array tells TurboJPEG the planes are packed at their plane widths.
        tjCompressFromYUVPlanes(tj, planes, kWidth, nullptr, kHeight, TJSAMP_422, &out, &size, 85, 0);
        std::vector<unsigned char> bytes(out, out + size);
        tjFree(out);
        tjDestroy(tj);
        return bytes;
    }();
    return jpeg;
}

IMFMediaType *VideoType(REFGUID subtype)
{
    // The caller owns the one reference returned and must Release it.
    IMFMediaType *type = nullptr;
    MFCreateMediaType(&type);
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, subtype);
    // Only the major type, subtype and frame size are set; anything else the transform needs it
    // has to settle itself.
    MFSetAttributeSize(type, MF_MT_FRAME_SIZE, kWidth, kHeight);
    return type;
}

// capacity may exceed size: with bytes null and size 0 the sample is an empty output buffer of
// capacity bytes for a transform to fill.
IMFSample *SampleOf(const void *bytes, DWORD size, DWORD capacity)
{
    IMFSample *sample = nullptr;
    IMFMediaBuffer *buffer = nullptr;
    MFCreateSample(&sample);
    MFCreateMemoryBuffer(capacity, &buffer);
    BYTE *p = nullptr;
    buffer->Lock(&p, nullptr, nullptr);
    if (bytes) memcpy(p, bytes, size);
    buffer->Unlock();
    buffer->SetCurrentLength(size);
    sample->AddBuffer(buffer);
    // The sample keeps its own reference to the buffer, so dropping this one leaves the sample as
    // the owner.
    buffer->Release();
    return sample;
}

// One frame in, one frame out through a configured transform.
void RunTransform(benchmark::State &state, IMFTransform *mft, IMFSample *in, IMFSample *out)
{
    // The same input and output samples are reused every iteration, so each frame is written over
    // the previous output.
    for (auto _ : state) {
        // SkipWithError does not leave the loop body, so ProcessOutput still runs after a failed
        // ProcessInput.
        if (FAILED(mft->ProcessInput(0, in, 0))) state.SkipWithError("ProcessInput failed");
        // Fields in order: stream 0, the caller's output sample, status 0, no events.
        MFT_OUTPUT_DATA_BUFFER buffer = {0, out, 0, nullptr};
        DWORD status = 0;
        if (FAILED(mft->ProcessOutput(0, 1, &buffer, &status))) state.SkipWithError("ProcessOutput failed");
    }
}

void BM_MjpegToNv12_Transform(benchmark::State &state)
{
    const auto &jpeg = Jpeg1080();
    IMFTransform *mft = nullptr;
    CoCreateInstance(CLSID_MJPEGDecoderMFT, nullptr, CLSCTX_INPROC_SERVER, IID_IMFTransform,
                     reinterpret_cast<void **>(&mft));
    IMFMediaType *in = VideoType(MFVideoFormat_MJPG), *out = VideoType(MFVideoFormat_NV12);
    mft->SetInputType(0, in, 0);
    mft->SetOutputType(0, out, 0);
    IMFSample *input = SampleOf(jpeg.data(), DWORD(jpeg.size()), DWORD(jpeg.size()));
    // NV12 needs 1920*1080*3/2 = 3,110,400 bytes: the full luma plane plus a half-height
    // interleaved UV plane.
    IMFSample *output = SampleOf(nullptr, 0, kWidth * kHeight * 3 / 2);
    RunTransform(state, mft, input, output);
    output->Release();
    input->Release();
    out->Release();
    in->Release();
    mft->Release();
}
BENCHMARK(BM_MjpegToNv12_Transform)->Unit(benchmark::kMillisecond);

// The same steps with the libraries alone: planar decode, chroma to 4:2:0, interleave.
void BM_MjpegToNv12_BareTurboJpeg(benchmark::State &state)
{
    const auto &jpeg = Jpeg1080();
    tjhandle tj = tjInitDecompress();
    std::vector<unsigned char> y(size_t(kWidth) * kHeight), u(size_t(kWidth / 2) * kHeight),
        v(size_t(kWidth / 2) * kHeight), u420(size_t(kWidth / 2) * kHeight / 2), v420(u420.size()),
        nv12(size_t(kWidth) * kHeight * 3 / 2);
    for (auto _ : state) {
        unsigned char *planes[3] = {y.data(), u.data(), v.data()};
        int strides[3] = {kWidth, kWidth / 2, kWidth / 2};
        tjDecompressToYUVPlanes(tj, jpeg.data(), jpeg.size(), planes, kWidth, strides, kHeight, 0);
        // The null luma destination leaves luma uncopied; y is read directly by the interleave
        // step below.
        libyuv::I422ToI420(y.data(), kWidth, u.data(), kWidth / 2, v.data(), kWidth / 2, nullptr, kWidth, u420.data(),
                           kWidth / 2, v420.data(), kWidth / 2, kWidth, kHeight);
        // Interleaves U and V into the second NV12 plane, which starts at byte 1920*1080 =
        // 2,073,600 with the same 1920-byte stride as luma.
        libyuv::I420ToNV12(y.data(), kWidth, u420.data(), kWidth / 2, v420.data(), kWidth / 2, nv12.data(), kWidth,
                           nv12.data() + size_t(kWidth) * kHeight, kWidth, kWidth, kHeight);
        benchmark::DoNotOptimize(nv12.data());
    }
    tjDestroy(tj);
}
BENCHMARK(BM_MjpegToNv12_BareTurboJpeg)->Unit(benchmark::kMillisecond);

// libyuv's own MJPEG road, for reference.
void BM_MjpegToNv12_BareLibyuv(benchmark::State &state)
{
    const auto &jpeg = Jpeg1080();
    std::vector<unsigned char> nv12(size_t(kWidth) * kHeight * 3 / 2);
    for (auto _ : state) {
        // Source and destination sizes match, so libyuv decodes and converts without scaling.
        libyuv::MJPGToNV12(jpeg.data(), jpeg.size(), nv12.data(), kWidth, nv12.data() + size_t(kWidth) * kHeight,
                           kWidth, kWidth, kHeight, kWidth, kHeight);
        benchmark::DoNotOptimize(nv12.data());
    }
}
BENCHMARK(BM_MjpegToNv12_BareLibyuv)->Unit(benchmark::kMillisecond);

std::vector<unsigned char> Yuy2Frame()
{
    // YUY2 packs two bytes per pixel, so a row is 3840 bytes and the frame 4,147,200.
    std::vector<unsigned char> yuy2(size_t(kWidth) * kHeight * 2);
    for (size_t i = 0; i < yuy2.size(); ++i)
        yuy2[i] = (unsigned char)(i * 13);
    return yuy2;
}

void BM_Yuy2ToNv12_Transform(benchmark::State &state)
{
    const auto yuy2 = Yuy2Frame();
    IMFTransform *mft = nullptr;
    CoCreateInstance(CLSID_VideoProcessorMFT, nullptr, CLSCTX_INPROC_SERVER, IID_IMFTransform,
                     reinterpret_cast<void **>(&mft));
    IMFMediaType *in = VideoType(MFVideoFormat_YUY2), *out = VideoType(MFVideoFormat_NV12);
    mft->SetInputType(0, in, 0);
    mft->SetOutputType(0, out, 0);
    IMFSample *input = SampleOf(yuy2.data(), DWORD(yuy2.size()), DWORD(yuy2.size()));
    IMFSample *output = SampleOf(nullptr, 0, kWidth * kHeight * 3 / 2);
    RunTransform(state, mft, input, output);
    output->Release();
    input->Release();
    out->Release();
    in->Release();
    mft->Release();
}
BENCHMARK(BM_Yuy2ToNv12_Transform)->Unit(benchmark::kMicrosecond);

void BM_Yuy2ToNv12_BareLibyuv(benchmark::State &state)
{
    const auto yuy2 = Yuy2Frame();
    std::vector<unsigned char> nv12(size_t(kWidth) * kHeight * 3 / 2);
    for (auto _ : state) {
        // Source stride is kWidth*2 = 3840; the UV plane's stride is 1920 because each row holds
        // 960 U/V pairs.
        libyuv::YUY2ToNV12(yuy2.data(), kWidth * 2, nv12.data(), kWidth, nv12.data() + size_t(kWidth) * kHeight, kWidth,
                           kWidth, kHeight);
        benchmark::DoNotOptimize(nv12.data());
    }
}
BENCHMARK(BM_Yuy2ToNv12_BareLibyuv)->Unit(benchmark::kMicrosecond);

// The pan/tilt/zoom road: a centred 2/3 crop of a 720p NV12 frame scaled back to 720p.
void BM_Nv12CropScale720p_Transform(benchmark::State &state)
{
    const int w = 1280, h = 720;
    std::vector<unsigned char> frame(size_t(w) * h * 3 / 2, 100);
    IMFTransform *mft = nullptr;
    CoCreateInstance(CLSID_VideoProcessorMFT, nullptr, CLSCTX_INPROC_SERVER, IID_IMFTransform,
                     reinterpret_cast<void **>(&mft));
    IMFMediaType *type = nullptr;
    MFCreateMediaType(&type);
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12);
    MFSetAttributeSize(type, MF_MT_FRAME_SIZE, w, h);
    // Input and output share one type, so only the source rectangle set below makes the transform
    // crop and scale.
    mft->SetInputType(0, type, 0);
    mft->SetOutputType(0, type, 0);
    IMFVideoProcessorControl *control = nullptr;
    mft->QueryInterface(IID_IMFVideoProcessorControl, reinterpret_cast<void **>(&control));
    // The 480 rows (720*2/3) start at (720-480)/2 = 120; the 854 columns start at column 212, an
    // even offset.
    RECT source = {212, 120, 212 + 854, 120 + 480};
    control->SetSourceRectangle(&source);
    IMFSample *input = SampleOf(frame.data(), DWORD(frame.size()), DWORD(frame.size()));
    IMFSample *output = SampleOf(nullptr, 0, DWORD(frame.size()));
    // The output type stays at 1280x720, so the 854x480 rectangle is scaled up by 1.5 in each
    // direction.
    RunTransform(state, mft, input, output);
    output->Release();
    input->Release();
    control->Release();
    type->Release();
    mft->Release();
}
BENCHMARK(BM_Nv12CropScale720p_Transform)->Unit(benchmark::kMicrosecond);

void BM_Nv12CropScale720p_BareLibyuv(benchmark::State &state)
{
    const int w = 1280, h = 720;
    std::vector<unsigned char> frame(size_t(w) * h * 3 / 2, 100), out(frame.size());
    for (auto _ : state) {
        // The crop is a view into the full frame with stride w: luma starts at row 120, column
        // 212, and the interleaved UV plane at row 60 (half of 120) and byte 212, which is the U/V
        // pair matching luma column 212.
        libyuv::NV12Scale(frame.data() + 120 * w + 212, w, frame.data() + size_t(w) * h + 60 * w + 212, w, 854, 480,
                          out.data(), w, out.data() + size_t(w) * h, w, w, h, libyuv::kFilterBilinear);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_Nv12CropScale720p_BareLibyuv)->Unit(benchmark::kMicrosecond);

} // namespace
