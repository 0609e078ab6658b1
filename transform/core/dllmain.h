// The library's entry layer: entry point, the four COM exports, the class factory and the
// counts that decide whether the library may be unloaded.
#pragma once

#include <objbase.h>
#include <windows.h>
#include <wrl/implements.h>

// The transform's class id.
DEFINE_GUID(CLSID_ZdDMFT, 0x9DF42396, 0x2789, 0x44F7, 0x80, 0x3B, 0x10, 0x29, 0x97, 0x88, 0xAF, 0x04);
// Message GUID of this unit's trace messages (10 attach, 11 detach, 12 unload query).
DEFINE_GUID(TraceMsgGuidDllMain, 0xD60F9897, 0x8EFD, 0x4DD3, 0x88, 0x3B, 0xE4, 0xC8, 0x4B, 0x2E, 0x02, 0x41);

extern HMODULE g_hModule;
// Live transform objects.
extern volatile LONG g_objectCount;
// Live class factories plus LockServer(TRUE) calls not yet matched.
extern volatile LONG g_serverLockCount;

BOOL WINAPI DllMain(HINSTANCE hModule, DWORD reason, LPVOID reserved);

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, void **ppv);
STDAPI DllCanUnloadNow();
STDAPI DllRegisterServer();
STDAPI DllUnregisterServer();

typedef HRESULT (*PFNCREATEINSTANCE)(REFIID riid, void **ppv);

struct CLASS_OBJECT_INIT {
    const CLSID *pClsid;
    PFNCREATEINSTANCE pfnCreate;
};

// Creates one transform and hands the caller its only reference.
HRESULT CreateTransformInstance(REFIID riid, void **ppv);

// Base of the transform: one raise of g_objectCount per object, lowered when the object is
// gone (also when its construction unwinds).
class CDMFTModuleLifeTimeManager
{
  protected:
    CDMFTModuleLifeTimeManager() { InterlockedIncrement(&g_objectCount); }
    ~CDMFTModuleLifeTimeManager() { InterlockedDecrement(&g_objectCount); }
    CDMFTModuleLifeTimeManager(const CDMFTModuleLifeTimeManager &) = delete;
    CDMFTModuleLifeTimeManager &operator=(const CDMFTModuleLifeTimeManager &) = delete;
};

class CClassFactory : public Microsoft::WRL::RuntimeClass<IClassFactory>
{
  public:
    explicit CClassFactory(PFNCREATEINSTANCE pfnCreate);

    STDMETHOD(CreateInstance)(IUnknown *pUnkOuter, REFIID riid, void **ppv) override;
    STDMETHOD(LockServer)(BOOL fLock) override;

  protected:
    ~CClassFactory() override;

  private:
    PFNCREATEINSTANCE m_pfnCreate;
};
