// Operations the camera controls call in other parts of the transform (rotation, mirror/flip,
// grey mode, privacy enable, deflicker, the output pin's region mapping and face-detect thread).
// The defaults call the transform's own operations; tests may put others in.
#pragma once

#include <cstdint>

#include <windows.h>

class CZdDMFT;
class COutPin;

struct RoiRect {
    LONG left = 0, top = 0, right = 0, bottom = 0;
};

struct ControlHooks {
    // Quarter turns 0..3 requested by the application; the transform keeps the effective value
    // in m_rotation.
    void (*setRotate)(CZdDMFT *transform, int32_t quarterTurns);
    uint32_t (*getMirrorFlip)(CZdDMFT *transform);
    void (*setMirrorFlip)(CZdDMFT *transform, uint32_t bits);
    HRESULT (*setGrayMode)(CZdDMFT *transform, LONG colourEnable);
    bool (*isSupportPrivacyEnableCtl)(CZdDMFT *transform);
    HRESULT (*setPrivacyEnableCtrl)(CZdDMFT *transform, LONG value);
    void (*consumeAutoDeflickerChange)(CZdDMFT *transform);
    // Maps a rectangle of a W x H output frame through the pin's processors; false: unchanged.
    bool (*processTouchRoi)(COutPin *pin, uint32_t width, uint32_t height, const RoiRect &in, RoiRect *out);
    // The pin's processors that report a full ROI mapping, each given the same rectangle.
    bool (*processRoiControl)(COutPin *pin, uint32_t width, uint32_t height, const RoiRect &in, RoiRect *out);
    bool (*faceDetectThreadRunning)(COutPin *pin);
};

// The default region hooks: a region the application gives in output pixels goes through the
// pin's processors (crop, turn). The transform object provides them, as the pins sit above the
// controls.
bool MapTouchRoiThroughPin(COutPin *pin, uint32_t width, uint32_t height, const RoiRect &in, RoiRect *out);
bool MapRoiControlThroughPin(COutPin *pin, uint32_t width, uint32_t height, const RoiRect &in, RoiRect *out);

ControlHooks &GetControlHooks();
// Back to the defaults (tests).
void ResetControlHooks();
