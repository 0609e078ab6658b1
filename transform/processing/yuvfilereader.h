// A test source of raw frames: fixed-size frames read from a file, wrapping around at its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

// Frame size of the 12-megapixel test file: one 4000 x 3000 NV12 frame.
constexpr uint64_t kTestFrameSize = 18000000;

// "output_nv12.yuv" in the dump folder (the "C:\ZdDMFT" of Windows); empty when no folder is set.
std::string GetTestFramePath();

class YUVFileReader : public std::ifstream
{
  public:
    // A frame size of 0 leaves the reader with no frames.
    YUVFileReader(const char *path, uint64_t frameSize);
    ~YUVFileReader() override;
    YUVFileReader(const YUVFileReader &) = delete;
    YUVFileReader &operator=(const YUVFileReader &) = delete;

    // Reads frame idx (wrapped into the file's frames) into buffer: min(length, frame size) bytes
    // from offset idx x frame size. A read that fails falls back to the first frame. Not for
    // concurrent use on one reader.
    bool readFrame(uint64_t idx, void *buffer, uint64_t length);

    uint64_t FrameSize() const { return m_frameSize; }
    uint64_t FileSize() const { return m_fileSize; }
    uint64_t FrameCount() const { return m_frameCount; }

  private:
    bool ReadAt(uint64_t offset, char *buffer, uint64_t length);

    uint64_t m_frameSize;
    uint64_t m_fileSize;
    uint64_t m_frameCount;
};
