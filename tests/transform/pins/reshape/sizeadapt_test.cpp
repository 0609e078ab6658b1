// Size adaptation to larger output types, checking every region of the output frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <fstream>

#include "pins/sizeadapt.h"
#include "processing/yuvfilereader.h"
#include "reshape_support.h"

using namespace reshape_test;

namespace
{

// twoD selects a texture-backed input whose pitch equals the row bytes and whose height equals
// inH, so there is no padding. It is also expected to decide whether the output buffer is a 2D
// buffer.
struct ExpandCase {
    const char *name;
    VideoFormatCode format;
    UINT32 inW, inH, outW, outH;
    bool twoD;
};

// Nv12_SameSize has equal sizes but still expects a new sample in the slot, as checked after the
// call.
const ExpandCase kExpandCases[] = {
    {"Yuy2_720pTo1080p", FMT_YUY2, 1280, 720, 1920, 1080, false},
    {"Nv12_720pTo1080p", FMT_NV12, 1280, 720, 1920, 1080, false},
    {"Yuy2_Small_2D", FMT_YUY2, 64, 48, 96, 72, true},
    {"Nv12_Small_2D", FMT_NV12, 64, 48, 96, 72, true},
    {"Nv12_SameSize", FMT_NV12, 64, 48, 64, 48, false},
};

class Expansion : public ::testing::TestWithParam<ExpandCase>
{
};

// The input picture in the top-left corner (luma rows and, for NV12, chroma rows at the output's
// chroma plane); every other byte grey.
TEST_P(Expansion, PictureTopLeftRestGrey)
{
    const ExpandCase &c = GetParam();
    // For YUY2 at 64 wide, the pitch is 128, which is 2 bytes per pixel.
    ComPtr<IMFSample> original = c.twoD ? TextureSample(c.format, c.inW, c.inH, DWORD(RowBytes(c.format, c.inW)), c.inH)
                                        : BytesSample(PackedPicture(c.format, c.inW, c.inH));
    SampleSlot slot = original;
    ASSERT_EQ(ExpandSampleByResolution(slot, c.inW, c.inH, c.outW, c.outH, c.format), S_OK);
    ASSERT_NE(slot.Get(), original.Get());
    const std::vector<BYTE> in = PackedPicture(c.format, c.inW, c.inH);
    const std::vector<BYTE> out = SampleBytes(slot.Get());
    ASSERT_EQ(out.size(), size_t(PackedFrameBytes(c.format, c.outW, c.outH)));
    const size_t inRow = RowBytes(c.format, c.inW), outRow = RowBytes(c.format, c.outW);
    size_t copied = 0, grey = 0, wrong = 0;
    // Each output byte is classed as copied or grey. For NV12 720p to 1080p, the chroma starts at
    // 1920 * 1080 = 2073600. The byte 2073600 + 1920 * 5 + 10 has r = 5 and col = 10, so it must
    // equal input byte 1280 * 720 + 5 * 1280 + 10. Bytes at row 360 or beyond, or at column 1280
    // or beyond, must be 0x80.
    for (size_t i = 0; i < out.size(); ++i) {
        const bool chroma = c.format == FMT_NV12 && i >= size_t(c.outW) * c.outH;
        const size_t base = chroma ? size_t(c.outW) * c.outH : 0;
        const size_t r = (i - base) / outRow, col = (i - base) % outRow;
        const size_t rows = chroma ? c.inH / 2 : c.inH;
        if (r < rows && col < inRow) {
            const size_t src = (chroma ? size_t(c.inW) * c.inH : 0) + r * inRow + col;
            wrong += out[i] != in[src];
            ++copied;
        } else {
            wrong += out[i] != 0x80;
            ++grey;
        }
    }
    EXPECT_EQ(wrong, 0u);
    // A copied count equal to the packed input size means every input byte landed exactly once.
    EXPECT_EQ(copied, in.size());
    EXPECT_EQ(copied + grey, out.size());
    ExpectCarried(slot.Get());
    ComPtr<IMFMediaBuffer> buffer;
    slot->GetBufferByIndex(0, buffer.GetAddressOf());
    ComPtr<IMF2DBuffer> twoD;
    // The output must be a 2D buffer exactly when the input was texture-backed.
    EXPECT_EQ(SUCCEEDED(buffer.As(&twoD)), c.twoD);
}

INSTANTIATE_TEST_SUITE_P(Table, Expansion, ::testing::ValuesIn(kExpandCases),
                         [](const auto &tpi) { return std::string(tpi.param.name); });

TEST(Expansion, Nv12ChromaOf720pStartsAtTheOutputChromaPlane)
{
    SampleSlot slot = BytesSample(PackedPicture(FMT_NV12, 1280, 720));
    ASSERT_EQ(ExpandSampleByResolution(slot, 1280, 720, 1920, 1080, FMT_NV12), S_OK);
    const std::vector<BYTE> out = SampleBytes(slot.Get());
    // Offset 2073600 is 1920 * 1080, the first byte of the output's chroma. Chroma row 359, column
    // 1279 is the last copied byte, and row 360 (720 / 2) is the first grey chroma row.
    EXPECT_EQ(out[2073600], PictureByte(1, 0, 0));
    EXPECT_EQ(out[2073600 + 1920 * 359 + 1279], PictureByte(1, 359, 1279));
    EXPECT_EQ(out[2073600 + 1920 * 360], 0x80);
}

struct RefusedCase {
    const char *name;
    size_t inputBytes;
    UINT32 inW, inH, outW, outH;
    HRESULT hr;
};

// ShortSample is one byte below the 6144 bytes of a 64 x 48 YUY2 frame. EmptySample has no bytes
// at all.
const RefusedCase kRefusedCases[] = {
    {"ShortSample", 64 * 48 * 2 - 1, 64, 48, 96, 72, MF_E_BUFFERTOOSMALL},
    {"InputLargerThanOutput", 96 * 72 * 2, 96, 72, 64, 48, E_INVALIDARG},
    {"EmptySample", 0, 64, 48, 96, 72, MF_E_BUFFERTOOSMALL},
};

class RefusedExpansion : public ::testing::TestWithParam<RefusedCase>
{
};

TEST_P(RefusedExpansion, DefinedErrorAndTheSlotKeepsItsSample)
{
    const RefusedCase &c = GetParam();
    ComPtr<IMFSample> original = BytesSample(std::vector<BYTE>(c.inputBytes, 5));
    SampleSlot slot = original;
    EXPECT_EQ(ExpandSampleByResolution(slot, c.inW, c.inH, c.outW, c.outH, FMT_YUY2), c.hr);
    // On every refusal the slot must still hold the caller's original sample.
    EXPECT_EQ(slot.Get(), original.Get());
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedExpansion, ::testing::ValuesIn(kRefusedCases),
                         [](const auto &tpi) { return std::string(tpi.param.name); });

TEST(ResolutionRecreation, FirstOutputBytesTakenLongerInputCropped)
{
    // The output is 13824 bytes. The input has 500 more, and the i * 13 pattern makes any shifted
    // or misplaced byte show up as a mismatch.
    const UINT32 outBytes = 96 * 72 * 2;
    std::vector<BYTE> input(outBytes + 500);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = BYTE(i * 13);
    SampleSlot slot = BytesSample(input);
    ASSERT_EQ(RecreateSampleByResolution(slot, 64, 48, 96, 72, FMT_YUY2), S_OK);
    EXPECT_EQ(SampleBytes(slot.Get()), std::vector<BYTE>(input.begin(), input.begin() + outBytes));
    ExpectCarried(slot.Get());

    // A 1280 x 720 frame cannot fill 2560 x 1440: refused, not padded with what lies beyond.
    ComPtr<IMFSample> small = BytesSample(PackedPicture(FMT_YUY2, 64, 48));
    slot = small;
    // 64 x 48 YUY2 gives 6144 bytes, short of the 24576 bytes that 128 x 96 needs.
    EXPECT_EQ(RecreateSampleByResolution(slot, 64, 48, 128, 96, FMT_YUY2), MF_E_BUFFERTOOSMALL);
    EXPECT_EQ(slot.Get(), small.Get());
}

struct ChoiceCase {
    const char *name;
    UINT32 inW, inH, outW, outH;
    CSizeSwitches switches;
    SizeAdaptation expected;
};

// Across the table, the first switch allows Expand for 720p to 1080p, the second allows TwelveMP
// for 720p to 4000 x 3000, and the third allows Resolution for 1080p to 2160p. 720p to 1440p gives
// Resolution with every switch off, and 640 x 480 to 1280 x 960 gives None with every switch on.
const ChoiceCase kChoiceCases[] = {
    {"Expand_On", 1280, 720, 1920, 1080, {1, 0, 0}, SizeAdaptation::Expand},
    {"Expand_Off", 1280, 720, 1920, 1080, {0, 1, 1}, SizeAdaptation::None},
    {"TwelveMP_On", 1280, 720, 4000, 3000, {0, 1, 0}, SizeAdaptation::TwelveMP},
    {"SuperResolution_On", 1920, 1080, 3840, 2160, {0, 0, 1}, SizeAdaptation::Resolution},
    {"SuperResolution_Off", 1920, 1080, 3840, 2160, {1, 1, 0}, SizeAdaptation::None},
    {"Double720p_NoSwitch", 1280, 720, 2560, 1440, {0, 0, 0}, SizeAdaptation::Resolution},
    {"OtherPair", 640, 480, 1280, 960, {1, 1, 1}, SizeAdaptation::None},
};

class AdaptationChoice : public ::testing::TestWithParam<ChoiceCase>
{
};

TEST_P(AdaptationChoice, BySizesAndSwitches)
{
    const ChoiceCase &c = GetParam();
    EXPECT_EQ(ChooseSizeAdaptation(c.inW, c.inH, c.outW, c.outH, c.switches), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, AdaptationChoice, ::testing::ValuesIn(kChoiceCases),
                         [](const auto &tpi) { return std::string(tpi.param.name); });

// {3355F799-7C5C-4F57-912A-924300145513}
const GUID kTraceBlob = {0x3355f799, 0x7c5c, 0x4f57, {0x91, 0x2a, 0x92, 0x43, 0x00, 0x14, 0x55, 0x13}};

TEST(TwelveMegapixel, TestFrameReadUpToTheReadersFrameRestGrey)
{
    const std::string path = ::testing::TempDir() + "reshape_12mp.yuv";
    {
        std::ofstream file(path, std::ios::binary);
        // Two reader frames of 1000 bytes each: the first all 0x10, the second all 0x20.
        std::vector<char> frames(2000);
        for (size_t i = 0; i < frames.size(); ++i)
            frames[i] = char(i < 1000 ? 0x10 : 0x20);
        file.write(frames.data(), std::streamsize(frames.size()));
    }
    YUVFileReader reader(path.c_str(), 1000);
    std::mutex lock;
    // The source keeps pointers to the reader and the mutex, so both locals must outlive its use.
    CTestFrameSource source{&reader, &lock};
    ComPtr<IMFSample> input = BytesSample({1, 2, 3});
    BYTE blob[80] = {};
    blob[0] = 3; // frame 3 wraps to frame 1 of two
    input->SetBlob(kTraceBlob, blob, sizeof(blob));
    SampleSlot slot = input;
    ASSERT_EQ(RecreateSampleFor12MP(slot, 4000, 3000, FMT_NV12, source), S_OK);
    const std::vector<BYTE> out = SampleBytes(slot.Get());
    // The output is 4000 * 3000 * 3 / 2 bytes for NV12. Only the first 1000 bytes come from the
    // chosen reader frame, and the input's own three bytes play no part.
    ASSERT_EQ(out.size(), 18000000u);
    EXPECT_EQ(std::count(out.begin(), out.begin() + 1000, BYTE(0x20)), 1000);
    EXPECT_EQ(std::count(out.begin() + 1000, out.end(), BYTE(0x80)), 18000000 - 1000);

    // Without a trace record the frame goes out grey, not with whatever memory held.
    SampleSlot bare = BytesSample({1, 2, 3});
    ASSERT_EQ(RecreateSampleFor12MP(bare, 4000, 3000, FMT_YUY2, source), S_OK);
    const std::vector<BYTE> grey = SampleBytes(bare.Get());
    // The output is 4000 * 3000 * 2 bytes for YUY2.
    ASSERT_EQ(grey.size(), 24000000u);
    EXPECT_EQ(std::count(grey.begin(), grey.end(), BYTE(0x80)), 24000000);
    std::remove(path.c_str());
}

} // namespace
