// The output pin's format map: the types an output pin offers beyond (or instead of) the device's,
// and for each the device type that produces it.
#include "pins/formatmap.h"

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

#include <ksmedia.h>
#include <strmif.h>

#include "core/ZdDMFT.h"
#include "pins/basepin.h"

using Microsoft::WRL::ComPtr;

namespace
{

// Windows builds from this one on handle the device's YUY2 types beside decoded ones.
constexpr uint32_t kYuy2KeptFromBuild = 25300;

// What the map reads of the transform, copied once; a pin without a transform sees all zero.
struct FormatMapSettings {
    // A copy of the transform's device record, so later changes to the transform's fields do not
    // reach this copy.
    DeviceConfig config;
    USHORT vid = 0;
    USHORT pid = 0;
    uint32_t osBuild = 0;
    int32_t remove424x240 = 0;
    int32_t removeYuvFormats = 0;
    int32_t mjpegFallbackDecode = 0;
};

FormatMapSettings ReadSettings(const CZdDMFT *transform)
{
    FormatMapSettings s;
    // Without a transform every flag and id stays zero, so every check that needs a nonzero flag
    // fails and no derived type is offered because of it.
    if (!transform) return s;
    s.config = transform->m_deviceConfig;
    s.vid = transform->m_dwVID;
    s.pid = transform->m_dwPID;
    s.osBuild = transform->m_osBuildNumber;
    s.remove424x240 = transform->m_bRemove424x240;
    s.removeYuvFormats = transform->m_bRemoveYuvFormats;
    s.mjpegFallbackDecode = transform->m_bMjpegFallbackDecode;
    return s;
}

GUID SubtypeOf(IMFMediaType *type)
{
    GUID subtype = GUID_NULL;
    // A missing subtype reads as GUID_NULL, which equals none of the subtypes the map compares
    // against.
    if (!type || FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype))) return GUID_NULL;
    return subtype;
}

void SizeOf(IMFMediaType *type, UINT32 *width, UINT32 *height)
{
    *width = *height = 0;
    // A missing or unreadable size reads as 0x0, so SizeIs matches it only when asked for 0x0.
    if (!type || FAILED(MFGetAttributeSize(type, MF_MT_FRAME_SIZE, width, height))) *width = *height = 0;
}

void RateOf(IMFMediaType *type, UINT32 *numerator, UINT32 *denominator)
{
    *numerator = *denominator = 0;
    if (!type || FAILED(MFGetAttributeRatio(type, MF_MT_FRAME_RATE, numerator, denominator)))
        *numerator = *denominator = 0;
}

bool SizeIs(IMFMediaType *type, UINT32 width, UINT32 height)
{
    UINT32 w, h;
    SizeOf(type, &w, &h);
    return w == width && h == height;
}

// A fresh type with every item of `source`; null when that cannot be made.
ComPtr<IMFMediaType> CopyOf(IMFMediaType *source)
{
    ComPtr<IMFMediaType> copy;
    if (FAILED(MFCreateMediaType(copy.GetAddressOf()))) return nullptr;
    if (FAILED(source->CopyAllItems(copy.Get()))) return nullptr;
    return copy;
}

ComPtr<IMFMediaType> CopyWithSize(IMFMediaType *source, UINT64 width, UINT64 height)
{
    // Doubled device sizes that do not fit the attribute are not offered.
    if (width > 0xFFFFFFFFull || height > 0xFFFFFFFFull) return nullptr;
    ComPtr<IMFMediaType> copy = CopyOf(source);
    if (copy && FAILED(MFSetAttributeSize(copy.Get(), MF_MT_FRAME_SIZE, UINT32(width), UINT32(height)))) return nullptr;
    return copy;
}

