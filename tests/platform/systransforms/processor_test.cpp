// The system video processor (conversion, crop, scale, rotation, mirror) and the sample copier.
#include <functional>

#include <gtest/gtest.h>
#include <objbase.h>
#include <platform/mf.h>

#include <support/systf_frames.h>

using namespace systf_test;

namespace
{

// An I420 or NV12 frame whose luma is f(x, y) and whose chroma is flat (u, v).
std::vector<BYTE> Frame(REFGUID subtype, int w, int h, const std::function<int(int, int)> &f, BYTE u = 128,
                        BYTE v = 128)
{
    // Chroma dimensions round up, so an odd width such as 5 still gets 3 chroma columns.
    int cw = (w + 1) / 2, ch = (h + 1) / 2;
    // Luma plane plus two chroma planes: 8x6 gives 48 + 2*4*3 = 72 bytes.
    std::vector<BYTE> frame(size_t(w) * h + 2 * size_t(cw) * ch);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            frame[y * w + x] = BYTE(f(x, y));
    for (int i = 0; i < cw * ch; ++i) {
        // NV12 stores U and V interleaved after the luma; I420 stores the whole U plane and then
        // the whole V plane.
        if (subtype == MFVideoFormat_NV12) {
            frame[w * h + 2 * i] = u;
            frame[w * h + 2 * i + 1] = v;
        } else {
            frame[w * h + i] = u;
            frame[w * h + cw * ch + i] = v;
        }
    }
    return frame;
}

// Holds a system video processor that is already configured with input and output types, together
// with its control interface and its input type.
struct Processor {
    ComPtr<IMFTransform> mft;
    ComPtr<IMFVideoProcessorControl> control;
    ComPtr<IMFMediaType> in;

