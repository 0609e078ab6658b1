// DirectShow media-type and video format blocks, as far as the AM_MEDIA_TYPE representation of a
// Media Foundation media type needs them.
#pragma once

#include "guiddef.h"
#include "windef.h"

struct IUnknown;

// DirectShow's time unit, 100 nanoseconds.
typedef LONGLONG REFERENCE_TIME;

#ifndef CAMLUMEN_BITMAPINFOHEADER_DEFINED
#define CAMLUMEN_BITMAPINFOHEADER_DEFINED
#pragma pack(push, 2)
typedef struct tagBITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
} BITMAPINFOHEADER, *PBITMAPINFOHEADER, *LPBITMAPINFOHEADER;
#pragma pack(pop)
static_assert(sizeof(BITMAPINFOHEADER) == 40, "BITMAPINFOHEADER is 40 bytes");
// biCompression values: BI_RGB means uncompressed, BI_BITFIELDS means colour masks follow the
// header.
#define BI_RGB 0L
#define BI_BITFIELDS 3L
#endif

typedef struct tagVIDEOINFOHEADER {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    // 100-ns units per frame, so 30 fps is 333333.
    REFERENCE_TIME AvgTimePerFrame;
    BITMAPINFOHEADER bmiHeader;
} VIDEOINFOHEADER;

typedef struct tagVIDEOINFOHEADER2 {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;
    // AMINTERLACE_IsInterlaced is bit 0 of this word.
    DWORD dwInterlaceFlags;
    DWORD dwCopyProtectFlags;
    DWORD dwPictAspectRatioX;
    DWORD dwPictAspectRatioY;
    // Both names refer to the same DWORD.
    union {
        DWORD dwControlFlags;
        DWORD dwReserved1;
    };
    DWORD dwReserved2;
    BITMAPINFOHEADER bmiHeader;
} VIDEOINFOHEADER2;

#define AMINTERLACE_IsInterlaced 0x00000001

#ifndef CAMLUMEN_AM_MEDIA_TYPE_DEFINED
#define CAMLUMEN_AM_MEDIA_TYPE_DEFINED
// pbFormat points to cbFormat bytes of the block that formattype names, such as a VIDEOINFOHEADER.
// The guard macro keeps a second definition out.
typedef struct _AMMediaType {
    GUID majortype;
    GUID subtype;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    ULONG lSampleSize;
    GUID formattype;
    IUnknown *pUnk;
    ULONG cbFormat;
    BYTE *pbFormat;
} AM_MEDIA_TYPE;
#endif
