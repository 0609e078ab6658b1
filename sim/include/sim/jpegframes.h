// JPEG frames of the simulated camera: the pattern encoded with libjpeg-turbo, with or without
// a restart interval, and the damage the camera can be told to put into a frame.
#pragma once

#include <cstdint>
#include <vector>

namespace sim
{

// A 4:2:0 JPEG of the three planes (chroma planes of (w+1)/2 x (h+1)/2); a restart interval of
// 0 writes no DRI segment and no restart markers. Empty on failure.
std::vector<uint8_t> EncodeJpeg420(const uint8_t *y, const uint8_t *u, const uint8_t *v, uint32_t w, uint32_t h,
                                   int quality, uint16_t restartInterval);

enum class JpegDamage {
    None,
    Truncated, // half of the entropy-coded data cut off, no end of image
    BadMarker, // the frame header replaced by one of a process the decoders do not take
    WrongSize, // a frame of another size than the stream announces (this frame only)
    SizeChange // every frame from this one on has another size (an unannounced change)
};

// Truncation and a bad marker; the size damages are made by encoding another size.
void DamageJpeg(std::vector<uint8_t> &jpeg, JpegDamage damage);

} // namespace sim
