// The output side of an output pin: the output step with its delay hold, and the rebuild of what
// depends on the stream's types at a media-type change.
#include <new>

#include "core/ZdDMFT.h"
#include "processing/basevideoprocessor.h"
#include "pins/basepin.h"
#include "runtime/formatcodes.h"
#include "pins/framestep_hooks.h"

using Microsoft::WRL::ComPtr;

HRESULT COutPin::GetOutputSample(MFT_OUTPUT_DATA_BUFFER *pBuffer)
{
    if (!pBuffer) {
        LOG_NULLPTR(E_POINTER);
        return E_POINTER;
    }
    CAutoLock lock(m_pinLock);
    if (GetState() != PinState_Run) {
        const HRESULT hr = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        LOG_FAILED(hr);
        return hr;
    }
    if (!m_spQueue) {
        LOG_FAILED(MF_E_INVALID_STREAM_STATE);
        return MF_E_INVALID_STREAM_STATE;
    }
    pBuffer->dwStatus = 0;
    ComPtr<IMFSample> sample;
    HRESULT hr = m_spQueue->RemoveSample(sample.GetAddressOf());
    if (FAILED(hr)) return hr;

    LONGLONG time = 0;
    if (FAILED(sample->GetSampleTime(&time))) {
        time = MFGetSystemTime();
        sample->SetSampleTime(time);
    }
    const bool delay = m_pTransform && m_pTransform->m_bDelayPreview;
    if (delay) {
        LogPrint("<Delay> get frame pts:%lld\n", static_cast<long long>(time));
        const int64_t now = MFGetSystemTime();
        m_delayHold.push_back({sample, now});
        sample.Reset();
        const int64_t oldest = m_delayHold.front().arrival100ns;
        LogPrint("<Delay> now:%lld, head.timestamp:%lld\n", static_cast<long long>(now),
                 static_cast<long long>(oldest));
        const int64_t hold = int64_t(m_pTransform->m_delayPreviewMs) * 10000;
        if (now < oldest + hold) {
            LogPrint("<Delay> need delay, not output\n");
            return MF_E_TRANSFORM_NEED_MORE_INPUT;
        }
        LogPrint("<Delay> delay %d ms\n", int(m_pTransform->m_delayPreviewMs));
        sample = m_delayHold.front().spSample;
        m_delayHold.pop_front();
        sample->SetSampleTime(now);
        LogPrint("<Delay> set frame pts:%lld\n", static_cast<long long>(now));
    }
    if (m_bDiscontinuity.exchange(0)) sample->SetUINT32(MFSampleExtension_Discontinuity, 1);
    pBuffer->pSample = sample.Detach();
    pBuffer->dwStatus = 0;
    return S_OK;
}

ComPtr<IMFMediaType> COutPin::OutMediaType()
{
    CAutoLock lock(m_pinLock);
    return m_spOutMediaType;
}

GUID COutPin::LastStreamCategory()
{
    CAutoLock lock(m_pinLock);
    return m_lastStreamCategory;
}

void COutPin::AllocateFaceDetectBuffer(UINT32 width, UINT32 height, int32_t formatCode)
{
    CAutoLock lock(m_pinLock);
    std::vector<BYTE>().swap(m_faceDetectBuffer);
    const uint64_t pixels = uint64_t(width) * height;
    const uint64_t length = formatCode == FMT_NV12 ? pixels * 3 / 2 : pixels * 2;
    // Sizes come from the pipeline's type: bounded like any frame (8192 x 8192).
    if (length == 0 || pixels > uint64_t(8192) * 8192) return;
    try {
        m_faceDetectBuffer.resize(size_t(length));
    } catch (const std::bad_alloc &) {
        std::vector<BYTE>().swap(m_faceDetectBuffer);
    }
    LogPrint("Allocate m_pFaceDetectBuffer:%p, Length:%d\n", static_cast<void *>(m_faceDetectBuffer.data()),
             int(m_faceDetectBuffer.size()));
}

bool COutPin::External_FaceDetect(const std::vector<RECT> &faces)
{
    FunctionTrace trace("COutPin::External_FaceDetect");
    for (const RECT &r : faces)
        LOG_PREFIXED("detected face ROI : (%d, %d, %d, %d) \n", int(r.top), int(r.left), int(r.bottom), int(r.right));
    return true;
}

