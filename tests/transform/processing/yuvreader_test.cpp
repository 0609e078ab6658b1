/*
 * Checks YUVFileReader against small files whose bytes count up from 0, so the first byte read
 * tells which file offset a frame came from. The reader is expected to take the frame count as the
 * file size divided by the frame size, rounded down. It should pick frame idx modulo that count
 * and copy at most one frame. Further cases cover logging, missing or unusable paths, a null
 * buffer, a file cut short after opening, and the dump folder's test frame path.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "support/registry_log.h"
#include "support/tools_fixture.h"
#include "processing/yuvfilereader.h"
#include "runtime/systemfacts.h"

namespace
{

// Bytes 0, 1, 2, ... so every offset is recognisable.
void WriteCounting(const std::string &path, size_t size)
{
    std::vector<char> bytes(size);
    std::iota(bytes.begin(), bytes.end(), char(0));
    // The temporary stream is flushed and closed at the end of this statement, so the reader
    // constructed next sees the whole file.
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(size));
}

// Each test gets a fresh temporary folder and a capture of the registry log that the log
// assertions read.
class YuvReaderTest : public ::testing::Test
{
  protected:
    std::string File() const { return dir.path() + "/frames.yuv"; }
    tools_test::TempDir dir;
    testsupport::RegistryLogCapture log;
};

// One table row: file and frame sizes going in, then the expected frame count, return value and
// buffer contents.
struct ReadCase {
    const char *name;
    size_t fileSize;
    uint64_t frameSize;
    uint64_t idx;
    uint64_t length;
    uint64_t frameCount;
    bool ok;
    int firstByte;  // expected buffer[0] (the file offset read), -1: untouched
    size_t written; // bytes written into the buffer
};

TEST_F(YuvReaderTest, ReadsFramesByIndexWrappingAround)
{
    // Traces: index 5 with 2 frames reads 5 % 2 = 1, offset 6; a 10-byte file with 6-byte frames
    // holds 1 frame, so index 3 reads offset 0; UINT64_MAX % 2 = 1 gives offset 6; length 9 is
    // clipped to the 6-byte frame.
    const ReadCase cases[] = {
        {"two frames, first", 12, 6, 0, 6, 2, true, 0, 6},
        {"two frames, second", 12, 6, 1, 6, 2, true, 6, 6},
        {"index wraps to second", 12, 6, 5, 6, 2, true, 6, 6},
        {"index wraps to first", 12, 6, 4, 6, 2, true, 0, 6},
        {"trailing partial frame never read", 10, 6, 3, 6, 1, true, 0, 6},
        {"shorter length reads the frame's start", 12, 6, 1, 4, 2, true, 6, 4},
        {"longer length stops at the frame's end", 12, 6, 1, 9, 2, true, 6, 6},
        {"file shorter than a frame", 5, 6, 0, 6, 0, false, -1, 0},
        {"empty file", 0, 6, 0, 6, 0, false, -1, 0},
        {"frame size 0", 12, 0, 0, 6, 0, false, -1, 0},
        {"huge index", 12, 6, UINT64_MAX, 6, 2, true, 6, 6},
    };
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case rewrites the same file before a new reader opens it.
        WriteCounting(File(), c.fileSize);
        YUVFileReader reader(File().c_str(), c.frameSize);
        EXPECT_EQ(reader.FileSize(), c.fileSize);
        EXPECT_EQ(reader.FrameCount(), c.frameCount);
        // 0xEE marks untouched memory: every byte past those written must keep it, which catches a
        // copy longer than the smaller of length and frame size.
        std::vector<uint8_t> buffer(16, 0xEE);
        EXPECT_EQ(reader.readFrame(c.idx, buffer.data(), c.length), c.ok);
        for (size_t i = 0; i < buffer.size(); ++i) {
            // Written byte i holds file offset firstByte + i, e.g. the second frame of a 12-byte
            // file gives 6, 7, ... 11.
            const int expected = i < c.written ? c.firstByte + int(i) : 0xEE;
            EXPECT_EQ(buffer[i], expected) << "byte " << i;
        }
    }
}

TEST_F(YuvReaderTest, LogsSizeCountAndIndex)
{
    WriteCounting(File(), 20);
    YUVFileReader reader(File().c_str(), 6);
    uint8_t buffer[6];
    // 20 bytes in 6-byte frames make 3 frames, so index 7 maps to 7 % 3 = 1, and the log shows the
    // mapped index rather than the one passed.
    ASSERT_TRUE(reader.readFrame(7, buffer, sizeof buffer));
    EXPECT_TRUE(log.Has("<YUVFileReader> filesize:20"));
    EXPECT_TRUE(log.Has("<YUVFileReader> frameCount:3"));
    EXPECT_TRUE(log.Has("<YUVFileReader> readFrame idx:1"));
    EXPECT_EQ(buffer[0], 6);
}

TEST_F(YuvReaderTest, MissingFileFailsEveryRead)
{
    YUVFileReader reader((dir.path() + "/absent.yuv").c_str(), 6);
    // The open failure is logged once, at construction, not again on each read.
    EXPECT_EQ(log.Count("<YUVFileReader> open file fail"), 1u);
    EXPECT_EQ(reader.FrameCount(), 0u);
    uint8_t buffer[6] = {};
    EXPECT_FALSE(reader.readFrame(0, buffer, sizeof buffer));
    EXPECT_FALSE(reader.readFrame(1, buffer, sizeof buffer));
    // A null path is expected to behave like a missing file.
    YUVFileReader noPath(nullptr, 6);
    EXPECT_FALSE(noPath.readFrame(0, buffer, sizeof buffer));
}

TEST_F(YuvReaderTest, FolderInsteadOfFileGivesNoFrame)
{
    // The temporary folder exists but is not a regular file, so no frame can be read from it.
    YUVFileReader reader(dir.path().c_str(), 6);
    uint8_t buffer[6] = {};
    EXPECT_FALSE(reader.readFrame(0, buffer, sizeof buffer));
    EXPECT_FALSE(reader.readFrame(1, buffer, sizeof buffer));
}

TEST_F(YuvReaderTest, NullBufferReadsNothing)
{
    WriteCounting(File(), 12);
    YUVFileReader reader(File().c_str(), 6);
    EXPECT_FALSE(reader.readFrame(0, nullptr, 6));
    // The null check comes before the read is logged.
    EXPECT_EQ(log.Count("<YUVFileReader> readFrame idx:"), 0u);
}

TEST_F(YuvReaderTest, FileCutShortFallsBackToFirstFrameThenFails)
{
    WriteCounting(File(), 12);
    YUVFileReader reader(File().c_str(), 6);
    // The frame count of 2 was taken at construction; shrinking the file to 8 bytes afterwards
    // makes frame 1 (offsets 6 to 11) a short read.
    std::filesystem::resize_file(File(), 8);
    uint8_t buffer[6] = {};
    // The failed read falls back to frame 0, bytes 0 to 5, and still reports success.
    EXPECT_TRUE(reader.readFrame(1, buffer, sizeof buffer));
    EXPECT_TRUE(log.Has("<YUVFileReader> readFrame failed at idx:1"));
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[5], 5);
    // The retry cleared the stream: the first frame still reads.
    EXPECT_TRUE(reader.readFrame(0, buffer, sizeof buffer));

    std::filesystem::resize_file(File(), 0);
    log.Clear();
    // With no bytes left the fallback fails too, logged as a second failure, and the read returns
    // false.
    EXPECT_FALSE(reader.readFrame(1, buffer, sizeof buffer));
    EXPECT_TRUE(log.Has("<YUVFileReader> readFrame failed at idx:1"));
    EXPECT_TRUE(log.Has("<YUVFileReader> readFrame failed at idx:1 again"));
}

TEST_F(YuvReaderTest, TestFileSitsInTheDumpFolder)
{
    SetDumpFolder(dir.path());
    EXPECT_EQ(GetTestFramePath(), dir.path() + "/output_nv12.yuv");
    // Two full 4000 x 3000 NV12 frames, sparse, with a mark at the second frame's start.
    {
        std::ofstream out(GetTestFramePath(), std::ios::binary);
        // Seeking past the end and writing one byte places the mark at the second frame's offset
        // without writing the first frame's bytes.
        out.seekp(std::streamoff(kTestFrameSize));
        out.put(char(0x5A));
    }
    // Extends the file to exactly two frames; the unwritten parts read as zeros.
    std::filesystem::resize_file(GetTestFramePath(), 2 * kTestFrameSize);
    YUVFileReader reader(GetTestFramePath().c_str(), kTestFrameSize);
    EXPECT_EQ(reader.FrameCount(), 2u);
    std::vector<uint8_t> frame(kTestFrameSize);
    // Index 5 maps to 5 % 2 = 1, the marked frame.
    ASSERT_TRUE(reader.readFrame(5, frame.data(), frame.size()));
    EXPECT_EQ(frame[0], 0x5A);
    // Sets the folder back to empty so later tests do not pick up this temporary directory.
    SetDumpFolder("");
}

} // namespace
