// JPEG frames whose header claims far more picture than their bytes can carry: refused before
// any memory is taken for the claimed size.
#include <vector>

#include <gtest/gtest.h>
#include <objbase.h>
#include <platform/jpeglimits.h>
#include <platform/mf.h>
#include <platform/systransforms.h>
#include <wmcodecdsp.h>

#include <support/systf_frames.h>

#include "processing/privacypicture_fit.h"

using namespace systf_test;

namespace
{

// A real 16 x 16 JPEG whose frame header is rewritten to claim width x height.
std::vector<unsigned char> Claiming(unsigned width, unsigned height)
{
    // The fill of the real 16x16 frame does not matter; only its header is rewritten.
    auto jpeg = MakeJpeg(16, 16, TJSAMP_420, RampPlanes(16, 16, TJSAMP_420, 90, 170));
    // Looks for the baseline frame marker FF C0. After the marker come the 2-byte length and the
    // 1-byte precision, then height and width, each big-endian. The bound i + 9 < size keeps byte
    // i + 8 inside the buffer.
    for (size_t i = 0; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 5] = (unsigned char)(height >> 8);
            jpeg[i + 6] = (unsigned char)height;
            jpeg[i + 7] = (unsigned char)(width >> 8);
            jpeg[i + 8] = (unsigned char)width;
            return jpeg;
        }
    }
    // Reached only if no frame header was found; the test is marked failed and the frame is
    // returned unchanged.
    ADD_FAILURE() << "no frame header";
    return jpeg;
}

} // namespace

TEST(HostileJpeg, PlausibleSizesFollowTheData)
{
    // 1080p from 8 KiB is accepted; 16384x16384 from 600 bytes is too much picture for its data; a
    // zero dimension is refused; and 16385 is refused even with a megabyte of data.
    EXPECT_TRUE(platform::JpegSizePlausible(1920, 1080, 8 * 1024));
    EXPECT_FALSE(platform::JpegSizePlausible(16384, 16384, 600));
    EXPECT_FALSE(platform::JpegSizePlausible(0, 16, 1 << 20));
    EXPECT_FALSE(platform::JpegSizePlausible(16385, 1, 1 << 20));
}

TEST(HostileJpeg, DecoderRefusesAHugeClaimInsteadOfChangingSize)
{
    ComPtr<IMFTransform> mft;
    ASSERT_EQ(CoCreateInstance(CLSID_MJPEGDecoderMFT, nullptr, CLSCTX_INPROC_SERVER, IID_IMFTransform,
                               reinterpret_cast<void **>(mft.GetAddressOf())),
              S_OK);
    ASSERT_EQ(mft->SetInputType(0, VideoType(MFVideoFormat_MJPG, 64, 48).Get(), 0), S_OK);
    ASSERT_EQ(mft->SetOutputType(0, VideoType(MFVideoFormat_NV12, 64, 48).Get(), 0), S_OK);
    // The claimed size is far larger than the negotiated 64x48, and the frame's bytes are only
    // those of a 16x16 picture.
    const auto jpeg = Claiming(16384, 16384);
    auto out = EmptySample(64 * 48 * 2);
    // The frame is refused with MF_E_INVALID_FORMAT instead of being taken as a change of frame
    // size.
    EXPECT_EQ(RunOnce(mft.Get(), SampleOf(jpeg.data(), DWORD(jpeg.size())).Get(), out.Get()), MF_E_INVALID_FORMAT);
    // The negotiated size is kept.
    ComPtr<IMFMediaType> current;
    ASSERT_EQ(mft->GetInputCurrentType(0, current.GetAddressOf()), S_OK);
    UINT32 w = 0, h = 0;
    MFGetAttributeSize(current.Get(), MF_MT_FRAME_SIZE, &w, &h);
    EXPECT_EQ(w, 64u);
    EXPECT_EQ(h, 48u);
}

TEST(HostileJpeg, PrivacyFittingRefusesAHugeClaim)
{
    const auto jpeg = Claiming(16384, 16384);
    std::vector<BYTE> dst(64 * 48 * 3 / 2);
    UINT32 written = 0;
    EXPECT_FALSE(
        PrivacyJpegToYUV(jpeg.data(), jpeg.size(), 16384, 16384, 263, dst.data(), dst.size(), &written, 64, 48));
    EXPECT_EQ(written, 0u);
}
