/*
 * Fits a picture given as a JPEG or as YUY2 to a frame of a stated size in NV12 or YUY2, and can
 * generate a JPEG of 4 x 4 colour blocks. ResizePrivacyImage checks sizes and capacity, builds the
 * frame in its own buffer and copies it out only on success. A JPEG goes through PrivacyJpegToYUV,
 * which decodes with TurboJPEG to BGRA, then copies, centre-crops or bilinear-scales with libyuv
 * before converting. ResizeStreamPauseImage instead converts any source to YUY2 in the caller's
 * work buffer, then to the target format through converters from FindFormatConverter, without
 * scaling. PrivacyOutputSize is the byte-count rule all three check capacity against, and each of
 * them catches every exception and returns failure.
 */
#include "processing/privacypicture_fit.h"

#include <cstring>
#include <memory>
#include <new>

#include <libyuv/convert_from_argb.h>
#include <libyuv/scale_argb.h>
#include <platform/jpeglimits.h>
#include <turbojpeg.h>

#include "runtime/logging.h"
#include "runtime/formatconverters.h"

namespace
{
// Any destination format other than kFormatNv12 is sized and written as YUY2 by the helpers here;
// kNoFormatCode is refused by ResizeStreamPauseImage.
constexpr UINT32 kFormatYuy2 = 256;
constexpr UINT32 kFormatMjpg = 257;
constexpr UINT32 kFormatNv12 = 263;
constexpr UINT32 kNoFormatCode = 0xFFFFFFFF;
// Larger than any camera frame; keeps every size product far from overflow and allocation sane.
constexpr UINT32 kMaxSide = 16384;

// Sides run 1..16384, so a BGRA buffer of one side product stays at most 2^30 bytes.
bool SideOk(UINT32 v)
{
    return v > 0 && v <= kMaxSide;
}

// Zero, odd (NV12 both sides, YUY2 the width: a pixel pair shares its chroma) and huge sizes
// have no packed layout of the stated output size.
bool DestinationSizeOk(UINT32 w, UINT32 h, UINT32 format)
{
    if (!SideOk(w) || !SideOk(h)) return false;
    // So 640 x 481 passes for YUY2 but not for NV12, and 641 x 480 fails for both.
    if (w % 2) return false;
    if (format == kFormatNv12 && h % 2) return false;
    return true;
}

// Held in a unique_ptr so each early return destroys the TurboJPEG handle.
struct TjDeleter {
    void operator()(void *h) const
    {
        if (h) tjDestroy(h);
    }
};
using TjHandle = std::unique_ptr<void, TjDeleter>;

// BGRA in memory is libyuv's ARGB.
bool WriteFromArgb(const uint8_t *argb, int stride, int w, int h, UINT32 dstFormat, BYTE *dst)
{
    // NV12 puts the interleaved UV plane right after w x h luma bytes, both planes w bytes per
    // row; libyuv returns 0 on success.
    if (dstFormat == kFormatNv12)
        return libyuv::ARGBToNV12(argb, stride, dst, w, dst + size_t(w) * size_t(h), w, w, h) == 0;
    return libyuv::ARGBToYUY2(argb, stride, dst, w * 2, w, h) == 0;
}

BOOL JpegToYuvNoThrow(const BYTE *jpeg, size_t jpegLength, UINT32 srcWidth, UINT32 srcHeight, UINT32 dstFormat,
                      BYTE *dst, size_t dstCapacity, UINT32 *outSize, UINT32 dstWidth, UINT32 dstHeight)
{
    // Computed before any check, for the log and for the capacity test below; it saturates at
    // 0xFFFFFFFF rather than wrapping.
    const UINT32 out = PrivacyOutputSize(dstWidth, dstHeight, dstFormat);
    LogPrint("PrivacyJpegToYUV width: %d height: %d dwidth: %d dheight: %d\n", int(srcWidth), int(srcHeight),
             int(dstWidth), int(dstHeight));
    LogPrint("dwJpgBufferSize: %d dwYUVBufferSize: %d\n", int(jpegLength), int(out));
    const ULONGLONG start = GetTickCount64();

    // TurboJPEG takes the length as unsigned long, so a longer buffer is refused rather than cut
    // short by the cast.
    if (!jpeg || !dst || !outSize || jpegLength == 0 || jpegLength > ULONG(-1)) {
        LogError("<DMFT> PrivacyJpegToYUV: no picture or no output.\n");
        return FALSE;
    }
    if (!SideOk(srcWidth) || !SideOk(srcHeight) || !DestinationSizeOk(dstWidth, dstHeight, dstFormat)) {
        LogError("<DMFT> PrivacyJpegToYUV: unusable size %ux%u -> %ux%u.\n", srcWidth, srcHeight, dstWidth, dstHeight);
        return FALSE;
    }
    if (dstCapacity < out) {
        LogError("<DMFT> PrivacyJpegToYUV: output needs %u bytes, room for %zu.\n", out, dstCapacity);
        return FALSE;
    }

    // TurboJPEG reports errors through its return values; it never leaves the process.
    TjHandle tj(tjInitDecompress());
    if (!tj) {
        LogError("<DMFT> PrivacyJpegToYUV: decoder not created.\n");
        return FALSE;
    }
    int w = 0, h = 0, subsamp = 0, colorspace = 0;
    if (tjDecompressHeader3(tj.get(), jpeg, ULONG(jpegLength), &w, &h, &subsamp, &colorspace) != 0) {
        LogError("<DMFT> PrivacyJpegToYUV: not a decodable JPEG: %s\n", tjGetErrorStr2(tj.get()));
        return FALSE;
    }
    // The stated source size must match the JPEG header exactly, because the decode buffer and
    // crop offsets are derived from the stated size.
    if (UINT32(w) != srcWidth || UINT32(h) != srcHeight) {
        LogError("<DMFT> PrivacyJpegToYUV: picture is %dx%d, not %ux%u.\n", w, h, srcWidth, srcHeight);
        return FALSE;
    }
    // The decoded picture takes 4 bytes a pixel: a size the data cannot carry is refused first.
    if (!platform::JpegSizePlausible(w, h, jpegLength)) {
        LogError("<DMFT> PrivacyJpegToYUV: %dx%d is more than %zu bytes of JPEG can carry.\n", w, h, jpegLength);
        return FALSE;
    }

    const size_t srcStride = size_t(srcWidth) * 4;
    // Allocated with nothrow, so exhaustion gives null rather than an exception; 1920 x 1080 needs
    // 8,294,400 bytes.
    std::unique_ptr<uint8_t[]> decoded(new (std::nothrow) uint8_t[srcStride * srcHeight]);
    if (!decoded) {
        LogError("<DMFT> PrivacyJpegToYUV: out of memory.\n");
        return FALSE;
    }
    // Truncated data decodes partly and answers a warning; only a complete picture is used.
    if (tjDecompress2(tj.get(), jpeg, ULONG(jpegLength), decoded.get(), w, int(srcStride), h, TJPF_BGRA,
                      TJFLAG_ACCURATEDCT | TJFLAG_LIMITSCANS) != 0) {
        LogError("<DMFT> PrivacyJpegToYUV: decoding failed: %s\n", tjGetErrorStr2(tj.get()));
        return FALSE;
    }

    bool ok = false;
    // Equal sizes copy; one side equal and the other smaller centre-crops; every other case,
    // growing either side or changing both, is a bilinear scale.
    if (srcWidth == dstWidth && srcHeight == dstHeight) {
        LogPrint("width == dwidth && height == dheight\n");
        ok = WriteFromArgb(decoded.get(), int(srcStride), int(dstWidth), int(dstHeight), dstFormat, dst);
    } else if ((srcWidth == dstWidth && dstHeight < srcHeight) || (srcHeight == dstHeight && dstWidth < srcWidth)) {
        LogPrint("Need Crop\n");
        // The offsets are half the surplus: 1280 x 960 to 1280 x 720 gives x 0 and y 120, dropping
        // 120 rows at top and bottom. Rows keep the source stride, which steps over cropped
        // columns.
        const size_t x = (srcWidth - dstWidth) / 2;
        const size_t y = (srcHeight - dstHeight) / 2;
        ok = WriteFromArgb(decoded.get() + y * srcStride + x * 4, int(srcStride), int(dstWidth), int(dstHeight),
                           dstFormat, dst);
    } else {
        LogPrint("Need Scale\n");
        // The scaled picture is BGRA at the destination size, converted to the target format
        // afterwards.
        const size_t dstStride = size_t(dstWidth) * 4;
        std::unique_ptr<uint8_t[]> scaled(new (std::nothrow) uint8_t[dstStride * dstHeight]);
        if (!scaled) {
            LogError("<DMFT> PrivacyJpegToYUV: out of memory.\n");
            return FALSE;
        }
        ok = libyuv::ARGBScale(decoded.get(), int(srcStride), int(srcWidth), int(srcHeight), scaled.get(),
                               int(dstStride), int(dstWidth), int(dstHeight), libyuv::kFilterBilinear) == 0 &&
             WriteFromArgb(scaled.get(), int(dstStride), int(dstWidth), int(dstHeight), dstFormat, dst);
    }
    if (!ok) {
        LogError("<DMFT> PrivacyJpegToYUV: conversion failed.\n");
        return FALSE;
    }
    *outSize = out;
    LogPrint("PrivacyJpegToYUV consumes %d ms\n", int(GetTickCount64() - start));
    return TRUE;
}
} // namespace

