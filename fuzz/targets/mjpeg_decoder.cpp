// JPEG frames through the platform's MJPEG decoder, as the pipeline drives it: input and output
// types of the negotiated size, one frame in and out, and on a stream change the output type the
// decoder offers, with an output sample of that size.
#include <cstring>
#include <vector>

#include <objbase.h>
#include <platform/mf.h>
#include <platform/systransforms.h>
#include <wmcodecdsp.h>

#include <support/systf_frames.h>

#include "fuzz_support.h"

namespace
{

using namespace systf_test;

const GUID *const kOutputs[] = {&MFVideoFormat_NV12, &MFVideoFormat_YUY2, &MFVideoFormat_I420};

DWORD FrameBytes(UINT32 w, UINT32 h)
{
    return DWORD(uint64_t(w) * h * 2);
}

void Seeds(const fuzzsupport::SeedSink &add)
{
    const int samplings[] = {TJSAMP_420, TJSAMP_422, TJSAMP_444, TJSAMP_GRAY};
    for (int s : samplings) {
        const auto jpeg = MakeJpeg(32, 16, s, RampPlanes(32, 16, s, 90, 170));
        fuzzsupport::Output out;
        out.U8(uint8_t(s)).U16(31).U16(15).Raw(jpeg);
        add("ramp-" + std::to_string(s), out.Get());
        fuzzsupport::Output other;
        other.U8(1).U16(63).U16(47).Raw(jpeg); // another size: a stream change
        add("change-" + std::to_string(s), other.Get());
    }
}

} // namespace

CAMLUMEN_FUZZ_SEEDS(Seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::Input in(data, size);
    const GUID &outType = *kOutputs[in.U8() % std::size(kOutputs)];
    const UINT32 w = 1 + in.U16() % 256, h = 1 + in.U16() % 256;
    const fuzzsupport::Bytes jpeg = in.Rest();

    ComPtr<IMFTransform> mft;
    if (FAILED(CoCreateInstance(CLSID_MJPEGDecoderMFT, nullptr, CLSCTX_INPROC_SERVER, IID_IMFTransform,
                                reinterpret_cast<void **>(mft.GetAddressOf()))))
        return 0;
    if (FAILED(mft->SetInputType(0, VideoType(MFVideoFormat_MJPG, w, h).Get(), 0)) ||
        FAILED(mft->SetOutputType(0, VideoType(outType, w, h).Get(), 0)))
        return 0;
    auto out = EmptySample(FrameBytes(w, h));
    HRESULT hr = RunOnce(mft.Get(), SampleOf(jpeg.data(), DWORD(jpeg.size())).Get(), out.Get());
    if (hr != MF_E_TRANSFORM_STREAM_CHANGE) return 0;
    ComPtr<IMFMediaType> offered;
    if (FAILED(mft->GetOutputAvailableType(0, 0, offered.GetAddressOf()))) return 0;
    UINT32 nw = 0, nh = 0;
    MFGetAttributeSize(offered.Get(), MF_MT_FRAME_SIZE, &nw, &nh);
    if (FAILED(mft->SetOutputType(0, offered.Get(), 0))) return 0;
    // The pipeline allocates what the decoder announced.
    auto bigger = EmptySample(FrameBytes(nw, nh));
    MFT_OUTPUT_DATA_BUFFER buffer = {0, bigger.Get(), 0, nullptr};
    DWORD status = 0;
    mft->ProcessOutput(0, 1, &buffer, &status);
    return 0;
}
