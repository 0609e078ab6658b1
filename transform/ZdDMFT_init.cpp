// Transform start-up: binds to the camera source, opens the device channel and the per-camera
// keys, reads the platform's and the laptop's facts, lets the customer layer decide, then makes
// the controller and the pins.
#include <cwctype>
#include <string>

#include <cfgmgr32.h>
#include <platform/sysfs.h>

#include "ZdDMFT.h"
#include "customize/bioscustomization.h"
#include "customize/customerclass.h"
#include "customize/customerdata.h"
#include "customize/platformfacts.h"
#include "debugoptions.h"
#include "device/devicepath.h"
#include "device/vendorcmd.h"
#include "deviceinterface.h"
#include "registry.h"
#include "systemfacts.h"

using Microsoft::WRL::ComPtr;

namespace
{

constexpr size_t kPathChars = 260;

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
void RegisterDeviceNotification(CZdDMFT *self, const std::wstring &instanceId, HCMNOTIFICATION *handle)
{
    // An empty id means no device instance was found, so no notification is registered.
    if (instanceId.empty()) return;
    DEVINST devInst = 0;
    CONFIGRET cr = CM_Locate_DevNodeW(&devInst, const_cast<WCHAR *>(instanceId.c_str()), CM_LOCATE_DEVNODE_NORMAL);
    if (cr != CR_SUCCESS) {
        LogPrint("device instance not exist: %ls, cr=%d\n", instanceId.c_str(), int(cr));
        return;
    }
    CM_NOTIFY_FILTER filter = {};
    filter.cbSize = sizeof(filter);
    filter.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINSTANCE;
    // The filter's id field holds MAX_DEVICE_ID_LEN characters, so an id that long leaves no room
    // for the terminator and is refused. A shorter id ends with the zero that the filter's
    // zero-initialisation left.
    if (instanceId.size() >= MAX_DEVICE_ID_LEN) {
        LogPrint("StringCchCopy Device InstanceId failed, hr=%#X\n", unsigned(0x8007007A));
        return;
    }
    wcsncpy(filter.u.DeviceInstance.InstanceId, instanceId.c_str(), MAX_DEVICE_ID_LEN - 1);
    // The transform is passed as the callback context, and the registration handle goes to the
    // caller's slot.
    cr = CM_Register_Notification(&filter, self, CZdDMFT::DeviceNotificationCallback, handle);
    if (cr == CR_SUCCESS)
        LogPrint("CM_Register_Notification Succeed\n");
    else
        LogPrint("CM_Register_Notification failed, error %d\n", int(cr));
}

} // namespace

