/*
 * Reshapes a frame sample to a different output size. It can place a smaller picture into a larger
 * frame pre-filled with grey or zero bytes, copy an output-size picture from the front of the
 * input buffer, or fill a frame from a test YUV file. ChooseSizeAdaptation maps the input size,
 * output size and switches to one of these paths, and AdaptSampleSize dispatches to it. Each path
 * builds the output picture and wraps it through MakeOutputBuffer: a 2-D buffer when the input
 * buffer was 2-D, otherwise a pooled or plain memory buffer. The new sample from MakeSampleLike
 * then replaces the one in the caller's slot.
 */
#include "pins/sizeadapt.h"

#include <cstring>

#include "runtime/logging.h"
#include "processing/pixelhelpers.h"
#include "processing/yuvfilereader.h"
#include "pins/framepool.h"

using Microsoft::WRL::ComPtr;

namespace
{

// {3355F799-7C5C-4F57-912A-924300145513}: the frame's trace record; its first word is the number.
const GUID kFrameTraceBlobKey = {0x3355f799, 0x7c5c, 0x4f57, {0x91, 0x2a, 0x92, 0x43, 0x00, 0x14, 0x55, 0x13}};

// 0x80 in every byte gives mid-grey in both NV12 and YUY2: luma 128 with neutral chroma.
constexpr BYTE kGrey = 0x80;

DWORD FourccOf(VideoFormatCode format)
{
    return format == FMT_NV12 ? MAKEFOURCC('N', 'V', '1', '2') : MAKEFOURCC('Y', 'U', 'Y', '2');
}

// The input's bytes, locked for the scope, with the length actually written in them.
struct CInputBytes {
    ComPtr<IMFMediaBuffer> buffer;
    BYTE *data = nullptr;
    DWORD length = 0;
    bool twoD = false;
    HRESULT Open(IMFSample *sample)
    {
        HRESULT hr = sample->ConvertToContiguousBuffer(buffer.GetAddressOf());
        if (FAILED(hr) || !buffer) {
            LOG_PREFIXED("ConvertToContiguousBuffer failure, hr %#x, pInMediaBuffer %p\n", unsigned(hr),
                         static_cast<void *>(buffer.Get()));
            return FAILED(hr) ? hr : E_POINTER;
        }
        ComPtr<IMF2DBuffer2> probe;
        // The 2-D probe only chooses the kind of output buffer; the bytes themselves are read
        // through the plain Lock.
        twoD = SUCCEEDED(buffer.As(&probe));
        hr = buffer->GetCurrentLength(&length);
        // An empty buffer is refused with MF_E_BUFFERTOOSMALL because there is no frame to copy.
        if (FAILED(hr) || length == 0) {
            LOG_PREFIXED("GetCurrentLength failure, hr %#x, dwInBufLength %d\n", unsigned(hr), int(length));
            return FAILED(hr) ? hr : MF_E_BUFFERTOOSMALL;
        }
        LOG_PREFIXED("dwInBufLength:%d\n", int(length));
        DWORD max = 0;
        hr = buffer->Lock(&data, &max, nullptr);
        if (FAILED(hr) || !data) {
            LOG_PREFIXED("Lock buffer failure, hr %#x, pInBuffer %p\n", unsigned(hr), static_cast<void *>(data));
            data = nullptr;
            return FAILED(hr) ? hr : E_POINTER;
        }
        // length is capped at the locked maximum, so every read bounded by length stays inside the
        // locked block.
        if (max < length) length = max;
        LOG_PREFIXED("Lock buffer ok, pInBuffer %p\n", static_cast<void *>(data));
        return S_OK;
    }
    void Close()
    {
        if (!data) return;
        buffer->Unlock();
        // The possibly capped length is written back as the current length; nulling data makes a
        // second Close, such as the one in the destructor, a no-op.
        buffer->SetCurrentLength(length);
        data = nullptr;
        LOG_PREFIXED("Fill Buffer OK");
    }
    ~CInputBytes() { Close(); }
};

// An output buffer of `bytes` (2-D of the output size when the input was 2-D) holding `frame`.
HRESULT MakeOutputBuffer(bool twoD, UINT32 outW, UINT32 outH, VideoFormatCode format, const BYTE *frame, DWORD bytes,
                         CFrameBufferPool *pool, IMFMediaBuffer **ppBuffer)
{
    *ppBuffer = nullptr;
    if (!twoD) {
        LOG_PREFIXED("Input does not support 2D buffer, call MFCreateMemoryBuffer to create new media buffer");
        if (!pool) return MakeFilledMemoryBuffer(frame, bytes, ppBuffer);
        // A pooled block: a streaming pin reuses the same few frames.
        ComPtr<IMFMediaBuffer> buffer;
        BYTE *data = nullptr;
        HRESULT hr = pool->GetBuffer(bytes, buffer.GetAddressOf());
        if (SUCCEEDED(hr)) hr = buffer->Lock(&data, nullptr, nullptr);
        if (FAILED(hr)) return hr;
        // Exactly bytes are copied, and the current length is set to match so the buffer reports a
        // full frame.
        std::memcpy(data, frame, bytes);
        buffer->Unlock();
        buffer->SetCurrentLength(bytes);
        *ppBuffer = buffer.Detach();
        return S_OK;
    }
    LOG_PREFIXED("Input supports 2D buffer, call MFCreate2DMediaBuffer to create new media buffer");
    ComPtr<IMFMediaBuffer> buffer;
    // The 2-D buffer has the output size, and ContiguousCopyFrom expects its packed size, so bytes
    // must be the packed output frame.
    HRESULT hr = MFCreate2DMediaBuffer(outW, outH, FourccOf(format), FALSE, buffer.GetAddressOf());
    if (FAILED(hr)) {
        LOG_PREFIXED("MFCreate2DMediaBuffer Fail hr=0x%08X", unsigned(hr));
        return hr;
    }
    ComPtr<IMF2DBuffer> plain;
    hr = buffer.As(&plain);
    if (SUCCEEDED(hr)) hr = plain->ContiguousCopyFrom(frame, bytes);
    if (FAILED(hr)) return hr;
    *ppBuffer = buffer.Detach();
    return S_OK;
}

HRESULT ReplaceWith(SampleSlot &slot, IMFMediaBuffer *buffer)
{
    ComPtr<IMFSample> sample;
    // The slot takes the new sample only when MakeSampleLike succeeds; the assignment releases the
    // old one.
    HRESULT hr = MakeSampleLike(slot.Get(), buffer, sample.GetAddressOf());
    if (FAILED(hr)) return hr;
    slot = sample;
    return S_OK;
}

// Sizes of an adaptation: output frame S, input frame (both bounded), input inside output.
HRESULT CheckSizes(UINT32 inW, UINT32 inH, UINT32 outW, UINT32 outH, VideoFormatCode format, uint64_t *pOut,
                   uint64_t *pIn)
{
    if (format != FMT_NV12 && format != FMT_YUY2) return MF_E_INVALIDMEDIATYPE;
    *pOut = PackedFrameBytes(format, outW, outH);
    *pIn = PackedFrameBytes(format, inW, inH);
    // The input must fit inside the output in both directions: 1280x720 into 1920x1080 passes,
    // while 1920x1080 into 1280x720 returns E_INVALIDARG.
    if (*pOut == 0 || *pOut > kMaxReshapeFrameBytes || inW > outW || inH > outH) return E_INVALIDARG;
    return S_OK;
}

} // namespace

