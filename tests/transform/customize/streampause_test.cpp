// The stream-pause picture over frame bytes: kept, handed out, resized and replaced at a new size,
// released.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "customize/streampause.h"
#include "runtime/formatcodes.h"
#include "support/core_trace.h"

namespace
{

// A flat YUY2 picture: every two-pixel group Y U Y V.
std::vector<BYTE> FlatYuy2(UINT32 width, UINT32 height, BYTE y, BYTE u, BYTE v)
{
    // Four bytes per two pixels, so width × height / 2 groups; for example, 8 × 4 gives 16 groups
    // and 64 bytes.
    std::vector<BYTE> out;
    for (size_t i = 0; i < size_t(width) * height / 2; ++i)
        out.insert(out.end(), {y, u, y, v});
    return out;
}

// True if any captured line contains `text` anywhere.
bool Logged(const ScopedDmftTrace &trace, const std::string &text)
{
    const auto lines = trace.Lines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string &l) { return l.find(text) != l.npos; });
}

// Frames of 4 × 2 are 16 YUY2 bytes and frames of 2 × 2 are 8. The first frame of a size is kept
// and leaves unchanged; each later frame of that size is overwritten with the kept bytes.
TEST(StreamPause, FirstFramePassesLaterFramesLeaveAsIt)
{
    CStreamPausePicture picture;
    std::vector<BYTE> first(16, 1), second(16, 2), third(8, 3), fourth(8, 4);
    // Kept: the frame's own bytes stay as they were, and a picture is now held.
    EXPECT_EQ(picture.Process(first.data(), 16, 4, 2, FMT_YUY2), CStreamPausePicture::Step::Kept);
    EXPECT_EQ(first, std::vector<BYTE>(16, 1));
    EXPECT_TRUE(picture.Held());
    // Used: the second frame is overwritten with the first frame's bytes.
    EXPECT_EQ(picture.Process(second.data(), 16, 4, 2, FMT_YUY2), CStreamPausePicture::Step::Used);
    EXPECT_EQ(second, std::vector<BYTE>(16, 1));
    // A new size: the frame passes and becomes the picture.
    EXPECT_EQ(picture.Process(third.data(), 8, 2, 2, FMT_YUY2), CStreamPausePicture::Step::SizeChanged);
    EXPECT_EQ(third, std::vector<BYTE>(8, 3));
    EXPECT_EQ(picture.Process(fourth.data(), 8, 2, 2, FMT_YUY2), CStreamPausePicture::Step::Used);
    EXPECT_EQ(fourth, std::vector<BYTE>(8, 3));
}

// The same 4 × 2 size but only 10 bytes: the copy must stop at the frame's own length. All 10
// bytes become the kept value 1.
TEST(StreamPause, ShorterFrameOfTheSameSizeIsNotOverrun)
{
    CStreamPausePicture picture;
    std::vector<BYTE> first(16, 1), shorter(10, 2);
    picture.Process(first.data(), 16, 4, 2, FMT_YUY2);
    EXPECT_EQ(picture.Process(shorter.data(), 10, 4, 2, FMT_YUY2), CStreamPausePicture::Step::Used);
    EXPECT_EQ(shorter, std::vector<BYTE>(10, 1));
}

// The saved picture is a flat colour, so after resizing it must still be the flat Y/U/V picture at
// the new size. For example, "Smaller" keeps 256 bytes for 16 × 8 and expects 64 bytes for 8 × 4.
TEST(StreamPause, NewSizeResizesTheSavedPictureKeepingItsColour)
{
    struct Case {
        const char *name;
        UINT32 fromW, fromH, toW, toH;
    } cases[] = {{"Smaller", 16, 8, 8, 4}, {"Larger", 8, 4, 20, 10}, {"WiderOnly", 8, 4, 16, 4}};
    for (const Case &c : cases) {
        ScopedDmftTrace trace;
        CStreamPausePicture picture;
        std::vector<BYTE> kept = FlatYuy2(c.fromW, c.fromH, 0x50, 0x60, 0x70);
        std::vector<BYTE> live = FlatYuy2(c.toW, c.toH, 0x90, 0x30, 0x20);
        const std::vector<BYTE> liveBefore = live;
        picture.Process(kept.data(), UINT32(kept.size()), c.fromW, c.fromH, FMT_YUY2);
        EXPECT_EQ(picture.Process(live.data(), UINT32(live.size()), c.toW, c.toH, FMT_YUY2),
                  CStreamPausePicture::Step::SizeChanged)
            << c.name;
        // The frame that brings the new size passes through unchanged.
        EXPECT_EQ(live, liveBefore) << c.name;
        const StreamPauseImage saved = picture.Saved();
        EXPECT_EQ(saved.width, c.toW) << c.name;
        EXPECT_EQ(saved.height, c.toH) << c.name;
        EXPECT_EQ(saved.bytes, FlatYuy2(c.toW, c.toH, 0x50, 0x60, 0x70)) << c.name;
        EXPECT_TRUE(Logged(trace, "Stream Pause Resolution Changed, Resize Image")) << c.name;
        EXPECT_TRUE(Logged(trace, "Original Buffer Size:" + std::to_string(c.fromW) + "x" + std::to_string(c.fromH) +
                                      ", Target Buffer Size:" + std::to_string(c.toW) + "x" + std::to_string(c.toH)))
            << c.name;
        EXPECT_FALSE(Logged(trace, "Stream Pause Resize image fail")) << c.name;
        // Later frames of the new size leave as the frame that brought it.
        std::vector<BYTE> next(live.size(), 0);
        picture.Process(next.data(), UINT32(next.size()), c.toW, c.toH, FMT_YUY2);
        EXPECT_EQ(next, liveBefore) << c.name;
    }
}