// NV12 takes 1.5 bytes a pixel and any other format 2: 640 x 360 is 345,600 bytes in NV12 and
// 460,800 in YUY2. A product past the UINT32 range saturates, so capacity checks refuse it instead
// of passing a wrapped size.
UINT32 PrivacyOutputSize(UINT32 dstWidth, UINT32 dstHeight, UINT32 dstFormat)
{
    const uint64_t pixels = uint64_t(dstWidth) * dstHeight;
    const uint64_t bytes = dstFormat == kFormatNv12 ? pixels * 3 / 2 : pixels * 2;
    return bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : UINT32(bytes);
}

BOOL PrivacyJpegToYUV(const BYTE *jpeg, size_t jpegLength, UINT32 srcWidth, UINT32 srcHeight, UINT32 dstFormat,
                      BYTE *dst, size_t dstCapacity, UINT32 *outSize, UINT32 dstWidth, UINT32 dstHeight)
{
    // No exception leaves through this entry: allocation uses nothrow and the catch answers FALSE
    // for anything else thrown.
    try {
        return JpegToYuvNoThrow(jpeg, jpegLength, srcWidth, srcHeight, dstFormat, dst, dstCapacity, outSize, dstWidth,
                                dstHeight);
    } catch (...) {
        LogError("<DMFT> PrivacyJpegToYUV: unexpected failure.\n");
        return FALSE;
    }
}

