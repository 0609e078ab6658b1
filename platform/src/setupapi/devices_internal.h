// Helpers shared by the device database and the SetupAPI functions.
#pragma once

#include <string>
#include <vector>

#include <windows.h>

namespace platform
{

// Reads a whole value (type and bytes) from an open key; returns the registry error.
LONG ReadValue(HKEY key, const wchar_t *name, DWORD &type, std::vector<BYTE> &data);

// REG_MULTI_SZ bytes of the strings: each terminated, plus the closing empty string.
std::vector<BYTE> MultiSzBytes(const std::vector<std::wstring> &strings);

} // namespace platform
