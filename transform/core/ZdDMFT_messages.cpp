// Pipeline messages, the streaming state, sample-allocator control, the device manager and the
// work queue.

#include <cstring>
#include <vector>

#include <dxva2api.h>
#include <ks.h>
#include <ksmedia.h>
#include <mfobjects.h>

#include "core/ZdDMFT.h"
#include "runtime/registry.h"
#include "runtime/requestbound.h"
#include "runtime/timeouts.h"

using Microsoft::WRL::ComPtr;

namespace
{

// The controller's request that resets temporal noise reduction when streaming begins, sent with
// the camera's request lock held; the transform's own request, so bounded. Whoever sends it (a
// holder of the lock whose own request was given up included) gives it a bound of its own. True
// once the camera has answered it: in time, or late after an earlier try was given up (that try
// is not sent again while the camera still has it).
bool SendDenoiseReset(BaseController *controller, COneShotAnswer &answer)
{
    if (!controller) return true;
    return answer.Try(kOwnRequestTimeoutMs, "BEGIN_STREAMING", CCameraRequestBound::Bound::kOwn, [&] {
        KSPROPERTY property = {};
        property.Set = PROPSETID_VIDCAP_CAMERACONTROL;
        property.Id = 31;
        property.Flags = KSPROPERTY_TYPE_SET;
        BYTE property24[24] = {};
        static_assert(sizeof(KSPROPERTY) <= sizeof(property24));
        std::memcpy(property24, &property, sizeof(property));
        BYTE data[112] = {};
        const uint32_t reset = 2;
        std::memcpy(data + 24, &reset, sizeof(reset));
        ULONG returned = 0;
        controller->KsProperty(reinterpret_cast<PKSPROPERTY>(property24), sizeof(property24), data, sizeof(data),
                               &returned);
    });
}

} // namespace

CZdDMFT::CStreamChangeHold::~CStreamChangeHold()
{
    for (CBoundedLock *lock : m_held)
        lock->Unlock();
}

HRESULT CZdDMFT::TakeStreamChangeLocks(const std::vector<ComPtr<COutPin>> &pins, CStreamChangeHold &hold,
                                       const char *caller)
{
    bool timedOut = false;
    HRESULT hr = WithoutPinListLock([&] {
        for (const auto &pin : pins) {
            if (!pin->StreamChangeLock().TryLockFor(kStreamChangeTimeoutMs)) {
                timedOut = true;
                return kWaitTimeoutResult;
            }
            hold.m_held.push_back(&pin->StreamChangeLock());
        }
        return S_OK;
    });
    if (timedOut)
        LogError("<DMFT> %s: another change of the stream still runs after %u ms\n", caller,
                 unsigned(kStreamChangeTimeoutMs));
    return hr;
}

HRESULT CZdDMFT::WithoutPinListLock(const std::function<HRESULT()> &wait)
{
    m_csPinList.Unlock();
    HRESULT hr = E_UNEXPECTED;
    try {
        hr = wait();
    } catch (...) {
        // Nothing it calls throws; the lock must come back whatever happens.
    }
    m_csPinList.Lock();
    return IsShutdown() ? MF_E_SHUTDOWN : hr;
}

HRESULT CZdDMFT::FlushPins(const std::vector<ComPtr<COutPin>> &pins)
{
    // Disabled while flushing so that no frame is admitted half-way.
    std::vector<PinState> kept;
    std::vector<HRESULT> results(pins.size(), S_OK);
    for (const auto &pin : pins)
        kept.push_back(pin->SetState(PinState_Disabled));
    HRESULT hr = WithoutPinListLock([&] {
        for (size_t i = 0; i < pins.size(); ++i)
            results[i] = pins[i]->Flush();
        return S_OK;
    });
    if (FAILED(hr)) return hr;
    for (size_t i = 0; i < pins.size(); ++i) {
        if (SUCCEEDED(results[i])) {
            pins[i]->SetState(kept[i]);
        } else {
            LOG_FAILED(results[i]);
            hr = results[i];
        }
    }
    return hr;
}

HRESULT CZdDMFT::FlushAllOutputPins()
{
    CAutoLock lock(m_csPinList);
    if (IsShutdown()) return MF_E_SHUTDOWN;
    std::vector<ComPtr<COutPin>> pins;
    for (const auto &pin : m_outputPins)
        if (pin) pins.push_back(pin);
    CStreamChangeHold streams;
    HRESULT hr = TakeStreamChangeLocks(pins, streams, "FlushAllOutputPins");
    return FAILED(hr) ? hr : FlushPins(pins);
}

