// The system MJPEG decoder: real decoding, damaged data, type negotiation, stream change.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <objbase.h>
#include <platform/mf.h>
#include <sim/frames.h>
#include <platform/systransforms.h>
#include <wmcodecdsp.h>

#include <support/systf_frames.h>

using namespace systf_test;

namespace
{

// Creates the system MJPEG decoder through COM and sets MJPG input and the chosen output, both at
// w by h. Input goes first because, as TypeNegotiation shows, an output type is refused before an
// input type is set. Failures are only recorded by EXPECT, so a failed creation leaves a null
// pointer that the next line dereferences.
ComPtr<IMFTransform> Decoder(UINT32 w, UINT32 h, REFGUID outSubtype)
{
    ComPtr<IMFTransform> mft;
    EXPECT_EQ(CoCreateInstance(CLSID_MJPEGDecoderMFT, nullptr, CLSCTX_INPROC_SERVER, IID_IMFTransform,
                               reinterpret_cast<void **>(mft.GetAddressOf())),
              S_OK);
    EXPECT_EQ(mft->SetInputType(0, VideoType(MFVideoFormat_MJPG, w, h).Get(), 0), S_OK);
    EXPECT_EQ(mft->SetOutputType(0, VideoType(outSubtype, w, h).Get(), 0), S_OK);
    return mft;
}

// Luma of pixel (x, y) and chroma of its 2x2 block, from a decoded frame.
struct Pixel {
    int y, u, v;
};
// Reads one pixel from a decoded NV12, YUY2 or I420 frame, with cw and ch being the chroma width
// and height rounded up. Any subtype other than NV12 or YUY2 is read as I420.
Pixel At(const std::vector<BYTE> &f, REFGUID subtype, int w, int h, int x, int y)
{
    int cw = (w + 1) / 2, ch = (h + 1) / 2;
    if (subtype == MFVideoFormat_NV12) {
        // NV12 puts interleaved U,V pairs after the w*h luma plane, 2*cw bytes per row. For 64x48
        // with x=10, y=7 that is 3072 + 3*64 + 5*2 = 3274.
        const BYTE *uv = f.data() + w * h + (y / 2) * cw * 2 + (x / 2) * 2;
        return {f[y * w + x], uv[0], uv[1]};
    }
    if (subtype == MFVideoFormat_YUY2) {
        // A YUY2 row is cw*4 bytes, so an odd width still ends on a whole pair. Y sits at x*2, and
        // the pair's U and V sit at offsets 1 and 3 of its 4 bytes.
        const BYTE *row = f.data() + y * cw * 4;
        return {row[x * 2], row[(x / 2) * 4 + 1], row[(x / 2) * 4 + 3]};
    }
    // In I420 the U plane of cw*ch bytes follows the luma plane, and the V plane follows U.
    const BYTE *u = f.data() + w * h, *v = u + cw * ch;
    return {f[y * w + x], u[(y / 2) * cw + x / 2], v[(y / 2) * cw + x / 2]};
}

struct DecodeCase {
    const char *name;
    int subsamp;
    const GUID *out;
    int w, h; // odd sizes give planes wider or taller than the frame's, decoded aside first
};

class DecodePixels : public ::testing::TestWithParam<DecodeCase>
{
};

TEST_P(DecodePixels, MatchesTheEncodedPicture)
{
    const DecodeCase &c = GetParam();
    const int w = c.w, h = c.h, cw = (w + 1) / 2, ch = (h + 1) / 2;
    // The chroma checks below expect 90 for U and 170 for V at every sampled point; luma is
    // compared against planes[0].
    const auto planes = RampPlanes(w, h, c.subsamp, 90, 170);
    const auto jpeg = MakeJpeg(w, h, c.subsamp, planes);
    ASSERT_FALSE(jpeg.empty());
    auto mft = Decoder(w, h, *c.out);
    // This buffer is larger than any of the three layouts needs. For 64x48 it is 6400 bytes,
    // against 6144 for YUY2 and 4608 for NV12 or I420.
    auto out = EmptySample(w * h * 2 + w * 4);
    ASSERT_EQ(RunOnce(mft.Get(), SampleOf(jpeg.data(), DWORD(jpeg.size())).Get(), out.Get()), S_OK);
    auto frame = BytesOf(out.Get());
    // YUY2 is cw*4 bytes per row for h rows; the planar formats are w*h plus two cw*ch chroma
    // planes. For 63x47 in NV12 that is 2961 + 2*32*24 = 4497.
    ASSERT_EQ(frame.size(), *c.out == MFVideoFormat_YUY2 ? size_t(cw * 4 * h) : size_t(w * h + 2 * cw * ch));
    // A gray JPEG has no chroma, so the decoder must fill both chroma channels with the neutral
    // value 128.
    const bool gray = c.subsamp == TJSAMP_GRAY;
    // Indexes the source luma by the stride the plane was built with, which can exceed w. With
    // 4:2:0 at w=63, tjPlaneWidth gives 64.
    const int lumaStride = tjPlaneWidth(0, w, c.subsamp);
    // Samples the first row and column, a third of the way in, and the last row and column, so the
    // odd sizes' right and bottom edges are checked.
    for (int y : {0, h / 3, h - 1}) {
        for (int x : {0, w / 3, w - 1}) {
            Pixel p = At(frame, *c.out, w, h, x, y);
            // The tolerance of 3 allows for lossy JPEG error.
            EXPECT_NEAR(p.y, planes[0][y * lumaStride + x], 3) << x << "," << y;
            EXPECT_NEAR(p.u, gray ? 128 : 90, 3);
            EXPECT_NEAR(p.v, gray ? 128 : 170, 3);
        }
    }
}

// Each subsampling is decoded to several outputs. The odd-size cases check the rounded-up chroma
// size and the wider planes.
const DecodeCase kDecodeCases[] = {
    {"S422ToYuy2", TJSAMP_422, &MFVideoFormat_YUY2, 64, 48},
    {"S422ToNv12", TJSAMP_422, &MFVideoFormat_NV12, 64, 48},
    {"S422ToI420", TJSAMP_422, &MFVideoFormat_I420, 64, 48},
    {"S420ToNv12", TJSAMP_420, &MFVideoFormat_NV12, 64, 48},
    {"S420ToYuy2", TJSAMP_420, &MFVideoFormat_YUY2, 64, 48},
    {"S420ToI420", TJSAMP_420, &MFVideoFormat_I420, 64, 48},
    {"S444ToI420", TJSAMP_444, &MFVideoFormat_I420, 64, 48},
    {"S444ToNv12", TJSAMP_444, &MFVideoFormat_NV12, 64, 48},
    {"GrayToNv12", TJSAMP_GRAY, &MFVideoFormat_NV12, 64, 48},
    {"GrayToI420", TJSAMP_GRAY, &MFVideoFormat_I420, 64, 48},
    {"GrayToYuy2", TJSAMP_GRAY, &MFVideoFormat_YUY2, 64, 48},
    {"OddS420ToNv12", TJSAMP_420, &MFVideoFormat_NV12, 63, 47},
    {"OddS420ToI420", TJSAMP_420, &MFVideoFormat_I420, 63, 47},
    {"OddS422ToI420", TJSAMP_422, &MFVideoFormat_I420, 63, 47},
};

// Uses each case's name as the test-name suffix, so names must be unique and valid identifiers.
INSTANTIATE_TEST_SUITE_P(Samplings, DecodePixels, ::testing::ValuesIn(kDecodeCases),
                         [](const auto &tpi) { return std::string(tpi.param.name); });

TEST(MjpegDecoder, DamagedDataIsRefusedAndTheNextFrameDecodes)
{
    const int w = 32, h = 16;
    const auto jpeg = MakeJpeg(w, h, TJSAMP_422, RampPlanes(w, h, TJSAMP_422, 128, 128));
    auto mft = Decoder(w, h, MFVideoFormat_NV12);
    // Garbage the same length as a real frame, filled with a byte pattern computed from the index.
    std::vector<unsigned char> garbage(jpeg.size());
    for (size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = (unsigned char)(i * 37 + 11);
    std::vector<unsigned char> badBody = jpeg;
    // Overwrites from the middle up to, but not including, the last two bytes, so the tail of the
    // frame is kept.
    for (size_t i = jpeg.size() / 2; i + 2 < jpeg.size(); ++i)
        badBody[i] = 0xFF; // markers where entropy data should be
    const std::vector<std::vector<unsigned char>> damaged = {
        {},                                                                       // empty buffer
        {0xFF, 0xD8},                                                             // start marker only
        std::vector<unsigned char>(jpeg.begin(), jpeg.begin() + jpeg.size() / 2), // cut in half
        std::vector<unsigned char>(jpeg.begin(), jpeg.begin() + 20),              // cut inside the header
        garbage,
        badBody,
    };
    // Every damaged frame goes to the same decoder, so each failure must leave it able to take the
    // next one.
    for (size_t i = 0; i < damaged.size(); ++i) {
        auto out = EmptySample(w * h * 2);
        HRESULT hr = RunOnce(mft.Get(), SampleOf(damaged[i].data(), DWORD(damaged[i].size())).Get(), out.Get());
        EXPECT_TRUE(FAILED(hr)) << "case " << i;
        EXPECT_NE(hr, MF_E_NOTACCEPTING) << "case " << i; // the damaged frame is not kept
    }
    auto out = EmptySample(w * h * 2);
    // A good frame after all the failures shows that the decoder recovered.
    EXPECT_EQ(RunOnce(mft.Get(), SampleOf(jpeg.data(), DWORD(jpeg.size())).Get(), out.Get()), S_OK);
}

TEST(MjpegDecoder, HoldsOneInputAndCopiesSampleProperties)
{
    const int w = 16, h = 16;
    const auto jpeg = MakeJpeg(w, h, TJSAMP_420, RampPlanes(w, h, TJSAMP_420, 128, 128));
    auto mft = Decoder(w, h, MFVideoFormat_NV12);
    auto in = SampleOf(jpeg.data(), DWORD(jpeg.size()));
    in->SetSampleTime(333);
    in->SetSampleDuration(40);
    // An arbitrary custom key, used to check that the sample's own attributes reach the output.
    const GUID key = {0x1234, 0x5678, 0x9abc, {1, 2, 3, 4, 5, 6, 7, 8}};
    in->SetUINT32(key, 77);
    // pSample is filled in below with a caller-owned sample, because this decoder does not provide
    // samples. The same struct is reused for each ProcessOutput call.
    MFT_OUTPUT_DATA_BUFFER buffer = {0, nullptr, 0, nullptr};
    DWORD status = 0;
    auto out = EmptySample(w * h * 3 / 2);
    buffer.pSample = out.Get();
    // Before any input, output asks for more input rather than failing.
    EXPECT_EQ(mft->ProcessOutput(0, 1, &buffer, &status), MF_E_TRANSFORM_NEED_MORE_INPUT);
    ASSERT_EQ(mft->ProcessInput(0, in.Get(), 0), S_OK);
    // While one frame is held, a second input is refused.
    EXPECT_EQ(mft->ProcessInput(0, in.Get(), 0), MF_E_NOTACCEPTING);
    ASSERT_EQ(mft->ProcessOutput(0, 1, &buffer, &status), S_OK);
    LONGLONG t = 0;
    EXPECT_EQ(out->GetSampleTime(&t), S_OK);
    EXPECT_EQ(t, 333);
    // The output carries both the time and the custom attribute from the input.
    EXPECT_EQ(MFGetAttributeUINT32(out.Get(), key, 0), 77u);
    // Once the held frame is delivered, the decoder is empty again.
    EXPECT_EQ(mft->ProcessOutput(0, 1, &buffer, &status), MF_E_TRANSFORM_NEED_MORE_INPUT);
    // A flush drops a held frame.
    ASSERT_EQ(mft->ProcessInput(0, in.Get(), 0), S_OK);
    EXPECT_EQ(mft->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0), S_OK);
    // After the flush nothing is held, so output asks for input again.
    EXPECT_EQ(mft->ProcessOutput(0, 1, &buffer, &status), MF_E_TRANSFORM_NEED_MORE_INPUT);
}

TEST(MjpegDecoder, OutputSampleTooSmallFails)
{
    const int w = 16, h = 16;
    const auto jpeg = MakeJpeg(w, h, TJSAMP_420, RampPlanes(w, h, TJSAMP_420, 128, 128));
    auto mft = Decoder(w, h, MFVideoFormat_YUY2);
    auto out = EmptySample(w * h); // YUY2 needs twice this
    // A 16x16 YUY2 frame needs 512 bytes and this sample has 256, so the decode fails with a size
    // error.
    EXPECT_EQ(RunOnce(mft.Get(), SampleOf(jpeg.data(), DWORD(jpeg.size())).Get(), out.Get()), MF_E_BUFFERTOOSMALL);
}

TEST(MjpegDecoder, NewFrameSizeAsksForANewOutputType)
{
    const auto jpeg = MakeJpeg(32, 16, TJSAMP_422, RampPlanes(32, 16, TJSAMP_422, 128, 128));
    // The decoder is set up for 64x48, but the frame is 32x16.
    auto mft = Decoder(64, 48, MFVideoFormat_NV12);
    auto out = EmptySample(64 * 48 * 2);
    MFT_OUTPUT_DATA_BUFFER buffer = {0, out.Get(), 0, nullptr};
    DWORD status = 0;
    ASSERT_EQ(mft->ProcessInput(0, SampleOf(jpeg.data(), DWORD(jpeg.size())).Get(), 0), S_OK);
    // The size mismatch shows up at output as a stream change, with FORMAT_CHANGE set in the
    // buffer's dwStatus.
    ASSERT_EQ(mft->ProcessOutput(0, 1, &buffer, &status), MF_E_TRANSFORM_STREAM_CHANGE);
    EXPECT_EQ(buffer.dwStatus, DWORD(MFT_OUTPUT_DATA_BUFFER_FORMAT_CHANGE));
    ComPtr<IMFMediaType> current;
    // The stream change clears the output type, so it must be negotiated again.
    EXPECT_EQ(mft->GetOutputCurrentType(0, current.GetAddressOf()), MF_E_TRANSFORM_TYPE_NOT_SET);
    ComPtr<IMFMediaType> offered;
    // The first offered type carries the frame's own size.
    ASSERT_EQ(mft->GetOutputAvailableType(0, 0, offered.GetAddressOf()), S_OK);
    UINT32 w = 0, h = 0;
    MFGetAttributeSize(offered.Get(), MF_MT_FRAME_SIZE, &w, &h);
    EXPECT_EQ(w, 32u);
    EXPECT_EQ(h, 16u);
    ASSERT_EQ(mft->SetOutputType(0, offered.Get(), 0), S_OK);
    // The frame taken at the earlier ProcessInput is still held and comes out once a matching type
    // is set, with no new input. Its 768 bytes are 32x16 in NV12.
    EXPECT_EQ(mft->ProcessOutput(0, 1, &buffer, &status), S_OK); // the kept frame
    EXPECT_EQ(BytesOf(out.Get()).size(), 32u * 16 * 3 / 2);
}

TEST(MjpegDecoder, TypeNegotiation)
{
    ComPtr<IMFTransform> mft;
    ASSERT_EQ(CoCreateInstance(CLSID_MJPEGDecoderMFT, nullptr, CLSCTX_INPROC_SERVER, IID_IMFTransform,
                               reinterpret_cast<void **>(mft.GetAddressOf())),
              S_OK);
    ComPtr<IMFMediaType> type;
    // Before an input type is set, no output type is offered and none can be set.
    EXPECT_EQ(mft->GetOutputAvailableType(0, 0, type.GetAddressOf()), MF_E_TRANSFORM_TYPE_NOT_SET);
    EXPECT_EQ(mft->SetOutputType(0, VideoType(MFVideoFormat_NV12, 64, 48).Get(), 0), MF_E_TRANSFORM_TYPE_NOT_SET);
    EXPECT_EQ(mft->SetInputType(0, VideoType(MFVideoFormat_H264, 64, 48).Get(), 0), MF_E_INVALIDMEDIATYPE);
    // A zero frame size is refused even with the right subtype.
    EXPECT_EQ(mft->SetInputType(0, VideoType(MFVideoFormat_MJPG, 0, 0).Get(), 0), MF_E_INVALIDMEDIATYPE);
    EXPECT_EQ(mft->SetInputType(1, VideoType(MFVideoFormat_MJPG, 64, 48).Get(), 0), MF_E_INVALIDSTREAMNUMBER);
    ASSERT_EQ(mft->SetInputType(0, VideoType(MFVideoFormat_MJPG, 64, 48).Get(), 0), S_OK);
    std::vector<GUID> offered;
    // Lists offered types until a call fails; the only acceptable failure is MF_E_NO_MORE_TYPES.
    for (DWORD i = 0;; ++i) {
        ComPtr<IMFMediaType> t;
        HRESULT hr = mft->GetOutputAvailableType(0, i, t.GetAddressOf());
        if (FAILED(hr)) {
            EXPECT_EQ(hr, MF_E_NO_MORE_TYPES);
            break;
        }
        GUID s;
        t->GetGUID(MF_MT_SUBTYPE, &s);
        offered.push_back(s);
    }
    // The order is checked too, with NV12 first.
    EXPECT_EQ(offered, (std::vector<GUID>{MFVideoFormat_NV12, MFVideoFormat_YUY2, MFVideoFormat_I420}));
    EXPECT_EQ(mft->SetOutputType(0, VideoType(MFVideoFormat_RGB32, 64, 48).Get(), 0), MF_E_INVALIDMEDIATYPE);
    // An output size that differs from the input size (32 against 64) is refused.
    EXPECT_EQ(mft->SetOutputType(0, VideoType(MFVideoFormat_NV12, 32, 48).Get(), 0), MF_E_INVALIDMEDIATYPE);
    // Input is refused while no output type is set; the tiny empty sample's content doesn't matter
    // here.
    EXPECT_EQ(mft->ProcessInput(0, EmptySample(4).Get(), 0), MF_E_TRANSFORM_TYPE_NOT_SET);
    ASSERT_EQ(mft->SetOutputType(0, VideoType(MFVideoFormat_YUY2, 64, 48).Get(), 0), S_OK);
    MFT_OUTPUT_STREAM_INFO info = {};
    ASSERT_EQ(mft->GetOutputStreamInfo(0, &info), S_OK);
    // 64*48*2 = 6144 bytes, one YUY2 frame.
    EXPECT_EQ(info.cbSize, 64u * 48 * 2);
    EXPECT_EQ(info.dwFlags & 0x300, 0u); // the caller allocates output samples
    ComPtr<IMFShutdown> shutdown;
    ASSERT_EQ(mft.As(&shutdown), S_OK);
    EXPECT_EQ(shutdown->Shutdown(), S_OK);
    // After Shutdown, calls answer MF_E_SHUTDOWN.
    EXPECT_EQ(mft->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0), MF_E_SHUTDOWN);
}

