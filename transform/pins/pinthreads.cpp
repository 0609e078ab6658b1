/*
 * Runs the output pin's background threads and the per-cycle decisions they drive. CPinWorker owns
 * one std::thread, a run counter and a condition variable that Start, Stop, Sleep and the body's
 * completion notice share, so a stop wakes a sleeping body and waits a bounded time for it to
 * return before joining. The cover-mode and watchdog loops sleep through the worker between cycles
 * and wrap each cycle's side effects in a CPinThreadCycle. The cycle functions take plain inputs
 * and return decisions, and callbacks do the camera I/O.
 */
#include "pins/pinthreads.h"

#include "runtime/logging.h"

bool CPinWorker::Start(std::function<void(CPinWorker &)> body)
{
    std::lock_guard lock(m_lock);
    // A thread left joinable by a timed-out stop also counts as running, so no second thread
    // starts beside it.
    if (m_thread.joinable()) return true;
    // The run number is captured by the thread, so a late BodyReturned from an earlier run cannot
    // mark this run as returned.
    const uint64_t run = ++m_runNumber;
    m_stopAsked = false;
    m_returned = false;
    // The run flag is raised before the thread exists, so the body's first ShouldRun test already
    // sees 1.
    m_run.store(1);
    try {
        m_thread = std::thread([this, run, body = std::move(body)]() mutable {
            try {
                body(*this);
            } catch (const std::exception &e) {
                LogPrint("pin thread exception: %s\n", e.what());
            } catch (...) {
                LogPrint("pin thread exception: %s\n", "unknown");
            }
            body = nullptr; // what the body holds goes before a stop may return
            BodyReturned(run);
        });
    } catch (const std::exception &e) {
        // std::thread construction threw, so no body will ever call BodyReturned. The flags are
        // put back so that Running reports false and a later Start can try again.
        m_run.store(0);
        m_returned = true;
        LogPrint("pin thread not started: %s\n", e.what());
        return false;
    }
    return true;
}

void CPinWorker::BodyReturned(uint64_t run)
{
    // Notified under the lock: once a stop sees the flag, this thread no longer touches the worker.
    std::lock_guard lock(m_lock);
    if (run == m_runNumber) m_returned = true;
    m_change.notify_all();
}

HRESULT CPinWorker::Stop()
{
    std::thread ended;
    {
        std::unique_lock lock(m_lock);
        if (!m_thread.joinable()) return S_FALSE;
        // Zeroing the run flag ends loops at their next ShouldRun test. m_stopAsked with the
        // notify wakes a body waiting in Sleep at once.
        m_run.store(0);
        m_stopAsked = true;
        m_change.notify_all();
        // Joining itself is impossible. A body that stops its own worker only gets its flags
        // cleared, and the thread stays joinable for a later stop.
        if (m_thread.get_id() == std::this_thread::get_id()) return E_ILLEGAL_METHOD_CALL;
        const uint64_t run = m_runNumber;
        const DWORD bound = m_stopTimeoutMs.load();
        if (!m_change.wait_for(lock, std::chrono::milliseconds(bound),
                               [&] { return m_returned || m_runNumber != run; })) {
            LogPrint("pin thread did not end within %u ms\n", unsigned(bound));
            // The thread stays in m_thread, so Start keeps refusing and a later Stop or Join can
            // still collect it.
            return kWaitTimeoutResult;
        }
        // Another stop took the thread meanwhile (and a start may have made a new one).
        if (m_runNumber != run || !m_thread.joinable()) return S_FALSE;
        ended = std::move(m_thread);
    }
    // The join happens outside the lock. BodyReturned needs that lock, and a concurrent Start or
    // Stop only finds an empty m_thread.
    ended.join(); // the body has returned, so this ends at once
    return S_OK;
}

void CPinWorker::Join()
{
    // Repeats only on timeout. S_OK, S_FALSE and E_ILLEGAL_METHOD_CALL all end the loop.
    while (Stop() == kWaitTimeoutResult) {
    }
}

bool CPinWorker::Running() const
{
    std::lock_guard lock(m_lock);
    return m_thread.joinable();
}

bool CPinWorker::Sleep(DWORD ms)
{
    std::unique_lock lock(m_lock);
    // The predicate is checked before waiting, so a stop asked earlier returns at once.
    // m_stopAsked is cleared only by Start.
    m_change.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stopAsked; });
    return !m_stopAsked;
}

CoverCycleResult CoverModeCycle(const CoverCycleInput &in)
{
    CoverCycleResult r;
    r.shutterOn = in.shutterOn;
    r.shutterOffPending = in.shutterOffPending;
    if (!in.statusRead || in.status != 1) {
        LogPrint("<DMFT> privacy status disable %d\n", int(in.statusRead ? in.status : 0));
        r.skipped = true;
        return r;
    }
    const bool palm = (in.cover & 1) != 0;
    const bool closed = (in.cover & 2) != 0;
    // Mode 1 toggles privacy on each poll that sees the palm bit. With privacy 0 the poll sets 1
    // and stamps "Palm On"; with privacy 1 it sets 0 and stamps "Palm Off".
    if (in.mode == 1) {
        if (palm && in.privacy == 0) r.setPrivacy = 1, r.stamp = L"Palm On";
        if (palm && in.privacy == 1) r.setPrivacy = 0, r.stamp = L"Palm Off";
        return r;
    }
    if (in.mode != 2) {
        LogPrint("<DMFT> privacy mode disable \n");
        r.skipped = true;
        return r;
    }
    if (in.manualExposure) {
        r.skipped = true;
        return r;
    }
    auto shutterOff = [&] {
        r.shutterOn = 0;
        r.setPrivacy = 0;
        r.stamp = L"Shutter Off";
        r.privacyStateAndTsp = 0;
    };
    // With mode 2, privacy 0 and cover 2 (closed) while the shutter is off, the cycle sets privacy
    // 1, marks the shutter on and writes 1 to the state values.
    if (in.privacy == 0 && closed && in.shutterOn != 1) {
        r.setPrivacy = 1;
        r.shutterOn = 1;
        r.stamp = L"Shutter On";
        r.privacyStateAndTsp = 1;
    } else if (in.privacy == 0 && !closed && in.shutterOn) {
        shutterOff();
    } else if (in.privacy == 1 && closed && in.shutterOn != 1) {
        r.shutterOn = 1;
    } else if (in.privacy == 1 && !closed && in.shutterOn) {
        shutterOff();
    } else if (in.privacy == 1 && !closed && !in.shutterOn && in.shutterOffPending) {
        r.shutterOffPending = 0;
        shutterOff();
    }
    // Every mode-2 cycle that gets past the checks asks for this write, whichever branch ran,
    // including none.
    r.writeLastShutterOnMode = true;
    return r;
}

