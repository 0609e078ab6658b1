// Frame timing of an output pin (the nominal period, the smoothed interval between frame steps,
// the idle gap before a step and the time the last step took) and the pacing rule that drops
// frames when the pipeline runs late.
#pragma once

#include <cstdint>
#include <mutex>

// What one frame step learns at its start and hands back at its end.
struct FrameTimingSample {
    uint32_t frameRate = 0;      // integer input frame rate; 0 when unknown
    int64_t periodMs = 0;        // nominal period P; 0 when the rate is unknown
    int64_t gapMs = 0;           // idle time before this step
    int64_t processingStart = 0; // performance counter at the start of the step
    int64_t startCounter = 0;
};

// Inputs of the pacing rule for one frame.
struct PacingInput {
    int64_t gapMs = 0;
    int64_t lastProcessingMs = 0;
    int64_t periodMs = 0;
    uint32_t illumination = 0; // the frame's illumination flags
    int32_t bgBlurControl = 0; // the background-blur control state
};

// The pacing rule: true when the frame is dropped. *lateFrame is the pin's late flag, set here
// and cleared on a drop. A period of 0 (unknown rate) never drops.
bool PacingDropsFrame(const PacingInput &in, int32_t *lateFrame);

// The pin's timing record. Frames on several workers share it; a small lock keeps each update
// whole (the newest writer wins, as the measurement intends).
class CFrameTiming
{
  public:
    // Timing start for a frame with input rate numerator/denominator.
    FrameTimingSample Start(uint32_t numerator, uint32_t denominator);
    // Timing end after a delivered or processed frame.
    void End(const FrameTimingSample &frame);
    // The pacing rule on this frame; on a drop the record is left as the rule asks.
    bool PacingDrop(const FrameTimingSample &frame, uint32_t illumination, int32_t bgBlurControl);
    // The privacy-thread stop: the frame start tick and the last step time are cleared.
    void ClearStartTick();

    int64_t SmoothedIntervalMs();
    int64_t LastProcessingMs();
    bool LateFrame();

  private:
    std::mutex m_lock; // guards every member below
    bool m_bStarted = false;
    uint32_t m_frameRate = 0;
    uint64_t m_frameStartTick = 0;    // 64-bit milliseconds: no wrap after 49 days
    bool m_bStartTickCleared = false; // the next interval has no start to count from
    uint64_t m_prevStartTick = 0;
    uint64_t m_endTick = 0;
    int64_t m_smoothedInterval = 0;
    int64_t m_prevEndCounter = 0;
    int64_t m_lastProcessingMs = 0;
    int32_t m_bLateFrame = 0;
};
