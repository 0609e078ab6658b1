// Register workarounds for particular camera chips and modules. A read that fails stops the
// workaround before any write that would depend on it. Only the frame step's one-shot fixes report:
// S_OK when done or nothing needed doing, else the failed request's result, ERROR_TIMEOUT first
// (a request the camera did not answer, which a later frame sends again).
#pragma once

#include <cstdint>
#include <functional>

#include <windows.h>

#include "customize/chipmemory.h"
#include "customize/customerdata.h"

constexpr USHORT ZENDARI_CHIP_VID = 0x0BDA;

struct ModuleIdentity {
    USHORT vid = 0, pid = 0;     // USB ids
    USHORT icVid = 0, icPid = 0; // chip ids
    USHORT fwRev = 0, fwRev2 = 0;
};

// Stream start and stop fixes of the K55 and K56 controllers and module 30C9:0030.
void HardwareFixBeforePreview(const ModuleIdentity &id, const ChipIds &chips, IChipMemory &mem);
void HardwareFixBeforeStop(const ModuleIdentity &id, const ChipIds &chips, IChipMemory &mem);
void ZDSK56HotFix(const ModuleIdentity &id, const ChipIds &chips, IChipMemory &mem);
// Loads the BT.709 colour matrix for the output format (256 YUY2, 263 NV12) on builds after 26051.
HRESULT BT709Fix(const ModuleIdentity &id, const ChipIds &chips, bool wevoCamera, uint32_t osBuild, uint32_t formatCode,
                 IChipMemory &mem);
HRESULT FixRegister052C(const ModuleIdentity &id, IChipMemory &mem);
// The first-frame sensor fix of modules 5986:11AC/11AD/11AF/11B0 with listed firmware.
HRESULT Sensor_5986_11AC_WorkAround(const ModuleIdentity &id, IChipMemory &mem);

// The first-frame fix of modules 04F2:B7E8/B81B (firmware 0x18, 0x19) and 174F:1820 while the
// module reports privacy on.
bool NeedsB7E8Workaround(const ModuleIdentity &id);
void WorkAround_B7E8_1820(IChipMemory &mem);

// The register work-around the frame-stop watchdog repeats for the privacy-garbage modules.
void WorkAround_B875(bool privacyGarbageWorkaround, IChipMemory &mem);

// The watchdog's recovery of a module that stopped sending frames. `privacyOn` asks the device
// whether privacy is on (then the stop is expected); called only with the pass-through switch.
struct EsdContext {
    ModuleIdentity id;
    bool privacyPassThrough = false;
    bool irCamera = false;
    std::function<bool(LONG *)> privacyOn; // false when the request could not be made
};
void ApplyEsdRecovery(const EsdContext &ctx, const ChipIds &chips, IChipMemory &mem);
