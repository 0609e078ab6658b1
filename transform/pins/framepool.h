// A pool of frame-sized memory buffers: a buffer handed out returns its memory to the pool when
// its last reference goes, so a streaming pin reuses the same few blocks instead of allocating
// pixel memory per frame.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include <mfobjects.h>
#include <windows.h>

class CFrameBufferPool
{
  public:
    // Keeps at most `maxFree` idle blocks; more are freed when they come back.
    explicit CFrameBufferPool(size_t maxFree = 8);
    ~CFrameBufferPool();
    CFrameBufferPool(const CFrameBufferPool &) = delete;
    CFrameBufferPool &operator=(const CFrameBufferPool &) = delete;

    // A memory buffer of at least `bytes` (current length 0). The pool may go before the buffer.
    HRESULT GetBuffer(DWORD bytes, IMFMediaBuffer **ppBuffer);
    // Blocks allocated so far (a warm pool stops counting).
    uint64_t Allocations() const;

    struct State;

  private:
    std::shared_ptr<State> m_state;
};

// Pixel blocks the reshaping units allocated (pools and thread work blocks), for benchmarks.
extern std::atomic<uint64_t> g_reshapePixelAllocations;
