// Modules: loading libraries, finding exports, module handles and paths.
#pragma once

#include "windef.h"

typedef INT_PTR(WINAPI *FARPROC)();

// Reasons of a library's entry point.
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

#define LOAD_LIBRARY_AS_DATAFILE 0x00000002
#define LOAD_LIBRARY_AS_IMAGE_RESOURCE 0x00000020
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800

// A module loaded for its resources only has a tagged handle, as on Windows.
#define LDR_IS_DATAFILE(handle) (((ULONG_PTR)(handle)) & (ULONG_PTR)1)
#define LDR_IS_IMAGEMAPPING(handle) (((ULONG_PTR)(handle)) & (ULONG_PTR)2)
#define LDR_IS_RESOURCE(handle) (LDR_IS_IMAGEMAPPING(handle) || LDR_IS_DATAFILE(handle))

DECLARE_HANDLE(HRSRC);

// Resource names and types: a number in the low word of the pointer, or a string.
#ifndef MAKEINTRESOURCEW
#define IS_INTRESOURCE(r) ((((ULONG_PTR)(r)) >> 16) == 0)
#define MAKEINTRESOURCEW(i) ((LPWSTR)((ULONG_PTR)((WORD)(i))))
#define MAKEINTRESOURCE MAKEINTRESOURCEW
#define RT_RCDATA MAKEINTRESOURCEW(10)
#define RT_VERSION MAKEINTRESOURCEW(16)
#define RT_MANIFEST MAKEINTRESOURCEW(24)
#endif

#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x00000001
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004

// A name without a directory is looked up as given, then as lib<name>.so with a ".dll" suffix
// dropped ("Powrprof.dll" -> "libPowrprof.so"). With LOAD_LIBRARY_SEARCH_SYSTEM32 only the
// system library directories are searched and names with a directory are refused.
// With LOAD_LIBRARY_AS_DATAFILE or LOAD_LIBRARY_AS_IMAGE_RESOURCE the file is a PE image read for
// its resources (no code runs; the name is used as given): ERROR_FILE_NOT_FOUND when it is missing,
// ERROR_BAD_EXE_FORMAT when it is no well-formed PE image.
HMODULE LoadLibraryW(LPCWSTR fileName);
HMODULE LoadLibraryExW(LPCWSTR fileName, HANDLE file, DWORD flags);
#define LoadLibrary LoadLibraryW
#define LoadLibraryEx LoadLibraryExW
BOOL FreeLibrary(HMODULE module);
// Loader modules have no exports here for data modules: ERROR_INVALID_HANDLE.
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);

// Resources of a data module. Names and types are MAKEINTRESOURCEW numbers, "#<number>" or
// strings compared without regard to case. FindResourceW takes the neutral language, then US
// English, then the first; FindResourceExW that language only (LANG_NEUTRAL: as FindResourceW).
// The data stays valid until FreeLibrary.
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
HRSRC FindResourceExW(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language);
#define FindResource FindResourceW
#define FindResourceEx FindResourceExW
DWORD SizeofResource(HMODULE module, HRSRC resource);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL resourceData);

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