// The sample size of a frame of the type's subtype at another size. Compressed subtypes have
// none; their sample size stays.
void SetSampleSizeFor(IMFMediaType *type, UINT64 width, UINT64 height)
{
    if (width > 0xFFFFFFFFull || height > 0xFFFFFFFFull) return;
    UINT32 size = 0;
    // MFCalculateImageSize fails for compressed subtypes, and then the existing sample size is
    // kept. For YUY2 at 1920x1080 it gives 1920*2*1080 = 4147200 bytes.
    if (SUCCEEDED(MFCalculateImageSize(SubtypeOf(type), UINT32(width), UINT32(height), &size)) && size)
        type->SetUINT32(MF_MT_SAMPLE_SIZE, size);
}

ComPtr<IMFMediaType> TypeFromRepresentation(const AM_MEDIA_TYPE *pmt)
{
    ComPtr<IMFMediaType> type;
    if (FAILED(MFCreateMediaType(type.GetAddressOf()))) return nullptr;
    // The AM_MEDIA_TYPE may have been edited by the caller, for example a replaced subtype, so the
    // new type takes those edits.
    if (FAILED(MFInitMediaTypeFromAMMediaType(type.Get(), pmt))) return nullptr;
    return type;
}

// VID:PID pairs, sorted, whose 424x240 types are always removed.
constexpr uint32_t kRemove424x240Modules[] = {
    0x04F2B6CB, 0x04F2B725, 0x04F2B756, 0x04F2B758, 0x04F2B759, 0x04F2B781, 0x04F2B78D, 0x04F2B78E, 0x04F2B790,
    0x04F2B7AA, 0x04F2B7B4, 0x04F2B7B5, 0x04F2B7B6, 0x04F2B7B7, 0x04F2B7BA, 0x04F2B7BB, 0x04F2B7C6, 0x04F2B7CA,
    0x04F2B7E8, 0x04F2B7EC, 0x04F2B7F0, 0x04F2B808, 0x04F2B81B, 0x04F2B828, 0x04F2B829, 0x04F2B82A, 0x04F2B83C,
    0x04F2B83D, 0x04F2B83E, 0x04F2B861, 0x04F2B86B, 0x04F2B874, 0x04F2B875, 0x04F2B876, 0x04F2B877, 0x04F2B87F,
    0x04F2B8E9, 0x13D35293, 0x13D352A6, 0x13D352AB, 0x13D352AF, 0x13D35403, 0x13D35419, 0x13D3541A, 0x13D354B2,
    0x13D354DC, 0x13D354EF, 0x174F11A9, 0x174F11AA, 0x174F11AD, 0x174F11B1, 0x174F11C1, 0x174F1811, 0x174F181C,
    0x174F181D, 0x174F181E, 0x174F1820, 0x174F1826, 0x174F182B, 0x174F2459, 0x174F2460, 0x174F2465, 0x174F2469,
    0x174F246A, 0x174F2475, 0x174F2477, 0x30C90030, 0x30C90053, 0x30C9009A, 0x30C900A4, 0x30C900A5, 0x30C900A7,
    0x30C900CA, 0x30C900ED, 0x30C900EE, 0x30C900F7, 0x30C900FE, 0x30C90102, 0x30C9010A, 0x30C9010B, 0x30C9010C,
    0x30C90136, 0x30C90137, 0x30C9014A, 0x30C9014C, 0x59861176, 0x5986118A, 0x5986118B, 0x59861195, 0x59861197,
    0x59861198, 0x59861199, 0x5986119B, 0x5986119C, 0x598611A3, 0x598611A7, 0x598611AC, 0x598611AD, 0x598611AE,
    0x598611C1, 0x598611C2, 0x598611DD, 0x598611E1, 0x5986214D,
};
// The count is pinned at 104, and the list must stay in ascending order because
// IsRemove424x240Module finds entries with binary_search.
static_assert(sizeof(kRemove424x240Modules) / sizeof(kRemove424x240Modules[0]) == 104);

