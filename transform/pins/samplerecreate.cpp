/*
 * Rebuilds a frame sample whose buffer does not suit the next step. It can remove row padding from
 * a decoded or pitched NV12/YUY2 frame, or give a sample that is too short a larger buffer.
 * Padding is found by comparing the 2-D lock length with the packed frame size; CheckPitchedFrame
 * validates the layout before PackPitchedFrame moves any rows, and C2DLock holds the lock only for
 * the enclosing scope. Replacement samples come from MakeSampleLike and are assigned into the
 * caller's SampleSlot, which releases the old sample. Any return before that assignment leaves the
 * slot holding its original sample object.
 */
#include "pins/samplerecreate.h"

#include <cstring>

#include <d3d11.h>

#include "runtime/logging.h"
#include "pins/framepool.h"
#include "runtime/registry.h"

using Microsoft::WRL::ComPtr;

namespace
{

// The 2-D lock of a sample's buffer, undone on every exit.
struct C2DLock {
    ComPtr<IMF2DBuffer2> buffer;
    BYTE *scan0 = nullptr;
    BYTE *start = nullptr;
    LONG pitch = 0;
    DWORD length = 0;
    // held is set only by a successful Lock, so the destructor calls Unlock2D once for a lock that
    // was taken and never for one that failed.
    bool held = false;
    HRESULT Lock(MF2DBuffer_LockFlags flags)
    {
        // scan0 is the first row in display order and start is the lowest address of the block;
        // length is counted from start, so it includes any row padding.
        HRESULT hr = buffer->Lock2DSize(flags, &scan0, &pitch, &start, &length);
        held = SUCCEEDED(hr);
        return hr;
    }
    ~C2DLock()
    {
        if (held) buffer->Unlock2D();
    }
};

// Texture behind a DXGI buffer; false when the buffer is not one.
HRESULT GetTextureDesc(IMFMediaBuffer *buffer, D3D11_TEXTURE2D_DESC *desc)
{
    ComPtr<IMFDXGIBuffer> dxgi;
    // A buffer without IMFDXGIBuffer, such as a system-memory buffer, fails here with the
    // QueryInterface error, and callers read that as "no texture".
    HRESULT hr = buffer->QueryInterface(IID_PPV_ARGS(dxgi.GetAddressOf()));
    if (FAILED(hr)) return hr;
    ComPtr<ID3D11Texture2D> texture;
    hr = dxgi->GetResource(IID_PPV_ARGS(texture.GetAddressOf()));
    if (FAILED(hr)) return hr;
    texture->GetDesc(desc);
    return S_OK;
}

// Moves the decoded picture to the start of its own buffer with packed rows. S_FALSE when the
// texture's format is not the one the decoder was asked for: the frame is kept as it is.
HRESULT RemoveDecodedPitch(IMFMediaBuffer *buffer, const C2DLock &lock, UINT32 w, UINT32 h, UINT32 decodeToNV12)
{
    D3D11_TEXTURE2D_DESC desc{};
    HRESULT hr = GetTextureDesc(buffer, &desc);
    if (FAILED(hr)) {
        LOG_FAILED(hr);
        return hr;
    }
    ComPtr<IMF2DBuffer> plain;
    hr = buffer->QueryInterface(IID_PPV_ARGS(plain.GetAddressOf()));
    if (FAILED(hr)) {
        LOG_FAILED(hr);
        return hr;
    }
    VideoFormatCode format = FMT_UNKNOWN;
    // planeRows defaults to the frame height; YUY2 has a single plane, so there it only bounds the
    // rows read.
    UINT32 planeRows = h;
    // Only two combinations are packed: an NV12 texture when NV12 decoding was requested, and a
    // YUY2 texture when it was not. Anything else returns S_FALSE and the frame keeps its padding.
    if (desc.Format == DXGI_FORMAT_NV12 && decodeToNV12 == 1) {
        LOG_PREFIXED("desc.Width:%d, desc.Height:%d", int(desc.Width), int(desc.Height));
        format = FMT_NV12;
        planeRows = desc.Height; // the chroma plane follows the texture's whole height
    } else {
        LOG_PREFIXED("current desc format: %d.\n", int(desc.Format));
        // Rows are moved only when the texture holds what the decoder was asked for.
        if (decodeToNV12 == 0 && desc.Format == DXGI_FORMAT_YUY2) format = FMT_YUY2;
    }
    if (format == FMT_UNKNOWN) return S_FALSE;
    // The check runs before any row moves, so a pitch or length that cannot hold planeRows rows of
    // the format fails without touching the buffer.
    hr = CheckPitchedFrame(format, w, h, lock.pitch, planeRows, lock.length);
    if (FAILED(hr)) {
        LOG_FAILED(hr);
        return hr;
    }
    // Source and destination are both lock.start, so the packed frame overwrites the padded one in
    // the same locked buffer.
    PackPitchedFrame(format, lock.start, lock.pitch, planeRows, w, h, lock.start);
    if (format == FMT_NV12) LOG_PREFIXED("Copy Y plane And UV plane");
    LOG_PREFIXED("RemovePitch Final\n");
    return S_OK;
}

// A new 2-D buffer sample of the output type holding the first `bytes` of the locked frame.
HRESULT RewrapIn2DBuffer(SampleSlot &slot, IMFMediaType *outputType, const BYTE *data, DWORD bytes)
{
    LOG_PREFIXED("Call MFCreate2DMediaBuffer to create new media buffer with enough buffer size");
    UINT32 ow = 0, oh = 0;
    GUID subtype = GUID_NULL;
    // Width, height and subtype all come from the output type; the subtype's Data1 is its FOURCC,
    // which MFCreate2DMediaBuffer takes as the format.
    HRESULT hr = GetFrameSize(outputType, &ow, &oh);
    if (SUCCEEDED(hr)) hr = outputType->GetGUID(MF_MT_SUBTYPE, &subtype);
    if (FAILED(hr)) return hr;
    ComPtr<IMFMediaBuffer> buffer;
    hr = MFCreate2DMediaBuffer(ow, oh, subtype.Data1, FALSE, buffer.GetAddressOf());
    if (FAILED(hr)) {
        LOG_PREFIXED("MFCreate2DMediaBuffer Fail hr=0x%08X", unsigned(hr));
        return hr;
    }
    ComPtr<IMF2DBuffer> twoD;
    hr = buffer.As(&twoD);
    DWORD contiguous = 0;
    if (SUCCEEDED(hr)) hr = twoD->GetContiguousLength(&contiguous);
    // A frame that does not fill the output type's buffer would leave it half written.
    if (SUCCEEDED(hr) && contiguous != bytes) hr = MF_E_BUFFERTOOSMALL;
    // ContiguousCopyFrom lays the packed bytes out at the new buffer's own pitch.
    if (SUCCEEDED(hr)) hr = twoD->ContiguousCopyFrom(data, bytes);
    ComPtr<IMFSample> sample;
    // The slot is replaced only after every step has succeeded; any failure returns with the
    // original sample still in the slot.
    if (SUCCEEDED(hr)) hr = MakeSampleLike(slot.Get(), buffer.Get(), sample.GetAddressOf());
    if (FAILED(hr)) return hr;
    slot = sample;
    return S_OK;
}

} // namespace

