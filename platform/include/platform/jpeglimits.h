// How large a picture a JPEG may claim before memory is taken for it. A header is a few bytes
// that can claim any size; decoders test the claim against the data that came with it.
#pragma once

#include <cstdint>

namespace platform
{

inline constexpr uint64_t kMaxJpegSide = 16384;
// Baseline JPEG spends at least one byte on every 256 pixels, even of a flat picture; this
// leaves four times that room for denser codings.
inline constexpr uint64_t kMaxJpegPixelsPerByte = 1024;

inline bool JpegSizePlausible(int64_t width, int64_t height, uint64_t bytes)
{
    if (width <= 0 || height <= 0 || uint64_t(width) > kMaxJpegSide || uint64_t(height) > kMaxJpegSide) return false;
    return uint64_t(width) * uint64_t(height) <= bytes * kMaxJpegPixelsPerByte;
}

} // namespace platform
