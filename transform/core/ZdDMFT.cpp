#include "core/ZdDMFT.h"

#include <new>
#include <utility>

#include "device/ksdeadline.h"
#include "runtime/requestbound.h"
#include "runtime/dmftutils.h"
#include "runtime/registry.h"
#include "runtime/systemfacts.h"
#include "runtime/timeouts.h"

CZdDMFT::CZdDMFT() noexcept
{
    // Steps 1-3 (event queue, object count, start values) are the bases and member initialisers.
    FunctionTrace trace("CZdDMFT::CZdDMFT");

    Microsoft::WRL::ComPtr<IMFAttributes> attributes;
    HRESULT hr = MFCreateAttributes(attributes.GetAddressOf(), 4);
    if (SUCCEEDED(hr)) hr = attributes->SetUINT32(MF_TRANSFORM_ASYNC, 1);
    if (SUCCEEDED(hr)) hr = attributes->SetUINT32(MFT_SUPPORT_DYNAMIC_FORMAT_CHANGE, 1);
    if (SUCCEEDED(hr)) hr = attributes->SetUINT32(MF_SA_D3D_AWARE, 1);
    if (SUCCEEDED(hr)) hr = attributes->SetString(MFT_ENUM_HARDWARE_URL_Attribute, L"ZdDeviceMFT");
    if (SUCCEEDED(hr)) {
        m_spAttributes = attributes;
    } else {
        LOG_FAILED(hr);
    }

    // The extended structure first, then the plain one.
    OSVERSIONINFOEXW os = {};
    os.dwOSVersionInfoSize = sizeof(os);
    BOOL haveVersion = GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&os));
    if (!haveVersion) {
        os = {};
        os.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
        haveVersion = GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&os));
    }
    if (haveVersion) {
        LogPrint("Current windows version is %d.%d.%d.%d.\n", int(os.dwMajorVersion), int(os.dwMinorVersion),
                 int(os.dwBuildNumber), int(os.dwPlatformId));
        m_bWin10After19040 = os.dwMajorVersion == 10 && os.dwMinorVersion == 0 && os.dwBuildNumber > 19040;
    }
    GetOsVersion();

    // The driver module's version goes to the crash record; the module is never loaded for this.
    if (HMODULE driver = GetModuleHandleW(L"Camlumenb")) {
        WCHAR path[MAX_PATH] = {};
        DWORD n = GetModuleFileNameW(driver, path, MAX_PATH);
        if (n > 0 && n < MAX_PATH) {
            LogPrint("driver path:%ls\n", path);
            ReadModuleProductVersion(path);
        }
    }

    m_osBuildNumber = haveVersion ? os.dwBuildNumber : 0;
    RegisterPowerNotifications();
    m_bDeviceGone.store(0);
}

// A missing power library or a refused registration leaves that notification out; only the
// successes are logged.
void CZdDMFT::RegisterPowerNotifications()
{
    if (m_osBuildNumber >= 17763 && m_osBuildNumber <= 26051) {
        // Only the system directory is searched for the power library.
        m_hPowrprof = LoadLibraryExW(L"Powrprof.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (m_hPowrprof) {
            using RegisterFn = HRESULT (*)(ULONG, EFFECTIVE_POWER_MODE_CALLBACK *, VOID *, VOID **);
            auto registerFn = reinterpret_cast<RegisterFn>(reinterpret_cast<void *>(
                GetProcAddress(m_hPowrprof, "PowerRegisterForEffectivePowerModeNotifications")));
            if (registerFn && SUCCEEDED(registerFn(EFFECTIVE_POWER_MODE_V2, &CZdDMFT::PowerModeCallback, this,
                                                   &m_hPowerModeNotify))) {
                LogPrint("Register power callback function OK\n");
            } else {
                m_hPowerModeNotify = nullptr;
            }
        }
    }

    DEVICE_NOTIFY_SUBSCRIBE_PARAMETERS display = {&CZdDMFT::DisplayStateCallback, this};
    DWORD err = PowerSettingRegisterNotification(&GUID_CONSOLE_DISPLAY_STATE, DEVICE_NOTIFY_CALLBACK, &display,
                                                 &m_hDisplayStateNotify);
    if (err != ERROR_SUCCESS) m_hDisplayStateNotify = nullptr;

    if (m_osBuildNumber > 26051) {
        DEVICE_NOTIFY_SUBSCRIBE_PARAMETERS saver = {&CZdDMFT::EnergySaverCallback, this};
        err = PowerSettingRegisterNotification(&GUID_ENERGY_SAVER_STATUS, DEVICE_NOTIFY_CALLBACK, &saver,
                                               &m_hEnergySaverNotify);
        if (err != ERROR_SUCCESS) m_hEnergySaverNotify = nullptr;
    }
}

