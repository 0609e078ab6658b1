/*
 * Tests the media-type helpers against Media Foundation types built inside the test. Each
 * CompareMediaTypes case builds two identical NV12 1280x720 types at 30/1 with VideoType, lets the
 * case edit one or both, and checks the HRESULT and which kind of difference is reported. Further
 * tests check that CopyMissingAttributes never overwrites a present item, that subtype GUIDs map
 * to format codes only on an exact match, and the stride, stream-state and JPEG-conversion
 * helpers.
 */
#include <gtest/gtest.h>

#include <functional>

#include <wrl/client.h>

#include "runtime/dmftutils.h"
#include "runtime/formatcodes.h"

using Microsoft::WRL::ComPtr;

namespace
{

// Sets only major type, subtype, frame size and frame rate; HRESULTs are not checked, so a failed
// call shows up as a failing case.
ComPtr<IMFMediaType> VideoType(REFGUID subtype, UINT32 w, UINT32 h, UINT32 num = 30, UINT32 den = 1)
{
    ComPtr<IMFMediaType> t;
    MFCreateMediaType(t.ReleaseAndGetAddressOf());
    t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    t->SetGUID(MF_MT_SUBTYPE, subtype);
    MFSetAttributeSize(t.Get(), MF_MT_FRAME_SIZE, w, h);
    MFSetAttributeRatio(t.Get(), MF_MT_FRAME_RATE, num, den);
    return t;
}

struct CompareCase {
    const char *name;
    std::function<void(IMFMediaType *a, IMFMediaType *b)> change;
    HRESULT hr;
    MediaTypeDifference result;
};

TEST(CompareMediaTypes, Table)
{
    // Frame rates are compared as ratios, so 30/1 equals 60/2 and a missing rate counts as 1/1,
    // equal to 7/7; a zero rotation or an aperture covering the whole 1280x720 frame counts the
    // same as an absent attribute.
    const CompareCase cases[] = {
        {"same", [](IMFMediaType *, IMFMediaType *) {}, S_OK, MediaTypeDifference_Same},
        {"30/1 vs 60/2", [](IMFMediaType *, IMFMediaType *b) { MFSetAttributeRatio(b, MF_MT_FRAME_RATE, 60, 2); }, S_OK,
         MediaTypeDifference_Same},
        {"rotation 0 vs 90", [](IMFMediaType *, IMFMediaType *b) { b->SetUINT32(MF_MT_VIDEO_ROTATION, 90); }, S_OK,
         MediaTypeDifference_FrameFormat},
        {"explicit zero rotation", [](IMFMediaType *, IMFMediaType *b) { b->SetUINT32(MF_MT_VIDEO_ROTATION, 0); }, S_OK,
         MediaTypeDifference_Same},
        {"missing rate is 1/1",
         [](IMFMediaType *a, IMFMediaType *b) {
             a->DeleteItem(MF_MT_FRAME_RATE);
             MFSetAttributeRatio(b, MF_MT_FRAME_RATE, 7, 7);
         },
         S_OK, MediaTypeDifference_Same},
        // 65536/65536 and 65537/1 agree modulo 2^32 only.
        {"rates equal only in 32 bits",
         [](IMFMediaType *a, IMFMediaType *b) {
             // Cross-multiplied, 65536 x 1 and 65537 x 65536 = 2^32 + 65536 differ, so the
             // expected FrameFormat requires comparing the full products.
             MFSetAttributeRatio(a, MF_MT_FRAME_RATE, 0x10000, 0x10000);
             MFSetAttributeRatio(b, MF_MT_FRAME_RATE, 0x10001, 1);
         },
         S_OK, MediaTypeDifference_FrameFormat},
        {"other size", [](IMFMediaType *, IMFMediaType *b) { MFSetAttributeSize(b, MF_MT_FRAME_SIZE, 1280, 721); },
         S_OK, MediaTypeDifference_FrameFormat},
        {"nominal range", [](IMFMediaType *, IMFMediaType *b) { b->SetUINT32(MF_MT_VIDEO_NOMINAL_RANGE, 2); }, S_OK,
         MediaTypeDifference_FrameFormat},
        {"interlace", [](IMFMediaType *, IMFMediaType *b) { b->SetUINT32(MF_MT_INTERLACE_MODE, 2); }, S_OK,
         MediaTypeDifference_FrameFormat},
        {"full-frame aperture vs none",
         [](IMFMediaType *, IMFMediaType *b) {
             MFVideoArea area = {{0, 0}, {0, 0}, {1280, 720}};
             b->SetBlob(MF_MT_MINIMUM_DISPLAY_APERTURE, reinterpret_cast<UINT8 *>(&area), sizeof(area));
         },
         S_OK, MediaTypeDifference_Same},
        {"cropping aperture",
         [](IMFMediaType *, IMFMediaType *b) {
             // 704 rows instead of 720 crop the frame, which counts as a format change.
             MFVideoArea area = {{0, 0}, {0, 0}, {1280, 704}};
             b->SetBlob(MF_MT_MINIMUM_DISPLAY_APERTURE, reinterpret_cast<UINT8 *>(&area), sizeof(area));
         },
         S_OK, MediaTypeDifference_FrameFormat},
        {"NV12 vs YUY2", [](IMFMediaType *, IMFMediaType *b) { b->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_YUY2); }, S_OK,
         MediaTypeDifference_Subtype},
        {"subtype missing", [](IMFMediaType *, IMFMediaType *b) { b->DeleteItem(MF_MT_SUBTYPE); }, S_OK,
         MediaTypeDifference_Subtype},
        {"video vs audio", [](IMFMediaType *, IMFMediaType *b) { b->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio); },
         S_OK, MediaTypeDifference_MajorType},
        {"no frame size", [](IMFMediaType *, IMFMediaType *b) { b->DeleteItem(MF_MT_FRAME_SIZE); },
         MF_E_ATTRIBUTENOTFOUND, MediaTypeDifference_MajorType},
    };
    // "no frame size" expects MF_E_ATTRIBUTENOTFOUND together with MajorType, the widest
    // difference.
    for (const auto &c : cases) {
        auto a = VideoType(MFVideoFormat_NV12, 1280, 720);
        auto b = VideoType(MFVideoFormat_NV12, 1280, 720);
        c.change(a.Get(), b.Get());
        // Starting at Same means cases expecting Same also pass if the function writes nothing.
        MediaTypeDifference d = MediaTypeDifference_Same;
        EXPECT_EQ(CompareMediaTypes(a.Get(), b.Get(), &d), c.hr) << c.name;
        EXPECT_EQ(d, c.result) << c.name;
    }
    MediaTypeDifference d = MediaTypeDifference_Same;
    auto a = VideoType(MFVideoFormat_NV12, 1280, 720);
    // A null second type is not an error: it returns S_OK and reports the widest difference.
    EXPECT_EQ(CompareMediaTypes(a.Get(), nullptr, &d), S_OK);
    EXPECT_EQ(d, MediaTypeDifference_MajorType);
}

