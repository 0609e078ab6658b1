// The DXGI device manager stand-in: holds the device the pipeline hands it.
#include <mutex>
#include <new>
#include <set>

#include <mfapi.h>

#include "attributes.h"
#include <wrl/implements.h>

namespace mfimpl
{

using Microsoft::WRL::ChainInterfaces;
using Microsoft::WRL::RuntimeClass;
namespace
{

// Hands out integer handles to the one device set through ResetDevice. A reset clears every
// handle, so callers must open a new one after each reset.
class CDXGIDeviceManager final : public RuntimeClass<IMFDXGIDeviceManager>
{
  public:
    explicit CDXGIDeviceManager(UINT token) : m_token(token) {}

    STDMETHODIMP CloseDeviceHandle(HANDLE h) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Closing an unknown or already-closed handle returns E_HANDLE.
        return m_handles.erase(reinterpret_cast<uintptr_t>(h)) ? S_OK : E_HANDLE;
    }
    STDMETHODIMP GetVideoService(HANDLE h, REFIID riid, void **pp) override
    {
        if (!pp) return E_POINTER;
        *pp = nullptr;
        IUnknown *device = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (!m_handles.count(reinterpret_cast<uintptr_t>(h))) return E_HANDLE;
            if (!m_device) return MF_E_DXGI_DEVICE_NOT_INITIALIZED;
            // Takes its own reference under the lock and queries outside it, so a concurrent
            // ResetDevice cannot release the device during the query.
            device = m_device;
            device->AddRef();
        }
        HRESULT hr = device->QueryInterface(riid, pp);
        device->Release();
        return hr;
    }
    // The blocking flag is ignored. Locking only checks the handle and returns the device the way
    // GetVideoService does.
    STDMETHODIMP LockDevice(HANDLE h, REFIID riid, void **pp, BOOL) override { return GetVideoService(h, riid, pp); }
    STDMETHODIMP OpenDeviceHandle(HANDLE *ph) override
    {
        if (!ph) return E_POINTER;
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_device) return MF_E_DXGI_DEVICE_NOT_INITIALIZED;
        // Handles count up from 1 and are never reused, so a handle cleared by a reset stays
        // invalid.
        uintptr_t h = m_next++;
        m_handles.insert(h);
        *ph = reinterpret_cast<HANDLE>(h);
        return S_OK;
    }
    STDMETHODIMP ResetDevice(IUnknown *device, UINT token) override
    {
        if (!device) return E_INVALIDARG;
        // The token must be the one MFCreateDXGIDeviceManager returned for this manager.
        if (token != m_token) return E_INVALIDARG;
        // Doing AddRef before the swap and Release after unlocking keeps a device alive when it is
        // passed in again. It also runs any final release outside the lock.
        device->AddRef();
        IUnknown *old;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            old = m_device;
            m_device = device;
            m_handles.clear();
        }
        if (old) old->Release();
        return S_OK;
    }
    STDMETHODIMP TestDevice(HANDLE h) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // After a reset, every old handle reports MF_E_DXGI_NEW_VIDEO_DEVICE.
        return m_handles.count(reinterpret_cast<uintptr_t>(h)) ? S_OK : MF_E_DXGI_NEW_VIDEO_DEVICE;
    }
    STDMETHODIMP UnlockDevice(HANDLE h, BOOL) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_handles.count(reinterpret_cast<uintptr_t>(h)) ? S_OK : E_HANDLE;
    }

  private:
    ~CDXGIDeviceManager() override
    {
        if (m_device) m_device->Release();
    }
    std::mutex m_lock;
    UINT m_token;
    IUnknown *m_device = nullptr;
    std::set<uintptr_t> m_handles;
    uintptr_t m_next = 1;
};

// Gives each manager a distinct token. A token is used up even when the allocation that follows
// fails.
std::atomic<UINT> g_nextToken{1};

} // namespace
} // namespace mfimpl

HRESULT MFCreateDXGIDeviceManager(UINT *resetToken, IMFDXGIDeviceManager **ppDeviceManager)
{
    if (!resetToken || !ppDeviceManager) return E_POINTER;
    UINT token = mfimpl::g_nextToken++;
    *ppDeviceManager = new (std::nothrow) mfimpl::CDXGIDeviceManager(token);
    if (!*ppDeviceManager) return E_OUTOFMEMORY;
    *resetToken = token;
    return S_OK;
}