// The hardware MJPEG decoder for this stream, or none (step 8 of the type change).
HRESULT COutPin::ReplaceDecoder(CInPin *pInPin, IMFMediaType *pInType, IMFMediaType *pOutType)
{
    CZdDMFT *t = m_pTransform;
    GUID inSubtype = GUID_NULL, outSubtype = GUID_NULL;
    pInType->GetGUID(MF_MT_SUBTYPE, &inSubtype);
    if (pOutType) pOutType->GetGUID(MF_MT_SUBTYPE, &outSubtype);
    int32_t active = 0;
    if (t->m_bAutoHwMjpegDecode)
        active = IsEqualGUID(outSubtype, MFVideoFormat_YUY2) || IsEqualGUID(outSubtype, MFVideoFormat_NV12);
    else
        active = IsEqualGUID(inSubtype, MFVideoFormat_MJPG);
    // An MJPG output carries the camera's MJPG: decoding it would leave raw frames that nothing
    // turns back into MJPG, so every frame would be dropped.
    if (IsEqualGUID(outSubtype, MFVideoFormat_MJPG)) active = 0;
    if (!t->m_bHwMjpegDecoderAvailable) active = 0;
    m_bHWMjpegDecodeActive.store(active);
    if (!active) {
        LOG_PREFIXED("m_bSupportHWMjpegDecode TRUE but input type is not MFVideoFormat_MJPG!!\n");
        DecoderHook_Shutdown(std::exchange(m_pMjpegDecoder, nullptr));
        return S_OK;
    }
    LOG_PREFIXED("Use HW MJPED decoder!!\n");
    ComPtr<IMFMediaType> decoded;
    HRESULT hr = MFCreateMediaType(decoded.GetAddressOf());
    if (SUCCEEDED(hr)) hr = pInType->CopyAllItems(decoded.Get());
    if (SUCCEEDED(hr))
        hr = decoded->SetGUID(MF_MT_SUBTYPE,
                              t->m_deviceConfig.DecodeToNV12 == 1 ? MFVideoFormat_NV12 : MFVideoFormat_YUY2);
    if (FAILED(hr)) return hr;
    m_spInPin = pInPin;
    if (m_pMjpegDecoder)
        LogPrint("COutPin::ChangeMediaTypeFromInpin m_pMjpegDecoder 0x%p refcount=%d\n",
                 static_cast<void *>(m_pMjpegDecoder), int(DecoderHook_RefCount(m_pMjpegDecoder)));
    DecoderHook_Shutdown(std::exchange(m_pMjpegDecoder, nullptr));
    MftMjpgDecoder *decoder = nullptr;
    if (DecoderHook_Start(*this, pInType, decoded.Get(), &decoder) != S_OK) {
        // A wrapper that does not start switches the road off for the transform's life.
        t->m_bHwMjpegDecoderAvailable = 0;
        t->m_bSupportHWMjpegDecode = 0;
        m_bHWMjpegDecodeActive.store(0);
        DecoderHook_Shutdown(decoder);
        return S_OK;
    }
    m_pMjpegDecoder = decoder;
    m_pDecoderInputType = pInType;
    m_pDecoderOutputType = decoded;
    return S_OK;
}

void COutPin::ChangeProcessorMediaTypes(IMFMediaType *pOutType)
{
    CZdDMFT *t = m_pTransform;
    const bool guarded = t && t->IsCrashDetectActive();
    for (const auto &processor : m_videoProcessors) {
        // A crashed processor is never called again (a faulted one may still hold its locks).
        if (!processor || processor->IsCrashDetected()) continue;
        processor->SetOwnerPin(this);
        const std::string name = processor->GetName();
        try {
            // Results are not used. With crash detection on, a processor the crash record has
            // switched off stays off and is not called.
            if (!guarded) {
                processor->ChangeMediaType(pOutType);
            } else if (t->m_crashData.RecordCount() != 0 &&
                       t->m_crashData.IsModuleDisabled(std::wstring(name.begin(), name.end()).c_str())) {
                processor->SetCrashDetected();
            } else {
                processor->ChangeMediaTypeSEH(pOutType, name, &t->m_crashData);
            }
        } catch (const std::exception &e) {
            LOG_PREFIXED("Disable %s, Exception: %s\n", processor->Name().c_str(), e.what());
            processor->SetEnableProcess(FALSE);
        }
    }
}

