// Privacy-shutter (TSP) quirks, the laptop maker's privacy status and camera events, the Wevo
// module's saved controls and the light-sensor command.
#pragma once

#include <cstdint>
#include <functional>

#include <strmif.h>
#include <windows.h>

#include "customize/chipmemory.h"
#include "device/extunit.h"

// Tells the module its privacy-shutter mode: the shutter kind through the Ovik unit when there is
// one, else the privacy type (5 as 3, 6 as 4) through extended-unit control 25.
void SetTamselTSPMode(ExtUnitBase *ovikUnit, ExtUnitBase *extendedUnit, uint32_t privacyShutterKind,
                      uint32_t privacyType);

// The TSP start-up fix; `clearPrivacyState` clears the stale privacy state (and the pin's
// processor), `shutterOn` is the transform's shutter state. Returns "LastShutterOnMode".
struct TspFixContext {
    USHORT vid = 0, pid = 0;
    bool shutterDetect = false;
    HKEY saveKey = nullptr;
    ExtUnitBase *extendedUnit = nullptr;
    IChipMemory *mem = nullptr;
    std::function<void()> clearPrivacyState;
    std::function<void(uint32_t)> setShutterOn;
};
uint32_t TamselTSPInitFix(const TspFixContext &ctx);

// Switches the firmware's privacy-shutter function on (vendor command F0 84).
HRESULT EnableFWTSP(ExtUnitBase *vendorUnit, HANDLE mutex);

// True when the laptop maker's software reports its privacy status on ("CameraStatus" 0).
bool ReadIlseyPrivacyStatus();
// One information event of source "Ilsey Camera".
void ReportIlseyCameraEvent(DWORD eventId);

// The Wevo module's saved controls, restored at the first frame of a stream.
struct WevoMirrors {
    uint32_t *backLight = nullptr;
    uint32_t *powerLine = nullptr;
    uint32_t *enforcePrivacy = nullptr;
    uint32_t *streamPause = nullptr;
};
void RestoreWEVOControl(HKEY saveKey, ExtUnitBase *wevoUnit, IAMVideoProcAmp *procAmp, const WevoMirrors &mirrors);
void InitWEVOControlDefaults(HKEY saveKey);

HRESULT SetLightSensorTemprature(ExtUnitBase *vendorUnit, HANDLE mutex, USHORT temperature, BYTE b, USHORT c, BYTE d);
