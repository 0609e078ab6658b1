// The privacy decision (privacy type, picture kind, shutter detection) and the stale-state clear.
#pragma once

#include <cstdint>
#include <functional>

#include <windows.h>

#include "customize/customerdata.h"
#include "customize/customerstate.h"

struct PrivacyContext {
    USHORT vid = 0, pid = 0;
    uint32_t osBuild = 0;
    HKEY saveKey = nullptr;
    const CustomerData *data = nullptr;
    // The SMBIOS OEM-string verdict (0..4); the machine's table when not given.
    std::function<UINT32()> smbiosPrivacy;
};

// Decides the privacy members of `state`; `vendor` is upper-cased in place. `rotation` and
// `rotateDegree` receive the quarter turns of the one list that sets them.
void InitPrivacyType(const PrivacyContext &ctx, WCHAR *vendor, const WCHAR *version, PrivacyDecision *state,
                     uint32_t *rotation, UINT32 *rotateDegree);

// Clears "PrivacyState" and "TSP" when the saved status says the software shutter held privacy
// in shutter mode. `clearProcessor` switches the pin's privacy processor off; it answers whether
// the pin has one.
void ClearPrivacyState(HKEY saveKey, const std::function<bool()> &clearProcessor);

// Sends a code list's text as one trace message with this id.
void TraceCodeList(int id, const CodeList &list);
