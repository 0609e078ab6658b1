// The output pin's worker threads: the privacy cover-mode threads, the frame-stop watchdog and
// the face-detect thread. Each thread sleeps on an interruptible wait, so a stop never waits out
// a polling period, and each thread's cycle is a plain function that tests drive directly.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include <windows.h>

#include "runtime/requestbound.h"
#include "runtime/timeouts.h"

// One cycle of a pin thread: its camera requests (and its waits for the control-request lock and
// the vendor mutex) end within the stop's bound from the cycle's start, so the thread is never
// left inside the driver; a request the camera keeps runs on where a timed wait left it.
class CPinThreadCycle : public CCameraRequestBound
{
  public:
    explicit CPinThreadCycle(const char *who) : CCameraRequestBound(kPinThreadStopTimeoutMs, who) {}
};

// One worker thread with its run flag and an interruptible wait. Starts and stops take one lock,
// so two stops, or a stop and a start, never work on the thread at the same time; a stop joins
// outside that lock, once the body has returned, and waits for that at most its bound.
class CPinWorker
{
  public:
    CPinWorker() = default;
    // Waits for the thread: its body uses this object (see Join for how long).
    ~CPinWorker() { Join(); }
    CPinWorker(const CPinWorker &) = delete;
    CPinWorker &operator=(const CPinWorker &) = delete;

    // Starts the body unless a thread runs (or is being stopped); false when none could be started.
    bool Start(std::function<void(CPinWorker &)> body);
    // Asks the thread to end, wakes it and joins it. S_OK: this call joined it; S_FALSE: there was
    // no thread, or another stop joined it; kWaitTimeoutResult: the body did not return within the
    // bound and the thread stays with the worker (no new one starts until a later stop joined it);
    // E_ILLEGAL_METHOD_CALL: called from the thread itself, which is only asked to end.
    HRESULT Stop();
    // Stops and waits until the thread has been joined (teardown only). A body's camera requests
    // are bounded per cycle (CPinThreadCycle), so a body still in its cycle when the stop's bound
    // runs out has returned by the next stop: no thread is left in the driver to wait for.
    void Join();
    bool Running() const;
    // The run flag the body tests.
    bool ShouldRun() const { return m_run.load() != 0; }
    // Sleeps up to `ms`; false as soon as a stop is asked (also when asked before).
    bool Sleep(DWORD ms);
    // Test seam: the bound of a stop's wait (kPinThreadStopTimeoutMs by default).
    void SetStopTimeout(DWORD ms) { m_stopTimeoutMs.store(ms); }

  private:
    void BodyReturned(uint64_t run);

    std::atomic<int32_t> m_run{0};
    std::atomic<DWORD> m_stopTimeoutMs{kPinThreadStopTimeoutMs};
    mutable std::mutex m_lock;        // guards m_thread, m_runNumber, m_stopAsked and m_returned
    std::condition_variable m_change; // a stop was asked or a body returned
    std::thread m_thread;
    uint64_t m_runNumber = 0; // raised by every start
    bool m_stopAsked = false;
    bool m_returned = false; // the body of the current run has returned
};

// ---- the cover-mode cycle (palm and shutter modes through the privacy control) ----

struct CoverCycleInput {
    LONG privacy = 0;        // v: the privacy control's value (0 when the request failed)
    bool statusRead = false; // "PrivacyStatus" could be read
    DWORD status = 0;        // "PrivacyStatus"
    DWORD mode = 0;          // "PrivacyMode" (0 when it could not be read)
    LONG cover = 0;          // c: the cover-mode control (bit 0 palm, bit 1 shutter)
    bool manualExposure = false;
    uint32_t shutterOn = 0;
    uint32_t shutterOffPending = 0;
};

struct CoverCycleResult {
    int setPrivacy = -1;            // privacy SET value, -1 none
    const wchar_t *stamp = nullptr; // "Palm On", "Palm Off", "Shutter On", "Shutter Off" or null
    int privacyStateAndTsp = -1;    // value written to "PrivacyState" and "TSP", -1 none
    bool writeLastShutterOnMode = false;
    uint32_t shutterOn = 0; // the new shutter state
    uint32_t shutterOffPending = 0;
    bool skipped = false; // status not 1 or mode not handled
};
CoverCycleResult CoverModeCycle(const CoverCycleInput &in);

// ---- the frame-stop watchdog ----

struct WatchdogState {
    int32_t pollingCount = 0;     // polls since the last frame
    int32_t recoveryApplied = 0;  // the recovery ran since the last frame
    int32_t workaroundCount = 20; // polls since the last work-around run
};
struct WatchdogStep {
    bool recover = false;
    bool workaround = false;
};
// One poll: only while streaming; the caller runs the recovery and the work-around it asks for.
WatchdogStep WatchdogPoll(WatchdogState *state, bool streaming, bool privacyGarbageWorkaround);

// ---- the FF9C status cycle ----
// Privacy as the chip status byte tells it: bit 4 set means privacy off; nullopt-like -1 when the
// read failed (the state is left as it was).
int Ff9cPrivacyFromByte(bool readOk, BYTE value);

// Whether a YUY2 frame looks grey: sampled every eighth row, chroma stays near neutral
// (120..135) and the sampled rows are not dark (mean luma 40 or more). A short or empty frame is not grey.
bool IsGrayFrameYUY2(const BYTE *frame, size_t length, UINT32 width, UINT32 height);

// Polling periods.
constexpr DWORD kCoverPollMs = 100;
constexpr DWORD kEcpPollMs = 1000;
constexpr DWORD kWatchdogPollMs = 100;

// ---- thread bodies over the cycles ----

// The cover-mode loop: one cycle at once, then one per period until stopped.
struct CoverModeIo {
    std::function<CoverCycleInput()> gather;
    std::function<void(const CoverCycleResult &)> apply;
};
void CoverModeLoop(CPinWorker &worker, DWORD periodMs, const CoverModeIo &io);

// The watchdog loop over the pin's poll count and recovery flag, which the frame step zeroes for
// every frame it processes; a poll that finds them zeroed meanwhile neither counts nor recovers.
struct WatchdogIo {
    std::function<bool()> streaming;
    bool privacyGarbageWorkaround = false;
    std::function<void()> recover;
    std::function<void()> workaround;
};
void WatchdogLoop(CPinWorker &worker, std::atomic<uint32_t> &pollingCount, std::atomic<int32_t> &recoveryApplied,
                  const WatchdogIo &io);

// The face-detect thread has no work of its own: it waits until it is stopped.
void FaceDetectLoop(CPinWorker &worker);

// The worker threads of one output pin.
class CPinThreads
{
  public:
    CPinWorker m_privacy;
    CPinWorker m_watchdog;
    CPinWorker m_faceDetect;
    // In the order the transform stops them.
    void StopAll()
    {
        m_watchdog.Stop();
        m_privacy.Stop();
        m_faceDetect.Stop();
    }
    // Teardown: every thread joined (each within about two stop bounds).
    void JoinAll()
    {
        m_watchdog.Join();
        m_privacy.Join();
        m_faceDetect.Join();
    }
};
