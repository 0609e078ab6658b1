// Modules: loading libraries, finding exports, module handles and paths.
#pragma once

#include "windef.h"

typedef INT_PTR(WINAPI *FARPROC)();

// Reasons of a library's entry point.
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800

#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x00000001
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004

// A name without a directory is looked up as given, then as lib<name>.so with a ".dll" suffix
// dropped ("Powrprof.dll" -> "libPowrprof.so"). With LOAD_LIBRARY_SEARCH_SYSTEM32 only the
// system library directories are searched and names with a directory are refused.
HMODULE LoadLibraryW(LPCWSTR fileName);
HMODULE LoadLibraryExW(LPCWSTR fileName, HANDLE file, DWORD flags);
#define LoadLibrary LoadLibraryW
#define LoadLibraryEx LoadLibraryExW
BOOL FreeLibrary(HMODULE module);
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);

// A module already loaded in the process (null name: the program); no reference is taken.
HMODULE GetModuleHandleW(LPCWSTR moduleName);
#define GetModuleHandle GetModuleHandleW
BOOL GetModuleHandleExW(DWORD flags, LPCWSTR moduleNameOrAddress, HMODULE *module);

// Full path of the module (null: the program). Truncated to `size` characters with
// ERROR_INSUFFICIENT_BUFFER and a return of `size`, as on Windows; 0 on failure.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);
#define GetModuleFileName GetModuleFileNameW

// Shared objects get no thread notifications; kept for the entry point's call.
BOOL DisableThreadLibraryCalls(HMODULE module);