HRESULT UpdateSampleBy2DBuffer(SampleSlot &slot, UINT32 width, UINT32 height, const CDecodedFrameParams &params)
{
    FunctionTrace trace("COutPin::UpdateSampleBy2DBuffer");
    if (!slot) return E_POINTER;
    // packed is the unpadded size. For 1920x1080 it is 1920*1080*3/2 = 3,110,400 bytes as NV12 and
    // 1920*1080*2 = 4,147,200 as YUY2. Zero, or anything above kMaxReshapeFrameBytes, is refused
    // before any buffer is touched.
    const uint64_t packed = PackedFrameBytes(params.decodeToNV12 == 1 ? FMT_NV12 : FMT_YUY2, width, height);
    if (packed == 0 || packed > kMaxReshapeFrameBytes) return E_INVALIDARG;
    const bool full = params.needFullProcess;
    // The registry value replaces *pEnableFaceAE only when it is read successfully; otherwise the
    // caller's value stands.
    if (params.hSavePropertyKey && params.pEnableFaceAE) {
        DWORD value = 0;
        if (ReadRegistryWord(params.hSavePropertyKey, L"EnableFaceAE", &value)) *params.pEnableFaceAE = value;
    }
    // Face auto-exposure needs the packed frame, except on an IR camera.
    const bool need = params.pEnableFaceAE && *params.pEnableFaceAE == 1 && !params.isIRCamera;
    LOG_PREFIXED("NeedFullProcess: %d, NeedProcess: %d, UpdateSampleBy2DBuffer: %d", int(full), int(need),
                 int(params.alwaysUpdateBy2DBuffer));
    // If none of the three reasons applies, the sample is returned untouched and never locked.
    if (params.alwaysUpdateBy2DBuffer == 0 && !need && !full) {
        LOG_PREFIXED("Not need update sample and remove pitch, direct return.");
        return S_OK;
    }
    ComPtr<IMFMediaBuffer> buffer;
    HRESULT hr = slot->GetBufferByIndex(0, buffer.GetAddressOf());
    if (FAILED(hr)) {
        LOG_FAILED(hr);
        return hr;
    }
    C2DLock lock;
    hr = buffer.As(&lock.buffer);
    // The lock is read/write because padding removal rewrites the same buffer in place.
    if (SUCCEEDED(hr)) hr = lock.Lock(MF2DBuffer_LockFlags_ReadWrite);
    if (FAILED(hr)) {
        LOG_FAILED(hr);
        return hr;
    }
    LOG_PREFIXED("Lock2DSize... width = %d,  height = %d, Pitch = %d, dwBufLength=%d", int(width), int(height),
                 int(lock.pitch), int(lock.length));
    bool pitchRemoved = false;
    // A re-wrapped frame is packed too: copying padded rows would mislabel the picture.
    if (need || full || params.alwaysUpdateBy2DBuffer == 1) {
        // A 2-D lock longer than the packed size means the rows carry padding. For example, a
        // pitch of 2048 for a 1920-wide NV12 frame pushes the length past 3,110,400.
        if (lock.length > packed) {
            LOG_PREFIXED("Need remove pitch");
            hr = RemoveDecodedPitch(buffer.Get(), lock, width, height, params.decodeToNV12);
            if (FAILED(hr)) return hr;
            // S_FALSE from the removal (the texture format is not the one requested) leaves
            // pitchRemoved false, so the frame is re-wrapped only if alwaysUpdateBy2DBuffer forces
            // it.
            pitchRemoved = hr == S_OK;
        } else {
            LOG_PREFIXED("No padding, not need remove pitch");
        }
    }
    if (params.alwaysUpdateBy2DBuffer == 1 || pitchRemoved) {
        // Re-wrapping copies exactly packed bytes from lock.start, so a shorter lock is refused
        // before anything is read past its end.
        if (lock.length < packed) return MF_E_BUFFERTOOSMALL;
        // The lock is still held here; C2DLock's destructor releases it after RewrapIn2DBuffer has
        // copied from it.
        return RewrapIn2DBuffer(slot, params.pOutputType, lock.start, DWORD(packed));
    }
    LOG_PREFIXED("Not need update sample by 2DBuffer");
    return S_OK;
}

