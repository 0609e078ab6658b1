/*
 * Decides a frame's module privacy status and the first-frame workarounds. The decision comes from
 * a walk over the capture-metadata item list, a seven-frame debounce of "on", or the threads' and
 * driver's status. DecideQb71Privacy combines these sources, and then the WEVO enforce switch
 * overrides the result. FrameHookNeeded gates the hook, and NeedsIrFaceAuth with IrFaceAuthPayload
 * supply the IR request.
 */
#include "customize/framehooks.h"

#include <cstring>

#include <mfapi.h>
#include <mfidl.h>
#include <wrl/client.h>

#include "runtime/logging.h"

using Microsoft::WRL::ComPtr;

bool PrivacyStatusFromMetadataBytes(const BYTE *data, size_t size, DWORD *status)
{
    // `status` is zeroed first, so every false return leaves 0 behind.
    if (status) *status = 0;
    if (!data || !status) return false;
    size_t offset = 0;
    // Each item is checked with itemSize <= size - offset, so offset never passes size and the
    // subtraction cannot wrap. Fields are read in native byte order.
    while (size - offset >= 8) {
        uint32_t id = 0, itemSize = 0;
        std::memcpy(&id, data + offset, 4);
        std::memcpy(&itemSize, data + offset + 4, 4);
        if (itemSize < 8 || itemSize > size - offset) return false;
        if (id == kMetadataPrivacyItemId) {
            // A 12-byte privacy item carries its status in bytes 8..11.
            if (itemSize < 12) return false;
            std::memcpy(status, data + offset + 8, 4);
            return true;
        }
        offset += itemSize;
    }
    return false;
}

bool GetPrivacyStatusFromMetadata(IMFSample *sample, DWORD *status)
{
    if (status) *status = 0;
    if (!sample || !status) return false;
    ComPtr<IMFAttributes> metadata;
    if (FAILED(sample->GetUnknown(MFSampleExtension_CaptureMetadata, IID_IMFAttributes,
                                  reinterpret_cast<void **>(metadata.GetAddressOf()))))
        return false;
    ComPtr<IMFMediaBuffer> buffer;
    if (FAILED(metadata->GetUnknown(MF_CAPTURE_METADATA_FRAME_RAWSTREAM, IID_IMFMediaBuffer,
                                    reinterpret_cast<void **>(buffer.GetAddressOf()))))
        return false;
    BYTE *data = nullptr;
    DWORD length = 0;
    // The buffer stays locked while it is parsed, and it is unlocked whether or not the item was
    // found.
    if (FAILED(buffer->Lock(&data, nullptr, &length))) return false;
    const bool found = PrivacyStatusFromMetadataBytes(data, length, status);
    buffer->Unlock();
    return found;
}

LONG DebounceMetadataPrivacy(std::atomic<int32_t> *counter, LONG status)
{
    if (!status) {
        counter->store(0);
        return 0;
    }
    int32_t seen = counter->load();
    // compare_exchange_weak reloads `seen` on failure, so racing increments retry. The counter
    // stops at 7, so it cannot overflow. On the seventh "on" frame in a row, seen is 6 and 7 > 6
    // returns the status; earlier frames return 0.
    while (seen < 7 && !counter->compare_exchange_weak(seen, seen + 1)) {
    }
    return seen + 1 > 6 ? status : 0;
}

Qb71Result DecideQb71Privacy(const Qb71Inputs &in, std::atomic<int32_t> *debounce, LONG (*driverStatus)(void *),
                             void *context)
{
    Qb71Result r;
    // Metadata from the B808 module is ignored as if absent.
    const bool found = in.found && !in.isB808;
    LONG status = found ? in.metadataStatus : 0;
    if (in.haveKsControl && (!found || in.passThrough)) {
        // With OS build 22000 or later, these modules or pass-through, the threads' status is
        // used. On older builds the driver is asked, and a missing callback gives 0.
        if (in.osBuild >= 22000 || in.k46OrB808 || in.passThrough) {
            status = in.threadStatus;
        } else {
            r.askDriver = true;
            status = driverStatus ? driverStatus(context) : 0;
        }
    } else if (in.haveKsControl && found && in.mepSupported && in.privacyType == 5 && debounce) {
        status = DebounceMetadataPrivacy(debounce, status);
    }
    // The WEVO enforce switch forces privacy on after all other sources.
    if (in.wevoEnforce) status = 1;
    r.status = status;
    // Types 4 and 6 report electronic privacy, while pass-through, 3 and 5 report shutter privacy.
    // Pass-through with type 4 sets both.
    r.ePrivacyOn = status && (in.privacyType == 4 || in.privacyType == 6);
    r.shutterPrivacyOn = status && (in.passThrough || in.privacyType == 3 || in.privacyType == 5);
    return r;
}

bool FrameHookNeeded(const FrameHookSwitches &s, bool firstRead)
{
    // These three need the hook on every frame; the rest only on the first read.
    if (s.privacyPictureModule || s.moduleB776 || s.qb71) return true;
    return firstRead && (s.irCamera || s.wevo || s.module30C9_00AE || s.sensor11AC);
}

bool NeedsIrFaceAuth(bool irCamera, bool firstRead, UINT32 width, UINT32 height, UINT32 rateNumerator)
{
    return irCamera && firstRead && width == 640 && height == 360 && rateNumerator == 15;
}

void IrFaceAuthPayload(BYTE (&payload)[kIrFaceAuthPayloadSize])
{
    // The payload is zeroed first so that bytes 32..63 stay zero. The header {1, 0, 64, 0} fills
    // bytes 0..15, and flags 2 and capability 2 follow at 16 and 24 in native byte order.
    std::memset(payload, 0, sizeof(payload));
    const uint32_t header[4] = {1, 0, uint32_t(kIrFaceAuthPayloadSize), 0};
    const uint64_t flags = 2, capability = 2;
    std::memcpy(payload, header, sizeof(header));
    std::memcpy(payload + 16, &flags, sizeof(flags));
    std::memcpy(payload + 24, &capability, sizeof(capability));
}
