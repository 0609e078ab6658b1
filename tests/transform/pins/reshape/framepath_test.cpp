// Frames through the transform on a reshaping road, the switch that offers it set as a camera's
// configuration would: 720p placed in a grey 1080p frame.
#include <gtest/gtest.h>

#include <cmath>

#include <libyuv.h>

#include "reshape_support.h"
#include "transform/core/frames/frames_fixture.h"

using Microsoft::WRL::ComPtr;

namespace
{

// Picks both which configuration switch Offer turns on and how Expected builds the reference
// frame; only the expansion road is listed in kCases.
enum class Road { Decoder, Conversion, Expansion };

struct FramePathCase {
    const char *name;
    Road road;
    GUID inSubtype;
    UINT32 inW, inH;
    GUID outSubtype;
    UINT32 outW, outH;
};

// 1280 x 720 NV12 is placed into a 1920 x 1080 NV12 frame; the output is bigger than the input, so
// the rest stays grey.
const FramePathCase kCases[] = {
    {"ExpansionNv12720pTo1080p", Road::Expansion, MFVideoFormat_NV12, 1280, 720, MFVideoFormat_NV12, 1920, 1080},
};

// Frames of different sizes, or empty ones, score 0, and identical frames score 99. For example,
// if every byte is off by 1, the sum equals the size and the result is 10·log10(65025) ≈ 48.1 dB.
double Psnr(const std::vector<BYTE> &a, const std::vector<BYTE> &b)
{
    if (a.size() != b.size() || a.empty()) return 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += std::pow(double(a[i]) - b[i], 2);
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * a.size() / sum);
}

// The frame the road must give for camera frame n.
std::vector<BYTE> Expected(const FramePathCase &c, uint64_t n)
{
    // A decoded frame is compared with the source's frame at the output size, and only through
    // PSNR, because decoding does not give the bytes back exactly.
    if (c.road == Road::Decoder) return sim::SimFrameSource({MFVideoFormat_NV12, c.outW, c.outH, 30, 1}).Frame(n);
    const std::vector<BYTE> in = sim::SimFrameSource({c.inSubtype, c.inW, c.inH, 30, 1}).Frame(n);
    // 0x80 in both planes gives grey: mid luma and neutral chroma. For 1080p this is 1920·1080·3/2
    // = 3,110,400 bytes.
    std::vector<BYTE> out(size_t(c.outW) * c.outH * 3 / 2, 0x80);
    if (c.road == Road::Conversion) {
        // The source stride is inW·2 for two YUY2 bytes per pixel; the width and height passed are
        // the output's.
        libyuv::YUY2ToNV12(in.data(), int(c.inW) * 2, out.data(), int(c.outW), out.data() + size_t(c.outW) * c.outH,
                           int(c.outW), int(c.outW), int(c.outH));
        return out;
    }
    // Each input luma row goes to the left of the output row r, starting at r·outW.
    for (UINT32 r = 0; r < c.inH; ++r)
        std::copy_n(in.begin() + size_t(r) * c.inW, c.inW, out.begin() + size_t(r) * c.outW);
    // The interleaved UV plane has inH/2 rows of inW bytes. For 720p that is 360 rows copied from
    // offset 921,600 to offset 2,073,600.
    for (UINT32 r = 0; r < c.inH / 2; ++r)
        std::copy_n(in.begin() + size_t(c.inW) * c.inH + size_t(r) * c.inW, c.inW,
                    out.begin() + size_t(c.outW) * c.outH + size_t(r) * c.outW);
    return out;
}

class FramePath : public FramesTest, public ::testing::WithParamInterface<FramePathCase>
{
  protected:
    // The configuration switches of the road, then the offered types made again with them.
    void Offer(Road road)
    {
        // Only one switch is set, the one that matches the road. The types must be rebuilt after
        // the switches change and before Run picks the output type.
        DeviceConfig &config = m_dmft->m_deviceConfig;
        config.DecodeToNV12 = road == Road::Decoder;
        config.NV12Output = road == Road::Conversion;
        config.ExpandTo1080p = road == Road::Expansion;
        OutPin()->BuildFormatMap();
    }
    HRESULT Feed(sim::SimFrameSource &source)
    {
        ComPtr<IMFSample> in;
        HRESULT hr = source.NextSample(in.GetAddressOf());
        // If no sample could be made, that failure is returned and nothing is fed.
        return SUCCEEDED(hr) ? m_dmft->ProcessInput(0, in.Get(), 0) : hr;
    }
};

TEST_P(FramePath, FramesLeaveInTheOutputFormatAndSize)
{
    const FramePathCase &c = GetParam();
    Start(3);
    Offer(c.road);
    ASSERT_EQ(Run(OutputType(c.outSubtype, c.outW, c.outH).Get()), S_OK);
    sim::SimFrameSource source({c.inSubtype, c.inW, c.inH, 30, 1});
    // Each frame is pulled before the next is fed, so output n can be compared with frame n.
    for (uint64_t n = 0; n < 3; ++n) {
        ASSERT_EQ(Feed(source), S_OK);
        ComPtr<IMFSample> out = PullWait();
        ASSERT_TRUE(out) << "frame " << n;
        const std::vector<BYTE> bytes = SampleBytes(out.Get());
        ASSERT_EQ(bytes.size(), size_t(c.outW) * c.outH * 3 / 2);
        if (c.road == Road::Decoder)
            EXPECT_GT(Psnr(bytes, Expected(c, n)), 35.0) << "frame " << n;
        else
            EXPECT_EQ(bytes, Expected(c, n)) << "frame " << n;
        LONGLONG time = -1;
        out->GetSampleTime(&time);
        // The road keeps the source's timestamps: frame n leaves at n times the source's frame
        // duration.
        EXPECT_EQ(time, LONGLONG(n) * source.Duration());
    }
    EXPECT_EQ(OutPin()->DeliveredCount(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Roads, FramePath, ::testing::ValuesIn(kCases),
                         [](const auto &tpi) { return std::string(tpi.param.name); });

} // namespace