// Each case keeps an 8 × 4 picture, then a 4 × 4 frame arrives that cannot be resized. 48 bytes is
// 8 × 4 NV12, and 20 bytes is shorter than the 64 that 8 × 4 YUY2 needs.
TEST(StreamPause, ResizeThatCannotBeMadeIsLoggedAndThePauseGoesOn)
{
    struct Case {
        const char *name;
        int32_t format;
        size_t keptBytes; // of an 8 x 4 picture
        const char *log;  // empty: only the failure line is checked
    } cases[] = {
        {"NoConverterFromNv12", FMT_NV12, 48,
         "Can't convert from format 0x7 to format YUY2 because of no convert function."},
        {"UnknownFormat", FMT_UNKNOWN, 64, "<DMFT> ResizeImage: source format error."},
        {"PictureShorterThanItsSize", FMT_YUY2, 20, ""},
    };
    for (const Case &c : cases) {
        ScopedDmftTrace trace;
        CStreamPausePicture picture;
        std::vector<BYTE> kept(c.keptBytes, 0x40), live(24, 0x41), next(24, 0);
        picture.Process(kept.data(), UINT32(kept.size()), 8, 4, c.format);
        EXPECT_EQ(picture.Process(live.data(), UINT32(live.size()), 4, 4, c.format),
                  CStreamPausePicture::Step::SizeChanged)
            << c.name;
        // Even when resizing fails, the size-changing frame leaves untouched.
        EXPECT_EQ(live, std::vector<BYTE>(24, 0x41)) << c.name;
        // An empty `log` skips the format-specific line; the generic failure line below is still
        // required.
        if (*c.log) {
            EXPECT_TRUE(Logged(trace, c.log)) << c.name;
        }
        EXPECT_TRUE(Logged(trace, "Stream Pause Resize image fail")) << c.name;
        // The failed resize leaves the stored picture at its old width and bytes.
        const StreamPauseImage saved = picture.Saved();
        EXPECT_EQ(saved.width, 8u) << c.name;
        EXPECT_EQ(saved.bytes, kept) << c.name;
        // The next frame of the new size must receive the bytes of the frame that brought that
        // size, not the old picture.
        picture.Process(next.data(), UINT32(next.size()), 4, 4, c.format);
        EXPECT_EQ(next, live) << c.name;
    }
}

// A null pointer and a zero length both give Empty, and neither makes a picture held.
TEST(StreamPause, FrameWithoutBytesIsLeftAlone)
{
    CStreamPausePicture picture;
    std::vector<BYTE> first(8, 1);
    EXPECT_EQ(picture.Process(nullptr, 8, 2, 2, FMT_YUY2), CStreamPausePicture::Step::Empty);
    EXPECT_EQ(picture.Process(first.data(), 0, 2, 2, FMT_YUY2), CStreamPausePicture::Step::Empty);
    EXPECT_FALSE(picture.Held());
}

// After `Release`, the next frame is treated as the first: it is kept and passes unchanged.
TEST(StreamPause, ReleaseStartsOver)
{
    CStreamPausePicture picture;
    std::vector<BYTE> first(4, 1), next(4, 2);
    picture.Process(first.data(), 4, 2, 1, FMT_YUY2);
    picture.Release();
    EXPECT_FALSE(picture.Held());
    EXPECT_EQ(picture.Process(next.data(), 4, 2, 1, FMT_YUY2), CStreamPausePicture::Step::Kept);
    EXPECT_EQ(next, std::vector<BYTE>(4, 2));
}

} // namespace
