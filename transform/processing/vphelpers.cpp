/*
 * Implements the shared frame helpers and the Process forms of the two processor bases.
 * Sample-level processors reach ProcessFrame either through ProcessHeldFrame, which borrows the
 * sample from its CSampleManager and always hands it back, or straight from a bare sample.
 * Buffer-level processors reach ProcessBuffer through the holder's exported buffer, through
 * ProcessSampleBuffer's lock and unlock of a contiguous buffer, or from a raw pointer. In each
 * buffer form the new length is stored only on success. PrepareWrapper and ResetWrapper keep the
 * cached size in step with the wrapper's initialised state under the processor lock.
 */
#include "processing/vphelpers.h"

#include <mfapi.h>
#include <wrl/client.h>

#include "runtime/customerclass.h"
#include "runtime/logging.h"
#include "runtime/formatcodes.h"
#include "processing/MftVideoProcess.h"
#include "processing/basevideoprocessor.h"
#include "processing/samplemanager.h"

using Microsoft::WRL::ComPtr;

UINT32 FormatCodeOf(IMFMediaType *type)
{
    GUID subtype = GUID_NULL;
    if (!type || FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype))) return 0;
    return UINT32(SubtypeToFormatCode(subtype));
}

bool FrameSizeOf(IMFMediaType *type, UINT32 *width, UINT32 *height)
{
    *width = *height = 0;
    UINT64 size = 0;
    // MF_MT_FRAME_SIZE packs the width in the upper 32 bits and the height in the lower 32; 1280 x
    // 720 is 0x00000500000002D0.
    if (!type || FAILED(type->GetUINT64(MF_MT_FRAME_SIZE, &size))) return false;
    *width = UINT32(size >> 32);
    *height = UINT32(size);
    return true;
}

GUID SubtypeOrYuy2(IMFMediaType *type)
{
    GUID subtype = MFVideoFormat_YUY2;
    if (type && FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype))) subtype = MFVideoFormat_YUY2;
    return subtype;
}

uint64_t UncompressedFrameBytes(UINT32 formatCode, UINT32 width, UINT32 height)
{
    const uint64_t pixels = uint64_t(width) * height;
    // NV12 has a full Y plane plus interleaved UV at quarter resolution, so 640 x 480 takes 460800
    // bytes; YUY2 at 2 bytes per pixel takes 614400.
    if (formatCode == FMT_NV12) return pixels * 3 / 2;
    if (formatCode == FMT_YUY2) return pixels * 2;
    return 0;
}

uint32_t CustomerClassOf(const IProcessorHost *transform)
{
    return transform ? transform->CustomerClass() : 0;
}

bool FrameFacts::Uncompressed() const
{
    return format == FMT_NV12 || format == FMT_YUY2;
}

FrameFacts ReadFrameFacts(IMFMediaType *type)
{
    FrameFacts f;
    // A missing size is not reported here; it leaves 0 x 0, which shows up in the log.
    FrameSizeOf(type, &f.width, &f.height);
    LOG_PREFIXED("enter, width %d, height %d", int(f.width), int(f.height));
    f.subtype = SubtypeOrYuy2(type);
    f.format = UINT32(SubtypeToFormatCode(f.subtype));
    LOG_PREFIXED("format = %x", f.format);
    return f;
}

HRESULT ProcessHeldFrame(CSampleManager *frame, const std::string &name, const FrameRun &run)
{
    if (!frame) return S_FALSE;
    IMFSample *rawSample = nullptr;
    IMFMediaType *rawType = nullptr;
    HRESULT hr = frame->ExportSample(&rawSample, &rawType);
    if (FAILED(hr)) return hr;
    ComPtr<IMFSample> sample;
    ComPtr<IMFMediaType> type;
    // Attach adopts the exported pointers without adding a reference, so the ComPtrs release them
    // when the function returns.
    sample.Attach(rawSample);
    type.Attach(rawType);
    std::vector<RECT> faces;
    hr = run(sample.Get(), type.Get(), &faces);
    // The sample goes back before hr is checked, so a failed run still returns it to the holder.
    frame->ImportSample(sample.Get(), type.Get());
    if (FAILED(hr)) return hr;
    // An empty face list leaves the holder's rectangles for this name untouched.
    if (!faces.empty()) frame->SetProcessedROIs(name, std::move(faces));
    return S_OK;
}

HRESULT PrepareWrapper(MftVideoProcess *wrapper, CProcessorLock *lock, UINT32 *cachedWidth, UINT32 *cachedHeight,
                       REFGUID subtype, UINT32 width, UINT32 height)
{
    CProcessorLock::Scope guard(*lock);
    if (!guard.Held()) return guard.Result();
    LOG_PREFIXED("m_width %d, m_height %d", int(*cachedWidth), int(*cachedHeight));
    // Only the size is compared; a matching size keeps the wrapper as it stands.
    if (*cachedWidth == width && *cachedHeight == height) return S_OK;
    wrapper->MftShutdown();
    HRESULT hr = wrapper->MftInit(subtype, subtype, width, height);
    // The cache is updated only on success, so a failed initialisation is tried again on the next
    // frame.
    if (SUCCEEDED(hr)) *cachedWidth = width, *cachedHeight = height;
    return hr;
}

