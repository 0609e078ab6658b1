// JPEG restart-interval learning of an output pin and the per-frame format-change decision.
#pragma once

#include <atomic>
#include <cstdint>

#include <mfidl.h>
#include <windows.h>

#include "processing/jpegrestart.h"

// One output pin's own state and the conversion flags of its last frame.
struct CPinJpegRestart {
    std::atomic<uint32_t> m_jpegRestartState{0};
    std::atomic<uint64_t> m_jpegRestartParam{0};
    std::atomic<uint32_t> m_bFormatChange{0};
    std::atomic<uint32_t> m_bConvertAfterProcess{0};
};

// Scans for a DRI segment before the first start of scan. True with *pInterval set when found; a
// start of scan first sets *pInterval to 0 and gives false; otherwise *pInterval is unchanged.
bool CheckJpegRestartMarker(const void *unused, const BYTE *jpeg, int32_t length, uint32_t *pInterval);

// The switches the learning and the format decision read.
struct CJpegRestartSwitches {
    bool hwMjpegDecode = false; // hardware decoding supported and active for this pin
    UINT32 outputYuvFromMjpg = 0;
    UINT32 irMjpegPatch = 0;
};

// Learns once per stream whether the device's MJPG frames carry a restart interval.
void ResaveJpegRestartMarker(IMFSample *pSample, IMFMediaType *pInputType, IMFMediaType *pOutputType,
                             const CJpegRestartSwitches &switches, CPinJpegRestart &pin, CDeviceJpegRestart &device);

// Records the learned state in the pin and the transform.
void StoreJpegRestart(bool found, uint64_t interval, CPinJpegRestart &pin, CDeviceJpegRestart &device);

// Sets the pin's pre- and post-processing conversion flags from the two types; returns the first.
uint32_t CompareFormatChange(IMFMediaType *pInputType, IMFMediaType *pOutputType, const CJpegRestartSwitches &switches,
                             CPinJpegRestart &pin);

// Codes-only form of the decision, for callers that already hold the codes.
void FormatChangeFlags(int32_t inputCode, int32_t outputCode, const CJpegRestartSwitches &switches,
                       uint32_t *pFormatChange, uint32_t *pConvertAfterProcess);
