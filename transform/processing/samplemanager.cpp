/*
 * Keeps one media sample with its media type and hands out either the sample or a locked view of
 * its bytes. ExportSampleBuffer turns the sample into one contiguous buffer and locks it (hold
 * type 1). ReleaseBuffer unlocks that buffer and restores its current length (back to hold type
 * 0); ImportSample, ExportSample and the destructor each do this before letting go. ExportSample
 * passes both references to the caller and leaves the manager empty.
 */
#include "processing/samplemanager.h"

#include <chrono>
#include <cstring>
#include <thread>

#include <mfapi.h>

#include "runtime/logging.h"
#include "runtime/formatcodes.h"

CSampleManager::CSampleManager(IMFSample *sample, IMFMediaType *type)
{
    Hold(sample, type);
}

CSampleManager::~CSampleManager()
{
    // A buffer still locked (a holder dropped without export) is given back, not leaked locked.
    ReleaseBuffer();
    m_holdType = 3;
    m_pSample.Reset();
    m_pMediaType.Reset();
    m_frameInfo.reset();
}

// Does not unlock a buffer from an earlier sample: the constructor has none, and ImportSample
// releases it before calling this.
void CSampleManager::Hold(IMFSample *sample, IMFMediaType *type)
{
    m_pSample = sample;
    m_pMediaType = type;
    m_holdType = 0;
    ReadFrameSize();
}

void CSampleManager::ReadFrameSize()
{
    m_width = m_height = 0;
    m_formatCode = 0;
    if (m_pMediaType) {
        UINT64 size = 0;
        // The attribute packs width in the high 32 bits and height in the low, so 1280 x 720 is
        // stored as (1280 << 32) | 720.
        if (SUCCEEDED(m_pMediaType->GetUINT64(MF_MT_FRAME_SIZE, &size))) {
            m_width = UINT32(size >> 32);
            m_height = UINT32(size);
        }
        GUID subtype = GUID_NULL;
        if (SUCCEEDED(m_pMediaType->GetGUID(MF_MT_SUBTYPE, &subtype)))
            m_formatCode = UINT32(SubtypeToFormatCode(subtype));
    }
    LOG_PREFIXED("m_width %d, m_height %d", int(m_width), int(m_height));
}

HRESULT CSampleManager::ImportSample(IMFSample *sample, IMFMediaType *type)
{
    // Importing the sample already held changes nothing, not even the type, so a buffer locked
    // from it stays locked and valid.
    if (sample == m_pSample.Get() && m_pSample) return S_OK;
    if (m_pSample) LOG_PREFIXED("release old sample");
    ReleaseBuffer();
    Hold(sample, type);
    return S_OK;
}

void CSampleManager::ReleaseBuffer()
{
    // Only hold type 1 has a lock to undo. The data pointer is cleared because it no longer points
    // at locked memory.
    if (m_holdType != 1 || !m_pMediaBuffer) return;
    LOG_PREFIXED("change hold type, convert buffer to sample");
    LOG_PREFIXED("MediaBuffer Unlock");
    m_pMediaBuffer->Unlock();
    m_pMediaBuffer->SetCurrentLength(m_MediaBufferSize);
    m_pMediaBuffer.Reset();
    m_pData = nullptr;
    m_bufferCapacity = 0;
    m_holdType = 0;
}

HRESULT CSampleManager::ExportSample(IMFSample **sample, IMFMediaType **type)
{
    if (m_holdType == 3 || !m_pSample) return E_FAIL;
    ReleaseBuffer();
    m_holdType = 0;
    // Detach passes each reference to the caller; a null out-pointer releases that reference
    // instead. Either way the manager ends empty, and a second export fails.
    IMFSample *outSample = m_pSample.Detach();
    IMFMediaType *outType = m_pMediaType.Detach();
    if (sample)
        *sample = outSample;
    else if (outSample)
        outSample->Release();
    if (type)
        *type = outType;
    else if (outType)
        outType->Release();
    return S_OK;
}

