// DirectShow camera-control interfaces of a capture source.
#pragma once

#include "unknwn.h"

// Interface identifiers for QueryInterface on a capture source; CAMLUMEN_UUIDOF below binds each
// struct to its IID so __uuidof and IID_PPV_ARGS resolve it.
DEFINE_GUID(IID_IAMCameraControl, 0xC6E13370, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56);
DEFINE_GUID(IID_IAMVideoProcAmp, 0xC6E13360, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56);

// Values are the LONG Property argument of IAMCameraControl; the VideoProcAmp table is a separate
// index space that reuses the same numbers (Pan and Brightness are both 0).
typedef enum tagCameraControlProperty {
    CameraControl_Pan = 0,
    CameraControl_Tilt = 1,
    CameraControl_Roll = 2,
    CameraControl_Zoom = 3,
    CameraControl_Exposure = 4,
    CameraControl_Iris = 5,
    CameraControl_Focus = 6,
} CameraControlProperty;

// Distinct bits carried in the Flags argument of Set and reported through Get and GetRange.
typedef enum tagCameraControlFlags {
    CameraControl_Flags_Auto = 0x0001,
    CameraControl_Flags_Manual = 0x0002,
} CameraControlFlags;

typedef enum tagVideoProcAmpProperty {
    VideoProcAmp_Brightness = 0,
    VideoProcAmp_Contrast = 1,
    VideoProcAmp_Hue = 2,
    VideoProcAmp_Saturation = 3,
    VideoProcAmp_Sharpness = 4,
    VideoProcAmp_Gamma = 5,
    VideoProcAmp_ColorEnable = 6,
    VideoProcAmp_WhiteBalance = 7,
    VideoProcAmp_BacklightCompensation = 8,
    VideoProcAmp_Gain = 9,
} VideoProcAmpProperty;

typedef enum tagVideoProcAmpFlags {
    VideoProcAmp_Flags_Auto = 0x0001,
    VideoProcAmp_Flags_Manual = 0x0002,
} VideoProcAmpFlags;

// The Windows signatures use `long`, which is 32-bit there: LONG keeps that width here.
struct IAMCameraControl : public IUnknown {
    // One call returns minimum, maximum, step, default and capability flags, so a caller can check
    // a value before passing it to Set.
    STDMETHOD(GetRange)
    (LONG Property, LONG *pMin, LONG *pMax, LONG *pSteppingDelta, LONG *pDefault, LONG *pCapsFlags) PURE;
    STDMETHOD(Set)(LONG Property, LONG lValue, LONG Flags) PURE;
    STDMETHOD(Get)(LONG Property, LONG *lValue, LONG *Flags) PURE;
};
CAMLUMEN_UUIDOF(IAMCameraControl, IID_IAMCameraControl);

// Same method layout as IAMCameraControl, indexed by VideoProcAmpProperty instead.
struct IAMVideoProcAmp : public IUnknown {
    STDMETHOD(GetRange)
    (LONG Property, LONG *pMin, LONG *pMax, LONG *pSteppingDelta, LONG *pDefault, LONG *pCapsFlags) PURE;
    STDMETHOD(Set)(LONG Property, LONG lValue, LONG Flags) PURE;
    STDMETHOD(Get)(LONG Property, LONG *lValue, LONG *Flags) PURE;
};
CAMLUMEN_UUIDOF(IAMVideoProcAmp, IID_IAMVideoProcAmp);