void CZdDMFT::UnregisterNotifications()
{
    CAutoLock lock(m_csNotify);
    if (m_osBuildNumber >= 17763 && m_osBuildNumber <= 26051 && m_hPowrprof) {
        if (m_hPowerModeNotify) {
            using UnregisterFn = HRESULT (*)(VOID *);
            auto unregisterFn = reinterpret_cast<UnregisterFn>(reinterpret_cast<void *>(
                GetProcAddress(m_hPowrprof, "PowerUnregisterFromEffectivePowerModeNotifications")));
            if (unregisterFn && SUCCEEDED(unregisterFn(m_hPowerModeNotify)))
                LogPrint("UnRegister power callback function OK\n");
            m_hPowerModeNotify = nullptr;
        }
        FreeLibrary(m_hPowrprof);
        m_hPowrprof = nullptr;
    }
    if (m_hDisplayStateNotify) {
        PowerSettingUnregisterNotification(m_hDisplayStateNotify);
        m_hDisplayStateNotify = nullptr;
    }
    if (m_osBuildNumber > 26051 && m_hEnergySaverNotify) {
        PowerSettingUnregisterNotification(m_hEnergySaverNotify);
        m_hEnergySaverNotify = nullptr;
    }
    UnregisterDeviceNotificationLocked();
}

void CZdDMFT::UnregisterDeviceNotificationLocked()
{
    if (HCMNOTIFICATION handle = std::exchange(m_hDeviceNotify, nullptr)) {
        CM_Unregister_Notification(handle);
        LogPrint("CM_Unregister_Notification\n");
    }
}

void CZdDMFT::UnregisterDeviceNotification()
{
    CAutoLock lock(m_csNotify);
    UnregisterDeviceNotificationLocked();
}

void CZdDMFT::KeepDeviceNotification(HCMNOTIFICATION handle)
{
    if (!handle) return;
    CAutoLock lock(m_csNotify);
    UnregisterDeviceNotificationLocked(); // one registration at a time
    m_hDeviceNotify = handle;
    // Shutdown sets its flag before it unregisters under this lock: when the flag is not seen
    // here, Shutdown will find the handle; when it is, Shutdown may have been and gone.
    if (IsShutdown()) UnregisterDeviceNotificationLocked();
}

void CZdDMFT::AbortStartup()
{
    Microsoft::WRL::ComPtr<CDeadlineKsControl> deadline;
    {
        CAutoLock lock(m_csStartupDeadline);
        deadline = m_spStartupDeadline;
    }
    if (deadline) deadline->Abort();
}

