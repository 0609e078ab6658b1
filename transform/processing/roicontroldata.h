// The camera's region of interest as the ROI extension-unit control carries it.
#pragma once

#include <algorithm>
#include <cstdint>

#pragma pack(push, 1)
struct RoiControlData {
    uint16_t top;
    uint16_t left;
    uint16_t bottom;
    uint16_t right;
    uint16_t autoControls; // which automatic loops meter the region: 1 exposure, 4 white balance, 8 focus
};
#pragma pack(pop)
static_assert(sizeof(RoiControlData) == 10, "UVC region layout");

// The current face region of interest in frame pixels, in the order top, left, bottom, right.
struct ROICoordinate {
    int32_t top = 0, left = 0, bottom = 0, right = 0;
    bool operator==(const ROICoordinate &) const = default;
};

// Field readers of a region (the fields are signed on the wire) and the clamp back to 16 bits.
namespace roiregion
{
inline int16_t S16(int64_t v)
{
    return int16_t(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX));
}

inline int16_t Top(const RoiControlData &r)
{
    return int16_t(r.top);
}
inline int16_t Left(const RoiControlData &r)
{
    return int16_t(r.left);
}
inline int16_t Bottom(const RoiControlData &r)
{
    return int16_t(r.bottom);
}
inline int16_t Right(const RoiControlData &r)
{
    return int16_t(r.right);
}

// The two modules whose regions keep a margin at the top and a rounded height.
inline bool IsListedModule(uint16_t vid, uint16_t pid)
{
    return (vid == 0x13D3 && pid == 0x5619) || (vid == 0x5986 && pid == 0x111C);
}
} // namespace roiregion

// Carries a region from a src frame size to a dst frame size. Zero sizes leave the region as it
// is; results are kept within 16 bits.
RoiControlData *ConvertRegion(RoiControlData *out, uint32_t srcWidth, uint32_t srcHeight, uint32_t dstWidth,
                              uint32_t dstHeight, const RoiControlData *in, uint16_t vid, uint16_t pid);
// The value-returning form.
RoiControlData ConvertRegionValue(const RoiControlData &in, uint32_t srcWidth, uint32_t srcHeight, uint32_t dstWidth,
                                  uint32_t dstHeight, uint16_t vid, uint16_t pid);

// Q31 fraction of a frame dimension to pixels, clamped to [0, 2^31] first.
uint32_t Q31ToPixels(int32_t q31, uint32_t dimension);
// Pixels back to a Q31 fraction; 0 for a zero dimension, at most 0x7FFFFFFF.
int32_t PixelsToQ31(int64_t pixels, uint32_t dimension);
