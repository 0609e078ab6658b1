// The chip maker's custom property set and the laptop maker's capability set.
#pragma once

#include <windows.h>
#include <guiddef.h>

DEFINE_GUID(KSPROPSETID_ZendariCustom, 0xF1CAFC1D, 0xD7D6, 0x400F, 0xA7, 0xFD, 0x96, 0x71, 0x5E, 0x0B, 0xD9, 0x59);
DEFINE_GUID(KSPROPSETID_TamselCapability, 0xF6ECBC12, 0xBDB9, 0x4A40, 0xAA, 0x73, 0x57, 0xEA, 0xA9, 0xDA, 0x71, 0xC7);

constexpr ULONG kCustomMirror = 0, kCustomFlip = 1, kCustomRotation = 21, kCustomFaceRects = 22, kCustomFrameRate = 39,
                kCustomDarkFrame = 40;

// The size test of the callbacks that answer a fixed reply: logs the callback's "enter" line;
// a buffer shorter than `needed` gets `needed` in bytes returned, the "more data" line and
// ERROR_MORE_DATA.
HRESULT LegacySizeCheck(const char *name, ULONG dataLength, ULONG needed, ULONG *bytesReturned);