HRESULT RecreateSampleByMediaBuffer(SampleSlot &slot, UINT32 width, UINT32 height, VideoFormatCode format,
                                    CFrameBufferPool *pool)
{
    FunctionTrace trace("COutPin::RecreateSampleByMediaBuffer");
    if (!slot) return E_POINTER;
    LOG_PREFIXED("format:%#x", unsigned(format));
    // Formats other than NV12 and YUY2 return S_OK with the slot unchanged, because the packing
    // helpers know no other layout.
    if (format != FMT_NV12 && format != FMT_YUY2) return S_OK; // nothing known to pack
    const uint64_t packed = PackedFrameBytes(format, width, height);
    if (packed == 0 || packed > kMaxReshapeFrameBytes) return E_INVALIDARG;
    ComPtr<IMFMediaBuffer> buffer;
    HRESULT hr = slot->ConvertToContiguousBuffer(buffer.GetAddressOf());
    if (FAILED(hr)) return hr;
    C2DLock lock;
    // A buffer without IMF2DBuffer2 has no pitch to remove, so it is accepted as it is.
    const bool twoD = SUCCEEDED(buffer.As(&lock.buffer));
    LOG_PREFIXED("bInputSupport2D:%d", int(twoD));
    if (!twoD) {
        LOG_PREFIXED("Not 2D buffer, continuous buffer skip");
        return S_OK;
    }
    // The lock is read-only because the padded source is copied out rather than rewritten, unlike
    // in UpdateSampleBy2DBuffer.
    hr = lock.Lock(MF2DBuffer_LockFlags_Read);
    if (FAILED(hr)) return hr;
    LOG_PREFIXED("Lock2DSize... width = %d,  height = %d, Pitch = %d, dwBufLength=%d", int(width), int(height),
                 int(lock.pitch), int(lock.length));
    // A length equal to or below the packed size means there is no padding, so no new sample is
    // made.
    if (lock.length <= packed) {
        LOG_PREFIXED("No padding, not need remove pitch");
        LOG_PREFIXED("Not need recreate sample");
        return S_OK;
    }
    LOG_PREFIXED("Need remove pitch");
    // planeRows is the frame height here, so an NV12 chroma plane is expected directly after
    // height rows of luma.
    hr = CheckPitchedFrame(format, width, height, lock.pitch, height, lock.length);
    if (FAILED(hr)) return hr;
    LOG_PREFIXED("Call MFCreateMemoryBuffer to create new media buffer with enough buffer size");
    ComPtr<IMFMediaBuffer> packedBuffer;
    // With a pool, buffers are reused across frames; without one, each frame gets a new memory
    // buffer of exactly packed bytes.
    hr = pool ? pool->GetBuffer(DWORD(packed), packedBuffer.GetAddressOf())
              : MFCreateMemoryBuffer(DWORD(packed), packedBuffer.GetAddressOf());
    if (FAILED(hr)) return hr;
    CBufferLock out(packedBuffer.Get());
    hr = out.Lock();
    if (FAILED(hr)) return hr;
    LOG_PREFIXED("memcpy from workbuffer to dest");
    PackPitchedFrame(format, lock.start, lock.pitch, height, width, height, out.Data());
    if (format == FMT_NV12) LOG_PREFIXED("Copy Y plane And UV plane");
    LOG_PREFIXED("RemovePitch Final\n");
    out.Unlock();
    // The current length is set after unlocking so that the new sample reports the full packed
    // frame.
    packedBuffer->SetCurrentLength(DWORD(packed));
    ComPtr<IMFSample> sample;
    hr = MakeSampleLike(slot.Get(), packedBuffer.Get(), sample.GetAddressOf());
    if (FAILED(hr)) return hr;
    slot = sample;
    return S_OK;
}

