/*
 * Registers the controls a colour camera's controller serves, either from two fixed tables or from
 * a customer set-up list. RegisterDefaultControls walks the legacy table and then the extended
 * table. It adds a row only when UnitHas finds the extended-unit selector that row names, so a
 * camera without that control leaves the request to the driver. RegisterSetupControls turns each
 * set-up entry's enums into a property-set GUID, a getter/setter pair or an extended handler
 * through the small switch and table helpers, then adds it without any selector check.
 */
#include "controls/defaultcontrols.h"

#include <ksmedia.h>

#include "core/ZdDMFT.h"
#include "controls/controller.h"
#include "controls/extendedhandlers.h"
#include "controls/legacyrules.h"
#include "controls/roi.h"

namespace
{

// One legacy control: its property set and id, the range handed to AddLegacyProperty, an optional
// getter and setter (null in the pan, tilt, zoom and rotation rows), and the extended-unit
// selector it depends on.
struct LegacyRow {
    const GUID *set;
    ULONG id;
    PropertyRange range;
    LegacyPropertyCallback getter, setter;
    ULONG needsUnitControl; // 0: always
};

// Pan, tilt and zoom are served by the transform's pan/tilt/zoom processor; power line goes
// through to the device with its value mapped; frame-rate and dark-frame controls live on the
// extended unit.
const LegacyRow kLegacy[] = {
    {&PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_PAN, {-10, 10, 0, 1}, nullptr, nullptr, 0},
    {&PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_TILT, {-10, 10, 0, 1}, nullptr, nullptr, 0},
    {&PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_ZOOM, {100, 400, 100, 10}, nullptr, nullptr, 0},
    {&PROPSETID_VIDCAP_VIDEOPROCAMP,
     KSPROPERTY_VIDEOPROCAMP_POWERLINE_FREQUENCY,
     {0, 3, 2, 1},
     CLegacyProperty::GetPowerLinePassThrough,
     CLegacyProperty::SetPowerLinePassThrough,
     0},
    {&KSPROPSETID_ZendariCustom, kCustomRotation, {1, 4, 1, 1}, nullptr, nullptr, 0},
    {&KSPROPSETID_ZendariCustom,
     kCustomFrameRate,
     {0, 255, 0, 1},
     CLegacyProperty::GetFrameRateControl,
     CLegacyProperty::SetFrameRateControl,
     ZDR_EXT_FRAME_RATE_CTL},
    {&KSPROPSETID_ZendariCustom,
     kCustomDarkFrame,
     {0, 255, 0, 1},
     CLegacyProperty::GetDarkFrameControl,
     CLegacyProperty::SetDarkFrameControl,
     ZDR_EXT_DARK_FRAME_CTL},
};

// One extended control: its property id, the handler that answers it, and the extended-unit
// selector that must exist for it to be registered.
struct ExtendedRow {
    ULONG id;
    ExtendedPropertyHandler handler;
    ULONG needsUnitControl; // 0: always
};

// Rows are added in table order. Both region-of-interest rows depend on the same selector, so they
// are added or skipped together; zoom and video HDR need no selector, though video HDR is still
// filtered by the module check in RegisterDefaultControls.
const ExtendedRow kExtended[] = {
    {KSPROPERTY_CAMERACONTROL_EXTENDED_SCENEMODE, SceneModeHandler, ZDR_EXT_PHOTO_SCENEMODE_CTL},
    {KSPROPERTY_CAMERACONTROL_EXTENDED_TORCHMODE, TorchModeHandler, ZDR_EXT_LED_TORCH_CTL},
    {KSPROPERTY_CAMERACONTROL_EXTENDED_FLASHMODE, FlashModeHandler, ZDR_EXT_LED_FLASH_CTL},
    {KSPROPERTY_CAMERACONTROL_EXTENDED_WHITEBALANCEMODE, WhiteBalanceModeHandler, ZDR_EXT_AWB_LOCK_CTL},
    {KSPROPERTY_CAMERACONTROL_EXTENDED_EXPOSUREMODE, ExposureModeHandler, ZDR_EXT_AE_LOCK_CTL},
    {KSPROPERTY_CAMERACONTROL_EXTENDED_FOCUSMODE, FocusModeHandler, ZDR_EXT_AF_LOCK_CTL},
    {KSPROPERTY_CAMERACONTROL_EXTENDED_ISO, IsoModeHandler, ZDR_EXT_ISO_CTL},
    {KSPROPERTY_CAMERACONTROL_EXTENDED_FOCUSSTATE, FocusStateHandler, ZDR_EXT_3ASTS_CTL},
    {KSPROPERTY_CAMERACONTROL_EXTENDED_ROI_CONFIGCAPS, RoiCapsHandler, ZDR_EXT_ROI_CTL},
    {KSPROPERTY_CAMERACONTROL_EXTENDED_ROI_ISPCONTROL, RoiIspHandler, ZDR_EXT_ROI_CTL},
    {KSPROPERTY_CAMERACONTROL_EXTENDED_ZOOM, ZoomHandler, 0},
    {KSPROPERTY_CAMERACONTROL_EXTENDED_VIDEOHDR, QJHDRHandler, 0},
};

// Selector 0 means the row needs nothing, so this returns true even for a null transform.
// Otherwise the transform and its extended unit must exist and GetControlLength must return
// exactly S_OK; any other result, S_FALSE included, counts as the control being absent.
bool UnitHas(CZdDMFT *t, ULONG selector)
{
    if (selector == 0) return true;
    ULONG length = 0;
    return t && t->m_pExtendedUnit && t->m_pExtendedUnit->GetControlLength(selector, &length) == S_OK;
}

} // namespace

