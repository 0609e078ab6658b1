// What the transform has learned of the camera's JPEG restart interval; the privacy processor
// reads it to give its own pictures the same interval.
#pragma once

#include <atomic>
#include <cstdint>

// The transform's copy: the last learned state and interval, and the re-learn request of a
// media-type change. Read by the privacy processor on its own thread.
struct CDeviceJpegRestart {
    std::atomic<uint32_t> m_bRestartRecheck{0};
    std::atomic<uint32_t> m_devJpegRestartState{0};
    std::atomic<uint64_t> m_devJpegRestartInterval{0};
};

// Restart states: not learned yet, no DRI segment, DRI segment, decoded frame going to RGB24.
constexpr uint32_t kJpegRestartUnknown = 0;
constexpr uint32_t kJpegRestartNone = 1;
constexpr uint32_t kJpegRestartPresent = 2;
constexpr uint32_t kJpegRestartDecodedToRgb = 4;
