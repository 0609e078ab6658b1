/*
 * Runs the controller's customer set-up in a fixed order: device probes, processor chain, custom
 * and HDR controls, extended camera-control properties, class rules, and finally the transform's
 * restore of saved values. Every device, pin and property action goes through the ISetupTarget
 * that the Setup bundle carries, so tests can record the calls. Per-camera choices come from
 * vendor/product lists checked with Is and AnyOf. Steps read and write the shared CustomerState:
 * the probes set the exposure and region-of-interest flags that later steps and the class rules
 * can see.
 */
#include "customize/customersetup.h"
#include "customize/customersetup_detail.h"

#include "customize/cameralists.h"
#include "runtime/customerclass.h"
#include "customize/regvalues.h"
#include "runtime/logging.h"
#include "runtime/registry.h"

using namespace customer_setup;

namespace
{

// Runs the exposure check first, then the region-of-interest check; HasRoiControl's return value
// is dropped here, and only its m_ROIControlType in the state survives.
void Probes(Setup &u)
{
    CheckExposureControl(u.s, u.t);
    HasRoiControl(u.in, u.s, u.t);
}

// The first matching test decides the threshold, so a camera's place in this chain matters. For
// example, 04F2:B725 gives 35, 174F:1812 gives 8, and any unlisted camera gives 45.
int BlackThreshold(const Setup &u)
{
    if (u.AnyOf({{0x04F2, 0xB725}, {0x04F2, 0xB6EE}})) return 35;
    if (u.Is(0x5986, 0x1177)) return 25;
    if (u.Is(0x04F2, 0xB7BA)) return 20;
    if (u.AnyOf({{0x04F2, 0xB6BE},
                 {0x04F2, 0xB751},
                 {0x04F2, 0xB7B4},
                 {0x13D3, 0x56FB},
                 {0x174F, 0x1820},
                 {0x174F, 0x1826},
                 {0x30C9, 0x004F},
                 {0x30C9, 0x0051},
                 {0x30C9, 0x006C},
                 {0x30C9, 0x0092},
                 {0x5986, 0x116E},
                 {0x5986, 0x1178},
                 {0x5986, 0x1179},
                 {0x5986, 0x1197}}))
        return 13;
    if (u.AnyOf({{0x04F2, 0xB74F}, {0x04F2, 0xB758}, {0x04F2, 0xB837}, {0x174F, 0x1812}, {0x174F, 0x1827}})) return 8;
    return 45;
}

void Processors(Setup &u)
{
    // The face-region processor is left out while m_bHLKRunning is set.
    if (!u.s.m_bHLKRunning) u.t.AttachProcessor(SetupProcessor::FaceROI, SetupSet::Custom, 22, 0);
    // The software shutter needs shutter detection of either kind, a privacy picture kind other
    // than 3, and a camera outside this exclusion list.
    if ((u.s.m_bShutterDetect || u.s.m_bShutterDetectNoControl) && u.s.m_privacyPictureKind != 3 &&
        !u.AnyOf({{0x174F, 0x1811},
                  {0x174F, 0x181D},
                  {0x174F, 0x243E},
                  {0x174F, 0x245D},
                  {0x174F, 0x2459},
                  {0x5986, 0x116D}})) {
        const int h = u.t.AttachProcessor(SetupProcessor::SwShutter, SetupSet::CameraControl, kCameraPrivacy, 0);
        // The black threshold is only set on a processor that was actually made; -1 means
        // attaching failed.
        if (h >= 0) u.t.SetBlackThreshold(h, BlackThreshold(u));
    }
}

// Frame-rate and dark-frame controls, with their saved values put back on the unit.
void CustomControl(Setup &u, const char *line, ULONG id, SetupCallbacks callbacks, LPCWSTR saved, ULONG selector)
{
    LogPrint("%s", line);
    // Registers the custom property with an all-zero range and no listener (-1).
    u.t.AddLegacyProperty(SetupSet::Custom, id, {0, 0, 0, 0}, -1, callbacks);
    DWORD value = 0;
    // The saved value goes back to the unit only when the registry read succeeds and a unit
    // exists. For example, frame rate saved under FrameRateControlForProperty is written to unit
    // selector 17.
    if (ReadDwordValue(u.in.saveKey, saved, &value) && u.t.HasUnit()) u.t.UnitSetValue(selector, value);
}

DWORD ReadLightCorrect(const Setup &u)
{
    DWORD value = 0;
    // A missing value reads as 0, so callers then write 0 to the chip.
    if (!ReadDwordValue(u.in.saveKey, L"LightCorrectControl", &value)) return 0;
    LogPrintPrefixed("RGBController::InitCustomize", __LINE__, "dwLightCorrectControl = %d\r\n", int(value));
    return value;
}

void ControlsAndHdr(Setup &u)
{
    if (u.s.m_bFrameRateControl)
        CustomControl(u, "<DMFT>Add KSPROPERTY_ZENDARI_CUSTOM_PROP_FrameRate control\n", 39, SetupCallbacks::FrameRate,
                      L"FrameRateControlForProperty", 17);
    if (u.s.m_bDarkFrameControl)
        CustomControl(u, "<DMFT>Add KSPROPERTY_ZENDARI_CUSTOM_PROP_DarkFrame control\n", 40, SetupCallbacks::DarkFrame,
                      L"DarkFrameControlForProperty", 15);
    if (u.s.m_capabilityMask || u.s.m_capabilityWord) {
        LogPrint("Add Tamsel Capability property\r\n");
        u.t.AddLegacyProperty(SetupSet::TamselCapability, 0, {0, 0, 0, 0}, -1, SetupCallbacks::TamselCapability);
    }
    if (u.AnyOf({{0x04F2, 0xB87A}, {0x04F2, 0xB87B}, {0x04F2, 0xB87C}, {0x174F, 0x11C2}})) {
        LogPrintPrefixed("RGBController::InitCustomize", __LINE__, "VHDR only support for Arm\r\n");
        u.t.AddExtendedProperty(30, SetupHandler::QJHDR);
        // The value is cut to a byte before the test, so 0x100 becomes 0 and writes 0; any other
        // nonzero byte writes 1.
        u.t.ChipWriteByte(0x2000, 0x014C, BYTE(ReadLightCorrect(u)) ? 1 : 0);
    }
    if (u.s.m_bVideoHdr == 1) {
        u.t.AddExtendedProperty(30, SetupHandler::QJHDR);
        // The saved light-correct value, cut to a byte, goes to a chip address that depends on the
        // model; cameras in neither list only get the HDR property.
        const BYTE value = BYTE(ReadLightCorrect(u));
        if (u.AnyOf({{0x0408, 0x5495},
                     {0x0408, 0x549C},
                     {0x04F2, 0xB878},
                     {0x04F2, 0xB879},
                     {0x04F2, 0xB88C},
                     {0x04F2, 0xB8B2},
                     {0x3277, 0x00D5}}))
            u.t.ChipWriteByte(0x2000, 0x0020, value);
        else if (u.Is(0x30C9, 0x00FB))
            u.t.ChipWriteByte(0x2000, 0x0124, value);
    }
    if (u.in.enableCustomRotation == 1) {
        // The pan/tilt/zoom processor follows custom id 21. The property is registered with that
        // handle even when it is -1.
        const int h = u.t.AttachProcessor(SetupProcessor::PTZ, SetupSet::Custom, 21, 0);
        u.t.AddLegacyProperty(SetupSet::Custom, 21, {1, 4, 1, 1}, h, SetupCallbacks::None);
    }
}

void ExtendedControls(Setup &u)
{
    // Every extended property depends on the unit, so without one nothing here is added.
    if (!u.t.HasUnit()) return;
    const BYTE cls = MAIN_SUBSCRIBER(u.Word());
    // Classes 3, 4 and 6 of the main subscriber value lose the white-balance and exposure-mode
    // properties below.
    const bool tamselClass = cls == 3 || cls == 4 || cls == 6;
    const bool ovik = u.s.m_bOvikCamera != 0;
    LONG v = 0, f = 0;
    // Region properties need unit control 20, no BIOS-id block, a chain type other than 1,
    // extended regions not disabled, no HLK run, and a camera outside the two listed.
    if (u.t.UnitHasControl(20) && !u.s.m_biosIdBlock && u.in.dmftChainType != 1 &&
        !u.AnyOf({{0x174F, 0x244D}, {0x5986, 0x1169}}) && !u.in.disableExtendedRoi && !u.s.m_bHLKRunning) {
        u.t.AddExtendedProperty(21, SetupHandler::RoiCaps);
        u.t.AddExtendedProperty(22, SetupHandler::RoiIsp);
    }
    // Each probe fails on its own: a missing interface is a failed probe.
    const bool focus = u.t.HasCameraControl() && u.t.CameraGet(6, &v, &f) == S_OK;
    // Focus counts as present only when unit controls 20 and 6 both exist and a camera-control
    // focus GET returns S_OK.
    const bool focusUnit = u.t.UnitHasControl(20) && u.t.UnitHasControl(6) && focus;
    // Ovik cameras and class 3 lose focus mode. Two listed cameras with a focus unit still get
    // focus state alone.
    const bool focusLine = focusUnit && !ovik && cls != 3;
    if (focusLine) {
        u.t.AddExtendedProperty(13, SetupHandler::FocusMode);
        u.t.AddExtendedProperty(20, SetupHandler::FocusState);
    } else if (focusUnit && u.AnyOf({{0x0BDA, 0x5613}, {0x0BDA, 0x5611}})) {
        u.t.AddExtendedProperty(20, SetupHandler::FocusState);
    }
    const bool flashTorchModule = !u.AnyOf({{0x5986, 0x1182}, {0x0408, 0x545F}}) && !ovik;
    if (u.t.UnitHasControl(8) && flashTorchModule) u.t.AddExtendedProperty(9, SetupHandler::FlashMode);
    if (u.t.UnitHasControl(7) && flashTorchModule) u.t.AddExtendedProperty(8, SetupHandler::TorchMode);
    if (u.t.UnitHasControl(10) && !ovik) u.t.AddExtendedProperty(7, SetupHandler::SceneMode);
    if (u.t.UnitHasControl(9) &&
        u.AnyOf({{0x04F2, 0xB604}, {0x04F2, 0xB6C2}, {0x13D3, 0x56A5}, {0x13D3, 0x56A6}, {0x5986, 0x1182}}))
        u.t.AddExtendedProperty(14, SetupHandler::IsoMode);
    const bool whiteBalance = u.t.HasProcAmp() && u.t.ProcAmpGet(7, &v, &f) == S_OK;
    const bool wbExcluded = u.AnyOf({{0x5986, 0x1137},
                                     {0x2B7E, 0xB820},
                                     {0x3277, 0x009D},
                                     {0x0BDA, 0x5677},
                                     {0x5959, 0x0094},
                                     {0x5959, 0x0118}}) ||
                            u.s.m_bPrivacyPictureModule || tamselClass || ovik;
    // 13D3:5815 bypasses the exclusions but still needs a white-balance GET that returns S_OK.
    if (whiteBalance && (u.Is(0x13D3, 0x5815) || !wbExcluded))
        u.t.AddExtendedProperty(11, SetupHandler::WhiteBalanceMode);
    const bool exposure = u.t.HasCameraControl() && u.t.CameraGet(4, &v, &f) == S_OK;
    if (u.t.UnitHasControl(4) && exposure &&
        !u.AnyOf({{0x5986, 0x1137},
                  {0x5986, 0x1139},
                  {0x0BDA, 0x5677},
                  {0x2B7E, 0xB820},
                  {0x5959, 0x0094},
                  {0x5959, 0x0118},
                  {0x3277, 0x009D}}) &&
        !u.s.m_bPrivacyPictureModule && !ovik && !tamselClass) {
        LogPrint("DMFT driver add KSPROPERTY_CAMERACONTROL_EXTENDED_EXPOSUREMODE handler\r\n");
        u.t.AddExtendedProperty(12, SetupHandler::ExposureMode);
    }
}

} // namespace