// The pin argument is not used. The transform may be null; then only rows whose selector is 0 are
// added, and video HDR is skipped.
void RegisterDefaultControls(RGBController *controller, COutPin *, CZdDMFT *transform)
{
    // Both checks run before any row is added; their return values are not used here.
    if (transform) {
        transform->HasROIControl();
        transform->CheckExposureControl();
    }
    // The range pointer refers into the static table, so it stays valid for the program's
    // lifetime; default controls get no listener.
    for (const auto &row : kLegacy)
        if (UnitHas(transform, row.needsUnitControl))
            controller->AddLegacyProperty(*row.set, row.id, &row.range, nullptr, transform, row.getter, row.setter);
    // Video HDR is skipped first when the transform is null or is not a light-correct module; only
    // then does the selector check apply, as for legacy rows.
    for (const auto &row : kExtended) {
        // Light correction answers video HDR only on the modules that have it; others leave HDR to the driver.
        if (row.id == KSPROPERTY_CAMERACONTROL_EXTENDED_VIDEOHDR && !(transform && transform->m_bLightCorrectModule))
            continue;
        if (UnitHas(transform, row.needsUnitControl)) controller->AddExtendedProperty(row.id, row.handler, transform);
    }
}

namespace
{

// Maps a set-up set enum to its property-set GUID; any value other than the three named ones,
// out-of-range values included, selects the Tamsel capability set.
const GUID &SetGuid(SetupSet set)
{
    switch (set) {
    case SetupSet::CameraControl:
        return PROPSETID_VIDCAP_CAMERACONTROL;
    case SetupSet::ProcAmp:
        return PROPSETID_VIDCAP_VIDEOPROCAMP;
    case SetupSet::Custom:
        return KSPROPSETID_ZendariCustom;
    default:
        return KSPROPSETID_TamselCapability;
    }
}

// Fills both callbacks from one enum value; an unknown value leaves both null, so the property is
// added without a getter or setter.
void Callbacks(SetupCallbacks kind, LegacyPropertyCallback *getter, LegacyPropertyCallback *setter)
{
    switch (kind) {
    case SetupCallbacks::PowerLinePassThrough:
        *getter = CLegacyProperty::GetPowerLinePassThrough, *setter = CLegacyProperty::SetPowerLinePassThrough;
        break;
    case SetupCallbacks::FrameRate:
        *getter = CLegacyProperty::GetFrameRateControl, *setter = CLegacyProperty::SetFrameRateControl;
        break;
    case SetupCallbacks::DarkFrame:
        *getter = CLegacyProperty::GetDarkFrameControl, *setter = CLegacyProperty::SetDarkFrameControl;
        break;
    case SetupCallbacks::TamselCapability:
        *getter = CLegacyProperty::GetTamselCapabilityControl, *setter = CLegacyProperty::SetTamselCapabilityControl;
        break;
    default:
        *getter = nullptr, *setter = nullptr;
    }
}

ExtendedPropertyHandler Handler(SetupHandler kind)
{
    // Indexed by the enum's numeric value, so this order must follow the SetupHandler numbering:
    // value 0 gives ZoomHandler and value 11 gives QJHDRHandler.
    static const ExtendedPropertyHandler kHandlers[] = {
        ZoomHandler,       RoiCapsHandler,          RoiIspHandler,       FocusModeHandler,
        FocusStateHandler, FlashModeHandler,        TorchModeHandler,    SceneModeHandler,
        IsoModeHandler,    WhiteBalanceModeHandler, ExposureModeHandler, QJHDRHandler};
    // Values of 12 and above return null instead of reading past the table.
    const size_t i = size_t(kind);
    return i < sizeof(kHandlers) / sizeof(kHandlers[0]) ? kHandlers[i] : nullptr;
}

} // namespace

// Unlike RegisterDefaultControls, no UnitHas or module check is made: every legacy entry is added
// as given, with the set-up's own listener object.
void RegisterSetupControls(RGBController *controller, CZdDMFT *transform, const std::vector<SetupRegistration> &legacy,
                           const std::vector<std::pair<ULONG, SetupHandler>> &extended)
{
    for (const auto &r : legacy) {
        // Left uninitialised here because Callbacks writes both on every path, its default
        // included.
        LegacyPropertyCallback getter, setter;
        Callbacks(r.callbacks, &getter, &setter);
        // The processor the set-up named follows the control from here on.
        controller->AddLegacyProperty(SetGuid(r.set), r.id, &r.range, r.listenerObject, transform, getter, setter);
    }
    // An extended entry whose enum has no handler is skipped rather than added with a null
    // handler.
    for (const auto &e : extended)
        if (ExtendedPropertyHandler h = Handler(e.second)) controller->AddExtendedProperty(e.first, h, transform);
}
