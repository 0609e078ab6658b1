// Decoder creation and sample-allocator set-up.
#include <cstdio>

#include <debugapi.h>
#include <ksmedia.h>
#include <mferror.h>
#include <processthreadsapi.h>

#include "runtime/dmftutils.h"
#include "runtime/logging.h"

// Message GUID of this unit's trace messages.
DEFINE_GUID(TraceMsgGuidDmftUtils, 0x2D91A9EB, 0x07CA, 0x3156, 0xA6, 0xEA, 0x7E, 0xB9, 0xA7, 0xFC, 0x95, 0x97);

namespace
{

// One row of the subtype-to-format lookup: a pointer to the library's subtype GUID and the DXGI
// format that GetDeviceFormatSupport asks the device about for that subtype.
struct SubtypeFormat {
    const GUID *subtype;
    DXGI_FORMAT format;
};

// Searched front to back by GetDeviceFormatSupport, matching the first equal subtype; a subtype
// with no row, such as MFVideoFormat_MJPG or MFVideoFormat_I420, gives E_NOTIMPL there, so
// SetAllocatorAttributes can only set up a Direct3D allocator for a subtype listed here. For
// example MFVideoFormat_NV12 maps to DXGI_FORMAT_NV12.
const SubtypeFormat SubtypeToDxgiFormat[] = {
    {&MFVideoFormat_NV12, DXGI_FORMAT_NV12},
    {&MFVideoFormat_YUY2, DXGI_FORMAT_YUY2},
    {&MFVideoFormat_RGB32, DXGI_FORMAT_B8G8R8X8_UNORM},
    {&MFVideoFormat_ARGB32, DXGI_FORMAT_B8G8R8A8_UNORM},
    {&MFVideoFormat_AYUV, DXGI_FORMAT_AYUV},
    {&MFVideoFormat_NV11, DXGI_FORMAT_NV11},
    {&MFVideoFormat_AI44, DXGI_FORMAT_AI44},
    {&MFVideoFormat_P010, DXGI_FORMAT_P010},
    {&MFVideoFormat_P016, DXGI_FORMAT_P016},
    {&MFVideoFormat_Y210, DXGI_FORMAT_Y210},
    {&MFVideoFormat_Y216, DXGI_FORMAT_Y216},
    {&MFVideoFormat_Y410, DXGI_FORMAT_Y410},
    {&MFVideoFormat_Y416, DXGI_FORMAT_Y416},
};

// Frees an array handed out by MFTEnumEx or MFTEnum2: each non-null activation object loses one
// reference, then the array itself is freed with CoTaskMemFree. A null array is a no-op, so
// callers can run it on every exit path, including an enumeration that failed before any array was
// made.
void ReleaseActivates(IMFActivate **activates, UINT32 count)
{
    if (!activates) return;
    for (UINT32 i = 0; i < count; ++i) {
        if (activates[i]) activates[i]->Release();
    }
    CoTaskMemFree(activates);
}

// Opens a device handle on the manager and gets its Direct3D 11 device; the caller closes the
// handle (also on failure, when it is not null).
HRESULT OpenD3D11Device(IMFDXGIDeviceManager *manager, HANDLE *handle, ID3D11Device **device)
{
    *handle = nullptr;
    *device = nullptr;
    // On failure the handle is reset, so the caller's cleanup never passes CloseDeviceHandle a
    // value the manager did not hand out.
    HRESULT hr = manager->OpenDeviceHandle(handle);
    if (FAILED(hr)) {
        *handle = nullptr;
        LOG_FAILED(hr);
        return hr;
    }
    // The device comes back holding its own reference; callers release it before closing the
    // handle, as GetAdapterLuid and GetDeviceFormatSupport do.
    hr = manager->GetVideoService(*handle, IID_ID3D11Device, reinterpret_cast<void **>(device));
    if (FAILED(hr)) {
        *device = nullptr;
        LOG_FAILED(hr);
        return hr;
    }
    return S_OK;
}

// Gets the DXGI device manager interface, with an added reference, from the caller's IUnknown;
// unknown must not be null, which both callers check first. On failure *manager is null, so
// callers can return at once without a release.
HRESULT QueryManager(IUnknown *unknown, IMFDXGIDeviceManager **manager)
{
    *manager = nullptr;
    HRESULT hr = unknown->QueryInterface(IID_IMFDXGIDeviceManager, reinterpret_cast<void **>(manager));
    if (FAILED(hr)) {
        *manager = nullptr;
        LOG_FAILED(hr);
    }
    return hr;
}

} // namespace