CZdDMFT::~CZdDMFT()
{
    FunctionTrace trace("CZdDMFT::~CZdDMFT");
    // What the teardown asks the camera (the IR-LED work-around's end, among others) is the
    // transform's own request: a camera that does not answer costs the last Release one bound.
    CCameraRequestBound bound(kOwnRequestTimeoutMs, "teardown");
    // The steps of Shutdown run first when the pipeline skipped it.
    if (!IsShutdown()) Shutdown();
    {
        // No request or completion of this transform can run now: requests hold a reference and
        // Shutdown joined the poll worker, so the lock is free; it is taken for the order of
        // writes it gives.
        CAutoLock lock(m_ksRequestLock);
        m_spSourceTransform.Reset();
        m_spStartupDeadline.Reset();
        // The owners go here, in the order the members would take: reverse declaration order. The
        // IR camera's own destructor ends the LED work-around and closes its unit and mutex.
        m_pController.reset();
        m_pIRCam.reset();
        for (auto *unit : {&m_pOvikUnit, &m_pWevoUnit, &m_pExtendedUnit, &m_pVendorCmdUnit})
            unit->reset();
        m_pwszSymbolicLink.clear();

        if (m_hSavePropertyKey) WriterRegistryWord(m_hSavePropertyKey, L"WEVOStreamPauseControlForProperty", 0);
        for (auto *key : {&m_hCrashDetectKey, &m_hSavePropertyKey2, &m_hSavePropertyKey})
            key->Reset();
        m_hVendorCmdMutex.Reset();
        for (auto &buffer : m_streamPauseBuffers)
            std::vector<BYTE>().swap(buffer);

        UnregisterNotifications();
    }
    // The remaining members and the event generator go with the object.
}

// ---- IUnknown ----

