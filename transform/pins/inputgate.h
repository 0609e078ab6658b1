// The transform's input gate: a colour frame waits until the one before it has left the frame
// path, and eight refusals in a row open the gate anyway so a lost completion cannot stall input. The frame path
// reports a finished frame through m_bPipelineReady from its own threads; every value is a single atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include <windows.h>

enum class GateVerdict {
    Pass,   // deliver the frame
    Refuse, // the previous frame is still inside
    Skip,   // the frame after a late pass is dropped (paced roads)
};

class CInputGate
{
  public:
    // The verdict for one colour frame. `paced`: input pacing or synchronous mode, where the
    // values are cleared only after the delivery (Delivered).
    GateVerdict Enter(bool paced);
    // The count of stream starts, read when a frame passes and handed back to Delivered.
    uint32_t Epoch() const { return m_epoch.load(); }
    // After a passed frame was handed on with result hr. A paced frame whose step outlasted a
    // stream start (`epoch` older than now) leaves the new stream's gate as the start set it.
    void Delivered(bool paced, HRESULT hr, uint32_t epoch);
    // ProcessOutput handed a sample out.
    void OutputTaken();
    // The frame path finished or dropped a frame.
    void PipelineReady() { m_bPipelineReady.store(1); }
    // A stream start opens the gate again.
    void Reset();

    std::atomic<uint8_t> m_bPipelineReady{1};
    std::atomic<uint8_t> m_bOutputTaken{0};
    std::atomic<uint8_t> m_bSkipNextInput{0};
    std::atomic<uint32_t> m_heldInputCount{0};

  private:
    void Clear();

    std::mutex m_startLock; // orders a stream start against a paced delivery's clearing
    std::atomic<uint32_t> m_epoch{0};
};
