/*
 * Checks the conversion between a media type's attributes and a DirectShow AM_MEDIA_TYPE block in
 * both directions, plus the helpers that turn an average frame time into a frame rate and back.
 * Yuy2Type builds the 1280×720, 30 fps uncompressed source that each conversion starts from. Every
 * block obtained with GetRepresentation is handed back with FreeRepresentation under the same
 * GUID, and only after MFInitMediaTypeFromAMMediaType has finished reading it.
 */
#include <gtest/gtest.h>

#include <mfapi.h>
#include <wrl/client.h>

using Microsoft::WRL::ComPtr;

namespace
{

// MF_MT_ALL_SAMPLES_INDEPENDENT is what the first conversion expects to see as a false
// bTemporalCompression, and MF_MT_AM_FORMAT_TYPE asks for the VIDEOINFOHEADER block it checks.
ComPtr<IMFMediaType> Yuy2Type()
{
    ComPtr<IMFMediaType> t;
    MFCreateMediaType(t.GetAddressOf());
    t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    t->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_YUY2);
    MFSetAttributeSize(t.Get(), MF_MT_FRAME_SIZE, 1280, 720);
    MFSetAttributeRatio(t.Get(), MF_MT_FRAME_RATE, 30, 1);
    t->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
    t->SetGUID(MF_MT_AM_FORMAT_TYPE, FORMAT_VideoInfo);
    return t;
}

// The format map's direct road: representation, new subtype, type made back from it.
TEST(MfAmMediaType, RepresentationRoundTripWithNewSubtype)
{
    auto src = Yuy2Type();
    AM_MEDIA_TYPE *am = nullptr;
    ASSERT_EQ(src->GetRepresentation(AM_MEDIA_TYPE_REPRESENTATION, reinterpret_cast<void **>(&am)), S_OK);
    ASSERT_NE(am, nullptr);
    EXPECT_EQ(am->formattype, FORMAT_VideoInfo);
    // YUY2 takes 2 bytes per pixel, so 1280 × 720 × 2 = 1,843,200 bytes per frame.
    EXPECT_EQ(am->lSampleSize, 1280u * 720 * 2);
    EXPECT_FALSE(am->bTemporalCompression);
    ASSERT_EQ(am->cbFormat, sizeof(VIDEOINFOHEADER));
    auto *vih = reinterpret_cast<VIDEOINFOHEADER *>(am->pbFormat);
    // Frame time is in 100-ns units: 10,000,000 / 30 = 333,333.3, truncated to 333,333.
    EXPECT_EQ(vih->AvgTimePerFrame, 333333);
    EXPECT_EQ(vih->bmiHeader.biWidth, 1280);
    EXPECT_EQ(vih->bmiHeader.biHeight, 720);
    // biCompression carries the FourCC, which for these video subtypes is the subtype GUID's
    // Data1.
    EXPECT_EQ(vih->bmiHeader.biCompression, MFVideoFormat_YUY2.Data1);

    // Only the block's subtype changes, so the rebuilt type must take RGB24 from here while still
    // taking size and rate from the header.
    am->subtype = MFVideoFormat_RGB24;
    ComPtr<IMFMediaType> made;
    MFCreateMediaType(made.GetAddressOf());
    ASSERT_EQ(MFInitMediaTypeFromAMMediaType(made.Get(), am), S_OK);
    EXPECT_EQ(src->FreeRepresentation(AM_MEDIA_TYPE_REPRESENTATION, am), S_OK);
    GUID subtype;
    made->GetGUID(MF_MT_SUBTYPE, &subtype);
    EXPECT_EQ(subtype, MFVideoFormat_RGB24);
    UINT32 a = 0, b = 0;
    MFGetAttributeSize(made.Get(), MF_MT_FRAME_SIZE, &a, &b);
    EXPECT_EQ(a, 1280u);
    EXPECT_EQ(b, 720u);
    MFGetAttributeRatio(made.Get(), MF_MT_FRAME_RATE, &a, &b);
    EXPECT_EQ(a, 30u);
    EXPECT_EQ(b, 1u);
    // 3840 is 1280 pixels × 3 bytes of RGB24; the header's positive biHeight is what makes the
    // stride negative.
    UINT32 stride = 0;
    made->GetUINT32(MF_MT_DEFAULT_STRIDE, &stride);
    EXPECT_EQ(INT32(stride), -3840); // bottom-up, as the block says

    // Back with the same subtype the source's attributes all survive.
    ASSERT_EQ(src->GetRepresentation(FORMAT_VideoInfo2, reinterpret_cast<void **>(&am)), S_OK);
    // The same am pointer is reused; asking with FORMAT_VideoInfo2 as the representation GUID must
    // yield a VIDEOINFOHEADER2 block.
    EXPECT_EQ(am->formattype, FORMAT_VideoInfo2);
    ASSERT_EQ(MFInitMediaTypeFromAMMediaType(made.Get(), am), S_OK);
    src->FreeRepresentation(FORMAT_VideoInfo2, am);
    DWORD flags = 0;
    // The source's own AM format-type attribute is dropped so that it does not decide the
    // comparison; only the FORMAT_DATA bit is checked and IsEqual's return value is ignored.
    src->DeleteItem(MF_MT_AM_FORMAT_TYPE);
    src->IsEqual(made.Get(), &flags);
    EXPECT_TRUE(flags & MF_MEDIATYPE_EQUAL_FORMAT_DATA) << flags;
}