DWORD SampleMaxLength(IMFSample *pSample)
{
    ComPtr<IMFMediaBuffer> buffer;
    DWORD max = 0;
    // Zero is returned for a null sample, a failed contiguous conversion or a missing buffer, and
    // EnlargeSampleBuffer then treats the sample as short.
    if (pSample && SUCCEEDED(pSample->ConvertToContiguousBuffer(buffer.GetAddressOf())) && buffer)
        buffer->GetMaxLength(&max);
    return max;
}

namespace
{
// Copies the current sample's data into the allocator sample, in a fresh memory buffer when its
// own is too short.
HRESULT FillAllocatorSample(IMFSample *current, IMFSample *fresh, UINT32 requiredSize)
{
    ComPtr<IMFMediaBuffer> buffer;
    HRESULT hr = fresh->ConvertToContiguousBuffer(buffer.GetAddressOf());
    if (FAILED(hr) || !buffer) {
        LOG_PREFIXED("ConvertToContiguousBuffer failure, hRet %#x, pOutMediaBuffer %p\n", unsigned(hr),
                     static_cast<void *>(buffer.Get()));
        return FAILED(hr) ? hr : E_POINTER;
    }
    DWORD max = 0;
    buffer->GetMaxLength(&max);
    LOG_PREFIXED("Max length of allocator sample is %d.\n", int(max));
    // The allocator sample's own buffer is used when its maximum length covers requiredSize;
    // CopyToBuffer writes the current sample's bytes into it.
    if (max >= requiredSize) return current->CopyToBuffer(buffer.Get());
    LOG_PREFIXED("Call MFCreateMemoryBuffer to create new media buffer with enough buffer size");
    ComPtr<IMFMediaBuffer> memory;
    // Otherwise a memory buffer of requiredSize takes the data and replaces every buffer of the
    // allocator sample, leaving it with that one buffer.
    hr = MFCreateMemoryBuffer(requiredSize, memory.GetAddressOf());
    if (SUCCEEDED(hr)) hr = current->CopyToBuffer(memory.Get());
    if (FAILED(hr)) return hr;
    DWORD count = 0;
    fresh->GetBufferCount(&count);
    if (count) {
        LOG_PREFIXED("The buffer count of new sample is %d, and then remove all buffers", int(count));
        fresh->RemoveAllBuffers();
    }
    return fresh->AddBuffer(memory.Get());
}
} // namespace

