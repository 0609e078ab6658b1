/*
 * Helpers for a camera device transform: comparing two media types step by step, copying
 * attributes, small tests on subtypes, samples, streams and transforms, finding a default stride,
 * rendering a media type's attributes as text, and dropping a COM reference later on a Media
 * Foundation work queue. CompareMediaTypes narrows the difference in order: major type, then
 * subtype, then IsSameFrameFormat for the frame details. CMediaTypeFormatter builds its text once
 * in a malloc'd buffer: Allocate, then one Append per attribute, with Grow checked before each;
 * after the first call, both format methods return that same text. ReleaseOnWorkQueue hands its
 * target to CDeferredRelease, whose Invoke does the Release.
 */
#include "runtime/dmftutils.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <wrl/implements.h>

#include "runtime/logging.h"

namespace
{

// Drops one reference of its target when the work queue invokes it.
class CDeferredRelease final : public Microsoft::WRL::RuntimeClass<IMFAsyncCallback>
{
  public:
    // Takes no reference of its own; it carries one the caller already holds, and Invoke gives it
    // up.
    explicit CDeferredRelease(IUnknown *target) : m_target(target) {}
    STDMETHOD(GetParameters)(DWORD *, DWORD *) override { return E_NOTIMPL; }
    STDMETHOD(Invoke)(IMFAsyncResult *) override
    {
        // Clearing the pointer first means a second Invoke, or an Invoke after Detach, releases
        // nothing.
        if (IUnknown *target = std::exchange(m_target, nullptr)) target->Release();
        return S_OK;
    }
    void Detach() { m_target = nullptr; }

  private:
    // Private, so the object can only be destroyed through the reference counting of RuntimeClass.
    ~CDeferredRelease() override = default;
    IUnknown *m_target;
};

// Gives the fallback whenever the key is missing or cannot be read as UINT32.
UINT32 ReadUINT32Or(IMFMediaType *type, REFGUID key, UINT32 fallback)
{
    UINT32 value = fallback;
    if (FAILED(type->GetUINT32(key, &value))) value = fallback;
    return value;
}

// The minimum display aperture as 16 bytes; missing, unreadable or covering the whole frame
// from (0, 0) all read as zero.
void ReadAperture(IMFMediaType *type, UINT32 width, UINT32 height, MFVideoArea *area)
{
    std::memset(area, 0, sizeof(*area));
    UINT32 size = 0;
    // GetBlob fails when the key is absent or the blob is larger than the 16-byte buffer; both
    // cases read as an all-zero area. For example, aperture (0,0) 640x480 on a 640x480 frame is
    // zeroed below, so it matches a type with no aperture at all.
    if (FAILED(type->GetBlob(MF_MT_MINIMUM_DISPLAY_APERTURE, reinterpret_cast<UINT8 *>(area), sizeof(*area), &size))) {
        std::memset(area, 0, sizeof(*area));
        return;
    }
    bool atOrigin =
        area->OffsetX.fract == 0 && area->OffsetX.value == 0 && area->OffsetY.fract == 0 && area->OffsetY.value == 0;
    if (atOrigin && area->Area.cx >= 0 && area->Area.cy >= 0 && UINT32(area->Area.cx) == width &&
        UINT32(area->Area.cy) == height)
        std::memset(area, 0, sizeof(*area));
}

} // namespace

