// camhost capture's options: what each accepts, the one-line errors, and the type they choose.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <mfapi.h>

#include "capture_options.h"

namespace
{

const std::vector<FrameFormat> kOffered = {
    {MFVideoFormat_YUY2, 640, 480, 30, 1},  {MFVideoFormat_YUY2, 1280, 720, 10, 1},
    {MFVideoFormat_NV12, 1280, 720, 30, 1}, {MFVideoFormat_MJPG, 1920, 1080, 30, 1},
    {MFVideoFormat_MJPG, 1280, 720, 30, 1},
};

} // namespace

// Each accepted option form is parsed into a CaptureOptions, and the resulting fields are checked.
TEST(CaptureOptions, AcceptedForms)
{
    CaptureOptions o;
    std::string error;
    // With no arguments, the defaults are stream 0, no format, 300 frames and one cycle.
    ASSERT_TRUE(ParseCaptureOptions({}, &o, &error)) << error;
    EXPECT_EQ(o.stream, 0u);
    EXPECT_FALSE(o.format.has_value());
    EXPECT_EQ(o.frames, 300u);
    EXPECT_EQ(o.cycles, 1u);

    // Both "--opt value" and "--opt=value" are accepted, as are the lower-case format "nv12" and
    // the upper-case extension "b.PNG".
    ASSERT_TRUE(ParseCaptureOptions({"--stream", "1", "--format", "nv12", "--size=1280x720", "--fps", "30", "--output",
                                     "a.y4m", "--snapshot=b.PNG", "--frames", "12", "--cycles", "3", "--pull",
                                     "--report-memory", "--camera", "ir"},
                                    &o, &error))
        << error;
    EXPECT_EQ(o.stream, 1u);
    EXPECT_EQ(*o.format, MFVideoFormat_NV12);
    EXPECT_EQ(*o.width, 1280u);
    EXPECT_EQ(*o.height, 720u);
    EXPECT_EQ(*o.fps, 30u);
    EXPECT_EQ(o.output, "a.y4m");
    EXPECT_EQ(o.snapshot, "b.PNG");
    EXPECT_EQ(o.frames, 12u);
    EXPECT_EQ(o.cycles, 3u);
    EXPECT_TRUE(o.pull && o.reportMemory && o.irCamera);
    EXPECT_FALSE(o.switchTypes);

    // --seconds takes a fractional value, unlike --fps, and --switch-types is accepted with
    // --cycles when no --output file is given.
    ASSERT_TRUE(ParseCaptureOptions({"--seconds", "2.5", "--switch-types", "--cycles", "4"}, &o, &error)) << error;
    EXPECT_DOUBLE_EQ(*o.seconds, 2.5);
    EXPECT_TRUE(o.switchTypes);

    // "-" passes the --output check that refuses names other than FILE.y4m or FILE.mjpg.
    ASSERT_TRUE(ParseCaptureOptions({"--output", "-", "--frames=2"}, &o, &error)) << error;
    EXPECT_EQ(o.output, "-");
    EXPECT_EQ(o.frames, 2u);
}

