// Frame layouts of the uncompressed formats the stand-in can hold in a 2-D buffer.
#pragma once

#include <windef.h>

namespace mfimpl
{

struct FormatInfo {
    enum Kind { Packed, SemiPlanar420, Planar420 } kind;
    UINT32 bytesPerPixel; // of the first plane
    bool rgb;             // rows DWORD-aligned in bitmap strides and image sizes
};

// `code` is a FourCC or D3DFMT value (the first field of a subtype GUID).
bool LookupFormat(DWORD code, FormatInfo *info);

// Packed size of a w×h frame: every row of every plane without padding (RGB rows DWORD-aligned
// when `alignRgb`). Zero when the format is unknown.
UINT64 PackedFrameBytes(const FormatInfo &info, UINT64 width, UINT64 height, bool alignRgb);

} // namespace mfimpl
