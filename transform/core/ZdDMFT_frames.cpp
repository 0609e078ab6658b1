// Frame entry and exit: ProcessInput with the input gate and the preview accounting, and
// ProcessOutput.
#include "core/ZdDMFT.h"
#include "pins/framestep_hooks.h"
#include "processing/frametrace.h"
#include "runtime/requestbound.h"
#include "runtime/samplefiles.h"
#include "runtime/timeouts.h"

using Microsoft::WRL::ComPtr;

namespace
{
// ProcessInput's hold of the transform lock, which a synchronous frame step on the same thread may
// give up (GiveUpInputPinListLock); left at the end only when still held.
class CInputPinListHold
{
  public:
    explicit CInputPinListHold(CZdDMFT &transform) : m_transform(transform)
    {
        m_transform.m_csPinList.Lock();
        m_transform.m_pinListInputThread.store(GetCurrentThreadId());
    }
    ~CInputPinListHold()
    {
        if (m_transform.m_pinListInputThread.load() != GetCurrentThreadId()) return;
        m_transform.m_pinListInputThread.store(0);
        m_transform.m_csPinList.Unlock();
    }
    CInputPinListHold(const CInputPinListHold &) = delete;
    CInputPinListHold &operator=(const CInputPinListHold &) = delete;

  private:
    CZdDMFT &m_transform;
};
} // namespace

bool CZdDMFT::GiveUpInputPinListLock()
{
    if (m_pinListInputThread.load() != GetCurrentThreadId() || !m_csPinList.HeldOnceByCaller()) return false;
    m_pinListInputThread.store(0);
    m_csPinList.Unlock();
    return true;
}

STDMETHODIMP CZdDMFT::ProcessInput(DWORD dwInputStreamID, IMFSample *pSample, DWORD)
{
    FunctionTrace trace("CZdDMFT::ProcessInput");
    if (IsShutdown()) return MF_E_SHUTDOWN;
    if (!pSample) {
        LOG_NULLPTR(E_POINTER);
        return E_POINTER;
    }
    // The caller keeps its reference: whatever holds the sample longer takes its own. A
    // synchronous frame step gives the lock up (after it, only atomics are touched here).
    CInputPinListHold lock(*this);
    ComPtr<CInPin> inPin = FindInputPin(dwInputStreamID);
    ComPtr<COutPin> streamZero = FindOutputPin(0);
    if (!inPin) {
        LOG_NULLPTR(MF_E_INVALIDSTREAMNUMBER);
        return MF_E_INVALIDSTREAMNUMBER;
    }
    m_inputFrames.fetch_add(1);
    HRESULT hr = ProcessInputLocked(inPin.Get(), streamZero.Get(), pSample);
    // A frame the frame path dropped is not the pipeline's failure, on whichever road it went.
    if (hr == E_DROPFRAME) hr = S_OK;
    if (FAILED(hr)) LogError("<DMFT> %s %d: failed error hr = 0x%08X\n", __FILE__, __LINE__, unsigned(hr));
    return hr;
}

void CZdDMFT::CountInputDrop(InputDropReason reason)
{
    static const char *const kNames[] = {"not streaming", "illumination change", "decoder error",
                                         "gate",          "not delivered",       "input pin not running"};
    static_assert(sizeof(kNames) / sizeof(kNames[0]) == size_t(InputDropReason::Count));
    m_inputDrops[size_t(reason)].fetch_add(1);
    // Written under its lock so a later count never gives way to an older text.
    std::lock_guard<std::mutex> guard(m_inputDropTextLock);
    std::wstring text;
    for (size_t i = 0; i < size_t(InputDropReason::Count); ++i) {
        const uint64_t n = m_inputDrops[i].load();
        if (n == 0) continue;
        const std::string name = kNames[i];
        text += (text.empty() ? L"" : L", ") + std::wstring(name.begin(), name.end()) + L" " + std::to_wstring(n);
    }
    if (m_spAttributes) m_spAttributes->SetString(CAMLUMEN_INPUT_DROPS, text.c_str());
}

HRESULT CZdDMFT::ProcessInputLocked(CInPin *inPin, COutPin *streamZero, IMFSample *pSample)
{
    auto drop = [this](InputDropReason reason) {
        CountInputDrop(reason);
        return S_OK;
    };
    if (m_streamingState.load() != 2) return drop(InputDropReason::NotStreaming);
    if (m_bSaveInputSample) {
        ComPtr<IMFMediaType> type;
        inPin->GetMediaType(type.GetAddressOf());
        SaveSampleToFile(pSample, type.Get(), "Input");
    }
    if (m_bIsIRCamera && m_dwVID == 0x0BDA && m_dwPID == 0x8888) {
        // A frame taken as the illuminator switched carries mixed lighting: skip it.
        uint32_t flags = 0;
        GetFrameIllumination(pSample, &flags);
        const bool changed = int32_t(flags) != m_lastIlluminationFlag;
        m_lastIlluminationFlag = int32_t(flags);
        if (changed) return drop(InputDropReason::Illumination);
    }
    if (m_bIsIRCamera) return inPin->ProcessInput(pSample);

    // The stream's own output pin decides its road (the decoder is per stream).
    ComPtr<COutPin> outPin = inPin->GetOutPin();
    COutPin *road = outPin ? outPin.Get() : streamZero;
    if (road && DecoderHook_KeepsError(road->MjpegDecoder())) return drop(InputDropReason::DecoderError);

    LONGLONG time = 0;
    HRESULT hr = pSample->GetSampleTime(&time);
    if (m_bPreivew.load()) AccountPreviewFrame(pSample);

    if (road && road->HWMjpegDecodeActive() && m_bHwMjpegDecoderAvailable == 1) {
        if (!DecoderHook_IsConfigured(road->MjpegDecoder())) return drop(InputDropReason::NotDelivered);
        m_bModulePrivacy = 0;
        if (!m_bPaceInput.load() || m_inputGate.m_bPipelineReady.exchange(0))
            hr = inPin->ProcessInput(pSample);
        else
            drop(InputDropReason::Gate);
        StampFrameTrace(pSample, &FrameTraceBlob::inputReturned);
        QueueEvent(METransformNeedInput, GUID_NULL, S_OK, nullptr);
        return hr;
    }
    return DeliverGated(inPin, pSample, hr);
}