void CheckExposureControl(CustomerState &state, ISetupTarget &target)
{
    FunctionTrace trace("CZdDMFT::CheckExposureControl");
    // Cleared first, so any probe result other than S_OK leaves it 0.
    state.m_bSupportExposureControl = 0;
    if (target.ProbeExposure() == S_OK) {
        LogPrint("<DMFT> Support exposure control.\n");
        state.m_bSupportExposureControl = 1;
    } else {
        LogPrint("<DMFT> Not support exposure control.\n");
    }
}

bool HasRoiControl(const SetupInputs &in, CustomerState &state, ISetupTarget &target)
{
    FunctionTrace trace("CZdDMFT::HasROIControl");
    // This camera returns false before any probe and leaves m_ROIControlType untouched.
    if (IsCamera(in.vid, in.pid, 0x0BDA, 0x56A5)) return false;
    const HRESULT hr = target.ProbeStandardRoi();
    if (hr == S_OK)
        LogPrint("<DMFT> Support uvc 1.5 standard ROI control.\n");
    else
        LogPrint("<DMFT> Not support uvc 1.5 standard ROI control, hr=0x%08X\n", unsigned(hr));
    // Set to standard before the decision, so a false return below still leaves 1.
    state.m_ROIControlType = 1;
    // Only an S_OK length answer means the unit has the region control.
    const bool extended = target.UnitHasControl(20), standard = hr == S_OK;
    if (in.enableFaceAE != 1) LogPrint("<DMFT> not support FaceAE.\n");
    // Without face AE the unit's control wins; with it the standard control does.
    if (extended && (in.enableFaceAE != 1 || !standard)) {
        LogPrint("<DMFT> Use Extended ROI control.\n");
        state.m_ROIControlType = 2;
        return true;
    }
    if (standard) {
        LogPrint("<DMFT> Use uvc 1.5 standard ROI control.\n");
        return true;
    }
    return false;
}

void RunCustomerSetup(const SetupInputs &in, CustomerState &state, uint64_t *const words[2], ISetupTarget &target,
                      const SetupExposureState &exposure)
{
    FunctionTrace trace("RGBController::InitCustomize");
    // Without the transform's word nothing runs, not even the probes.
    if (!words || !words[0]) return;
    Setup u{in, state, words, target, exposure};
    Probes(u);
    Processors(u);
    ControlsAndHdr(u);
    ExtendedControls(u);
    ClassRules(u);
    // Matches RestoreSavedValues, which does nothing for 04F2:B674; the restore comes last so
    // every property object registered above exists.
    if (!u.Is(0x04F2, 0xB674)) target.RestoreTransformValues();
}
