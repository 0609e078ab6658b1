/*
 * Checks a value's stored type and size before reading it, so a value of another type or size
 * reads as absent.
 */
#include "customize/regvalues.h"

#include "runtime/registry.h"

namespace
{

bool HasShape(HKEY key, LPCWSTR name, DWORD wantType, DWORD wantSize)
{
    // A null key or name fails without a registry call; the query passes no buffer and asks only
    // for the type and size.
    if (!key || !name) return false;
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
    return type == wantType && size == wantSize;
}

} // namespace

bool ReadDwordValue(HKEY key, LPCWSTR name, DWORD *value)
{
    return HasShape(key, name, REG_DWORD, sizeof(DWORD)) && ReadRegistryWord(key, name, value);
}

bool ReadQwordValue(HKEY key, LPCWSTR name, ULONGLONG *value)
{
    return HasShape(key, name, REG_QWORD, sizeof(ULONGLONG)) && ReadRegistryQWord(key, name, value);
}

bool ReadMachineDword(LPCWSTR path, LPCWSTR name, DWORD *value)
{
    KeyHolder key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, key.Put()) != ERROR_SUCCESS) return false;
    return ReadDwordValue(key.Get(), name, value);
}