// Enumerates local synchronous video decoders whose input is the given video subtype, with no
// output constraint, and uses only the first entry of the sorted list; if that entry fails to
// activate, later entries are not tried.
HRESULT CreateDecoderSW(IMFTransform **ppDecoder, REFGUID subtype)
{
    if (!ppDecoder) {
        LOG_NULLPTR(E_INVALIDARG);
        return E_INVALIDARG;
    }
    *ppDecoder = nullptr;
    MFT_REGISTER_TYPE_INFO input = {MFMediaType_Video, subtype};
    IMFActivate **activates = nullptr;
    UINT32 count = 0;
    HRESULT hr = MFTEnumEx(MFT_CATEGORY_VIDEO_DECODER,
                           MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_LOCALMFT | MFT_ENUM_FLAG_SORTANDFILTER, &input,
                           nullptr, &activates, &count);
    // A successful enumeration that found nothing becomes MF_E_TOPO_CODEC_NOT_FOUND, so every path
    // past the failure check below can index activates[0].
    if (SUCCEEDED(hr) && count == 0) hr = MF_E_TOPO_CODEC_NOT_FOUND;
    if (FAILED(hr)) {
        LOG_FAILED(hr);
        ReleaseActivates(activates, count);
        return hr;
    }
    WCHAR *name = nullptr;
    UINT32 length = 0;
    // The friendly name goes only to the trace; failing to read it does not stop activation.
    if (SUCCEEDED(activates[0]->GetAllocatedString(MFT_FRIENDLY_NAME_Attribute, &name, &length))) {
        if (TraceEnabled(TRACE_FLAG_ERROR, TRACE_LEVEL_INFORMATION))
            TraceTextW(TraceLogger(), 10, TraceMsgGuidDmftUtils, name);
        CoTaskMemFree(name);
    }
    IMFTransform *decoder = nullptr;
    // ActivateObject hands back the transform with its own reference, so the decoder stays usable
    // after ReleaseActivates frees the activation objects below.
    hr = activates[0]->ActivateObject(IID_IMFTransform, reinterpret_cast<void **>(&decoder));
    if (FAILED(hr)) {
        LOG_FAILED(hr);
    } else {
        *ppDecoder = decoder;
    }
    ReleaseActivates(activates, count);
    return hr;
}

// Walks manager, device handle, ID3D11Device, IDXGIDevice, adapter and adapter description; each
// step runs only when every earlier one succeeded, and *pLuid is written only when the whole chain
// succeeds.
HRESULT GetAdapterLuid(IUnknown *pDeviceManager, LUID *pLuid)
{
    if (!pDeviceManager || !pLuid) {
        LOG_NULLPTR(E_INVALIDARG);
        return E_INVALIDARG;
    }
    IMFDXGIDeviceManager *manager = nullptr;
    HRESULT hr = QueryManager(pDeviceManager, &manager);
    if (FAILED(hr)) return hr;
    HANDLE handle = nullptr;
    ID3D11Device *device = nullptr;
    IDXGIDevice *dxgiDevice = nullptr;
    IDXGIAdapter *adapter = nullptr;
    hr = OpenD3D11Device(manager, &handle, &device);
    if (SUCCEEDED(hr)) {
        hr = device->QueryInterface(IID_IDXGIDevice, reinterpret_cast<void **>(&dxgiDevice));
        if (FAILED(hr)) {
            dxgiDevice = nullptr;
            LOG_FAILED(hr);
        }
    }
    if (SUCCEEDED(hr)) {
        hr = dxgiDevice->GetAdapter(&adapter);
        if (FAILED(hr)) {
            adapter = nullptr;
            LOG_FAILED(hr);
        }
    }
    if (SUCCEEDED(hr)) {
        DXGI_ADAPTER_DESC desc = {};
        hr = adapter->GetDesc(&desc);
        if (FAILED(hr)) {
            LOG_FAILED(hr);
        } else {
            *pLuid = desc.AdapterLuid;
        }
    }
    // Releases run in reverse order of acquisition: the handle closes only after the device
    // obtained through it is released, and the manager reference goes last.
    if (adapter) adapter->Release();
    if (dxgiDevice) dxgiDevice->Release();
    if (device) device->Release();
    if (handle) manager->CloseDeviceHandle(handle);
    manager->Release();
    return hr;
}