// Whether the device offers a YUY2 type of this MJPG type's size and frame rate (logging the
// positions of slower ones, as the search passes them).
bool HasYuy2Twin(const std::vector<ComPtr<IMFMediaType>> &deviceTypes, IMFMediaType *mjpg)
{
    UINT32 w, h, num, den;
    SizeOf(mjpg, &w, &h);
    RateOf(mjpg, &num, &den);
    for (size_t j = 0; j < deviceTypes.size(); ++j) {
        IMFMediaType *other = deviceTypes[j].Get();
        // A candidate must be YUY2 at exactly the MJPG's size before its rate is looked at.
        if (!IsEqualGUID(SubtypeOf(other), MFVideoFormat_YUY2) || !SizeIs(other, w, h)) continue;
        UINT32 otherNum, otherDen;
        RateOf(other, &otherNum, &otherDen);
        // Only the rate numerators are compared. With an MJPG at 30/1, a YUY2 at 30/1 ends the
        // search with true, while a YUY2 at 15/1 is logged with its index and the search goes on.
        if (otherNum == num)
            return true;
        else if (otherNum < num)
            LogPrint("<DMFT> pos is %d \n", int(j));
    }
    return false;
}

} // namespace

bool IsRemove424x240Module(USHORT vid, USHORT pid)
{
    // The vendor id fills the high 16 bits and the product id the low 16, so vid 0x1234 with pid
    // 0x5678 gives the key 0x12345678.
    const uint32_t key = (uint32_t(vid) << 16) | pid;
    return std::binary_search(std::begin(kRemove424x240Modules), std::end(kRemove424x240Modules), key);
}

uint32_t SelectResolutionPairs(const ResolutionMapEntry *entries, uint32_t count, ResolutionMapEntry *out,
                               VideoFormatCode formatCode)
{
    if (!entries || !out) return 0;
    uint32_t copied = 0;
    // Entries are read as (source, replacement) pairs, and an odd last entry is ignored. With
    // count 5, pairs 0-1 and 2-3 are read and entry 4 is skipped. At most
    // kMaxResolutionPairEntries/2 pairs are copied, which fills an out array of
    // kMaxResolutionPairEntries entries.
    for (uint32_t i = 0; uint64_t(2) * i + 1 < count && i < count / 2 && copied < kMaxResolutionPairEntries / 2; ++i) {
        const ResolutionMapEntry &source = entries[2 * i];
        const ResolutionMapEntry &replacement = entries[2 * i + 1];
        if (source.VideoFormatCode != uint32_t(formatCode)) continue;
        // A pair that maps a mode onto itself changes nothing and is left out.
        if (source.Width == replacement.Width && source.Height == replacement.Height &&
            source.FrameRate == replacement.FrameRate)
            continue;
        out[2 * copied] = source;
        out[2 * copied + 1] = replacement;
        ++copied;
    }
    // The result counts entries, not pairs: three copied pairs return 6.
    return 2 * copied;
}

