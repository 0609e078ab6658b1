// Face detection beside the frame path: frames are copied (only when no copy is being taken out)
// and a pin thread runs the detector on the latest copy, publishing the faces as the transform's
// face list. A frame never waits for detection.
#include <cstring>
#include <mutex>

#include <winrt/Windows.Media.FaceAnalysis.h>

#include "core/ZdDMFT.h"
#include "pins/basepin.h"
#include "runtime/formatcodes.h"
#include "processing/facedetect.h"

using Microsoft::WRL::ComPtr;

// Guards each pin's face-detect copy; frames only try it.
std::mutex g_faceDetectLock;

namespace
{

constexpr DWORD kFaceDetectWaitMs = 500;

} // namespace

HRESULT COutPin::FaceDetectCopy(IMFSample *pSample, bool lockFailureEnds)
{
    if (!pSample) return E_POINTER;
    ComPtr<IMFMediaBuffer> buffer;
    DWORD length = 0;
    if (FAILED(pSample->ConvertToContiguousBuffer(buffer.GetAddressOf())) ||
        FAILED(buffer->GetCurrentLength(&length)) || length == 0)
        return S_FALSE;
    BYTE *data = nullptr;
    DWORD current = 0;
    HRESULT hr = buffer->Lock(&data, nullptr, &current);
    if (FAILED(hr) || !data) {
        if (SUCCEEDED(hr)) buffer->Unlock();
        if (lockFailureEnds) LOG_PREFIXED("Lock buffer failure, hr %#x, pInBuffer %p\n", unsigned(hr), (void *)data);
        return lockFailureEnds ? (FAILED(hr) ? hr : E_POINTER) : S_FALSE;
    }
    hr = S_OK;
    std::unique_lock<std::mutex> copy(g_faceDetectLock, std::try_to_lock);
    if (!copy.owns_lock()) {
        LOG_PREFIXED("skip face detect lock");
    } else {
        LOG_PREFIXED("try face detect lock ok");
        try {
            if (current > m_faceDetectBuffer.size()) m_faceDetectBuffer.resize(current);
            LOG_PREFIXED("Lock buffer ok, pInBuffer %p copy to m_pFaceDetectBuffer %p, Length:%d\n", (void *)data,
                         (void *)m_faceDetectBuffer.data(), int(current));
            {
                Timer timer("memcpy face detect buffer");
                memcpy(m_faceDetectBuffer.data(), data, current);
            }
            m_faceDetectCopyLength = current;
            ComPtr<IMFMediaType> type;
            if (SUCCEEDED(GetMediaType(type.GetAddressOf()))) {
                UINT64 size = 0;
                GUID subtype = GUID_NULL;
                if (SUCCEEDED(type->GetUINT64(MF_MT_FRAME_SIZE, &size)))
                    m_faceFrameWidth = UINT32(size >> 32), m_faceFrameHeight = UINT32(size);
                if (SUCCEEDED(type->GetGUID(MF_MT_SUBTYPE, &subtype)))
                    m_faceFrameFormat = UINT32(SubtypeToFormatCode(subtype));
            }
            copy.unlock();
            LOG_PREFIXED("SetEvent handle %p", (void *)m_hFaceDetectSampleReady);
            if (m_hFaceDetectSampleReady) SetEvent(m_hFaceDetectSampleReady);
        } catch (const std::bad_alloc &) {
            LOG_PREFIXED("Reallocate m_pFaceDetectBuffer fail");
            m_faceDetectBuffer.clear();
            m_faceDetectCopyLength = 0;
            hr = E_OUTOFMEMORY;
        }
    }
    buffer->Unlock();
    buffer->SetCurrentLength(length);
    return hr;
}

void COutPin::StartFaceDetectThread()
{
    std::call_once(m_faceDetectThreadOnce, [this] {
        LOG_PREFIXED("Create ThreadFaceDetectProc\n");
        // Started and stopped through the pin's worker, under its lock.
        m_faceDetectThreadRun.store(1, std::memory_order_release);
        CPinWorker &worker = m_customerThreads.m_faceDetect;
        if (!worker.Start([this](CPinWorker &) { ThreadFaceDetectProc(); })) m_faceDetectThreadRun.store(0);
        LogPrint("[%05d]Create ThreadFaceDetectProc, m_hFaceDetectThread:%p\n", int(GetCurrentThreadId()),
                 static_cast<void *>(&worker));
    });
}

// Detection on one copied frame; FALSE when the format has no detection road.
BOOL COutPin::DetectFacesOnCopy(FaceDetector &detector, std::vector<BYTE> &frame, std::vector<RECT> &faces)
{
    UINT32 width, height, format;
    {
        std::lock_guard<std::mutex> copy(g_faceDetectLock);
        frame.assign(m_faceDetectBuffer.begin(), m_faceDetectBuffer.begin() + m_faceDetectCopyLength);
        width = m_faceFrameWidth, height = m_faceFrameHeight, format = m_faceFrameFormat;
    }
    if (format == FMT_NV12)
        return winrt_FaceDetect_NV12(detector, frame.data(), UINT32(frame.size()), width, height, faces);
    if (format == FMT_YUY2) return winrt_FaceDetect(detector, frame.data(), UINT32(frame.size()), width, height, faces);
    return FALSE;
}

