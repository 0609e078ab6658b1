// Operations the frame step calls that belong to other parts of the library: size adaptation,
// buffer enlargement, format conversion, restart markers, the processor chain, face metadata,
// module workarounds, the cover-mode and watchdog threads and the hardware MJPEG decoder.
// Each lives with its owner (reshape, processing, controls, customisation); a frame that cannot
// be made right is dropped, never reported converted or resized when it was not.
#pragma once

#include <functional>

#include <mfidl.h>
#include <windows.h>

#include "pins/framecontext.h"

class COutPin;
class CZdDMFT;
class MftMjpgDecoder;

// ---- size and buffer (sample re-creation, size adaptation) ----

// Adapts the frame to the output size (re-creation from a 2-D buffer, doubling, 12 MP, super
// resolution). May replace ctx.sample and set ctx.reCreated. A failure drops the frame.
HRESULT FrameHook_AdaptSize(COutPin &pin, FrameContext &ctx);

// Gives the sample a buffer of at least `required` bytes for the output format: a sample of the
// pipeline's allocator when it provided one (builds after 19040; ctx.allocatorSample), else the
// sample's own buffer grown in place. S_OK when it made room, S_FALSE when a conversion still to
// come replaces the buffer anyway (no allocator). A failure drops the frame.
HRESULT FrameHook_EnlargeBuffer(COutPin &pin, FrameContext &ctx, DWORD required);

// ---- conversion ----

// Converts ctx.sample from type `from` to type `to`. E_NOTIMPL when no converter exists; the
// frame step then drops the frame.
HRESULT FrameHook_ConvertSample(COutPin &pin, FrameContext &ctx, IMFMediaType *from, IMFMediaType *to);

// ---- JPEG restart markers ----

// The restart-marker check of MJPG-to-MJPG frames (and the re-check after a type change).
void FrameHook_RestartMarkers(COutPin &pin, FrameContext &ctx);

// ---- processor chain ----

// Fills ctx.needFullProcess and ctx.needProcess.
void FrameHook_ProcessorNeeds(COutPin &pin, FrameContext &ctx);
// Runs the processor roads when either is needed. E_DROPFRAME drops the frame.
// The stand-in step (below), when one is set, runs instead.
HRESULT FrameHook_RunProcessors(COutPin &pin, FrameContext &ctx);
// The privacy and software-shutter processors' state for this frame (ctx.privacyEnable,
// ctx.swShutterEnable); both off unless the pin has such processors.
void FrameHook_PrivacyState(COutPin &pin, FrameContext &ctx);
// After the full-processing road: a shutter that has seen the lens closed turns the privacy
// picture on, and while the shutter measures, ctx.privacyEnable follows the privacy processor
// again (the frame the shutter closes on is converted and described as private).
void FrameHook_PrivacyAfterProcessors(COutPin &pin, FrameContext &ctx);

// A stand-in for the processor chain's work, for benchmarks and tests of the task road: when
// set, it runs on every frame in the processor step. Null removes it.
using FrameStandInStep = std::function<HRESULT(IMFSample *sample, uint32_t frameNumber)>;
void SetFrameStandInStep(FrameStandInStep step);

// ---- face metadata ----

// Face-region metadata read before the processors and written after them, and the debug ROI
// outline.
void FrameHook_MetadataIn(COutPin &pin, FrameContext &ctx);
void FrameHook_MetadataOut(COutPin &pin, FrameContext &ctx);

// ---- module workarounds, customer fixes and pin threads ----

// The colour fix of a stream: armed by frame number 1, sent by the frame that takes it and again
// by a later one while the camera has not answered it (no pin lock: a camera request).
void FrameHook_FirstFrameFix(COutPin &pin, FrameContext &ctx);
// Module work-arounds before the frame's processing (register fixes, vendor customisation); the
// first-read register fixes go again with a later frame while the camera has not answered them.
void FrameHook_ModuleWorkarounds(COutPin &pin, FrameContext &ctx);
// The one chip-register fix some firmwares need once hardware decoding runs; a later frame makes
// it when the read failed or the camera did not answer the write.
void FrameHook_HwDecodeRegisterFix(COutPin &pin);
// Stream pause: true when the frame leaves as the saved picture (the processors are skipped).
bool FrameHook_StreamPauseBefore(COutPin &pin, FrameContext &ctx);
void FrameHook_StreamPauseAfter(COutPin &pin, FrameContext &ctx);
// The cover-mode process of the frame.
void FrameHook_CoverMode(COutPin &pin, FrameContext &ctx);
// Starts the frame-stop watchdog when a module needs it.
void FrameHook_StartPinThreads(COutPin &pin, FrameContext &ctx);

// ---- hardware MJPEG decoder wrapper ----

// Makes and starts the wrapper for the input type, decoding to `decodedType`. A failure switches
// the decoder road off for the transform.
HRESULT DecoderHook_Start(COutPin &pin, IMFMediaType *inputType, IMFMediaType *decodedType, MftMjpgDecoder **ppDecoder);
// Shuts the wrapper down and releases it; null does nothing.
void DecoderHook_Shutdown(MftMjpgDecoder *decoder);
bool DecoderHook_IsConfigured(MftMjpgDecoder *decoder);
bool DecoderHook_KeepsError(MftMjpgDecoder *decoder);
// Hands a frame to the wrapper; it comes back through COutPin::OnDecodedSample.
HRESULT DecoderHook_ProcessInput(MftMjpgDecoder *decoder, IMFSample *sample);
// Stops the wrapper's streaming (the pin's flush).
void DecoderHook_StopStreaming(MftMjpgDecoder *decoder);
// The wrapper's reference count, for the logs; 0 for null.
ULONG DecoderHook_RefCount(MftMjpgDecoder *decoder);

// ---- stream start and stop (media-type change) ----

// Module fixes when a running output stops, and before a stream starts previewing.
void StreamHook_BeforeStop(CZdDMFT &transform, COutPin &pin);
void StreamHook_BeforePreview(CZdDMFT &transform, COutPin &pin, UINT32 outWidth, UINT32 outHeight);
// After the pipeline applied the input type (hot fixes, IR privacy restore).
void StreamHook_AfterInputChange(CZdDMFT &transform, COutPin &pin);
