// Region of interest: the records the ROI features share, the region conversion between frame
// sizes, the face state of the capture metadata, and the 3A poll worker.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <windows.h>
#include <ks.h>

#include "processing/roicontroldata.h"
#include "controls/controlhooks.h"

class CZdDMFT;
class CExtendedProperty;

// UVC request codes; only the low 8 bits count.
constexpr uint32_t kRoiGetMax = 0x83, kRoiGetCur = 0x81, kRoiSetCur = 0x01;

class C3APollWorker;

// The transform's region-of-interest state.
struct RoiState {
    std::mutex m_roiMaxLock; // guards m_roiMax
    RoiControlData m_roiMax{};
    std::atomic<int32_t> m_bLockRoi{0};
    std::atomic<int32_t> m_bRangeStale{1};
    std::atomic<uint32_t> m_capabilityWord{0}; // 0x100 focus, 0x200 exposure, 0x400 white balance
    std::atomic<int32_t> m_bExternalRoi{0};
    std::atomic<int64_t> m_lastFaceTime100ns{0};
    std::atomic<int32_t> m_bFaceTimeSeen{0};
    RoiControlData m_lastRegion{}; // stability work-around, request thread only
    std::mutex m_fwRoiLock;        // guards m_fwRoiControl
    RoiControlData m_fwRoiControl{};
    std::vector<uint8_t> m_savedIsp; // last accepted control header and controls
    std::unique_ptr<C3APollWorker> m_pollWorker;

    RoiControlData RoiMax()
    {
        std::lock_guard lock(m_roiMaxLock);
        return m_roiMax;
    }
    void SetRoiMax(const RoiControlData &value)
    {
        std::lock_guard lock(m_roiMaxLock);
        m_roiMax = value;
    }
    RoiState();
    ~RoiState();
};

// Face state of the capture metadata; every field under g_RoiStateLock.
struct FaceRoiState {
    std::vector<RoiRect> vFaceRoi;
    ROICoordinate m_curROICoordinate;
    ROICoordinate m_lastROICoordinate;
    struct {
        std::atomic<uint32_t> bRoiValid{0};
    } m_algSharedData;
    std::atomic<uint32_t> m_bFaceMetadataSeen{0};
};

// One joinable worker per transform that waits for the camera's 3A status to converge and then
// signals the request's completion. A new request completes the previous poll at once.
class C3APollWorker
{
  public:
    C3APollWorker() = default;
    ~C3APollWorker() { Stop(); }
    C3APollWorker(const C3APollWorker &) = delete;
    C3APollWorker &operator=(const C3APollWorker &) = delete;

    // Polls for `property` of `transform`; a running poll is completed first. The transform's
    // Shutdown joins the worker, so the job needs no reference of its own.
    HRESULT Start(CZdDMFT *transform, CExtendedProperty *property, uint32_t exposureRegions,
                  uint32_t whiteBalanceRegions, uint32_t focusRegions);
    // Completes a running poll and joins the thread. Never under the camera's request lock.
    // Bounded while the camera holds a status read (kOwnRequestTimeoutMs); the completion never
    // waits for the lock.
    void Stop();

    struct Progress {
        bool exposureDone, whiteBalanceDone, focusDone;
    };
    // One pass over the status bytes; true when the poll is complete.
    static bool PollPass(CZdDMFT *transform, int pass, Progress *progress);

  private:
    void Loop();

    struct Job {
        CZdDMFT *transform = nullptr;
        CExtendedProperty *property = nullptr;
        Progress progress{};
    };
    std::mutex m_lock; // guards the flags and the job
    std::condition_variable m_wake;
    Job m_job;
    bool m_bPending = false, m_bRunning = false, m_bCancel = false, m_bStop = false;
    std::thread m_thread;
};

// The extended-control handlers of the two ROI controls.
HRESULT RoiCapsHandler(CExtendedProperty *property, KSPROPERTY *request, ULONG propertyLength, void *data,
                       ULONG dataLength, ULONG *bytesReturned);
HRESULT RoiIspHandler(CExtendedProperty *property, KSPROPERTY *request, ULONG propertyLength, void *data,
                      ULONG dataLength, ULONG *bytesReturned);

// The full region of a width x height frame: with the full-frame switch it reaches the frame's
// edge (a 540 or 180 high frame of 13D3:5619 and 5986:111C counts 544 or 184), without it the
// last pixel. No auto-control bits.
RoiControlData FullFrameRegion(uint32_t width, uint32_t height, bool fullFrame, uint16_t vid, uint16_t pid);
// The full region of the current output frame (with the camera range's auto-control bits).
RoiControlData FullRegion(CZdDMFT *transform);