// The faces this thread found become the transform's face list, unless the camera sends face
// metadata of its own.
void COutPin::PublishDetectedFaces(const std::vector<RECT> &faces)
{
    if (!m_pTransform || m_pTransform->m_faceState.m_bFaceMetadataSeen.load()) return;
    CAutoLock roi(g_RoiStateLock);
    FaceRoiState &state = m_pTransform->m_faceState;
    state.vFaceRoi.clear();
    for (const RECT &f : faces)
        state.vFaceRoi.push_back({f.left, f.top, f.right, f.bottom});
    state.m_algSharedData.bRoiValid = faces.empty() ? 0 : 1;
    m_curROICoordinate = faces.empty() ? ROICoordinate{}
                                       : ROICoordinate{int32_t(faces[0].top), int32_t(faces[0].left),
                                                       int32_t(faces[0].bottom), int32_t(faces[0].right)};
}

// Takes the latest copy out under the copy lock, detects without any lock, and publishes the
// faces under g_RoiStateLock. A detection that fails publishes no faces (the last ones would no
// longer be where the picture is) and the next frame is tried.
void COutPin::ThreadFaceDetectProc()
{
    try {
        FaceDetector detector = FaceDetector::CreateAsync().get();
        std::vector<BYTE> frame;
        std::vector<RECT> faces;
        HANDLE events[2] = {m_hFaceDetectExitEvent, m_hFaceDetectSampleReady};
        while (m_faceDetectThreadRun.load(std::memory_order_acquire)) {
            const DWORD woke = WaitForMultipleObjects(2, events, FALSE, kFaceDetectWaitMs);
            if (woke == WAIT_OBJECT_0 || !m_faceDetectThreadRun.load()) break;
            if (woke != WAIT_OBJECT_0 + 1) continue;
            BOOL detected = FALSE;
            try {
                detected = DetectFacesOnCopy(detector, frame, faces);
            } catch (const std::exception &e) {
                LogPrint("<DMFT> face detect failed: %s\n", e.what());
                faces.clear();
                detected = TRUE;
            }
            if (detected) PublishDetectedFaces(faces);
        }
    } catch (const std::exception &e) {
        LogPrint("<DMFT> face detect thread ended: %s\n", e.what());
    } catch (...) {
        LogPrint("<DMFT> face detect thread ended\n");
    }
}

// ---- the face region back to the whole frame ----

void COutPin::RoiFrameSize(UINT32 *width, UINT32 *height)
{
    {
        std::lock_guard<std::mutex> copy(g_faceDetectLock);
        *width = m_faceFrameWidth, *height = m_faceFrameHeight;
    }
    if (*width && *height) return;
    // No frame went to face detection yet: the frame the pin delivers has the same size.
    ComPtr<IMFMediaType> type;
    UINT64 size = 0;
    if (SUCCEEDED(GetMediaType(type.GetAddressOf())) && SUCCEEDED(type->GetUINT64(MF_MT_FRAME_SIZE, &size)))
        *width = UINT32(size >> 32), *height = UINT32(size);
}

RoiControlData COutPin::PinRoiMax()
{
    {
        std::lock_guard<std::mutex> guard(m_pinRoiMaxLock);
        if (m_pinRoiMax.autoControls != 0) return m_pinRoiMax;
    }
    RoiControlData read{};
    uint32_t lock = 0;
    m_pTransform->ROIControl(kRoiGetMax, &read, &lock);
    std::lock_guard<std::mutex> guard(m_pinRoiMaxLock);
    m_pinRoiMax = read;
    return read;
}

void COutPin::SetROIMax()
{
    FunctionTrace trace("COutPin::SetROIMax");
    CZdDMFT *t = m_pTransform;
    if (!t) return;
    {
        CAutoLock roi(g_RoiStateLock);
        t->m_faceState.m_algSharedData.bRoiValid = 0;
    }
    UINT32 width = 0, height = 0;
    RoiFrameSize(&width, &height);
    const RoiControlData max = PinRoiMax();
    LOG_PREFIXED("ROI Max left=%d, top=%d, right=%d, bottom=%d, bitmap=%x\n", int(int16_t(max.left)),
                 int(int16_t(max.top)), int(int16_t(max.right)), int(int16_t(max.bottom)), unsigned(max.autoControls));
    // Without a frame size there is no whole frame to hand back; the device keeps its region.
    if (width && height) {
        RoiControlData full = FullFrameRegion(width, height, t->m_bRoiMaxWindow != 0, t->m_dwVID, t->m_dwPID);
        full.autoControls = 1; // auto exposure over the whole frame
        // The lock mode stays as the device has it: only the region changes.
        uint32_t lock = uint32_t(t->m_roi.m_bLockRoi.load());
        t->ROIControl(kRoiSetCur, &full, &lock);
    }
    CAutoLock roi(g_RoiStateLock);
    m_curROICoordinate = {};
    t->m_faceState.m_curROICoordinate = {};
    t->m_faceState.m_lastROICoordinate = {};
}
