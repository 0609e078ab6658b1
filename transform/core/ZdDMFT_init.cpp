// Transform start-up: binds to the camera source, opens the device channel and the per-camera
// keys, reads the platform's and the laptop's facts, lets the customer layer decide, then makes
// the controller and the pins.
#include <cwctype>
#include <functional>
#include <string>

#include <cfgmgr32.h>
#include <platform/sysfs.h>

#include "core/ZdDMFT.h"
#include "customize/bioscustomization.h"
#include "runtime/customerclass.h"
#include "customize/customerdata.h"
#include "customize/platformfacts.h"
#include "runtime/debugoptions.h"
#include "device/devicepath.h"
#include "device/ksdeadline.h"
#include "device/stdcontrolroad.h"
#include "device/vendorcmd.h"
#include "runtime/deviceinterface.h"
#include "runtime/registry.h"
#include "runtime/systemfacts.h"
#include "runtime/timeouts.h"

using Microsoft::WRL::ComPtr;

namespace
{

std::wstring Lower(std::wstring text)
{
    for (auto &c : text)
        c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

bool IsModule(USHORT vid, USHORT pid, USHORT v, USHORT p)
{
    return vid == v && pid == p;
}

// The device instance id ("USB\VID_...\...") of a device path, for the device notification.
HCMNOTIFICATION RegisterDeviceNotification(CZdDMFT *self, const std::wstring &instanceId)
{
    HCMNOTIFICATION handle = nullptr;
    if (instanceId.empty()) return handle;
    DEVINST devInst = 0;
    CONFIGRET cr = CM_Locate_DevNodeW(&devInst, const_cast<WCHAR *>(instanceId.c_str()), CM_LOCATE_DEVNODE_NORMAL);
    if (cr != CR_SUCCESS) {
        LogPrint("device instance not exist: %ls, cr=%d\n", instanceId.c_str(), int(cr));
        return handle;
    }
    CM_NOTIFY_FILTER filter = {};
    filter.cbSize = sizeof(filter);
    filter.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINSTANCE;
    if (instanceId.size() >= MAX_DEVICE_ID_LEN) {
        LogPrint("StringCchCopy Device InstanceId failed, hr=%#X\n", unsigned(0x8007007A));
        return handle;
    }
    wcsncpy(filter.u.DeviceInstance.InstanceId, instanceId.c_str(), MAX_DEVICE_ID_LEN - 1);
    cr = CM_Register_Notification(&filter, self, CZdDMFT::DeviceNotificationCallback, &handle);
    if (cr == CR_SUCCESS) {
        LogPrint("CM_Register_Notification Succeed\n");
        return handle;
    }
    LogPrint("CM_Register_Notification failed, error %d\n", int(cr));
    return nullptr;
}

} // namespace

// ---- InitializeTransform ----

// What the steps of one start-up hand to each other.
struct CZdDMFT::InitRun {
    IMFAttributes *attributes = nullptr;
    ComPtr<IUnknown> filter;
    ComPtr<IMFTransform> filterTransform;
    ComPtr<IMFAttributes> sourceAttributes;
    std::wstring path; // the working copy of the device path
    bool pathRead = true;
    DWORD streamsIn = 0, streamsOut = 0;
    WCHAR mutexName[128] = {};
    bool noController = false;
};

STDMETHODIMP CZdDMFT::InitializeTransform(IMFAttributes *pAttributes)
{
    FunctionTrace trace("CZdDMFT::InitializeTransform");
    if (IsShutdown()) return MF_E_SHUTDOWN;
    CAutoLock lock(m_csPinList);
    // Made once per transform: a second call would stack keys, mutexes and pins.
    if (m_bInitialized) {
        LogError("<DMFT> InitializeTransform called again\n");
        return MF_E_INVALIDREQUEST;
    }
    m_bInitialized = 1;

    InitRun run;
    run.attributes = pAttributes;
    HRESULT hr = InitRunSteps(run);

    if (const HRESULT cut = InitCutShort(); FAILED(cut)) {
        InitAbandon();
        if (m_hSavePropertyKey) WriterRegistryWord(m_hSavePropertyKey, L"ERROR", 1);
        return cut;
    }
    if (m_spStartupDeadline) m_spStartupDeadline->Disarm();
    if (m_hSavePropertyKey) WriterRegistryWord(m_hSavePropertyKey, L"ERROR", 0);
    if (!m_spSourceTransform || !m_spIkscontrol || run.noController) {
        LogPrint("<DMFT>Something inportan is NULL so return S_UNEXPECTED\n");
        if (FAILED(hr)) LogError("<DMFT> InitializeTransform first failure hr = 0x%08X\n", unsigned(hr));
        if (m_hSavePropertyKey) WriterRegistryWord(m_hSavePropertyKey, L"ERROR", 1);
        hr = E_UNEXPECTED;
    }
    return hr;
}

HRESULT CZdDMFT::InitRunSteps(InitRun &run)
{
    const std::function<HRESULT()> steps[] = {
        [&] { return InitBindSource(run); },
        [&] { return InitOpenUnits(run); },
        [&] { return InitReadIdentity(run); },
        [&] {
            InitOpenMutexAndKeys(run);
            return S_OK;
        },
        [&] {
            InitReadPlatformValues(run);
            return S_OK;
        },
        [&] {
            InitDecideCustomer();
            return S_OK;
        },
        [&] {
            const HRESULT hr = InitMakeController(run);
            run.noController = FAILED(hr);
            return hr;
        },
        [&] {
            InitStartCustomer(run);
            return S_OK;
        },
        [&] { return InitMakePins(); },
    };
    // A step may ask the camera many things; once the time is up the rest are not started.
    for (const auto &step : steps) {
        if (StartupTimeIsUp()) return kWaitTimeoutResult;
        if (const HRESULT hr = step(); FAILED(hr)) return hr;
    }
    return S_OK;
}

bool CZdDMFT::StartupTimeIsUp()
{
    return m_spStartupDeadline && m_spStartupDeadline->TimeIsUp();
}

HRESULT CZdDMFT::InitCutShort()
{
    // Looked at here too, not only by the next camera request: the budget may pass, or Shutdown
    // come, after the start-up's last one. Shutdown sets its flag before it aborts the deadline,
    // so a Shutdown not seen here began after the start-up had ended.
    const bool timeUp = StartupTimeIsUp();
    const bool shutDown = IsShutdown() || (m_spStartupDeadline && m_spStartupDeadline->Aborted());
    if (shutDown) {
        // What is taken back from here on asks the camera nothing.
        if (m_spStartupDeadline) m_spStartupDeadline->Abort();
        LogError("<DMFT> InitializeTransform gave up: the transform was shut down during start-up\n");
        return MF_E_SHUTDOWN;
    }
    if (!timeUp) return S_OK;
    LogError("<DMFT> InitializeTransform gave up: the camera did not answer within %u ms (%llu requests refused)\n",
             unsigned(kStartupTimeoutMs), static_cast<unsigned long long>(m_spStartupDeadline->Refused()));
    return kWaitTimeoutResult;
}

void CZdDMFT::InitAbandon()
{
    // Only what the start-up made: the power registrations stay for Shutdown or the destructor.
    UnregisterDeviceNotification();
    StopRoiPolling();
    ReleaseAllPins();
    m_outputToInputStream.clear();
    m_inputStreamCount = m_outputStreamCount = 0;
    CAutoLock requests(m_ksRequestLock);
    if (!requests.Held()) {
        // An application's request is still with the camera and may use these: the destructor
        // releases them once it has returned.
        LogError(
            "<DMFT> InitializeTransform: a camera request is still under way; its objects go with the transform\n");
        return;
    }
    m_pController.reset();
    m_pIRCam.reset();
    for (auto *unit : {&m_pOvikUnit, &m_pWevoUnit, &m_pExtendedUnit, &m_pVendorCmdUnit})
        unit->reset();
    m_hVendorCmdMutex.Reset();
    m_spVideoProcAmp.Reset();
    m_spCameraControl.Reset();
    m_spIkscontrol.Reset();
    {
        CAutoLock deadline(m_csStartupDeadline);
        m_spStartupDeadline.Reset();
    }
    m_spSourceTransform.Reset();
}

// Binding to the source: its transform, IKsControl and stream count.
HRESULT CZdDMFT::InitBindSource(InitRun &run)
{
    if (!run.attributes) {
        LOG_NULLPTR(E_INVALIDARG);
        return E_INVALIDARG;
    }
    RETURN_IF_FAILED_LOGGED(run.attributes->GetUnknown(MF_DEVICEMFT_CONNECTED_FILTER_KSCONTROL, IID_IUnknown,
                                                       reinterpret_cast<void **>(run.filter.GetAddressOf())));
    RETURN_IF_FAILED_LOGGED(run.filter.As(&m_spSourceTransform));
    ComPtr<IKsControl> device;
    RETURN_IF_FAILED_LOGGED(m_spSourceTransform.As(&device));
    RETURN_IF_FAILED_LOGGED(m_spSourceTransform->GetStreamCount(&run.streamsIn, &run.streamsOut));
    if (!device) {
        LogPrint("<DMFT> m_spIkscontrol is NULL!\n");
        return E_UNEXPECTED;
    }
    // Every request of the start-up goes through the deadline.
    auto deadline = Microsoft::WRL::Make<CDeadlineKsControl>(device.Get());
    if (!deadline) return E_OUTOFMEMORY;
    deadline->Arm(kStartupTimeoutMs);
    {
        CAutoLock lock(m_csStartupDeadline);
        m_spStartupDeadline = deadline;
    }
    // Shutdown sets its flag before it looks for the deadline: one of the two sees the other.
    if (IsShutdown()) deadline->Abort();
    m_spIkscontrol = deadline;
    if (!m_roiIspRecord) m_roiIspRecord = std::make_unique<RoiIspRecord>();
    if (!m_customerData) m_customerData = ActiveCustomerData();
    CheckHLKRunning();
    CheckARMHLKRunning();
    return S_OK;
}

// Extension units, the source's camera interfaces and attributes.
HRESULT CZdDMFT::InitOpenUnits(InitRun &run)
{
    if (!m_pVendorCmdUnit) {
        HRESULT unitHr = S_OK;
        m_pVendorCmdUnit.reset(CreateExtUnitOrDummy(&m_spIkscontrol, XU_GUID_VENDOR_CMD, &m_bDeviceGone, &unitHr));
        if (unitHr != S_OK) LogPrint("<DMFT>  Vendor cmd is not exist 0x%08X !", unsigned(unitHr));
    }
    if (!m_pExtendedUnit) {
        HRESULT unitHr = S_OK;
        m_pExtendedUnit.reset(CreateExtUnitOrDummy(&m_spIkscontrol, XU_GUID_EXTENDED, &m_bDeviceGone, &unitHr));
        if (unitHr != S_OK) LogPrint("<DMFT>  Extended is not exist  0x%08X !", unsigned(unitHr));
    }
    // These reach the camera too: they take the road of m_spIkscontrol, the start-up's deadline
    // first.
    ComPtr<IAMVideoProcAmp> procAmp;
    HRESULT qi = run.filter.As(&procAmp);
    if (FAILED(qi)) LogPrint("<DMFT> QueryInterface(IAMVideoProcAmp) hResult 0x%08X", unsigned(qi));
    m_spVideoProcAmp = OnCameraRoad(procAmp.Get(), m_spStartupDeadline.Get());
    ComPtr<IAMCameraControl> cameraControl;
    qi = run.filter.As(&cameraControl);
    if (FAILED(qi)) LogPrint("<DMFT> QueryInterface(IAMCameraControl) hResult 0x%08X", unsigned(qi));
    m_spCameraControl = OnCameraRoad(cameraControl.Get(), m_spStartupDeadline.Get());

    RETURN_IF_FAILED_LOGGED(run.filter.As(&run.filterTransform));
    ComPtr<IKsControl> filterControl; // the source's own; requests keep going through the deadline
    RETURN_IF_FAILED_LOGGED(run.filterTransform.As(&filterControl));
    RETURN_IF_FAILED_LOGGED(run.filterTransform->GetAttributes(run.sourceAttributes.GetAddressOf()));
    RETURN_IF_FAILED_LOGGED(m_spSourceTransform->GetStreamCount(&run.streamsIn, &run.streamsOut));
    run.filter.Reset();
    return S_OK;
}

// Device identity: the device path (or the hardware URL), VID/PID and the debug options.
HRESULT CZdDMFT::InitReadIdentity(InitRun &run)
{
    UINT32 length = 0;
    if (SUCCEEDED(run.attributes->GetStringLength(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, &length))) {
        std::wstring link(size_t(length) + 1, L'\0');
        RETURN_IF_FAILED_LOGGED(run.attributes->GetString(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK,
                                                          link.data(), length + 1, &length));
        link.resize(length);
        LogPrintW(L"<DMFT> Symbolic link=%ls\n", link.c_str());
        ParseVidPid(&m_dwVID, &m_dwPID, link.c_str());
        run.path = link; // kept whole, never cut to 260 characters
    } else {
        WCHAR url[256] = {};
        UINT32 chars = 0;
        HRESULT urlHr = run.sourceAttributes
                            ? run.sourceAttributes->GetString(MFT_ENUM_HARDWARE_URL_Attribute, url, 256, &chars)
                            : E_POINTER;
        LogPrint("<DMFT> cchLength : %d \n", int(chars));
        if (SUCCEEDED(urlHr)) {
            run.path = url;
            ParseVidPid(&m_dwVID, &m_dwPID, url);
        } else {
            run.pathRead = false;
        }
    }

    m_dmftState = 1;
    DWORD vid = m_dwVID, pid = m_dwPID;
    DebugOptions options;
    InitDMFTDebugOptions(&vid, &pid, &options);
    m_dwVID = USHORT(vid);
    m_dwPID = USHORT(pid);
    m_bSaveInputSample = options.m_bSaveInputSample;
    m_bSaveOutputSample = options.m_bSaveOutputSample;
    m_bDrawRoiFromFW = options.m_bDrawRoiFromFW;
    m_bDisableCrashDetect = options.m_bDisableCrashDetect;
    m_bCheckRoiType = options.m_bCheckRoiType;
    m_delayPreviewMs = options.m_delayPreviewMs;
    m_bDelayPreview = options.m_bDelayPreview;
    m_bReplaceHwid = options.m_bReplaceHwid;
    if (m_bReplaceHwid) {
        run.path.push_back(L'\0');
        ReplaceVidPidInPath(run.path.data(), m_dwVID, m_dwPID);
        run.path.pop_back();
        LogPrintW(L"<Debug> Replace wszURL=%ls\n", run.path.c_str());
    }
    if (m_pwszSymbolicLink.empty()) m_pwszSymbolicLink = run.path;
    return S_OK;
}

// The camera's vendor-command mutex, its kind (DirectShow, IR), the IR companion and the keys.
void CZdDMFT::InitOpenMutexAndKeys(InitRun &run)
{
    const std::wstring hardwareId = ExtractHardwareId(run.path.c_str());
    LogPrint("device instance str:%ls\n", hardwareId.c_str());
    WCHAR *mutexName = run.mutexName;
    if (hardwareId.empty())
        swprintf(mutexName, 128, L"ZdDMFT_%04X_%04X", unsigned(m_dwVID), unsigned(m_dwPID));
    else
        swprintf(mutexName, 128, L"ZdDMFT_%04X_%04X_%ls", unsigned(m_dwVID), unsigned(m_dwPID), hardwareId.c_str());
    m_hVendorCmdMutex.Reset(CreateMutexW(nullptr, FALSE, mutexName));
    LogPrint("<DMFT> Created mutex:%ls, handle:%p, LastError:%d\n", mutexName, m_hVendorCmdMutex.Get(),
             int(GetLastError()));

    const std::wstring lowerPath = Lower(run.path);
    LogPrintW(L"<DMFT> dev_path=%ls\n", lowerPath.c_str());
    if (lowerPath.find(L"{65e8773d-8f56-11d0-a3b9-00a0c9223196}") != std::wstring::npos) m_bIsDShowApp = 1;
    LogPrint("<DMFT> m_bIsDShowApp:%d", int(m_bIsDShowApp));
    if (lowerPath.find(L"{24e552d7-6523-47f7-a647-d3465bf1f5ca}") != std::wstring::npos) m_bIsIRCamera = 1;
    if (m_bIsIRCamera && !m_pIRCam) {
        m_pIRCam.reset(new (std::nothrow) CZdsIRCam(&m_spIkscontrol, &m_bDeviceGone, mutexName));
        if (m_pIRCam) {
            m_pIRCam->m_pVendorCmdUnit = m_pVendorCmdUnit.get();
            m_pIRCam->m_pExtendedUnit = m_pExtendedUnit.get();
        }
    }
    // The key helper upper-cases the path in place: every step after it reads the upper-case form.
    run.path.push_back(L'\0');
    InitSoftwareKey(run.path.data(), m_hSavePropertyKey.Put(), m_hSavePropertyKey2.Put());
    run.path.pop_back();
}

// Device interface values (MEP, platform transform chain, colour override), the device-removal
// notification and the saved-settings reset.
void CZdDMFT::InitReadPlatformValues(InitRun &run)
{
    const std::wstring &path = run.path;
    DeviceInterfaceState interfaceState;
    InitMePSupport(path, &interfaceState);
    m_bMepSupported = int32_t(interfaceState.m_bMepSupported);
    // Stands in for the system's device install: the camera this transform starts on gets its record.
    if (!interfaceState.m_deviceInstanceId.empty())
        platform::InstallPresentDeviceRecord(interfaceState.m_deviceInstanceId);
    KeepDeviceNotification(RegisterDeviceNotification(this, interfaceState.m_deviceInstanceId));
    CheckPlatformDMFTExist(path, &interfaceState);
    m_bPlatformDMFTExist = int32_t(interfaceState.m_bPlatformDMFTExist);
    m_dmftChainType = interfaceState.m_dmftChainType;
    if (m_bCheckRoiType && m_hSavePropertyKey) WriterRegistryWord(m_hSavePropertyKey, L"RoiTypeValue", 0);
    UpdateColorInfoValues(path, m_bIsIRCamera != 0, m_osBuildNumber, m_dwVID, m_dwPID, m_dmftChainType);
    // The first-start marker is written only once the reset ran, so a failed reset is tried again.
    m_bResetBasicSettings = IsBasicSettingsResetPending(path) ? 1 : 0;
    // A reset the budget or Shutdown cut short is not done: the next start tries it again.
    if (m_bResetBasicSettings && SUCCEEDED(ResetBasicSettings()) && !StartupTimeIsUp()) MarkBasicSettingsReset(path);
    CheckHLKRunning();
    CheckARMHLKRunning();
}

// The chip identity, the BIOS strings and what the customer layer decides from them.
void CZdDMFT::InitDecideCustomer()
{
    if (IsModule(m_dwVID, m_dwPID, 0x04F2, 0xB83C) || IsModule(m_dwVID, m_dwPID, 0x30C9, 0x00F7)) {
        LogPrint("<DMFT>Delay GetFWInfo\n");
    } else {
        DeviceIdentity identity = ChipIdentity();
        if (SUCCEEDED(GetFWInfo_VendorCmd(m_pVendorCmdUnit.get(), m_hVendorCmdMutex, &identity)))
            m_chipIdentity.PublishOnce(identity);
    }
    BiosStrings bios = {};
    ReadBiosStrings(&bios);
    const std::vector<BiosCustomizationRecord> biosTable = Customer().BiosTable();
    InitBiosCustomization(FindBiosCustomization(biosTable, bios.vendor, bios.version), &BiosFlags());
    DumpBiosCustomFlags(BiosFlags());
    if (GetMainSubscriber(m_dwVID, m_dwPID) != 1) InitPrivacyType(bios.vendor, bios.version);
    MatchTamselBiosPrefix1(bios.vendor, bios.version);
    MatchTamselBiosPrefix2(bios.vendor, bios.version);
    MatchTamselBiosIdList(bios.vendor, bios.version);
    InitRGBBlurControlList(bios.vendor, bios.version);
}

// The controller of camera-control requests; E_UNEXPECTED without one.
HRESULT CZdDMFT::InitMakeController(InitRun &run)
{
    if (run.pathRead && !m_pController) {
        m_pController.reset(CreateCameraController(m_bIsIRCamera != 0, m_spIkscontrol.Get(), m_pwszSymbolicLink,
                                                   run.sourceAttributes.Get(), m_pExtendedUnit.get(), m_pIRCam.get(),
                                                   &m_ksRequestLock));
    }
    if (!m_pController) {
        // Nothing can answer camera-control requests without it.
        LogError("<DMFT> no controller\n");
        return E_UNEXPECTED;
    }
    return S_OK;
}

// The device configuration, the customer start-up and crash detection.
void CZdDMFT::InitStartCustomer(InitRun &run)
{
    InitDeviceConfig(m_hSavePropertyKey, &m_deviceConfig, &m_deviceConfigState, &m_tnrSetting);
    StartCustomize(m_dwVID, m_dwPID);
    std::wstring crashPath = run.path;
    crashPath.push_back(L'\0');
    StartCrashDetect(m_bDisableCrashDetect, &m_bEnableCrashDetect, crashPath.data(), m_hCrashDetectKey.Put(),
                     &m_crashData);
    SetTamselTSPMode();
    TamselTSPInitFix(nullptr, m_dwVID, m_dwPID);
    DumpExtendedUnitControls(m_pExtendedUnit.get());
    const DeviceIdentity chip = ChipIdentity();
    m_pController->SetDeviceInfo(m_subscriberWord, m_dwVID, m_dwPID, chip.icVid, chip.icPid, &m_deviceConfig);
}

// The pins, then the controller's customer set-up on stream 0 and the panel type.
HRESULT CZdDMFT::InitMakePins()
{
    DWORD inputs = 0, outputs = 0;
    HRESULT hr = m_bIsIRCamera ? InitIRPins(&inputs, &outputs, this) : InitPins(&inputs, &outputs, this);
    m_inputStreamCount = inputs;
    m_outputStreamCount = outputs;
    RETURN_IF_FAILED_LOGGED(hr);
    ComPtr<COutPin> pin0 = GetStreamZeroOutPin(this);
    m_pController->InitCustomize(pin0.Get(), this);
    WritePanelType(m_pExtendedUnit.get());
    return S_OK;
}
