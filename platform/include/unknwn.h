// IUnknown and IClassFactory.
#pragma once

#include "windows.h"

// STDMETHOD declares a virtual method returning HRESULT, STDMETHOD_ takes the return type first;
// the calling-convention macros expand to nothing here.
#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
#define IFACEMETHODIMP STDMETHODIMP
#define IFACEMETHODIMP_(type) STDMETHODIMP_(type)
#define STDAPI extern "C" HRESULT STDAPICALLTYPE
#define STDAPI_(type) extern "C" type STDAPICALLTYPE
// Appended to a declaration, PURE makes the method pure virtual.
#define PURE = 0

DEFINE_GUID(IID_IUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
DEFINE_GUID(IID_IClassFactory, 0x00000001, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

struct IUnknown {
    STDMETHOD(QueryInterface)(REFIID riid, void **ppvObject) PURE;
    STDMETHOD_(ULONG, AddRef)() PURE;
    STDMETHOD_(ULONG, Release)() PURE;

    // The IID comes from the pointer's type: with IAMCameraControl *p, QueryInterface(&p) asks for
    // IID_IAMCameraControl, which needs CAMLUMEN_UUIDOF to have bound that type.
    template <class Q> HRESULT QueryInterface(Q **pp)
    {
        return QueryInterface(__uuidof(Q), reinterpret_cast<void **>(pp));
    }

  protected:
    // Protected, so an object cannot be deleted through an IUnknown pointer; its lifetime is ended
    // through Release.
    virtual ~IUnknown() = default;
};
typedef IUnknown *LPUNKNOWN;
CAMLUMEN_UUIDOF(IUnknown, IID_IUnknown);

struct IClassFactory : public IUnknown {
    STDMETHOD(CreateInstance)(IUnknown *pUnkOuter, REFIID riid, void **ppvObject) PURE;
    STDMETHOD(LockServer)(BOOL fLock) PURE;
};
CAMLUMEN_UUIDOF(IClassFactory, IID_IClassFactory);

// Expands to two arguments, the IID of the pointee's type and the pointer cast to void **, filling
// the riid and ppv parameters of QueryInterface or CreateInstance.
#define IID_PPV_ARGS(pp) __uuidof(**(pp)), reinterpret_cast<void **>(pp)
