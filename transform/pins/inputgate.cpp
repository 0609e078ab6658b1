/*
 * Holds the gate's flags across a frame. Enter gives the verdict, Delivered and OutputTaken report
 * progress, and Reset opens the gate for a new stream start.
 */
#include "pins/inputgate.h"

GateVerdict CInputGate::Enter(bool paced)
{
    // The exchange clears the flag, so each setting skips only one frame.
    if (m_bSkipNextInput.exchange(0)) return GateVerdict::Skip;
    if (m_bOutputTaken.load() != 1 && m_bPipelineReady.load() != 1) {
        // Refused unless this is the ninth refusal in a row.
        if (m_heldInputCount.fetch_add(1) <= 7) return GateVerdict::Refuse;
    }
    if (!paced) {
        Clear();
    } else if (m_heldInputCount.load() > 5) {
        m_bSkipNextInput.store(1);
    }
    return GateVerdict::Pass;
}

void CInputGate::Delivered(bool paced, HRESULT hr, uint32_t epoch)
{
    if (paced) {
        std::lock_guard<std::mutex> lock(m_startLock);
        // Under the lock, a Reset between pass and delivery has changed the epoch, and its state
        // is kept.
        if (epoch == m_epoch.load()) Clear();
    }
    if (FAILED(hr)) m_bPipelineReady.store(1);
}

void CInputGate::OutputTaken()
{
    m_bOutputTaken.store(1);
    m_heldInputCount.store(0);
}

void CInputGate::Reset()
{
    std::lock_guard<std::mutex> lock(m_startLock);
    m_epoch.fetch_add(1);
    m_bPipelineReady.store(1);
}

void CInputGate::Clear()
{
    m_bPipelineReady.store(0);
    m_bOutputTaken.store(0);
    m_heldInputCount.store(0);
}
