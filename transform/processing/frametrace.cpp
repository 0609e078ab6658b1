/*
 * Reads and time-stamps the 80-byte trace record a sample carries as a blob attribute, and looks
 * up items in a sample's raw capture-metadata stream. Each item lookup goes through
 * WithRawMetadata, which locks the raw buffer and hands it to a visitor. That visitor runs
 * WalkMetadataItems, which steps through {u32 id, u32 size, payload} headers and stops at the
 * first item with the wanted id. StampFrameTrace does its read, change and write while holding the
 * sample's store lock.
 */
#include "processing/frametrace.h"

#include <cstring>

#include <mfapi.h>
#include <wrl/client.h>

#include "runtime/logging.h"

using Microsoft::WRL::ComPtr;

namespace
{
constexpr uint32_t kIlluminationItemId = 6;
constexpr uint32_t kCustomValueItemId = 0x80000004;

// Items can start at any byte offset, so the word is copied byte-wise instead of read through a
// cast pointer.
uint32_t ReadU32(const BYTE *p)
{
    uint32_t v = 0;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

// Runs `visit` over the locked raw metadata stream of the sample.
HRESULT WithRawMetadata(IMFSample *sample, const std::function<void(const BYTE *, DWORD)> &visit)
{
    // A sample without capture metadata or without a raw stream returns the GetUnknown failure,
    // and `visit` is never called.
    if (!sample) return E_POINTER;
    ComPtr<IMFAttributes> metadata;
    HRESULT hr = sample->GetUnknown(MFSampleExtension_CaptureMetadata, IID_IMFAttributes,
                                    reinterpret_cast<void **>(metadata.GetAddressOf()));
    if (FAILED(hr)) return hr;
    UINT32 illumination = 0;
    // The illumination attribute is only logged here; GetFrameIllumination reads the flags from
    // the raw item instead.
    if (SUCCEEDED(metadata->GetUINT32(MF_CAPTURE_METADATA_FRAME_ILLUMINATION, &illumination)))
        LogPrint("<TF> frame illumination:%u\n", unsigned(illumination));
    ComPtr<IMFMediaBuffer> raw;
    hr = metadata->GetUnknown(MF_CAPTURE_METADATA_FRAME_RAWSTREAM, IID_IMFMediaBuffer,
                              reinterpret_cast<void **>(raw.GetAddressOf()));
    if (FAILED(hr)) return hr;
    BYTE *data = nullptr;
    DWORD maxLength = 0, length = 0;
    hr = raw->Lock(&data, &maxLength, &length);
    if (FAILED(hr)) return hr;
    // The pointer is valid only until Unlock, so `visit` must not keep it after it returns; the
    // result is Lock's.
    if (data) visit(data, length);
    raw->Unlock();
    return hr;
}
} // namespace

bool ReadFrameTrace(IMFSample *sample, FrameTraceBlob *blob)
{
    if (!sample || !blob) return false;
    FrameTraceBlob read;
    UINT32 size = 0;
    // The record is read into a local copy and copied out only after the size check, so a failed
    // read leaves `*blob` as it was.
    if (FAILED(
            sample->GetBlob(MFSampleExtension_FrameTraceBlob, reinterpret_cast<UINT8 *>(&read), sizeof(read), &size)) ||
        size != sizeof(read))
        return false;
    *blob = read;
    return true;
}

HRESULT StampFrameTrace(IMFSample *sample, int64_t FrameTraceBlob::*field)
{
    // A null sample gets the same answer as a sample without the record.
    if (!sample) return MF_E_ATTRIBUTENOTFOUND;
    // Read, change and write back as one step under the sample's store lock: two threads
    // stamping one frame at once (input thread and serial queue) must both keep their stamp.
    struct StoreLock {
        IMFSample *sample;
        explicit StoreLock(IMFSample *s) : sample(s) { sample->LockStore(); }
        ~StoreLock() { sample->UnlockStore(); }
        StoreLock(const StoreLock &) = delete;
        StoreLock &operator=(const StoreLock &) = delete;
    } locked(sample);
    FrameTraceBlob blob;
    if (!ReadFrameTrace(sample, &blob)) return MF_E_ATTRIBUTENOTFOUND;
    // MFGetSystemTime counts in 100-ns units, so differences between two stamps are in those
    // units.
    blob.*field = MFGetSystemTime();
    return sample->SetBlob(MFSampleExtension_FrameTraceBlob, reinterpret_cast<const UINT8 *>(&blob), sizeof(blob));
}

bool WalkMetadataItems(const BYTE *data, size_t length,
                       const std::function<bool(uint32_t id, const BYTE *item, uint32_t size)> &visit)
{
    size_t offset = 0;
    // `length - offset` cannot wrap: each step adds a size no larger than the bytes left. With
    // null data the loop is skipped, and the result is true only when length is 0.
    while (data && length - offset >= 8) {
        const uint32_t id = ReadU32(data + offset);
        const uint32_t size = ReadU32(data + offset + 4);
        // A size below 8 would not move past the header (size 0 would loop forever). Example:
        // length 20, first item size 12, then 8 bytes left. A second item of size 8 ends exactly
        // at 20 and gives true; 5 stray trailing bytes give false.
        if (size < 8 || size > length - offset) return false;
        // Stopping early counts as a well-formed walk.
        if (!visit(id, data + offset, size)) return true;
        offset += size;
    }
    return offset == length;
}

HRESULT GetFrameIllumination(IMFSample *sample, uint32_t *flags)
{
    if (!flags) return E_POINTER;
    *flags = 0;
    // The result reflects only the metadata read, not whether the walk was well formed; `*flags`
    // stays 0 when no item matches.
    return WithRawMetadata(sample, [flags](const BYTE *data, DWORD length) {
        WalkMetadataItems(data, length, [flags](uint32_t id, const BYTE *item, uint32_t size) {
            if (id != kIlluminationItemId) return true;
            // An item too short to hold a payload word stops the walk without setting the flags.
            if (size >= 12) *flags = ReadU32(item + 8);
            return false;
        });
    });
}

bool GetRawMetadataCustomValue(IMFSample *sample, uint32_t *value)
{
    if (!value) return false;
    *value = 0;
    bool found = false;
    // `found` stays false when the sample has no raw metadata or no such item.
    WithRawMetadata(sample, [&](const BYTE *data, DWORD length) {
        WalkMetadataItems(data, length, [&](uint32_t id, const BYTE *item, uint32_t size) {
            if (id != kCustomValueItemId) return true;
            if (size >= 12) {
                *value = ReadU32(item + 8);
                found = true;
            }
            return false;
        });
    });
    return found;
}
