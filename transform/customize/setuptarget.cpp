#include "customize/setuptarget.h"

#include <ksmedia.h>

#include "ZdDMFT.h"
#include "device/vendorcmd.h"
#include "processing/basevideoprocessor.h"
#include "processing/vp_faceroi.h"
#include "processing/vp_privacy.h"
#include "processing/vp_ptz.h"
#include "processing/vp_rotate.h"
#include "processing/vp_swshutter.h"
#include "registry.h"

namespace
{

// {9D12D198-F86C-4FED-B023-5D87653DA793}: the standard (UVC 1.5) region-of-interest control.
const GUID kStandardRoiSet = {0x9D12D198, 0xF86C, 0x4FED, {0xB0, 0x23, 0x5D, 0x87, 0x65, 0x3D, 0xA7, 0x93}};

// The processor of a kind, built for the transform; null when it cannot be made.
CBaseVideoProcessor *MakeProcessor(SetupProcessor kind, REFGUID set, ULONG id, uint32_t privacyKind, CZdDMFT *t)
{
    try {
        switch (kind) {
        case SetupProcessor::PTZ:
            return new VP_PTZ(set, id, t);
        case SetupProcessor::Rotate:
            return new VP_Rotate(t);
        case SetupProcessor::Privacy: {
            auto *privacy = new VP_Privacy(t);
            privacy->SetPrivacyImage(privacyKind);
            return privacy;
        }
        case SetupProcessor::SwShutter:
            return new VP_SwShutter(t);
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
    switch (set) {
    case SetupSet::ProcAmp:
        return PROPSETID_VIDCAP_VIDEOPROCAMP;
    case SetupSet::Custom:
    case SetupSet::TamselCapability:
        return kCustomSet;
    default:
        return PROPSETID_VIDCAP_CAMERACONTROL;
    }
}

} // namespace

namespace
{

class CTransformSetupTarget : public ISetupTarget
{
  public:
    CTransformSetupTarget(COutPin *pin, CZdDMFT *t, BaseController *c, std::vector<SetupRegistration> *regs,
                          std::vector<std::pair<ULONG, SetupHandler>> *extended)
        : m_pin(pin), m_t(t), m_controller(c), m_regs(regs), m_extended(extended)
    {
    }

    int AttachProcessor(SetupProcessor kind, SetupSet set, ULONG id, uint32_t privacyKind) override
    {
        CBaseVideoProcessor *processor = MakeProcessor(kind, GuidOf(set), id, privacyKind, m_t);
        if (!processor) return -1;
        m_pin->AddVideoProcessor(processor);
        m_processors.push_back(processor);
        return int(m_processors.size() - 1);
    }
    void SetBlackThreshold(int handle, int threshold) override
    {
        if (handle < 0 || size_t(handle) >= m_processors.size()) return;
        if (auto *shutter = dynamic_cast<VP_SwShutter *>(m_processors[size_t(handle)]))
            shutter->SetBlackThreshold(uint32_t(threshold));
    }
    void SetRotateCustomValue(uint32_t value) override
    {
        if (auto *rotate = dynamic_cast<VP_Rotate *>(m_pin->GetVideoProcessor("VP_Rotate")))
            rotate->SetCustomRotateValue(int32_t(value));
    }
    void TurnRotateProcessor(uint32_t quarters) override
    {
        if (auto *rotate = dynamic_cast<VP_Rotate *>(m_pin->GetVideoProcessor("VP_Rotate"))) {
            rotate->SetCustomRotateValue(int32_t(quarters));
            rotate->SetEnableProcess(TRUE);
        }
    }
    void AddLegacyProperty(SetupSet set, ULONG id, PropertyRange range, int listener, SetupCallbacks cb) override
    {
        if (!m_regs) return;
        // A second registration of the same control keeps one object with the new range.
        for (SetupRegistration &r : *m_regs)
            if (r.set == set && r.id == id) {
                r.range = range;
                return;
            }
        INotifyPropertyChange *object =
            listener >= 0 && size_t(listener) < m_processors.size() ? m_processors[size_t(listener)] : nullptr;
        m_regs->push_back({set, id, range, listener, cb, object});
    }
    void AddExtendedProperty(ULONG id, SetupHandler handler) override
    {
        if (!m_extended) return;
        for (const auto &e : *m_extended)
            if (e.first == id) return;
        m_extended->emplace_back(id, handler);
    }

    HRESULT ProbeExposure() override
    {
        return KsGet(PROPSETID_VIDCAP_CAMERACONTROL, 4, sizeof(KSPROPERTY_CAMERACONTROL_S));
    }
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
    HRESULT CameraGet(LONG p, LONG *v, LONG *f) override { return m_t->m_spCameraControl->Get(p, v, f); }
    HRESULT CameraGetRange(LONG p, LONG *mn, LONG *mx, LONG *st, LONG *def) override
    {
        LONG caps = 0;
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
        return m_controller
                   ? m_controller->KsProperty(&property, sizeof(property), &payload, sizeof(payload), &returned)
                   : E_POINTER;
    }
    void SetMirrorFlip(DWORD value) override
    {
        WriterRegistryQWord(m_t->m_hSavePropertyKey, L"MirrorFlipValue", value & 3);
        const DeviceConfig &c = m_t->m_deviceConfig;
        m_t->m_mirrorFlip = (value ^ c.MirrorFlipDefault ^ (c.SensorRotated ? 3u : 0u)) & 3u;
        LogPrint("<DMFT> Set MirrorFlip value to %d.\n", int(m_t->m_mirrorFlip));
    }
    void RestoreControllerValues() override
    {
        if (m_controller) m_controller->RestoreControl(m_t->m_mirrorFlip, m_t);
    }
    HRESULT SetBGSeg(INT32 state) override { return m_t->SetBGSeg(state); }

  private:
    HRESULT KsGet(REFGUID set, ULONG id, ULONG payloadSize)
    {
        if (!m_t->m_spIkscontrol) return E_POINTER;
        KSPROPERTY property = {};
        property.Set = set;
        property.Id = id;
        property.Flags = KSPROPERTY_TYPE_GET;
        BYTE payload[40] = {};
        ULONG returned = 0;
        return m_t->m_spIkscontrol->KsProperty(&property, sizeof(property), payload, payloadSize, &returned);
    }

    COutPin *m_pin;
    CZdDMFT *m_t;
    BaseController *m_controller;
    std::vector<SetupRegistration> *m_regs;
    std::vector<std::pair<ULONG, SetupHandler>> *m_extended;
    std::vector<CBaseVideoProcessor *> m_processors; // owned by the pin
};

} // namespace

void RunTransformCustomerSetup(COutPin *pin, CZdDMFT *transform, BaseController *controller,
                               std::vector<SetupRegistration> *registrations,
                               std::vector<std::pair<ULONG, SetupHandler>> *extended)
{
    // The process-wide null pin stands for "no stream 0": nothing may be attached to it.
    if (!pin || !transform || dynamic_cast<CNullOutPin *>(pin)) {
        FunctionTrace trace("RGBController::InitCustomize");
        return;
    }
    CTransformSetupTarget target(pin, transform, controller, registrations, extended);
    SetupInputs in;
    in.vid = transform->m_dwVID;
    in.pid = transform->m_dwPID;
    in.fwRev = transform->m_dwFWRev;
    in.fwRev2 = transform->m_dwFWRev2;
    in.enableFaceAE = transform->m_deviceConfig.EnableFaceAE;
    in.enableCustomRotation = transform->m_deviceConfig.EnableCustomRotation;
    in.disableExtendedRoi = transform->m_deviceConfig.DisableExtendedRoi;
    in.dmftChainType = transform->m_dmftChainType;
    in.rotation = transform->m_rotation;
    in.saveKey = transform->m_hSavePropertyKey;
    uint64_t *const words[2] = {&transform->m_subscriberWord, controller ? &controller->m_subscriberWord : nullptr};
    RunCustomerSetup(in, *transform, words, target, {&transform->m_bAutoAE, &transform->m_bManualExposure});
}
