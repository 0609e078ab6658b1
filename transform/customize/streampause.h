// The stream pause of the Wevo builds: the first paused frame is kept, and every later paused
// frame leaves as the picture until the pause ends or the frame's size or format changes.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include <windows.h>

// A picture of the pause: its bytes, with the frame size and format code they were taken at.
struct StreamPauseImage {
    std::vector<BYTE> bytes;
    UINT32 width = 0, height = 0;
    int32_t format = -1; // VideoFormatCode
};

// The picture at another size and format: to YUY2 through the format converters, scaled, then
// from YUY2 to the format. False, `out` untouched, when a step has no converter or fails, when a
// width is odd or a size is out of range, or when the bytes are fewer than the size needs.
bool ResizeStreamPausePicture(const StreamPauseImage &from, UINT32 width, UINT32 height, int32_t format,
                              StreamPauseImage *out);

class CStreamPausePicture
{
  public:
    enum class Step { Kept, Used, SizeChanged, NoMemory, Empty };
    // One paused frame of `length` bytes: the first is kept (and passes); later ones of the
    // working copy's size and format are overwritten with it; a frame of another size or format
    // has the saved picture resized to it, becomes the working copy and passes. A frame without
    // bytes is left alone.
    Step Process(BYTE *frame, UINT32 length, UINT32 width, UINT32 height, int32_t format);
    // Frees the picture when the pause ended; one load when nothing is kept.
    void Release();
    bool Held() const { return m_held.load() != 0; }
    // A copy of the saved picture.
    StreamPauseImage Saved();

  private:
    std::mutex m_lock; // guards both pictures
    StreamPauseImage m_saved, m_working;
    std::atomic<int> m_held{0};
};