WatchdogStep WatchdogPoll(WatchdogState *s, bool streaming, bool privacyGarbageWorkaround)
{
    WatchdogStep step;
    LogPrint("ThreadFrameStopDetectProc =>>>> m_FrameStopPollingCount = %d\n", int(s->pollingCount));
    if (!streaming) return step;
    const int32_t old = s->pollingCount;
    s->pollingCount = old + 1;
    // Example: old 101 with no recovery yet asks for recovery once. Polls then climb until old 200
    // leaves the count at 201, which zeroes both, so a stall lasting longer asks again about 101
    // polls later.
    if (old > 100 && s->recoveryApplied == 0) {
        step.recover = true;
        s->recoveryApplied = 1;
    }
    if (old > 100 && s->pollingCount > 200) {
        s->recoveryApplied = 0;
        s->pollingCount = 0;
    }
    const int32_t oldWorkaround = s->workaroundCount;
    s->workaroundCount = oldWorkaround + 1;
    // Starting from 20, the first streaming poll runs the work-around. After that the counter goes
    // 0..11, so it runs every 12th streaming poll.
    if (oldWorkaround > 10) {
        s->workaroundCount = 0;
        step.workaround = privacyGarbageWorkaround;
    }
    return step;
}

int Ff9cPrivacyFromByte(bool readOk, BYTE value)
{
    if (!readOk) return -1;
    LogPrint("Read FF9c = %x\n", value);
    // Bit 4 set gives 0, clear gives 1, and a failed read gives -1.
    if (value & 0x10) {
        LogPrint("Enable Privacy\n");
        return 0;
    }
    LogPrint("Disable Privacy\n");
    return 1;
}

void CoverModeLoop(CPinWorker &worker, DWORD periodMs, const CoverModeIo &io)
{
    for (bool first = true; worker.ShouldRun(); first = false) {
        // The first cycle runs without sleeping. A false from Sleep means a stop was asked, and
        // the loop ends without another cycle.
        if (!first && !worker.Sleep(periodMs)) break;
        CPinThreadCycle requests("cover-mode thread");
        if (io.gather && io.apply) io.apply(CoverModeCycle(io.gather()));
    }
}

void WatchdogLoop(CPinWorker &worker, std::atomic<uint32_t> &pollingCount, std::atomic<int32_t> &recoveryApplied,
                  const WatchdogIo &io)
{
    WatchdogState state;
    while (worker.ShouldRun()) {
        uint32_t count = pollingCount.load();
        state.pollingCount = int32_t(count);
        state.recoveryApplied = recoveryApplied.load();
        WatchdogStep step = WatchdogPoll(&state, io.streaming && io.streaming(), io.privacyGarbageWorkaround);
        // The exchange fails if the frame step changed the counter since it was loaded. The poll's
        // count and recovery flag are then dropped, but the work-around counter in the local state
        // has still advanced.
        if (pollingCount.compare_exchange_strong(count, uint32_t(state.pollingCount)))
            recoveryApplied.store(state.recoveryApplied);
        else
            step.recover = false; // a frame arrived meanwhile
        {
            CPinThreadCycle requests("frame-stop watchdog");
            if (step.recover && io.recover) io.recover();
            if (step.workaround && io.workaround) io.workaround();
        }
        if (!worker.Sleep(kWatchdogPollMs)) break;
    }
}

void FaceDetectLoop(CPinWorker &worker)
{
    FunctionTrace trace("COutPin::ThreadFaceDetectProc");
    // Wakes every minute only to wait again, and ends as soon as Sleep reports a stop.
    while (worker.Sleep(60 * 1000)) {
    }
}

bool IsGrayFrameYUY2(const BYTE *frame, size_t length, UINT32 width, UINT32 height)
{
    const uint64_t rowBytes = uint64_t(width) * 2;
    // YUY2 holds 2 bytes per pixel, so width 4 needs 8 bytes per row. With height 16 a buffer of
    // fewer than 128 bytes is refused before any row is read.
    if (!frame || width == 0 || height == 0 || length < rowBytes * height) return false;
    uint64_t lumaSum = 0, lumaCount = 0;
    for (UINT32 y = 0; y < height; y += 8) {
        const BYTE *row = frame + size_t(y) * rowBytes;
        for (uint64_t i = 0; i < rowBytes; i += 2) {
            // Odd bytes are the chroma samples. A single one outside 120..135 makes the frame not
            // grey.
            if (row[i + 1] < 120 || row[i + 1] > 135) return false;
            lumaSum += row[i];
            ++lumaCount;
        }
    }
    // Compares the sum against 40 times the count instead of dividing. With 8 luma samples the sum
    // must reach 320.
    return lumaSum >= 40 * lumaCount;
}
