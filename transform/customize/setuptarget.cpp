/*
 * Connects the customer setup routines to a live transform. CTransformSetupTarget implements
 * ISetupTarget over a CZdDMFT, its output pin and its controller. It builds processors, registers
 * properties, and forwards camera, proc-amp, unit and chip calls. AttachProcessor hands out a
 * processor's index in m_processors as a handle, which SetBlackThreshold and AddLegacyProperty
 * take back. Each entry point builds a target on the stack for one run; only
 * RunTransformCustomerSetup passes a pin, so attaching and rotating do nothing in the other runs,
 * and the exposure and ROI checks also pass no controller.
 */
#include "customize/setuptarget.h"

#include <ksmedia.h>

#include "core/ZdDMFT.h"
#include "controls/controller.h"
#include "controls/controlhooks.h"
#include "controls/extendedhandlers.h"
#include "controls/legacyrules.h"
#include "controls/roi.h"
#include "device/vendorcmd.h"
#include "processing/basevideoprocessor.h"
#include "processing/vp_faceroi.h"
#include "processing/vp_privacy.h"
#include "processing/vp_ptz.h"
#include "processing/vp_rotate.h"
#include "processing/vp_swshutter.h"
#include "runtime/registry.h"

namespace
{

// Property set of the region-of-interest control that cameras expose without a vendor unit.
const GUID kStandardRoiSet = {0x9D12D198, 0xF86C, 0x4FED, {0xB0, 0x23, 0x5D, 0x87, 0x65, 0x3D, 0xA7, 0x93}};

// The processor of a kind, built for the transform; null when it cannot be made.
CBaseVideoProcessor *MakeProcessor(SetupProcessor kind, REFGUID set, ULONG id, uint32_t privacyKind, CZdDMFT *t)
{
    // A std::exception from allocation or construction becomes null; only the privacy kind logs
    // it.
    try {
        switch (kind) {
        case SetupProcessor::PTZ:
            return new VP_PTZ(set, id, t);
        case SetupProcessor::Rotate:
            return new VP_Rotate(t);
        case SetupProcessor::Privacy: {
            auto *privacy = new VP_Privacy(t);
            // The picture kind is set before the processor is handed out.
            privacy->SetPrivacyImage(privacyKind);
            return privacy;
        }
        case SetupProcessor::SwShutter:
            return new VP_SwShutter(t);
        // Any kind not named above builds a face-ROI processor.
        default:
            return new VP_FaceROI(t);
        }
    } catch (const std::exception &e) {
        if (kind == SetupProcessor::Privacy) LogPrint("VP_Privacy Memory allocation exception: %s\n", e.what());
        return nullptr;
    }
}

const GUID &GuidOf(SetupSet set)
{
    static const GUID kCustomSet = {0xF1CAFC1D, 0xD7D6, 0x400F, {0xA7, 0xFD, 0x96, 0x71, 0x5E, 0x0B, 0xD9, 0x59}};
    static const GUID kCapabilitySet = {0xF6ECBC12, 0xBDB9, 0x4A40, {0xAA, 0x73, 0x57, 0xEA, 0xA9, 0xDA, 0x71, 0xC7}};
    switch (set) {
    case SetupSet::ProcAmp:
        return PROPSETID_VIDCAP_VIDEOPROCAMP;
    case SetupSet::Custom:
        return kCustomSet;
    case SetupSet::TamselCapability:
        return kCapabilitySet;
    // Any other set means the camera-control set.
    default:
        return PROPSETID_VIDCAP_CAMERACONTROL;
    }
}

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
    // An unlisted kind leaves both callbacks null.
    default:
        *getter = nullptr, *setter = nullptr;
    }
}

