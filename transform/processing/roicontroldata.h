// The camera's region of interest as the ROI extension-unit control carries it.
#pragma once

#include <cstdint>

#pragma pack(push, 1)
struct RoiControlData {
    uint16_t top;
    uint16_t left;
    uint16_t bottom;
    uint16_t right;
    uint16_t autoControls; // bit 0 exposure, bit 2 white balance, bit 3 focus
};
#pragma pack(pop)
static_assert(sizeof(RoiControlData) == 10, "UVC region layout");

// The current face region of interest in frame pixels, in the order top, left, bottom, right.
struct ROICoordinate {
    int32_t top = 0, left = 0, bottom = 0, right = 0;
    bool operator==(const ROICoordinate &) const = default;
};
