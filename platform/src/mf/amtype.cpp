// Media types to AM_MEDIA_TYPE with a VIDEOINFOHEADER(2) block and back.
#include <cstring>
#include <numeric>

#include <mfapi.h>

#include "formats.h"

namespace
{

// The number of 100-nanosecond units per second, which is the unit of AvgTimePerFrame.
constexpr UINT64 kSecond100ns = 10000000;

// Gives the bits per pixel for BITMAPINFOHEADER, keyed on the subtype GUID's first field. Codes
// not listed get 24.
WORD BitsPerPixel(DWORD code)
{
    switch (code) {
    case MAKEFOURCC('N', 'V', '1', '2'):
    case MAKEFOURCC('I', '4', '2', '0'):
    case MAKEFOURCC('I', 'Y', 'U', 'V'):
    case MAKEFOURCC('Y', 'V', '1', '2'):
        return 12;
    case MAKEFOURCC('Y', 'U', 'Y', '2'):
    case MAKEFOURCC('U', 'Y', 'V', 'Y'):
    case MAKEFOURCC('Y', 'V', 'Y', 'U'):
    case 23:
    case 24:
    case 80:
    case 81:
        return 16;
    case 20:
        return 24;
    case 21:
    case 22:
    case MAKEFOURCC('A', 'Y', 'U', 'V'):
        return 32;
    case 41:
    case 50:
        return 8;
    default:
        return 24; // compressed: what the frame decodes to
    }
}

// Lists the codes written with BI_RGB compression instead of their own code, and whose row order
// follows the sign of the height.
bool IsRgb(DWORD code)
{
    return code == 20 || code == 21 || code == 22 || code == 23 || code == 24 || code == 41;
}

// Any failure, a missing key included, yields fallback.
UINT32 Get32(IMFMediaType *t, REFGUID key, UINT32 fallback)
{
    UINT32 v = fallback;
    if (FAILED(t->GetUINT32(key, &v))) v = fallback;
    return v;
}

} // namespace

HRESULT MFFrameRateToAverageTimePerFrame(UINT32 unNumerator, UINT32 unDenominator, UINT64 *punAverageTimePerFrame)
{
    if (!punAverageTimePerFrame) return E_POINTER;
    *punAverageTimePerFrame = 0;
    // A zero rate gives a frame time of 0 and still succeeds.
    if (unNumerator == 0) return S_OK;
    *punAverageTimePerFrame = (kSecond100ns * unDenominator + unNumerator / 2) / unNumerator;
    return S_OK;
}

HRESULT MFAverageTimePerFrameToFrameRate(UINT64 unAverageTimePerFrame, UINT32 *punNumerator, UINT32 *punDenominator)
{
    if (!punNumerator || !punDenominator) return E_POINTER;
    *punNumerator = 0;
    *punDenominator = 1;
    if (unAverageTimePerFrame == 0) return S_OK;
    // Common rates come back as their exact fractions (333333 is 30/1, 333667 is 30000/1001).
    static const struct {
        UINT32 num, den;
    } kRates[] = {{60000, 1001}, {30000, 1001}, {24000, 1001}, {120, 1}, {60, 1}, {50, 1}, {30, 1},
                  {25, 1},       {24, 1},       {20, 1},       {15, 1},  {10, 1}, {15, 2}, {5, 1}};
    for (const auto &r : kRates) {
        UINT64 avg = 0;
        MFFrameRateToAverageTimePerFrame(r.num, r.den, &avg);
        // A frame time within one unit of a common rate's rounded value maps to that rate, which
        // absorbs rounding in either direction.
        if (avg == unAverageTimePerFrame || avg + 1 == unAverageTimePerFrame || avg == unAverageTimePerFrame + 1) {
            *punNumerator = r.num;
            *punDenominator = r.den;
            return S_OK;
        }
    }
    // Otherwise the fraction 10000000/avg is reduced: 300000 gives gcd 100000 and so 100/3.
    UINT64 num = kSecond100ns, den = unAverageTimePerFrame;
    UINT64 g = std::gcd(num, den);
    num /= g;
    den /= g;
    // Halving both sides keeps the ratio approximately while bringing the denominator into 32
    // bits.
    while (den > 0xFFFFFFFFull) {
        num /= 2;
        den /= 2;
    }
    *punNumerator = UINT32(num);
    *punDenominator = UINT32(den ? den : 1);
    return S_OK;
}