TEST(SystemTransforms, FoundByEnumerationAndClassId)
{
    MFT_REGISTER_TYPE_INFO mjpg = {MFMediaType_Video, MFVideoFormat_MJPG};
    IMFActivate **list = nullptr;
    UINT32 n = 0;
    ASSERT_EQ(MFTEnumEx(MFT_CATEGORY_VIDEO_DECODER, 0x51, &mjpg, nullptr, &list, &n), S_OK);
    ASSERT_GE(n, 1u);
    GUID clsid;
    // The first enumerated decoder for MJPG input must be the system MJPEG decoder.
    list[0]->GetGUID(MFT_TRANSFORM_CLSID_Attribute, &clsid);
    EXPECT_EQ(clsid, CLSID_MJPEGDecoderMFT);
    ComPtr<IMFTransform> decoder;
    EXPECT_EQ(list[0]->ActivateObject(IID_IMFTransform, reinterpret_cast<void **>(decoder.GetAddressOf())), S_OK);
    // MFTEnumEx hands over one reference per activate object plus the array itself. Each must be
    // released, and the array freed with CoTaskMemFree.
    for (UINT32 i = 0; i < n; ++i)
        list[i]->Release();
    CoTaskMemFree(list);

    for (const GUID *id : {&CLSID_VideoProcessorMFT, &CLSID_CColorConvertDMO}) {
        ComPtr<IMFTransform> mft;
        EXPECT_EQ(CoCreateInstance(*id, nullptr, CLSCTX_INPROC_SERVER, IID_IMFTransform,
                                   reinterpret_cast<void **>(mft.GetAddressOf())),
                  S_OK);
    }
    IUnknown *none = nullptr;
    // An unregistered class ID must fail with REGDB_E_CLASSNOTREG and leave the out pointer null.
    const GUID unknown = {0xdeadbeef, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void **>(&none)),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(none, nullptr);
}

} // namespace

