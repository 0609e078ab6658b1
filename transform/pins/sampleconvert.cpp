/*
 * Converts the frame in one sample from the source media type's format and size to the
 * destination's and puts the result back into that sample. ConvertSampleFormat takes an output
 * block from the pin's pool or this thread's work blocks, locks the source through CSourceLock,
 * updates the JPEG restart state, then resizes, expands in place or uses the converter table, and
 * hands the frame to WriteBack. S_FALSE leaves the sample as it was.
 */
#include "pins/sampleconvert.h"

#include <cstring>

#include "runtime/logging.h"
#include "processing/privacypicture_fit.h"
#include "pins/framepool.h"
#include "pins/reshapecommon.h"

using Microsoft::WRL::ComPtr;

namespace
{

struct CTypeInfo {
    GUID subtype = GUID_NULL;
    UINT32 width = 0;
    UINT32 height = 0;
    VideoFormatCode code = FMT_UNKNOWN;
};

CTypeInfo ReadType(IMFMediaType *type)
{
    CTypeInfo info;
    // A failed subtype read leaves FMT_UNKNOWN, which the caller treats as nothing to convert; a
    // failed size read leaves 0, which the caller's size bound rejects.
    if (!type || FAILED(type->GetGUID(MF_MT_SUBTYPE, &info.subtype))) return info;
    GetFrameSize(type, &info.width, &info.height);
    info.code = SubtypeToFormatCode(info.subtype);
    return info;
}

// The locked source: a 2-D buffer through Lock2D, else the plain buffer with the stride of the
// source format.
struct CSourceLock {
    ComPtr<IMFMediaBuffer> buffer;
    ComPtr<IMF2DBuffer> twoD;
    BYTE *data = nullptr;
    DWORD length = 0; // current length L
    DWORD max = 0;
    LONG stride = 0;
    HRESULT Open(IMFSample *sample, const CTypeInfo &source)
    {
        // Any failure returns S_FALSE, which the caller treats as leaving the sample unconverted.
        if (FAILED(sample->ConvertToContiguousBuffer(buffer.GetAddressOf())) || !buffer) return S_FALSE;
        if (FAILED(buffer->GetCurrentLength(&length))) return S_FALSE;
        buffer->GetMaxLength(&max);
        if (SUCCEEDED(buffer.As(&twoD))) {
            if (FAILED(twoD->Lock2D(&data, &stride))) {
                twoD.Reset();
                return S_FALSE;
            }
            return S_OK;
        }
        if (length == 0) return S_FALSE;
        if (FAILED(buffer->Lock(&data, &max, nullptr)) || !data) return S_FALSE;
        // Length is clamped to the locked room. The stride comes from the subtype's FOURCC and the
        // source width; MJPG and H.264 keep stride 0.
        if (length > max) length = max;
        // Compressed frames have no row stride.
        if (source.code != FMT_MJPG && source.code != FMT_H264 &&
            FAILED(MFGetStrideForBitmapInfoHeader(source.subtype.Data1, source.width, &stride))) {
            Close(length);
            return S_FALSE;
        }
        return S_OK;
    }
    void Close(DWORD newLength)
    {
        // Nulling data makes a second Close do nothing. A 2-D buffer keeps its current length;
        // only a plain buffer gets newLength.
        if (!data) return;
        if (twoD) {
            twoD->Unlock2D();
        } else {
            buffer->Unlock();
            buffer->SetCurrentLength(newLength);
        }
        data = nullptr;
    }
};

// Learns or reuses the restart interval, as the converters hand it on.
void RestartBookkeeping(const CTypeInfo &src, const CTypeInfo &dst, const CSourceLock &lock, CConvertContext &ctx)
{
    if (!ctx.pPin || !ctx.pDevice) return;
    CPinJpegRestart &pin = *ctx.pPin;
    CDeviceJpegRestart &device = *ctx.pDevice;
    if (src.code == FMT_MJPG && dst.code == FMT_MJPG) {
        // A device-wide recheck request is consumed here and resets both pin and device to
        // unknown, so this frame is scanned again.
        if (device.m_bRestartRecheck.exchange(0) != 0) {
            pin.m_jpegRestartState.store(kJpegRestartUnknown);
            device.m_devJpegRestartState.store(kJpegRestartUnknown);
        }
        if (pin.m_jpegRestartState.load() == kJpegRestartUnknown) {
            uint32_t interval = uint32_t(pin.m_jpegRestartParam.load());
            // Scans this frame for restart markers, starting from the pin's stored parameter, and
            // records the result for both pin and device.
            const bool found = CheckJpegRestartMarker(nullptr, lock.data, int32_t(lock.length), &interval);
            StoreJpegRestart(found, interval, pin, device);
        } else {
            pin.m_jpegRestartParam.store(device.m_devJpegRestartInterval.load());
        }
        return;
    }
    pin.m_jpegRestartParam.store(device.m_devJpegRestartInterval.load());
    if (dst.code == FMT_MJPG) return;
    // With a non-MJPG destination and the hardware decoder ready, the low 16 bits of the source
    // stride go to bits 16..31 (stride 1280 gives 1280 << 16); otherwise 0.
    pin.m_jpegRestartParam.store(ctx.hwDecoderReady ? uint64_t(uint16_t(int16_t(lock.stride))) << 16 : 0);
}

// Table road; MJPG to RGB24 goes through YUY2 when it has no entry of its own.
bool ConvertByTable(const CTypeInfo &src, const CTypeInfo &dst, const CSourceLock &lock, CConvertContext &ctx,
                    BYTE *frame, BYTE *work, UINT32 *length)
{
    // Read once so both steps of the two-step road see the same restart state; both are 0 without
    // a pin.
    const UINT32 state = ctx.pPin ? ctx.pPin->m_jpegRestartState.load() : 0;
    const UINT64 param = ctx.pPin ? ctx.pPin->m_jpegRestartParam.load() : 0;
    if (FormatConverterFn direct = FindFormatConverter(src.code, dst.code))
        return direct(lock.data, dst.width, dst.height, lock.length, frame, length, state, param) != 0;
    if (src.code != FMT_MJPG || dst.code != FMT_RGB24 || !work) return false;
    FormatConverterFn toYuy2 = FindFormatConverter(FMT_MJPG, FMT_YUY2);
    FormatConverterFn toRgb = FindFormatConverter(FMT_YUY2, FMT_RGB24);
    if (!toYuy2 || !toRgb) return false;
    if (!toYuy2(lock.data, dst.width, dst.height, lock.length, frame, length, state, param)) return false;
    // The second step writes into frame, so its YUY2 input is first copied aside into the work
    // block; blockBytes at 3 bytes per pixel holds the 2-byte YUY2 frame.
    std::memcpy(work, frame, *length);
    return toRgb(work, dst.width, dst.height, *length, frame, length, state, param) != 0;
}

// Puts the converted frame into the sample: a pooled buffer replaces the sample's, or the bytes
// go back over the locked buffer (row-wise at a 2-D buffer's pitch, bounded by its room).
HRESULT WriteBack(IMFSample *sample, CSourceLock &lock, const CTypeInfo &dst, IMFMediaBuffer *pooled, const BYTE *frame,
                  UINT32 length)
{
    if (pooled) {
        // The source keeps its own length; the pooled buffer, already unlocked by the caller,
        // replaces every buffer of the sample.
        lock.Close(lock.length);
        HRESULT hr = pooled->SetCurrentLength(length);
        if (SUCCEEDED(hr)) hr = sample->RemoveAllBuffers();
        if (SUCCEEDED(hr)) hr = sample->AddBuffer(pooled);
        return hr;
    }
    const uint64_t packedRow = dst.code == FMT_NV12 ? dst.width : uint64_t(dst.width) * (dst.code == FMT_RGB24 ? 3 : 2);
    // A 2-D pitch that differs from the packed row, such as NV12 640 wide at pitch 704, needs
    // row-wise unpacking; CheckPitchedFrame accepts only NV12 and YUY2, so RGB24 at such a pitch
    // fails.
    if (lock.twoD && uint64_t(lock.stride) != packedRow) {
        if (FAILED(CheckPitchedFrame(dst.code, dst.width, dst.height, lock.stride, dst.height, lock.max)) ||
            length < PackedFrameBytes(dst.code, dst.width, dst.height)) {
            lock.Close(lock.length);
            return E_FAIL;
        }
        UnpackToPitchedFrame(dst.code, frame, dst.width, dst.height, lock.data, lock.stride, dst.height);
        lock.Close(length);
        return S_OK;
    }
    if (length > lock.max) {
        lock.Close(lock.length);
        return E_FAIL; // the caller guarantees room; a short buffer gets nothing half written
    }
    std::memcpy(lock.data, frame, length);
    lock.Close(length);
    return S_OK;
}

} // namespace

