// The per-frame trace record attached to samples, and readers of a frame's capture metadata.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include <mfidl.h>
#include <windows.h>

// The 80-byte trace record attribute.
DEFINE_GUID(MFSampleExtension_FrameTraceBlob, 0x3355F799, 0x7C5C, 0x4F57, 0x91, 0x2A, 0x92, 0x43, 0x00, 0x14, 0x55,
            0x13);

#pragma pack(push, 1)
struct FrameTraceBlob {
    uint32_t frameNumber = 0;
    uint32_t zero = 0;
    int64_t entry = 0;         // ProcessInput
    int64_t admission = 0;     // COutPin::AddSample
    int64_t decoderInput = 0;  // the decoder wrapper
    int64_t inputReturned = 0; // ProcessInput after the input pin
    int64_t decoderOutput = 0; // the decoder callback
    int64_t workQueue = 0;     // the work-item callback
    int64_t queueInsert = 0;   // the frame step's delivery
    int64_t reserved = 0;
    int64_t handOut = 0; // ProcessOutput (its own copy only)
};
#pragma pack(pop)
static_assert(sizeof(FrameTraceBlob) == 80);

// False (record untouched) when the sample carries no whole record.
bool ReadFrameTrace(IMFSample *sample, FrameTraceBlob *blob);
// Reads the record, sets one time stamp (a member of FrameTraceBlob) to now and writes it back,
// all under the sample's store lock, so stamps made at once on other threads are kept; a sample
// without the record gets nothing. Answers the read's result.
HRESULT StampFrameTrace(IMFSample *sample, int64_t FrameTraceBlob::*field);

// Walks KS camera metadata items {u32 id, u32 size, payload}: each item must have its 8-byte
// header inside the data and 8 <= size <= remaining bytes. `visit` answers false to stop. False
// when the walk met a malformed item.
bool WalkMetadataItems(const BYTE *data, size_t length,
                       const std::function<bool(uint32_t id, const BYTE *item, uint32_t size)> &visit);

// The frame-illumination flags of the sample's capture metadata (0 when none).
HRESULT GetFrameIllumination(IMFSample *sample, uint32_t *flags);
// The first 32-bit word after the header of the raw metadata item 0x80000004, when there is one.
bool GetRawMetadataCustomValue(IMFSample *sample, uint32_t *value);