HRESULT CSampleManager::LockBuffer(bool retry)
{
    BYTE *data = nullptr;
    DWORD maxLength = 0;
    HRESULT hr = m_pMediaBuffer->Lock(&data, &maxLength, nullptr);
    // A success that gives no data is treated as a failure and unlocked to balance the Lock. With
    // `retry`, one more try follows after 5 ms.
    if (SUCCEEDED(hr) && data) {
        LOG_PREFIXED("Lock buffer ok, pInBuffer %p", static_cast<void *>(data));
    } else {
        if (SUCCEEDED(hr)) m_pMediaBuffer->Unlock();
        LOG_PREFIXED("Lock buffer failure, hRet %#x, pInBuffer %p", unsigned(hr), static_cast<void *>(data));
        if (!retry) return E_FAIL;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        data = nullptr;
        hr = m_pMediaBuffer->Lock(&data, &maxLength, nullptr);
        if (FAILED(hr) || !data) {
            if (SUCCEEDED(hr)) m_pMediaBuffer->Unlock();
            LOG_PREFIXED("Lock buffer Retry failure, hRet %#x, pInBuffer %p", unsigned(hr), static_cast<void *>(data));
            return E_FAIL;
        }
        LOG_PREFIXED("Lock buffer Retry ok, pInBuffer %p", static_cast<void *>(data));
    }
    // Only a locked buffer counts as held: the export path then unlocks exactly what was locked.
    m_pData = data;
    m_bufferCapacity = maxLength;
    m_holdType = 1;
    return S_OK;
}

HRESULT CSampleManager::ExportSampleBuffer(BYTE **data, UINT32 *width, UINT32 *height, UINT32 *length)
{
    LOG_PREFIXED("enter");
    if (m_holdType == 3 || !m_pSample) return E_FAIL;
    if (m_holdType != 1) {
        m_pData = nullptr;
        m_MediaBufferSize = 0;
        UINT8 blob[kFrameTraceBlobSize] = {};
        UINT32 blobSize = 0;
        // The frame-trace blob must carry at least the 4-byte frame number, which is copied into
        // m_frameNumber for GetFrameInfo. Without it nothing is locked.
        HRESULT hr = m_pSample->GetBlob(MFSampleExtension_FrameTraceBlob, blob, sizeof(blob), &blobSize);
        if (FAILED(hr) || blobSize < sizeof(UINT32)) {
            LOG_PREFIXED("GetBlob failure, hRet %#x", unsigned(FAILED(hr) ? hr : E_FAIL));
            return E_FAIL;
        }
        memcpy(&m_frameNumber, blob, sizeof(m_frameNumber));
        hr = m_pSample->ConvertToContiguousBuffer(m_pMediaBuffer.ReleaseAndGetAddressOf());
        if (FAILED(hr) || !m_pMediaBuffer) {
            LOG_PREFIXED("ConvertToContiguousBuffer failure, hRet %#x, m_pMediaBuffer %p", unsigned(hr),
                         static_cast<void *>(m_pMediaBuffer.Get()));
            m_pMediaBuffer.Reset();
            return E_FAIL;
        }
        DWORD current = 0;
        hr = m_pMediaBuffer->GetCurrentLength(&current);
        m_MediaBufferSize = current;
        LOG_PREFIXED("change hold type, convert sample to buffer");
        if (FAILED(hr) || current == 0) {
            LOG_PREFIXED("GetCurrentLength failure, hRet %#x, m_MediaBufferSize %d", unsigned(hr), int(current));
            m_pMediaBuffer.Reset();
            return E_FAIL;
        }
        if (FAILED(LockBuffer(true))) {
            m_pMediaBuffer.Reset();
            return E_FAIL;
        }
        LOG_PREFIXED("Format = %x", m_formatCode);
        LOG_PREFIXED("Buffer size : %d", int(m_MediaBufferSize));
    }
    if (data) *data = m_pData;
    if (width) *width = m_width;
    if (height) *height = m_height;
    if (length) *length = m_MediaBufferSize;
    return S_OK;
}

HRESULT CSampleManager::ExportSampleBuffer(BYTE **data, UINT32 *width, UINT32 *height, UINT32 *length,
                                           UINT32 *formatCode)
{
    // Unlike the other overload, this one does not read the frame-trace blob, so m_frameNumber
    // keeps its last value; it also tries the lock only once.
    if (m_holdType == 3 || !m_pSample) return E_FAIL;
    if (m_holdType != 1) {
        HRESULT hr = m_pSample->ConvertToContiguousBuffer(m_pMediaBuffer.ReleaseAndGetAddressOf());
        DWORD current = 0;
        if (SUCCEEDED(hr)) hr = m_pMediaBuffer->GetCurrentLength(&current);
        if (FAILED(hr) || current == 0) {
            m_pMediaBuffer.Reset();
            return E_FAIL;
        }
        m_MediaBufferSize = current;
        if (FAILED(LockBuffer(false))) {
            m_pMediaBuffer.Reset();
            return E_FAIL;
        }
    }
    if (data) *data = m_pData;
    if (width) *width = m_width;
    if (height) *height = m_height;
    if (length) *length = m_MediaBufferSize;
    if (formatCode) *formatCode = m_formatCode;
    return S_OK;
}

