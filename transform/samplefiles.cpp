/*
 * Writes one Media Foundation sample to the debug dump folder. The current type supplies the frame
 * size and subtype. The sample is flattened into one contiguous buffer and locked. MJPG data gets
 * its markers counted. A name is built from the tag, FOURCC, size and sample time, and the bytes
 * are written, then the buffer is unlocked.
 */
#include "samplefiles.h"

#include <algorithm>
#include <new>
#include <string>

#include <mfapi.h>
#include <wrl/client.h>

#include "logging.h"
#include "systemfacts.h"

namespace
{

// Data1 of these subtype GUIDs is their FOURCC; any other subtype gives 0.
DWORD KindFourCC(const GUID &subtype)
{
    if (IsEqualGUID(subtype, MFVideoFormat_MJPG)) return MFVideoFormat_MJPG.Data1;
    if (IsEqualGUID(subtype, MFVideoFormat_YUY2)) return MFVideoFormat_YUY2.Data1;
    if (IsEqualGUID(subtype, MFVideoFormat_NV12)) return MFVideoFormat_NV12.Data1;
    return 0;
}

} // namespace

HRESULT SaveSampleToFile(IMFSample *sample, IMFMediaType *currentType, const char *tag)
{
    FunctionTrace trace("SaveSampleToFile");
    LogPrint("Sample Flag: %s", tag ? tag : "");
    if (!sample) return E_POINTER;
    UINT32 width = 0, height = 0;
    GUID subtype = GUID_NULL;
    if (currentType) {
        // A failed size read leaves both at 0, so a name can still be built.
        if (FAILED(MFGetAttributeSize(currentType, MF_MT_FRAME_SIZE, &width, &height))) width = height = 0;
        currentType->GetGUID(MF_MT_SUBTYPE, &subtype);
    }
    Microsoft::WRL::ComPtr<IMFMediaBuffer> buffer;
    HRESULT hr = sample->ConvertToContiguousBuffer(buffer.GetAddressOf());
    if (FAILED(hr) || !buffer) {
        LogPrint("ConvertToContiguousBuffer failure, hRet %#x, pMediaBuffer %p\n", unsigned(hr),
                 static_cast<void *>(buffer.Get()));
        return E_FAIL;
    }
    DWORD length = 0;
    hr = buffer->GetCurrentLength(&length);
    if (FAILED(hr) || length == 0) {
        LogPrint("GetCurrentLength failure, hRet %#x, dwMediaBufLen %d\n", unsigned(hr), int(length));
        return E_FAIL;
    }
    BYTE *data = nullptr;
    DWORD maxLength = 0, currentLength = 0;
    hr = buffer->Lock(&data, &maxLength, &currentLength);
    if (FAILED(hr) || !data) {
        LogPrint("Lock buffer failure, hRet %#x, pBuffer %p\n", unsigned(hr), static_cast<void *>(data));
        return E_FAIL;
    }
    LogPrint("Lock buffer ok, pBuffer %p\n", static_cast<void *>(data));
    // Never more than the buffer holds, whatever its length says.
    size_t bytes = std::min<size_t>(length, maxLength);
    if (IsEqualGUID(subtype, MFVideoFormat_MJPG)) CountJpegMarkers(data, bytes);
    LONGLONG sampleTime = 0;
    HRESULT hrTime = sample->GetSampleTime(&sampleTime);
    if (FAILED(hrTime)) sampleTime = 0;
    LogPrint("sample time %lld, system time %lld\n", static_cast<long long>(sampleTime),
             static_cast<long long>(MFGetSystemTime()));
    // Allocation failures from building the name or writing the file are caught so that the unlock
    // below still runs; bad_alloc is dropped without a log line.
    try {
        std::string name = BuildDumpFileName(tag, KindFourCC(subtype), width, height, sampleTime);
        SaveImageDataToFile(data, bytes, name.c_str());
    } catch (const std::bad_array_new_length &e) {
        LogPrint("Caught std::bad_array_new_length: %s\n", e.what());
    } catch (const std::bad_alloc &) {
    }
    // Every successful Lock above must be paired with this Unlock on the way out.
    buffer->Unlock();
    buffer->SetCurrentLength(length);
    // The result is GetSampleTime's, so a sample without a time reports failure even after its
    // file was written.
    return hrTime;
}
