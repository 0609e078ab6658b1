// The hardware ids Camscout looks for, and the test of one device's hardware-id property.
#pragma once

#include <cstddef>
#include <span>

#include <windows.h>

// Every entry is exactly this long: USB\VID_vvvv&PID_pppp.
inline constexpr size_t kCameraIdChars = 21;

extern const WCHAR *const g_cameraHardwareIds[22];

// True when the first id of a hardware-id multi-string begins with one of the table's entries.
// Only the `bytes` the property call returned are read: a short or unterminated property matches
// nothing it does not hold.
bool IsListedCamera(const BYTE *property, size_t bytes, std::span<const WCHAR *const> table);
inline bool IsListedCamera(const BYTE *property, size_t bytes)
{
    return IsListedCamera(property, bytes, g_cameraHardwareIds);
}