namespace
{

// Polls without waiting. If nothing is queued or GetEvent fails it returns MEUnknown, which lets a
// test check that no event is pending.
MediaEventType NextEvent(IMFMediaEventGenerator *generator)
{
    ComPtr<IMFMediaEvent> event;
    if (FAILED(generator->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.GetAddressOf()))) return MEUnknown;
    MediaEventType type = MEUnknown;
    event->GetType(&type);
    return type;
}

TEST(HardwareMjpegDecoder, AsynchronousRoadWithItsOwnSamples)
{
    platform::RegisterHardwareMjpegDecoder(42);
    ComPtr<IMFTransform> mft;
    ASSERT_EQ(CoCreateInstance(platform::kHardwareMjpegDecoderClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IMFTransform,
                               reinterpret_cast<void **>(mft.GetAddressOf())),
              S_OK);
    // The decoder is unregistered right after creation; the instance already made stays usable.
    platform::UnregisterMft(platform::kHardwareMjpegDecoderClsid);
    ComPtr<IMFAttributes> attributes;
    ASSERT_EQ(mft->GetAttributes(attributes.GetAddressOf()), S_OK);
    EXPECT_EQ(MFGetAttributeUINT32(attributes.Get(), MF_TRANSFORM_ASYNC, 0), 1u);
    const int w = 40, h = 30;
    ASSERT_EQ(mft->SetInputType(0, VideoType(MFVideoFormat_MJPG, w, h).Get(), 0), S_OK);
    ASSERT_EQ(mft->SetOutputType(0, VideoType(MFVideoFormat_NV12, w, h).Get(), 0), S_OK);
    EXPECT_EQ(mft->SetOutputType(0, VideoType(MFVideoFormat_I420, w, h).Get(), 0), MF_E_INVALIDMEDIATYPE);
    // Until MF_TRANSFORM_ASYNC_UNLOCK is set, the asynchronous decoder answers messages with
    // MF_E_TRANSFORM_ASYNC_LOCKED.
    EXPECT_EQ(mft->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0), MF_E_TRANSFORM_ASYNC_LOCKED);
    attributes->SetUINT32(MF_TRANSFORM_ASYNC_UNLOCK, 1);
    MFT_OUTPUT_STREAM_INFO info = {};
    ASSERT_EQ(mft->GetOutputStreamInfo(0, &info), S_OK);
    // Unlike the system decoder, this one provides its own output samples.
    EXPECT_EQ(info.dwFlags & 0x300, DWORD(MFT_OUTPUT_STREAM_PROVIDES_SAMPLES));

    ComPtr<IMFMediaEventGenerator> events;
    ASSERT_EQ(mft.As(&events), S_OK);
    const auto planes = RampPlanes(w, h, TJSAMP_422, 100, 150);
    const auto jpeg = MakeJpeg(w, h, TJSAMP_422, planes);
    auto in = SampleOf(jpeg.data(), DWORD(jpeg.size()));
    // The asynchronous decoder takes input only after it has asked for it with
    // METransformNeedInput.
    EXPECT_EQ(mft->ProcessInput(0, in.Get(), 0), MF_E_NOTACCEPTING); // nothing asked for yet
    ASSERT_EQ(mft->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0), S_OK);
    ASSERT_EQ(mft->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0), S_OK);
    EXPECT_EQ(NextEvent(events.Get()), METransformNeedInput);
    ASSERT_EQ(mft->ProcessInput(0, in.Get(), 0), S_OK);
    // It takes one input per request.
    EXPECT_EQ(mft->ProcessInput(0, in.Get(), 0), MF_E_NOTACCEPTING);
    EXPECT_EQ(NextEvent(events.Get()), METransformHaveOutput);
    // pSample stays null because the decoder supplies the sample.
    MFT_OUTPUT_DATA_BUFFER buffer = {0, nullptr, 0, nullptr};
    DWORD status = 0;
    ASSERT_EQ(mft->ProcessOutput(0, 1, &buffer, &status), S_OK);
    ASSERT_NE(buffer.pSample, nullptr);
    ComPtr<IMFSample> out;
    // Attach takes the reference ProcessOutput returned, without adding another.
    out.Attach(buffer.pSample);
    EXPECT_EQ(NextEvent(events.Get()), METransformNeedInput);
    ComPtr<IMFMediaBuffer> frame;
    ASSERT_EQ(out->GetBufferByIndex(0, frame.GetAddressOf()), S_OK);
    ComPtr<IMFDXGIBuffer> texture;
    // The output buffer is a DXGI texture that can also be read through IMF2DBuffer.
    EXPECT_EQ(frame.As(&texture), S_OK);
    ComPtr<IMF2DBuffer> twoD;
    ASSERT_EQ(frame.As(&twoD), S_OK);
    BYTE *row0 = nullptr;
    LONG pitch = 0;
    ASSERT_EQ(twoD->Lock2D(&row0, &pitch), S_OK);
    EXPECT_EQ(pitch, 256);
    // Luma at row 5, column 33 of the texture matches the source plane, which is indexed with
    // stride w.
    EXPECT_NEAR(row0[5 * pitch + 33], planes[0][5 * w + 33], 3);
    EXPECT_NEAR(row0[32 * pitch], 100, 3); // chroma plane after 32 rows (30 rounded up to 16s)
    twoD->Unlock2D();

    // A damaged frame is dropped and the next one asked for.
    std::vector<unsigned char> cut(jpeg.begin(), jpeg.begin() + jpeg.size() / 2);
    // A damaged frame is still accepted as input; the failure only shows at ProcessOutput.
    ASSERT_EQ(mft->ProcessInput(0, SampleOf(cut.data(), DWORD(cut.size())).Get(), 0), S_OK);
    EXPECT_EQ(NextEvent(events.Get()), METransformHaveOutput);
    buffer = {0, nullptr, 0, nullptr};
    // The output fails and hands back no sample, and then a new input is requested.
    EXPECT_TRUE(FAILED(mft->ProcessOutput(0, 1, &buffer, &status)));
    EXPECT_EQ(buffer.pSample, nullptr);
    EXPECT_EQ(NextEvent(events.Get()), METransformNeedInput);
    ComPtr<IMFShutdown> shutdown;
    ASSERT_EQ(mft.As(&shutdown), S_OK);
    shutdown->Shutdown();
    // After Shutdown, no more events are queued.
    EXPECT_EQ(NextEvent(events.Get()), MEUnknown);
}

} // namespace

