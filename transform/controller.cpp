#include "controller.h"

#include <new>

#include "logging.h"

void BaseController::SetDeviceInfo(uint64_t subscriberWord, USHORT vid, USHORT pid, USHORT icVid, USHORT icPid,
                                   const DeviceConfig *config)
{
    m_subscriberWord = subscriberWord;
    m_vid = vid;
    m_pid = pid;
    m_icVid = icVid;
    m_icPid = icPid;
    // With a null config, the previously copied config is kept.
    if (config) m_deviceConfig = *config;
}

HRESULT BaseController::KsEvent(PKSEVENT, ULONG, LPVOID, ULONG, ULONG *)
{
    FunctionTrace trace("BaseController::KsEvent");
    return NotHandledResult;
}

HRESULT BaseController::KsProperty(PKSPROPERTY, ULONG, LPVOID, ULONG, ULONG *)
{
    FunctionTrace trace("BaseController::KsProperty");
    return NotHandledResult;
}

HRESULT BaseController::KsMethod(PKSMETHOD, ULONG, LPVOID, ULONG, ULONG *)
{
    FunctionTrace trace("BaseController::KsMethod");
    return NotHandledResult;
}

void StandInController::SetDeviceInfo(uint64_t subscriberWord, USHORT vid, USHORT pid, USHORT icVid, USHORT icPid,
                                      const DeviceConfig *config)
{
    // The call is counted before it is forwarded, so the count includes calls with a null config.
    ++m_deviceInfoCalls;
    BaseController::SetDeviceInfo(subscriberWord, vid, pid, icVid, icPid, config);
}

HRESULT StandInController::InitCustomize(COutPin *pin, CZdDMFT *transform)
{
    ++m_initCustomizeCalls;
    m_customizePin = pin;
    // An IR controller records the pin and the call but runs no customer set-up.
    if (!m_bIrController) RunTransformCustomerSetup(pin, transform, this, &m_setupRegistrations, &m_setupExtended);
    return S_OK;
}

BaseController *CreateCameraController(bool irCamera, IMFDeviceTransform *, const std::wstring &devicePath,
                                       IMFAttributes *, ExtUnitBase *extendedUnit, CZdsIRCam *irCam)
{
    // The source transform and attributes are not used. A failed allocation returns null, which
    // the transform's start-up treats as having no controller.
    return new (std::nothrow) StandInController(irCamera, devicePath, extendedUnit, irCam);
}