TEST(CopyMissingAttributes, KeepsPresentItems)
{
    const GUID kA = {0x2, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
    const GUID kB = {0x2, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};
    ComPtr<IMFAttributes> src, dst;
    MFCreateAttributes(src.ReleaseAndGetAddressOf(), 0);
    MFCreateAttributes(dst.ReleaseAndGetAddressOf(), 0);
    src->SetUINT32(kA, 1);
    src->SetUINT32(kB, 2);
    dst->SetUINT32(kB, 5);
    // kA is absent in dst and gets copied; kB already holds 5 and keeps it.
    ASSERT_EQ(CopyMissingAttributes(src.Get(), dst.Get()), S_OK);
    UINT32 v = 0;
    dst->GetUINT32(kA, &v);
    EXPECT_EQ(v, 1u);
    dst->GetUINT32(kB, &v);
    EXPECT_EQ(v, 5u);
    EXPECT_EQ(CopyMissingAttributes(nullptr, dst.Get()), E_INVALIDARG);
    EXPECT_EQ(CopyMissingAttributes(src.Get(), nullptr), E_INVALIDARG);
}

TEST(SubtypeToFormatCode, Table)
{
    GUID nearNv12 = MFVideoFormat_NV12;
    // One flipped bit must give FMT_UNKNOWN, so matching is on the whole GUID.
    nearNv12.Data4[7] ^= 1;
    const struct {
        GUID subtype;
        VideoFormatCode code;
    } cases[] = {
        {MFVideoFormat_YUY2, FMT_YUY2}, {MFImageFormat_JPEG, FMT_MJPG},     {MFVideoFormat_MJPG, FMT_MJPG},
        {MFVideoFormat_I420, FMT_I420}, {MFVideoFormat_RGB24, FMT_RGB24},   {MFVideoFormat_H264, FMT_H264},
        {MFVideoFormat_AVC1, FMT_AVC1}, {MFVideoFormat_YV12, FMT_YV12},     {MFVideoFormat_NV12, FMT_NV12},
        {MFVideoFormat_L8, FMT_L8},     {MFVideoFormat_RGB32, FMT_UNKNOWN}, {GUID_NULL, FMT_UNKNOWN},
        {nearNv12, FMT_UNKNOWN},
    };
    // Both the JPEG image subtype and MJPG map to FMT_MJPG, and RGB32 has no code.
    for (const auto &c : cases)
        EXPECT_EQ(SubtypeToFormatCode(c.subtype), c.code) << GuidToString(c.subtype);
    EXPECT_EQ(int32_t(FMT_UNKNOWN), -1);
}

TEST(MediaTypeHelpers, DefaultStrideAndSmallChecks)
{
    auto t = VideoType(MFVideoFormat_YUY2, 640, 480);
    LONG stride = 0;
    ASSERT_EQ(GetDefaultStride(t.Get(), &stride), S_OK);
    // YUY2 packs two bytes per pixel, so 640 pixels give 1280 bytes.
    EXPECT_EQ(stride, 1280);
    UINT32 stored = 0;
    // GetDefaultStride also stores the computed stride on the type.
    EXPECT_EQ(t->GetUINT32(MF_MT_DEFAULT_STRIDE, &stored), S_OK);
    EXPECT_EQ(stored, 1280u);
    EXPECT_TRUE(IsUncompressedVideoSubtype(MFVideoFormat_NV12));
    EXPECT_FALSE(IsUncompressedVideoSubtype(MFVideoFormat_MJPG));
    EXPECT_TRUE(IsStreamStoppedOrDisabled(DeviceStreamState_Disabled));
    EXPECT_FALSE(IsStreamStoppedOrDisabled(DeviceStreamState_Pause));
    auto in = VideoType(MFVideoFormat_NV12, 640, 480);
    auto out = VideoType(MFImageFormat_JPEG, 640, 480);
    bool needed = false;
    in->SetUINT32(MF_MT_VIDEO_NOMINAL_RANGE, MFNominalRange_0_255);
    // A full-range NV12 input needs no processor for JPEG output, while a 16-235 one does.
    ASSERT_EQ(IsVideoProcessorNeededForJpeg(in.Get(), out.Get(), &needed), S_OK);
    EXPECT_FALSE(needed);
    in->SetUINT32(MF_MT_VIDEO_NOMINAL_RANGE, MFNominalRange_16_235);
    IsVideoProcessorNeededForJpeg(in.Get(), out.Get(), &needed);
    EXPECT_TRUE(needed);
}

} // namespace