namespace
{
// A reference count for the logs, read without changing it.
ULONG RefCountOf(IUnknown *object)
{
    // AddRef followed by Release returns the count after the release, which equals the count
    // before the call; the value is only logged.
    object->AddRef();
    return object->Release();
}
} // namespace

HRESULT RecreateSampleByAllocator(SampleSlot &slot, UINT32 requiredSize, IMFVideoSampleAllocator *pAllocator,
                                  bool *pbAllocatorSample)
{
    FunctionTrace trace("COutPin::RecreateSampleByAllocator");
    *pbAllocatorSample = false;
    if (!slot) return S_OK;
    if (!pAllocator) {
        LOG_PREFIXED("The Default Allocator point is empty.");
        return S_OK;
    }
    ComPtr<IMFSample> fresh;
    HRESULT hr = pAllocator->AllocateSample(fresh.GetAddressOf());
    if (FAILED(hr) || !fresh) {
        LOG_PREFIXED("Call AllocateSample to get new sample fail, hr %#x.", unsigned(hr));
        return S_OK;
    }
    LogPrint("COutPin::RecreateSampleByAllocator spOutputSample.Get() 0x%p refcount=%d\n",
             static_cast<void *>(fresh.Get()), int(RefCountOf(fresh.Get())));
    LOG_PREFIXED("Call AllocateSample to get new sample success");
    // Every failure from here on returns S_OK with the slot untouched, and the fresh sample is
    // dropped along with its ComPtr.
    if (FAILED(FillAllocatorSample(slot.Get(), fresh.Get(), requiredSize))) return S_OK;
    // Every attribute goes along (the trace record and capture metadata included).
    if (FAILED(slot->CopyAllItems(fresh.Get()))) return S_OK;
    LONGLONG value = 0;
    // Duration and time are copied only when the source has them; failing to set either one
    // abandons the swap.
    if (SUCCEEDED(slot->GetSampleDuration(&value)) && FAILED(hr = fresh->SetSampleDuration(value))) {
        LOG_FAILED(hr);
        return S_OK;
    }
    if (SUCCEEDED(slot->GetSampleTime(&value)) && FAILED(hr = fresh->SetSampleTime(value))) {
        LOG_FAILED(hr);
        return S_OK;
    }
    LogPrint("COutPin::RecreateSampleByAllocator pInSample.Get() 0x%p refcount=%d\n", static_cast<void *>(slot.Get()),
             int(RefCountOf(slot.Get())));
    // Assigning into the slot releases its previous sample.
    slot = fresh;
    *pbAllocatorSample = true;
    return S_OK;
}