// ---- InitializeTransform ----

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
    // The flag is set before any check, so a failed start-up cannot be retried on the same object.
    m_bInitialized = 1;

    HRESULT hr = S_OK;
    ComPtr<IUnknown> filter;
    ComPtr<IMFTransform> filterTransform;
    ComPtr<IMFAttributes> sourceAttributes;
    std::wstring path; // the working copy of the device path
    bool pathRead = true;
    bool noController = false;
    DWORD streamsIn = 0, streamsOut = 0;

    do {
        // Binding to the source.
        if (!pAttributes) {
            hr = E_INVALIDARG;
            LOG_NULLPTR(hr);
            break;
        }
        hr = pAttributes->GetUnknown(MF_DEVICEMFT_CONNECTED_FILTER_KSCONTROL, IID_IUnknown,
                                     reinterpret_cast<void **>(filter.GetAddressOf()));
        if (FAILED(hr)) {
            LOG_FAILED(hr);
            break;
        }
        hr = filter.As(&m_spSourceTransform);
        if (FAILED(hr)) {
            LOG_FAILED(hr);
            break;
        }
        // The first control interface comes from the source transform. It is replaced from
        // filterTransform further down, where both come from the same filter object.
        hr = m_spSourceTransform.As(&m_spIkscontrol);
        if (FAILED(hr)) {
            LOG_FAILED(hr);
            break;
        }
        hr = m_spSourceTransform->GetStreamCount(&streamsIn, &streamsOut);
        if (FAILED(hr)) {
            LOG_FAILED(hr);
            break;
        }
        if (!m_spIkscontrol) {
            LogPrint("<DMFT> m_spIkscontrol is NULL!\n");
            hr = E_UNEXPECTED;
            break;
        }
        // Each of these objects is created only if it is still missing.
        if (!m_roiIspRecord) m_roiIspRecord = std::make_unique<RoiIspRecord>();
        if (!m_customerData) m_customerData = ActiveCustomerData();
        CheckHLKRunning();
        CheckARMHLKRunning();

        // Extension units.
        if (!m_pVendorCmdUnit) {
            HRESULT unitHr = S_OK;
            // The extension units are created or replaced with dummies, so later code does not
            // need to check for null. The unit's own result is only logged and does not fail
            // start-up.
            m_pVendorCmdUnit = CreateExtUnitOrDummy(&m_spIkscontrol, XU_GUID_VENDOR_CMD, &m_bDeviceGone, &unitHr);
            if (unitHr != S_OK) LogPrint("<DMFT>  Vendor cmd is not exist 0x%08X !", unsigned(unitHr));
        }
        if (!m_pExtendedUnit) {
            HRESULT unitHr = S_OK;
            m_pExtendedUnit = CreateExtUnitOrDummy(&m_spIkscontrol, XU_GUID_EXTENDED, &m_bDeviceGone, &unitHr);
            if (unitHr != S_OK) LogPrint("<DMFT>  Extended is not exist  0x%08X !", unsigned(unitHr));
        }
        // These interfaces are optional: a failed query is logged, and the pointer is left as the
        // query returned it.
        HRESULT qi = filter.As(&m_spVideoProcAmp);
        if (FAILED(qi)) LogPrint("<DMFT> QueryInterface(IAMVideoProcAmp) hResult 0x%08X", unsigned(qi));
        qi = filter.As(&m_spCameraControl);
        if (FAILED(qi)) LogPrint("<DMFT> QueryInterface(IAMCameraControl) hResult 0x%08X", unsigned(qi));

        hr = filter.As(&filterTransform);
        if (FAILED(hr)) {
            LOG_FAILED(hr);
            break;
        }
        hr = filterTransform.As(&m_spIkscontrol);
        if (FAILED(hr)) {
            LOG_FAILED(hr);
            break;
        }
        hr = filterTransform->GetAttributes(sourceAttributes.GetAddressOf());
        if (FAILED(hr)) {
            LOG_FAILED(hr);
            break;
        }
        // This second call overwrites the stream counts from the first one.
        hr = m_spSourceTransform->GetStreamCount(&streamsIn, &streamsOut);
        if (FAILED(hr)) {
            LOG_FAILED(hr);
            break;
        }
        // Only the local reference is released. The members that were queried from it keep their
        // own references.
        filter.Reset();

        // Device identity.
        UINT32 length = 0;
        if (SUCCEEDED(pAttributes->GetStringLength(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, &length))) {
            // The buffer has one extra character for the terminator that GetString writes. The
            // resize at 433 drops it again, so path holds exactly `length` characters.
            std::wstring link(size_t(length) + 1, L'\0');
            hr = pAttributes->GetString(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, link.data(),
                                        length + 1, &length);
            if (FAILED(hr)) {
                LOG_FAILED(hr);
                break;
            }
            link.resize(length);
            LogPrintW(L"<DMFT> Symbolic link=%ls\n", link.c_str());
            ParseVidPid(&m_dwVID, &m_dwPID, link.c_str());
            path = link; // kept whole, never cut to 260 characters
        } else {
            // The fallback URL fits 256 characters. If it cannot be read, pathRead stays false, no
            // controller is created, and start-up ends with E_UNEXPECTED.
            WCHAR url[256] = {};
            UINT32 chars = 0;
            HRESULT urlHr = sourceAttributes
                                ? sourceAttributes->GetString(MFT_ENUM_HARDWARE_URL_Attribute, url, 256, &chars)
                                : E_POINTER;
            LogPrint("<DMFT> cchLength : %d \n", int(chars));
            if (SUCCEEDED(urlHr)) {
                path = url;
                ParseVidPid(&m_dwVID, &m_dwPID, url);
            } else {
                pathRead = false;
            }
        }

        m_dmftState = 1;
        {
            // The debug options take DWORD pointers, so copies are passed in and the results are
            // narrowed back to USHORT. For example, 0x000104F2 becomes 0x04F2.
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
        }
        if (m_bReplaceHwid) {
            // A terminator is appended so the in-place helper gets a writable zero-terminated
            // buffer. pop_back then restores the string's length.
            path.push_back(L'\0');
            ReplaceVidPidInPath(path.data(), m_dwVID, m_dwPID);
            path.pop_back();
            LogPrintW(L"<Debug> Replace wszURL=%ls\n", path.c_str());
        }
        // Only the first path is kept as the symbolic link. This copy is taken before the key
        // helper upper-cases path.
        if (m_pwszSymbolicLink.empty()) m_pwszSymbolicLink = path;
        const std::wstring hardwareId = ExtractHardwareId(path.c_str());
        LogPrint("device instance str:%ls\n", hardwareId.c_str());

        // Mutex, categories and keys.
        WCHAR mutexName[128] = {};
        // The name has the form ZdDMFT_VVVV_PPPP plus the hardware id when there is one. For
        // example, VID 0x4F2 and PID 0x1A gives ZdDMFT_04F2_001A. Transforms on the same device
        // share one named mutex, and the logged LastError shows whether the mutex already existed.
        if (hardwareId.empty())
            swprintf(mutexName, 128, L"ZdDMFT_%04X_%04X", unsigned(m_dwVID), unsigned(m_dwPID));
        else
            swprintf(mutexName, 128, L"ZdDMFT_%04X_%04X_%ls", unsigned(m_dwVID), unsigned(m_dwPID), hardwareId.c_str());
        m_hVendorCmdMutex = CreateMutexW(nullptr, FALSE, mutexName);
        LogPrint("<DMFT> Created mutex:%ls, handle:%p, LastError:%d\n", mutexName, m_hVendorCmdMutex,
                 int(GetLastError()));

        // The GUIDs below are searched in the lower-cased path, so the match ignores the case of
        // the link.
        const std::wstring lowerPath = Lower(path);
        LogPrintW(L"<DMFT> dev_path=%ls\n", lowerPath.c_str());
        if (lowerPath.find(L"{65e8773d-8f56-11d0-a3b9-00a0c9223196}") != std::wstring::npos) m_bIsDShowApp = 1;
        LogPrint("<DMFT> m_bIsDShowApp:%d", int(m_bIsDShowApp));
        if (lowerPath.find(L"{24e552d7-6523-47f7-a647-d3465bf1f5ca}") != std::wstring::npos) m_bIsIRCamera = 1;
        if (m_bIsIRCamera && !m_pIRCam) {
            // If the allocation fails, the IR camera runs without this object; start-up does not
            // fail.
            m_pIRCam = new (std::nothrow) CZdsIRCam(&m_spIkscontrol, &m_bDeviceGone, mutexName);
            if (m_pIRCam) {
                m_pIRCam->m_pVendorCmdUnit = m_pVendorCmdUnit;
                m_pIRCam->m_pExtendedUnit = m_pExtendedUnit;
            }
        }
        // The key helper upper-cases the path in place: every step after it reads the upper-case form.
        path.push_back(L'\0');
        InitSoftwareKey(path.data(), &m_hSavePropertyKey, &m_hSavePropertyKey2);
        path.pop_back();

        // Platform values and device notification.
        DeviceInterfaceState interfaceState;
        InitMePSupport(path, &interfaceState);
        m_bMepSupported = int32_t(interfaceState.m_bMepSupported);
        // Stands in for the system's device install: the camera this transform starts on gets its record.
        if (!interfaceState.m_deviceInstanceId.empty())
            platform::InstallPresentDeviceRecord(interfaceState.m_deviceInstanceId);
        RegisterDeviceNotification(this, interfaceState.m_deviceInstanceId, &m_hDeviceNotify);
        CheckPlatformDMFTExist(path, &interfaceState);
        m_bPlatformDMFTExist = int32_t(interfaceState.m_bPlatformDMFTExist);
        m_dmftChainType = interfaceState.m_dmftChainType;
        // RoiTypeValue is written as 0 only when the debug option asks for the ROI type check and
        // the save key opened.
        if (m_bCheckRoiType && m_hSavePropertyKey) WriterRegistryWord(m_hSavePropertyKey, L"RoiTypeValue", 0);
        UpdateColorInfoValues(path, m_bIsIRCamera != 0, m_osBuildNumber, m_dwVID, m_dwPID, m_dmftChainType);
        m_bResetBasicSettings = CheckResetBasicSettings(path) ? 1 : 0;
        // Resetting the saved basic settings belongs to the saved-control values, not built yet.
        CheckHLKRunning();
        CheckARMHLKRunning();

        // Chip, BIOS and customer decision.
        if (IsModule(m_dwVID, m_dwPID, 0x04F2, 0xB83C) || IsModule(m_dwVID, m_dwPID, 0x30C9, 0x00F7)) {
            LogPrint("<DMFT>Delay GetFWInfo\n");
        } else {
            // The identity is seeded with the current values and copied back only on success, so a
            // failed query changes nothing.
            DeviceIdentity identity{m_dwICVid, m_dwICPid, m_dwFWRev, m_dwFWRev2};
            if (SUCCEEDED(GetFWInfo_VendorCmd(m_pVendorCmdUnit, m_hVendorCmdMutex, &identity))) {
                m_dwICVid = identity.icVid;
                m_dwICPid = identity.icPid;
                m_dwFWRev = identity.fwRev;
                m_dwFWRev2 = identity.fwRev2;
            }
        }
        BiosStrings bios = {};
        ReadBiosStrings(&bios);
        const std::vector<BiosCustomizationRecord> biosTable = Customer().BiosTable();
        InitBiosCustomization(FindBiosCustomization(biosTable, bios.vendor, bios.version), &BiosFlags());
        DumpBiosCustomFlags(BiosFlags());
        // The privacy type is set up only when the main subscriber for this VID and PID is not 1.
        if (GetMainSubscriber(m_dwVID, m_dwPID) != 1) InitPrivacyType(bios.vendor, bios.version);
        MatchTamselBiosPrefix1(bios.vendor, bios.version);
        MatchTamselBiosPrefix2(bios.vendor, bios.version);
        MatchTamselBiosIdList(bios.vendor, bios.version);
        InitRGBBlurControlList(bios.vendor, bios.version);

        // A controller is built only once, and only when a device path was read.
        if (pathRead && !m_pController) {
            m_pController = CreateCameraController(m_bIsIRCamera != 0, m_spSourceTransform.Get(), m_pwszSymbolicLink,
                                                   sourceAttributes.Get(), m_pExtendedUnit, m_pIRCam);
        }
        if (!m_pController) {
            // Nothing can answer camera-control requests without it.
            LogError("<DMFT> no controller\n");
            noController = true;
            hr = E_UNEXPECTED;
            break;
        }

        // The device config is read from the first save key. It must be loaded before
        // SetDeviceInfo at 569, which copies it into the controller.
        InitDeviceConfig(m_hSavePropertyKey, &m_deviceConfig, &m_deviceConfigState, &m_tnrSetting);
        StartCustomize(m_dwVID, m_dwPID);
        {
            // StartCrashDetect gets its own terminated copy, so whatever it writes into the buffer
            // does not reach path.
            std::wstring crashPath = path;
            crashPath.push_back(L'\0');
            StartCrashDetect(m_bDisableCrashDetect, &m_bEnableCrashDetect, crashPath.data(), &m_hCrashDetectKey,
                             &m_crashData);
        }
        SetTamselTSPMode();
        TamselTSPInitFix(nullptr, m_dwVID, m_dwPID);
        DumpExtendedUnitControls(m_pExtendedUnit);
        m_pController->SetDeviceInfo(m_subscriberWord, m_dwVID, m_dwPID, m_dwICVid, m_dwICPid, &m_deviceConfig);

        // Pins and customer set-up.
        DWORD inputs = 0, outputs = 0;
        // The stream counts are stored before the result is checked, so they show what pin setup
        // reported even when it failed.
        hr = m_bIsIRCamera ? InitIRPins(&inputs, &outputs, this) : InitPins(&inputs, &outputs, this);
        m_inputStreamCount = inputs;
        m_outputStreamCount = outputs;
        if (FAILED(hr)) {
            LOG_FAILED(hr);
            break;
        }
        // Customer set-up is given stream zero's output pin, which exists only after pin setup
        // succeeded above.
        ComPtr<COutPin> pin0 = GetStreamZeroOutPin(this);
        m_pController->InitCustomize(pin0.Get(), this);
        WritePanelType(m_pExtendedUnit);
    } while (false);

    // ERROR is cleared on every exit and set to 1 only in the case below. If, say, pin setup fails
    // while the source and controller exist, that failure's hr is returned and ERROR stays 0.
    if (m_hSavePropertyKey) WriterRegistryWord(m_hSavePropertyKey, L"ERROR", 0);
    // Only a missing source, a missing control interface or a missing controller is turned into
    // E_UNEXPECTED; other failures keep their own hr.
    if (!m_spSourceTransform || !m_spIkscontrol || noController) {
        LogPrint("<DMFT>Something inportan is NULL so return S_UNEXPECTED\n");
        if (FAILED(hr)) LogError("<DMFT> InitializeTransform first failure hr = 0x%08X\n", unsigned(hr));
        if (m_hSavePropertyKey) WriterRegistryWord(m_hSavePropertyKey, L"ERROR", 1);
        hr = E_UNEXPECTED;
    }
    return hr;
}
