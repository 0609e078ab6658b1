// The camera-control controller as the transform sees it. The real IR and colour controllers
// are not built yet: CreateCameraController answers a stand-in that records what it is told and
// answers NotHandledResult to every request, so requests go on to the driver.
#pragma once

#include <cstdint>
#include <string>

#include <ksproxy.h>
#include <mfidl.h>
#include <mftransform.h>
#include <windows.h>

#include "controls/property.h" // NotHandledResult
#include "customize/setuptarget.h"
#include "deviceconfig.h"
#include "device/extunit.h"
#include "device/zdsircam.h"

class CZdDMFT;
class COutPin;

class BaseController
{
  public:
    virtual ~BaseController() = default;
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

    // What SetDeviceInfo kept.
    uint64_t m_subscriberWord = 0;
    USHORT m_vid = 0, m_pid = 0, m_icVid = 0, m_icPid = 0;
    DeviceConfig m_deviceConfig{};
    ExtUnitBase *m_pExtendedUnit = nullptr; // borrowed
};

// Stand-in for the IR and colour controllers until they exist: records its construction and the
// calls the transform makes during start-up.
class StandInController : public BaseController
{
  public:
    StandInController(bool irCamera, std::wstring devicePath, ExtUnitBase *extendedUnit, CZdsIRCam *irCam)
        : m_bIrController(irCamera), m_devicePath(std::move(devicePath)), m_pIRCam(irCam)
    {
        m_pExtendedUnit = extendedUnit;
    }
    void SetDeviceInfo(uint64_t subscriberWord, USHORT vid, USHORT pid, USHORT icVid, USHORT icPid,
                       const DeviceConfig *config) override;
    HRESULT InitCustomize(COutPin *pin, CZdDMFT *transform) override;

    bool m_bIrController;
    std::wstring m_devicePath;
    CZdsIRCam *m_pIRCam; // borrowed
    int m_deviceInfoCalls = 0;
    int m_initCustomizeCalls = 0;
    COutPin *m_customizePin = nullptr;
    // What the customer set-up asked to register (the stand-in keeps no property objects).
    std::vector<SetupRegistration> m_setupRegistrations;
    std::vector<std::pair<ULONG, SetupHandler>> m_setupExtended;
};

// IRController for an IR camera (with its source attribute store and IR-camera object), else
// RGBController.
BaseController *CreateCameraController(bool irCamera, IMFDeviceTransform *sourceTransform,
                                       const std::wstring &devicePath, IMFAttributes *sourceAttributes,
                                       ExtUnitBase *extendedUnit, CZdsIRCam *irCam);
