// The pixel-format converters this build has, and the largest frame the reshaping code builds
// or reads.
#pragma once

#include <cstdint>

// Largest frame the reshaping units build or read (a 4000 x 3000 RGB24 frame fits).
constexpr uint64_t kMaxReshapeFrameBytes = 64ull << 20;

// Installs the converters this build has into the table (YUY2 to NV12 over libyuv, MJPG to NV12
// and YUY2 over TurboJPEG); idempotent.
void InstallFormatConverters();
// Installs them once per process; every reader of the table in the library goes through it, so
// no reader meets the table while it is being written.
void EnsureFormatConverters();