    Processor(REFGUID inSub, int iw, int ih, REFGUID outSub, int ow, int oh, UINT32 rotation = 0)
    {
        EXPECT_EQ(CoCreateInstance(CLSID_VideoProcessorMFT, nullptr, CLSCTX_INPROC_SERVER, IID_IMFTransform,
                                   reinterpret_cast<void **>(mft.GetAddressOf())),
                  S_OK);
        EXPECT_EQ(mft.As(&control), S_OK);
        ComPtr<IMFAttributes> attributes;
        EXPECT_EQ(mft->GetAttributes(attributes.GetAddressOf()), S_OK);
        // Frame-rate conversion is switched off and the caller allocates the output, so a single
        // ProcessInput/ProcessOutput pass turns one input frame into one output sample of the
        // given size.
        attributes->SetUINT32(MF_XVP_DISABLE_FRC, 1);
        attributes->SetUINT32(MF_XVP_CALLER_ALLOCATES_OUTPUT, 1);
        in = VideoType(inSub, iw, ih);
        // The rotation has to be on the input type before SetInputType for the processor to apply
        // it.
        if (rotation) in->SetUINT32(MF_MT_VIDEO_ROTATION, rotation);
        EXPECT_EQ(mft->SetInputType(0, in.Get(), 0), S_OK);
        EXPECT_EQ(mft->SetOutputType(0, VideoType(outSub, ow, oh).Get(), 0), S_OK);
    }
    // outBytes is the capacity of the output sample; the bytes returned are what the processor
    // wrote.
    std::vector<BYTE> Run(const std::vector<BYTE> &input, DWORD outBytes)
    {
        auto out = EmptySample(outBytes);
        EXPECT_EQ(RunOnce(mft.Get(), SampleOf(input.data(), DWORD(input.size())).Get(), out.Get()), S_OK);
        return BytesOf(out.Get());
    }
};

int Luma(const std::vector<BYTE> &f, int w, int x, int y)
{
    // Reads luma from a tightly packed plane whose row length is w.
    return f[size_t(y) * w + x];
}

TEST(VideoProcessor, SameFormatSameSizeCopiesExactly)
{
    auto input = Frame(
        MFVideoFormat_NV12, 8, 6, [](int x, int y) { return x * 20 + y; }, 60, 200);
    Processor p(MFVideoFormat_NV12, 8, 6, MFVideoFormat_NV12, 8, 6);
    // Input and output share size and format; the 200-byte output must come back as exactly the 72
    // input bytes, so the returned length is the frame, not the capacity.
    EXPECT_EQ(p.Run(input, 200), input);
}

TEST(VideoProcessor, Yuy2ToNv12AndI420ToYuy2AreExact)
{
    // YUY2 with flat chroma: Y0 U Y1 V.
    const int w = 8, h = 4;
    // Two bytes per pixel: each pair of pixels takes 4 bytes.
    std::vector<BYTE> yuy2(w * h * 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; x += 2) {
            BYTE *q = &yuy2[(y * w + x) * 2];
            // Luma runs from 16 up to 16 + 70 + 3 = 89, so every pixel has its own value and any
            // misplaced pixel shows up.
            q[0] = BYTE(16 + x * 10 + y);
            q[1] = 70;
            q[2] = BYTE(16 + (x + 1) * 10 + y);
            q[3] = 180;
        }
    Processor toNv12(MFVideoFormat_YUY2, w, h, MFVideoFormat_NV12, w, h);
    auto nv12 = toNv12.Run(yuy2, 100);
    // 8x4 NV12 takes 32 + 16 = 48 bytes.
    ASSERT_EQ(nv12.size(), size_t(w * h * 3 / 2));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            EXPECT_EQ(Luma(nv12, w, x, y), 16 + x * 10 + y);
    // The first chroma pair holds U and V in that order.
    EXPECT_EQ(nv12[w * h], 70);
    EXPECT_EQ(nv12[w * h + 1], 180);

    auto i420 = Frame(
        MFVideoFormat_I420, w, h, [](int x, int y) { return 16 + x * 10 + y; }, 70, 180);
    Processor toYuy2(MFVideoFormat_I420, w, h, MFVideoFormat_YUY2, w, h);
    // Turning the same picture from I420 back into YUY2 must rebuild the hand-made YUY2 bytes
    // exactly.
    EXPECT_EQ(toYuy2.Run(i420, 100), yuy2);
}

TEST(VideoProcessor, SourceRectangleCrops)
{
    auto input = Frame(MFVideoFormat_NV12, 8, 8, [](int x, int y) { return x + 10 * y; });
    Processor p(MFVideoFormat_NV12, 8, 8, MFVideoFormat_NV12, 4, 4);
    // A 4x4 source rectangle fits the 4x4 output without scaling, so output (x, y) is input (x +
    // 2, y + 4).
    RECT source = {2, 4, 6, 8};
    ASSERT_EQ(p.control->SetSourceRectangle(&source), S_OK);
    auto out = p.Run(input, 100);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(Luma(out, 4, x, y), (x + 2) + 10 * (y + 4)) << x << "," << y;
}

TEST(VideoProcessor, ScalesWholeFrameAndKeepsGeometry)
{
    // Left half dark, right half bright; doubled in both directions.
    auto input = Frame(MFVideoFormat_NV12, 8, 4, [](int x, int) { return x < 4 ? 50 : 200; });
    // Each input pixel becomes a 2x2 block in the output.
    Processor p(MFVideoFormat_NV12, 8, 4, MFVideoFormat_NV12, 16, 8);
    auto out = p.Run(input, 16 * 8 * 2);
    ASSERT_EQ(out.size(), size_t(16 * 8 * 3 / 2));
    for (int y = 0; y < 8; ++y) {
        // Columns 0 and 5 come from the dark half, and 10 and 15 from the bright half; columns 7
        // and 8 at the border are not checked.
        EXPECT_EQ(Luma(out, 16, 0, y), 50);
        EXPECT_EQ(Luma(out, 16, 5, y), 50);
        EXPECT_EQ(Luma(out, 16, 10, y), 200);
        EXPECT_EQ(Luma(out, 16, 15, y), 200);
    }
}

struct GeometryCase {
    const char *name;
    UINT32 rotation;
    MF_VIDEO_PROCESSOR_MIRROR mirror;
    // Gives, for each output pixel, the input pixel it must hold; for example rotate90 with n = 6
    // puts input (0, 5) at output (0, 0).
    std::function<std::pair<int, int>(int x, int y, int w, int h)> source; // output (x, y) → input pixel
};

class SquareGeometry : public ::testing::TestWithParam<GeometryCase>
{
};

TEST_P(SquareGeometry, MovesEveryPixel)
{
    const int n = 6;
    // Values 16 to 61, one for each pixel of the 6x6 square, so any pixel that is moved or lost is
    // caught.
    auto f = [](int x, int y) { return 16 + x + 8 * y; };
    auto input = Frame(MFVideoFormat_I420, n, n, f);
    Processor p(MFVideoFormat_I420, n, n, MFVideoFormat_I420, n, n, GetParam().rotation);
    ASSERT_EQ(p.control->SetMirror(GetParam().mirror), S_OK);
    auto out = p.Run(input, 100);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            auto [sx, sy] = GetParam().source(x, y, n, n);
            EXPECT_EQ(Luma(out, n, x, y), f(sx, sy)) << GetParam().name << " " << x << "," << y;
        }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SquareGeometry,
    ::testing::Values(GeometryCase{"rotate90", 90, MIRROR_NONE,
                                   [](int x, int y, int, int h) { return std::make_pair(y, h - 1 - x); }},
                      GeometryCase{"rotate180", 180, MIRROR_NONE,
                                   [](int x, int y, int w, int h) { return std::make_pair(w - 1 - x, h - 1 - y); }},
                      GeometryCase{"rotate270", 270, MIRROR_NONE,
                                   [](int x, int y, int w, int) { return std::make_pair(w - 1 - y, x); }},
                      GeometryCase{"mirrorH", 0, MIRROR_HORIZONTAL,
                                   [](int x, int y, int w, int) { return std::make_pair(w - 1 - x, y); }},
                      GeometryCase{"mirrorV", 0, MIRROR_VERTICAL,
                                   [](int x, int y, int, int h) { return std::make_pair(x, h - 1 - y); }}));

