// Capture metadata from the camera: the one bounds-checked walker over the raw metadata items,
// the face-region blob in both directions, and the face state it feeds.
#pragma once

#include <cstdint>
#include <vector>

#include <mfidl.h>
#include <windows.h>

#include "controls/controlhooks.h"
#include "controls/roi.h"

class CZdDMFT;

// One item of the raw metadata stream: id, size field (header included) and payload.
struct MetadataItem {
    uint32_t id = 0;
    uint32_t size = 0;
    const BYTE *payload = nullptr;
    uint32_t payloadLength = 0;
};

// Walks the items of a raw metadata buffer. Each item needs its 8-byte header inside the
// buffer and 8 <= size <= the bytes left; the walk stops at the first item that breaks that.
class MetadataItemWalker
{
  public:
    MetadataItemWalker(const BYTE *data, size_t length) : m_data(data), m_length(data ? length : 0) {}
    bool Next(MetadataItem *item);

  private:
    const BYTE *m_data;
    size_t m_length;
    size_t m_offset = 0;
};

constexpr uint32_t kMetadataIsoGains = 0x80000001, kMetadataWbGains = 0x80000002, kMetadataVendor = 0x80000003;

// The faces of a face-region blob in pixels of a width x height frame. E_INVALIDARG for a blob
// shorter than its header; a count larger than the blob holds is cut to what it holds.
HRESULT ParseFaceRoiBlob(const BYTE *blob, size_t length, uint32_t width, uint32_t height, std::vector<RoiRect> *faces,
                         std::vector<int32_t> *confidence = nullptr);
// The blob for a list of pixel rectangles of a width x height frame (Q31, rounded half away from
// zero, clamped to the Q31 range; confidence 100).
std::vector<BYTE> BuildFaceRoiBlob(const std::vector<RoiRect> &faces, uint32_t width, uint32_t height);

// Copies the vendor item (0x80000003) into `out` (at most 32 bytes, never past the item) and its
// size field into *size; false when the buffer has none.
bool ReadVendorItem(const BYTE *data, size_t length, BYTE out[32], uint32_t *size);

// How alike two face rectangles are (a rectangle with right <= left or bottom <= top is empty):
// 2 means nearly the same box (their shared area is at least 80 % of each one's); 1 means one box
// is missing or they share too little; 0 covers two missing boxes, identical boxes and boxes apart.
// Kept for callers outside the frame path.
int CompareRoiRects(const RoiRect &a, const RoiRect &b);

// Replaces the face state with this frame's faces (under g_RoiStateLock).
void UpdateROICoordinateByMetadata(FaceRoiState *state, const std::vector<RoiRect> &faces);
void ClearFaceRoiState(FaceRoiState *state);

// The frame step's reading of a sample's capture metadata: face list into the transform's face
// state (converted with the output size the pin gives), the vendor item into `vendor`.
HRESULT GetCustomMetedatas(CZdDMFT *transform, IMFSample *sample, uint32_t width, uint32_t height, bool privacyOn,
                           BYTE vendor[32], uint32_t *vendorSize);
// The way out: the face-region blob of `faces` in the output frame and the gain attributes.
HRESULT SetCustomMetedatas(IMFSample *sample, const std::vector<RoiRect> &faces, uint32_t width, uint32_t height,
                           bool rewriteFaces);
