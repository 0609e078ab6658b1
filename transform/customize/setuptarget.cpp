#include "customize/setuptarget.h"

#include <ksmedia.h>

#include "ZdDMFT.h"
#include "device/vendorcmd.h"
#include "processing/basevideoprocessor.h"
#include "registry.h"

namespace
{

// {9D12D198-F86C-4FED-B023-5D87653DA793}: the standard (UVC 1.5) region-of-interest control.
const GUID kStandardRoiSet = {0x9D12D198, 0xF86C, 0x4FED, {0xB0, 0x23, 0x5D, 0x87, 0x65, 0x3D, 0xA7, 0x93}};

struct ProcessorInfo {
    const char *name;
    int32_t pass;
};

ProcessorInfo InfoOf(SetupProcessor kind)
{
    switch (kind) {
    case SetupProcessor::PTZ:
        return {"VP_PTZ", 3};
    case SetupProcessor::Rotate:
        return {"VP_Rotate", 3};
    case SetupProcessor::Privacy:
        return {"VP_Privacy", 0};
    case SetupProcessor::SwShutter:
        return {"VP_SwShutter", 0};
    default:
        return {"VP_FaceROI", 2};
    }
}

class CTransformSetupTarget : public ISetupTarget
{
  public:
    CTransformSetupTarget(COutPin *pin, CZdDMFT *t, BaseController *c, std::vector<SetupRegistration> *regs,
                          std::vector<std::pair<ULONG, SetupHandler>> *extended)
        : m_pin(pin), m_t(t), m_controller(c), m_regs(regs), m_extended(extended)
    {
    }

    int AttachProcessor(SetupProcessor kind, SetupSet, ULONG, uint32_t) override
    {
        const ProcessorInfo info = InfoOf(kind);
        auto *processor = new (std::nothrow) CBaseVideoProcessor(info.name, info.pass);
        if (!processor) return -1;
        m_pin->AddVideoProcessor(processor);
        m_processors.push_back(processor);
        return int(m_processors.size() - 1);
    }
    void SetBlackThreshold(int, int) override {}
    void SetRotateCustomValue(uint32_t) override {}
    void TurnRotateProcessor(uint32_t) override
    {
        if (CBaseVideoProcessor *rotate = m_pin->GetVideoProcessor("VP_Rotate")) rotate->SetEnableProcess(TRUE);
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
        m_regs->push_back({set, id, range, listener, cb});
    }
    void AddExtendedProperty(ULONG id, SetupHandler handler) override
    {
        if (!m_extended) return;
        for (const auto &e : *m_extended)
            if (e.first == id) return;
        m_extended->emplace_back(id, handler);
    }

    HRESULT ProbeExposure() override { return KsGet(PROPSETID_VIDCAP_CAMERACONTROL, 4, sizeof(KSPROPERTY_CAMERACONTROL_S)); }
    HRESULT ProbeStandardRoi() override { return KsGet(kStandardRoiSet, 0, 32); }
    bool UnitHasControl(ULONG selector) override
    {
        ULONG length = 0;
        return HasUnit() && SUCCEEDED(m_t->m_pExtendedUnit->GetControlLength(selector, &length));
    }
    bool HasUnit() override { return ::HasUnit(m_t->m_pExtendedUnit); }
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
        return cmdXMemWriteByteAt(m_t->m_pVendorCmdUnit, m_t->m_hVendorCmdMutex, high, low, value);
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
        return m_controller ? m_controller->KsProperty(&property, sizeof(property), &payload, sizeof(payload), &returned)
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
