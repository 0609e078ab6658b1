/*
 * Matches a device's hardware-id property against a fixed table of 21-character USB ids, reading
 * the property only within the byte count it came with.
 */
#include "camera_table.h"

#include <cstring>
#include <cwchar>

const WCHAR *const g_cameraHardwareIds[22] = {
    L"USB\\VID_04F2&PID_B5E2", L"USB\\VID_04F2&PID_B654", L"USB\\VID_064E&PID_C354", L"USB\\VID_064E&PID_3400",
    L"USB\\VID_064E&PID_3401", L"USB\\VID_064E&PID_3402", L"USB\\VID_064E&PID_3403", L"USB\\VID_064E&PID_3404",
    L"USB\\VID_064E&PID_3405", L"USB\\VID_064E&PID_3406", L"USB\\VID_064E&PID_3407", L"USB\\VID_064E&PID_3408",
    L"USB\\VID_064E&PID_3409", L"USB\\VID_064E&PID_340A", L"USB\\VID_064E&PID_340B", L"USB\\VID_064E&PID_340C",
    L"USB\\VID_064E&PID_340D", L"USB\\VID_064E&PID_340E", L"USB\\VID_064E&PID_340F", L"USB\\VID_0408&PID_5251",
    L"USB\\VID_04F2&PID_B645", L"USB\\VID_0408&PID_5456",
};

// Copies the first id one unit at a time and stops at its terminator, at the end of the buffer or
// after 21 units. Only a first id at least 21 units long whose first 21 units equal an entry
// matches, so an id with more text after those 21 units also matches.
bool IsListedCamera(const BYTE *property, size_t bytes, std::span<const WCHAR *const> table)
{
    if (!property) return false;
    // The property buffer is byte-addressed and may be unaligned: copy out the first id.
    WCHAR first[kCameraIdChars];
    size_t available = bytes / sizeof(WCHAR);
    size_t len = 0;
    for (; len < kCameraIdChars && len < available; ++len) {
        std::memcpy(&first[len], property + len * sizeof(WCHAR), sizeof(WCHAR));
        if (first[len] == L'\0') break;
    }
    if (len < kCameraIdChars) return false;
    for (const WCHAR *entry : table) {
        // Entries that are null, or not exactly 21 characters long, are skipped.
        if (entry && std::wcslen(entry) == kCameraIdChars && std::wmemcmp(first, entry, kCameraIdChars) == 0)
            return true;
    }
    return false;
}