// *size holds the source length on entry and the frame size on success; the reserved arguments are
// unused and displayOrientation is only logged.
BOOL ResizePrivacyImage(const BYTE *src, UINT32 srcWidth, UINT32 srcHeight, UINT32 srcFormat, BYTE *dst,
                        size_t dstCapacity, UINT32 dstWidth, UINT32 dstHeight, UINT32 dstFormat, UINT32 /*reserved1*/,
                        UINT32 *size, UINT32 /*reserved2*/, UINT32 /*reserved3*/, int displayOrientation)
{
    try {
        LogPrint("<DMFT> ResizePrivacyImage enter\n");
        // Only MJPG and YUY2 sources are taken; the destination format is checked only through its
        // size rule.
        if (srcFormat != kFormatMjpg && srcFormat != kFormatYuy2) {
            LogPrint("<DMFT> ResizeImage: source format %#x error.\n", srcFormat);
            return FALSE;
        }
        if (!src || !dst || !size) {
            LogError("<DMFT> ResizePrivacyImage: null picture, output or size.\n");
            return FALSE;
        }
        if (!DestinationSizeOk(dstWidth, dstHeight, dstFormat)) {
            LogError("<DMFT> ResizePrivacyImage: unusable frame size %ux%u.\n", dstWidth, dstHeight);
            return FALSE;
        }
        const UINT32 out = PrivacyOutputSize(dstWidth, dstHeight, dstFormat);
        if (dstCapacity < out) {
            LogError("<DMFT> ResizePrivacyImage: output needs %u bytes, room for %zu.\n", out, dstCapacity);
            return FALSE;
        }
        // The fitted picture is built aside, so a failure leaves dst as it was.
        std::unique_ptr<BYTE[]> temp(new (std::nothrow) BYTE[out]);
        if (!temp) {
            LogError("<DMFT> ResizePrivacyImage: out of memory.\n");
            return FALSE;
        }
        if (srcFormat == kFormatMjpg) {
            UINT32 written = 0;
            // The JPEG decodes straight into the private buffer, whose capacity is exactly the
            // frame size.
            if (!PrivacyJpegToYUV(src, *size, srcWidth, srcHeight, dstFormat, temp.get(), out, &written, dstWidth,
                                  dstHeight))
                return FALSE;
        } else {
            // Passed through unchanged, so it must already be the frame: same size, whole bytes.
            if (srcWidth != dstWidth || srcHeight != dstHeight || *size < out) {
                LogError("<DMFT> ResizePrivacyImage: YUY2 source %ux%u (%u bytes) does not fill %ux%u.\n", srcWidth,
                         srcHeight, *size, dstWidth, dstHeight);
                return FALSE;
            }
            memcpy(temp.get(), src, out);
        }
        LogPrint("DisplayOrientation: %d\n", displayOrientation);
        // dst is touched only here, after every step has succeeded.
        memcpy(dst, temp.get(), out);
        *size = out;
        return TRUE;
    } catch (...) {
        LogError("<DMFT> ResizePrivacyImage: unexpected failure.\n");
        return FALSE;
    }
}

