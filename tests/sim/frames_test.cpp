/*
 * Tests the simulated frame source for camera formats. Raw subtypes give frames sized from width
 * and height, with a pattern that changes from frame to frame, and MJPEG frames decode to the
 * requested size. NextSample wraps frames in samples timed from the frame rate. CorruptNext
 * shortens the following sample, and an unsupported subtype yields an empty frame and no sample.
 */
#include <turbojpeg.h>

#include <gtest/gtest.h>
#include <sim/frames.h>

using Microsoft::WRL::ComPtr;
using sim::SimFormat;
using sim::SimFrameSource;

TEST(SimFrames, SizesOfTheRawFormats)
{
    // At 640 by 480, YUY2 uses 2 bytes a pixel (614400), NV12 1.5 (460800) and L8 one (307200).
    // RGB32 gets no frame at all.
    struct Case {
        GUID subtype;
        size_t bytes;
    } cases[] = {
        {MFVideoFormat_YUY2, 640 * 480 * 2},
        {MFVideoFormat_NV12, 640 * 480 * 3 / 2},
        {MFVideoFormat_L8, 640 * 480},
        {MFVideoFormat_RGB32, 0},
    };
    for (auto &c : cases) {
        SimFrameSource source(SimFormat{c.subtype, 640, 480, 30, 1});
        EXPECT_EQ(source.Frame(0).size(), c.bytes);
    }
    SimFrameSource yuy2(SimFormat{MFVideoFormat_YUY2, 640, 480, 30, 1});
    EXPECT_NE(yuy2.Frame(0), yuy2.Frame(1)); // the pattern moves
}

TEST(SimFrames, MjpegDecodesToTheFrameSizeAndSamplesCarryTimes)
{
    SimFrameSource source(SimFormat{MFVideoFormat_MJPG, 320, 240, 15, 1});
    std::vector<uint8_t> jpeg = source.Frame(3);
    ASSERT_FALSE(jpeg.empty());
    tjhandle handle = tjInitDecompress();
    int w = 0, h = 0, subsamp = 0, colorspace = 0;
    // Only the JPEG header is parsed, which is enough to read width and height.
    EXPECT_EQ(tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &w, &h, &subsamp, &colorspace), 0);
    tjDestroy(handle);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);

    ComPtr<IMFSample> first, second;
    ASSERT_EQ(source.NextSample(first.GetAddressOf()), S_OK);
    source.CorruptNext();
    ASSERT_EQ(source.NextSample(second.GetAddressOf()), S_OK);
    LONGLONG time = 0, duration = 0;
    second->GetSampleTime(&time);
    second->GetSampleDuration(&duration);
    // At 15 frames per second one frame lasts 10,000,000 / 15 = 666666 units of 100 ns after
    // truncation. The second sample starts one duration in, so the first started at 0.
    EXPECT_EQ(duration, 666666);
    EXPECT_EQ(time, duration);
    DWORD firstLength = 0, secondLength = 0;
    first->GetTotalLength(&firstLength);
    second->GetTotalLength(&secondLength);
    // The corrupted sample must be under three quarters of the first sample's length.
    EXPECT_LT(secondLength, firstLength * 3 / 4); // cut short

    SimFrameSource unsupported(SimFormat{MFVideoFormat_RGB32, 64, 64, 30, 1});
    ComPtr<IMFSample> none;
    EXPECT_EQ(unsupported.NextSample(none.GetAddressOf()), MF_E_INVALIDMEDIATYPE);
}
