// The customer layer's per-frame decisions in the sample path: the module privacy decision from
// the frame's capture metadata or the threads' state, and which first-frame workarounds apply.
// Pure functions over their inputs; the output pin binds them to the transform.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <mfobjects.h>
#include <windows.h>

// The metadata item carrying the module's privacy status.
constexpr uint32_t kMetadataPrivacyItemId = 0x80000004;

// Walks {u32 id, u32 size (header included), payload} items; true with the first payload word of
// the privacy item. Every item must fit the bytes present: a size below 8 or past the end ends the
// walk with false, and so does a privacy item whose payload word is not there.
bool PrivacyStatusFromMetadataBytes(const BYTE *data, size_t size, DWORD *status);
// The same over the sample's capture metadata (MF_CAPTURE_METADATA_FRAME_RAWSTREAM).
bool GetPrivacyStatusFromMetadata(IMFSample *sample, DWORD *status);

// A metadata privacy "on" counts only after seven frames in a row (type 5 with the effects
// package); the counter is the output pin's own, so another stream's frames neither reset nor
// advance it.
LONG DebounceMetadataPrivacy(std::atomic<int32_t> *counter, LONG status);

struct Qb71Inputs {
    bool found = false; // the metadata carried the status
    LONG metadataStatus = 0;
    bool passThrough = false; // the privacy control passes to the module's own function
    uint32_t privacyType = 0;
    bool mepSupported = false;
    uint32_t osBuild = 0;
    bool k46OrB808 = false;
    bool isB808 = false;
    bool haveKsControl = false;
    LONG threadStatus = 0; // m_bPrivacyReported
    bool wevoEnforce = false;
};
struct Qb71Result {
    LONG status = 0;
    bool askDriver = false; // the status must come from a privacy GET of the driver
    bool ePrivacyOn = false;
    bool shutterPrivacyOn = false;
};
// The privacy decision of the frame hook; `driverStatus` answers the GET when asked.
Qb71Result DecideQb71Privacy(const Qb71Inputs &in, std::atomic<int32_t> *debounce, LONG (*driverStatus)(void *),
                             void *context);

// The IR module that needs face authentication asked for on the first 640x360 frame at 15 fps.
bool NeedsIrFaceAuth(bool irCamera, bool firstRead, UINT32 width, UINT32 height, UINT32 rateNumerator);
// The fixed 64-byte request that switches the IR module into face-authentication illumination
// (header fields filled in IrFaceAuthPayload, the rest zero).
constexpr size_t kIrFaceAuthPayloadSize = 64;
void IrFaceAuthPayload(BYTE (&payload)[kIrFaceAuthPayloadSize]);

// Whether the frame hook has anything to do on this camera: a camera needing no workaround
// returns false and the hook costs one test.
struct FrameHookSwitches {
    bool irCamera = false;
    bool wevo = false;
    bool module30C9_00AE = false;
    bool sensor11AC = false;
    bool privacyPictureModule = false;
    bool moduleB776 = false;
    bool qb71 = false; // pass-through or privacy type 3..6
};
bool FrameHookNeeded(const FrameHookSwitches &s, bool firstRead);
