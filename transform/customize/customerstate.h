// What the customer layer decides for one transform and what it shares with the pins' threads.
// The transform derives from these records, so every reader names the members directly.
#pragma once

#include <atomic>
#include <cstdint>

#include <windows.h>

#include "customize/bioscustomization.h"
#include "customize/streampause.h"
#include "runtime/requestbound.h"

// BIOS customization results (decided once at initialisation).
struct BiosDecision {
    BiosCustomFlags m_biosCustomFlags = {};
    uint32_t m_biosIdMatched = 0;
    uint32_t m_biosIdBlock = 0;
    uint32_t m_bHueSatDefaults = 0;

    BiosCustomFlags &BiosFlags() { return m_biosCustomFlags; }
    const BiosCustomFlags &BiosFlags() const { return m_biosCustomFlags; }
};

// The privacy decision.
struct PrivacyDecision {
    uint32_t m_privacyType = 0;
    uint32_t m_privacyPictureKind = 0;
    uint32_t m_bShutterDetect = 0;
    uint32_t m_bShutterDetectNoControl = 0;
    uint32_t m_bEcpMode = 0;
    uint32_t m_bNoPrivacyControl = 0;
    uint32_t m_bPrivacyShutter = 0;
    uint32_t m_privacyShutterKind = 0;
    uint32_t m_bPrivacyBiosMatch = 0;
    int32_t m_bRemoveYuvFormats = 0; // the format map removes YUY2 types at listed sizes
    uint32_t m_bInputPacing = 0;
    uint32_t m_DisableTouchAE = 0;

    // Privacy types 3 to 6: the module serves privacy itself.
    bool ModulePrivacy() const { return m_privacyType >= 3 && m_privacyType <= 6; }
};

// The start-up switches held outside the device configuration.
struct StartupSwitches {
    int32_t m_bSupportHWMjpegDecode = 0;
    uint32_t m_bVideoHdrPassThrough = 0;
    uint32_t m_bPowerLineOffDistinct = 0;
    uint32_t m_bBlurModule = 0;
    uint32_t m_bBlurControlSupported = 0;
    int32_t m_bMjpegFallbackDecode = 0; // MJPG types are decoded by the transform
    uint32_t m_bFrameRateControl = 0;
    uint32_t m_bDarkFrameControl = 0;
    uint32_t m_bWaitEccCustomize = 0;
    uint32_t m_bWevoCamera = 0;
    uint32_t m_bNoCustomMetadata = 0;
    uint32_t m_bOvikCamera = 0;
    uint32_t m_bPrivacyPictureModule = 0;
    uint32_t m_bRoiRememberPoint = 0;
    uint32_t m_bSkip3AStatusPolling = 0;
    uint32_t m_bPerFrameHook = 0;
    uint32_t m_bVideoHdr = 0;
    uint32_t m_bSensorIQ = 0;
    uint32_t m_bFormatFilterOff = 0;
    uint32_t m_bCheckFaceAuthMode = 0;
    uint32_t m_bNoEvCompensation = 0;
    uint32_t m_bRoiMaxWindow = 0;
    uint32_t m_bRoiFaceSync = 0;
    uint32_t m_capabilityMask = 0;
    uint32_t m_capabilityWord = 0; // the word after the mask
    uint32_t m_bLightCorrectModule = 0;
};

// Results of the controller's customer set-up that the transform and the pins read.
struct SetupResults {
    uint32_t m_bSupportExposureControl = 0;
    int32_t m_ROIControlType = 0;
    uint32_t m_defaultPowerLine = 0;
    uint32_t m_bPowerLineDefaultAuto = 0;
    uint32_t m_bB6cbWorkaround2Fw7618 = 0;
    uint32_t m_bB6cbWorkaround2Fw8318 = 0;
    // The one register fix of the hardware-decode road those firmwares need; the frame path
    // clears it once the fix is written.
    std::atomic<uint32_t> m_bB6CBWorkaround2{0};
    COneShotAnswer m_b6cbFixAnswer; // whether the camera answered that fix's last try
    uint32_t m_bB6d3Workaround = 0;
    uint32_t m_bPrivacyGarbageWorkaround = 0;
};

// State the pins' worker threads and the frame path share with the transform.
struct SharedPrivacyState {
    std::atomic<uint32_t> m_bShutterOn{0};         // the transform's shutter state
    std::atomic<uint32_t> m_bShutterOffPending{0}; // "LastShutterOnMode" seen at start
    std::atomic<uint32_t> m_bPrivacyReported{0};   // privacy as the threads and hooks found it
    std::atomic<uint32_t> m_bPrivacyShutterOn{0};  // saved privacy on in privacy mode 3
    std::atomic<uint32_t> m_bEPrivacyOn{0};        // privacy from the module's electronic function
    std::atomic<uint32_t> m_bShutterPrivacyOn{0};  // privacy from the shutter
    std::atomic<uint32_t> m_bBgBlurProperty_Ctrl{0};
    std::atomic<uint32_t> m_wevoBackLight{0};
    std::atomic<uint32_t> m_wevoEnforcePrivacy{0};
    std::atomic<uint32_t> m_wevoStreamPause{0};
};

struct CustomerState : BiosDecision, PrivacyDecision, StartupSwitches, SetupResults, SharedPrivacyState {
    int32_t m_bHLKRunning = 0;
    // Set when the camera module handles privacy itself; kept for that case though no rule sets it.
    uint32_t m_bPrivacyPassThrough = 0;
    // The extended unit has the cover-mode control (written per frame by the cover-mode step).
    std::atomic<uint32_t> m_bCoverModeSupported{0};
    // The stream-pause picture (while m_wevoStreamPause is on).
    CStreamPausePicture m_streamPausePicture;
};
