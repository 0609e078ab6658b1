// The customer start-up: from the camera's customer word, its identity, the laptop's BIOS
// results and the privacy decision it sets the device configuration and the start-up switches.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <windows.h>

#include "customize/customerdata.h"
#include "customize/customerstate.h"
#include "core/deviceconfig.h"
#include "device/extunit.h"

struct StartupContext {
    USHORT vid = 0, pid = 0;
    USHORT icVid = 0, icPid = 0, fwRev = 0, fwRev2 = 0;
    int32_t mepSupported = 0;
    HKEY saveKey = nullptr; // the per-camera saved-property key (null: nothing read or written)
    const CustomerData *data = nullptr;
    // Makes the customer extension unit of that GUID (Wevo, Ovik); *result is the binding's outcome.
    std::function<ExtUnitBase *(REFGUID, HRESULT *)> createUnit;
};

// Everything the start-up writes.
struct StartupTarget {
    DeviceConfig *config = nullptr;
    CustomerState *state = nullptr;
    uint64_t *subscriberWord = nullptr;
    uint32_t *rotation = nullptr;
    TnrSetting *tnr = nullptr;
    std::unique_ptr<ExtUnitBase> *wevoUnit = nullptr; // owned by the transform
    std::unique_ptr<ExtUnitBase> *ovikUnit = nullptr;
};

// The customer extension units.
DEFINE_GUID(XU_GUID_WEVO, 0x547F20B9, 0x1CFB, 0x4FB6, 0xA3, 0x7B, 0x05, 0x1B, 0xAA, 0x5F, 0x4D, 0x50);
DEFINE_GUID(XU_GUID_OVIK, 0x1E1D94DF, 0x4E33, 0x48BD, 0x8D, 0x83, 0x27, 0xE2, 0x14, 0xE5, 0x19, 0xB3);

void RunCustomerStartup(const StartupContext &ctx, const StartupTarget &target);

// Fills the eight rows the Tamsel resolution map re-maps.
void FillTamselResolutionMap(ResolutionMapRecord *map);

// One line naming what the start-up decided: class, word, privacy type and kind, and every
// switch it left non-zero (the TNR level with its value). For diagnostics and camhost info.
std::string DescribeStartup(const DeviceConfig &config, const CustomerState &state, uint64_t subscriberWord);