HRESULT COutPin::AddFormatMapEntry(IMFMediaType *pOutputType, IMFMediaType *pInputType)
{
    CAutoLock lock(m_pinLock);
    if (!pOutputType || !pInputType) {
        LOG_NULLPTR(E_INVALIDARG);
        return E_INVALIDARG;
    }
    try {
        // Rows keep their order of insertion, and duplicates are allowed. GetInputTypeForOutput
        // uses the first row that matches.
        m_formatMap.push_back(FormatMapEntry{pOutputType, pInputType});
    } catch (const std::bad_alloc &) {
        LOG_FAILED(E_OUTOFMEMORY);
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT COutPin::GetInputTypeForOutput(IMFMediaType *pOutputType, IMFMediaType **ppInputType)
{
    CAutoLock lock(m_pinLock);
    if (!pOutputType || !ppInputType) {
        LOG_NULLPTR(E_INVALIDARG);
        return E_INVALIDARG;
    }
    for (const FormatMapEntry &row : m_formatMap) {
        // A removed type may still equal an offered one (one type's items a subset of the
        // other's); its row must not send the pipeline's choice to the type that was removed.
        if (std::none_of(m_mediaTypes.begin(), m_mediaTypes.end(),
                         [&](const ComPtr<IMFMediaType> &t) { return t.Get() == row.spOutputType.Get(); }))
            continue;
        DWORD flags = 0;
        // IsEqual returns S_OK only when every item matches; a partial match gives S_FALSE and the
        // search moves on to the next row.
        if (pOutputType->IsEqual(row.spOutputType.Get(), &flags) == S_OK) {
            *ppInputType = row.spInputType.Get();
            (*ppInputType)->AddRef();
            return S_OK;
        }
    }
    // When no row matches, the call returns S_FALSE, not an error, and *ppInputType stays as the
    // caller left it.
    return S_FALSE;
}

void COutPin::RemoveMediaTypesBySubtype(REFGUID subtype)
{
    CAutoLock lock(m_pinLock);
    // The test is on the subtype alone, so every size and rate of that subtype goes, including
    // types added earlier by the map.
    std::erase_if(m_mediaTypes, [&](const ComPtr<IMFMediaType> &t) { return SubtypeOf(t.Get()) == subtype; });
}

void COutPin::RemoveMediaTypeBySubtypeAndSize(REFGUID subtype, UINT32 width, UINT32 height)
{
    CAutoLock lock(m_pinLock);
    std::erase_if(m_mediaTypes, [&](const ComPtr<IMFMediaType> &t) {
        return SubtypeOf(t.Get()) == subtype && SizeIs(t.Get(), width, height);
    });
}

void COutPin::AddDerivedMediaTypes(IMFMediaType *pSource, REFGUID targetSubtype, const ResolutionMapEntry *pairs,
                                   uint32_t count, bool direct)
{
    if (!pSource) return;
    const DeviceConfig config = ReadSettings(m_pTransform).config;
    UINT32 w, h, num, den;
    SizeOf(pSource, &w, &h);
    RateOf(pSource, &num, &den);
    // A type without a readable rate gets variants per second, never a zero denominator.
    const UINT32 d = den ? den : 1;

    auto offer = [&](const ComPtr<IMFMediaType> &type) {
        if (!type) return;
        HRESULT hr;
        {
            CAutoLock lock(m_pinLock);
            hr = PushMediaType(type.Get());
        }
        // A row is added only when the pin has taken the type, so a type the pin refused has no
        // row.
        if (SUCCEEDED(hr)) AddFormatMapEntry(type.Get(), pSource);
    };

    if (pairs && count >= 2) {
        const uint32_t k = count / 2;
        // Frame-rate variant: the first pair that leads to this size.
        for (uint32_t i = 0; i < k; ++i) {
            const ResolutionMapEntry &source = pairs[2 * i];
            const ResolutionMapEntry &replacement = pairs[2 * i + 1];
            // Only the first pair whose replacement has the source's size is looked at. With a
            // 1280x720@30/1 source and the pair 640x480@15 to 1280x720@60, a copy at 60/1 is
            // offered. That copy keeps the source's subtype, not targetSubtype.
            if (replacement.Width != w || replacement.Height != h) continue;
            if (source.FrameRate != replacement.FrameRate) {
                ComPtr<IMFMediaType> copy = CopyOf(pSource);
                if (copy && FAILED(MFSetAttributeRatio(copy.Get(), MF_MT_FRAME_RATE, UINT32(replacement.FrameRate), d)))
                    copy.Reset();
                offer(copy);
            }
            // The loop stops at that first pair even when its rates are equal and nothing was
            // offered.
            break;
        }
        // Size variants: every pair that starts at this size.
        for (uint32_t i = 0; i < k; ++i) {
            const ResolutionMapEntry &source = pairs[2 * i];
            const ResolutionMapEntry &replacement = pairs[2 * i + 1];
            // Every pair that starts at the source's size yields one type. With the pair 1280x720
            // to 1920x1080 and target YUY2, a 1920x1080 YUY2 type is offered, and its row leads
            // back to the 1280x720 device type.
            if (source.Width != w || source.Height != h) continue;
            ComPtr<IMFMediaType> copy = CopyWithSize(pSource, replacement.Width, replacement.Height);
            if (copy && FAILED(copy->SetGUID(MF_MT_SUBTYPE, targetSubtype))) copy.Reset();
            offer(copy);
        }
    }

    // A direct offer is a type of targetSubtype at the source's own size, built through the
    // AM_MEDIA_TYPE representation.
    if (!direct) return;
    AM_MEDIA_TYPE *pmt = nullptr;
    if (FAILED(pSource->GetRepresentation(AM_MEDIA_TYPE_REPRESENTATION, reinterpret_cast<LPVOID *>(&pmt))) || !pmt) {
        LogPrint("<DMFT> pmt is NULL\n");
        return;
    }
    // A format type other than VideoInfo or VideoInfo2 is only logged; the conversion still goes
    // ahead.
    if (pmt->formattype != FORMAT_VideoInfo && pmt->formattype != FORMAT_VideoInfo2)
        LogPrint("<DMFT formattype is error \n");
    LogPrint("<DMFT formattype is %d %d \n", int(pmt->lSampleSize), int(pmt->bTemporalCompression));
    // The subtype is overwritten in the representation itself, so both the expanded type and the
    // converted one take it. Every path after a successful GetRepresentation reaches the
    // FreeRepresentation at the end.
    pmt->subtype = targetSubtype;
    const bool rgb = IsEqualGUID(targetSubtype, MFVideoFormat_RGB24);
    // RGB24 types wait in their own list so that they follow the device's types.
    auto offerRgb = [&](const ComPtr<IMFMediaType> &type) { OfferWaitingType(m_rgbMediaTypes, type, pSource); };
    // A 1280x720 source under ExpandTo1080p also gets a 1920x1080 RGB24 type, and its row leads
    // back to the 1280x720 source.
    if (rgb && w == 1280 && h == 720 && config.ExpandTo1080p) {
        ComPtr<IMFMediaType> expanded = TypeFromRepresentation(pmt);
        if (expanded && FAILED(MFSetAttributeSize(expanded.Get(), MF_MT_FRAME_SIZE, 1920, 1080))) expanded.Reset();
        offerRgb(expanded);
    }
    ComPtr<IMFMediaType> converted = TypeFromRepresentation(pmt);
    // RGB24 types wait in m_rgbMediaTypes until MergeFormatMap; other subtypes are pushed onto the
    // pin at once.
    if (rgb)
        offerRgb(converted);
    else
        offer(converted);
    pSource->FreeRepresentation(AM_MEDIA_TYPE_REPRESENTATION, pmt);
}

// What the steps of one BuildFormatMap share.
struct COutPin::FormatMapRun {
    FormatMapSettings s;
    // Each array holds up to kMaxResolutionPairEntries entries, which is the most
    // SelectResolutionPairs writes.
    ResolutionMapEntry yuy2Pairs[kMaxResolutionPairEntries], rgbPairs[kMaxResolutionPairEntries],
        mjpgPairs[kMaxResolutionPairEntries];
    uint32_t yuy2Count = 0, rgbCount = 0, mjpgCount = 0;
    // Filled by DeriveFromDeviceTypes and read only after the merge, in step 9.
    std::vector<std::pair<UINT32, UINT32>> removedYuvSizes;
};

void COutPin::BuildFormatMap()
{
    FunctionTrace trace("COutPin::BuildFormatMap");
    FormatMapRun run;
    run.s = ReadSettings(m_pTransform);
    const FormatMapSettings &s = run.s;
    const DeviceConfig &c = s.config;

    // 1. A still pin offers exactly the device's types.
    GUID category = GUID_NULL;
    // An image or still pin returns before any step, so nothing is removed, added or reordered on
    // it.
    if (m_spAttributes && SUCCEEDED(m_spAttributes->GetGUID(MF_DEVICESTREAM_STREAM_CATEGORY, &category)) &&
        (IsEqualGUID(category, PINNAME_IMAGE) || IsEqualGUID(category, PINNAME_VIDEO_STILL)))
        return;

    // 2-4. Types some builds and modules handle badly.
    RemoveBadlyHandledTypes(run);

    // The record may claim more entries than it holds.
    const uint32_t mapCount = std::min<uint32_t>(c.ResolutionMap.Count, RESOLUTION_MAP_MAX_ENTRIES);
    // The same resolution map is filtered three times, by format code, into the YUY2, RGB24 and
    // MJPG pair lists.
    run.yuy2Count = SelectResolutionPairs(c.ResolutionMap.Entries, mapCount, run.yuy2Pairs, FMT_YUY2);
    run.rgbCount = SelectResolutionPairs(c.ResolutionMap.Entries, mapCount, run.rgbPairs, FMT_RGB24);
    run.mjpgCount = SelectResolutionPairs(c.ResolutionMap.Entries, mapCount, run.mjpgPairs, FMT_MJPG);

    // 5. First pass, over the device types (appended types are not visited).
    DeriveFromDeviceTypes(run);

    // 6. Decoded MJPG replaces the device's YUY2 on older builds.
    if (s.mjpegFallbackDecode && c.DecodeToNV12 == 0 && s.osBuild < kYuy2KeptFromBuild)
        RemoveMediaTypesBySubtype(MFVideoFormat_YUY2);

    // 7. Second pass: MJPG types the transform decodes get their size variants and a YUY2 twin.
    if (s.mjpegFallbackDecode) {
        std::vector<ComPtr<IMFMediaType>> deviceTypes;
        {
            CAutoLock lock(m_pinLock);
            // A snapshot, taken after step 6, so the types this loop adds are not visited again.
            deviceTypes = m_mediaTypes;
        }
        for (const ComPtr<IMFMediaType> &O : deviceTypes) {
            if (!IsEqualGUID(SubtypeOf(O.Get()), MFVideoFormat_MJPG)) continue;
            // The first call offers MJPG size variants, which keep the MJPG subtype. The second
            // adds, beside YUY2 size variants, a direct YUY2 type at the MJPG's own size.
            AddDerivedMediaTypes(O.Get(), MFVideoFormat_MJPG, run.mjpgPairs, run.mjpgCount, false);
            AddDerivedMediaTypes(O.Get(), MFVideoFormat_YUY2, run.yuy2Pairs, run.yuy2Count, true);
        }
    }

    // 8.
    MergeFormatMap();

    // 9. The YUY2 device sizes give way to their double-width variants.
    if (s.removeYuvFormats) {
        // This runs after the merge, so every YUY2 type of a recorded size goes, whichever list it
        // came in through.
        for (const auto &[w, h] : run.removedYuvSizes) {
            LogPrint("<DMFT>Remove YUV format, width = %d, height = %d!!\n", int(w), int(h));
            RemoveMediaTypeBySubtypeAndSize(MFVideoFormat_YUY2, w, h);
        }
    }
}

void COutPin::RemoveBadlyHandledTypes(const FormatMapRun &run)
{
    const FormatMapSettings &s = run.s;
    const DeviceConfig &c = s.config;
    // The same removal as step 6, triggered here by the device record's decode settings instead of
    // the fallback flag.
    if (c.OutputYuvFromMjpg == 1 && c.DecodeToNV12 == 0 && s.osBuild < kYuy2KeptFromBuild)
        RemoveMediaTypesBySubtype(MFVideoFormat_YUY2);
    if (s.vid == 0x5986 && (s.pid == 0x11A0 || s.pid == 0x11A6))
        RemoveMediaTypeBySubtypeAndSize(MFVideoFormat_YUY2, 1920, 1080);
    // Any one of the three triggers removes the 424x240 types of all three subtypes.
    if (s.remove424x240 || s.removeYuvFormats || IsRemove424x240Module(s.vid, s.pid)) {
        RemoveMediaTypeBySubtypeAndSize(MFVideoFormat_MJPG, 424, 240);
        RemoveMediaTypeBySubtypeAndSize(MFVideoFormat_YUY2, 424, 240);
        RemoveMediaTypeBySubtypeAndSize(MFVideoFormat_NV12, 424, 240);
    }
}

void COutPin::OfferWaitingType(std::vector<ComPtr<IMFMediaType>> &list, const ComPtr<IMFMediaType> &copy,
                               IMFMediaType *source)
{
    if (!copy) return;
    try {
        // When the list cannot grow, the type is dropped without a row, so the map never has a row
        // for a type that is not waiting to be offered.
        list.push_back(copy);
    } catch (const std::bad_alloc &) {
        return;
    }
    AddFormatMapEntry(copy.Get(), source);
}

void COutPin::DeriveFromDeviceTypes(FormatMapRun &run)
{
    const FormatMapSettings &s = run.s;
    const DeviceConfig &c = s.config;
    std::vector<ComPtr<IMFMediaType>> deviceTypes;
    {
        CAutoLock lock(m_pinLock);
        // A snapshot of the device types: types pushed while this loop runs are not visited, and
        // the pin lock is not held during the loop.
        deviceTypes = m_mediaTypes;
    }
    for (const ComPtr<IMFMediaType> &type : deviceTypes) {
        IMFMediaType *S = type.Get();
        UINT32 w, h;
        SizeOf(S, &w, &h);
        const GUID subtype = SubtypeOf(S);

        // Only 1280x720 device types, of any subtype, can be expanded to 1920x1080 or offered at
        // 4000x3000.
        if (w == 1280 && h == 720) {
            if (c.ExpandTo1080p) OfferScaledType(CopyWithSize(S, 1920, 1080), S);
            if (c.Offer12MP) {
                OfferScaledType(CopyWithSize(S, 4000, 3000), S);
                SetSampleSizeFor(S, 4000, 3000);
            }
        }
        // Both sizes are doubled: 1920x1080 gives 3840x2160, and 1280x720 gives 2560x1440.
        if (c.SuperResolution && ((w == 1920 && h == 1080) || (w == 1280 && h == 720))) {
            OfferScaledType(CopyWithSize(S, 2 * UINT64(w), 2 * UINT64(h)), S);
            SetSampleSizeFor(S, 2 * UINT64(w), 2 * UINT64(h));
        }
        // A size is recorded for every device type of any subtype, not only YUY2, and step 9 later
        // removes YUY2 types of each recorded size.
        if (s.removeYuvFormats) {
            LogPrint("<DMFT> Save Remove YUV format, width = %d, height = %d!!\n", int(w), int(h));
            // The record grows with the device's list rather than dropping sizes.
            run.removedYuvSizes.emplace_back(w, h);
            // Only the width is doubled: a 640x480 type gives 1280x480.
            OfferScaledType(CopyWithSize(S, 2 * UINT64(w), h), S);
        }

        if (IsEqualGUID(subtype, MFVideoFormat_YUY2)) {
            AddDerivedMediaTypes(S, MFVideoFormat_YUY2, run.yuy2Pairs, run.yuy2Count, false);
            // RGB24 and NV12 come from YUY2 only when MJPG is not being decoded to YUV.
            if (c.OutputYuvFromMjpg == 0) {
                if (c.EnableRGB24Output && c.RGB24FromDecodedYuy2 == 0)
                    AddDerivedMediaTypes(S, MFVideoFormat_RGB24, run.rgbPairs, run.rgbCount, true);
                if (c.NV12Output) AddDerivedMediaTypes(S, MFVideoFormat_NV12, nullptr, 0, true);
            }
        } else if (IsEqualGUID(subtype, MFVideoFormat_MJPG)) {
            // A direct YUY2 type is derived from an MJPG only when the fallback decode is off, the
            // MJPG is decoded to YUV rather than NV12, and the device has no YUY2 of the same size
            // and rate.
            if (s.mjpegFallbackDecode == 0 && c.OutputYuvFromMjpg == 1 && c.DecodeToNV12 == 0 &&
                !HasYuy2Twin(deviceTypes, S))
                AddDerivedMediaTypes(S, MFVideoFormat_YUY2, nullptr, 0, true);
            // RGB24 comes from the MJPG side only when RGB24FromDecodedYuy2 is set; otherwise it
            // came from the YUY2 side above.
            if (c.EnableRGB24Output && c.RGB24FromDecodedYuy2)
                AddDerivedMediaTypes(S, MFVideoFormat_RGB24, run.rgbPairs, run.rgbCount, true);
            if (c.DecodeToNV12 == 1) AddDerivedMediaTypes(S, MFVideoFormat_NV12, nullptr, 0, true);
        } else if (IsEqualGUID(subtype, MFVideoFormat_L8)) {
            // L8 types get YUY2 variants only under IrMjpegPatch, and MergeFormatMap later removes
            // the L8 types themselves.
            if (c.IrMjpegPatch == 1) AddDerivedMediaTypes(S, MFVideoFormat_YUY2, run.yuy2Pairs, run.yuy2Count, true);
        }
    }
}

void COutPin::MergeFormatMap()
{
    FunctionTrace trace("COutPin::MergeFormatMap");
    // The settings are read again rather than taken from the run that BuildFormatMap holds.
    const DeviceConfig c = ReadSettings(m_pTransform).config;

    // Decoded types are offered instead; their rows still lead to the MJPG device types.
    if (c.OutputYuvFromMjpg == 1 || c.DecodeToNV12 == 1) RemoveMediaTypesBySubtype(MFVideoFormat_MJPG);
    // The L8 device types are no longer offered, but the YUY2 rows derived from them still lead to
    // them.
    if (c.IrMjpegPatch == 1) RemoveMediaTypesBySubtype(MFVideoFormat_L8);

    CAutoLock lock(m_pinLock);
    // RGB24 types are added before the scaled ones. A failed push leaves the rest of that list
    // unoffered, and the list is emptied either way, so the next build starts from an empty list.
    for (auto *scratch : {&m_rgbMediaTypes, &m_scaledMediaTypes}) {
        for (const ComPtr<IMFMediaType> &type : *scratch)
            if (FAILED(PushMediaType(type.Get()))) break;
        scratch->clear();
    }
    if (c.Yuy2First == 1) {
        // YUY2 types move to the front, and each group keeps its order: [MJPG a, YUY2 b, NV12 c,
        // YUY2 d] becomes [b, d, a, c].
        std::stable_partition(m_mediaTypes.begin(), m_mediaTypes.end(), [](const ComPtr<IMFMediaType> &t) {
            return IsEqualGUID(SubtypeOf(t.Get()), MFVideoFormat_YUY2);
        });
    }
    for (const ComPtr<IMFMediaType> &type : m_mediaTypes) {
        UINT32 w, h, num, den;
        SizeOf(type.Get(), &w, &h);
        RateOf(type.Get(), &num, &den);
        LogPrint("<DMFT> MergeFormatMap width is %d ,Height is %d format is : %#x frameMin is %d frameMax is %d \n",
                 int(w), int(h), unsigned(SubtypeToFormatCode(SubtypeOf(type.Get()))), int(den), int(num));
    }
}
