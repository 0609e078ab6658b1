// The simulated camera's test pattern: diagonal luma stripes that move two pixels per frame and
// chroma ramps that move at their own speeds, so consecutive frames differ everywhere and any
// pixel of frame n can be computed without the frame.
#pragma once

#include <cstddef>
#include <cstdint>

#include <guiddef.h>

namespace sim
{

// Y, U and V of pixel (x, y) of frame n. A subsampled format carries, for each block, the chroma
// of the block's top-left pixel (even x; even y for 4:2:0).
inline uint8_t PatternY(uint32_t x, uint32_t y, uint64_t n)
{
    return uint8_t(16 + ((uint64_t(x) + y + 2 * n) % 220));
}
inline uint8_t PatternU(uint32_t x, uint32_t, uint64_t n)
{
    return uint8_t(64 + ((uint64_t(x / 2) + n) % 128));
}
inline uint8_t PatternV(uint32_t, uint32_t y, uint64_t n)
{
    return uint8_t(64 + ((uint64_t(y / 2) + 3 * n) % 128));
}

// Bytes of one contiguous frame of a raw format the pattern fills (YUY2, NV12, L8); 0 for any
// other format or a size the format cannot have (odd width for YUY2 and NV12, odd height for NV12).
size_t PatternFrameBytes(const GUID &subtype, uint32_t width, uint32_t height);
// Writes frame n into `out` (rows back to back, no padding); false when `size` is not
// PatternFrameBytes or the format is not one the pattern fills.
bool FillPatternFrame(const GUID &subtype, uint32_t width, uint32_t height, uint64_t n, uint8_t *out, size_t size);

} // namespace sim
