// The debug outline of the device's region of interest, drawn into a raw frame so the region
// the camera meters can be seen in the picture (debug switch DrawRoiFromFW).
#pragma once

#include <cstdint>

#include <windows.h>

#include "processing/roicontroldata.h"

// Draws the box into an NV12 frame (when `length` is below 2 x width x height) or a YUY2 frame
// whose rows are `yuy2Stride` bytes apart. Nothing is drawn unless bottom < height and
// right < width; every write stays inside the frame and inside `length`.
void DrawRoiOutline(BYTE *data, DWORD length, UINT32 width, UINT32 height, UINT32 yuy2Stride,
                    const RoiControlData &box);