namespace
{

// The simulated camera's MJPEG frames decode to its own YUY2 picture; its damaged frame is refused.
TEST(MjpegDecoder, DecodesTheSimulatedCamerasFrames)
{
    const UINT32 w = 320, h = 240;
    sim::SimFrameSource mjpeg(sim::SimFormat{MFVideoFormat_MJPG, w, h});
    sim::SimFrameSource yuy2(sim::SimFormat{MFVideoFormat_YUY2, w, h});
    auto mft = Decoder(w, h, MFVideoFormat_YUY2);
    // The YUY2 source's first frame is the reference picture, w*h*2 = 153600 bytes.
    const auto expected = yuy2.Frame(0);
    ASSERT_EQ(expected.size(), size_t(w * h * 2));
    ComPtr<IMFSample> in;
    ASSERT_EQ(mjpeg.NextSample(in.GetAddressOf()), S_OK);
    auto out = EmptySample(w * h * 2);
    ASSERT_EQ(RunOnce(mft.Get(), in.Get(), out.Get()), S_OK);
    const auto frame = BytesOf(out.Get());
    ASSERT_EQ(frame.size(), expected.size());
    double diff = 0;
    // Steps by 2 over YUY2 bytes so only the even, luma bytes are compared.
    for (size_t i = 0; i < frame.size(); i += 2)
        diff += std::abs(int(frame[i]) - int(expected[i]));
    // The sum is divided by w*h luma samples, which gives the mean luma difference.
    EXPECT_LT(diff / (frame.size() / 2), 4.0); // mean luma difference

    // Only the next sample is damaged; the one after it must decode again on the same decoder.
    mjpeg.CorruptNext();
    in.Reset();
    ASSERT_EQ(mjpeg.NextSample(in.GetAddressOf()), S_OK);
    EXPECT_TRUE(FAILED(RunOnce(mft.Get(), in.Get(), out.Get())));
    in.Reset();
    ASSERT_EQ(mjpeg.NextSample(in.GetAddressOf()), S_OK);
    EXPECT_EQ(RunOnce(mft.Get(), in.Get(), out.Get()), S_OK);
}

} // namespace