TEST(VideoProcessor, QuarterTurnOfAWideFrameFitsWithBars)
{
    // 12x4 turned is 4x12: fitted into 12x4 it is 2x4 in the middle (even columns for chroma),
    // black bars either side.
    auto input = Frame(MFVideoFormat_NV12, 12, 4, [](int, int) { return 200; });
    // The rotation is set on the input type, while the output stays 12x4.
    Processor p(MFVideoFormat_NV12, 12, 4, MFVideoFormat_NV12, 12, 4, 90);
    auto out = p.Run(input, 100);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 12; ++x)
            EXPECT_EQ(Luma(out, 12, x, y), x == 4 || x == 5 ? 200 : 16) << x << "," << y;
    }
    // The rotation set later on the input type (as the rotation processor does) takes effect.
    p.in->SetUINT32(MF_MT_VIDEO_ROTATION, 0);
    ASSERT_EQ(p.mft->SetInputType(0, p.in.Get(), 0), S_OK);
    out = p.Run(input, 100);
    EXPECT_EQ(Luma(out, 12, 0, 0), 200);
}

TEST(VideoProcessor, DestinationRectangleLeavesTheRestBlack)
{
    auto input = Frame(
        MFVideoFormat_NV12, 4, 4, [](int, int) { return 150; }, 90, 90);
    Processor p(MFVideoFormat_NV12, 4, 4, MFVideoFormat_NV12, 8, 8);
    // The right upper quarter of the 8x8 output; the 4x4 input fills it without scaling.
    RECT dest = {4, 0, 8, 4};
    ASSERT_EQ(p.control->SetDestinationRectangle(&dest), S_OK);
    auto out = p.Run(input, 100);
    EXPECT_EQ(Luma(out, 8, 5, 1), 150);
    EXPECT_EQ(Luma(out, 8, 1, 1), 16);
    EXPECT_EQ(Luma(out, 8, 5, 6), 16);
    // The NV12 chroma plane starts at byte 64 with rows of 8 bytes (4 U/V pairs). Block (2, 0)
    // covers pixels 4 and 5 of the top rows and so lies inside the rectangle; block (0, 3) lies
    // outside and stays neutral at 128.
    EXPECT_EQ(out[64 + 2 * 2], 90);      // chroma of block (2, 0)
    EXPECT_EQ(out[64 + 3 * 8 + 0], 128); // chroma of block (0, 3)
}

