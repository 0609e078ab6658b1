/*
 * Serves the library's COM entry points. DllMain registers the trace message formats and provider
 * on attach and unregisters the provider on detach. DllGetClassObject looks the class id up in
 * kClassObjectInit and hands out a CClassFactory, whose CreateInstance builds the transform
 * through CreateTransformInstance. Each factory and each LockServer(TRUE) raises
 * g_serverLockCount, and each transform raises g_objectCount, so DllCanUnloadNow answers S_OK only
 * when both are zero. DllRegisterServer writes the class key under HKEY_LOCAL_MACHINE with an
 * InProcServer32 subkey naming this module and ThreadingModel "Both"; DllUnregisterServer deletes
 * that key tree.
 */
#include "core/dllmain.h"

#include <cwchar>
#include <new>

#include <winreg.h>

#include "core/ZdDMFT.h"
#include "runtime/logging.h"
#include "runtime/registry.h"

// Set on process attach; DllRegisterServer uses it to find this module's file path.
HMODULE g_hModule = nullptr;
volatile LONG g_objectCount = 0;
volatile LONG g_serverLockCount = 0;

namespace
{

// The only table DllGetClassObject searches; with one row, CLSID_ZdDMFT is the only class served.
const CLASS_OBJECT_INIT kClassObjectInit[] = {
    {&CLSID_ZdDMFT, CreateTransformInstance},
};

// The ids 10, 11 and 12 must match the ids passed to TraceInt and TraceInt3 below, together with
// TraceMsgGuidDllMain.
const TRACE_MESSAGE_FORMAT kFormats[] = {
    {TraceMsgGuidDllMain, 10, "<DMFT> Camlumen attached to process %u"},
    {TraceMsgGuidDllMain, 11, "<DMFT> Camlumen detaching from process %u"},
    {TraceMsgGuidDllMain, 12, "<DMFT> DllCanUnloadNow server locks %d, objects %d, hr = 0x%08X"},
};

// The library's start and stop messages: flag 0x01 at a level above 3.
bool GeneralInfoOn()
{
    return TraceEnabled(TRACE_FLAG_GENERAL, TRACE_LEVEL_INFORMATION);
}

// "Software\Classes\CLSID\{9DF42396-2789-44F7-803B-10299788AF04}"
bool FormatClassKeyPath(WCHAR (&path)[MAX_PATH])
{
    // A braced GUID is 38 characters plus the terminator, so 39 fits exactly; StringFromGUID2
    // returns 0 when the buffer is too small.
    WCHAR clsid[39] = {};
    if (StringFromGUID2(CLSID_ZdDMFT, clsid, 39) == 0) return false;
    // swprintf returns a negative value when the text does not fit in MAX_PATH, so a cut path is
    // reported as false.
    return std::swprintf(path, MAX_PATH, L"Software\\Classes\\CLSID\\%ls", clsid) > 0;
}

HRESULT SetDefaultString(HKEY key, LPCWSTR name, const WCHAR *text)
{
    // REG_SZ wants the size in bytes including the terminating null: "Both" gives (4 + 1) * 2 = 10
    // bytes.
    const DWORD bytes = DWORD((std::wcslen(text) + 1) * sizeof(WCHAR));
    LONG err = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(text), bytes);
    return HRESULT_FROM_WIN32(static_cast<uint32_t>(err));
}

// Creates (or opens) parent\subkey, kept in `key`, and sets its default value.
HRESULT CreateKeyWithDefault(HKEY parent, LPCWSTR subkey, const WCHAR *text, KeyHolder &key)
{
    // RegCreateKeyExW also opens a key that already exists, so registering again overwrites the
    // default value instead of failing.
    LONG err = RegCreateKeyExW(parent, subkey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, key.Put(),
                               nullptr);
    HRESULT hr = HRESULT_FROM_WIN32(static_cast<uint32_t>(err));
    if (SUCCEEDED(hr)) hr = SetDefaultString(key.Get(), nullptr, text);
    return hr;
}

} // namespace

BOOL WINAPI DllMain(HINSTANCE hModule, DWORD reason, LPVOID)
{
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        g_hModule = hModule;
        DisableThreadLibraryCalls(hModule);
        // The formats are registered before the provider, so the attach message below already has
        // its format.
        TraceRegisterMessageFormats(kFormats, ULONG(sizeof(kFormats) / sizeof(kFormats[0])));
        RegisterTraceProvider();
        if (GeneralInfoOn()) TraceInt(TraceLogger(), 10, TraceMsgGuidDllMain, GetCurrentProcessId());
        break;
    case DLL_PROCESS_DETACH:
        if (GeneralInfoOn()) TraceInt(TraceLogger(), 11, TraceMsgGuidDllMain, GetCurrentProcessId());
        UnregisterTraceProvider();
        break;
    default:
        break;
    }
    return TRUE;
}

// ---- Class factory ----

CClassFactory::CClassFactory(PFNCREATEINSTANCE pfnCreate) : m_pfnCreate(pfnCreate)
{
    // Each live factory counts as a server lock, so DllCanUnloadNow answers S_FALSE while any
    // factory exists; the destructor gives the count back.
    InterlockedIncrement(&g_serverLockCount);
}

CClassFactory::~CClassFactory()
{
    InterlockedDecrement(&g_serverLockCount);
}

STDMETHODIMP CClassFactory::CreateInstance(IUnknown *pUnkOuter, REFIID riid, void **ppv)
{
    // Aggregation is refused, and the out pointer is cleared first as COM expects.
    if (pUnkOuter) {
        if (ppv) *ppv = nullptr;
        return CLASS_E_NOAGGREGATION;
    }
    return m_pfnCreate(riid, ppv);
}

