// Basic Windows types. LONG and DWORD are 32-bit as on Windows (not the LP64 long).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cwchar>

#include "winerror.h"

// BOOLEAN is one byte while BOOL below is a 32-bit int; CHAR is plain char, whose signedness is
// the compiler's, and CHAR_SIGNED is the explicitly signed byte.
typedef uint8_t BYTE, UCHAR, UINT8, BOOLEAN;
typedef int8_t CHAR_SIGNED, INT8;
typedef char CHAR, CCHAR;
typedef uint16_t WORD, USHORT, UINT16;
typedef int16_t SHORT, INT16;
// Fixed-width types keep DWORD, ULONG and LONG at 32 bits even where the platform's long is 64
// bits.
typedef uint32_t DWORD, ULONG, UINT, UINT32, DWORD32;
typedef int32_t LONG, INT, INT32, BOOL;
typedef uint64_t DWORD64, ULONG64, UINT64, ULONGLONG, DWORDLONG, QWORD;
typedef int64_t LONG64, INT64, LONGLONG;
// These follow pointer width, so SIZE_T, WPARAM and LPARAM are 64-bit on a 64-bit build.
typedef uintptr_t UINT_PTR, ULONG_PTR, DWORD_PTR, SIZE_T, WPARAM;
typedef intptr_t INT_PTR, LONG_PTR, SSIZE_T, LPARAM, LRESULT;
typedef float FLOAT;
typedef double DOUBLE;
typedef wchar_t WCHAR;
typedef void VOID;
// HANDLE is an untyped void pointer, so any pointer converts to it implicitly; the DECLARE_HANDLE
// types below are distinct types.
typedef void *PVOID, *LPVOID, *HANDLE;
typedef const void *LPCVOID, *PCVOID;
typedef HANDLE *PHANDLE, *LPHANDLE;
typedef BYTE *PBYTE, *LPBYTE;
typedef WORD *PWORD, *LPWORD;
typedef DWORD *PDWORD, *LPDWORD;
typedef LONG *PLONG, *LPLONG;
typedef ULONG *PULONG;
typedef UINT *PUINT;
typedef UINT32 *PUINT32;
typedef UINT64 *PUINT64;
typedef LONGLONG *PLONGLONG;
typedef ULONGLONG *PULONGLONG;
typedef BOOL *PBOOL, *LPBOOL;
typedef CHAR *PSTR, *LPSTR, *PCHAR;
typedef const CHAR *PCSTR, *LPCSTR;
typedef WCHAR *PWSTR, *LPWSTR, *PWCHAR;
typedef const WCHAR *PCWSTR, *LPCWSTR;
typedef SIZE_T *PSIZE_T;
typedef DWORD LCID;
typedef LONG NTSTATUS;
typedef HRESULT *PHRESULT;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define CONST const
#define WINAPI
#define CALLBACK
#define APIENTRY
#define STDAPICALLTYPE
#define STDMETHODCALLTYPE
#define __stdcall
#define __cdecl
#define _In_
#define _In_opt_
#define _Out_
#define _Out_opt_
#define _Inout_
#define _Inout_opt_
#define _Outptr_
#define _COM_Outptr_
#define UNREFERENCED_PARAMETER(p) ((void)(p))

#define MAX_PATH 260
#define INFINITE 0xFFFFFFFF
// All bits set, which is not the null pointer: a test against one of the two does not catch the
// other.
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)

// a becomes the low byte and b the high byte, each masked to 8 bits: MAKEWORD(0x34, 0x12) is
// 0x1234.
#define MAKEWORD(a, b) ((WORD)(((BYTE)((a)&0xff)) | ((WORD)((BYTE)((b)&0xff))) << 8))
// MAKELONG(0x5678, 0x1234) is 0x12345678; the result is cast to signed LONG, so a high word of
// 0x8000 or more gives a negative value.
#define MAKELONG(a, b) ((LONG)(((WORD)((a)&0xffff)) | ((DWORD)((WORD)((b)&0xffff))) << 16))
// LOWORD(0x12345678) is 0x5678 and HIWORD gives 0x1234; the cast through DWORD_PTR lets these take
// pointers and LPARAMs.
#define LOWORD(l) ((WORD)(((DWORD_PTR)(l)) & 0xffff))
#define HIWORD(l) ((WORD)((((DWORD_PTR)(l)) >> 16) & 0xffff))
#define LOBYTE(w) ((BYTE)(((DWORD_PTR)(w)) & 0xff))
#define HIBYTE(w) ((BYTE)((((DWORD_PTR)(w)) >> 8) & 0xff))

// Each handle type becomes a pointer to its own dummy struct, so an HWND is not accepted where an
// HKEY is expected without a cast.
#define DECLARE_HANDLE(name)                                                                                           \
    struct name##__ {                                                                                                  \
        int unused;                                                                                                    \
    };                                                                                                                 \
    typedef struct name##__ *name
DECLARE_HANDLE(HINSTANCE);
typedef HINSTANCE HMODULE;
DECLARE_HANDLE(HWND);
DECLARE_HANDLE(HKEY);
typedef HKEY *PHKEY;
DECLARE_HANDLE(HDEVNOTIFY_);
// Unlike the DECLARE_HANDLE types, these are plain void pointers, so the compiler does not tell
// them apart from each other or from HANDLE.
typedef PVOID HDEVNOTIFY;
typedef PVOID HPOWERNOTIFY;
typedef HANDLE HLOCAL, HGLOBAL;

// Two views of one 64-bit value: with QuadPart 0x100000002, u.LowPart is 2 and u.HighPart is 1,
// which holds because the low half is declared first on a little-endian target.
typedef union _LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

typedef union _ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    ULONGLONG QuadPart;
} ULARGE_INTEGER, *PULARGE_INTEGER;

// The 64-bit count is split into two DWORDs: the full value is (ULONGLONG)dwHighDateTime << 32 |
// dwLowDateTime.
typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;

typedef struct _SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
} SYSTEMTIME, *PSYSTEMTIME, *LPSYSTEMTIME;

// Edges, not a size: width is right - left, so left 10 and right 30 give 20.
typedef struct tagRECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
} RECT, *PRECT, *LPRECT;

typedef struct tagPOINT {
    LONG x;
    LONG y;
} POINT, *PPOINT;

typedef struct tagSIZE {
    LONG cx;
    LONG cy;
} SIZE, *PSIZE;

typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;
