// The service's settings key and its debug lines.
#pragma once

#include <string>

#include <windows.h>

namespace tiltwatch
{

// HKLM\SOFTWARE\BrenvocIT_Kit, REG_BINARY values.
inline constexpr wchar_t kKitKeyPath[] = L"SOFTWARE\\BrenvocIT_Kit";
inline constexpr wchar_t kTraceSwitchValue[] = L"{20D0B5F8-1CBC-4FB1-A082-4B14D2C48C8C}";
inline constexpr wchar_t kVersionStampValue[] = L"{6F40CE72-1B9C-4E32-BEBF-B1C08FE90A08}";
inline constexpr DWORD kVersionStampSize = 255;

// 1 when the value exists; its first `size` bytes (or all of a shorter value) are copied and
// the rest of the buffer is left as it was. *missing tells a value (or key) that is not there
// from one that could not be read.
int ReadKitValue(const wchar_t *name, BYTE *buffer, DWORD size, bool *missing = nullptr);
// Sets the value as REG_BINARY; true on success (callers mostly ignore it).
bool WriteKitValue(const wchar_t *name, const BYTE *data, DWORD size);

// Writes the version stamp: 01 11 09 25 and 251 zero bytes.
void WriteVersionStamp();

// One trace point: the line is written when the first byte of the trace switch is non-zero;
// a missing switch is created as 00 00 and nothing is written.
void TraceLine(const std::wstring &text);
// printf-style (wide format, at most 4,095 characters), then TraceLine.
void TraceFormat(const wchar_t *format, ...);
// Written whatever the switch says (the HID link's open and send lines).
void DebugFormat(const wchar_t *format, ...);
// "===== IN %s =====\r\n" / "===== OUT %s =====\r\n".
void TraceIn(const char *routine);
void TraceOut(const char *routine);

} // namespace tiltwatch