// Only a failed frame-size read is returned as an error. Every other attribute falls back to a
// default, and the first mismatch returns S_OK with false.
HRESULT IsSameFrameFormat(IMFMediaType *pTypeA, IMFMediaType *pTypeB, bool *pbSame)
{
    if (!pTypeA || !pTypeB || !pbSame) {
        LOG_NULLPTR(E_POINTER);
        return E_POINTER;
    }
    *pbSame = false;
    UINT32 wA = 0, hA = 0, wB = 0, hB = 0;
    HRESULT hr = MFGetAttributeSize(pTypeA, MF_MT_FRAME_SIZE, &wA, &hA);
    RETURN_IF_FAILED_LOGGED(hr);
    hr = MFGetAttributeSize(pTypeB, MF_MT_FRAME_SIZE, &wB, &hB);
    RETURN_IF_FAILED_LOGGED(hr);
    if (wA != wB || hA != hB) return S_OK;
    if (ReadUINT32Or(pTypeA, MF_MT_VIDEO_ROTATION, 0) != ReadUINT32Or(pTypeB, MF_MT_VIDEO_ROTATION, 0)) return S_OK;

    // Rates compare as fractions; the cross products need 64 bits.
    UINT32 nA = 1, dA = 1, nB = 1, dB = 1;
    if (FAILED(MFGetAttributeRatio(pTypeA, MF_MT_FRAME_RATE, &nA, &dA))) nA = dA = 1;
    if (FAILED(MFGetAttributeRatio(pTypeB, MF_MT_FRAME_RATE, &nB, &dB))) nB = dB = 1;
    // Both rates are compared as fractions, so 30000/1001 equals 60000/2002 (30000*2002 =
    // 1001*60000 = 60,060,000). A missing rate counts as 1/1.
    if (UINT64(nA) * dB != UINT64(dA) * nB) return S_OK;

    // A missing key reads as 0 on both sides, so two types that both lack it still match.
    for (const GUID *key : {&MF_MT_VIDEO_NOMINAL_RANGE, &MF_MT_VIDEO_PRIMARIES, &MF_MT_INTERLACE_MODE}) {
        if (ReadUINT32Or(pTypeA, *key, 0) != ReadUINT32Or(pTypeB, *key, 0)) return S_OK;
    }

    MFVideoArea apA, apB;
    ReadAperture(pTypeA, wA, hA, &apA);
    ReadAperture(pTypeB, wB, hB, &apB);
    *pbSame = std::memcmp(&apA, &apB, sizeof(MFVideoArea)) == 0;
    return S_OK;
}

// Begins pessimistic: null types or an unreadable major type report MajorType with S_OK, not an
// error.
HRESULT CompareMediaTypes(IMFMediaType *pTypeA, IMFMediaType *pTypeB, MediaTypeDifference *pDifference)
{
    if (!pDifference) {
        LOG_NULLPTR(E_POINTER);
        return E_POINTER;
    }
    *pDifference = MediaTypeDifference_MajorType;
    if (!pTypeA || !pTypeB) return S_OK;
    GUID majorA, majorB;
    if (FAILED(pTypeA->GetGUID(MF_MT_MAJOR_TYPE, &majorA)) || FAILED(pTypeB->GetGUID(MF_MT_MAJOR_TYPE, &majorB)))
        return S_OK;
    if (!IsEqualGUID(majorA, majorB)) return S_OK;
    GUID subA, subB;
    // A subtype missing on either side counts as a subtype difference.
    if (FAILED(pTypeA->GetGUID(MF_MT_SUBTYPE, &subA)) || FAILED(pTypeB->GetGUID(MF_MT_SUBTYPE, &subB)) ||
        !IsEqualGUID(subA, subB)) {
        *pDifference = MediaTypeDifference_Subtype;
        return S_OK;
    }
    bool same = false;
    HRESULT hr = IsSameFrameFormat(pTypeA, pTypeB, &same);
    RETURN_IF_FAILED_LOGGED(hr);
    *pDifference = same ? MediaTypeDifference_Same : MediaTypeDifference_FrameFormat;
    return S_OK;
}

// Sets only the keys the destination lacks and never overwrites existing values. On the first
// failure it stops and returns that code, keeping whatever was already copied.
HRESULT CopyMissingAttributes(IMFAttributes *pSource, IMFAttributes *pDestination)
{
    if (!pSource || !pDestination) {
        LOG_NULLPTR(E_INVALIDARG);
        return E_INVALIDARG;
    }
    UINT32 count = 0;
    HRESULT hr = pSource->GetCount(&count);
    RETURN_IF_FAILED_LOGGED(hr);
    PROPVARIANT value;
    PropVariantInit(&value);
    for (UINT32 i = 0; i < count; ++i) {
        GUID key;
        hr = pSource->GetItemByIndex(i, &key, &value);
        if (FAILED(hr)) {
            LOG_FAILED(hr);
            break;
        }
        if (FAILED(pDestination->GetItem(key, nullptr))) {
            hr = pDestination->SetItem(key, value);
            if (FAILED(hr)) {
                LOG_FAILED(hr);
                break;
            }
        }
        // Clears each value before the next GetItemByIndex reuses the variant; the clear after the
        // loop covers the break paths.
        PropVariantClear(&value);
    }
    PropVariantClear(&value);
    return hr;
}

