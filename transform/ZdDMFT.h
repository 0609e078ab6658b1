// The transform object. This is its COM shell: identity, reference count and object count.
//
// Contract with the class factory (CreateTransformInstance):
// - constructed with new (std::nothrow) and no arguments; the constructor never throws;
// - the reference count starts at 0; QueryInterface(IID_IUnknown) succeeds and AddRefs;
// - the last Release deletes the object;
// - it derives from CDMFTModuleLifeTimeManager, which keeps g_objectCount.
#pragma once

#include <objbase.h>
#include <windows.h>

#include "dllmain.h"

class CZdDMFT : public IUnknown, public CDMFTModuleLifeTimeManager
{
  public:
    CZdDMFT() noexcept;

    STDMETHOD(QueryInterface)(REFIID riid, void **ppv) override;
    STDMETHOD_(ULONG, AddRef)() override;
    STDMETHOD_(ULONG, Release)() override;

  protected:
    ~CZdDMFT() override;

  private:
    volatile LONG m_refCount = 0;
};
