// Registry reads of the customer layer that insist on the stored type and size: a value of
// another type or size counts as absent, so no decision rests on a half-read value.
#pragma once

#include <windows.h>

// A REG_DWORD of exactly 4 bytes in an open key (logged as ReadRegistryWord does).
bool ReadDwordValue(HKEY key, LPCWSTR name, DWORD *value);
// A REG_QWORD of exactly 8 bytes.
bool ReadQwordValue(HKEY key, LPCWSTR name, ULONGLONG *value);
// The same under HKEY_LOCAL_MACHINE\<path>; false when the key cannot be opened.
bool ReadMachineDword(LPCWSTR path, LPCWSTR name, DWORD *value);
