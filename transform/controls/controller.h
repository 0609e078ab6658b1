// The camera controllers: every KS request of an application is offered to one of them first.
// RGBController owns the property objects and registered events of a colour camera;
// IRController answers the face-authentication and IR-LED controls of an IR camera.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <ksproxy.h>
#include <mfidl.h>
#include <mftransform.h>
#include <platform/handles.h>
#include <windows.h>
#include <wrl/client.h>

#include "core/deviceconfig.h"
#include "device/extunit.h"
#include "device/zdsircam.h"
#include "controls/events.h"
#include "controls/property.h"

class CZdDMFT;
class COutPin;
class CRequestLock;

class BaseController
{
  public:
    BaseController(IUnknown *device, const std::wstring &devicePath, ExtUnitBase *extendedUnit);
    virtual ~BaseController();
    BaseController(const BaseController &) = delete;
    BaseController &operator=(const BaseController &) = delete;

    virtual uint32_t GetModifiedControlMask() { return 0; }
    virtual void RestoreControl(uint32_t /*mirrorFlip*/, CZdDMFT * /*transform*/) {}
    virtual void RestoreZoomControl() {}
    virtual void SetDeviceInfo(uint64_t subscriberWord, USHORT vid, USHORT pid, USHORT icVid, USHORT icPid,
                               const DeviceConfig *config);
    virtual void SetFaceAuthMode(uint32_t /*mode*/) {}
    virtual int HasProperty(const KSPROPERTY * /*property*/) { return 0; }
    virtual HRESULT InitCustomize(COutPin * /*pin*/, CZdDMFT * /*transform*/) { return S_OK; }
    virtual HRESULT KsEvent(PKSEVENT, ULONG, LPVOID, ULONG, ULONG *);
    virtual HRESULT KsProperty(PKSPROPERTY, ULONG, LPVOID, ULONG, ULONG *);
    virtual HRESULT KsMethod(PKSMETHOD, ULONG, LPVOID, ULONG, ULONG *);
    // After a request this controller declined was forwarded and the driver accepted it: takes
    // and saves what the SET carried (a refused value is never kept).
    virtual void CommitForwardedSet(PKSPROPERTY, ULONG, LPVOID, ULONG) {}

    ExtUnitBase *ExtendedUnit() const { return m_pExtendedUnit; }
    IKsControl *Device() const { return m_spKsControl.Get(); }
    HKEY SaveKey() const { return m_hSaveKey; }
    HKEY SaveKey2() const { return m_hSaveKey2; }

    // What SetDeviceInfo kept.
    uint64_t m_subscriberWord = 0;
    USHORT m_vid = 0, m_pid = 0, m_icVid = 0, m_icPid = 0;
    DeviceConfig m_deviceConfig{};
    ExtUnitBase *m_pExtendedUnit = nullptr; // borrowed

  protected:
    Microsoft::WRL::ComPtr<IUnknown> m_spDevice;
    Microsoft::WRL::ComPtr<IKsControl> m_spKsControl;
    platform::UniqueKey m_hSaveKey;
    platform::UniqueKey m_hSaveKey2;
};

class RGBController : public BaseController
{
  public:
    // `requestLock` is the camera's request lock, which its event completions take.
    RGBController(IUnknown *device, const std::wstring &devicePath, ExtUnitBase *extendedUnit,
                  CRequestLock *requestLock);
    ~RGBController() override;

    uint32_t GetModifiedControlMask() override;
    void RestoreControl(uint32_t mirrorFlip, CZdDMFT *transform) override;
    void RestoreZoomControl() override;
    int HasProperty(const KSPROPERTY *property) override;
    HRESULT InitCustomize(COutPin *pin, CZdDMFT *transform) override;
    HRESULT KsEvent(PKSEVENT, ULONG, LPVOID, ULONG, ULONG *) override;
    HRESULT KsProperty(PKSPROPERTY, ULONG, LPVOID, ULONG, ULONG *) override;
    void CommitForwardedSet(PKSPROPERTY, ULONG, LPVOID, ULONG) override;

    CLegacyProperty *AddLegacyProperty(REFGUID set, ULONG id, const PropertyRange *range,
                                       INotifyPropertyChange *listener, CZdDMFT *transform,
                                       LegacyPropertyCallback getter, LegacyPropertyCallback setter);
    CExtendedProperty *AddExtendedProperty(ULONG id, ExtendedPropertyHandler handler, CZdDMFT *transform);
    BaseProperty *AddLegacyPropertyRemap(REFGUID set, ULONG id, const PropertyRange *range);
    // Provided for the ECC set-up; nothing calls it and it does nothing beyond its trace.
    void InitECCCustomize();

    // The completion callback of every extended property (context: the controller).
    static HRESULT HandleEvent(REFGUID set, ULONG id, void *context);

    const std::vector<std::unique_ptr<BaseProperty>> &Properties() const { return m_properties; }
    size_t EventCount() const { return m_events.size(); }
    BaseProperty *FindProperty(REFGUID set, ULONG id) const;

  private:
    // Fires the registered events of (set, id); the camera's request lock held.
    HRESULT SignalEvents(REFGUID set, ULONG id);

    CZdDMFT *m_pTransform = nullptr;
    CRequestLock *m_pRequestLock; // the transform's, which outlives this controller
    std::vector<std::unique_ptr<BaseProperty>> m_properties;
    std::vector<std::unique_ptr<BaseEvent>> m_events; // changed only under the camera's request lock
};

class IRController : public BaseController
{
  public:
    IRController(IUnknown *device, const std::wstring &devicePath, IMFAttributes *sourceAttributes,
                 ExtUnitBase *extendedUnit, CZdsIRCam *irCam);
    ~IRController() override;

    void SetFaceAuthMode(uint32_t mode) override { m_faceAuthMode = mode; }
    HRESULT KsProperty(PKSPROPERTY, ULONG, LPVOID, ULONG, ULONG *) override;
    void CommitForwardedSet(PKSPROPERTY, ULONG, LPVOID, ULONG) override;

    uint64_t FaceAuthMode() const { return m_faceAuthMode; }
    bool HasIrLed() const { return m_bIrLedPresent; }
    uint64_t IrLedState() const { return m_irLedState; }
    // Chip PIDs whose face-authentication requests always go to the driver (data; empty by default).
    std::vector<USHORT> m_faceAuthPassThroughChips;

  private:
    HRESULT FaceAuthModeHandler(PKSPROPERTY, LPVOID, ULONG, ULONG *);
    HRESULT HalvertineLEDControlHandler(PKSPROPERTY, LPVOID, ULONG, ULONG *);
    void SaveFaceAuthMode(uint64_t mode);

    bool m_bIrLedPresent = false;
    uint64_t m_faceAuthMode = 1;
    uint64_t m_irLedState = 0;
    CZdsIRCam *m_pIRCam; // borrowed
};

// IRController for an IR camera (with its source attribute store and IR-camera object), else
// RGBController (with the camera's request lock); either sends its requests to the IKsControl of
// `device`.
BaseController *CreateCameraController(bool irCamera, IUnknown *device, const std::wstring &devicePath,
                                       IMFAttributes *sourceAttributes, ExtUnitBase *extendedUnit, CZdsIRCam *irCam,
                                       CRequestLock *requestLock);

// The name of an extended-unit control selector, from the unit's own name table
// ("Unk_ZdxExt_PropId" for 0, unnamed selectors and anything above 31).
const wchar_t *GetZdrExtControlName(ULONG selector);
