// Platform facts the customer layer reads: the desktop orientation and the panel type of the
// display (from the display keys the platform publishes) and certification-test (HLK) runs.
#pragma once

#include <string>

#include <windows.h>

#include "device/extunit.h"

// 0..3 (Windows display-orientation code) of the display attached to the desktop; 0 when
// unknown. Orientations above 3 read as 0.
INT32 GetDisplayOrientation();

// The panel type: the hexadecimal digits (at most four) after "QRV" in the first display key
// name that holds them. False when no name has them.
bool FindPanelType(DWORD *value);
// Writes the panel type to extended-unit control 26 when the unit exists.
void WritePanelType(ExtUnitBase *extendedUnit);

// The certification job folders: $CAMLUMEN_HLK_JOBRUNS and $CAMLUMEN_HLK_ARM_JOBRUNS, else the
// Windows folders under $CAMLUMEN_DRIVE_C; empty when neither is configured.
std::string HlkJobFolder(bool arm);
// True when the folder holds any entry besides "." and ".."; each entry is logged. A folder that
// is not owned by root or this user, or that others may write, is refused (logged, false).
bool FolderHasHlkRun(const std::string &folder, const wchar_t *windowsName);