HRESULT ConvertSampleFormat(IMFSample *pSample, IMFMediaType *pSourceType, IMFMediaType *pDestinationType,
                            CConvertContext &context)
{
    FunctionTrace trace("COutPin::ConvertSampleFormat");
    const CTypeInfo src = ReadType(pSourceType), dst = ReadType(pDestinationType);
    if (src.code == FMT_UNKNOWN || dst.code == FMT_UNKNOWN || !pSample) return S_FALSE;
    // Three bytes per pixel is the largest packed size (RGB24), so one block fits any destination
    // format.
    const uint64_t blockBytes = uint64_t(dst.width) * dst.height * 3;
    if (blockBytes == 0 || blockBytes > kMaxReshapeFrameBytes) return S_FALSE;

    // The converted frame's block: a pooled buffer (swapped in afterwards) or this thread's block.
    ComPtr<IMFMediaBuffer> pooled;
    BYTE *frame = nullptr;
    if (context.pPool && SUCCEEDED(context.pPool->GetBuffer(DWORD(blockBytes), pooled.GetAddressOf())))
        pooled->Lock(&frame, nullptr, nullptr);
    // No pool, no pooled buffer or a failed lock: the frame goes to this thread's slot 1 block
    // instead.
    if (!frame) {
        pooled.Reset();
        frame = ThreadWorkBlock(size_t(blockBytes), 1);
    }
    const bool twoStep = src.code == FMT_MJPG && dst.code == FMT_RGB24;
    BYTE *work = twoStep ? ThreadWorkBlock(size_t(blockBytes), 2) : nullptr;
    LogPrint("allocate pRMFBuffer:%p, pIsWorkBuffer:%p, pFrameBuf:%p\n", nullptr, static_cast<void *>(work),
             static_cast<void *>(frame));
    if (!frame || (twoStep && !work)) return S_FALSE;

    CSourceLock lock;
    if (lock.Open(pSample, src) != S_OK) return S_FALSE;
    RestartBookkeeping(src, dst, lock, context);

    UINT32 length = lock.length;
    bool produced = false;
    const uint32_t kind = context.privacyPictureKind;
    // A size change, or a privacy picture kind other than 0, 2 or 4, goes through
    // ResizePrivacyImage, which handles format and size together.
    if (src.width != dst.width || src.height != dst.height || (kind != 0 && kind != 2 && kind != 4)) {
        produced = ResizePrivacyImage(lock.data, src.width, src.height, UINT32(src.code), frame, size_t(blockBytes),
                                      dst.width, dst.height, UINT32(dst.code), 0, &length, 0, 0, 0) != FALSE;
    } else if (IsEqualGUID(src.subtype, dst.subtype)) {
        const uint64_t pixels = uint64_t(src.width) * src.height;
        // The same subtype needs work only when a YUY2 frame holds one byte per pixel: 640 x 480
        // with 307200 bytes becomes 614400, each byte as luma with neutral chroma 0x80.
        if (src.code != FMT_YUY2 || lock.length != pixels) {
            lock.Close(lock.length);
            return S_OK; // already in the destination form
        }
        for (uint64_t i = 0; i < pixels; ++i) {
            frame[2 * i] = lock.data[i];
            frame[2 * i + 1] = 0x80;
        }
        length = UINT32(pixels * 2);
        produced = true;
    } else {
        produced = ConvertByTable(src, dst, lock, context, frame, work, &length);
    }
    if (!produced || length > blockBytes) {
        lock.Close(lock.length);
        return E_FAIL;
    }
    // Unlocked before WriteBack adds it to the sample.
    if (pooled) pooled->Unlock();
    return WriteBack(pSample, lock, dst, pooled.Get(), frame, length);
}