ExtendedPropertyHandler Handler(SetupHandler kind)
{
    // Indexed by the numeric SetupHandler value: the entry at that position is the handler
    // returned.
    static const ExtendedPropertyHandler kHandlers[] = {
        ZoomHandler,       RoiCapsHandler,          RoiIspHandler,       FocusModeHandler,
        FocusStateHandler, FlashModeHandler,        TorchModeHandler,    SceneModeHandler,
        IsoModeHandler,    WhiteBalanceModeHandler, ExposureModeHandler, QJHDRHandler};
    const size_t i = size_t(kind);
    // A value past the twelve entries gives null, and AddExtendedProperty then registers nothing.
    return i < sizeof(kHandlers) / sizeof(kHandlers[0]) ? kHandlers[i] : nullptr;
}

} // namespace

namespace
{

class CTransformSetupTarget : public ISetupTarget
{
  public:
    CTransformSetupTarget(COutPin *pin, CZdDMFT *t, RGBController *c) : m_pin(pin), m_t(t), m_controller(c) {}

    int AttachProcessor(SetupProcessor kind, SetupSet set, ULONG id, uint32_t privacyKind) override
    {
        // -1 is the failure handle; a target without a pin, or a failed build, returns it.
        if (!m_pin) return -1;
        CBaseVideoProcessor *processor = MakeProcessor(kind, GuidOf(set), id, privacyKind, m_t);
        if (!processor) return -1;
        // The pin receives the processor; m_processors keeps a pointer only for handle lookups.
        m_pin->AddVideoProcessor(processor);
        m_processors.push_back(processor);
        // The handle is the processor's index, so the third processor attached gets 2.
        return int(m_processors.size() - 1);
    }
    void SetBlackThreshold(int handle, int threshold) override
    {
        // An invalid handle is ignored, and so is a handle to any processor other than a software
        // shutter.
        if (handle < 0 || size_t(handle) >= m_processors.size()) return;
        if (auto *shutter = dynamic_cast<VP_SwShutter *>(m_processors[size_t(handle)]))
            shutter->SetBlackThreshold(uint32_t(threshold));
    }
    void SetRotateCustomValue(uint32_t value) override
    {
        // The rotate processor is found by name on the pin; without a pin or such a processor,
        // nothing happens.
        if (auto *rotate = m_pin ? dynamic_cast<VP_Rotate *>(m_pin->GetVideoProcessor("VP_Rotate")) : nullptr)
            rotate->SetCustomRotateValue(int32_t(value));
    }
    void TurnRotateProcessor(uint32_t quarters) override
    {
        // Unlike SetRotateCustomValue, this also switches the processor's processing on.
        if (auto *rotate = m_pin ? dynamic_cast<VP_Rotate *>(m_pin->GetVideoProcessor("VP_Rotate")) : nullptr) {
            rotate->SetCustomRotateValue(int32_t(quarters));
            rotate->SetEnableProcess(TRUE);
        }
    }
    // Registered at once, so a later registration of the same control finds the object.
    void AddLegacyProperty(SetupSet set, ULONG id, PropertyRange range, int listener, SetupCallbacks cb) override
    {
        if (!m_controller) return;
        // The listener is a handle from AttachProcessor; -1 or an out-of-range handle registers
        // the control with no object.
        INotifyPropertyChange *object =
            listener >= 0 && size_t(listener) < m_processors.size() ? m_processors[size_t(listener)] : nullptr;
        LegacyPropertyCallback getter, setter;
        Callbacks(cb, &getter, &setter);
        // The processor the set-up named follows the control from here on.
        m_controller->AddLegacyProperty(GuidOf(set), id, &range, object, m_t, getter, setter);
        // The transform now answers privacy itself, so the driver's GET answers may be replaced.
        if (set == SetupSet::CameraControl && id == 8) m_t->m_bNoOwnPrivacyControl = 0;
    }
    void AddExtendedProperty(ULONG id, SetupHandler handler) override
    {
        if (!m_controller) return;
        if (ExtendedPropertyHandler h = Handler(handler)) m_controller->AddExtendedProperty(id, h, m_t);
    }

