// A fresh registry store in a temporary folder for one test; the process goes back to its
// previous store (and loses injected faults) when the fixture ends.
#pragma once

#include <string>

#include <windows.h>

namespace testsupport
{

class TempRegistry
{
  public:
    TempRegistry();
    ~TempRegistry();
    TempRegistry(const TempRegistry &) = delete;
    TempRegistry &operator=(const TempRegistry &) = delete;

    const std::string &Dir() const { return m_dir; }
    const std::string &Path() const { return m_path; }
    // Exports CAMLUMEN_REGISTRY so child programs use the same store.
    void ExportToChildren();

    // Small builders for arranging a store. CreateKey opens (creating) a key the caller closes.
    static HKEY CreateKey(HKEY root, const wchar_t *key);
    static void SetDword(HKEY root, const wchar_t *key, const wchar_t *name, DWORD value);
    static void SetQword(HKEY root, const wchar_t *key, const wchar_t *name, ULONGLONG value);
    static void SetString(HKEY root, const wchar_t *key, const wchar_t *name, const std::wstring &value,
                          DWORD type = REG_SZ);
    static void SetBinary(HKEY root, const wchar_t *key, const wchar_t *name, const void *data, DWORD size);
    static bool KeyExists(HKEY root, const wchar_t *key);
    // The value's DWORD, or `fallback` when it is missing.
    static DWORD GetDword(HKEY root, const wchar_t *key, const wchar_t *name, DWORD fallback = 0xDEADBEEF);
    static bool ValueExists(HKEY root, const wchar_t *key, const wchar_t *name);

  private:
    std::string m_dir;
    std::string m_path;
    std::string m_oldEnv;
    bool m_hadEnv = false;
    bool m_exported = false;
};

} // namespace testsupport