HRESULT UpdateSampleByMediaBuffer(IMFSample *pSample, UINT32 requiredSize)
{
    FunctionTrace trace("COutPin::UpdateSampleByMediaBuffer");
    if (!pSample) return E_POINTER;
    LOG_PREFIXED("Call MFCreateMemoryBuffer to create new media buffer with enough buffer size");
    ComPtr<IMFMediaBuffer> memory;
    HRESULT hr = MFCreateMemoryBuffer(requiredSize, memory.GetAddressOf());
    if (FAILED(hr)) return hr;
    // The data is copied before the old buffers are removed, so a failed copy leaves the sample as
    // it was.
    hr = pSample->CopyToBuffer(memory.Get());
    if (FAILED(hr)) return hr; // the sample keeps its buffers
    DWORD count = 0;
    pSample->GetBufferCount(&count);
    if (count) pSample->RemoveAllBuffers();
    return pSample->AddBuffer(memory.Get());
}

HRESULT EnlargeSampleBuffer(SampleSlot &slot, UINT32 requiredSize, bool bWin10After19040,
                            IMFVideoSampleAllocator *pAllocator, bool *pbAllocatorSample)
{
    *pbAllocatorSample = false;
    if (!slot) return E_DROPFRAME;
    // Example: requiredSize 4,147,200 against a maximum length of 3,110,400 goes on. With
    // bWin10After19040 the allocator is tried first; if the slot's sample is still short, the
    // in-place swap enlarges whichever sample the slot now holds.
    if (SampleMaxLength(slot.Get()) >= requiredSize) return S_OK;
    if (bWin10After19040) RecreateSampleByAllocator(slot, requiredSize, pAllocator, pbAllocatorSample);
    if (SampleMaxLength(slot.Get()) < requiredSize) UpdateSampleByMediaBuffer(slot.Get(), requiredSize);
    // The results of the two attempts are not checked; only the measured maximum length decides
    // between S_OK and E_DROPFRAME.
    return SampleMaxLength(slot.Get()) >= requiredSize ? S_OK : E_DROPFRAME;
}

bool CheckSampleSupportDXGI(IMFSample *pSample)
{
    ComPtr<IMFMediaBuffer> buffer;
    D3D11_TEXTURE2D_DESC desc{};
    // Returns false for a null sample, a missing buffer 0, or a buffer not backed by an
    // ID3D11Texture2D.
    if (!pSample || FAILED(pSample->GetBufferByIndex(0, buffer.GetAddressOf())) ||
        FAILED(GetTextureDesc(buffer.Get(), &desc)))
        return false;
    LogPrint("texture width %u, height %u, format %d, bind %#x, cpu access %#x\n", desc.Width, desc.Height,
             int(desc.Format), desc.BindFlags, desc.CPUAccessFlags);
    return true;
}

bool CheckSamplePitchExists(IMFSample *pSample, UINT32 width, UINT32 height, VideoFormatCode format)
{
    // The 2-D lock's length counts the padding that the contiguous length leaves out.
    ComPtr<IMFMediaBuffer> buffer;
    C2DLock lock;
    if (!pSample || FAILED(pSample->GetBufferByIndex(0, buffer.GetAddressOf())) || FAILED(buffer.As(&lock.buffer)) ||
        FAILED(lock.Lock(MF2DBuffer_LockFlags_Read)))
        return false;
    // The comparison uses the 2-D lock length of buffer 0 rather than the contiguous length, so
    // row padding is counted.
    return lock.length > PackedFrameBytes(format, width, height);
}