namespace
{

// The first frame-illumination item (id 6) of the raw metadata: its first word and the next.
bool FindIllumination(const BYTE *data, DWORD length, UINT32 *flag, UINT32 *next)
{
    constexpr uint32_t kIlluminationId = 6;
    bool found = false;
    // The callback answers true to pass over an item and false once it has taken one. An
    // illumination item needs 12 bytes for the flag at offset 8, and 16 bytes for the next word at
    // offset 12.
    WalkMetadataItems(data, length, [&](uint32_t id, const BYTE *item, uint32_t size) {
        if (id != kIlluminationId || size < 12) return true;
        memcpy(flag, item + 8, 4);
        if (next && size >= 16) memcpy(next, item + 12, 4);
        found = true;
        return false;
    });
    return found;
}

} // namespace

HRESULT CSampleManager::GetIRFlag(UINT32 *flag)
{
    return GetIRFlag(flag, nullptr);
}

HRESULT CSampleManager::GetIRFlag(UINT32 *flag, UINT32 *reserved)
{
    // Outputs are zeroed first, so every early return below leaves 0. Only a null flag or no
    // sample is an error; missing metadata or a missing raw stream still gives S_OK, and the
    // illumination attribute is only logged.
    if (flag) *flag = 0;
    if (reserved) *reserved = 0;
    if (!flag || !m_pSample) return E_POINTER;
    Microsoft::WRL::ComPtr<IUnknown> unknown;
    Microsoft::WRL::ComPtr<IMFAttributes> metadata;
    if (FAILED(m_pSample->GetUnknown(MFSampleExtension_CaptureMetadata, IID_IMFAttributes,
                                     reinterpret_cast<void **>(metadata.GetAddressOf()))))
        return S_OK;
    UINT64 illumination = 0;
    if (SUCCEEDED(metadata->GetUINT64(MF_CAPTURE_METADATA_FRAME_ILLUMINATION, &illumination)))
        LogPrint("<DMFT> frame illumination %llu\n", static_cast<unsigned long long>(illumination));
    Microsoft::WRL::ComPtr<IMFMediaBuffer> raw;
    if (FAILED(metadata->GetUnknown(MF_CAPTURE_METADATA_FRAME_RAWSTREAM, IID_IMFMediaBuffer,
                                    reinterpret_cast<void **>(raw.GetAddressOf()))))
        return S_OK;
    BYTE *data = nullptr;
    DWORD length = 0;
    if (FAILED(raw->Lock(&data, nullptr, &length)) || !data) return S_OK;
    FindIllumination(data, length, flag, reserved);
    raw->Unlock();
    return S_OK;
}

std::shared_ptr<FrameInfo> CSampleManager::GetFrameInfo()
{
    // Made once per manager and stamped with the frame number at that moment. Later exports do not
    // update an existing FrameInfo.
    if (!m_frameInfo) {
        m_frameInfo = std::make_shared<FrameInfo>();
        m_frameInfo->frameNumber = m_frameNumber;
    }
    return m_frameInfo;
}

void CSampleManager::SetProcessedROIs(const std::string &processor, std::vector<RECT> rois)
{
    // Keeps one entry per processor name: a repeat replaces its list in place, and new names are
    // appended in order of first arrival.
    for (auto &entry : m_processedROIs)
        if (entry.first == processor) {
            entry.second = std::move(rois);
            return;
        }
    m_processedROIs.emplace_back(processor, std::move(rois));
}

HRESULT CopySampleBuffers(IMFSample *source, IMFSample *target)
{
    if (!source || !target) return E_POINTER;
    // The target's buffers are removed first, and the source's buffer objects are then added to
    // it, not copied. The first failure stops the loop, leaving the target holding only the
    // buffers added so far.
    HRESULT hr = target->RemoveAllBuffers();
    DWORD count = 0;
    if (SUCCEEDED(hr)) hr = source->GetBufferCount(&count);
    for (DWORD i = 0; SUCCEEDED(hr) && i < count; ++i) {
        Microsoft::WRL::ComPtr<IMFMediaBuffer> buffer;
        hr = source->GetBufferByIndex(i, buffer.GetAddressOf());
        if (SUCCEEDED(hr)) hr = target->AddBuffer(buffer.Get());
    }
    return hr;
}
