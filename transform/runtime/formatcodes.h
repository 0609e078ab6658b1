// Small integer codes for the media subtypes the frame path compares, range-checks and
// indexes by.
#pragma once

#include <cstdint>

#include <guiddef.h>

enum VideoFormatCode : int32_t {
    FMT_UNKNOWN = -1,
    FMT_YUY2 = 256,
    FMT_MJPG = 257,
    FMT_I420 = 258,
    FMT_RGB24 = 259,
    FMT_H264 = 260,
    FMT_AVC1 = 261,
    FMT_YV12 = 262,
    FMT_NV12 = 263,
    FMT_L8 = 264,
};

// Both JPEG subtypes (still image and motion JPEG) share FMT_MJPG; anything else is FMT_UNKNOWN.
VideoFormatCode SubtypeToFormatCode(GUID subtype);