TEST(VideoProcessor, ToRgbAndBack)
{
    auto gray = Frame(MFVideoFormat_NV12, 4, 2, [](int, int) { return 126; });
    Processor toRgb(MFVideoFormat_NV12, 4, 2, MFVideoFormat_RGB32, 4, 2);
    // Gray 126 with neutral chroma expands to about 128 in each of B, G and R.
    auto rgb = toRgb.Run(gray, 64);
    // 8 pixels at 4 bytes make 32 bytes, and at 3 bytes for RGB24 they make 24.
    ASSERT_EQ(rgb.size(), 32u);
    for (int i = 0; i < 8; ++i) {
        EXPECT_NEAR(rgb[i * 4 + 0], 128, 3);
        EXPECT_NEAR(rgb[i * 4 + 1], 128, 3);
        EXPECT_NEAR(rgb[i * 4 + 2], 128, 3);
    }
    Processor toRgb24(MFVideoFormat_NV12, 4, 2, MFVideoFormat_RGB24, 4, 2);
    EXPECT_EQ(toRgb24.Run(gray, 64).size(), 24u);
    Processor back(MFVideoFormat_RGB32, 4, 2, MFVideoFormat_NV12, 4, 2);
    auto nv12 = back.Run(rgb, 64);
    EXPECT_NEAR(nv12[0], 126, 3);
    // Byte 8 is the first chroma byte of a 4x2 NV12 frame.
    EXPECT_NEAR(nv12[8], 128, 3);
}

TEST(VideoProcessor, PaddedInputBufferIsReadByRows)
{
    auto input = Frame(MFVideoFormat_NV12, 8, 4, [](int x, int y) { return x + 10 * y; });
    ComPtr<IMFMediaBuffer> buffer;
    // A 2D buffer whose rows are padded; ContiguousCopyFrom spreads the packed frame over those
    // rows.
    ASSERT_EQ(platform::CreateMf2DBufferWithLayout(8, 4, MAKEFOURCC('N', 'V', '1', '2'), 32, 4, buffer.GetAddressOf()),
              S_OK);
    ComPtr<IMF2DBuffer> twoD;
    ASSERT_EQ(buffer.As(&twoD), S_OK);
    ASSERT_EQ(twoD->ContiguousCopyFrom(input.data(), DWORD(input.size())), S_OK);
    ComPtr<IMFSample> in;
    MFCreateSample(in.GetAddressOf());
    in->AddBuffer(buffer.Get());
    Processor p(MFVideoFormat_NV12, 8, 4, MFVideoFormat_I420, 8, 4);
    auto out = EmptySample(100);
    ASSERT_EQ(RunOnce(p.mft.Get(), in.Get(), out.Get()), S_OK);
    auto frame = BytesOf(out.Get());
    // The last luma pixel, 7 + 10*3 = 37, comes out right only if every input row is read at the
    // buffer's own row step.
    EXPECT_EQ(Luma(frame, 8, 7, 3), 37);
}