    HRESULT ProbeExposure() override
    {
        // A GET only to learn whether the driver answers; the returned payload is discarded.
        return KsGet(PROPSETID_VIDCAP_CAMERACONTROL, 4, sizeof(KSPROPERTY_CAMERACONTROL_S));
    }
    // The same probe for the standard ROI set, with a 32-byte payload.
    HRESULT ProbeStandardRoi() override { return KsGet(kStandardRoiSet, 0, 32); }
    bool UnitHasControl(ULONG selector) override
    {
        ULONG length = 0;
        // S_FALSE answers an absent control: only S_OK means the unit has it.
        return HasUnit() && m_t->m_pExtendedUnit->GetControlLength(selector, &length) == S_OK;
    }
    bool HasUnit() override { return ::HasUnit(m_t->m_pExtendedUnit.get()); }
    HRESULT UnitSetValue(ULONG selector, LONGLONG value) override
    {
        return HasUnit() ? m_t->m_pExtendedUnit->SetValue(selector, value) : E_POINTER;
    }
    bool HasCameraControl() override { return m_t->m_spCameraControl != nullptr; }
    bool HasProcAmp() override { return m_t->m_spVideoProcAmp != nullptr; }
    // The camera and proc-amp calls do not check their interface, so callers must check
    // HasCameraControl or HasProcAmp first.
    HRESULT CameraGet(LONG p, LONG *v, LONG *f) override { return m_t->m_spCameraControl->Get(p, v, f); }
    HRESULT CameraGetRange(LONG p, LONG *mn, LONG *mx, LONG *st, LONG *def) override
    {
        LONG caps = 0;
        // The capability flags from GetRange are dropped.
        return m_t->m_spCameraControl->GetRange(p, mn, mx, st, def, &caps);
    }
    HRESULT CameraSet(LONG p, LONG v, LONG f) override { return m_t->m_spCameraControl->Set(p, v, f); }
    HRESULT ProcAmpGet(LONG p, LONG *v, LONG *f) override { return m_t->m_spVideoProcAmp->Get(p, v, f); }
    HRESULT ProcAmpGetRange(LONG p, LONG *mn, LONG *mx, LONG *st, LONG *def) override
    {
        LONG caps = 0;
        return m_t->m_spVideoProcAmp->GetRange(p, mn, mx, st, def, &caps);
    }
    HRESULT ProcAmpSet(LONG p, LONG v, LONG f) override { return m_t->m_spVideoProcAmp->Set(p, v, f); }
    HRESULT ChipWriteByte(USHORT high, USHORT low, BYTE value) override
    {
        // Sent under the transform's vendor-command mutex.
        return cmdXMemWriteByteAt(m_t->m_pVendorCmdUnit.get(), m_t->m_hVendorCmdMutex, high, low, value);
    }
    HRESULT SendProcAmpSet(ULONG id, LONG value) override
    {
        KSPROPERTY_CAMERACONTROL_S payload = {}; // the proc-amp payload has the same layout
        KSPROPERTY property = {};
        property.Set = PROPSETID_VIDCAP_VIDEOPROCAMP;
        property.Id = id;
        property.Flags = KSPROPERTY_TYPE_SET;
        payload.Property = property;
        payload.Value = value;
        ULONG returned = 0;
        // The application's road: a request the controller declines goes on to the driver.
        return m_controller
                   ? m_t->ControllerKsProperty(&property, sizeof(property), &payload, sizeof(payload), &returned)
                   : E_POINTER;
    }
    void SetMirrorFlip(DWORD value) override { GetControlHooks().setMirrorFlip(m_t, uint32_t(value)); }
    void RestoreControllerValues() override
    {
        // Restores through the controller with the transform's current mirror/flip value; without
        // a controller, nothing happens.
        if (m_t->m_pController) m_t->m_pController->RestoreControl(m_t->m_mirrorFlip, m_t);
    }
    HRESULT SetBGSeg(INT32 state) override { return m_t->SetBGSeg(state); }
    void RestoreTransformValues() override { m_t->RestoreControl(); }

