// Media-type helpers, name tables and media-type text for logs.
#pragma once

#include <string>

#include <mfapi.h>
#include <d3d11.h>
#include <dxgi.h>
#include <mfidl.h>
#include <windows.h>

// ---- media-type helpers ----

// How two media types differ; the output queue picks its tee by it.
enum MediaTypeDifference : uint32_t {
    MediaTypeDifference_FrameFormat = 0, // same major type and subtype, other frame format
    MediaTypeDifference_Subtype = 1,     // same major type, other (or unreadable) subtype
    MediaTypeDifference_Same = 2,        // same frame format
    MediaTypeDifference_MajorType = 3,   // other or unreadable major type, or a type missing
};

HRESULT CompareMediaTypes(IMFMediaType *pTypeA, IMFMediaType *pTypeB, MediaTypeDifference *pDifference);
HRESULT IsSameFrameFormat(IMFMediaType *pTypeA, IMFMediaType *pTypeB, bool *pbSame);
// Copies every item of the source that the destination lacks; present items stay.
HRESULT CopyMissingAttributes(IMFAttributes *pSource, IMFAttributes *pDestination);

// Helpers of the unit that nothing in the system calls.
HRESULT IsVideoProcessorNeededForJpeg(IMFMediaType *pInputType, IMFMediaType *pOutputType, bool *pbNeeded);
bool IsD3D11TextureSample(IMFSample *pSample);
bool IsStreamStoppedOrDisabled(DeviceStreamState state);
bool IsUncompressedVideoSubtype(REFGUID subtype);
HRESULT IsAsyncTransform(IMFTransform *pTransform, bool *pbAsync);
// MF_MT_DEFAULT_STRIDE of the type, derived from subtype and width (and stored) when missing.
HRESULT GetDefaultStride(IMFMediaType *pType, LONG *plStride);

// Drops one reference of `target` on a work-queue thread, for a last release that must not run on
// the caller's thread; false (and the reference kept) when the work item could not be queued.
bool ReleaseOnWorkQueue(IUnknown *target);

// ---- decoder creation and sample allocators ----

// Allocator attribute set to 1 beside the Direct3D 11 ones.
DEFINE_GUID(MF_SA_D3D11_ALLOCATOR_PRIVATE, 0x0b18f1ad, 0xe8c6, 0x4804, 0xb7, 0x70, 0x15, 0x69, 0xdd, 0xc4, 0xbf, 0xe8);

// The other sample-allocator interface ConfigureAllocator accepts besides IMFVideoSampleAllocatorEx.
DEFINE_GUID(IID_IMFDefaultSampleAllocator, 0x725b77c7, 0xca9f, 0x4fe5, 0x9d, 0x72, 0x99, 0x46, 0xbf, 0x9b, 0x3c, 0x70);
struct IMFDefaultSampleAllocator : public IUnknown {
    STDMETHOD(InitializeDefaultAllocator)
    (DWORD dwReserved1, DWORD dwReserved2, DWORD dwReserved3, DWORD cSamples, IMFAttributes *pAttributes,
     IMFMediaType *pMediaType) PURE;
};
CAMLUMEN_UUIDOF(IMFDefaultSampleAllocator, IID_IMFDefaultSampleAllocator);

// The first local synchronous decoder for the subtype; MF_E_TOPO_CODEC_NOT_FOUND when none.
HRESULT CreateDecoderSW(IMFTransform **ppDecoder, REFGUID subtype);
// A hardware decoder on the adapter of the device manager. A null manager gives S_OK and no
// decoder: callers test the out pointer. *pdwHwFlag is the decoder's MFT_ENUM_FLAG_HARDWARE bit.
HRESULT CreateDecoderHW(IUnknown *pDeviceManager, IMFMediaType *pInputType, IMFMediaType *pOutputType,
                        IMFTransform **ppDecoder, UINT32 *pdwHwFlag);
HRESULT GetAdapterLuid(IUnknown *pDeviceManager, LUID *pLuid);
// Support bits of the subtype's DXGI format on the manager's device; E_NOTIMPL for subtypes
// without a DXGI format. Either out pointer may be null.
HRESULT GetDeviceFormatSupport(IUnknown *pDeviceManager, REFGUID subtype, ID3D11Device **ppDevice,
                               UINT32 *pFormatSupport);
HRESULT SetAllocatorAttributes(IMFAttributes *pAttributes, REFGUID streamCategory, REFGUID subtype,
                               IUnknown *pDeviceManager);
// Initialises the allocator for the output type (10 samples, at most 50), on Direct3D when the
// manager's device allows it (*pbDxAllocator says so).
HRESULT ConfigureAllocator(IMFMediaType *pOutputType, REFGUID streamCategory, IUnknown *pDeviceManager,
                           bool *pbDxAllocator, IUnknown *pAllocator);
// The same with an allocator of its own making, handed out on success.
HRESULT CreateAndConfigureAllocator(IMFMediaType *pOutputType, REFGUID streamCategory, IUnknown *pDeviceManager,
                                    bool *pbDxAllocator, IMFVideoSampleAllocatorEx **ppAllocator);
// Whether the manager's device is feature level 10_0 or higher, or takes NV12 as texture and
// render target.
bool IsDeviceNV12Capable(IUnknown *pDeviceManager);
// Bind flags for NV12 allocator samples: render target and shader resource on a capable device,
// video encoder too off the preview stream; render target alone otherwise.
UINT32 GetNV12AllocatorBindFlags(IUnknown *pDeviceManager, REFGUID streamCategory);

// ---- name tables ----

const char *GetGuidName(REFGUID guid);
const wchar_t *GetGuidNameW(REFGUID guid);
std::string GuidToString(REFGUID guid);
std::wstring GetDmftClsidString();
const wchar_t *GetKsPropertyFlagName(ULONG flags);
const wchar_t *GetKsPropertyIdName(REFGUID set, ULONG id);
void LogMftMessageName(ULONG messageType);
std::string AttributeValueToString(MF_ATTRIBUTE_TYPE type, const PROPVARIANT &value);

// One line of text for a whole media type, made once and kept while the formatter lives.
class CMediaTypeFormatter
{
  public:
    explicit CMediaTypeFormatter(IMFMediaType *pMediaType) : m_pMediaType(pMediaType) {}
    ~CMediaTypeFormatter();
    CMediaTypeFormatter(const CMediaTypeFormatter &) = delete;
    CMediaTypeFormatter &operator=(const CMediaTypeFormatter &) = delete;

    const char *FormatAll();
    const char *FormatBrief();

  private:
    bool Allocate();
    bool Grow();
    void Append(REFGUID key, MF_ATTRIBUTE_TYPE type, const PROPVARIANT &value, std::string *valueText);

    IMFMediaType *m_pMediaType;
    char *m_pszText = nullptr;
    uint32_t m_cbCapacity = 0;
    bool m_bFormatted = false;
};
