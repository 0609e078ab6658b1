// Registry value helpers and the per-camera keys.
//
// The library touches the registry only through the value helpers below (one value per call,
// on a key already open), so every access is logged the same way. A camera's keys live in the
// service account's hive (S-1-5-19), one folder per VID/PID and instance with its Device
// Parameters below; the other half of an RGB/IR module gets a twin key.
#pragma once

#include <string>

#include <windows.h>

#include "platform/handles.h"

// Key path pieces.
#define ZDR_LOCAL_SERVICE_SOFTWARE_KEY L"S-1-5-19\\SOFTWARE\\Zendari"
#define ZDR_DMFT_KEY L"DMFT"
#define ZDR_DEBUG_KEY L"SOFTWARE\\Zendari\\DMFT"
#define ZDR_DEVICE_PARAMETERS_KEY L"Device Parameters"
#define ZDR_SAVE_PROPERTY_KEY L"ZdrSaveProperty"
#define ZDR_HEALTH_KEY L"ZdrHealth"
#define ZDR_USB_ENUM_KEY L"SYSTEM\\CurrentControlSet\\Enum\\USB"

// Closes a key once, when it was opened.
using KeyHolder = platform::UniqueKey;

// Value helpers. Names are wide; a null key (or, where stated, name) does nothing.
void WriterRegistryWord(HKEY hKey, LPCWSTR name, DWORD value);
BOOL ReadRegistryWord(HKEY hKey, LPCWSTR name, DWORD *value);
void WriterRegistryQWord(HKEY hKey, LPCWSTR name, ULONGLONG value);
BOOL ReadRegistryQWord(HKEY hKey, LPCWSTR name, ULONGLONG *value);
// Pass no name to set the key's default value.
void WriteRegistrySZ(HKEY hKey, LPCWSTR name, LPCWSTR value);
// Reads a string into `buffer` of `capacity` characters; the text is always terminated, and a
// value that does not fit (terminator included) fails the read.
BOOL ReadRegistrySZ(HKEY hKey, LPCWSTR name, LPWSTR buffer, DWORD capacity = MAX_PATH);
// TRUE when the value was written.
BOOL WriteRegistryBinary(HKEY hKey, LPCWSTR name, const BYTE *data, DWORD size);
// `*size` in: the buffer's size; out: bytes read, or the needed size when the buffer is short.
BOOL ReadRegistryBinary(HKEY hKey, LPCWSTR name, BYTE *buffer, DWORD *size);
BOOL GetRegistryBinarySize(HKEY hKey, LPCWSTR name, DWORD *size);

// The per-camera segments cut from an upper-cased device path.
struct CameraKeySegments {
    std::wstring vidPid;   // the 23 characters after the first '#' (fewer when the path ends sooner)
    std::wstring instance; // between the second and the third '#'
    std::wstring vidPid2;  // companion segments; empty when the camera has none
    std::wstring instance2;
};

// Upper-cases ASCII letters in place.
void UpperCaseAscii(WCHAR *text);
// Cuts the segments; false for a path without "VID_", with fewer than three '#', with an empty
// segment or one holding a '\'.
bool CutCameraKeySegments(const std::wstring &upperPath, CameraKeySegments *segments);

// Per-camera keys. `devicePath` is upper-cased in place. The returned keys belong to the caller.
BOOL InitSoftwareKey(WCHAR *devicePath, HKEY *saveKey, HKEY *saveKey2);
BOOL InitCrashDetectKey(WCHAR *devicePath, HKEY *healthKey);
BOOL InitHardwareKey(WCHAR *devicePath, HKEY *saveKey, HKEY *saveKey2);
BOOL DeleteCrashDetectKey();

// One switch of the machine-wide debug key: TRUE when it exists and is not zero. Without the
// key the output is left as it was; otherwise it receives the value (0 when unreadable).
BOOL ReadDebugRegistryWord(LPCWSTR name, DWORD *value);

// The last device path given to InitSoftwareKey/InitHardwareKey (for logs and tests).
std::wstring LastDevicePath();