HRESULT MFCreateAMMediaTypeFromMFMediaType(IMFMediaType *pMFType, GUID guidFormatBlockType, AM_MEDIA_TYPE **ppAMType)
{
    if (!pMFType || !ppAMType) return E_POINTER;
    *ppAMType = nullptr;
    GUID major, subtype;
    if (FAILED(pMFType->GetGUID(MF_MT_MAJOR_TYPE, &major)) || FAILED(pMFType->GetGUID(MF_MT_SUBTYPE, &subtype)))
        return MF_E_INVALIDMEDIATYPE;
    // Only video types convert, and other major types are reported unsupported.
    if (major != MFMediaType_Video) return MF_E_UNSUPPORTED_REPRESENTATION;
    GUID format = guidFormatBlockType;
    if (format == GUID_NULL || format == AM_MEDIA_TYPE_REPRESENTATION) {
        // The type's own choice when it names one, else the block that carries interlace and aspect.
        GUID stated;
        format = SUCCEEDED(pMFType->GetGUID(MF_MT_AM_FORMAT_TYPE, &stated)) &&
                         (stated == FORMAT_VideoInfo || stated == FORMAT_VideoInfo2)
                     ? stated
                     : FORMAT_VideoInfo2;
    }
    if (format != FORMAT_VideoInfo && format != FORMAT_VideoInfo2) return MF_E_UNSUPPORTED_REPRESENTATION;
    UINT32 width = 0, height = 0;
    // The limit keeps width and height representable as positive LONG values in the bitmap header.
    if (FAILED(MFGetAttributeSize(pMFType, MF_MT_FRAME_SIZE, &width, &height)) || width > 0x7FFFFFFF ||
        height > 0x7FFFFFFF)
        return MF_E_INVALIDMEDIATYPE;
    UINT32 num = 0, den = 1;
    UINT64 avgTime = 0;
    // Without a frame rate the block's frame time stays 0.
    if (SUCCEEDED(MFGetAttributeRatio(pMFType, MF_MT_FRAME_RATE, &num, &den)))
        MFFrameRateToAverageTimePerFrame(num, den, &avgTime);

    UINT32 sampleSize = Get32(pMFType, MF_MT_SAMPLE_SIZE, 0);
    // A missing sample size is computed from the subtype and the frame size.
    if (!sampleSize) MFCalculateImageSize(subtype, width, height, &sampleSize);
    BITMAPINFOHEADER bmi = {};
    bmi.biSize = sizeof(BITMAPINFOHEADER);
    bmi.biWidth = LONG(width);
    bmi.biHeight = LONG(height);
    bmi.biPlanes = 1;
    bmi.biBitCount = BitsPerPixel(subtype.Data1);
    bmi.biCompression = IsRgb(subtype.Data1) ? BI_RGB : subtype.Data1;
    bmi.biSizeImage = sampleSize;
    // Top-down RGB (a positive stride) has a negative height.
    UINT32 stride = 0;
    // This applies only when MF_MT_DEFAULT_STRIDE is present and positive as a signed value.
    // Otherwise the height stays positive, which means bottom-up rows.
    if (IsRgb(subtype.Data1) && SUCCEEDED(pMFType->GetUINT32(MF_MT_DEFAULT_STRIDE, &stride)) && INT32(stride) > 0)
        bmi.biHeight = -LONG(height);

    ULONG blockSize = format == FORMAT_VideoInfo ? sizeof(VIDEOINFOHEADER) : sizeof(VIDEOINFOHEADER2);
    auto *block = static_cast<BYTE *>(CoTaskMemAlloc(blockSize));
    auto *am = static_cast<AM_MEDIA_TYPE *>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    // If either allocation fails, both are freed. On success both go to the caller through
    // *ppAMType, with the block as pbFormat.
    if (!block || !am) {
        CoTaskMemFree(block);
        CoTaskMemFree(am);
        return E_OUTOFMEMORY;
    }
    std::memset(block, 0, blockSize);
    DWORD bitRate = Get32(pMFType, MF_MT_AVG_BITRATE, 0), errorRate = Get32(pMFType, MF_MT_AVG_BIT_ERROR_RATE, 0);
    if (format == FORMAT_VideoInfo) {
        auto *vih = reinterpret_cast<VIDEOINFOHEADER *>(block);
        vih->dwBitRate = bitRate;
        vih->dwBitErrorRate = errorRate;
        vih->AvgTimePerFrame = REFERENCE_TIME(avgTime);
        vih->bmiHeader = bmi;
    } else {
        auto *vih = reinterpret_cast<VIDEOINFOHEADER2 *>(block);
        vih->dwBitRate = bitRate;
        vih->dwBitErrorRate = errorRate;
        vih->AvgTimePerFrame = REFERENCE_TIME(avgTime);
        UINT32 interlace = Get32(pMFType, MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
        // Progressive or unknown modes give no flags, and every other mode is marked interlaced.
        vih->dwInterlaceFlags = interlace == MFVideoInterlace_Progressive || interlace == MFVideoInterlace_Unknown
                                    ? 0
                                    : AMINTERLACE_IsInterlaced;
        UINT32 parX = 1, parY = 1;
        // A missing or zero pixel aspect is treated as square.
        if (FAILED(MFGetAttributeRatio(pMFType, MF_MT_PIXEL_ASPECT_RATIO, &parX, &parY)) || !parX || !parY)
            parX = parY = 1;
        // Picture aspect is the frame size scaled by pixel aspect, then reduced: 720x480 with 8:9
        // pixels gives 5760:4320, gcd 1440, so 4:3. g is zero only when both sides are zero, which
        // leaves 0:0.
        UINT64 ax = UINT64(width) * parX, ay = UINT64(height) * parY;
        UINT64 g = std::gcd(ax, ay);
        if (g) {
            ax /= g;
            ay /= g;
        }
        vih->dwPictAspectRatioX = DWORD(ax);
        vih->dwPictAspectRatioY = DWORD(ay);
        vih->bmiHeader = bmi;
    }
    am->majortype = major;
    am->subtype = subtype;
    // Fixed-size samples default to true whenever a sample size is known.
    am->bFixedSizeSamples = Get32(pMFType, MF_MT_FIXED_SIZE_SAMPLES, sampleSize != 0);
    // A missing independence attribute counts as not independent, so temporal compression is set.
    am->bTemporalCompression = !Get32(pMFType, MF_MT_ALL_SAMPLES_INDEPENDENT, 0);
    am->lSampleSize = sampleSize;
    am->formattype = format;
    am->pUnk = nullptr;
    am->cbFormat = blockSize;
    am->pbFormat = block;
    *ppAMType = am;
    return S_OK;
}

HRESULT MFInitMediaTypeFromAMMediaType(IMFMediaType *pMFType, const AM_MEDIA_TYPE *pAMType)
{
    if (!pMFType || !pAMType) return E_POINTER;
    const BITMAPINFOHEADER *bmi = nullptr;
    REFERENCE_TIME avgTime = 0;
    DWORD bitRate = 0, interlaceFlags = 0, aspectX = 0, aspectY = 0;
    bool v2 = false;
    // The block is read only within its stated size.
    if (pAMType->formattype == FORMAT_VideoInfo && pAMType->pbFormat && pAMType->cbFormat >= sizeof(VIDEOINFOHEADER)) {
        auto *vih = reinterpret_cast<const VIDEOINFOHEADER *>(pAMType->pbFormat);
        bmi = &vih->bmiHeader;
        avgTime = vih->AvgTimePerFrame;
        bitRate = vih->dwBitRate;
    } else if (pAMType->formattype == FORMAT_VideoInfo2 && pAMType->pbFormat &&
               pAMType->cbFormat >= sizeof(VIDEOINFOHEADER2)) {
        auto *vih = reinterpret_cast<const VIDEOINFOHEADER2 *>(pAMType->pbFormat);
        bmi = &vih->bmiHeader;
        avgTime = vih->AvgTimePerFrame;
        bitRate = vih->dwBitRate;
        interlaceFlags = vih->dwInterlaceFlags;
        aspectX = vih->dwPictAspectRatioX;
        aspectY = vih->dwPictAspectRatioY;
        v2 = true;
    } else {
        // Other format types, a null block, or a block shorter than its header are refused before
        // any attribute changes.
        return MF_E_INVALIDMEDIATYPE;
    }
    // Width must be positive. Height may carry either sign, since its sign gives row order, but
    // the most negative LONG is refused because negating it overflows.
    if (bmi->biWidth <= 0 || bmi->biHeight == 0 || bmi->biHeight == LONG(0x80000000)) return MF_E_INVALIDMEDIATYPE;
    UINT32 width = UINT32(bmi->biWidth);
    UINT32 height = UINT32(bmi->biHeight < 0 ? -bmi->biHeight : bmi->biHeight);

    // The store stays locked while it is cleared and refilled, so other users of the attributes
    // never see a half-built type. Each step runs only if the previous ones succeeded, the first
    // failure is returned, and the store is unlocked on every path.
    pMFType->LockStore();
    // Clearing first ensures no attribute from an earlier type survives.
    HRESULT hr = pMFType->DeleteAllItems();
    if (SUCCEEDED(hr)) hr = pMFType->SetGUID(MF_MT_MAJOR_TYPE, pAMType->majortype);
    if (SUCCEEDED(hr)) hr = pMFType->SetGUID(MF_MT_SUBTYPE, pAMType->subtype);
    if (SUCCEEDED(hr)) hr = pMFType->SetUINT32(MF_MT_FIXED_SIZE_SAMPLES, pAMType->bFixedSizeSamples ? 1 : 0);
    if (SUCCEEDED(hr)) hr = pMFType->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, pAMType->bTemporalCompression ? 0 : 1);
    // A zero sample size sets no attribute.
    if (SUCCEEDED(hr) && pAMType->lSampleSize) hr = pMFType->SetUINT32(MF_MT_SAMPLE_SIZE, pAMType->lSampleSize);
    if (SUCCEEDED(hr)) hr = pMFType->SetGUID(MF_MT_AM_FORMAT_TYPE, pAMType->formattype);
    if (SUCCEEDED(hr)) hr = MFSetAttributeSize(pMFType, MF_MT_FRAME_SIZE, width, height);
    // The frame rate comes only from a positive frame time, mapped through the common-rate table.
    if (SUCCEEDED(hr) && avgTime > 0) {
        UINT32 num = 0, den = 1;
        MFAverageTimePerFrameToFrameRate(UINT64(avgTime), &num, &den);
        hr = MFSetAttributeRatio(pMFType, MF_MT_FRAME_RATE, num, den);
    }
    // The AM interlaced flag maps to the mixed mode, and its absence maps to progressive.
    if (SUCCEEDED(hr))
        hr = pMFType->SetUINT32(MF_MT_INTERLACE_MODE, (interlaceFlags & AMINTERLACE_IsInterlaced)
                                                          ? MFVideoInterlace_MixedInterlaceOrProgressive
                                                          : MFVideoInterlace_Progressive);
    if (SUCCEEDED(hr)) {
        UINT64 px = 1, py = 1;
        // Pixel aspect is picture aspect divided by frame shape: 4:3 at 720x480 gives 1920:2160,
        // gcd 240, so 8:9. Without a version-2 block, or with a zero side, pixels are square. A
        // reduced result that still needs more than 32 bits falls back to 1:1.
        if (v2 && aspectX && aspectY) {
            px = UINT64(aspectX) * height;
            py = UINT64(aspectY) * width;
            UINT64 g = std::gcd(px, py);
            px /= g;
            py /= g;
            if (px > 0xFFFFFFFFull || py > 0xFFFFFFFFull) px = py = 1;
        }
        hr = MFSetAttributeRatio(pMFType, MF_MT_PIXEL_ASPECT_RATIO, UINT32(px), UINT32(py));
    }
    // A zero bit rate sets no attribute.
    if (SUCCEEDED(hr) && bitRate) hr = pMFType->SetUINT32(MF_MT_AVG_BITRATE, bitRate);
    if (SUCCEEDED(hr)) {
        LONG stride = 0;
        mfimpl::FormatInfo info;
        // Stride is set only for subtypes LookupFormat knows and the stride call accepts.
        if (mfimpl::LookupFormat(pAMType->subtype.Data1, &info) &&
            SUCCEEDED(MFGetStrideForBitmapInfoHeader(pAMType->subtype.Data1, width, &stride))) {
            // Bottom-up RGB (a positive height) has a negative stride.
            if (info.rgb && bmi->biHeight > 0) stride = -stride;
            // The signed stride is stored as its 32-bit pattern.
            hr = pMFType->SetUINT32(MF_MT_DEFAULT_STRIDE, UINT32(stride));
        }
    }
    pMFType->UnlockStore();
    return hr;
}