// Only YV12 or NV12 input to JPEG output can need a processor. Example: NV12 1920x1080 with range
// 16-235 to JPEG 1920x1080 needs one because of the range alone.
HRESULT IsVideoProcessorNeededForJpeg(IMFMediaType *pInputType, IMFMediaType *pOutputType, bool *pbNeeded)
{
    if (!pInputType || !pOutputType || !pbNeeded) return E_POINTER;
    *pbNeeded = false;
    GUID in, out;
    HRESULT hr = pInputType->GetGUID(MF_MT_SUBTYPE, &in);
    if (SUCCEEDED(hr)) hr = pOutputType->GetGUID(MF_MT_SUBTYPE, &out);
    if (FAILED(hr)) return hr;
    if ((in != MFVideoFormat_YV12 && in != MFVideoFormat_NV12) || out != MFImageFormat_JPEG) return S_OK;
    UINT32 wI = 0, hI = 0, wO = 0, hO = 0;
    // The size read results are ignored, so a missing size stays 0x0 and only differs from a size
    // that is present.
    MFGetAttributeSize(pInputType, MF_MT_FRAME_SIZE, &wI, &hI);
    MFGetAttributeSize(pOutputType, MF_MT_FRAME_SIZE, &wO, &hO);
    // A missing range reads as Unknown, which is not 0-255, so it marks a processor as needed.
    UINT32 range = ReadUINT32Or(pInputType, MF_MT_VIDEO_NOMINAL_RANGE, MFNominalRange_Unknown);
    *pbNeeded = wI != wO || hI != hO || range != MFNominalRange_0_255;
    return S_OK;
}

// Looks only at the first buffer; a sample with no buffer gives false.
bool IsD3D11TextureSample(IMFSample *pSample)
{
    if (!pSample) return false;
    IMFMediaBuffer *buffer = nullptr;
    if (FAILED(pSample->GetBufferByIndex(0, &buffer))) return false;
    IMFDXGIBuffer *dxgi = nullptr;
    bool texture = SUCCEEDED(buffer->QueryInterface(IID_IMFDXGIBuffer, reinterpret_cast<void **>(&dxgi)));
    if (dxgi) dxgi->Release();
    buffer->Release();
    return texture;
}

bool IsStreamStoppedOrDisabled(DeviceStreamState state)
{
    return state == DeviceStreamState_Stop || state == DeviceStreamState_Disabled;
}

bool IsUncompressedVideoSubtype(REFGUID subtype)
{
    static const GUID *const kSubtypes[] = {
        &MFVideoFormat_ARGB32, &MFVideoFormat_RGB24, &MFVideoFormat_RGB555, &MFVideoFormat_RGB565, &MFVideoFormat_RGB32,
        &MFVideoFormat_RGB8,   &MFVideoFormat_AI44,  &MFVideoFormat_AYUV,   &MFVideoFormat_YUY2,   &MFVideoFormat_YVYU,
        &MFVideoFormat_YVU9,   &MFVideoFormat_UYVY,  &MFVideoFormat_NV11,   &MFVideoFormat_NV12,   &MFVideoFormat_YV12,
        &MFVideoFormat_I420,   &MFVideoFormat_IYUV,  &MFVideoFormat_Y210,   &MFVideoFormat_Y216,   &MFVideoFormat_Y410,
        &MFVideoFormat_Y416,   &MFVideoFormat_Y41P,  &MFVideoFormat_Y41T,   &MFVideoFormat_Y42T,   &MFVideoFormat_P210,
        &MFVideoFormat_P216,   &MFVideoFormat_P010,  &MFVideoFormat_P016,   &MFVideoFormat_v210,   &MFVideoFormat_v216,
        &MFVideoFormat_v410,   &MFVideoFormat_L8,    &MFVideoFormat_L16,    &MFVideoFormat_D16,
    };
    for (const GUID *g : kSubtypes) {
        if (IsEqualGUID(*g, subtype)) return true;
    }
    return false;
}