STDMETHODIMP CZdDMFT::QueryInterface(REFIID riid, void **ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    LogPrintW(L"<DMFT> QueryInterface-> %ls\n", GetGuidNameW(riid));
    if (IsEqualIID(riid, IID_IMFDeviceTransform) || IsEqualIID(riid, IID_IUnknown)) {
        *ppv = static_cast<IMFDeviceTransform *>(this);
    } else if (IsEqualIID(riid, IID_IMFMediaEventGenerator)) {
        *ppv = static_cast<IMFMediaEventGenerator *>(this);
    } else if (IsEqualIID(riid, IID_IMFShutdown)) {
        *ppv = static_cast<IMFShutdown *>(this);
    } else if (IsEqualIID(riid, IID_IMFTransform)) {
        *ppv = static_cast<IMFTransform *>(&m_transformFace);
    } else if (IsEqualIID(riid, IID_IKsControl)) {
        *ppv = static_cast<IKsControl *>(this);
    } else if (IsEqualIID(riid, IID_IMFRealTimeClientEx)) {
        *ppv = static_cast<IMFRealTimeClientEx *>(this);
    } else if (IsEqualIID(riid, IID_IMFSampleAllocatorControl)) {
        *ppv = static_cast<IMFSampleAllocatorControl *>(this);
    } else {
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) CZdDMFT::AddRef()
{
    return ULONG(InterlockedIncrement(&m_refCount));
}

STDMETHODIMP_(ULONG) CZdDMFT::Release()
{
    LONG count = InterlockedDecrement(&m_refCount);
    if (count == 0) delete this;
    return ULONG(count);
}

bool CZdDMFT::TryAddRefFromNotification()
{
    // At 0 the last reference is gone and the destructor is on its way: it waits in
    // CM_Unregister_Notification for this callback, so the object is still readable, but a
    // reference taken now would be dropped after it is freed.
    LONG current = InterlockedCompareExchange(&m_refCount, 0, 0);
    while (current > 0) {
        LONG seen = InterlockedCompareExchange(&m_refCount, current + 1, current);
        if (seen == current) return true;
        current = seen;
    }
    return false;
}

void CZdDMFT::ReleaseFromNotification()
{
    LONG current = InterlockedCompareExchange(&m_refCount, 0, 0);
    while (current > 1) {
        LONG seen = InterlockedCompareExchange(&m_refCount, current - 1, current);
        if (seen == current) return;
        current = seen;
    }
    // Possibly the last reference: destroying the object here would unregister the
    // notification from inside its own callback, so a work item drops it.
    if (ReleaseOnWorkQueue(static_cast<IMFDeviceTransform *>(this))) return;
    Release();
}

// ---- notifications ----

VOID WINAPI CZdDMFT::PowerModeCallback(EFFECTIVE_POWER_MODE mode, VOID *)
{
    switch (mode) {
    case EffectivePowerModeBatterySaver:
        LogPrint("EFFECTIVE_POWER_MODE：EffectivePowerModeBatterySaver \n");
        break;
    case EffectivePowerModeBetterBattery:
        LogPrint("EFFECTIVE_POWER_MODE：EffectivePowerModeBetterBattery \n");
        break;
    case EffectivePowerModeBalanced:
        LogPrint("EFFECTIVE_POWER_MODE：EffectivePowerModeBalanced \n");
        break;
    case EffectivePowerModeHighPerformance:
        LogPrint("EFFECTIVE_POWER_MODE：EffectivePowerModeHighPerformance \n");
        break;
    case EffectivePowerModeMaxPerformance:
        LogPrint("EFFECTIVE_POWER_MODE：EffectivePowerModeMaxPerformance \n");
        break;
    case EffectivePowerModeGameMode:
        LogPrint("EFFECTIVE_POWER_MODE：EffectivePowerModeGameMode \n");
        break;
    case EffectivePowerModeMixedReality:
        LogPrint("EFFECTIVE_POWER_MODE：EffectivePowerModeMixedReality \n");
        break;
    default:
        LogPrint("EFFECTIVE_POWER_MODE：%d \n", int(mode));
        break;
    }
}

ULONG CALLBACK CZdDMFT::DisplayStateCallback(PVOID context, ULONG, PVOID setting)
{
    auto *self = static_cast<CZdDMFT *>(context);
    auto *pbs = static_cast<POWERBROADCAST_SETTING *>(setting);
    if (!pbs) {
        LogPrint("pSetting Null. GetLastError:%d", int(GetLastError()));
        return 0;
    }
    if (pbs->DataLength >= 1 && pbs->Data[0] == 1 && self) {
        self->m_bDisplayOnPending.store(1);
        LogPrint("OnNotifyPowerSetting. Display on");
    }
    LogPrint("OnNotifyPowerSetting. GetLastError:%d", int(GetLastError()));
    return 0;
}

ULONG CALLBACK CZdDMFT::EnergySaverCallback(PVOID, ULONG, PVOID setting)
{
    auto *pbs = static_cast<POWERBROADCAST_SETTING *>(setting);
    if (!pbs) {
        LogPrint("pSetting Null. GetLastError:%d", int(GetLastError()));
        return 0;
    }
    if (!IsEqualGUID(pbs->PowerSetting, GUID_ENERGY_SAVER_STATUS)) return 0;
    LogPrint("OnNotifyPowerSetting: GUID_ENERGY_SAVER_STATUS\n");
    int status = pbs->DataLength >= 1 ? pbs->Data[0] : -1;
    switch (status) {
    case 0:
        LogPrint("Energy saver is off.\n");
        break;
    case 1:
        LogPrint("Energy saver is in standard mode.\n");
        break;
    case 2:
        LogPrint("Energy saver is in high savings mode.\n");
        break;
    default:
        LogPrint("Unknown energy saver status\n");
        break;
    }
    return 0;
}

DWORD CALLBACK CZdDMFT::DeviceNotificationCallback(HCMNOTIFICATION, PVOID context, CM_NOTIFY_ACTION action,
                                                   PCM_NOTIFY_EVENT_DATA eventData, DWORD eventDataSize)
{
    FunctionTrace trace("CZdDMFT::DeviceNotificationCallback");
    LogPrint("Notify Action:%d", int(action));
    auto *self = static_cast<CZdDMFT *>(context);
    if (!self || !self->TryAddRefFromNotification()) return 0;
    // The instance id is read only inside the bytes the event carries.
    std::wstring instance;
    const size_t header = offsetof(CM_NOTIFY_EVENT_DATA, u.DeviceInstance.InstanceId);
    if (eventData && eventDataSize > header) {
        const WCHAR *id = eventData->u.DeviceInstance.InstanceId;
        size_t maxChars = (eventDataSize - header) / sizeof(WCHAR);
        size_t n = 0;
        while (n < maxChars && id[n])
            ++n;
        instance.assign(id, n);
    }
    if (action == CM_NOTIFY_ACTION_DEVICEINSTANCESTARTED) {
        LogPrint("DeviceInstanceStarted: %ls\n", instance.c_str());
    } else if (action == CM_NOTIFY_ACTION_DEVICEINSTANCEREMOVED) {
        LogPrint("DeviceInstanceRemoved: %ls\n", instance.c_str());
        self->m_bDeviceGone.store(1, std::memory_order_seq_cst);
    }
    self->ReleaseFromNotification();
    return 0;
}

// ---- IMFDeviceTransform (streams: ZdDMFT_pins.cpp, frames: ZdDMFT_frames.cpp) ----

HRESULT CZdDMFT::InputStreamAttributes(DWORD dwInputStreamID, IMFAttributes **ppAttributes)
{
    return GetInputStreamAttributes(dwInputStreamID, ppAttributes);
}

HRESULT CZdDMFT::OutputStreamAttributes(DWORD dwOutputStreamID, IMFAttributes **ppAttributes)
{
    return GetOutputStreamAttributes(dwOutputStreamID, ppAttributes);
}

HRESULT CZdDMFT::GetAttributes(IMFAttributes **ppAttributes)
{
    if (IsShutdown()) return MF_E_SHUTDOWN;
    if (!ppAttributes) return E_INVALIDARG;
    *ppAttributes = nullptr;
    if (!m_spAttributes) return E_OUTOFMEMORY;
    return m_spAttributes.CopyTo(ppAttributes);
}

// ---- IMFShutdown ----

STDMETHODIMP CZdDMFT::Shutdown()
{
    if (m_bShutdown.exchange(1)) return MF_E_SHUTDOWN;
    FunctionTrace trace("CZdDMFT::Shutdown");
    // Whatever reaches the camera from here (the pins' teardown included) is bounded.
    CCameraRequestBound bound(kOwnRequestTimeoutMs, "Shutdown");
    // A start-up waiting for the camera holds the locks taken below; it stops waiting first.
    AbortStartup();
    // Notifications go here rather than in the destructor, which may run inside one of them.
    UnregisterNotifications();
    // The 3A poll worker signals through the request lock, so it is joined before that lock is
    // taken (its own camera requests and its wait for the lock are bounded).
    StopRoiPolling();
    // A request of this camera that its camera still holds keeps the request lock as long as the
    // camera does: what the lock guards is then left to that request, which does it as it ends.
    WithRequestLockOrLater({"event book clearing", [this] { m_eventHandler.ClearEvents(); }});
    {
        CAutoLock lock(m_csPinList);
        WaitStartupTasks();
    }
    ReleaseAllPins();
    {
        // Control requests use these under the request lock; they end before the interfaces go.
        // The start-up, which uses them too, has ended once the transform lock is taken.
        CAutoLock lock(m_csPinList);
        WithRequestLockOrLater({"camera interfaces' release", [this] {
                                    m_spVideoProcAmp.Reset();
                                    m_spCameraControl.Reset();
                                }});
    }
    HRESULT hr = ShutdownEventQueue();
    return hr == MF_E_SHUTDOWN ? S_OK : hr;
}

STDMETHODIMP CZdDMFT::GetShutdownStatus(MFSHUTDOWN_STATUS *pStatus)
{
    if (!pStatus) return E_POINTER;
    if (!IsShutdown()) return MF_E_INVALIDREQUEST;
    *pStatus = MFSHUTDOWN_COMPLETED;
    return S_OK;
}

// ---- IMFRealTimeClientEx ----

// ---- IKsControl ----

// KsProperty, KsMethod and KsEvent: ZdDMFT_controls.cpp.

// ---- IMFSampleAllocatorControl ----

HRESULT CZdDMFT::CheckHwMjpegDecoderSupport()
{
    FunctionTrace trace("CZdDMFT::CheckHwMjpegDecoderSupport");
    m_bHwMjpegDecoderSupported = 0;
    MFT_REGISTER_TYPE_INFO input = {MFMediaType_Video, MFVideoFormat_MJPG};
    IMFActivate **activates = nullptr;
    UINT32 count = 0;
    HRESULT hr = MFTEnumEx(MFT_CATEGORY_VIDEO_DECODER, MFT_ENUM_FLAG_HARDWARE | MFT_ENUM_FLAG_SORTANDFILTER, &input,
                           nullptr, &activates, &count);
    if (FAILED(hr)) {
        LOG_FAILED(hr);
        return hr;
    }
    LogPrint("<DMFT> hardware MJPEG decoders found: %u\n", count);
    for (UINT32 i = 0; i < count; ++i) {
        if (!m_bHwMjpegDecoderSupported) {
            IMFTransform *decoder = nullptr;
            HRESULT hrActivate = activates[i]->ActivateObject(IID_IMFTransform, reinterpret_cast<void **>(&decoder));
            LogPrint("<DMFT> hardware MJPEG decoder %u activation hr = 0x%08X\n", i, unsigned(hrActivate));
            if (SUCCEEDED(hrActivate) && decoder) {
                m_bHwMjpegDecoderSupported = 1;
                decoder->Release();
            }
            activates[i]->ShutdownObject();
        }
        activates[i]->Release();
    }
    CoTaskMemFree(activates);
    LogPrint("<DMFT> hardware MJPEG decoder supported: %d\n", int(m_bHwMjpegDecoderSupported));
    return S_OK;
}

// ---- the extended-controls unit ----

HRESULT CZdDMFT::ExtGetControlLength(ULONG selector, ULONG *length)
{
    if (!m_pExtendedUnit) return E_POINTER;
    return m_pExtendedUnit->GetControlLength(selector, length);
}
HRESULT CZdDMFT::ExtGetValue(ULONG selector, LONGLONG *value)
{
    if (!m_pExtendedUnit) return E_POINTER;
    return m_pExtendedUnit->GetValue(selector, value);
}
HRESULT CZdDMFT::ExtSetValue(ULONG selector, LONGLONG value)
{
    if (!m_pExtendedUnit) return E_POINTER;
    return m_pExtendedUnit->SetValue(selector, value);
}
HRESULT CZdDMFT::ExtGetRangeBuffer(ULONG selector, BYTE *minimum, BYTE *maximum, BYTE *resolution, BYTE *def,
                                   ULONG bufferSize)
{
    if (!m_pExtendedUnit) return E_POINTER;
    return m_pExtendedUnit->GetRangeBuffer(selector, minimum, maximum, resolution, def, bufferSize);
}
HRESULT CZdDMFT::ExtSetBuffer(ULONG selector, const BYTE *buffer, ULONG bufferSize)
{
    if (!m_pExtendedUnit) return E_POINTER;
    return m_pExtendedUnit->SetBuffer(selector, buffer, bufferSize);
}

// ---- the IMFTransform face ----

STDMETHODIMP CZdDMFT::CTransformFace::GetStreamLimits(DWORD *, DWORD *, DWORD *, DWORD *)
{
    return NotImplemented();
}
STDMETHODIMP CZdDMFT::CTransformFace::GetStreamCount(DWORD *pcIn, DWORD *pcOut)
{
    return m_owner->GetStreamCount(pcIn, pcOut);
}
STDMETHODIMP CZdDMFT::CTransformFace::GetStreamIDs(DWORD inSize, DWORD *inIds, DWORD outSize, DWORD *outIds)
{
    return m_owner->GetStreamIDs(inSize, inIds, outSize, outIds);
}
STDMETHODIMP CZdDMFT::CTransformFace::GetInputStreamInfo(DWORD, MFT_INPUT_STREAM_INFO *)
{
    return NotImplemented();
}
STDMETHODIMP CZdDMFT::CTransformFace::GetOutputStreamInfo(DWORD, MFT_OUTPUT_STREAM_INFO *)
{
    return NotImplemented();
}
STDMETHODIMP CZdDMFT::CTransformFace::GetAttributes(IMFAttributes **pAttributes)
{
    return m_owner->GetAttributes(pAttributes);
}
STDMETHODIMP CZdDMFT::CTransformFace::GetInputStreamAttributes(DWORD id, IMFAttributes **pAttributes)
{
    return m_owner->GetInputStreamAttributes(id, pAttributes);
}
STDMETHODIMP CZdDMFT::CTransformFace::GetOutputStreamAttributes(DWORD id, IMFAttributes **pAttributes)
{
    return m_owner->GetOutputStreamAttributes(id, pAttributes);
}
STDMETHODIMP CZdDMFT::CTransformFace::DeleteInputStream(DWORD)
{
    return NotImplemented();
}
STDMETHODIMP CZdDMFT::CTransformFace::AddInputStreams(DWORD, DWORD *)
{
    return NotImplemented();
}
STDMETHODIMP CZdDMFT::CTransformFace::GetInputAvailableType(DWORD id, DWORD index, IMFMediaType **ppType)
{
    return m_owner->GetInputAvailableType(id, index, ppType);
}
STDMETHODIMP CZdDMFT::CTransformFace::GetOutputAvailableType(DWORD id, DWORD index, IMFMediaType **ppType)
{
    return m_owner->GetOutputAvailableType(id, index, ppType);
}
STDMETHODIMP CZdDMFT::CTransformFace::SetInputType(DWORD, IMFMediaType *, DWORD)
{
    return NotImplemented();
}
STDMETHODIMP CZdDMFT::CTransformFace::SetOutputType(DWORD, IMFMediaType *, DWORD)
{
    return NotImplemented();
}
STDMETHODIMP CZdDMFT::CTransformFace::GetInputCurrentType(DWORD, IMFMediaType **)
{
    return NotImplemented();
}
STDMETHODIMP CZdDMFT::CTransformFace::GetOutputCurrentType(DWORD id, IMFMediaType **ppType)
{
    return m_owner->GetOutputCurrentType(id, ppType);
}
STDMETHODIMP CZdDMFT::CTransformFace::GetInputStatus(DWORD, DWORD *)
{
    return NotImplemented();
}
STDMETHODIMP CZdDMFT::CTransformFace::GetOutputStatus(DWORD *)
{
    return NotImplemented();
}
STDMETHODIMP CZdDMFT::CTransformFace::SetOutputBounds(LONGLONG, LONGLONG)
{
    return NotImplemented();
}
STDMETHODIMP CZdDMFT::CTransformFace::ProcessEvent(DWORD id, IMFMediaEvent *pEvent)
{
    return m_owner->ProcessEvent(id, pEvent);
}
STDMETHODIMP CZdDMFT::CTransformFace::ProcessMessage(MFT_MESSAGE_TYPE, ULONG_PTR)
{
    return NotImplemented();
}
STDMETHODIMP CZdDMFT::CTransformFace::ProcessInput(DWORD, IMFSample *, DWORD)
{
    return NotImplemented();
}
STDMETHODIMP CZdDMFT::CTransformFace::ProcessOutput(DWORD, DWORD, MFT_OUTPUT_DATA_BUFFER *, DWORD *)
{
    return NotImplemented();
}
