// The stream-pause picture over frame bytes: kept, handed out, replaced at a new size, released.
#include <gtest/gtest.h>

#include <vector>

#include "customize/streampause.h"

namespace
{

TEST(StreamPause, FirstFramePassesLaterFramesLeaveAsIt)
{
    CStreamPausePicture picture;
    std::vector<BYTE> first(16, 1), second(16, 2), third(8, 3), fourth(8, 4);
    EXPECT_EQ(picture.Process(first.data(), 16, 4, 2), CStreamPausePicture::Step::Kept);
    EXPECT_EQ(first, std::vector<BYTE>(16, 1));
    EXPECT_TRUE(picture.Held());
    EXPECT_EQ(picture.Process(second.data(), 16, 4, 2), CStreamPausePicture::Step::Used);
    EXPECT_EQ(second, std::vector<BYTE>(16, 1));
    // A new size: the frame passes and becomes the picture.
    EXPECT_EQ(picture.Process(third.data(), 8, 2, 2), CStreamPausePicture::Step::SizeChanged);
    EXPECT_EQ(third, std::vector<BYTE>(8, 3));
    EXPECT_EQ(picture.Process(fourth.data(), 8, 2, 2), CStreamPausePicture::Step::Used);
    EXPECT_EQ(fourth, std::vector<BYTE>(8, 3));
}

TEST(StreamPause, ShorterFrameOfTheSameSizeIsNotOverrun)
{
    CStreamPausePicture picture;
    std::vector<BYTE> first(16, 1), shorter(10, 2);
    picture.Process(first.data(), 16, 4, 2);
    EXPECT_EQ(picture.Process(shorter.data(), 10, 4, 2), CStreamPausePicture::Step::Used);
    EXPECT_EQ(shorter, std::vector<BYTE>(10, 1));
}

TEST(StreamPause, ReleaseStartsOver)
{
    CStreamPausePicture picture;
    std::vector<BYTE> first(4, 1), next(4, 2);
    picture.Process(first.data(), 4, 2, 1);
    picture.Release();
    EXPECT_FALSE(picture.Held());
    EXPECT_EQ(picture.Process(next.data(), 4, 2, 1), CStreamPausePicture::Step::Kept);
    EXPECT_EQ(next, std::vector<BYTE>(4, 2));
}

} // namespace