HRESULT CreateDecoderHW(IUnknown *pDeviceManager, IMFMediaType *pInputType, IMFMediaType *pOutputType,
                        IMFTransform **ppDecoder, UINT32 *pdwHwFlag)
{
    if (!ppDecoder) {
        LOG_NULLPTR(E_INVALIDARG);
        return E_INVALIDARG;
    }
    *ppDecoder = nullptr;
    if (!pDeviceManager) return S_OK;
    LUID luid = {};
    // The adapter LUID is fetched before the media types are checked, so an unusable manager fails
    // here with its own error and *pdwHwFlag left unwritten.
    HRESULT hr = GetAdapterLuid(pDeviceManager, &luid);
    if (FAILED(hr)) return hr;

    if (pdwHwFlag) *pdwHwFlag = 0;
    IMFAttributes *enumAttributes = nullptr;
    IMFActivate **activates = nullptr;
    UINT32 count = 0;
    // Null media types give E_INVALIDARG; every step below is gated on hr, so the shared cleanup
    // at the end still runs, with nothing to free.
    if (!pInputType || !pOutputType) {
        hr = E_INVALIDARG;
    }
    GUID inputSubtype = GUID_NULL, outputMajor = GUID_NULL, outputSubtype = GUID_NULL;
    if (SUCCEEDED(hr)) hr = pInputType->GetGUID(MF_MT_SUBTYPE, &inputSubtype);
    if (SUCCEEDED(hr)) hr = pOutputType->GetGUID(MF_MT_MAJOR_TYPE, &outputMajor);
    if (SUCCEEDED(hr)) hr = pOutputType->GetGUID(MF_MT_SUBTYPE, &outputSubtype);
    if (SUCCEEDED(hr)) hr = MFCreateAttributes(&enumAttributes, 1);
    // MFT_ENUM_ADAPTER_LUID limits enumeration to decoders on the manager's adapter; the LUID is
    // stored as its raw bytes.
    if (SUCCEEDED(hr))
        hr = enumAttributes->SetBlob(MFT_ENUM_ADAPTER_LUID, reinterpret_cast<const UINT8 *>(&luid), sizeof(luid));
    if (SUCCEEDED(hr)) {
        MFT_REGISTER_TYPE_INFO input = {MFMediaType_Video, inputSubtype};
        MFT_REGISTER_TYPE_INFO output = {outputMajor, outputSubtype};
        // Unlike CreateDecoderSW, this asks for hardware, synchronous and asynchronous decoders
        // and constrains the output major type and subtype as well as the input.
        hr = MFTEnum2(MFT_CATEGORY_VIDEO_DECODER,
                      MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_ASYNCMFT | MFT_ENUM_FLAG_HARDWARE |
                          MFT_ENUM_FLAG_SORTANDFILTER | 0x10000000,
                      &input, &output, enumAttributes, &activates, &count);
    }
    if (SUCCEEDED(hr)) {
        // Starting from MF_E_NOT_FOUND makes an empty list, or one where no entry activates, fail;
        // the loop keeps the first decoder that activates and ignores the rest.
        hr = MF_E_NOT_FOUND;
        for (UINT32 i = 0; i < count; ++i) {
            IMFTransform *decoder = nullptr;
            HRESULT hrActivate = activates[i]->ActivateObject(IID_IMFTransform, reinterpret_cast<void **>(&decoder));
            if (FAILED(hrActivate) || !decoder) {
                if (decoder) decoder->Release();
                continue;
            }
            UINT32 flags = MFGetAttributeUINT32(activates[i], MF_TRANSFORM_FLAGS_Attribute, 0);
            // Only the MFT_ENUM_FLAG_HARDWARE bit of the activation's flags is passed out; a
            // missing flags attribute reads as 0.
            if (pdwHwFlag) *pdwHwFlag = flags & MFT_ENUM_FLAG_HARDWARE;
            *ppDecoder = decoder;
            hr = S_OK;
            break;
        }
    }
    if (FAILED(hr)) {
        // On any failure the adapter LUID is traced as its high and low halves next to the error.
        if (TraceEnabled(TRACE_FLAG_ERROR, TRACE_LEVEL_ERROR))
            TraceInt2(TraceLogger(), 11, TraceMsgGuidDmftUtils, uint32_t(luid.HighPart), luid.LowPart);
        LOG_FAILED(hr);
    }
    ReleaseActivates(activates, count);
    if (enumAttributes) enumAttributes->Release();
    return hr;
}