void CZdDMFT::StopCoverModeThread()
{
    FunctionTrace trace("CZdDMFT::StopCoverModeThread");
    std::vector<Microsoft::WRL::ComPtr<COutPin>> pins;
    {
        CAutoLock lock(m_csPinVector);
        pins = m_outputPins;
    }
    // The pins' thread bodies take neither lock held here, so each join ends promptly.
    for (const auto &pin : pins) {
        if (!pin) continue;
        pin->StopFrameStopDetectThread();
        pin->StopPrivacyThread();
        pin->StopFaceDetectThread();
        pin->StopLCThread();
    }
}

void CZdDMFT::WaitStartupTasks()
{
    // No start-up task (ECC customisation, depth, AI noise reduction) is ever started; the
    // customer start-up leaves m_bWaitEccCustomize at 0 for every camera.
    if (m_bWaitEccCustomize && !m_bIsIRCamera) {
        LogPrint("wait future exception: %s\n", "no task was started");
        LogPrint("Wait Init ECC Customize Complete\n");
    }
}

HRESULT CZdDMFT::GetD3DDeviceManager(IUnknown **ppManager)
{
    FunctionTrace trace("CZdDMFT::GetD3DDeviceManager");
    if (!ppManager) return E_POINTER;
    CAutoLock lock(m_csD3DManager);
    *ppManager = m_spD3DManager.Get();
    if (*ppManager) (*ppManager)->AddRef();
    return S_OK;
}

STDMETHODIMP CZdDMFT::ProcessMessage(MFT_MESSAGE_TYPE eMessage, ULONG_PTR ulParam)
{
    FunctionTrace trace("CZdDMFT::ProcessMessage");
    if (IsShutdown()) return MF_E_SHUTDOWN;
    if (eMessage == MFT_MESSAGE_COMMAND_FLUSH) {
        // Takes its locks itself: the transform lock is left while frame steps end.
        LogPrint("<DMFT>  MFT_MESSAGE_COMMAND_FLUSH\n");
        HRESULT hr = FlushAllOutputPins();
        if (FAILED(hr)) LOG_FAILED(hr);
        return hr;
    }
    CAutoLock lock(m_csPinList);
    HRESULT hr = S_OK;

    switch (eMessage) {
    case MFT_MESSAGE_COMMAND_DRAIN:
        LogPrint("<DMFT>  MFT_MESSAGE_COMMAND_DRAIN\n");
        break;
    case MFT_MESSAGE_SET_D3D_MANAGER:
        LogPrint("<DMFT>  MFT_MESSAGE_SET_D3D_MANAGER\n");
        hr = OnSetD3DManager(reinterpret_cast<IUnknown *>(ulParam));
        break;
    case MFT_MESSAGE_DROP_SAMPLES:
        LogPrint("<DMFT>  MFT_MESSAGE_DROP_SAMPLES\n");
        break;
    case MFT_MESSAGE_COMMAND_TICK:
        LogPrint("<DMFT>  MFT_MESSAGE_COMMAND_TICK\n");
        break;
    case MFT_MESSAGE_NOTIFY_BEGIN_STREAMING:
        OnBeginStreaming();
        break;
    case MFT_MESSAGE_NOTIFY_END_STREAMING:
        OnEndStreaming();
        break;
    case MFT_MESSAGE_NOTIFY_END_OF_STREAM:
        LogPrint("<DMFT>  MFT_MESSAGE_NOTIFY_END_OF_STREAM\n");
        m_streamingState.exchange(0);
        break;
    case MFT_MESSAGE_NOTIFY_START_OF_STREAM:
        LogPrint("<DMFT>  MFT_MESSAGE_NOTIFY_START_OF_STREAM\n");
        break;
    case MFT_MESSAGE_COMMAND_MARKER:
        LogPrint("<DMFT>  MFT_MESSAGE_COMMAND_MARKER\n");
        break;
    default:
        break;
    }

    if (FAILED(hr)) LOG_FAILED(hr);
    return hr;
}