void ResetWrapper(MftVideoProcess *wrapper, CProcessorLock *lock, UINT32 *cachedWidth, UINT32 *cachedHeight)
{
    // A processor that faulted keeps its wrapper as the abandoned call left it (perhaps locked).
    CProcessorLock::Scope guard(*lock);
    if (!guard.Held()) return;
    wrapper->MftShutdown();
    *cachedWidth = *cachedHeight = 0;
}

bool FaceRoiValid(IProcessorHost *transform)
{
    return transform && transform->FacesValid();
}

std::vector<RECT> CurrentFaces(IProcessorHost *transform, bool onlyWhileValid)
{
    return transform ? transform->CurrentFaces(onlyWhileValid) : std::vector<RECT>{};
}

HRESULT ProcessSampleBuffer(IMFSample *sample, const char *tag, const BufferRun &run)
{
    if (!sample) return E_POINTER;
    ComPtr<IMFMediaBuffer> buffer;
    HRESULT hr = sample->ConvertToContiguousBuffer(buffer.GetAddressOf());
    if (FAILED(hr) || !buffer) {
        LOG_PREFIXED("ConvertToContiguousBuffer failure, hRet %#x, pInMediaBuffer %p", unsigned(hr),
                     static_cast<void *>(buffer.Get()));
        // A call that succeeds but hands back no buffer is reported as E_POINTER.
        return FAILED(hr) ? hr : E_POINTER;
    }
    DWORD current = 0;
    hr = buffer->GetCurrentLength(&current);
    if (FAILED(hr) || current == 0) {
        LOG_PREFIXED("GetCurrentLength failure, hRet %#x, dwInBufLength %d", unsigned(hr), int(current));
        // An empty buffer returns S_FALSE, and the frame passes unprocessed.
        return S_FALSE;
    }
    BYTE *data = nullptr;
    DWORD capacity = 0;
    hr = buffer->Lock(&data, &capacity, nullptr);
    if (FAILED(hr) || !data) {
        // A lock that succeeded without data is undone so that the buffer is not left locked.
        if (SUCCEEDED(hr)) buffer->Unlock();
        LOG_PREFIXED("Lock buffer failure, hRet %#x, pInBuffer %p", unsigned(hr), static_cast<void *>(data));
        return S_FALSE;
    }
    LOG_PREFIXED("%s Sample Process", tag);
    UINT32 length = current;
    // capacity is the maximum length Lock reported, so run may grow the length up to it.
    hr = run(data, &length, capacity);
    buffer->Unlock();
    if (SUCCEEDED(hr)) buffer->SetCurrentLength(length);
    return hr;
}

void HandWrapperDevice(MftVideoProcess *wrapper, IProcessorHost *transform, IProcessorPin *pin)
{
    if (transform) {
        ComPtr<IUnknown> manager;
        if (SUCCEEDED(transform->GetD3DDeviceManager(manager.GetAddressOf()))) wrapper->SetDeviceManager(manager.Get());
    }
    GUID category = GUID_NULL;
    if (pin && SUCCEEDED(pin->GetStreamCategory(&category))) wrapper->SetStreamCategory(category);
}

HRESULT CSampleVideoProcessor::Process(CSampleManager *frame)
{
    return ProcessHeldFrame(frame, m_name, [this](IMFSample *sample, IMFMediaType *type, std::vector<RECT> *faces) {
        return ProcessFrame(sample, type, faces);
    });
}

HRESULT CSampleVideoProcessor::Process(IMFSample **sample, IMFMediaType *type)
{
    // The bare-sample form has no holder to store face rectangles, so they are dropped.
    if (!sample || !*sample) return E_POINTER;
    std::vector<RECT> faces;
    return ProcessFrame(*sample, type, &faces);
}

HRESULT CBufferVideoProcessor::ChangeMediaType(IMFMediaType *type)
{
    // Kept for the raw-pointer form and for the sample form called without a type.
    m_dstFormat = FormatCodeOf(type);
    LOG_PREFIXED("dstFormat %d", int(m_dstFormat.load()));
    return S_OK;
}

HRESULT CBufferVideoProcessor::Process(CSampleManager *frame)
{
    if (!frame) return S_FALSE;
    BYTE *data = nullptr;
    UINT32 width = 0, height = 0, length = 0;
    // A frame whose buffer cannot be exported is dropped rather than passed on.
    if (FAILED(frame->ExportSampleBuffer(&data, &width, &height, &length)) || !data) return E_DROPFRAME;
    HRESULT hr = ProcessBuffer(data, width, height, &length, frame->BufferCapacity(), frame->FormatCode());
    if (SUCCEEDED(hr)) frame->SetBufferLength(length);
    return hr;
}

HRESULT CBufferVideoProcessor::Process(IMFSample **sample, IMFMediaType *type)
{
    if (!sample || !*sample) return E_POINTER;
    UINT32 width = 0, height = 0;
    FrameSizeOf(type, &width, &height);
    // Without a type the size stays 0 x 0, and the format falls back to the last ChangeMediaType.
    const UINT32 format = type ? FormatCodeOf(type) : m_dstFormat.load();
    return ProcessSampleBuffer(*sample, m_name.c_str(), [&](BYTE *data, UINT32 *length, UINT32 capacity) {
        return ProcessBuffer(data, width, height, length, capacity, format);
    });
}

HRESULT CBufferVideoProcessor::Process(BYTE *data, UINT32 width, UINT32 height, UINT32 *length)
{
    // The reported length doubles as the capacity, so ProcessBuffer cannot grow the frame here.
    return ProcessBuffer(data, width, height, length, length ? *length : 0, m_dstFormat.load());
}
