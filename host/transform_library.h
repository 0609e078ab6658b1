// The transform library as the pipeline sees it: a module with four COM exports.
#pragma once

#include <string>

#include <objbase.h>
#include <windows.h>

class TransformLibrary
{
  public:
    typedef HRESULT (*PFN_DllGetClassObject)(REFCLSID, REFIID, void **);
    typedef HRESULT (*PFN_DllVoid)();

    TransformLibrary() = default;
    ~TransformLibrary();
    TransformLibrary(const TransformLibrary &) = delete;
    TransformLibrary &operator=(const TransformLibrary &) = delete;

    // Loads the library and finds its exports; on failure `error` says why.
    bool Load(const std::string &path, std::string &error);
    // Load for a camhost command: on failure one line on stderr names the library and why.
    bool LoadOrSay(const std::string &path);
    bool Unload();
    bool Loaded() const { return m_module != nullptr; }
    const std::string &Path() const { return m_path; }

    PFN_DllGetClassObject DllGetClassObject = nullptr;
    PFN_DllVoid DllCanUnloadNow = nullptr;
    PFN_DllVoid DllRegisterServer = nullptr;
    PFN_DllVoid DllUnregisterServer = nullptr;

  private:
    HMODULE m_module = nullptr;
    std::string m_path;
};

// "<dir of this program>/../transform/libCamlumen.so"
std::string DefaultLibraryPath();
// "0x80004005"
std::string HrText(HRESULT hr);
