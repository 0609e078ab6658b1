/*
 * Reads and writes the capture-metadata attributes of Media Foundation samples. On the way in,
 * GetCustomMetedatas does three things: it parses the face-region blob into pixel rectangles,
 * hands those to the transform's face state under g_RoiStateLock, and copies the vendor item out
 * of the raw metadata stream. The blob is an 8-byte header followed by 20-byte entries, each
 * holding four Q31 coordinates and a confidence. On the way out, SetCustomMetedatas rebuilds the
 * face blob from pixel rectangles and copies the ISO and white-balance gain items of the raw
 * stream into their own attributes. Both directions get the store through CaptureStore and the raw
 * bytes through WithRawStream. Every raw-stream walk goes through MetadataItemWalker's bounds
 * checks.
 */
#include "controls/facemetadata.h"

#include <algorithm>
#include <cstring>

#include <mfapi.h>
#include <wrl/client.h>

#include "core/ZdDMFT.h"
#include "runtime/logging.h"

using Microsoft::WRL::ComPtr;

DEFINE_GUID(MF_CAPTURE_METADATA_ISO_GAINS_, 0x05802AC9, 0x0E1D, 0x41C7, 0xA8, 0xC8, 0x7E, 0x73, 0x69, 0xF8, 0x4E, 0x1E);
DEFINE_GUID(MF_CAPTURE_METADATA_WHITEBALANCE_GAINS_, 0xE7570C8F, 0x2DCB, 0x4C7C, 0xAA, 0xCE, 0x22, 0xEC, 0xE7, 0xCC,
            0xE6, 0x47);