TEST(MfAmMediaType, RefusalsAndBounds)
{
    ComPtr<IMFMediaType> audio;
    MFCreateMediaType(audio.GetAddressOf());
    audio->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    audio->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_PCM);
    void *rep = nullptr;
    // Only video types are expected to convert; a PCM audio type is refused.
    EXPECT_EQ(audio->GetRepresentation(AM_MEDIA_TYPE_REPRESENTATION, &rep), MF_E_UNSUPPORTED_REPRESENTATION);
    auto video = Yuy2Type();
    // A GUID that names no representation is refused even for a convertible video type.
    EXPECT_EQ(video->GetRepresentation(MFMediaType_Video, &rep), MF_E_UNSUPPORTED_REPRESENTATION);
    AM_MEDIA_TYPE *am = nullptr;
    ASSERT_EQ(video->GetRepresentation(AM_MEDIA_TYPE_REPRESENTATION, reinterpret_cast<void **>(&am)), S_OK);
    am->cbFormat = sizeof(VIDEOINFOHEADER) - 1; // a block shorter than it claims to be
    ComPtr<IMFMediaType> made;
    MFCreateMediaType(made.GetAddressOf());
    // The block's length is checked against the header it must hold, so the short block is
    // rejected rather than read past its end.
    EXPECT_EQ(MFInitMediaTypeFromAMMediaType(made.Get(), am), MF_E_INVALIDMEDIATYPE);
    video->FreeRepresentation(AM_MEDIA_TYPE_REPRESENTATION, am);
}

TEST(MfAmMediaType, FrameRatesAndAverageTimes)
{
    // Each row maps an average frame time to the exact rate expected: 333,334 still rounds to
    // 30/1, 333,667 to 30000/1001, 3 gives 10,000,000/3 and 0 gives 0/1.
    const struct {
        UINT64 avg;
        UINT32 num, den;
    } cases[] = {{333333, 30, 1},  {333334, 30, 1}, {333667, 30000, 1001}, {400000, 25, 1},
                 {1000000, 10, 1}, {666667, 15, 1}, {3, 10000000, 3},      {0, 0, 1}};
    for (const auto &c : cases) {
        // Preset to 9 so that an output left unwritten fails the comparison.
        UINT32 num = 9, den = 9;
        EXPECT_EQ(MFAverageTimePerFrameToFrameRate(c.avg, &num, &den), S_OK);
        EXPECT_EQ(num, c.num) << c.avg;
        EXPECT_EQ(den, c.den) << c.avg;
    }
    UINT64 avg = 0;
    // 10,000,000 × 1001 / 30000 = 333,666.67, which is expected to round up to 333,667; a zero
    // numerator gives 0.
    MFFrameRateToAverageTimePerFrame(30000, 1001, &avg);
    EXPECT_EQ(avg, 333667u);
    MFFrameRateToAverageTimePerFrame(0, 1, &avg);
    EXPECT_EQ(avg, 0u);
}

} // namespace
