// The converters of the table that this build installs.
#include <mutex>

#include <libyuv.h>

#include "runtime/formatconverters.h"
#include "processing/formatconversion.h"

namespace
{

// Source rows are packed unless bits 16..31 of the parameter carry a decoder's row stride.
int SourceStride(UINT64 sourceParam, int packed)
{
    const int16_t stride = int16_t((sourceParam >> 16) & 0xFFFF);
    return stride > 0 ? stride : packed;
}

int Yuy2ToNv12(const BYTE *src, UINT32 w, UINT32 h, UINT32 srcLength, BYTE *dst, UINT32 *dstLength, UINT32,
               UINT64 param)
{
    const int stride = SourceStride(param, int(w) * 2);
    if (w == 0 || h == 0 || uint64_t(stride) * (h - 1) + uint64_t(w) * 2 > srcLength) return 0;
    if (libyuv::YUY2ToNV12(src, stride, dst, int(w), dst + size_t(w) * h, int(w), int(w), int(h)) != 0) return 0;
    *dstLength = UINT32(uint64_t(w) * h * 3 / 2);
    return 1;
}

} // namespace

void InstallJpegConverters();

void InstallFormatConverters()
{
    InstallJpegConverters();
    g_FormatConverterTable[size_t(FMT_YUY2 - FMT_YUY2) * kFormatConverterColumns + size_t(FMT_NV12 - FMT_YUY2)] =
        Yuy2ToNv12;
}

void EnsureFormatConverters()
{
    static std::once_flag installed;
    std::call_once(installed, InstallFormatConverters);
}