namespace
{

// Reads through memcpy, so an item header at any alignment in the raw buffer can be read; byte
// order is the host's.
uint32_t U32(const BYTE *p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Converts a pixel coordinate to a Q31 fraction of dimension, rounding half away from zero by
// adding or subtracting half the dimension before dividing. Example: 320 of 640 gives 2^30; 640 of
// 640 gives 2^31, which is clamped to 0x7FFFFFFF. A zero dimension yields 0 instead of dividing.
int32_t ToQ31Rounded(int64_t coordinate, uint32_t dimension)
{
    if (dimension == 0) return 0;
    const int64_t half = dimension / 2;
    const int64_t scaled = coordinate * (int64_t(1) << 31);
    const int64_t q = (scaled + (coordinate < 0 ? -half : half)) / int64_t(dimension);
    return int32_t(std::clamp<int64_t>(q, INT32_MIN, 0x7FFFFFFF));
}

// Returns the sample's existing capture-metadata store, or creates an empty one and attaches it.
// *created tells callers the sample carried no metadata, so there is no face blob to read or
// rewrite.
HRESULT CaptureStore(IMFSample *sample, ComPtr<IMFAttributes> *store, bool *created)
{
    *created = false;
    HRESULT hr = sample->GetUnknown(MFSampleExtension_CaptureMetadata, IID_IMFAttributes,
                                    reinterpret_cast<void **>(store->ReleaseAndGetAddressOf()));
    if (SUCCEEDED(hr)) return hr;
    hr = MFCreateAttributes(store->ReleaseAndGetAddressOf(), 1);
    if (FAILED(hr)) return hr;
    *created = true;
    return sample->SetUnknown(MFSampleExtension_CaptureMetadata, store->Get());
}

// Locks the raw stream buffer of the store and hands its bytes to `use`.
template <class F> HRESULT WithRawStream(IMFAttributes *store, F use)
{
    // A store that CaptureStore has just created holds no entries, so the call fails here for it
    // as well.
    ComPtr<IMFMediaBuffer> buffer;
    HRESULT hr = store->GetUnknown(MF_CAPTURE_METADATA_FRAME_RAWSTREAM, IID_IMFMediaBuffer,
                                   reinterpret_cast<void **>(buffer.GetAddressOf()));
    if (FAILED(hr)) return hr;
    DWORD length = 0;
    hr = buffer->GetCurrentLength(&length);
    if (FAILED(hr)) return hr;
    BYTE *bytes = nullptr;
    DWORD max = 0;
    hr = buffer->Lock(&bytes, &max, nullptr);
    if (FAILED(hr)) return hr;
    // Only bytes that are both current and reachable through the lock are handed on. Fewer than 8,
    // too short for one item header, give E_UNEXPECTED without calling use; the buffer is unlocked
    // on every path after a successful Lock.
    length = std::min(length, max);
    hr = length < 8 ? E_UNEXPECTED : use(bytes, size_t(length));
    buffer->Unlock();
    return hr;
}

} // namespace

bool MetadataItemWalker::Next(MetadataItem *item)
{
    if (m_length - m_offset < 8 || m_offset > m_length) return false;
    const BYTE *p = m_data + m_offset;
    const uint32_t size = U32(p + 4);
    // A size under 8 would not cover its own header and could keep the offset from advancing. A
    // size past the end would overrun the buffer. Either one ends the walk instead of skipping the
    // item.
    if (size < 8 || size > m_length - m_offset) return false;
    item->id = U32(p);
    item->size = size;
    item->payload = p + 8;
    item->payloadLength = size - 8;
    m_offset += size;
    return true;
}

// The declared count is cut to the entries the length holds: a length of 50 with a declared count
// of 5 gives (50 - 8) / 20 = 2 faces. The first header word is only logged. Both vectors are
// cleared first, so a failed call leaves them empty.
HRESULT ParseFaceRoiBlob(const BYTE *blob, size_t length, uint32_t width, uint32_t height, std::vector<RoiRect> *faces,
                         std::vector<int32_t> *confidence)
{
    faces->clear();
    if (confidence) confidence->clear();
    if (!blob || length < 8) return E_INVALIDARG;
    const uint64_t declared = U32(blob + 4);
    const uint64_t count = std::min<uint64_t>(declared, (length - 8) / 20);
    LogPrint("<RoiMetadata> FaceRectInfoBlobHeader size:%d, count:%d\n", int(U32(blob)), int(declared));
    for (uint64_t i = 0; i < count; ++i) {
        const BYTE *e = blob + 8 + 20 * i;
        int32_t q[5];
        std::memcpy(q, e, sizeof(q));
        RoiRect r{LONG(Q31ToPixels(q[0], width)), LONG(Q31ToPixels(q[1], height)), LONG(Q31ToPixels(q[2], width)),
                  LONG(Q31ToPixels(q[3], height))};
        LogPrint("<RoiMetadata> Face[%d]: roi = (%d, %d), (%d, %d)  confidenceLevel=%d\n", int(i), int(r.left),
                 int(r.top), int(r.right), int(r.bottom), int(q[4]));
        faces->push_back(r);
        if (confidence) confidence->push_back(q[4]);
    }
    return S_OK;
}

std::vector<BYTE> BuildFaceRoiBlob(const std::vector<RoiRect> &faces, uint32_t width, uint32_t height)
{
    // The cap keeps 8 + 20 * count within the 32-bit size word written into the header.
    const size_t count = std::min<size_t>(faces.size(), (UINT32_MAX - 8) / 20);
    std::vector<BYTE> blob(8 + 20 * count);
    const uint32_t size = uint32_t(blob.size()), n = uint32_t(count);
    std::memcpy(blob.data(), &size, 4);
    std::memcpy(blob.data() + 4, &n, 4);
    for (size_t i = 0; i < count; ++i) {
        const RoiRect &r = faces[i];
        const int32_t q[5] = {ToQ31Rounded(r.left, width), ToQ31Rounded(r.top, height), ToQ31Rounded(r.right, width),
                              ToQ31Rounded(r.bottom, height), 100};
        std::memcpy(blob.data() + 8 + 20 * i, q, sizeof(q));
    }
    return blob;
}

// Every vendor item is visited, so when there are several, the last one's size and bytes win. An
// item with size under 14 still sets *size and returns true, but leaves out untouched.
bool ReadVendorItem(const BYTE *data, size_t length, BYTE out[32], uint32_t *size)
{
    MetadataItemWalker walker(data, length);
    MetadataItem item;
    bool found = false;
    while (walker.Next(&item)) {
        if (item.id != kMetadataVendor) continue;
        *size = item.size;
        found = true;
        if (item.size >= 14) std::memcpy(out, item.payload, std::min<uint32_t>(item.payloadLength, 32));
    }
    return found;
}

void ClearFaceRoiState(FaceRoiState *state)
{
    CAutoLock lock(g_RoiStateLock);
    LogPrint("<RoiMetadata> No Face Roi, clear Roi Coordinates\n");
    state->vFaceRoi.clear();
    state->m_algSharedData.bRoiValid = 0;
    state->m_curROICoordinate = {};
    state->m_lastROICoordinate = {};
}

namespace
{
bool IsEmptyRect(const RoiRect &r)
{
    return r.right <= r.left || r.bottom <= r.top;
}
// Products of two 32-bit spans need more than 64 bits.
using Area = unsigned __int128;
// Empty or inverted spans give 0. Otherwise the area is the product of two spans of up to 2^32
// each, held in 128 bits so the later multiplication by 10 cannot overflow.
Area AreaOf(int64_t left, int64_t top, int64_t right, int64_t bottom)
{
    return right <= left || bottom <= top ? 0 : Area(uint64_t(right - left)) * uint64_t(bottom - top);
}
Area AreaOf(const RoiRect &r)
{
    return AreaOf(r.left, r.top, r.right, r.bottom);
}
} // namespace

// Example: (0,0,10,10) against (1,0,11,10) shares 90 of 100, and 900 is not below 800, so the
// result is 2. Against (3,0,13,10) it shares 70, and 700 < 800 gives 1.
int CompareRoiRects(const RoiRect &a, const RoiRect &b)
{
    const bool emptyA = IsEmptyRect(a), emptyB = IsEmptyRect(b);
    if (emptyA && emptyB) return 0;
    if (emptyA != emptyB) return 1;
    if (a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom) return 0;
    const Area overlap = AreaOf(std::max<int64_t>(a.left, b.left), std::max<int64_t>(a.top, b.top),
                                std::min<int64_t>(a.right, b.right), std::min<int64_t>(a.bottom, b.bottom));
    if (overlap == 0) return 0;
    if (overlap * 10 < AreaOf(a) * 8 || overlap * 10 < AreaOf(b) * 8) return 1;
    return 2;
}

// The whole list is kept, but only the first face becomes the current coordinate, in top, left,
// bottom, right order. The last coordinate is logged before it is overwritten, so the log shows
// the previous call's box and both fields are equal on return.
void UpdateROICoordinateByMetadata(FaceRoiState *state, const std::vector<RoiRect> &faces)
{
    CAutoLock lock(g_RoiStateLock);
    LogPrint("Update vFaceRoi with vRoiMetadata size:%d\n\n", int(faces.size()));
    state->vFaceRoi = faces;
    if (faces.empty()) {
        state->m_curROICoordinate = {};
        state->m_algSharedData.bRoiValid = 0;
        LogPrint("m_algSharedData.bRoiValid set FALSE\n\n");
    } else {
        const RoiRect &f = faces.front();
        state->m_curROICoordinate = {int32_t(f.top), int32_t(f.left), int32_t(f.bottom), int32_t(f.right)};
        state->m_algSharedData.bRoiValid = 1;
        LogPrint("m_algSharedData.bRoiValid set TRUE\n\n");
    }
    const ROICoordinate &l = state->m_lastROICoordinate, &c = state->m_curROICoordinate;
    LogPrint("m_lastROICoordinate value : 0 = %d, 1 = %d, 2 = %d, 3 = %d\r\n", l.top, l.left, l.bottom, l.right);
    LogPrint("m_curROICoordinate value : 0 = %d, 1 = %d, 2 = %d, 3 = %d\r\n", c.top, c.left, c.bottom, c.right);
    state->m_lastROICoordinate = state->m_curROICoordinate;
}

HRESULT GetCustomMetedatas(CZdDMFT *transform, IMFSample *sample, uint32_t width, uint32_t height, bool privacyOn,
                           BYTE vendor[32], uint32_t *vendorSize)
{
    FunctionTrace trace("COutPin::GetCustomMetedatas");
    if (!transform || !sample) return E_POINTER;
    ComPtr<IMFAttributes> store;
    bool created = false;
    HRESULT hr = CaptureStore(sample, &store, &created);
    if (FAILED(hr)) return hr;
    if (!created) {
        UINT8 *blob = nullptr;
        UINT32 blobSize = 0;
        hr = store->GetAllocatedBlob(MF_CAPTURE_METADATA_FACEROIS, &blob, &blobSize);
        if (FAILED(hr)) {
            LogPrint("<RoiMetadata> MF_CAPTURE_METADATA_FACEROIS not found, hr:%#X\n", unsigned(hr));
        } else {
            transform->m_faceState.m_bFaceMetadataSeen = 1;
            LogPrint("<RoiMetadata> MF_CAPTURE_METADATA_FACEROIS found\n");
            std::vector<RoiRect> faces;
            const HRESULT parsed = ParseFaceRoiBlob(blob, blobSize, width, height, &faces);
            // A malformed blob, an empty list or privacy on each clear the face state, so no
            // earlier face outlives this frame.
            if (FAILED(parsed) || faces.empty() || privacyOn)
                ClearFaceRoiState(&transform->m_faceState);
            else
                UpdateROICoordinateByMetadata(&transform->m_faceState, faces);
            CoTaskMemFree(blob);
        }
    }
    // The walk's found flag is dropped. Without a vendor item, vendor and *vendorSize keep what
    // the caller put there. The result is that of the raw-stream access, which fails when the
    // store has no raw stream.
    return WithRawStream(store.Get(), [&](const BYTE *bytes, size_t length) {
        ReadVendorItem(bytes, length, vendor, vendorSize);
        return S_OK;
    });
}

HRESULT SetCustomMetedatas(IMFSample *sample, const std::vector<RoiRect> &faces, uint32_t width, uint32_t height,
                           bool rewriteFaces)
{
    FunctionTrace trace("COutPin::SetCustomMetedatas");
    if (!sample) return E_POINTER;
    ComPtr<IMFAttributes> store;
    bool created = false;
    HRESULT hr = CaptureStore(sample, &store, &created);
    if (FAILED(hr)) return hr;
    HRESULT last = S_OK;
    if (!created && rewriteFaces) {
        const std::vector<BYTE> blob = BuildFaceRoiBlob(faces, width, height);
        hr = store->SetBlob(MF_CAPTURE_METADATA_FACEROIS, blob.data(), UINT32(blob.size()));
        if (FAILED(hr)) last = hr;
    }
    hr = WithRawStream(store.Get(), [&](const BYTE *bytes, size_t length) {
        MetadataItemWalker walker(bytes, length);
        MetadataItem item;
        while (walker.Next(&item)) {
            HRESULT w = S_OK;
            // Each size check covers the 8-byte header plus the copied payload: 8 bytes of ISO
            // gains need size 16, and 12 bytes of white-balance gains need 20.
            if (item.id == kMetadataIsoGains && item.size >= 16)
                w = store->SetBlob(MF_CAPTURE_METADATA_ISO_GAINS_, item.payload, 8);
            else if (item.id == kMetadataWbGains && item.size >= 20)
                w = store->SetBlob(MF_CAPTURE_METADATA_WHITEBALANCE_GAINS_, item.payload, 12);
            if (FAILED(w)) last = w;
        }
        return S_OK;
    });
    return FAILED(hr) ? hr : last;
}
