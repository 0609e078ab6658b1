// The camera's identity from its device-interface path.
#pragma once

#include <string>

#include <windows.h>

// Exactly four hex digits (any case) at `pos`, inside the text; `out` is written only on success.
bool FourHex(const std::wstring &text, size_t pos, USHORT *out);

// USB VID and PID after "VID_" and "PID_" (any case), exactly four hex digits each; both
// outputs are written, or neither.
void ParseVidPid(USHORT *vid, USHORT *pid, LPCWSTR path);

// A key for the physical camera rather than one of its interfaces, so every interface of a
// composite camera ends up with the same text (upper case); empty for an unexpected path.
std::wstring ExtractHardwareId(LPCWSTR path);
