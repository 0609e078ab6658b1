// The background-blur control: the BIOS check that offers it and the vendor commands that switch
// the module's background segmentation.
#pragma once

#include <string>
#include <vector>

#include <windows.h>

#include "device/extunit.h"

// True when the vendor is "Tamsel" and the first two characters of the version equal one of the
// codes or its first four characters equal one of the ids. Traced under `traceName`.
bool MatchBlurBiosLists(const wchar_t *vendor, const wchar_t *version, const std::vector<std::wstring> &codes,
                        const std::vector<std::wstring> &ids,
                        const char *traceName = "CZdDMFT::InitRGBBlurControlList");

// E_NOTIMPL without a vendor-command unit; otherwise the set command's result.
HRESULT SetBGSeg(ExtUnitBase *vendorUnit, HANDLE mutex, INT32 state);
// Reads the state byte; the output is written only on success.
HRESULT GetBGSeg(ExtUnitBase *vendorUnit, HANDLE mutex, BYTE *state);
// True when the vendor-command unit exists and answers the blur-state read.
bool IsSupportBlurControl(ExtUnitBase *vendorUnit, HANDLE mutex);
