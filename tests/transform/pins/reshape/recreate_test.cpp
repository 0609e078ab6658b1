// Re-creation of frame samples: padding removal of decoded frames, packing of pitched buffers,
// buffer enlargement and the sample wrapper, as tables over size, pitch and format.
#include <gtest/gtest.h>

#include "pins/framepool.h"
#include "pins/samplerecreate.h"
#include "pins/samplewrapper.h"
#include "reshape_support.h"

using namespace reshape_test;

namespace
{

// `always` sets alwaysUpdateBy2DBuffer and `full` sets needFullProcess. `pitch` and `texHeight`
// describe the texture that holds the w x h frame.
struct DecodedCase {
    const char *name;
    VideoFormatCode format; // the texture's format
    UINT32 decodeToNV12;
    UINT32 w, h, pitch, texHeight;
    bool full;
    UINT32 always;
    bool replaced; // the slot holds a new, packed sample
};

// A padded frame is packed when either flag is set. An unpadded one is re-wrapped only with
// `always` and kept with `full` alone. The last case keeps a padded YUY2 texture because the
// decode target is NV12.
const DecodedCase kDecodedCases[] = {
    {"Nv12_1080p_Pitch2048_Tex1088", FMT_NV12, 1, 1920, 1080, 2048, 1088, true, 0, true},
    {"Yuy2_64x48_Pitch256", FMT_YUY2, 0, 64, 48, 256, 48, true, 0, true},
    {"NoPadding_Full_Kept", FMT_NV12, 1, 64, 48, 64, 48, true, 0, false},
    {"NoPadding_Always_Rewrapped", FMT_NV12, 1, 64, 48, 64, 48, false, 1, true},
    {"Padded_Always_PackedToo", FMT_NV12, 1, 64, 48, 256, 64, false, 1, true},
    {"NothingNeeded_Kept", FMT_NV12, 1, 64, 48, 256, 64, false, 0, false},
    {"TextureNotTheDecodedFormat_Kept", FMT_YUY2, 1, 64, 48, 256, 48, true, 0, false},
};

class DecodedFrames : public ::testing::TestWithParam<DecodedCase>
{
};

TEST_P(DecodedFrames, PaddingRemovedOrFrameKept)
{
    const DecodedCase &c = GetParam();
    ComPtr<IMFSample> original = TextureSample(c.format, c.w, c.h, c.pitch, c.texHeight);
    ASSERT_TRUE(original);
    SampleSlot slot = original;
    // The output type's subtype follows decodeToNV12, not the texture's format; that is how the
    // last case's mismatch is made.
    const GUID subtype = c.decodeToNV12 ? MFVideoFormat_NV12 : MFVideoFormat_YUY2;
    auto outType = Type(subtype, c.w, c.h);
    CDecodedFrameParams params;
    params.pOutputType = outType.Get();
    params.decodeToNV12 = c.decodeToNV12;
    params.alwaysUpdateBy2DBuffer = c.always;
    params.needFullProcess = c.full;
    // Kept frames return S_OK too; only the slot's contents tell the outcomes apart.
    ASSERT_EQ(UpdateSampleBy2DBuffer(slot, c.w, c.h, params), S_OK);
    if (!c.replaced) {
        EXPECT_EQ(slot.Get(), original.Get());
        return;
    }
    ASSERT_NE(slot.Get(), original.Get());
    // Every byte of the new frame is the picture: rows packed, chroma from after the texture's
    // whole height, no padding left.
    EXPECT_EQ(SampleBytes(slot.Get()), PackedPicture(c.format, c.w, c.h));
    ExpectCarried(slot.Get());
}

INSTANTIATE_TEST_SUITE_P(Table, DecodedFrames, ::testing::ValuesIn(kDecodedCases),
                         [](const auto &tpi) { return std::string(tpi.param.name); });

TEST(DecodedFrames, PackedSizeOf1080pNv12)
{
    // 1920·1080 luma bytes plus half as many chroma bytes: 2,073,600 + 1,036,800.
    EXPECT_EQ(PackedFrameBytes(FMT_NV12, 1920, 1080), 3110400u);
}

struct PitchedCase {
    const char *name;
    VideoFormatCode format;
    UINT32 w, h, pitch;
    bool replaced;
};

// A 64-wide NV12 row is 64 bytes, so pitch 128 pads it; a YUY2 row is 128 bytes, so pitch 192 pads
// it; pitch 64 leaves nothing to pack.
const PitchedCase kPitchedCases[] = {
    {"Nv12_Pitched", FMT_NV12, 64, 48, 128, true},
    {"Yuy2_Pitched", FMT_YUY2, 64, 48, 192, true},
    {"Nv12_NoPadding", FMT_NV12, 64, 48, 64, false},
};

class PitchedFrames : public ::testing::TestWithParam<PitchedCase>
{
};

TEST_P(PitchedFrames, PackedIntoAMemoryBuffer)
{
    const PitchedCase &c = GetParam();
    ComPtr<IMFSample> original = TextureSample(c.format, c.w, c.h, c.pitch, c.h);
    ASSERT_TRUE(original);
    SampleSlot slot = original;
    ASSERT_EQ(RecreateSampleByMediaBuffer(slot, c.w, c.h, c.format), S_OK);
    if (!c.replaced) {
        EXPECT_EQ(slot.Get(), original.Get());
        return;
    }
    ASSERT_NE(slot.Get(), original.Get());
    ComPtr<IMFMediaBuffer> buffer;
    slot->GetBufferByIndex(0, buffer.GetAddressOf());
    ComPtr<IMF2DBuffer> twoD;
    // The packed frame now sits in a buffer without 2-D access.
    EXPECT_TRUE(FAILED(buffer.As(&twoD))); // a plain memory buffer now
    EXPECT_EQ(SampleBytes(slot.Get()), PackedPicture(c.format, c.w, c.h));
    ExpectCarried(slot.Get());
}

INSTANTIATE_TEST_SUITE_P(Table, PitchedFrames, ::testing::ValuesIn(kPitchedCases),
                         [](const auto &tpi) { return std::string(tpi.param.name); });

TEST(PitchedFrames, StreamingFramesReuseOnePooledBlock)
{
    // Each iteration's samples are released at the end of the loop body, so the pool's one block
    // comes back before the next frame asks for it.
    CFrameBufferPool pool;
    for (int frame = 0; frame < 3; ++frame) {
        ComPtr<IMFSample> original = TextureSample(FMT_NV12, 64, 48, 128, 48);
        SampleSlot slot = original;
        ASSERT_EQ(RecreateSampleByMediaBuffer(slot, 64, 48, FMT_NV12, &pool), S_OK);
        ASSERT_NE(slot.Get(), original.Get());
        EXPECT_EQ(SampleBytes(slot.Get()), PackedPicture(FMT_NV12, 64, 48));
    } // each frame's sample is gone before the next comes
    EXPECT_EQ(pool.Allocations(), 1u);
}

TEST(PitchedFrames, ContiguousAndUnknownFormatsStayAsTheyAre)
{
    // 6,144 bytes, exactly a 64 x 48 YUY2 frame, already contiguous, so the slot keeps it.
    ComPtr<IMFSample> plain = BytesSample(std::vector<BYTE>(64 * 48 * 2, 9));
    SampleSlot slot = plain;
    EXPECT_EQ(RecreateSampleByMediaBuffer(slot, 64, 48, FMT_YUY2), S_OK);
    EXPECT_EQ(slot.Get(), plain.Get());
    ComPtr<IMFSample> pitched = TextureSample(FMT_NV12, 64, 48, 128, 48);
    slot = pitched;
    // With RGB24 this function leaves the pitched sample as it is and still succeeds, whereas
    // RecreateSampleBy2DBuffer returns MF_E_INVALIDMEDIATYPE for RGB24.
    EXPECT_EQ(RecreateSampleByMediaBuffer(slot, 64, 48, FMT_RGB24), S_OK);
    EXPECT_EQ(slot.Get(), pitched.Get());
}

struct LayoutCase {
    const char *name;
    VideoFormatCode format;
    UINT32 w, h;
    int64_t pitch;
    UINT32 planeRows;
    uint64_t length;
    HRESULT hr;
};

// NV12 with pitch 128 spans 48 luma rows plus 24 chroma rows, so 72 rows. The last row needs only
// its 64 visible bytes, so the minimum is 128·71 + 64 = 9,152, and 9,151 is too small. A pitch
// below the row width (64 for NV12, 128 for YUY2), plane rows below the height, or a zero width is
// E_INVALIDARG.
const LayoutCase kLayoutCases[] = {
    {"Nv12_Fits", FMT_NV12, 64, 48, 128, 48, 128 * 72, S_OK},
    {"Nv12_OneByteShort", FMT_NV12, 64, 48, 128, 48, 128 * 71 + 63, MF_E_BUFFERTOOSMALL},
    {"Nv12_PitchBelowRow", FMT_NV12, 64, 48, 63, 48, 1 << 20, E_INVALIDARG},
    {"Yuy2_PitchBelowRow", FMT_YUY2, 64, 48, 127, 48, 1 << 20, E_INVALIDARG},
    {"Nv12_PlaneRowsBelowHeight", FMT_NV12, 64, 48, 64, 40, 1 << 20, E_INVALIDARG},
    {"Rgb24_NotPitched", FMT_RGB24, 64, 48, 192, 48, 1 << 20, MF_E_INVALIDMEDIATYPE},
    {"ZeroSize", FMT_YUY2, 0, 48, 128, 48, 1 << 20, E_INVALIDARG},
};

class PitchedLayouts : public ::testing::TestWithParam<LayoutCase>
{
};

TEST_P(PitchedLayouts, RowsReadStayInsideTheBuffer)
{
    const LayoutCase &c = GetParam();
    EXPECT_EQ(CheckPitchedFrame(c.format, c.w, c.h, c.pitch, c.planeRows, c.length), c.hr);
}

INSTANTIATE_TEST_SUITE_P(Table, PitchedLayouts, ::testing::ValuesIn(kLayoutCases),
                         [](const auto &tpi) { return std::string(tpi.param.name); });

TEST(BufferEnlargement, AllocatorSampleTooShortGetsOneBufferOfTheFrame)
{
    ComPtr<IMFVideoSampleAllocatorEx> allocator;
    ASSERT_EQ(MFCreateVideoSampleAllocatorEx(IID_IMFVideoSampleAllocatorEx, (void **)allocator.GetAddressOf()), S_OK);
    // 1000 x 1000 YUY2 samples of 2,000,000 bytes for a 1920 x 1080 YUY2 frame of 4,147,200.
    ASSERT_EQ(allocator->InitializeSampleAllocator(2, Type(MFVideoFormat_YUY2, 1000, 1000).Get()), S_OK);
    std::vector<BYTE> picture(1000, 0x42);
    ComPtr<IMFSample> original = BytesSample(picture);
    SampleSlot slot = original;
    bool fromAllocator = false;
    // The result still reports fromAllocator, yet it holds exactly one buffer of the frame's size,
    // with the 1000 picture bytes copied in.
    ASSERT_EQ(EnlargeSampleBuffer(slot, 4147200, true, allocator.Get(), &fromAllocator), S_OK);
    EXPECT_TRUE(fromAllocator);
    EXPECT_NE(slot.Get(), original.Get());
    DWORD count = 0;
    slot->GetBufferCount(&count);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(SampleMaxLength(slot.Get()), 4147200u);
    EXPECT_EQ(SampleBytes(slot.Get()), picture);
    ExpectCarried(slot.Get());
}

TEST(BufferEnlargement, WithoutAllocatorTheSampleGrowsInPlace)
{
    std::vector<BYTE> picture(100, 0x17);
    ComPtr<IMFSample> original = BytesSample(picture);
    SampleSlot slot = original;
    // This starts true so that the call is seen to clear it.
    bool fromAllocator = true;
    EXPECT_EQ(EnlargeSampleBuffer(slot, 6000, true, nullptr, &fromAllocator), S_OK);
    EXPECT_FALSE(fromAllocator);
    // Without an allocator the same sample is kept, and its buffer grows to 6000 bytes while the
    // picture bytes stay.
    EXPECT_EQ(slot.Get(), original.Get());
    EXPECT_EQ(SampleMaxLength(slot.Get()), 6000u);
    EXPECT_EQ(SampleBytes(slot.Get()), picture);
    // Long enough already: nothing changes.
    EXPECT_EQ(EnlargeSampleBuffer(slot, 50, false, nullptr, &fromAllocator), S_OK);
    // A smaller request never shrinks the buffer.
    EXPECT_EQ(SampleMaxLength(slot.Get()), 6000u);
}

TEST(SampleWrapper, WithoutFrameSizeOrLockTeardownOnlyReleases)
{
    ComPtr<IMFSample> sample = BytesSample({1, 2, 3});
    // A 0 x 0 type, so the wrapper reports no frame size and has nothing to lock.
    auto type = Type(MFVideoFormat_NV12, 0, 0);
    {
        CSampleWrapper wrapper(sample.Get(), type.Get());
        EXPECT_EQ(wrapper.Width(), 0u);
        EXPECT_EQ(wrapper.Height(), 0u);
        EXPECT_FALSE(wrapper.Locked());
    }
    // Both references went back: ours is the only one left.
    EXPECT_EQ(sample.Get()->AddRef(), 2u);
    sample.Get()->Release();
    EXPECT_EQ(type.Get()->AddRef(), 2u);
    type.Get()->Release();
}

TEST(SampleWrapper, WorkingCopyGoesBackAtThePitchOnTeardown)
{
    // 1920 x 1080 NV12 at pitch 2048 in a 1088-row texture, the case whose chroma starts after the
    // texture's full height.
    ComPtr<IMFSample> sample = TextureSample(FMT_NV12, 1920, 1080, 2048, 1088);
    ASSERT_TRUE(sample);
    auto type = Type(MFVideoFormat_NV12, 1920, 1080);
    {
        CSampleWrapper wrapper(sample.Get(), type.Get());
        BYTE *packed = nullptr;
        // The packed copy is contiguous: 3,110,400 bytes with rows of 1920 and chroma right after
        // the 1080 luma rows.
        ASSERT_EQ(wrapper.LockPacked(&packed), S_OK);
        EXPECT_EQ(std::vector<BYTE>(packed, packed + 3110400), PackedPicture(FMT_NV12, 1920, 1080));
        // Offsets here are packed; after teardown each should appear at row·2048, with chroma from
        // 2048·1088 = 2,228,224.
        packed[0] = 0x11;                        // luma row 0
        packed[1920] = 0x22;                     // luma row 1
        packed[1920 * 1080] = 0x33;              // chroma row 0
        packed[1920 * 1080 + 1920 * 539] = 0x44; // last chroma row
    }
    ComPtr<IMFMediaBuffer> buffer;
    sample->GetBufferByIndex(0, buffer.GetAddressOf());
    ComPtr<IMF2DBuffer2> twoD;
    ASSERT_EQ(buffer.As(&twoD), S_OK);
    BYTE *p = nullptr, *start = nullptr;
    LONG pitch = 0;
    DWORD length = 0;
    ASSERT_EQ(twoD->Lock2DSize(MF2DBuffer_LockFlags_Read, &p, &pitch, &start, &length), S_OK);
    // The write-back keeps the texture's own pitch.
    EXPECT_EQ(pitch, 2048);
    EXPECT_EQ(p[0], 0x11);
    EXPECT_EQ(p[2048], 0x22);
    EXPECT_EQ(p[2048 * 1088], 0x33);
    EXPECT_EQ(p[2048 * 1088 + 2048 * 539], 0x44);
    // Byte 1920 of row 0 is the first padding byte, and the write-back must not touch it.
    EXPECT_EQ(p[1920], kPad); // padding untouched
    twoD->Unlock2D();
}

} // namespace
