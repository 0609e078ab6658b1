/*
 * Gives each test its own registry store file in a fresh temporary directory. The constructor
 * clears injected faults and points the platform registry layer at that file. The destructor
 * clears faults again, restores the previous CAMLUMEN_REGISTRY setting if it was exported, and
 * deletes the directory. The static helpers wrap the registry calls and throw std::runtime_error
 * on failure, so a setup step that fails stops the test. The fixture must be constructed before
 * the helpers are used, so that their writes land in the temporary store.
 */
#include "support/registry_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <platform/registry.h>

namespace testsupport
{

TempRegistry::TempRegistry()
{
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array.
    char tmpl[] = "/tmp/camlumen-reg-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    m_dir = tmpl;
    m_path = m_dir + "/registry.db";
    // Clearing faults first keeps faults injected by an earlier test away from this store.
    platform::ResetRegistryFaults();
    platform::SetRegistryPath(m_path);
}

TempRegistry::~TempRegistry()
{
    platform::ResetRegistryFaults();
    platform::SetRegistryPath("");
    // The environment is touched only if ExportToChildren ran. m_hadEnv tells an unset variable
    // apart from one that held an empty value.
    if (m_exported) {
        if (m_hadEnv)
            setenv("CAMLUMEN_REGISTRY", m_oldEnv.c_str(), 1);
        else
            unsetenv("CAMLUMEN_REGISTRY");
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
}

void TempRegistry::ExportToChildren()
{
    // The old value is saved only on the first export, so a second call does not record the
    // fixture's own path as the previous value.
    if (!m_exported) {
        const char *old = getenv("CAMLUMEN_REGISTRY");
        m_hadEnv = old != nullptr;
        if (old) m_oldEnv = old;
    }
    setenv("CAMLUMEN_REGISTRY", m_path.c_str(), 1);
    m_exported = true;
}

namespace
{
HKEY Create(HKEY root, const wchar_t *key)
{
    HKEY h = nullptr;
    if (RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr) != ERROR_SUCCESS)
        throw std::runtime_error("RegCreateKeyExW failed");
    return h;
}
void Put(HKEY root, const wchar_t *key, const wchar_t *name, DWORD type, const void *data, DWORD size)
{
    HKEY h = Create(root, key);
    // The key is closed before any throw, so a failed write does not leak the handle.
    LONG e = RegSetValueExW(h, name, 0, type, static_cast<const BYTE *>(data), size);
    RegCloseKey(h);
    if (e != ERROR_SUCCESS) throw std::runtime_error("RegSetValueExW failed");
}
} // namespace

HKEY TempRegistry::CreateKey(HKEY root, const wchar_t *key)
{
    return Create(root, key);
}

void TempRegistry::SetDword(HKEY root, const wchar_t *key, const wchar_t *name, DWORD value)
{
    Put(root, key, name, REG_DWORD, &value, sizeof(value));
}

void TempRegistry::SetQword(HKEY root, const wchar_t *key, const wchar_t *name, ULONGLONG value)
{
    Put(root, key, name, REG_QWORD, &value, sizeof(value));
}

void TempRegistry::SetString(HKEY root, const wchar_t *key, const wchar_t *name, const std::wstring &value, DWORD type)
{
    // The size counts the terminating null. For example, L"ab" is written as (2 + 1) *
    // sizeof(WCHAR) bytes.
    Put(root, key, name, type, value.c_str(), DWORD((value.size() + 1) * sizeof(WCHAR)));
}

void TempRegistry::SetBinary(HKEY root, const wchar_t *key, const wchar_t *name, const void *data, DWORD size)
{
    Put(root, key, name, REG_BINARY, data, size);
}

bool TempRegistry::KeyExists(HKEY root, const wchar_t *key)
{
    HKEY h = nullptr;
    if (RegOpenKeyExW(root, key, 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
    RegCloseKey(h);
    return true;
}

DWORD TempRegistry::GetDword(HKEY root, const wchar_t *key, const wchar_t *name, DWORD fallback)
{
    DWORD value = 0, size = sizeof(value);
    // RRF_RT_DWORD accepts only DWORD values, so a missing value or one of another type returns
    // fallback.
    if (RegGetValueW(root, key, name, RRF_RT_DWORD, nullptr, &value, &size) != ERROR_SUCCESS) return fallback;
    return value;
}

bool TempRegistry::ValueExists(HKEY root, const wchar_t *key, const wchar_t *name)
{
    HKEY h = nullptr;
    if (RegOpenKeyExW(root, key, 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
    // The null outputs make this call test only that the value exists.
    LONG e = RegQueryValueExW(h, name, nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(h);
    return e == ERROR_SUCCESS;
}

} // namespace testsupport
