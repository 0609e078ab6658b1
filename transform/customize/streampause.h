// The stream pause of the Wevo builds: the first paused frame is kept, and every later paused
// frame leaves as that picture until the pause ends or the frame size changes.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include <windows.h>

class CStreamPausePicture
{
  public:
    enum class Step { Kept, Used, SizeChanged, NoMemory };
    // One paused frame of `length` bytes: the first is kept (and passes), later ones of the kept
    // size are overwritten with it; a frame of another size replaces the picture and passes.
    Step Process(BYTE *frame, UINT32 length, UINT32 width, UINT32 height);
    // Frees the picture when the pause ended; one load when nothing is kept.
    void Release();
    bool Held() const { return m_held.load() != 0; }

  private:
    std::mutex m_lock; // guards the buffers and sizes
    std::vector<BYTE> m_saved, m_working;
    UINT32 m_width = 0, m_height = 0;
    std::atomic<int> m_held{0};
};
