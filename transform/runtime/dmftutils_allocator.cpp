// The allocator helpers of the unit that the frame path does not call: the form of
// ConfigureAllocator that makes its allocator, and two device tests.
#include <ksmedia.h>
#include <mferror.h>
#include <wrl/client.h>

#include "runtime/dmftutils.h"
#include "runtime/logging.h"

using Microsoft::WRL::ComPtr;

HRESULT CreateAndConfigureAllocator(IMFMediaType *pOutputType, REFGUID streamCategory, IUnknown *pDeviceManager,
                                    bool *pbDxAllocator, IMFVideoSampleAllocatorEx **ppAllocator)
{
    if (!ppAllocator) return E_INVALIDARG;
    *ppAllocator = nullptr;
    ComPtr<IMFVideoSampleAllocatorEx> allocator;
    RETURN_IF_FAILED_REPORTED(
        MFCreateVideoSampleAllocatorEx(IID_IMFVideoSampleAllocatorEx, (void **)allocator.GetAddressOf()));
    RETURN_IF_FAILED_REPORTED(
        ConfigureAllocator(pOutputType, streamCategory, pDeviceManager, pbDxAllocator, allocator.Get()));
    *ppAllocator = allocator.Detach();
    return S_OK;
}

bool IsDeviceNV12Capable(IUnknown *pDeviceManager)
{
    ComPtr<ID3D11Device> device;
    UINT32 support = 0;
    if (FAILED(GetDeviceFormatSupport(pDeviceManager, MFVideoFormat_NV12, device.GetAddressOf(), &support)) || !device)
        return false;
    if (device->GetFeatureLevel() >= D3D_FEATURE_LEVEL_10_0) return true;
    const UINT32 needed = D3D11_FORMAT_SUPPORT_TEXTURE2D | D3D11_FORMAT_SUPPORT_RENDER_TARGET;
    return (support & needed) == needed;
}

UINT32 GetNV12AllocatorBindFlags(IUnknown *pDeviceManager, REFGUID streamCategory)
{
    UINT32 flags = 0;
    if (IsDeviceNV12Capable(pDeviceManager)) {
        flags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
        // Record and photo streams may feed an encoder; preview never does.
        if (!IsEqualGUID(streamCategory, PINNAME_VIDEO_PREVIEW)) flags |= D3D11_BIND_VIDEO_ENCODER;
    }
    return flags ? flags : UINT32(D3D11_BIND_RENDER_TARGET);
}
