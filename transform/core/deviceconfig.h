// What the transform knows about the camera it runs on, kept in one record so initialisation can
// put it back to a known state in one step.
#pragma once

#include <atomic>
#include <cstdint>

#include <windows.h>

struct ResolutionMapEntry {
    UINT32 VideoFormatCode = 0;
    UINT32 Width = 0;
    UINT32 Height = 0;
    UINT64 FrameRate = 0; // compared as a whole
};

#define RESOLUTION_MAP_MAX_ENTRIES 30

struct ResolutionMapRecord {
    UINT32 Count = 0;
    ResolutionMapEntry Entries[RESOLUTION_MAP_MAX_ENTRIES] = {}; // read in pairs: source, replacement
};

// Every field is a 32-bit switch or value, 0 until set; "Reserved*" words are set by the customer start-up
// and read by the frame path and the controls. Comments give the reset value (none: not reset).
struct DeviceConfig {
    UINT32 TNRLevel = 0;                    // 8
    UINT32 Reserved1 = 0;                   // 0
    UINT32 Reserved2 = 0;                   // 1; cleared by the start-up with TNR level 40
    UINT32 SensorRotated = 0;               // 0
    UINT32 MirrorFlipDefault = 0;           // 0
    UINT32 FlipCapable = 0;                 // 0
    UINT32 Reserved3 = 0;                   // 0
    UINT32 Reserved4 = 0;                   // 0
    UINT32 Reserved5 = 0;                   //
    UINT32 AddPhotoPin = 0;                 // 1
    UINT32 Reserved6 = 0;                   //
    UINT32 Reserved7 = 0;                   // 0
    UINT32 DisableStillPin = 0;             // 0
    UINT32 Reserved8 = 0;                   // 0
    UINT32 Reserved9 = 0;                   // 1
    UINT32 Reserved10 = 0;                  // 0
    UINT32 Reserved11 = 0;                  // 0
    UINT32 Reserved12 = 0;                  // 0
    UINT32 EnableRGB24Output = 0;           // 0
    UINT32 NV12Output = 0;                  // 0
    UINT32 OutputYuvFromMjpg = 0;           // 0
    UINT32 IrMjpegPatch = 0;                //
    UINT32 Reserved13 = 0;                  // 1
    UINT32 Reserved14 = 0;                  // 0
    UINT32 EnableTNR = 0;                   // 0
    UINT32 SwAutoFlicker = 0;               // 0
    UINT32 LedMode = 0;                     //
    UINT32 Reserved15 = 0;                  // 0
    UINT32 Reserved16 = 0;                  // 1
    UINT32 RotateDegreeValue = 0;           // 0
    ResolutionMapRecord ResolutionMap = {}; // count 0
    UINT32 HideIR = 0;                      //
    UINT32 Reserved17 = 0;                  // 0
    UINT32 EnableCustomRotation = 0;        //
    UINT32 Reserved18 = 0;                  // 0
    UINT32 Reserved19 = 0;                  // 0
    UINT32 Reserved20 = 0;                  // 0
    UINT32 Reserved21 = 0;                  // 0
    UINT32 SkinBeautify = 0;                //
    UINT32 EnableFaceAE = 0;                // 0, then the saved "EnableFaceAE"
    UINT32 DisableExtendedRoi = 0;          // 0
    UINT32 RGB24FromDecodedYuy2 = 0;        // 0
    UINT32 ShowFaceROI = 0;                 // 0
    UINT32 ExpandTo1080p = 0;               // 0
    UINT32 Offer12MP = 0;                   // 0
    UINT32 SuperResolution = 0;             // 0
    UINT32 DecodeToNV12 = 0;                // 0
    UINT32 Yuy2First = 0;                   // 0
    UINT32 AlwaysUpdateBy2DBuffer = 0;      // 0
};

// The switches a device profile (a `device` row of the customer data) may set, by the names the row
// uses: the format-map and size switches no customer class sets.
struct DeviceSwitchName {
    const char *name;
    UINT32 DeviceConfig::*member;
};
extern const DeviceSwitchName kDeviceProfileSwitches[7];

// The TNR setting: denoising is asked for only while the stream runs slower than this level (in
// frames per second). Held per transform so one camera's start cannot change another's.
struct TnrSetting {
    std::atomic<UINT32> Level{0};
};

// Transform state that the reset fills besides the record: the one copy of the extended-control
// modes the handlers and the end of streaming read (the transform refers to these fields).
struct DeviceConfigState {
    UINT64 m_extFocusMode = 0;
    UINT64 m_extWhiteBalanceMode = 0;
    UINT64 m_extExposureMode = 0;
    UINT32 m_wbMode = 1;
    UINT32 m_wbPreset = 1;
    UINT32 m_wbTemperature = 2800;
    UINT32 m_bShutterOffPending = 0;
    UINT32 m_tnrParams[6] = {};
};

// Resets the record, the TNR setting and parameters, and reloads the saved values of `saveKey`
// (the per-camera saved-property key; null: defaults, nothing written).
void InitDeviceConfig(HKEY saveKey, DeviceConfig *config, DeviceConfigState *state, TnrSetting *tnr);
