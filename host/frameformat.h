// What camhost knows of a video type: subtype, size and rate, the format names its options use,
// and the bytes one contiguous frame takes.
#pragma once

#include <cstddef>
#include <string>

#include <mfobjects.h>

struct FrameFormat {
    GUID subtype{};
    UINT32 width = 0, height = 0;
    UINT32 fpsNumerator = 0, fpsDenominator = 1;
};

// The format names of --format, in the order usage lists them.
struct FormatName {
    const char *name;
    const GUID *subtype;
};
extern const FormatName kFormatNames[];
extern const size_t kFormatNameCount;

// "NV12", or the subtype's four characters, or its GUID text.
std::string SubtypeName(const GUID &subtype);
// Reads subtype, frame size and frame rate; false when subtype or size is missing.
bool ReadFrameFormat(IMFMediaType *type, FrameFormat *format);
// "NV12 1280x720 30fps" ("7.5fps" for 15/2, no rate part without one).
std::string FormatText(const FrameFormat &format);
// Bytes of one contiguous frame of a raw format (NV12, I420, YUY2, L8, RGB24); 0 for compressed
// formats (any length) and for sizes the format cannot have.
size_t RawFrameBytes(const FrameFormat &format);
