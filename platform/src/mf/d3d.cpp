// Graphics-device and video-memory frame stand-ins.
#include <cwchar>
#include <map>
#include <mutex>
#include <new>

#include <mfapi.h>
#include <platform/d3d.h>
#include <platform/mf.h>

#include "attributes.h"
#include <wrl/implements.h>

namespace mfimpl
{

using Microsoft::WRL::ChainInterfaces;
using Microsoft::WRL::RuntimeClass;
namespace
{

// Reports a description for a device's adapter. GetDesc zeroes the whole structure, then fills in
// only the name and the LUID given at construction.
class CFakeAdapter final : public RuntimeClass<IDXGIAdapter>
{
  public:
    explicit CFakeAdapter(uint64_t luid) : m_luid(luid) {}
    STDMETHODIMP GetDesc(DXGI_ADAPTER_DESC *pDesc) override
    {
        if (!pDesc) return E_INVALIDARG;
        *pDesc = {};
        const wchar_t name[] = L"Camlumen stand-in adapter";
        // Copies the fixed name together with its terminating zero, because the array's element
        // count includes it. The rest of Description stays zero from the line above.
        std::wmemcpy(pDesc->Description, name, sizeof(name) / sizeof(name[0]));
        // Splits the 64-bit value across the two LUID halves. For example, 0x0000000100000002
        // gives LowPart 2 and HighPart 1.
        pDesc->AdapterLuid.LowPart = DWORD(m_luid);
        pDesc->AdapterLuid.HighPart = LONG(m_luid >> 32);
        return S_OK;
    }

  private:
    ~CFakeAdapter() override = default;
    uint64_t m_luid;
};

// Answers capability queries from a FakeD3D11DeviceConfig copied at construction, so later changes
// to the caller's config never reach the device.
class CFakeDevice final : public RuntimeClass<ID3D11Device, IDXGIDevice>
{
  public:
    explicit CFakeDevice(const platform::FakeD3D11DeviceConfig &config) : m_config(config) {}
    STDMETHODIMP CheckFormatSupport(DXGI_FORMAT format, UINT *pFormatSupport) override
    {
        if (!pFormatSupport) return E_INVALIDARG;
        *pFormatSupport = 0;
        // A format missing from the map fails with E_FAIL and leaves the output zeroed, so a
        // caller that reads it anyway sees no support bits.
        auto it = m_config.formatSupport.find(format);
        if (it == m_config.formatSupport.end()) return E_FAIL;
        *pFormatSupport = it->second;
        return S_OK;
    }
    STDMETHODIMP CheckFeatureSupport(D3D11_FEATURE feature, void *data, UINT size) override
    {
        // A configured failure is returned first, ahead of any argument check, so every feature
        // query then fails with that same result.
        if (FAILED(m_config.featureQueryResult)) return m_config.featureQueryResult;
        // Only the OPTIONS4 query is answered, and its data must be exactly the size of that
        // structure.
        if (feature != D3D11_FEATURE_D3D11_OPTIONS4) return E_INVALIDARG;
        if (!data || size != sizeof(D3D11_FEATURE_DATA_D3D11_OPTIONS4)) return E_INVALIDARG;
        static_cast<D3D11_FEATURE_DATA_D3D11_OPTIONS4 *>(data)->ExtendedNV12SharedTextureSupported =
            m_config.extendedNv12SharedTexture;
        return S_OK;
    }
    STDMETHODIMP_(D3D_FEATURE_LEVEL) GetFeatureLevel() override { return m_config.featureLevel; }
    STDMETHODIMP GetAdapter(IDXGIAdapter **pAdapter) override
    {
        if (!pAdapter) return E_INVALIDARG;
        *pAdapter = new (std::nothrow) CFakeAdapter(m_config.adapterLuid);
        return *pAdapter ? S_OK : E_OUTOFMEMORY;
    }

  private:
    ~CFakeDevice() override = default;
    platform::FakeD3D11DeviceConfig m_config;
};

// Holds only the description it was built with. GetDesc copies it out and ignores a null pointer.
class CFakeTexture final : public RuntimeClass<ID3D11Texture2D>
{
  public:
    explicit CFakeTexture(const D3D11_TEXTURE2D_DESC &desc) : m_desc(desc) {}
    STDMETHODIMP_(void) GetDesc(D3D11_TEXTURE2D_DESC *pDesc) override
    {
        if (pDesc) *pDesc = m_desc;
    }