// Each refused argument list must fail with exactly this message, which names the bad value and
// what would be accepted.
TEST(CaptureOptions, BadOptionsNameTheValueAndWhatIsAccepted)
{
    struct Case {
        std::vector<std::string> args;
        const char *error;
    } cases[] = {
        {{"--format", "H264"}, "--format H264: not one of NV12, YUY2, MJPG, L8, RGB24"},
        {{"--format"}, "--format needs a value: --format NV12|YUY2|MJPG|L8|RGB24"},
        {{"--stream", "-1"}, "--stream -1: not a stream number 0-63"},
        {{"--stream", "64"}, "--stream 64: not a stream number 0-63"},
        {{"--size", "1280*720"}, "--size 1280*720: not WIDTHxHEIGHT, each 1-16384"},
        {{"--size", "0x720"}, "--size 0x720: not WIDTHxHEIGHT, each 1-16384"},
        {{"--fps", "29.97"}, "--fps 29.97: not a whole frame rate 1-1000"},
        {{"--frames", "0"}, "--frames 0: not a frame count 1-1000000000"},
        {{"--frames", "12abc"}, "--frames 12abc: not a frame count 1-1000000000"},
        {{"--seconds", "-3"}, "--seconds -3: not a number of seconds above 0, at most 86400"},
        {{"--seconds", "nan"}, "--seconds nan: not a number of seconds above 0, at most 86400"},
        {{"--cycles", "100001"}, "--cycles 100001: not a cycle count 1-100000"},
        {{"--output", "x.avi"}, "--output x.avi: not a FILE.y4m, a FILE.mjpg or -"},
        {{"--snapshot", "x.jpg"}, "--snapshot x.jpg: not a FILE.png"},
        {{"--camera", "depth"}, "--camera depth: not colour or ir"},
        {{"--pull=yes"}, "--pull takes no value: give --pull alone, or leave it out"},
        {{"--frames", "5", "--seconds", "1"}, "--frames and --seconds: give one of them"},
        {{"--switch-types", "--output", "x.y4m"}, "--switch-types with --output x.y4m: one Y4M file holds one type"},
        {{"--colour"},
         "unexpected argument: --colour (options: --camera, --stream, --format, --size, --fps, --output, "
         "--snapshot, --frames, --seconds, --cycles, --switch-types, --pull, --report-memory)"},
        {{"--frames", "3", "--frames", "4"}, "--frames is given more than once: give it once, --frames N"},
    };
    // A fresh CaptureOptions and error string per case keep one case's result from leaking into
    // the next.
    for (const Case &c : cases) {
        CaptureOptions o;
        std::string error;
        // The expected message is streamed so a wrongly accepted case can be told apart from the
        // others.
        EXPECT_FALSE(ParseCaptureOptions(c.args, &o, &error)) << c.error;
        EXPECT_EQ(error, c.error);
        // Every message must fit on one line.
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}

// SelectOutputType returns the index into kOffered of the first entry matching every given option,
// or refuses when none does.
TEST(CaptureOptions, TypeChoice)
{
    struct Case {
        std::vector<std::string> args;
        // SIZE_MAX cannot be a real index, so it marks a refusal.
        size_t index; // SIZE_MAX: refused
    } cases[] = {
        {{}, 0},
        {{"--format", "NV12"}, 2},
        {{"--format", "MJPG"}, 3},
        {{"--format", "MJPG", "--size", "1280x720"}, 4},
        {{"--size", "1280x720"}, 1},
        {{"--size", "1280x720", "--fps", "30"}, 2},
        {{"--format", "YUY2", "--fps", "10"}, 1},
        {{"--format", "L8"}, SIZE_MAX},
        {{"--format", "NV12", "--size", "640x480"}, SIZE_MAX},
        {{"--fps", "60"}, SIZE_MAX},
    };
    // For example, --format MJPG gives 3 because the 1920x1080 entry comes before the 1280x720
    // one; --size 1280x720 alone gives 1, the YUY2 entry at 10fps; adding --fps 30 moves the
    // choice to 2, the NV12 entry.
    for (const Case &c : cases) {
        CaptureOptions o;
        std::string error;
        ASSERT_TRUE(ParseCaptureOptions(c.args, &o, &error)) << error;
        size_t index = 0;
        const bool chosen = SelectOutputType(kOffered, o, &index, &error);
        // Only the first argument is streamed, which is enough to find the failing case in this
        // table.
        EXPECT_EQ(chosen, c.index != SIZE_MAX) << (c.args.empty() ? "" : c.args[0]);
        if (chosen) {
            EXPECT_EQ(index, c.index);
        }
    }
    // The refusal message is checked apart from the table: it names the stream and the asked
    // options, then lists every offered type in kOffered's order.
    CaptureOptions o;
    std::string error;
    ASSERT_TRUE(ParseCaptureOptions({"--format", "NV12", "--size", "640x480"}, &o, &error));
    size_t index = 0;
    ASSERT_FALSE(SelectOutputType(kOffered, o, &index, &error));
    EXPECT_EQ(error, "stream 0 offers no type for --format NV12 --size 640x480; offered: YUY2 640x480 30fps, YUY2 "
                     "1280x720 10fps, NV12 1280x720 30fps, MJPG 1920x1080 30fps, MJPG 1280x720 30fps");
}
