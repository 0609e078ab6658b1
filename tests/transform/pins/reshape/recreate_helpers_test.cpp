// The re-creation helpers the frame path does not call: the DXGI and padding checks of a sample,
// and the packing of a frame into a new 2-D buffer sample (or a memory-buffer sample when the
// frame has no 2-D access).
#include <algorithm>

#include <gtest/gtest.h>

#include "pins/samplerecreate.h"
#include "reshape_support.h"

using namespace reshape_test;

namespace
{

enum class Source { Texture, Memory, Plain2D };

// A 64 x 48 frame of `format`: in a texture at `pitch` (`extra` rows taller than the frame, their
// bytes kPad), in a plain 2-D buffer, or as packed bytes in a memory buffer `extra` bytes longer
// (shorter when negative) than the frame.
ComPtr<IMFSample> Frame(Source source, VideoFormatCode format, DWORD pitch = 0, int extra = 0)
{
    if (source == Source::Texture) return TextureSample(format, 64, 48, pitch, DWORD(48 + extra));
    if (source == Source::Memory) {
        std::vector<BYTE> bytes = PackedPicture(format, 64, 48);
        bytes.resize(size_t(int(bytes.size()) + extra), kPad);
        return BytesSample(bytes);
    }
    ComPtr<IMFMediaBuffer> buffer;
    EXPECT_EQ(MFCreate2DMediaBuffer(64, 48, MAKEFOURCC('N', 'V', '1', '2'), FALSE, buffer.GetAddressOf()), S_OK);
    ComPtr<IMFSample> sample;
    MFCreateSample(sample.GetAddressOf());
    sample->AddBuffer(buffer.Get());
    return sample;
}

TEST(SampleChecks, DxgiOnlyForATextureBuffer)
{
    EXPECT_TRUE(CheckSampleSupportDXGI(Frame(Source::Texture, FMT_NV12, 128).Get()));
    EXPECT_FALSE(CheckSampleSupportDXGI(Frame(Source::Plain2D, FMT_NV12).Get()));
    EXPECT_FALSE(CheckSampleSupportDXGI(Frame(Source::Memory, FMT_NV12).Get()));
    ComPtr<IMFSample> empty;
    MFCreateSample(empty.GetAddressOf());
    EXPECT_FALSE(CheckSampleSupportDXGI(empty.Get()));
    EXPECT_FALSE(CheckSampleSupportDXGI(nullptr));
}

struct PitchCase {
    const char *name;
    Source source;
    VideoFormatCode format;
    DWORD pitch;
    bool padded;
};

const PitchCase kPitchCases[] = {
    {"Nv12TexturePitched", Source::Texture, FMT_NV12, 128, true},
    {"Yuy2TexturePitched", Source::Texture, FMT_YUY2, 192, true},
    {"Nv12TextureRowsPacked", Source::Texture, FMT_NV12, 64, false},
    {"Yuy2TextureRowsPacked", Source::Texture, FMT_YUY2, 128, false},
    {"MemoryBufferHasNoRows", Source::Memory, FMT_NV12, 0, false},
};

class SamplePitch : public ::testing::TestWithParam<PitchCase>
{
};

TEST_P(SamplePitch, FoundWhenTheTwoDBufferIsLongerThanTheFrame)
{
    const PitchCase &c = GetParam();
    EXPECT_EQ(CheckSamplePitchExists(Frame(c.source, c.format, c.pitch).Get(), 64, 48, c.format), c.padded);
}

INSTANTIATE_TEST_SUITE_P(Table, SamplePitch, ::testing::ValuesIn(kPitchCases),
                         [](const auto &tpi) { return std::string(tpi.param.name); });

struct RecreateCase {
    const char *name;
    Source source;
    VideoFormatCode format;
    DWORD pitch;
    int extra; // texture rows below the frame, or memory bytes beyond it
    HRESULT hr;
    bool twoD; // the new sample's buffer is a 2-D buffer (else a memory buffer)
};

const RecreateCase kRecreateCases[] = {
    {"Nv12Pitched", Source::Texture, FMT_NV12, 128, 0, S_OK, true},
    {"Yuy2Pitched", Source::Texture, FMT_YUY2, 192, 0, S_OK, true},
    {"Nv12RowsPacked", Source::Texture, FMT_NV12, 64, 0, S_OK, true},
    // Textures taller than the frame (a 1080-row frame in a 1088-row texture): chroma follows the
    // texture's last row, and its padding rows stay out.
    {"Nv12PitchedInATallerTexture", Source::Texture, FMT_NV12, 128, 8, S_OK, true},
    {"Nv12RowsPackedInATallerTexture", Source::Texture, FMT_NV12, 64, 8, S_OK, true},
    {"Yuy2PitchedInATallerTexture", Source::Texture, FMT_YUY2, 192, 8, S_OK, true},
    {"MemoryNv12", Source::Memory, FMT_NV12, 0, 0, S_OK, false},
    {"MemoryYuy2LongerThanTheFrame", Source::Memory, FMT_YUY2, 0, 16, S_OK, false},
    {"MemoryShorterThanTheFrame", Source::Memory, FMT_NV12, 0, -1, MF_E_BUFFERTOOSMALL, false},
    {"Rgb24NotPacked", Source::Texture, FMT_RGB24, 192, 0, MF_E_INVALIDMEDIATYPE, false},
};

class RecreateBy2DBuffer : public ::testing::TestWithParam<RecreateCase>
{
};

TEST_P(RecreateBy2DBuffer, NewSampleHoldsThePackedFrame)
{
    const RecreateCase &c = GetParam();
    const VideoFormatCode frameFormat = c.format == FMT_RGB24 ? FMT_YUY2 : c.format;
    ComPtr<IMFSample> original = Frame(c.source, frameFormat, c.pitch, c.extra);
    ASSERT_TRUE(original);
    SampleSlot slot = original;
    ASSERT_EQ(RecreateSampleBy2DBuffer(slot, 64, 48, c.format), c.hr);
    if (FAILED(c.hr)) {
        EXPECT_EQ(slot.Get(), original.Get());
        return;
    }
    ASSERT_NE(slot.Get(), original.Get());
    ComPtr<IMFMediaBuffer> buffer;
    ASSERT_EQ(slot->GetBufferByIndex(0, buffer.GetAddressOf()), S_OK);
    ComPtr<IMF2DBuffer> twoD;
    EXPECT_EQ(SUCCEEDED(buffer.As(&twoD)), c.twoD);
    const std::vector<BYTE> bytes = SampleBytes(slot.Get());
    EXPECT_EQ(bytes, PackedPicture(c.format, 64, 48));
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), kPad), 0) << "padding packed into the frame";
    ExpectCarried(slot.Get());
}

INSTANTIATE_TEST_SUITE_P(Table, RecreateBy2DBuffer, ::testing::ValuesIn(kRecreateCases),
                         [](const auto &tpi) { return std::string(tpi.param.name); });

} // namespace
