// Small pieces the concrete video processors share: frame facts from a media type, the two ways
// a processor reaches the frame through its holder, and what they hand the wrapper at a type
// change.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <mfidl.h>
#include <windows.h>

#include "processing/basevideoprocessor.h"
#include "processing/processorhost.h"

class CSampleManager;
class MftVideoProcess;

// Format code of a type's subtype (0 without a type or subtype).
UINT32 FormatCodeOf(IMFMediaType *type);
// Frame size of a type; false (0 x 0) when it carries none.
bool FrameSizeOf(IMFMediaType *type, UINT32 *width, UINT32 *height);
// Subtype of a type, YUY2 when it carries none.
GUID SubtypeOrYuy2(IMFMediaType *type);
// Bytes of an uncompressed frame: NV12 W x H x 3 / 2, YUY2 W x H x 2, 0 for any other format.
uint64_t UncompressedFrameBytes(UINT32 formatCode, UINT32 width, UINT32 height);
// The camera's customer class (MAIN_SUBSCRIBER of the transform's customer word).
uint32_t CustomerClassOf(const IProcessorHost *transform);

// What a sample-level processor reads of its frame: the size (logged "enter, width %d, height %d"),
// the subtype (YUY2 without one) and its format code (logged "format = %x"). Only NV12 and YUY2
// frames are cropped, turned or mirrored; compressed ones pass as they came.
struct FrameFacts {
    UINT32 width = 0, height = 0, format = 0;
    GUID subtype = GUID_NULL;
    bool Uncompressed() const;
};
FrameFacts ReadFrameFacts(IMFMediaType *type);

// The sample-level form: the holder hands the sample out, `run` processes it in place and the
// sample goes back in (also on failure). The face rectangles `run` mapped are the frame's, under
// the processor's name.
using FrameRun = std::function<HRESULT(IMFSample *sample, IMFMediaType *type, std::vector<RECT> *faces)>;
HRESULT ProcessHeldFrame(CSampleManager *frame, const std::string &name, const FrameRun &run);

// The wrapper set up for a frame size: shut down and initialised again when the size differs from
// the cached one (kept under `lock`; the lock's refusal is answered). ResetWrapper shuts it down
// after a failure and forgets the size, so the next frame starts over.
HRESULT PrepareWrapper(MftVideoProcess *wrapper, CProcessorLock *lock, UINT32 *cachedWidth, UINT32 *cachedHeight,
                       REFGUID subtype, UINT32 width, UINT32 height);
void ResetWrapper(MftVideoProcess *wrapper, CProcessorLock *lock, UINT32 *cachedWidth, UINT32 *cachedHeight);

// Whether the transform's face-ROI state holds (read under g_RoiStateLock).
bool FaceRoiValid(IProcessorHost *transform);
// A copy of the transform's face rectangles (frame pixels), taken under g_RoiStateLock; with
// `onlyWhileValid`, none while the face-ROI state does not hold.
std::vector<RECT> CurrentFaces(IProcessorHost *transform, bool onlyWhileValid = true);

// The twin of the buffer-level processors for a bare sample: contiguous buffer, length, lock,
// `run(data, &length)` with the capacity known, unlock, length written back. `tag` names the
// processor in the log ("VP_Privacy").
using BufferRun = std::function<HRESULT(BYTE *data, UINT32 *length, UINT32 capacity)>;
HRESULT ProcessSampleBuffer(IMFSample *sample, const char *tag, const BufferRun &run);

// The device manager of the transform and the stream category of the pin, for the wrapper's
// allocator.
void HandWrapperDevice(MftVideoProcess *wrapper, IProcessorHost *transform, IProcessorPin *pin);

// The sample-level processors (pan/tilt/zoom, rotation, mirror): both sample forms lead to
// ProcessFrame, which works on the sample in place and reports the face rectangles it mapped.
class CSampleVideoProcessor : public CBaseVideoProcessor
{
  public:
    using CBaseVideoProcessor::CBaseVideoProcessor;
    using CBaseVideoProcessor::Process;
    HRESULT Process(CSampleManager *frame) override;
    HRESULT Process(IMFSample **sample, IMFMediaType *type) override;
    HRESULT Process(BYTE *, UINT32, UINT32, UINT32 *) override { return E_NOTIMPL; }

  protected:
    virtual HRESULT ProcessFrame(IMFSample *sample, IMFMediaType *type, std::vector<RECT> *faces) = 0;
};

// The buffer-level processors that read or replace the whole frame (privacy picture, shutter):
// every form reaches ProcessBuffer with the frame's size, its bytes, the room behind them and
// its format code; a frame whose buffer cannot be had is dropped.
class CBufferVideoProcessor : public CBaseVideoProcessor
{
  public:
    CBufferVideoProcessor(REFGUID propertySet, ULONG propertyId, UINT32 initialFormat)
        : CBaseVideoProcessor(propertySet, propertyId), m_dstFormat(initialFormat)
    {
    }
    using CBaseVideoProcessor::Process;
    HRESULT ChangeMediaType(IMFMediaType *type) override;
    HRESULT Process(CSampleManager *frame) override;
    HRESULT Process(IMFSample **sample, IMFMediaType *type) override;
    // Only the reported length is known to be room here.
    HRESULT Process(BYTE *data, UINT32 width, UINT32 height, UINT32 *length) override;
    HRESULT Process(ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR) override { return E_NOTIMPL; }

  protected:
    // *length holds the frame's bytes and, on success, the bytes the frame now has.
    virtual HRESULT ProcessBuffer(BYTE *data, UINT32 width, UINT32 height, UINT32 *length, size_t capacity,
                                  UINT32 format) = 0;

    std::atomic<UINT32> m_dstFormat;
};
