/*
 * Times each frame step with the performance counter and the millisecond tick, and decides pacing
 * drops. A step calls Start, which returns the period and the idle gap since the previous step
 * ended, then either PacingDrop or End. End records how long the step took, which the next
 * PacingDrop reads. One mutex guards the shared record, and ClearStartTick makes the next Start
 * skip the interval smoothing.
 */
#include "pins/frametiming.h"

#include <windows.h>

namespace
{
int64_t Counter()
{
    LARGE_INTEGER c = {};
    QueryPerformanceCounter(&c);
    return c.QuadPart;
}
int64_t Frequency()
{
    LARGE_INTEGER f = {};
    QueryPerformanceFrequency(&f);
    // A non-positive frequency becomes 1, so the millisecond conversions never divide by zero.
    return f.QuadPart > 0 ? f.QuadPart : 1;
}
} // namespace

bool PacingDropsFrame(const PacingInput &in, int32_t *lateFrame)
{
    const int64_t p = in.periodMs;
    const int64_t proc = in.lastProcessingMs;
    const int64_t gap = in.gapMs;
    if (p <= 0) return false; // unknown rate: no pacing at all
    // With P = 33 (30 fps), a gap of 3 ms and a last step of 50 ms give 53 > 51, so an
    // illumination-2 frame sets the late flag. The next frame with other illumination is then
    // dropped by that flag.
    if (gap <= 4 && proc + gap > 2 * p - 15 && in.illumination == 2) *lateFrame = 1;
    if (in.illumination != 2 && ((gap <= 4 && gap + proc > 2 * p - 5) || proc > 2 * p - 5 || *lateFrame)) return true;
    return in.bgBlurControl == 0 && in.illumination != 0;
}

FrameTimingSample CFrameTiming::Start(uint32_t numerator, uint32_t denominator)
{
    FrameTimingSample s;
    // The rate is an integer: 30000/1001 gives 29 and a period of 1000/29 = 34 ms. A zero
    // denominator takes the numerator as the rate.
    s.frameRate = denominator ? numerator / denominator : numerator;
    s.periodMs = s.frameRate ? 1000 / s.frameRate : 0;
    const int64_t frequency = Frequency();
    std::lock_guard<std::mutex> guard(m_lock);
    m_frameRate = s.frameRate;
    int64_t gapCounter = 0;
    const uint64_t now = GetTickCount64();
    s.startCounter = Counter();
    if (!m_bStarted) {
        m_frameStartTick = now;
        m_prevStartTick = now;
        // The first frame has no previous end, so its gap is one nominal period.
        gapCounter = s.periodMs * frequency / 1000;
        m_smoothedInterval = s.periodMs;
    } else {
        gapCounter = s.startCounter - m_prevEndCounter;
        // After a cleared start tick the time since it is no interval between frames.
        if (!m_bStartTickCleared) {
            const int64_t delta = int64_t(now - m_frameStartTick);
            // Smoothing keeps four fifths of the old value: a smoothed 33 ms and a 43 ms interval
            // give (43 + 132) / 5 = 35.
            m_smoothedInterval = (delta + 4 * m_smoothedInterval) / 5;
        }
        m_frameStartTick = now;
    }
    s.processingStart = Counter();
    m_prevEndCounter = s.startCounter;
    m_bStarted = true;
    m_bStartTickCleared = false;
    s.gapMs = gapCounter * 1000 / frequency;
    return s;
}

void CFrameTiming::End(const FrameTimingSample &frame)
{
    const int64_t frequency = Frequency();
    std::lock_guard<std::mutex> guard(m_lock);
    m_endTick = GetTickCount64();
    m_prevStartTick = m_frameStartTick;
    m_lastProcessingMs = (Counter() - frame.processingStart) * 1000 / frequency;
    m_prevEndCounter = Counter();
}

bool CFrameTiming::PacingDrop(const FrameTimingSample &frame, uint32_t illumination, int32_t bgBlurControl)
{
    std::lock_guard<std::mutex> guard(m_lock);
    PacingInput in{frame.gapMs, m_lastProcessingMs, frame.periodMs, illumination, bgBlurControl};
    if (!PacingDropsFrame(in, &m_bLateFrame)) return false;
    m_lastProcessingMs = 0;
    m_bLateFrame = 0;
    m_endTick = GetTickCount64();
    m_prevStartTick = m_frameStartTick;
    // The next gap is measured from this frame's start (m_prevEndCounter keeps it).
    return true;
}

void CFrameTiming::ClearStartTick()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_frameStartTick = 0;
    m_bStartTickCleared = true;
    m_lastProcessingMs = 0;
}

int64_t CFrameTiming::SmoothedIntervalMs()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_smoothedInterval;
}

int64_t CFrameTiming::LastProcessingMs()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lastProcessingMs;
}

bool CFrameTiming::LateFrame()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_bLateFrame != 0;
}
