// Stand-ins for a graphics device and for decoded frames in video memory.
#pragma once

#include <map>

#include <d3d11.h>
#include <mfobjects.h>

namespace platform
{

struct FakeD3D11DeviceConfig {
    uint64_t adapterLuid = 1;
    D3D_FEATURE_LEVEL featureLevel = D3D_FEATURE_LEVEL_11_1;
    std::map<DXGI_FORMAT, UINT> formatSupport; // D3D11_FORMAT_SUPPORT bits; absent formats answer E_FAIL
    BOOL extendedNv12SharedTexture = FALSE;
    HRESULT featureQueryResult = S_OK; // what CheckFeatureSupport answers
};

// A device answering ID3D11Device and IDXGIDevice (its adapter reports the LUID). Hand it to a
// DXGI device manager with ResetDevice.
HRESULT CreateFakeD3D11Device(const FakeD3D11DeviceConfig &config, ID3D11Device **device);

// A decoded frame in a texture: an NV12 (or YUY2) 2-D buffer with the given row pitch whose chroma
// plane starts after `textureHeight` rows; it answers IMFDXGIBuffer, and GetResource gives an
// ID3D11Texture2D whose description is width × textureHeight in `format`.
HRESULT CreateMfTextureBuffer(DWORD width, DWORD height, DXGI_FORMAT format, DWORD pitch, DWORD textureHeight,
                              IMFMediaBuffer **buffer);

} // namespace platform
