// Fitting a picture (a built-in privacy picture or an MJPEG camera frame) to the size and format
// that a stream delivers: decoded, cut to a centred window or stretched, and written as packed
// NV12 or YUY2. No state of its own; safe on several threads at once. Nothing here throws: every
// failure is logged and answered FALSE with nothing written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <windows.h>

// Output bytes for a dstWidth x dstHeight frame: NV12 (263) W x H x 3 / 2, any other code W x H x 2.
UINT32 PrivacyOutputSize(UINT32 dstWidth, UINT32 dstHeight, UINT32 dstFormat);

// Fits src (srcFormat 257 JPEG or 256 YUY2) to dstWidth x dstHeight in NV12 (dstFormat 263) or YUY2
// (any other code). *size holds the source length on entry and the bytes written on return;
// dstCapacity is the room at dst. The reserved arguments are ignored; displayOrientation only
// reaches the log. FALSE, with dst and *size untouched, for an unsupported source format, a
// source that does not decode or whose size differs from srcWidth x srcHeight, a YUY2 source
// of another size or shorter than the output, sizes that are zero, odd (NV12 both, YUY2 the
// width) or above 16384, and a destination with less room than the output.
BOOL ResizePrivacyImage(const BYTE *src, UINT32 srcWidth, UINT32 srcHeight, UINT32 srcFormat, BYTE *dst,
                        size_t dstCapacity, UINT32 dstWidth, UINT32 dstHeight, UINT32 dstFormat, UINT32 reserved1,
                        UINT32 *size, UINT32 reserved2, UINT32 reserved3, int displayOrientation);

// The JPEG step: equal sizes convert the picture as it is; equal widths with a lower destination,
// or equal heights with a narrower one, cut out the centred window; anything else stretches to
// exactly the destination size. Writes the output bytes to dst and their count to *outSize.
BOOL PrivacyJpegToYUV(const BYTE *jpeg, size_t jpegLength, UINT32 srcWidth, UINT32 srcHeight, UINT32 dstFormat,
                      BYTE *dst, size_t dstCapacity, UINT32 *outSize, UINT32 dstWidth, UINT32 dstHeight);

// Converts a picture through the process-wide converter table (to YUY2 at the source size, then
// from YUY2 to dstFormat); no scaling, so the two sizes must match. work is the caller's buffer
// for the YUY2 picture (workCapacity bytes). *size holds the source length on entry and the
// output size on return. The stream pause calls it around its own YUY2 scaling.
bool ResizeStreamPauseImage(const BYTE *src, UINT32 srcWidth, UINT32 srcHeight, UINT32 srcFormat, BYTE *dst,
                            size_t dstCapacity, UINT32 dstWidth, UINT32 dstHeight, UINT32 dstFormat, BYTE *work,
                            size_t workCapacity, UINT32 *size);

// A stand-in for the built-in privacy pictures, which this build does not carry: a JPEG of
// width x height made of a 4 x 4 grid of flat, distinct colour blocks. Empty on failure.
std::vector<uint8_t> MakeStandInPrivacyJpeg(UINT32 width, UINT32 height);

// The built-in default picture: the stand-in at 640 x 360, made once on first use.
struct PrivacyPicture {
    const BYTE *data;
    size_t length;
    UINT32 width;
    UINT32 height;
};
// data is null when the stand-in could not be made.
PrivacyPicture DefaultStandInPrivacyPicture();