namespace
{
// A new sample whose memory buffer holds the first `packed` bytes of the slot's frame, which has
// no rows to pack; MF_E_BUFFERTOOSMALL when the frame is shorter.
HRESULT CopyIntoMemoryBuffer(SampleSlot &slot, DWORD packed)
{
    ComPtr<IMFMediaBuffer> contiguous;
    HRESULT hr = slot->ConvertToContiguousBuffer(contiguous.GetAddressOf());
    if (FAILED(hr)) return hr;
    CBufferLock in(contiguous.Get());
    hr = in.Lock();
    if (FAILED(hr)) return hr;
    // Fewer current bytes than packed means the sample holds less than one frame, so it is refused
    // and the slot keeps its sample.
    if (in.Current() < packed) return MF_E_BUFFERTOOSMALL;
    ComPtr<IMFMediaBuffer> memory;
    hr = MFCreateMemoryBuffer(packed, memory.GetAddressOf());
    if (FAILED(hr)) return hr;
    CBufferLock out(memory.Get());
    hr = out.Lock();
    if (FAILED(hr)) return hr;
    // Only the first packed bytes are kept; anything after them is dropped.
    std::memcpy(out.Data(), in.Data(), packed);
    out.Unlock();
    memory->SetCurrentLength(packed);
    ComPtr<IMFSample> sample;
    hr = MakeSampleLike(slot.Get(), memory.Get(), sample.GetAddressOf());
    if (FAILED(hr)) return hr;
    slot = sample;
    return S_OK;
}
} // namespace

HRESULT RecreateSampleBy2DBuffer(SampleSlot &slot, UINT32 width, UINT32 height, VideoFormatCode format)
{
    if (!slot) return E_POINTER;
    if (format != FMT_NV12 && format != FMT_YUY2) return MF_E_INVALIDMEDIATYPE;
    const uint64_t packed = PackedFrameBytes(format, width, height);
    if (packed == 0 || packed > kMaxReshapeFrameBytes) return E_INVALIDARG;
    ComPtr<IMFMediaBuffer> buffer;
    HRESULT hr = slot->GetBufferByIndex(0, buffer.GetAddressOf());
    if (FAILED(hr)) return hr;
    C2DLock lock;
    // A buffer without IMF2DBuffer2 has no pitch, so its bytes are copied as they stand.
    if (FAILED(buffer.As(&lock.buffer))) return CopyIntoMemoryBuffer(slot, DWORD(packed));
    hr = lock.Lock(MF2DBuffer_LockFlags_Read);
    if (FAILED(hr)) return hr;
    // The frame's rows come from its type, the plane's from the texture: a texture taller than the
    // frame (1080 rows in 1088) has its chroma after all of its rows, not after the frame's.
    UINT32 planeRows = height;
    D3D11_TEXTURE2D_DESC desc{};
    // A 2-D buffer without a texture keeps the frame height as planeRows.
    if (SUCCEEDED(GetTextureDesc(buffer.Get(), &desc))) planeRows = desc.Height;
    hr = CheckPitchedFrame(format, width, height, lock.pitch, planeRows, lock.length);
    if (FAILED(hr)) return hr;
    // The packed frame is built in the work block from ThreadWorkBlock, then copied into the new
    // 2-D buffer, which re-applies that buffer's own pitch.
    BYTE *work = ThreadWorkBlock(size_t(packed));
    if (!work) return E_OUTOFMEMORY;
    PackPitchedFrame(format, lock.start, lock.pitch, planeRows, width, height, work);
    ComPtr<IMFMediaBuffer> out;
    // The new buffer is exactly width x height of the format, so its contiguous size matches the
    // packed bytes written into it.
    hr = MFCreate2DMediaBuffer(width, height,
                               format == FMT_NV12 ? MAKEFOURCC('N', 'V', '1', '2') : MAKEFOURCC('Y', 'U', 'Y', '2'),
                               FALSE, out.GetAddressOf());
    ComPtr<IMF2DBuffer> twoD;
    if (SUCCEEDED(hr)) hr = out.As(&twoD);
    if (SUCCEEDED(hr)) hr = twoD->ContiguousCopyFrom(work, DWORD(packed));
    ComPtr<IMFSample> sample;
    if (SUCCEEDED(hr)) hr = MakeSampleLike(slot.Get(), out.Get(), sample.GetAddressOf());
    if (FAILED(hr)) return hr;
    slot = sample;
    return S_OK;
}