HRESULT GetDeviceFormatSupport(IUnknown *pDeviceManager, REFGUID subtype, ID3D11Device **ppDevice,
                               UINT32 *pFormatSupport)
{
    if (ppDevice) *ppDevice = nullptr;
    if (!pDeviceManager) {
        LOG_NULLPTR(E_INVALIDARG);
        return E_INVALIDARG;
    }
    IMFDXGIDeviceManager *manager = nullptr;
    HRESULT hr = QueryManager(pDeviceManager, &manager);
    if (FAILED(hr)) return hr;
    HANDLE handle = nullptr;
    ID3D11Device *device = nullptr;
    hr = OpenD3D11Device(manager, &handle, &device);
    DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
    if (SUCCEEDED(hr)) {
        // The subtype is looked up only after a device has been opened, so a bad manager reports
        // its own error before an unmapped subtype would give E_NOTIMPL.
        for (const auto &row : SubtypeToDxgiFormat) {
            if (*row.subtype == subtype) {
                format = row.format;
                break;
            }
        }
        if (format == DXGI_FORMAT_UNKNOWN) {
            hr = E_NOTIMPL;
            LOG_FAILED(hr);
        }
    }
    UINT support = 0;
    if (SUCCEEDED(hr)) {
        hr = device->CheckFormatSupport(format, &support);
        if (FAILED(hr)) LOG_FAILED(hr);
    }
    // On success the device reference moves to the caller when asked for; clearing the local
    // pointer keeps the release below from dropping it. The support bits are written only on
    // success.
    if (SUCCEEDED(hr)) {
        if (pFormatSupport) *pFormatSupport = support;
        if (ppDevice) {
            *ppDevice = device;
            device = nullptr;
        }
    }
    if (device) device->Release();
    if (handle) manager->CloseDeviceHandle(handle);
    manager->Release();
    return hr;
}

// Writes the Direct3D allocator attributes for the subtype: default usage, sharing without a
// mutex, the private flag, and bind flags derived from what the device supports for the subtype's
// DXGI format.
HRESULT SetAllocatorAttributes(IMFAttributes *pAttributes, REFGUID streamCategory, REFGUID subtype,
                               IUnknown *pDeviceManager)
{
    if (!pAttributes) {
        LOG_NULLPTR(E_INVALIDARG);
        return E_INVALIDARG;
    }
    ID3D11Device *device = nullptr;
    UINT32 support = 0;
    HRESULT hr = GetDeviceFormatSupport(pDeviceManager, subtype, &device, &support);
    // A null manager, a manager without a Direct3D 11 device, or a subtype without a DXGI format
    // ends here, with nothing written to pAttributes.
    RETURN_IF_FAILED_LOGGED(hr);
    UINT32 bindFlags = 0;
    hr = pAttributes->SetUINT32(MF_SA_D3D11_USAGE, 0);
    if (SUCCEEDED(hr)) hr = pAttributes->SetUINT32(MF_SA_D3D11_SHARED_WITHOUT_MUTEX, 1);
    if (SUCCEEDED(hr)) hr = pAttributes->SetUINT32(MF_SA_D3D11_ALLOCATOR_PRIVATE, 1);
    if (FAILED(hr)) LOG_FAILED(hr);
    if (SUCCEEDED(hr)) {
        if (support & D3D11_FORMAT_SUPPORT_RENDER_TARGET) bindFlags = D3D11_BIND_RENDER_TARGET;
        // The video-encoder bind is added only for NV12, off the preview stream, and only when the
        // device reports extended NV12 shared-texture support; a failed feature query fails the
        // whole call.
        if ((support & D3D11_FORMAT_SUPPORT_VIDEO_ENCODER) && streamCategory != PINNAME_VIDEO_PREVIEW &&
            subtype == MFVideoFormat_NV12) {
            D3D11_FEATURE_DATA_D3D11_OPTIONS4 options = {};
            hr = device->CheckFeatureSupport(D3D11_FEATURE_D3D11_OPTIONS4, &options, sizeof(options));
            if (FAILED(hr)) {
                LOG_FAILED(hr);
            } else if (options.ExtendedNV12SharedTextureSupported) {
                bindFlags |= D3D11_BIND_VIDEO_ENCODER;
            }
        }
    }
    // Worked case: NV12 on a record stream, support with render target and video encoder, extended
    // NV12 supported, feature level 11_0 gives RENDER_TARGET | VIDEO_ENCODER | SHADER_RESOURCE.
    // Support with neither bit leaves 0, which becomes RENDER_TARGET alone, without shader
    // resource at any level.
    if (SUCCEEDED(hr)) {
        if (bindFlags != 0) {
            if (device->GetFeatureLevel() >= D3D_FEATURE_LEVEL_10_0) bindFlags |= D3D11_BIND_SHADER_RESOURCE;
        } else {
            bindFlags = D3D11_BIND_RENDER_TARGET;
        }
        hr = pAttributes->SetUINT32(MF_SA_D3D11_BINDFLAGS, bindFlags);
        if (FAILED(hr)) LOG_FAILED(hr);
    }
    // device is non-null here, because GetDeviceFormatSupport succeeded with a device out pointer.
    device->Release();
    return hr;
}