  private:
    ~CFakeTexture() override = default;
    D3D11_TEXTURE2D_DESC m_desc;
};

// A pitched frame buffer that also answers IMFDXGIBuffer with its texture.
class CTextureBuffer final
    : public RuntimeClass<IMFMediaBuffer, ChainInterfaces<IMF2DBuffer2, IMF2DBuffer>, IMFDXGIBuffer>
{
  public:
    // Takes over the caller's references to all three objects without adding its own. The
    // destructor releases them.
    CTextureBuffer(IMFMediaBuffer *inner, IMF2DBuffer2 *inner2D, ID3D11Texture2D *texture)
        : m_inner(inner), m_inner2D(inner2D), m_texture(texture)
    {
    }

    // The IMFMediaBuffer and IMF2DBuffer2 methods forward unchanged to the inner buffer, so
    // locking, lengths and copies behave exactly as the inner 2-D buffer defines them.
    STDMETHODIMP Lock(BYTE **p, DWORD *max, DWORD *cur) override { return m_inner->Lock(p, max, cur); }
    STDMETHODIMP Unlock() override { return m_inner->Unlock(); }
    STDMETHODIMP GetCurrentLength(DWORD *p) override { return m_inner->GetCurrentLength(p); }
    STDMETHODIMP SetCurrentLength(DWORD n) override { return m_inner->SetCurrentLength(n); }
    STDMETHODIMP GetMaxLength(DWORD *p) override { return m_inner->GetMaxLength(p); }

    STDMETHODIMP Lock2D(BYTE **s, LONG *p) override { return m_inner2D->Lock2D(s, p); }
    STDMETHODIMP Unlock2D() override { return m_inner2D->Unlock2D(); }
    STDMETHODIMP GetScanline0AndPitch(BYTE **s, LONG *p) override { return m_inner2D->GetScanline0AndPitch(s, p); }
    STDMETHODIMP IsContiguousFormat(BOOL *p) override { return m_inner2D->IsContiguousFormat(p); }
    STDMETHODIMP GetContiguousLength(DWORD *p) override { return m_inner2D->GetContiguousLength(p); }
    STDMETHODIMP ContiguousCopyTo(BYTE *d, DWORD n) override { return m_inner2D->ContiguousCopyTo(d, n); }
    STDMETHODIMP ContiguousCopyFrom(const BYTE *s, DWORD n) override { return m_inner2D->ContiguousCopyFrom(s, n); }
    STDMETHODIMP Lock2DSize(MF2DBuffer_LockFlags f, BYTE **s, LONG *p, BYTE **b, DWORD *n) override
    {
        return m_inner2D->Lock2DSize(f, s, p, b, n);
    }
    STDMETHODIMP Copy2DTo(IMF2DBuffer2 *d) override { return m_inner2D->Copy2DTo(d); }

    // Hands out the texture through QueryInterface, so the caller receives its own reference to
    // whichever interface it asks for.
    STDMETHODIMP GetResource(REFIID riid, LPVOID *ppv) override { return m_texture->QueryInterface(riid, ppv); }
    STDMETHODIMP GetSubresourceIndex(UINT *p) override
    {
        if (!p) return E_POINTER;
        *p = 0;
        return S_OK;
    }
    STDMETHODIMP GetUnknown(REFIID key, REFIID riid, LPVOID *ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // Reads and changes of the attached objects all take m_lock, so they may come from several
        // threads.
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_data.find(key);
        if (it == m_data.end()) return MF_E_NOT_FOUND;
        return it->second->QueryInterface(riid, ppv);
    }
    STDMETHODIMP SetUnknown(REFIID key, IUnknown *value) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Setting a key that is already present releases the old object first. A null value only
        // removes the entry.
        auto it = m_data.find(key);
        if (it != m_data.end()) {
            it->second->Release();
            m_data.erase(it);
        }
        if (value) {
            value->AddRef();
            m_data[key] = value;
        }
        return S_OK;
    }

  private:
    ~CTextureBuffer() override
    {
        // Attached objects are released before the inner buffers and the texture.
        for (auto &kv : m_data)
            kv.second->Release();
        m_inner2D->Release();
        m_inner->Release();
        m_texture->Release();
    }
    IMFMediaBuffer *m_inner;
    IMF2DBuffer2 *m_inner2D;
    ID3D11Texture2D *m_texture;
    std::mutex m_lock;
    // Objects stored by SetUnknown, each with one reference held by this buffer.
    std::map<GUID, IUnknown *> m_data;
};

} // namespace
} // namespace mfimpl

namespace platform
{

HRESULT CreateFakeD3D11Device(const FakeD3D11DeviceConfig &config, ID3D11Device **device)
{
    if (!device) return E_POINTER;
    *device = new (std::nothrow) mfimpl::CFakeDevice(config);
    return *device ? S_OK : E_OUTOFMEMORY;
}

// Wraps a pitched NV12 or YUY2 buffer so it also reports a decoder-bound texture. Any other format
// fails with E_INVALIDARG before anything is allocated.
HRESULT CreateMfTextureBuffer(DWORD width, DWORD height, DXGI_FORMAT format, DWORD pitch, DWORD textureHeight,
                              IMFMediaBuffer **buffer)
{
    if (!buffer) return E_POINTER;
    *buffer = nullptr;
    DWORD fourcc = 0;
    if (format == DXGI_FORMAT_NV12) {
        fourcc = MAKEFOURCC('N', 'V', '1', '2');
    } else if (format == DXGI_FORMAT_YUY2) {
        fourcc = MAKEFOURCC('Y', 'U', 'Y', '2');
    } else {
        return E_INVALIDARG;
    }
    IMFMediaBuffer *inner = nullptr;
    HRESULT hr = CreateMf2DBufferWithLayout(width, height, fourcc, pitch, textureHeight, &inner);
    if (FAILED(hr)) return hr;
    IMF2DBuffer2 *inner2D = nullptr;
    hr = inner->QueryInterface(IID_IMF2DBuffer2, reinterpret_cast<void **>(&inner2D));
    if (FAILED(hr)) {
        inner->Release();
        return hr;
    }
    D3D11_TEXTURE2D_DESC desc = {};
    desc.Width = width;
    // The texture is at least as tall as the frame. For example, height 1080 with textureHeight
    // 1088 gives 1088, while textureHeight 0 gives 1080.
    desc.Height = textureHeight < height ? height : textureHeight;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = format;
    desc.SampleDesc = {1, 0};
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_DECODER;
    auto *texture = new (std::nothrow) mfimpl::CFakeTexture(desc);
    // The wrapper is built only when the texture was allocated. If either allocation fails, every
    // object made so far is released.
    auto *wrapped = texture ? new (std::nothrow) mfimpl::CTextureBuffer(inner, inner2D, texture) : nullptr;
    if (!wrapped) {
        if (texture) texture->Release();
        inner2D->Release();
        inner->Release();
        return E_OUTOFMEMORY;
    }
    *buffer = static_cast<IMFMediaBuffer *>(wrapped);
    return S_OK;
}

} // namespace platform