// A transform with no attribute store, or with no MF_TRANSFORM_ASYNC key, counts as synchronous
// and returns S_OK.
HRESULT IsAsyncTransform(IMFTransform *pTransform, bool *pbAsync)
{
    if (!pTransform || !pbAsync) return E_POINTER;
    *pbAsync = false;
    IMFAttributes *attributes = nullptr;
    HRESULT hr = pTransform->GetAttributes(&attributes);
    if (FAILED(hr)) return hr;
    UINT32 async = 0;
    if (attributes && SUCCEEDED(attributes->GetUINT32(MF_TRANSFORM_ASYNC, &async))) *pbAsync = async != 0;
    if (attributes) attributes->Release();
    return S_OK;
}

HRESULT GetDefaultStride(IMFMediaType *pType, LONG *plStride)
{
    if (!pType || !plStride) return E_POINTER;
    *plStride = 0;
    UINT32 stored = 0;
    // The stored value goes back through the cast to LONG, so negative strides keep their sign.
    if (SUCCEEDED(pType->GetUINT32(MF_MT_DEFAULT_STRIDE, &stored))) {
        *plStride = static_cast<LONG>(stored);
        return S_OK;
    }
    GUID subtype;
    UINT32 width = 0, height = 0;
    HRESULT hr = pType->GetGUID(MF_MT_SUBTYPE, &subtype);
    if (SUCCEEDED(hr)) hr = MFGetAttributeSize(pType, MF_MT_FRAME_SIZE, &width, &height);
    LONG stride = 0;
    // Derives the stride from the subtype's Data1 and the width, then stores it on the type. Later
    // calls therefore take the early return, and the type is changed as a side effect.
    if (SUCCEEDED(hr)) hr = MFGetStrideForBitmapInfoHeader(subtype.Data1, width, &stride);
    if (SUCCEEDED(hr)) hr = pType->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(stride));
    if (SUCCEEDED(hr)) *plStride = stride;
    return hr;
}

// ---- media-type text ----

namespace
{
constexpr uint32_t kInitialTextBytes = 20480;
}

CMediaTypeFormatter::~CMediaTypeFormatter()
{
    std::free(m_pszText);
}

bool CMediaTypeFormatter::Allocate()
{
    m_pszText = static_cast<char *>(std::malloc(kInitialTextBytes));
    if (!m_pszText) {
        LOG_NULLPTR(E_OUTOFMEMORY);
        return false;
    }
    m_pszText[0] = 0;
    m_cbCapacity = kInitialTextBytes;
    return true;
}

// Grows only once the text passes 70% of the capacity. Starting at 20480 bytes, that is more than
// 14336 characters, and the new size is 40960. It refuses to go past 0x7FFFFFFF bytes.
bool CMediaTypeFormatter::Grow()
{
    size_t length = std::strlen(m_pszText);
    if (length <= size_t(m_cbCapacity) * 7 / 10) return true;
    uint64_t doubled = uint64_t(m_cbCapacity) * 2;
    if (doubled > 0x7FFFFFFF) return false;
    char *bigger = static_cast<char *>(std::malloc(size_t(doubled)));
    if (!bigger) {
        LOG_NULLPTR(E_OUTOFMEMORY);
        return false;
    }
    std::memcpy(bigger, m_pszText, length + 1);
    std::free(m_pszText);
    m_pszText = bigger;
    m_cbCapacity = uint32_t(doubled);
    return true;
}