SizeAdaptation ChooseSizeAdaptation(UINT32 inW, UINT32 inH, UINT32 outW, UINT32 outH, const CSizeSwitches &switches)
{
    // Example: 1280x720 to 1920x1080 expands only with expandTo1080p, and to 4000x3000 only with
    // offer12MP. 1280x720 to 2560x1440 always takes Resolution, while 1920x1080 to 3840x2160 needs
    // superResolution. Every other pair is None.
    const bool in720 = inW == 1280 && inH == 720;
    if (in720 && outW == 1920 && outH == 1080 && switches.expandTo1080p) return SizeAdaptation::Expand;
    if (in720 && outW == 4000 && outH == 3000 && switches.offer12MP) return SizeAdaptation::TwelveMP;
    if ((inW == 1920 && inH == 1080 && outW == 3840 && outH == 2160 && switches.superResolution) ||
        (in720 && outW == 2560 && outH == 1440))
        return SizeAdaptation::Resolution;
    return SizeAdaptation::None;
}

namespace
{
// The input picture placed top-left in a new frame of the output size filled with `fill`; NV12
// rows copied plane by plane, or the whole input as one block when `nv12Block`.
HRESULT PlaceInput(SampleSlot &slot, UINT32 inW, UINT32 inH, UINT32 outW, UINT32 outH, VideoFormatCode outFormat,
                   CFrameBufferPool *pPool, BYTE fill, bool nv12Block)
{
    if (!slot) return E_POINTER;
    uint64_t outBytes = 0, inBytes = 0;
    HRESULT hr = CheckSizes(inW, inH, outW, outH, outFormat, &outBytes, &inBytes);
    if (FAILED(hr)) return hr;
    BYTE *frame = ThreadWorkBlock(size_t(outBytes));
    if (!frame) return E_OUTOFMEMORY;
    // The whole output is filled first, so everything outside the input picture keeps the fill
    // value.
    std::memset(frame, fill, size_t(outBytes));
    CInputBytes input;
    hr = input.Open(slot.Get());
    if (FAILED(hr)) return hr;
    // A sample shorter than its type is refused rather than copied from beyond its bytes.
    if (input.length < inBytes) return MF_E_BUFFERTOOSMALL;
    if (outFormat == FMT_NV12 && nv12Block) {
        // The block copy keeps the input's layout, so its rows stay at the input width rather than
        // being re-strided to outW.
        std::memcpy(frame, input.data, size_t(inBytes));
    } else if (outFormat == FMT_NV12) {
        // Each of the inH luma rows of inW bytes lands at stride outW. For 1280x720 into
        // 1920x1080, input chroma starts at 921,600 and output chroma at 2,073,600, and 360 chroma
        // rows of 1280 bytes follow.
        for (UINT32 r = 0; r < inH; ++r)
            std::memcpy(frame + size_t(r) * outW, input.data + size_t(r) * inW, inW);
        const BYTE *chroma = input.data + size_t(inW) * inH;
        BYTE *outChroma = frame + size_t(outW) * outH;
        for (UINT32 r = 0; r < inH / 2; ++r)
            std::memcpy(outChroma + size_t(r) * outW, chroma + size_t(r) * inW, inW);
    } else {
        // YUY2 rows are copied by CopyYUY2Image, with the output width as the destination width.
        CopyYUY2Image(input.data, int(inW), int(inH), frame, int(outW));
    }
    const bool twoD = input.twoD;
    // The input can be unlocked before the output buffer is made because the picture now lives in
    // the work block.
    input.Close();
    ComPtr<IMFMediaBuffer> buffer;
    hr = MakeOutputBuffer(twoD, outW, outH, outFormat, frame, DWORD(outBytes), pPool, buffer.GetAddressOf());
    if (FAILED(hr)) return hr;
    return ReplaceWith(slot, buffer.Get());
}
} // namespace

