// What an output pin keeps for reshaping its frames: its JPEG restart state, the pool of frame
// buffers conversions and size adaptations write into, and the lock of its test-frame reader.
#pragma once

#include <mutex>

#include "pins/framepool.h"
#include "pins/jpegmarkers.h"

struct CPinReshapeState {
    CPinJpegRestart restart;
    CFrameBufferPool pool;
    std::mutex testFrameLock; // one test-frame read at a time
};