void CMediaTypeFormatter::Append(REFGUID key, MF_ATTRIBUTE_TYPE type, const PROPVARIANT &value, std::string *valueText)
{
    // When growing fails, the entry is skipped and valueText is left untouched, so FormatAll logs
    // an empty value for it.
    if (!Grow()) return;
    const char *name = GetGuidName(key);
    std::string keyText = name ? std::string(name) : GuidToString(key);
    *valueText = AttributeValueToString(type, value);
    size_t length = std::strlen(m_pszText);
    // Entries are separated by " : ". An entry longer than the remaining space is cut short by
    // snprintf's bound.
    std::snprintf(m_pszText + length, m_cbCapacity - length, "%s%s=%s", length ? " : " : "", keyText.c_str(),
                  valueText->c_str());
}

const char *CMediaTypeFormatter::FormatAll()
{
    if (m_bFormatted) return m_pszText;
    if (!m_pMediaType) return nullptr;
    // Set before any work, so a later call to either format method returns this call's text, even
    // when it stopped early.
    m_bFormatted = true;
    UINT32 count = 0;
    HRESULT hr = m_pMediaType->GetCount(&count);
    if (FAILED(hr)) {
        LOG_FAILED(hr);
        return nullptr;
    }
    if (!Allocate()) return nullptr;
    LogPrint("<DMFT> count=%u\n", count);
    PROPVARIANT value;
    PropVariantInit(&value);
    for (UINT32 i = 0; i < count; ++i) {
        GUID key;
        MF_ATTRIBUTE_TYPE type;
        // Stops at the first attribute it cannot read, returning the text gathered up to that
        // point.
        hr = m_pMediaType->GetItemByIndex(i, &key, &value);
        if (SUCCEEDED(hr)) hr = m_pMediaType->GetItemType(key, &type);
        if (FAILED(hr)) {
            LOG_FAILED(hr);
            break;
        }
        std::string valueText;
        Append(key, type, value, &valueText);
        const char *name = GetGuidName(key);
        std::string keyText = name ? std::string(name) : GuidToString(key);
        LogPrint("<DMFT> %s", keyText.c_str());
        LogPrint("=");
        LogPrint("%s\n", valueText.c_str());
        PropVariantClear(&value);
    }
    PropVariantClear(&value);
    return m_pszText;
}

const char *CMediaTypeFormatter::FormatBrief()
{
    if (m_bFormatted) return m_pszText;
    if (!m_pMediaType) return nullptr;
    m_bFormatted = true;
    if (!Allocate()) return nullptr;
    // Fixed keys in this order. The loop stops at the first one that is absent: a type with no
    // MF_MT_SAMPLE_SIZE yields only the subtype and frame size.
    static const GUID *const kBrief[] = {&MF_MT_SUBTYPE,    &MF_MT_FRAME_SIZE,     &MF_MT_SAMPLE_SIZE,
                                         &MF_MT_FRAME_RATE, &MF_MT_DEFAULT_STRIDE, &MF_XVP_DISABLE_FRC};
    PROPVARIANT value;
    PropVariantInit(&value);
    for (const GUID *key : kBrief) {
        MF_ATTRIBUTE_TYPE type;
        HRESULT hr = m_pMediaType->GetItemType(*key, &type);
        if (SUCCEEDED(hr)) hr = m_pMediaType->GetItem(*key, &value);
        if (FAILED(hr)) {
            LOG_FAILED(hr);
            break;
        }
        std::string valueText;
        Append(*key, type, value, &valueText);
        PropVariantClear(&value);
    }
    PropVariantClear(&value);
    return m_pszText;
}

// Returns false when the callback cannot be made or queued; in both cases the target is not
// released, and the caller still owns its reference.
bool ReleaseOnWorkQueue(IUnknown *target)
{
    auto deferred = Microsoft::WRL::Make<CDeferredRelease>(target);
    if (!deferred) return false;
    // On success the Release happens later, on a thread of the standard callback queue, not inside
    // this call.
    if (SUCCEEDED(MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_STANDARD, deferred.Get(), nullptr))) return true;
    // Not queued: the callback must not drop the reference the caller keeps.
    deferred->Detach();
    return false;
}