HRESULT ExpandSampleByResolution(SampleSlot &slot, UINT32 inW, UINT32 inH, UINT32 outW, UINT32 outH,
                                 VideoFormatCode outFormat, CFrameBufferPool *pPool)
{
    FunctionTrace trace("COutPin::ExpandSampleByResolution");
    LOG_PREFIXED("format:%#x", unsigned(outFormat));
    return PlaceInput(slot, inW, inH, outW, outH, outFormat, pPool, kGrey, false);
}

HRESULT RecreateSampleByResolution(SampleSlot &slot, UINT32 inW, UINT32 inH, UINT32 outW, UINT32 outH,
                                   VideoFormatCode outFormat, CFrameBufferPool *pPool)
{
    FunctionTrace trace("COutPin::RecreateSampleByResolution");
    LOG_PREFIXED("format:%#x", unsigned(outFormat));
    if (!slot) return E_POINTER;
    uint64_t outBytes = 0, inBytes = 0;
    HRESULT hr = CheckSizes(inW, inH, outW, outH, outFormat, &outBytes, &inBytes);
    if (FAILED(hr)) return hr;
    CInputBytes input;
    hr = input.Open(slot.Get());
    if (FAILED(hr)) return hr;
    if (input.length < outBytes) return MF_E_BUFFERTOOSMALL; // no output-size picture to take
    const bool twoD = input.twoD;
    LOG_PREFIXED("bSupport2D:%d", int(twoD));
    ComPtr<IMFMediaBuffer> buffer;
    // The source is input.data itself, so Close comes only after MakeOutputBuffer has copied from
    // it.
    hr = MakeOutputBuffer(twoD, outW, outH, outFormat, input.data, DWORD(outBytes), pPool, buffer.GetAddressOf());
    input.Close();
    if (FAILED(hr)) return hr;
    LOG_PREFIXED("Copy to OutBuffer OK");
    return ReplaceWith(slot, buffer.Get());
}

