// Region arithmetic shared by the ROI controls and the processors that map regions.
#include "processing/roicontroldata.h"

#include "runtime/logging.h"

using namespace roiregion;

uint32_t Q31ToPixels(int32_t q31, uint32_t dimension)
{
    // A negative fraction counts as 0. For example, 0x40000000 (one half) of 1920 gives 960.
    const uint64_t q = uint64_t(std::clamp<int64_t>(q31, 0, int64_t(1) << 31));
    return uint32_t((q * dimension) >> 31);
}

int32_t PixelsToQ31(int64_t pixels, uint32_t dimension)
{
    if (dimension == 0) return 0;
    // Pixels are clamped into [0, dimension] first. 960 of 1920 gives 0x40000000, and all of 1920
    // gives 2^31, which the next line caps at 0x7FFFFFFF.
    const int64_t q = (std::clamp<int64_t>(pixels, 0, dimension) << 31) / int64_t(dimension);
    return int32_t(std::min<int64_t>(q, 0x7FFFFFFF));
}

RoiControlData *ConvertRegion(RoiControlData *out, uint32_t srcWidth, uint32_t srcHeight, uint32_t dstWidth,
                              uint32_t dstHeight, const RoiControlData *in, uint16_t vid, uint16_t pid)
{
    if (!out || !in) return out;
    *out = *in;
    // Scales each edge by its axis ratio, truncating toward zero: 640 x 480 to 1280 x 720 turns
    // left 100 into 200 and top 100 into 150. Equal sizes or a zero source size keep the plain
    // copy, autoControls included.
    if (srcWidth && srcHeight && (srcWidth != dstWidth || srcHeight != dstHeight)) {
        const double fx = double(dstWidth) / double(srcWidth);
        if (fx != 0) {
            out->left = uint16_t(S16(int64_t(Left(*in) * fx)));
            out->right = uint16_t(S16(int64_t(Right(*in) * fx)));
        }
        const double fy = double(dstHeight) / double(srcHeight);
        if (fy != 0) {
            out->top = uint16_t(S16(int64_t(Top(*in) * fy)));
            out->bottom = uint16_t(S16(int64_t(Bottom(*in) * fy)));
        }
    }
    if (IsListedModule(vid, pid)) {
        const bool whole =
            Top(*out) == 0 && Left(*out) == 0 && Bottom(*out) == int64_t(dstHeight) && Right(*out) == int64_t(dstWidth);
        // For these modules, a region short of the whole frame whose top is under an eleventh of
        // its bottom has its top raised to bottom / 11 + 1. Bottom 720 and top 0 give top 66.
        if (!whole && int64_t(Top(*out)) * 11 < Bottom(*out)) out->top = uint16_t(S16(Bottom(*out) / 11 + 1));
    }
    LogPrint("<DMFT> ConvertRegion: (%d,%d)->(%d,%d);(%d,%d,%d,%d)->(%d,%d,%d,%d)\n", int(srcWidth), int(srcHeight),
             int(dstWidth), int(dstHeight), Top(*in), Left(*in), Bottom(*in), Right(*in), Top(*out), Left(*out),
             Bottom(*out), Right(*out));
    return out;
}

RoiControlData ConvertRegionValue(const RoiControlData &in, uint32_t srcWidth, uint32_t srcHeight, uint32_t dstWidth,
                                  uint32_t dstHeight, uint16_t vid, uint16_t pid)
{
    RoiControlData out{};
    ConvertRegion(&out, srcWidth, srcHeight, dstWidth, dstHeight, &in, vid, pid);
    return out;
}
