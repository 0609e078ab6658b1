/*
 * Writes one sample's bytes to a file in the dump folder, in two ways. SaveSampleToFile builds the
 * name from the tag, subtype, frame size and sample time, logs JPEG marker counts for MJPG, and
 * passes the raw bytes to SaveImageDataToFile, which only logs a failed write.
 * SaveMediaSampleToFile writes to a name the caller gives, through WriteBufferToFile, and first
 * runs a YUY2 frame through a YUY2-to-RGB24 converter when FindFormatConverter returns one. Both
 * flatten the sample into one buffer, lock it, write no more than its maximum length, then unlock
 * it and set its current length back to the value read before the lock.
 */
#include "runtime/samplefiles.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include <mfapi.h>
#include <wrl/client.h>

#include "runtime/logging.h"
#include "runtime/formatconverters.h"
#include "runtime/systemfacts.h"

namespace
{

// Gives Data1 for the three subtypes BuildDumpFileName knows, which for these subtypes holds their
// FourCC; any other subtype gives 0, and the file is then named as a plain image ending in .bmp.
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
    // Without a type the name gets 0x0 and the subtype stays GUID_NULL, so KindFourCC gives 0.
    if (currentType) {
        if (FAILED(MFGetAttributeSize(currentType, MF_MT_FRAME_SIZE, &width, &height))) width = height = 0;
        currentType->GetGUID(MF_MT_SUBTYPE, &subtype);
    }
    Microsoft::WRL::ComPtr<IMFMediaBuffer> buffer;
    // A sample made of several buffers comes back as one, so the dump is written in a single
    // piece.
    HRESULT hr = sample->ConvertToContiguousBuffer(buffer.GetAddressOf());
    if (FAILED(hr) || !buffer) {
        LogPrint("ConvertToContiguousBuffer failure, hRet %#x, pMediaBuffer %p\n", unsigned(hr),
                 static_cast<void *>(buffer.Get()));
        return E_FAIL;
    }
    DWORD length = 0;
    hr = buffer->GetCurrentLength(&length);
    // An empty buffer counts as a failure, and no file is written.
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
    // A missing time puts 0 in the name, but the failing HRESULT is still what the function
    // returns.
    HRESULT hrTime = sample->GetSampleTime(&sampleTime);
    if (FAILED(hrTime)) sampleTime = 0;
    LogPrint("sample time %lld, system time %lld\n", static_cast<long long>(sampleTime),
             static_cast<long long>(MFGetSystemTime()));
    // BuildDumpFileName can throw on allocation; catching it here lets the code go on to unlock
    // the buffer. SaveImageDataToFile catches its own errors.
    try {
        std::string name = BuildDumpFileName(tag, KindFourCC(subtype), width, height, sampleTime);
        SaveImageDataToFile(data, bytes, name.c_str());
    } catch (const std::bad_array_new_length &e) {
        LogPrint("Caught std::bad_array_new_length: %s\n", e.what());
    } catch (const std::bad_alloc &) {
    }
    // The unlock runs on every path after a successful Lock, and the current length is then set
    // back to the value read before it.
    buffer->Unlock();
    buffer->SetCurrentLength(length);
    // The result follows the sample time only: S_OK even when the file could not be opened or
    // written.
    return hrTime;
}

HRESULT SaveMediaSampleToFile(IMFMediaType *type, IMFSample *sample, const char *fileName)
{
    LogPrint("<Save File> enter\n");
    if (!type || !sample || !fileName) return E_POINTER;
    UINT32 width = 0, height = 0;
    GUID subtype = GUID_NULL;
    if (FAILED(MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &width, &height))) width = height = 0;
    type->GetGUID(MF_MT_SUBTYPE, &subtype);
    VideoFormatCode format = SubtypeToFormatCode(subtype);
    LogPrint("<Save File> Current format 0x%X, image width %d, height %d.\n", unsigned(format), int(width),
             int(height));

    Microsoft::WRL::ComPtr<IMFMediaBuffer> buffer;
    HRESULT hr = sample->ConvertToContiguousBuffer(buffer.GetAddressOf());
    if (FAILED(hr) || !buffer) {
        LogPrint("<Save File> ConvertToContiguousBuffer failure, hRet %#x, pInMediaBuffer %p\n", unsigned(hr),
                 static_cast<void *>(buffer.Get()));
        return E_FAIL;
    }
    DWORD length = 0;
    hr = buffer->GetCurrentLength(&length);
    if (FAILED(hr) || length == 0) {
        LogPrint("<Save File> GetCurrentLength failure, hRet %#x, dwInBufLength %d\n", unsigned(hr), int(length));
        return E_FAIL;
    }
    BYTE *data = nullptr;
    DWORD maxLength = 0;
    // The current length is not asked for here, because GetCurrentLength already gave it.
    hr = buffer->Lock(&data, &maxLength, nullptr);
    if (FAILED(hr) || !data) {
        LogPrint("<Save File> Lock buffer failure, hRet %#x, pInBuffer %p\n", unsigned(hr), static_cast<void *>(data));
        return E_FAIL;
    }
    // Never more than the buffer holds, whatever its length says.
    const UINT32 bytes = UINT32(std::min(length, maxLength));
    const BYTE *out = data;
    size_t outLength = bytes;
    std::vector<BYTE> rgb;
    HRESULT result = S_OK;
    // Only YUY2 is converted, and only when a converter is found; without one the raw YUY2 bytes
    // are written unchanged.
    if (format == FMT_YUY2) {
        if (FormatConverterFn convert = FindFormatConverter(FMT_YUY2, FMT_RGB24)) {
            // The converter writes at most one RGB24 frame of the stated size.
            const uint64_t capacity = uint64_t(width) * height * 3;
            // Starts at the input size, so the error log shows that size when the conversion never
            // ran.
            UINT32 converted = bytes;
            // A zero size (frame size unread) or a size above UINT32_MAX refuses the conversion,
            // and the whole save fails with nothing written.
            bool ok = capacity != 0 && capacity <= UINT32_MAX;
            if (ok) {
                try {
                    rgb.resize(size_t(capacity));
                    // The converter reports success as nonzero and returns its output length; a
                    // length past the buffer counts as a failure.
                    ok =
                        convert(data, width, height, bytes, rgb.data(), &converted, 0, 0) != 0 && converted <= capacity;
                } catch (const std::bad_alloc &) {
                    ok = false;
                }
            }
            if (ok) {
                out = rgb.data();
                outLength = converted;
            } else {
                LogPrint("<Save File> Convert format(f %d,w %d,h %d,frame length %d) to %d (frame length %d) error.\n",
                         int(FMT_YUY2), int(width), int(height), int(bytes), int(FMT_RGB24), int(converted));
                result = E_FAIL;
            }
        }
    }
    // The write happens only if no conversion failed, so a failed YUY2 conversion never leaves raw
    // bytes under the caller's name.
    if (SUCCEEDED(result)) {
        if (WriteBufferToFile(fileName, out, outLength)) {
            LogPrint("<Save File> Write file success, name is %s.\n", fileName);
        } else {
            LogPrint("<Save File> Write file failure, name is %s.\n", fileName);
            result = E_FAIL;
        }
    }
    buffer->Unlock();
    buffer->SetCurrentLength(length);
    return result;
}