namespace
{
// Reads frame n of the test file into `frame` (at most the reader's frame size); the rest of the
// frame stays grey. False when no picture could be read.
bool ReadTestFrame(IMFSample *input, const CTestFrameSource &source, BYTE *frame, uint64_t bytes)
{
    if (!source.pReader) return false;
    UINT32 blobSize = 0;
    BYTE blob[80] = {};
    // The first 4 bytes of the trace record give the frame number; a missing or shorter blob means
    // no frame can be chosen.
    HRESULT hr = input->GetBlob(kFrameTraceBlobKey, blob, sizeof(blob), &blobSize);
    if (FAILED(hr) || blobSize < 4) {
        LOG_PREFIXED("Get Blob Fail:%#x", unsigned(FAILED(hr) ? hr : E_UNEXPECTED));
        return false;
    }
    uint32_t number = 0;
    std::memcpy(&number, blob, sizeof(number));
    std::unique_lock<std::mutex> lock;
    // The reader is locked only when a mutex is supplied, so callers sharing one reader can
    // serialise their reads.
    if (source.pLock) lock = std::unique_lock<std::mutex>(*source.pLock);
    // The smaller of the frame size and the reader's frame size is read, so neither buffer is
    // overrun.
    const uint64_t take = bytes < source.pReader->FrameSize() ? bytes : source.pReader->FrameSize();
    return source.pReader->readFrame(number, frame, take);
}
} // namespace

HRESULT RecreateSampleFor12MP(SampleSlot &slot, UINT32 width, UINT32 height, VideoFormatCode outFormat,
                              const CTestFrameSource &source, CFrameBufferPool *pPool)
{
    FunctionTrace trace("COutPin::RecreateSampleFor12MP");
    LOG_PREFIXED("format:%#x", unsigned(outFormat));
    if (!slot) return E_POINTER;
    if (outFormat != FMT_NV12 && outFormat != FMT_YUY2) return MF_E_INVALIDMEDIATYPE;
    // Example: 4000x3000 packs to 18,000,000 bytes as NV12 and 24,000,000 as YUY2.
    const uint64_t bytes = PackedFrameBytes(outFormat, width, height);
    if (bytes == 0 || bytes > kMaxReshapeFrameBytes) return E_INVALIDARG;
    ComPtr<IMFMediaBuffer> inBuffer;
    HRESULT hr = slot->ConvertToContiguousBuffer(inBuffer.GetAddressOf());
    if (FAILED(hr) || !inBuffer) {
        LOG_PREFIXED("ConvertToContiguousBuffer failure, hr %#x", unsigned(hr));
        return FAILED(hr) ? hr : E_POINTER;
    }
    ComPtr<IMF2DBuffer2> probe;
    const bool twoD = SUCCEEDED(inBuffer.As(&probe));
    LOG_PREFIXED("bSupport2D:%d", int(twoD));
    // The picture is made packed and grey first, so an unread or short test frame leaves no
    // uninitialised bytes behind.
    BYTE *frame = ThreadWorkBlock(size_t(bytes));
    if (!frame) return E_OUTOFMEMORY;
    std::memset(frame, kGrey, size_t(bytes));
    // The result is ignored: an unread frame leaves the grey picture in place, and that picture is
    // still delivered.
    ReadTestFrame(slot.Get(), source, frame, bytes);
    ComPtr<IMFMediaBuffer> buffer;
    hr = MakeOutputBuffer(twoD, width, height, outFormat, frame, DWORD(bytes), pPool, buffer.GetAddressOf());
    if (FAILED(hr)) return hr;
    LOG_PREFIXED("Copy to OutBuffer OK");
    return ReplaceWith(slot, buffer.Get());
}

HRESULT ExpandSampleByResolutionForAIDeblur(SampleSlot &slot, UINT32 inW, UINT32 inH, UINT32 outW, UINT32 outH,
                                            VideoFormatCode outFormat)
{
    // No grey fill here; what the input does not cover is cleared instead of left unwritten.
    return PlaceInput(slot, inW, inH, outW, outH, outFormat, nullptr, 0, true);
}

HRESULT AdaptSampleSize(SampleSlot &slot, UINT32 inW, UINT32 inH, UINT32 outW, UINT32 outH, VideoFormatCode outFormat,
                        const CSizeSwitches &switches, const CTestFrameSource &source, CFrameBufferPool *pPool)
{
    switch (ChooseSizeAdaptation(inW, inH, outW, outH, switches)) {
    case SizeAdaptation::Expand:
        return ExpandSampleByResolution(slot, inW, inH, outW, outH, outFormat, pPool);
    case SizeAdaptation::TwelveMP:
        // This path takes only the output size; from the input it uses just the trace record and
        // the kind of buffer.
        return RecreateSampleFor12MP(slot, outW, outH, outFormat, source, pPool);
    case SizeAdaptation::Resolution:
        return RecreateSampleByResolution(slot, inW, inH, outW, outH, outFormat, pPool);
    case SizeAdaptation::None:
        break;
    }
    // S_FALSE tells the caller that no adaptation applies and that the slot is unchanged.
    return S_FALSE;
}
