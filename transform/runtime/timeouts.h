// Upper bounds of every wait the library makes on something another party holds; a wait that
// runs out answers HRESULT_FROM_WIN32(ERROR_TIMEOUT) and the guarded work does not run.
#pragma once

#include <windows.h>

// The per-camera vendor-command mutex (shared by every transform serving that camera).
inline constexpr DWORD kVendorMutexTimeoutMs = 2000;
// The HID mutex of the sensor service.
inline constexpr DWORD kHidMutexTimeoutMs = 2000;
// Hand-over events between the pipeline's calls (input-pin media change and the like).
inline constexpr DWORD kPipelineHandOverTimeoutMs = 5000;
// Frame steps still running when a flush, type change, stop or shutdown wants the pin quiet.
inline constexpr DWORD kFrameTaskTimeoutMs = 5000;
// Camera requests the transform sends on its own outside frame steps, start-up and pin threads:
// those of one pipeline call (a stream's start or stop, a streaming message, the zoom restored
// with the first preview frame), of one internal controller request and of one 3A poll pass. Past
// it they are given up and the caller goes on without the answer. As long as a frame step's: the
// pipeline's stop and Shutdown already wait that long for one.
inline constexpr DWORD kOwnRequestTimeoutMs = kFrameTaskTimeoutMs;
// A flush or state change waiting for another one to end (which itself waits at most for the
// pipeline's hand-over, three times for frame steps and twice for its own camera requests).
inline constexpr DWORD kStreamChangeTimeoutMs =
    kPipelineHandOverTimeoutMs + 3 * kFrameTaskTimeoutMs + 2 * kOwnRequestTimeoutMs;

// A control request waiting for another one to leave the camera (its camera's request lock); the request
// under way waits for its camera as long as it takes.
inline constexpr DWORD kKsRequestLockTimeoutMs = 5000;

// A frame step takes the control-request lock only when it is free: while another caller's request
// is with a camera, the step goes on without its own request (the denoise report, a privacy read)
// and sends it with a later frame, so frames keep coming whatever any camera of the process holds.
inline constexpr DWORD kFrameStepLockWaitMs = 0;

// An output pin's worker thread ending after a stop asked it to: the rest of its cycle (a few
// vendor commands and camera requests). Each cycle's camera requests end by this bound from the
// cycle's start, so a cycle under way when the stop comes ends within the stop's bound.
inline constexpr DWORD kPinThreadStopTimeoutMs = 5000;

// The whole of a transform's start-up (InitializeTransform): past it no request reaches the camera
// and the start fails.
inline constexpr DWORD kStartupTimeoutMs = 10000;

// What a timed-out or failed bounded wait answers: 0x800705B4.
inline constexpr HRESULT kWaitTimeoutResult = HRESULT_FROM_WIN32(ERROR_TIMEOUT);