// *size carries the source length in and the output size out; work must hold a YUY2 picture at the
// source size.
bool ResizeStreamPauseImage(const BYTE *src, UINT32 srcWidth, UINT32 srcHeight, UINT32 srcFormat, BYTE *dst,
                            size_t dstCapacity, UINT32 dstWidth, UINT32 dstHeight, UINT32 dstFormat, BYTE *work,
                            size_t workCapacity, UINT32 *size)
{
    try {
        FunctionTrace trace("ResizeStreamPauseImage");
        if (!src || !dst || !work || !size || !SideOk(srcWidth) || !SideOk(srcHeight)) {
            LOG_PREFIXED("<DMFT> ResizeImage: bad arguments.\n");
            return false;
        }
        // 1. The picture as YUY2 at the source size, in the caller's work buffer.
        const UINT32 yuy2Size = srcWidth * srcHeight * 2;
        if (workCapacity < yuy2Size) {
            LOG_PREFIXED("<DMFT> ResizeImage: work buffer too small.\n");
            return false;
        }
        // A YUY2 source is copied as is; any other code needs a converter to YUY2.
        if (srcFormat == kFormatYuy2) {
            if (*size < yuy2Size) {
                LOG_PREFIXED("<DMFT> ResizeImage: source too short.\n");
                return false;
            }
            memcpy(work, src, yuy2Size);
        } else if (srcFormat == kNoFormatCode) {
            LOG_PREFIXED("<DMFT> ResizeImage: source format error.\n");
            return false;
        } else {
            FormatConverterFn convert = FindFormatConverter(VideoFormatCode(srcFormat), FMT_YUY2);
            if (!convert) {
                LOG_PREFIXED("<DMFT> Can't convert from format 0x%X to format YUY2 because of no convert function.\n",
                             srcFormat - 256);
                return false;
            }
            UINT32 workLength = yuy2Size;
            // workLength starts as the room in work and is passed to the converter by address.
            if (!convert(src, srcWidth, srcHeight, *size, work, &workLength, 0, 0)) {
                LOG_PREFIXED("<DMFT> Convert format(f %d,w %d,h %d,frame length %d) to YUY2 error.\n",
                             int(srcFormat - 256), int(srcWidth), int(srcHeight), int(*size));
                return false;
            }
        }
        // 2. YUY2 to the destination format; nothing is scaled.
        if (srcWidth != dstWidth || srcHeight != dstHeight) {
            LOG_PREFIXED("<DMFT> ResizeImage: sizes differ and nothing scales.\n");
            return false;
        }
        const UINT32 out = PrivacyOutputSize(dstWidth, dstHeight, dstFormat);
        if (dstCapacity < out) {
            LOG_PREFIXED("<DMFT> ResizeImage: destination too small.\n");
            return false;
        }
        *size = out;
        // YUY2 output is a plain copy of the work buffer; any other target needs a converter from
        // YUY2.
        if (dstFormat == kFormatYuy2) {
            memcpy(dst, work, out);
            return true;
        }
        if (dstFormat == kNoFormatCode) {
            LOG_PREFIXED("<DMFT> ResizeImage: destination format error.\n");
            return false;
        }
        FormatConverterFn convert = FindFormatConverter(FMT_YUY2, VideoFormatCode(dstFormat));
        if (!convert) {
            LOG_PREFIXED("<DMFT> Can't convert from format YUY2 to format 0x%X because of no convert function.\n",
                         dstFormat - 256);
            return false;
        }
        UINT32 outLength = out;
        if (!convert(work, dstWidth, dstHeight, yuy2Size, dst, &outLength, 0, 0)) {
            LOG_PREFIXED("<DMFT> Convert YUY2 format to (f %d,w %d,h %d,frame length %d) error.\n",
                         int(dstFormat - 256), int(dstWidth), int(dstHeight), int(*size));
            return false;
        }
        return true;
    } catch (...) {
        LogError("<DMFT> ResizeStreamPauseImage: unexpected failure.\n");
        return false;
    }
}