  private:
    HRESULT KsGet(REFGUID set, ULONG id, ULONG payloadSize)
    {
        // Returns E_POINTER when the transform has no KS control interface.
        if (!m_t->m_spIkscontrol) return E_POINTER;
        KSPROPERTY property = {};
        property.Set = set;
        property.Id = id;
        property.Flags = KSPROPERTY_TYPE_GET;
        // payloadSize must stay within these 40 bytes; the callers pass 32 and the size of the
        // camera-control struct.
        BYTE payload[40] = {};
        ULONG returned = 0;
        return m_t->m_spIkscontrol->KsProperty(&property, sizeof(property), payload, payloadSize, &returned);
    }

    COutPin *m_pin; // null for the restore alone
    CZdDMFT *m_t;
    RGBController *m_controller;
    std::vector<CBaseVideoProcessor *> m_processors; // owned by the pin
};

} // namespace

namespace
{

SetupInputs InputsOf(const CZdDMFT &t)
{
    // A copy of the transform's state for one run; the run reaches the transform through the
    // target and the ExposureOf pointers, not through these fields.
    SetupInputs in;
    in.vid = t.m_dwVID;
    in.pid = t.m_dwPID;
    const DeviceIdentity chip = t.ChipIdentity();
    in.fwRev = chip.fwRev;
    in.fwRev2 = chip.fwRev2;
    in.enableFaceAE = t.m_deviceConfig.EnableFaceAE;
    in.enableCustomRotation = t.m_deviceConfig.EnableCustomRotation;
    in.disableExtendedRoi = t.m_deviceConfig.DisableExtendedRoi;
    in.dmftChainType = t.m_dmftChainType;
    in.rotation = t.m_rotation;
    in.saveKey = t.m_hSavePropertyKey;
    in.noOwnPrivacyControl = uint32_t(t.m_bNoOwnPrivacyControl);
    return in;
}

SetupExposureState ExposureOf(CZdDMFT &t)
{
    // Pointers into the transform, so the setup can update its auto-exposure, manual-exposure and
    // vendor-colour flags in place.
    return {&t.m_bAutoAE, &t.m_bManualExposure, &t.m_bVendorColorEnable};
}

} // namespace

void RunTransformCustomerSetup(COutPin *pin, CZdDMFT *transform, RGBController *controller)
{
    // The process-wide null pin stands for "no stream 0": nothing may be attached to it.
    if (!pin || !transform || dynamic_cast<CNullOutPin *>(pin)) {
        // The trace only marks the refused call; nothing else happens.
        FunctionTrace trace("RGBController::InitCustomize");
        return;
    }
    CTransformSetupTarget target(pin, transform, controller);
    // The second subscriber word is null when there is no controller.
    uint64_t *const words[2] = {&transform->m_subscriberWord, controller ? &controller->m_subscriberWord : nullptr};
    RunCustomerSetup(InputsOf(*transform), *transform, words, target, ExposureOf(*transform));
}

void RestoreTransformSavedValues(CZdDMFT *transform)
{
    if (!transform) return;
    // Without a pin, restore runs cannot attach processors; the controller is used only when it is
    // an RGBController, otherwise its property calls do nothing.
    CTransformSetupTarget target(nullptr, transform, dynamic_cast<RGBController *>(transform->m_pController.get()));
    RestoreSavedValues(InputsOf(*transform), *transform, transform->m_subscriberWord, target, ExposureOf(*transform));
}

void RunTransformExposureCheck(CZdDMFT *transform)
{
    if (!transform) return;
    // The exposure check needs neither pin nor controller.
    CTransformSetupTarget target(nullptr, transform, nullptr);
    CheckExposureControl(*transform, target);
}

bool RunTransformRoiCheck(CZdDMFT *transform)
{
    // A null transform answers false, the same as having no ROI control.
    if (!transform) return false;
    CTransformSetupTarget target(nullptr, transform, nullptr);
    return HasRoiControl(InputsOf(*transform), *transform, target);
}
