// Re-creation of a frame sample whose buffer the frame step cannot use as it is: padding of a
// decoded frame removed, a pitched buffer packed, a short buffer replaced.
//
// The functions take the frame step's slot so a replacement is seamless: a new sample carries the
// old one's attributes, time and duration and takes its place in the slot (the old is released);
// when nothing needs replacing the slot is left alone.
#pragma once

#include <mfidl.h>
#include <windows.h>
#include <wrl/client.h>

#include "pins/reshapecommon.h"

using SampleSlot = Microsoft::WRL::ComPtr<IMFSample>;

// What the padding removal of a decoded frame reads besides the sample.
struct CDecodedFrameParams {
    IMFMediaType *pOutputType = nullptr; // frame size and subtype of a re-wrapped frame
    UINT32 decodeToNV12 = 0;             // the decoder delivers NV12 (else YUY2)
    UINT32 alwaysUpdateBy2DBuffer = 0;
    bool needFullProcess = false;
    bool isIRCamera = false;
    // Face auto-exposure switch, refreshed from "EnableFaceAE" under hSavePropertyKey when open.
    UINT32 *pEnableFaceAE = nullptr;
    HKEY hSavePropertyKey = nullptr;
};

HRESULT UpdateSampleBy2DBuffer(SampleSlot &slot, UINT32 width, UINT32 height, const CDecodedFrameParams &params);

class CFrameBufferPool;

// Packs a pitched 2-D frame of `format` (the input's: NV12 or YUY2; others stay untouched) into a
// new memory-buffer sample, its buffer from `pool` when given (a streaming pin then reuses a few
// blocks). Contiguous buffers and unpadded frames stay as they are.
HRESULT RecreateSampleByMediaBuffer(SampleSlot &slot, UINT32 width, UINT32 height, VideoFormatCode format,
                                    CFrameBufferPool *pool = nullptr);

// Copies the sample into a sample of the provided allocator. Never fails the frame: whatever
// goes wrong leaves the current sample. *pbAllocatorSample says whether the slot now holds an
// allocator sample.
HRESULT RecreateSampleByAllocator(SampleSlot &slot, UINT32 requiredSize, IMFVideoSampleAllocator *pAllocator,
                                  bool *pbAllocatorSample);
// Swaps the sample's buffers for one memory buffer of the required size holding the same bytes, keeping
// the sample object itself.
HRESULT UpdateSampleByMediaBuffer(IMFSample *pSample, UINT32 requiredSize);

// The frame step's buffer enlargement: by allocator on builds after 19040, else in place; a
// sample still short falls back to the in-place road, and one still short after that is
// dropped (E_DROPFRAME). S_OK when the buffer was long enough to begin with.
HRESULT EnlargeSampleBuffer(SampleSlot &slot, UINT32 requiredSize, bool bWin10After19040,
                            IMFVideoSampleAllocator *pAllocator, bool *pbAllocatorSample);
// Maximum length of the sample's contiguous buffer (0 when it has none).
DWORD SampleMaxLength(IMFSample *pSample);

// Helpers of the unit that the frame path does not call.
// Whether buffer 0 is a DXGI buffer (its texture's description logged).
bool CheckSampleSupportDXGI(IMFSample *pSample);
// Whether buffer 0 is a 2-D buffer longer than the packed frame (its rows carry padding).
bool CheckSamplePitchExists(IMFSample *pSample, UINT32 width, UINT32 height, VideoFormatCode format);
// Packs an NV12 or YUY2 frame of width x height (the type's) into a new 2-D buffer sample; an NV12
// frame in a texture taller than it has its chroma after the texture's full height. A frame
// without 2-D access is copied into a new memory-buffer sample of the packed size instead.
// MF_E_INVALIDMEDIATYPE for other formats, MF_E_BUFFERTOOSMALL for a frame shorter than its size;
// the slot then keeps its sample.
HRESULT RecreateSampleBy2DBuffer(SampleSlot &slot, UINT32 width, UINT32 height, VideoFormatCode format);