HRESULT COutPin::ChangeMediaTypeFromInpin(CInPin *pInPin, IMFMediaType *pInType, IMFMediaType *pOutType, PinState state)
{
    FunctionTrace trace("COutPin::ChangeMediaTypeFromInpin");
    if (!m_pTransform) return E_UNEXPECTED;
    CZdDMFT *t = m_pTransform;
    // Disabled first, so no frame is admitted; the flush waits for the frames in flight before
    // the pin lock is taken (nobody waits for frame steps under it). The transform has already
    // made the pin quiet outside its own lock, so this wait finds nothing to wait for.
    SetState(PinState_Disabled);
    LOG_PREFIXED("[UsePipe] Input state is %d, current count of work item is: %d\n", int(state), int(m_workItemCount));
    HRESULT hr = Flush();
    CAutoLock lock(m_pinLock);
    if (SUCCEEDED(hr) && !m_spQueue) hr = E_UNEXPECTED;
    if (FAILED(hr)) {
        LOG_FAILED(hr);
        return hr;
    }
    m_spOutMediaType = pOutType;
    if (pInType) {
        GUID subtype = GUID_NULL;
        pInType->GetGUID(MF_MT_SUBTYPE, &subtype);
        if (IsEqualGUID(subtype, MFVideoFormat_YUY2)) m_inputYuvFormat.store(FMT_YUY2);
        if (IsEqualGUID(subtype, MFVideoFormat_NV12)) m_inputYuvFormat.store(FMT_NV12);
    } else {
        LOG_PREFIXED("[UsePipe] pInMediaType is NULL!\n");
    }
    ComPtr<IUnknown> manager;
    t->GetD3DDeviceManager(manager.GetAddressOf());
    if (pInType && t->m_bSupportHWMjpegDecode == 1) {
        hr = ReplaceDecoder(pInPin, pInType, pOutType);
        if (FAILED(hr)) LOG_FAILED(hr);
    }
    hr = RebuildTeeChain(pInType, pOutType, manager.Get());
    if (FAILED(hr)) {
        LOG_PREFIXED("Call RecreateTeeByAllocatorMode fail, hr %#x.", unsigned(hr));
        return hr;
    }
    m_lastStreamCategory = m_spQueue->GetStreamCategory();
    // A stop without a type leaves the pin without one.
    SetMediaType(pOutType);
    SetState(state);
    if (pOutType && state == PinState_Run) {
        ChangeProcessorMediaTypes(pOutType);
        m_delayHold.clear();
    }
    LogPrint("<DMFT> hr=0x%08X\n", unsigned(hr));
    return hr;
}

HRESULT COutPin::RebuildTeeChain(IMFMediaType *pInType, IMFMediaType *pOutType, IUnknown *pManager)
{
    CZdDMFT *t = m_pTransform;
    if (!t->m_bWin10After19040) return m_spQueue->RecreateTee(pInType, pOutType, pManager);
    ComPtr<IMFMediaType> teeType;
    if (pOutType) {
        HRESULT hr = MFCreateMediaType(teeType.GetAddressOf());
        if (SUCCEEDED(hr)) hr = pOutType->CopyAllItems(teeType.Get());
        if (FAILED(hr)) return hr;
        GUID outSubtype = GUID_NULL;
        pOutType->GetGUID(MF_MT_SUBTYPE, &outSubtype);
        // An MJPG output's tee carries the camera's MJPG as it came.
        const bool mjpgOut = IsEqualGUID(outSubtype, MFVideoFormat_MJPG);
        if (!mjpgOut && t->m_deviceConfig.DecodeToNV12 == 1)
            teeType->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12);
        else if (!mjpgOut && t->m_bSupportHWMjpegDecode == 1 && HWMjpegDecodeActive())
            teeType->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_YUY2);
        GUID subtype = GUID_NULL;
        teeType->GetGUID(MF_MT_SUBTYPE, &subtype);
        LOG_PREFIXED("TempYUVMediaType format:%#x", unsigned(SubtypeToFormatCode(subtype)));
    }
    ComPtr<IMFVideoSampleAllocator> allocator;
    if (m_spDefaultAllocator) m_spDefaultAllocator.As(&allocator);
    return m_spQueue->RecreateTeeByAllocatorMode(
        pInType, teeType.Get(), pManager, static_cast<MFSampleAllocatorUsage>(m_allocatorUsage), allocator.Get());
}