HRESULT CZdDMFT::DeliverGated(CInPin *inPin, IMFSample *pSample, HRESULT defaultResult)
{
    const bool paced = m_bPaceInput.load() || m_bSyncMode.load();
    if (m_inputGate.Enter(paced) != GateVerdict::Pass) {
        CountInputDrop(InputDropReason::Gate);
        return defaultResult;
    }
    // A synchronous step gives up the transform lock: a stream may restart before it returns.
    const uint32_t epoch = m_inputGate.Epoch();
    HRESULT hr = inPin->ProcessInput(pSample);
    StampFrameTrace(pSample, &FrameTraceBlob::inputReturned);
    m_inputGate.Delivered(paced, hr, epoch);
    // A drop inside the frame path is not the pipeline's failure.
    return hr == E_DROPFRAME ? S_OK : hr;
}

void CZdDMFT::AccountPreviewFrame(IMFSample *pSample)
{
    if (m_bZoomRestorePending && (m_bIsDShowApp || m_bZoomSet)) {
        // ProcessInput's own request: it waits for neither the camera nor an application's
        // request past the bound.
        CCameraRequestBound bound(kOwnRequestTimeoutMs, "zoom restore");
        if (m_pController) m_pController->RestoreZoomControl();
        m_bZoomRestorePending = 0;
    }
    m_dmftState = 2;
    LogPrint("<DMFT State> preview\n");
    const int64_t now = MFGetSystemTime();
    FrameTraceBlob blob;
    blob.frameNumber = m_inputFrameCount++;
    blob.entry = now;
    pSample->SetBlob(MFSampleExtension_FrameTraceBlob, reinterpret_cast<const UINT8 *>(&blob), sizeof(blob));
    const int64_t previous = m_lastInputTime;
    m_lastInputTime = now;
    if (blob.frameNumber == 0) {
        m_firstInputTime = now;
        return;
    }
    const double seconds = double(now - m_firstInputTime) / 10000000.0;
    const unsigned frames = m_inputFrameCount - 1;
    LogPrint("<PIPE> <Input> FPS: %.3f, inputFrames: %d, totalTimeSeconds: %.3f, timeDiffMs: %.3f ms\n",
             seconds > 0 ? frames / seconds : 0.0, int(frames), seconds, double(now - previous) / 10000.0);
}

STDMETHODIMP CZdDMFT::ProcessOutput(DWORD, DWORD cOutputBufferCount, MFT_OUTPUT_DATA_BUFFER *pOutputSample,
                                    DWORD *pdwStatus)
{
    FunctionTrace trace("CZdDMFT::ProcessOutput");
    if (IsShutdown()) return MF_E_SHUTDOWN;
    CAutoLock lock(m_csPinList);
    if (cOutputBufferCount > m_outputStreamCount) {
        LOG_FAILED(E_INVALIDARG);
        return E_INVALIDARG;
    }
    if (cOutputBufferCount == 0) return S_OK;
    if (!pOutputSample || !pdwStatus) {
        LOG_NULLPTR(E_POINTER);
        return E_POINTER;
    }
    *pdwStatus = 0;
    // Every stream is checked before any sample is handed out: a failed call hands out nothing.
    std::vector<ComPtr<COutPin>> pins(cOutputBufferCount);
    for (DWORD i = 0; i < cOutputBufferCount; ++i) {
        pins[i] = FindOutputPin(pOutputSample[i].dwStreamID);
        if (!pins[i]) {
            LOG_FAILED(E_INVALIDARG);
            return E_INVALIDARG;
        }
        pOutputSample[i].pSample = nullptr;
        pOutputSample[i].dwStatus = 0;
    }
    bool handedOut = false;
    for (DWORD i = 0; i < cOutputBufferCount; ++i) {
        MFT_OUTPUT_DATA_BUFFER &buffer = pOutputSample[i];
        HRESULT hr = pins[i]->GetOutputSample(&buffer);
        if (FAILED(hr) && hr != MF_E_TRANSFORM_NEED_MORE_INPUT) LOG_FAILED(hr);
        if (SUCCEEDED(hr)) {
            m_inputGate.OutputTaken();
            handedOut = true;
        }
        if (!handedOut || !buffer.pSample) continue;
        FrameTraceBlob blob;
        if (ReadFrameTrace(buffer.pSample, &blob)) {
            buffer.pSample->DeleteItem(MFSampleExtension_FrameTraceBlob);
            m_lastOutputFrameNumber.store(blob.frameNumber);
            blob.handOut = MFGetSystemTime();
            LogPrint("<PIPE> <Output> <%d> total:%lld, queued:%lld\n", int(blob.frameNumber),
                     static_cast<long long>(blob.handOut - blob.entry),
                     static_cast<long long>(blob.handOut - blob.queueInsert));
        }
        if (m_bSaveOutputSample) {
            ComPtr<IMFMediaType> type;
            pins[i]->GetMediaType(type.GetAddressOf());
            SaveSampleToFile(buffer.pSample, type.Get(), "Output");
        }
    }
    // No sample at all is not a success the pipeline could act on.
    return handedOut ? S_OK : MF_E_TRANSFORM_NEED_MORE_INPUT;
}