STDMETHODIMP CClassFactory::LockServer(BOOL fLock)
{
    if (fLock)
        InterlockedIncrement(&g_serverLockCount);
    else
        InterlockedDecrement(&g_serverLockCount);
    return S_OK;
}

HRESULT CreateTransformInstance(REFIID riid, void **ppv)
{
    if (!ppv) {
        LOG_NULLPTR(E_POINTER);
        return E_POINTER;
    }
    *ppv = nullptr;
    // With nothrow, a failed allocation gives null and E_OUTOFMEMORY instead of an exception
    // crossing the COM boundary.
    CZdDMFT *transform = new (std::nothrow) CZdDMFT();
    if (!transform) {
        LOG_NULLPTR(E_OUTOFMEMORY);
        return E_OUTOFMEMORY;
    }
    // Hold a reference across QueryInterface so a refusal frees the object.
    transform->AddRef();
    HRESULT hr = transform->QueryInterface(riid, ppv);
    // Balances the AddRef above, so after a successful QueryInterface the reference it added is
    // the one the caller keeps.
    transform->Release();
    if (FAILED(hr)) LOG_FAILED(hr);
    return hr;
}

// ---- Exports ----

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, void **ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    const CLASS_OBJECT_INIT *entry = nullptr;
    for (const auto &e : kClassObjectInit) {
        if (IsEqualCLSID(*e.pClsid, rclsid)) {
            entry = &e;
            break;
        }
    }
    if (!entry) return CLASS_E_CLASSNOTAVAILABLE;
    // A WRL RuntimeClass starts with one reference. The Release below drops it, leaving only the
    // reference QueryInterface gave. If QueryInterface fails, the factory is destroyed, and its
    // destructor lowers g_serverLockCount again.
    CClassFactory *factory = new (std::nothrow) CClassFactory(entry->pfnCreate);
    if (!factory) return E_OUTOFMEMORY;
    HRESULT hr = factory->QueryInterface(riid, ppv);
    factory->Release();
    return hr;
}

STDAPI DllCanUnloadNow()
{
    // Objects come and go on other threads: read the counts atomically.
    LONG locks = InterlockedCompareExchange(&g_serverLockCount, 0, 0);
    LONG objects = InterlockedCompareExchange(&g_objectCount, 0, 0);
    // S_FALSE tells COM to keep the library loaded.
    HRESULT hr = (locks != 0 || objects != 0) ? S_FALSE : S_OK;
    if (GeneralInfoOn())
        TraceInt3(TraceLogger(), 12, TraceMsgGuidDllMain, uint32_t(locks), uint32_t(objects), uint32_t(hr));
    return hr;
}

STDAPI DllRegisterServer()
{
    WCHAR keyPath[MAX_PATH] = {};
    if (!FormatClassKeyPath(keyPath)) {
        LOG_FAILED(E_UNEXPECTED);
        return E_UNEXPECTED;
    }

    KeyHolder classKey;
    HRESULT hr = CreateKeyWithDefault(HKEY_LOCAL_MACHINE, keyPath, L"ZdDMFT", classKey);
    RETURN_IF_FAILED_LOGGED(hr);

    WCHAR modulePath[MAX_PATH] = {};
    // Clearing the error first means the check below sees only what GetModuleFileNameW reported.
    // When the path is cut, it returns MAX_PATH and sets ERROR_INSUFFICIENT_BUFFER.
    SetLastError(ERROR_SUCCESS);
    DWORD length = GetModuleFileNameW(g_hModule, modulePath, MAX_PATH);
    DWORD lastError = GetLastError();
    if (length == 0 || length >= MAX_PATH || lastError != ERROR_SUCCESS) {
        // A cut path would register a library that does not exist.
        hr = HRESULT_FROM_WIN32(lastError != ERROR_SUCCESS ? lastError : ERROR_INSUFFICIENT_BUFFER);
        LOG_FAILED(hr);
        return hr;
    }

    {
        // Kept in its own scope so this handle is closed before the subkey is opened again below.
        KeyHolder serverKey;
        hr = CreateKeyWithDefault(classKey.Get(), L"InProcServer32", modulePath, serverKey);
        RETURN_IF_FAILED_LOGGED(hr);
    }

    KeyHolder serverKey;
    LONG err = RegOpenKeyExW(classKey.Get(), L"InProcServer32", 0, KEY_ALL_ACCESS, serverKey.Put());
    hr = HRESULT_FROM_WIN32(static_cast<uint32_t>(err));
    if (SUCCEEDED(hr)) hr = SetDefaultString(serverKey.Get(), L"ThreadingModel", L"Both");
    if (FAILED(hr)) LOG_FAILED(hr);
    return hr;
}

STDAPI DllUnregisterServer()
{
    WCHAR keyPath[MAX_PATH] = {};
    if (!FormatClassKeyPath(keyPath)) {
        LOG_FAILED(E_UNEXPECTED);
        return E_UNEXPECTED;
    }
    // RegDeleteTreeW removes the class key together with every subkey, InProcServer32 included.
    LONG err = RegDeleteTreeW(HKEY_LOCAL_MACHINE, keyPath);
    // Success means the class is not registered afterwards: deleted, or never there.
    if (err == ERROR_SUCCESS || err == ERROR_FILE_NOT_FOUND) return S_OK;
    HRESULT hr = HRESULT_FROM_WIN32(static_cast<uint32_t>(err));
    LOG_FAILED(hr);
    return hr;
}
