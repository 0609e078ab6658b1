/*
 * Maps a Media Foundation video or image subtype GUID to a small format code by a linear search of
 * a fixed table, so callers compare and index by integers instead of GUIDs.
 */
#include "runtime/formatcodes.h"

#include <mfapi.h>

VideoFormatCode SubtypeToFormatCode(GUID subtype)
{
    static const struct {
        GUID subtype;
        VideoFormatCode code;
    } kCodes[] = {
        {MFVideoFormat_YUY2, FMT_YUY2},   {MFImageFormat_JPEG, FMT_MJPG}, {MFVideoFormat_MJPG, FMT_MJPG},
        {MFVideoFormat_I420, FMT_I420},   {MFVideoFormat_NV12, FMT_NV12}, {MFVideoFormat_YV12, FMT_YV12},
        {MFVideoFormat_RGB24, FMT_RGB24}, {MFVideoFormat_H264, FMT_H264}, {MFVideoFormat_AVC1, FMT_AVC1},
        {MFVideoFormat_L8, FMT_L8},
    };
    for (const auto &entry : kCodes) {
        if (IsEqualGUID(entry.subtype, subtype)) return entry.code;
    }
    return FMT_UNKNOWN;
}