// Keeps the pipeline's device manager (Direct3D 9 or DXGI) and hands it to every pin; under
// m_csPinList. A manager of neither kind leaves the kept one and answers the failed query.
HRESULT CZdDMFT::OnSetD3DManager(IUnknown *pManager)
{
    HRESULT hr = S_OK;
    LogPrint("MFT_MESSAGE_SET_D3D_MANAGER ulParam:%p\n", static_cast<void *>(pManager));
    if (!pManager) {
        CAutoLock managerLock(m_csD3DManager);
        m_spD3DManager.Reset();
        m_bDXGIManager = 0;
        LogPrint("IDirect3DDeviceManager9 was not passed in\n");
    } else {
        Microsoft::WRL::ComPtr<IUnknown> spD3D9;
        Microsoft::WRL::ComPtr<IUnknown> spDxgi;
        if (SUCCEEDED(pManager->QueryInterface(IID_IDirect3DDeviceManager9,
                                               reinterpret_cast<void **>(spD3D9.GetAddressOf())))) {
            CAutoLock managerLock(m_csD3DManager);
            m_spD3DManager = pManager;
            m_bDXGIManager = 0;
            LogPrint("IDirect3DDeviceManager9 %p, is passed\n", static_cast<void *>(spD3D9.Get()));
        } else {
            hr = pManager->QueryInterface(IID_IMFDXGIDeviceManager, reinterpret_cast<void **>(spDxgi.GetAddressOf()));
            if (SUCCEEDED(hr)) {
                CAutoLock managerLock(m_csD3DManager);
                m_spD3DManager = pManager;
                m_bDXGIManager = 1;
                LogPrint("IMFDXGIDeviceManager %p, is passed\n", static_cast<void *>(spDxgi.Get()));
            }
        }
    }
    // Every pin follows the manager kept now, also when the new one was refused.
    for (auto &pin : m_inputPins)
        if (pin) pin->SetD3DManager(m_spD3DManager.Get());
    for (auto &pin : m_outputPins)
        if (pin) pin->SetD3DManager(m_spD3DManager.Get());
    return hr;
}

void CZdDMFT::OnBeginStreaming()
{
    LogPrint("<DMFT>  MFT_MESSAGE_NOTIFY_BEGIN_STREAMING\n");
    LogPrint("MFT_MESSAGE_NOTIFY_BEGIN_STREAMING received\n");
    m_streamingState.exchange(2);
    if (m_deviceConfig.EnableTNR != 0) {
        LogPrint("DenoiseOn, reset tnr\n");
        // A reset of an earlier start still due or with the camera gives way to this one.
        m_denoiseResetAnswer.Forget();
        WithRequestLockOrLater({"temporal denoise reset", [this] {
                                    return IsShutdown() || SendDenoiseReset(m_pController.get(), m_denoiseResetAnswer);
                                }});
    }
}

void CZdDMFT::WithRequestLockOrLater(CRequestLock::Pending work)
{
    // The pipeline's messages never wait for the lock: while one of this camera's requests holds
    // it, the work is left to it and done as that request ends, before the lock is free again.
    CAutoLock requests(m_ksRequestLock, 0, work);
    if (!requests.Held() || work.work()) return;
    LogPrint("<DMFT> the camera did not answer the %s; it stays due\n", work.key.c_str());
    m_ksRequestLock.KeepDue(std::move(work));
}

void CZdDMFT::ResetExtendedModes()
{
    // The mode handlers read and write these under the request lock.
    WithRequestLockOrLater({"extended modes reset", [this] { PutExtendedModesBack(); }});
}

void CZdDMFT::PutExtendedModesBack()
{
    // The extended modes go back to automatic for the next application.
    m_extFocusMode = 0x40100;
    m_extExposureMode = 1;
    m_extWhiteBalanceMode = 1;
    if (m_hSavePropertyKey) {
        WriterRegistryQWord(m_hSavePropertyKey, L"EXT_FOCUSMODE", m_extFocusMode);
        WriterRegistryQWord(m_hSavePropertyKey, L"EXT_EXPOSURE", m_extExposureMode);
        WriterRegistryQWord(m_hSavePropertyKey, L"EXT_WB", m_extWhiteBalanceMode);
    }
}