TEST(VideoProcessor, RefusesWhatItCannotDo)
{
    ComPtr<IMFTransform> mft;
    ASSERT_EQ(CoCreateInstance(CLSID_VideoProcessorMFT, nullptr, CLSCTX_INPROC_SERVER, IID_IMFTransform,
                               reinterpret_cast<void **>(mft.GetAddressOf())),
              S_OK);
    // Compressed input, a zero frame size, and a rotation that is not a quarter turn are each
    // refused.
    EXPECT_EQ(mft->SetInputType(0, VideoType(MFVideoFormat_MJPG, 8, 8).Get(), 0), MF_E_INVALIDMEDIATYPE);
    EXPECT_EQ(mft->SetInputType(0, VideoType(MFVideoFormat_NV12, 0, 0).Get(), 0), MF_E_INVALIDMEDIATYPE);
    auto turned = VideoType(MFVideoFormat_NV12, 8, 8);
    turned->SetUINT32(MF_MT_VIDEO_ROTATION, 45);
    EXPECT_EQ(mft->SetInputType(0, turned.Get(), 0), MF_E_INVALIDMEDIATYPE);
    // Without types set, input is refused before anything is read.
    EXPECT_EQ(mft->ProcessInput(0, EmptySample(96).Get(), 0), MF_E_TRANSFORM_TYPE_NOT_SET);
    // The wrapper's way: the first offered type of a subtype, given the frame size.
    ComPtr<IMFMediaType> offered;
    ASSERT_EQ(mft->GetInputAvailableType(0, 1, offered.GetAddressOf()), S_OK);
    GUID subtype;
    offered->GetGUID(MF_MT_SUBTYPE, &subtype);
    EXPECT_EQ(subtype, MFVideoFormat_YUY2);
    MFSetAttributeSize(offered.Get(), MF_MT_FRAME_SIZE, 8, 6);
    ASSERT_EQ(mft->SetInputType(0, offered.Get(), 0), S_OK);
    MFT_INPUT_STREAM_INFO info = {};
    ASSERT_EQ(mft->GetInputStreamInfo(0, &info), S_OK);
    // 8x6 YUY2 at 2 bytes per pixel gives 96 bytes.
    EXPECT_EQ(info.cbSize, 8u * 6 * 2);
    ComPtr<IMFVideoProcessorControl> control;
    ASSERT_EQ(mft.As(&control), S_OK);
    // Left and right are both 4, so the rectangle has no width.
    RECT empty = {4, 4, 4, 8};
    EXPECT_EQ(control->SetSourceRectangle(&empty), E_INVALIDARG);
    EXPECT_EQ(control->SetMirror(MF_VIDEO_PROCESSOR_MIRROR(7)), E_INVALIDARG);
    // A short input frame is refused, not read past its end.
    ASSERT_EQ(mft->SetInputType(0, VideoType(MFVideoFormat_NV12, 8, 8).Get(), 0), S_OK);
    ASSERT_EQ(mft->SetOutputType(0, VideoType(MFVideoFormat_NV12, 8, 8).Get(), 0), S_OK);
    std::vector<BYTE> shortFrame(50);
    auto out = EmptySample(96);
    // An 8x8 NV12 frame needs 96 bytes, and only 50 are given.
    EXPECT_EQ(RunOnce(mft.Get(), SampleOf(shortFrame.data(), 50).Get(), out.Get()), MF_E_BUFFERTOOSMALL);
}

// No media types are set, yet the bytes, the sample time and the sample's own attributes are all
// carried into the caller's sample.
TEST(SampleCopier, CopiesIntoTheCallersSampleWithoutTypes)
{
    ComPtr<IMFTransform> copier;
    ASSERT_EQ(MFCreateSampleCopierMFT(copier.GetAddressOf()), S_OK);
    std::vector<BYTE> bytes = {1, 2, 3, 4, 5, 6, 7};
    auto in = SampleOf(bytes.data(), DWORD(bytes.size()));
    in->SetSampleTime(99);
    const GUID key = {0x4321, 0x5678, 0x9abc, {1, 2, 3, 4, 5, 6, 7, 8}};
    in->SetUINT32(key, 5);
    auto out = EmptySample(16);
    ASSERT_EQ(RunOnce(copier.Get(), in.Get(), out.Get()), S_OK);
    EXPECT_EQ(BytesOf(out.Get()), bytes);
    LONGLONG t = 0;
    out->GetSampleTime(&t);
    EXPECT_EQ(t, 99);
    EXPECT_EQ(MFGetAttributeUINT32(out.Get(), key, 0), 5u);
    auto small = EmptySample(4);
    // A 4-byte output cannot hold the 7 input bytes.
    EXPECT_EQ(RunOnce(copier.Get(), in.Get(), small.Get()), MF_E_BUFFERTOOSMALL);
}

} // namespace