// Builds an RGB picture split into a 4 x 4 grid of palette blocks and compresses it with TurboJPEG
// at quality 95, 4:4:4; any failure, including a side outside 1..16384, returns an empty vector.
std::vector<uint8_t> MakeStandInPrivacyJpeg(UINT32 width, UINT32 height)
{
    try {
        if (!SideOk(width) || !SideOk(height)) return {};
        // Sixteen flat blocks of clearly different colours (RGB).
        static const uint8_t kPalette[16][3] = {
            {200, 30, 30},   {30, 200, 30},   {30, 30, 200},   {220, 220, 220}, {200, 200, 30}, {30, 200, 200},
            {200, 30, 200},  {40, 40, 40},    {120, 60, 20},   {20, 120, 60},   {60, 20, 120},  {160, 160, 160},
            {240, 140, 100}, {100, 240, 140}, {140, 100, 240}, {90, 90, 90},
        };
        std::vector<uint8_t> rgb(size_t(width) * height * 3);
        for (UINT32 y = 0; y < height; ++y)
            for (UINT32 x = 0; x < width; ++x) {
                // Block row y x 4 / height and column x x 4 / width pick the colour: at 640 x 360,
                // pixel (500, 100) gives row 1, column 3, palette entry 7.
                const uint8_t *c = kPalette[(y * 4 / height) * 4 + x * 4 / width];
                memcpy(&rgb[(size_t(y) * width + x) * 3], c, 3);
            }
        TjHandle tj(tjInitCompress());
        if (!tj) return {};
        unsigned char *jpeg = nullptr;
        unsigned long length = 0;
        // A pitch of 0 means rows packed to width x 3 bytes; TurboJPEG allocates the output, so it
        // is freed with tjFree on both paths after copying.
        if (tjCompress2(tj.get(), rgb.data(), int(width), 0, int(height), TJPF_RGB, &jpeg, &length, TJSAMP_444, 95,
                        TJFLAG_ACCURATEDCT) != 0) {
            tjFree(jpeg);
            return {};
        }
        std::vector<uint8_t> out(jpeg, jpeg + length);
        tjFree(jpeg);
        return out;
    } catch (...) {
        return {};
    }
}

PrivacyPicture DefaultStandInPrivacyPicture()
{
    constexpr UINT32 kWidth = 640, kHeight = 360;
    // Built once, on first call, and kept for the whole process; the returned pointer refers to
    // this static vector. If generation failed, callers get a null picture of size 0 with the same
    // dimensions.
    static const std::vector<uint8_t> picture = MakeStandInPrivacyJpeg(kWidth, kHeight);
    if (picture.empty()) return {nullptr, 0, kWidth, kHeight};
    return {picture.data(), picture.size(), kWidth, kHeight};
}
