/*
 * Drives a decoder-style set-up through the device manager and a texture-backed media buffer. The
 * first test builds a device from a config and installs it with ResetDevice under the manager's
 * token. It then opens a handle and takes the device back from GetVideoService, and checks that
 * format bits, the OPTIONS4 feature, the feature level and the adapter LUID match what the config
 * asked for. The second test checks the texture size and the locked 2D layout of a padded NV12
 * buffer, and that one P010 request is refused.
 */
#include <gtest/gtest.h>

#include <mfapi.h>
#include <platform/d3d.h>
#include <wrl/client.h>

using Microsoft::WRL::ComPtr;

namespace
{

// The road of the decoder set-up: manager → device → format bits, features, adapter LUID.
TEST(MfD3DStandIn, DeviceThroughTheManager)
{
    platform::FakeD3D11DeviceConfig config;
    // The 64-bit LUID splits into HighPart 5 and LowPart 7, which the adapter description is
    // checked against at the end.
    config.adapterLuid = 0x0000000500000007ull;
    config.formatSupport[DXGI_FORMAT_NV12] = D3D11_FORMAT_SUPPORT_RENDER_TARGET | D3D11_FORMAT_SUPPORT_VIDEO_ENCODER;
    config.extendedNv12SharedTexture = TRUE;
    ComPtr<ID3D11Device> device;
    ASSERT_EQ(platform::CreateFakeD3D11Device(config, device.GetAddressOf()), S_OK);
    UINT token = 0;
    ComPtr<IMFDXGIDeviceManager> manager;
    MFCreateDXGIDeviceManager(&token, manager.GetAddressOf());
    ASSERT_EQ(manager->ResetDevice(device.Get(), token), S_OK);
    HANDLE h = nullptr;
    ASSERT_EQ(manager->OpenDeviceHandle(&h), S_OK);
    ComPtr<ID3D11Device> service;
    // The device comes back through the open handle as an ID3D11Device, so the remaining checks
    // read the configured device through the manager rather than directly.
    ASSERT_EQ(manager->GetVideoService(h, IID_PPV_ARGS(service.GetAddressOf())), S_OK);
    UINT bits = 0;
    EXPECT_EQ(service->CheckFormatSupport(DXGI_FORMAT_NV12, &bits), S_OK);
    EXPECT_EQ(bits, UINT(D3D11_FORMAT_SUPPORT_RENDER_TARGET | D3D11_FORMAT_SUPPORT_VIDEO_ENCODER));
    // YUY2 has no entry in formatSupport, so the query fails with E_FAIL instead of returning zero
    // bits.
    EXPECT_EQ(service->CheckFormatSupport(DXGI_FORMAT_YUY2, &bits), E_FAIL);
    D3D11_FEATURE_DATA_D3D11_OPTIONS4 options = {};
    EXPECT_EQ(service->CheckFeatureSupport(D3D11_FEATURE_D3D11_OPTIONS4, &options, sizeof(options)), S_OK);
    EXPECT_TRUE(options.ExtendedNV12SharedTextureSupported);
    EXPECT_EQ(service->GetFeatureLevel(), D3D_FEATURE_LEVEL_11_1);
    ComPtr<IDXGIDevice> dxgi;
    ASSERT_EQ(service->QueryInterface(IID_PPV_ARGS(dxgi.GetAddressOf())), S_OK);
    ComPtr<IDXGIAdapter> adapter;
    ASSERT_EQ(dxgi->GetAdapter(adapter.GetAddressOf()), S_OK);
    DXGI_ADAPTER_DESC desc;
    ASSERT_EQ(adapter->GetDesc(&desc), S_OK);
    EXPECT_EQ(desc.AdapterLuid.LowPart, 7u);
    EXPECT_EQ(desc.AdapterLuid.HighPart, 5);
    manager->CloseDeviceHandle(h);
}

TEST(MfD3DStandIn, TextureBufferHasItsPaddedLayout)
{
    ComPtr<IMFMediaBuffer> buffer;
    // Visible size 1920x1080, with a 2048-byte pitch and 1088 allocated rows.
    ASSERT_EQ(platform::CreateMfTextureBuffer(1920, 1080, DXGI_FORMAT_NV12, 2048, 1088, buffer.GetAddressOf()), S_OK);
    ComPtr<IMFDXGIBuffer> dxgi;
    ASSERT_EQ(buffer.As(&dxgi), S_OK);
    ComPtr<ID3D11Texture2D> texture;
    ASSERT_EQ(dxgi->GetResource(IID_PPV_ARGS(texture.GetAddressOf())), S_OK);
    D3D11_TEXTURE2D_DESC desc;
    texture->GetDesc(&desc);
    EXPECT_EQ(desc.Width, 1920u);
    // The texture takes the padded height of 1088 but keeps the visible width of 1920; the width
    // padding shows only in the pitch.
    EXPECT_EQ(desc.Height, 1088u);
    EXPECT_EQ(desc.Format, DXGI_FORMAT_NV12);
    ComPtr<IMF2DBuffer2> b2;
    ASSERT_EQ(buffer.As(&b2), S_OK);
    BYTE *scan0, *start;
    LONG pitch;
    DWORD length;
    ASSERT_EQ(b2->Lock2DSize(MF2DBuffer_LockFlags_Read, &scan0, &pitch, &start, &length), S_OK);
    EXPECT_EQ(pitch, 2048);
    // Length is pitch times luma rows plus chroma rows: 2048 * (1088 + 540) = 3,334,144, where 540
    // is half of the visible 1080, not of the padded 1088.
    EXPECT_EQ(length, 2048u * (1088 + 540));
    b2->Unlock2D();
    EXPECT_EQ(platform::CreateMfTextureBuffer(16, 16, DXGI_FORMAT_P010, 32, 16, buffer.ReleaseAndGetAddressOf()),
              E_INVALIDARG);
}

} // namespace