HRESULT ConfigureAllocator(IMFMediaType *pOutputType, REFGUID streamCategory, IUnknown *pDeviceManager,
                           bool *pbDxAllocator, IUnknown *pAllocator)
{
    if (!pAllocator || !pOutputType) {
        ReportReturnHr(__FILE__, __LINE__, E_INVALIDARG);
        return E_INVALIDARG;
    }
    GUID major = GUID_NULL, subtype = GUID_NULL;
    RETURN_IF_FAILED_REPORTED(pOutputType->GetGUID(MF_MT_MAJOR_TYPE, &major));
    // Only video output types are accepted; the subtype is read after this check, so an audio type
    // fails with MF_E_INVALIDMEDIATYPE even when it has a subtype.
    if (major != MFMediaType_Video) {
        ReportReturnHr(__FILE__, __LINE__, MF_E_INVALIDMEDIATYPE);
        return MF_E_INVALIDMEDIATYPE;
    }
    RETURN_IF_FAILED_REPORTED(pOutputType->GetGUID(MF_MT_SUBTYPE, &subtype));
    IMFAttributes *attributes = nullptr;
    RETURN_IF_FAILED_REPORTED(MFCreateAttributes(&attributes, 8));
    // Holder releases the attributes on every return below, including the early
    // RETURN_IF_FAILED_REPORTED exits.
    struct Holder {
        IUnknown *p;
        ~Holder()
        {
            if (p) p->Release();
        }
    } holdAttributes{attributes};
    RETURN_IF_FAILED_REPORTED(attributes->SetUINT32(MF_SA_BUFFERS_PER_SAMPLE, 1));

    // LogPrintPrefixed ends each line with one more newline, so these lines end in two.
    bool dxAllocator = false;
    if (pDeviceManager) {
        // A Direct3D set-up failure is not fatal: it is logged and the allocator is initialised
        // without the device manager, leaving dxAllocator false.
        if (FAILED(SetAllocatorAttributes(attributes, streamCategory, subtype, pDeviceManager))) {
            LOG_PREFIXED("Update DX Allocator Attributes Fail\n");
        } else {
            LOG_PREFIXED("Update DX Allocator Attributes OK\n");
            IMFVideoSampleAllocator *allocator = nullptr;
            RETURN_IF_FAILED_REPORTED(
                pAllocator->QueryInterface(IID_IMFVideoSampleAllocator, reinterpret_cast<void **>(&allocator)));
            // The reference from QueryInterface is dropped before hr is checked, so a failed
            // SetDirectXManager does not keep it.
            HRESULT hr = allocator->SetDirectXManager(pDeviceManager);
            allocator->Release();
            RETURN_IF_FAILED_REPORTED(hr);
            dxAllocator = true;
        }
    }

    HRESULT hr;
    IMFVideoSampleAllocatorEx *allocatorEx = nullptr;
    IMFDefaultSampleAllocator *defaultAllocator = nullptr;
    // IMFVideoSampleAllocatorEx is tried first, with 10 initial and 50 maximum samples;
    // IMFDefaultSampleAllocator only when that interface is missing, with 10 samples and zero
    // reserved arguments; an allocator with neither gives E_INVALIDARG.
    if (SUCCEEDED(pAllocator->QueryInterface(IID_IMFVideoSampleAllocatorEx, reinterpret_cast<void **>(&allocatorEx)))) {
        LOG_PREFIXED("Initialize private allocator\n");
        hr = allocatorEx->InitializeSampleAllocatorEx(10, 50, attributes, pOutputType);
        allocatorEx->Release();
    } else if (SUCCEEDED(pAllocator->QueryInterface(IID_IMFDefaultSampleAllocator,
                                                    reinterpret_cast<void **>(&defaultAllocator)))) {
        LOG_PREFIXED("Initialize default allocator\n");
        hr = defaultAllocator->InitializeDefaultAllocator(0, 0, 0, 10, attributes, pOutputType);
        defaultAllocator->Release();
    } else {
        hr = E_INVALIDARG;
    }
    RETURN_IF_FAILED_REPORTED(hr);
    // *pbDxAllocator is written only on success; on any failure the caller's value stays as it
    // was.
    if (pbDxAllocator) *pbDxAllocator = dxAllocator;
    LOG_PREFIXED("ConfigureAllocator hr=%#X, bDxAllocator:%d\n", unsigned(hr), int(dxAllocator));
    return hr;
}