void CZdDMFT::OnEndStreaming()
{
    LogPrint("MFT_MESSAGE_NOTIFY_END_STREAMING received\n");
    m_streamingState.exchange(0);
    ResetExtendedModes();
    if (m_bIsIRCamera) {
        WriterRegistryQWord(m_hSavePropertyKey, L"EXT_FACEAUTHMODE", 1);
        WriterRegistryQWord(m_hSavePropertyKey2, L"EXT_FACEAUTHMODE", 1);
    }
    WaitStartupTasks();
    StopCoverModeThread();
    if (m_pExtendedUnit && !m_bDeviceGone.load()) {
        // The pipeline's call: a camera that does not answer the torch costs it the bound.
        CCameraRequestBound bound(kOwnRequestTimeoutMs, "END_STREAMING");
        ULONG length = 0;
        if (ExtGetControlLength(ZDR_EXT_LED_TORCH_CTL, &length) == S_OK) { // S_FALSE: no such control
            Timer timer("SetProperty ZDR_EXT_LED_TORCH_CTL Off");
            timer.SetResult(ExtSetValue(ZDR_EXT_LED_TORCH_CTL, 0));
        }
    }
}

// ---- IMFRealTimeClientEx ----

STDMETHODIMP CZdDMFT::RegisterThreadsEx(DWORD *, LPCWSTR, LONG)
{
    return S_OK;
}

STDMETHODIMP CZdDMFT::UnregisterThreads()
{
    return S_OK;
}

STDMETHODIMP CZdDMFT::SetWorkQueueEx(DWORD dwMultithreadedWorkQueueId, LONG)
{
    if (IsShutdown()) return MF_E_SHUTDOWN;
    CAutoLock lock(m_csPinList);
    m_workQueueId = dwMultithreadedWorkQueueId;
    return S_OK;
}

// ---- IMFSampleAllocatorControl ----

STDMETHODIMP CZdDMFT::SetDefaultAllocator(DWORD dwOutputStreamID, IUnknown *pAllocator)
{
    FunctionTrace trace("CZdDMFT::SetDefaultAllocator");
    if (IsShutdown()) return MF_E_SHUTDOWN;
    CAutoLock lock(m_csPinList);
    COutPin *pin = FindOutputPin(dwOutputStreamID);
    if (!pin || !pAllocator) {
        LOG_FAILED(E_INVALIDARG);
        return E_INVALIDARG;
    }
    Microsoft::WRL::ComPtr<IMFVideoSampleAllocator> spAllocator;
    HRESULT hr =
        pAllocator->QueryInterface(IID_IMFVideoSampleAllocator, reinterpret_cast<void **>(spAllocator.GetAddressOf()));
    if (FAILED(hr)) {
        LOG_FAILED(hr);
        return hr;
    }
    pin->SetProvidedAllocator(spAllocator.Get());
    m_spDefaultAllocator = spAllocator;
    return S_OK;
}

STDMETHODIMP CZdDMFT::GetAllocatorUsage(DWORD dwOutputStreamID, DWORD *pdwInputStreamID,
                                        MFSampleAllocatorUsage *peUsage)
{
    FunctionTrace trace("CZdDMFT::GetAllocatorUsage");
    if (IsShutdown()) return MF_E_SHUTDOWN;
    CAutoLock lock(m_csPinList);
    if (!peUsage) {
        LOG_FAILED(E_INVALIDARG);
        return E_INVALIDARG;
    }
    COutPin *pin = FindOutputPin(dwOutputStreamID);
    if (!pin) {
        LOG_FAILED(MF_E_INVALIDSTREAMNUMBER);
        return MF_E_INVALIDSTREAMNUMBER;
    }
    int32_t usage = pin->AllocatorUsage();
    *peUsage = static_cast<MFSampleAllocatorUsage>(usage);
    LogPrint("Current MFSampleAllocatorUsage %d\n", usage);
    if (usage != MFSampleAllocatorUsage_DoesNotAllocate) return S_OK;
    if (!pdwInputStreamID) {
        LOG_FAILED(E_INVALIDARG);
        return E_INVALIDARG;
    }
    auto it = m_outputToInputStream.find(int32_t(dwOutputStreamID));
    if (it == m_outputToInputStream.end()) {
        LOG_FAILED(MF_E_INVALIDSTREAMNUMBER);
        return MF_E_INVALIDSTREAMNUMBER;
    }
    *pdwInputStreamID = DWORD(it->second);
    return S_OK;
}
