// The controller's customer set-up: probes the device, builds the output pin's processor chain,
// registers the property objects the transform answers itself, writes module chip settings and
// puts the saved values back. It works through ISetupTarget, which the colour controller binds
// to its property list, the pin and the device (and tests bind to recorders).
#pragma once

#include <atomic>
#include <cstdint>

#include <windows.h>

#include "controls/property.h" // PropertyRange
#include "customize/customerstate.h"

enum class SetupProcessor { PTZ, Rotate, Privacy, SwShutter, FaceROI };
// Getter/setter pairs a legacy property may get (None: the do-nothing pair).
enum class SetupCallbacks { None, PowerLinePassThrough, FrameRate, DarkFrame, TamselCapability };
enum class SetupHandler {
    Zoom,
    RoiCaps,
    RoiIsp,
    FocusMode,
    FocusState,
    FlashMode,
    TorchMode,
    SceneMode,
    IsoMode,
    WhiteBalanceMode,
    ExposureMode,
    QJHDR
};

// The property sets the set-up registers into.
enum class SetupSet { CameraControl, ProcAmp, Custom, TamselCapability };

class ISetupTarget
{
  public:
    virtual ~ISetupTarget() = default;
    // Processors: a handle (>= 0) for listeners, or -1 when the processor could not be made.
    // `set`/`id` name the control a pan/tilt/zoom processor follows; `privacyKind` the picture set.
    virtual int AttachProcessor(SetupProcessor kind, SetupSet set, ULONG id, uint32_t privacyKind) = 0;
    virtual void SetBlackThreshold(int handle, int threshold) = 0;
    // The pin's first processor named "VP_Rotate": custom rotate value, or turn and enable.
    virtual void SetRotateCustomValue(uint32_t value) = 0;
    virtual void TurnRotateProcessor(uint32_t quarters) = 0;
    virtual void AddLegacyProperty(SetupSet set, ULONG id, PropertyRange range, int listener,
                                   SetupCallbacks callbacks) = 0;
    virtual void AddExtendedProperty(ULONG id, SetupHandler handler) = 0;

    // Device.
    virtual HRESULT ProbeExposure() = 0;
    virtual HRESULT ProbeStandardRoi() = 0;
    virtual bool UnitHasControl(ULONG selector) = 0; // false without the extended unit
    virtual bool HasUnit() = 0;
    virtual HRESULT UnitSetValue(ULONG selector, LONGLONG value) = 0;
    virtual bool HasCameraControl() = 0;
    virtual bool HasProcAmp() = 0;
    virtual HRESULT CameraGet(LONG property, LONG *value, LONG *flags) = 0;
    virtual HRESULT CameraGetRange(LONG property, LONG *min, LONG *max, LONG *step, LONG *def) = 0;
    virtual HRESULT CameraSet(LONG property, LONG value, LONG flags) = 0;
    virtual HRESULT ProcAmpGet(LONG property, LONG *value, LONG *flags) = 0;
    virtual HRESULT ProcAmpGetRange(LONG property, LONG *min, LONG *max, LONG *step, LONG *def) = 0;
    virtual HRESULT ProcAmpSet(LONG property, LONG value, LONG flags) = 0;
    virtual HRESULT ChipWriteByte(USHORT high, USHORT low, BYTE value) = 0;
    // A proc-amp SET sent the way an application's request goes (property objects first).
    virtual HRESULT SendProcAmpSet(ULONG id, LONG value) = 0;
    virtual void SetMirrorFlip(DWORD value) = 0;
    virtual void RestoreControllerValues() = 0;
    virtual HRESULT SetBGSeg(INT32 state) = 0;
    // The set-up's last step: the transform's restore of saved values (RestoreSavedValues below),
    // once every property object exists.
    virtual void RestoreTransformValues() = 0;
};

struct SetupInputs {
    USHORT vid = 0, pid = 0, fwRev = 0, fwRev2 = 0;
    uint32_t enableFaceAE = 0, enableCustomRotation = 0, disableExtendedRoi = 0;
    uint32_t dmftChainType = 3;
    uint32_t rotation = 0;
    HKEY saveKey = nullptr;
    uint32_t noOwnPrivacyControl = 1; // the transform answers no privacy control of its own
};

// What the restore and the exposure handling change in the transform.
struct SetupExposureState {
    int32_t *autoAE = nullptr;
    int32_t *manualExposure = nullptr;
    std::atomic<int32_t> *vendorColorEnable = nullptr;
};

// Runs the set-up. `words` are the transform's and the controller's customer words (bit 0x100
// may be cleared in both).
void RunCustomerSetup(const SetupInputs &in, CustomerState &state, uint64_t *const words[2], ISetupTarget &target,
                      const SetupExposureState &exposure);
// The exposure check: m_bSupportExposureControl from a GET of the camera-control exposure.
void CheckExposureControl(CustomerState &state, ISetupTarget &target);
// The region-of-interest check: m_ROIControlType (1 standard, 2 the unit's region control);
// true when a region control is usable.
bool HasRoiControl(const SetupInputs &in, CustomerState &state, ISetupTarget &target);
// The restore of saved control values (the transform's RestoreControl): mirror and flip, the
// controller's property objects, camera and proc-amp values, colour enable, hue defaults, the
// privacy mode and the blur state. Nothing for camera 04F2:B674.
void RestoreSavedValues(const SetupInputs &in, CustomerState &state, uint64_t word, ISetupTarget &target,
                        const SetupExposureState &exposure);
