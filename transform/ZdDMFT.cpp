/*
 * Gives the transform its COM identity. QueryInterface answers only IID_IUnknown, AddRef and
 * Release keep an interlocked count, and the last Release deletes the object.
 */
#include "ZdDMFT.h"

#include "logging.h"

CZdDMFT::CZdDMFT() noexcept
{
    FunctionTrace trace("CZdDMFT::CZdDMFT");
}

CZdDMFT::~CZdDMFT()
{
    FunctionTrace trace("CZdDMFT::~CZdDMFT");
}

STDMETHODIMP CZdDMFT::QueryInterface(REFIID riid, void **ppv)
{
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown)) {
        *ppv = static_cast<IUnknown *>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CZdDMFT::AddRef()
{
    return ULONG(InterlockedIncrement(&m_refCount));
}

STDMETHODIMP_(ULONG) CZdDMFT::Release()
{
    LONG count = InterlockedDecrement(&m_refCount);
    // The returned value comes from the decrement and not from the member, because the object may
    // already be freed.
    if (count == 0) delete this;
    return ULONG(count);
}
