/*
 * Small Media Foundation helpers for the reshaping units: reading a type's frame size and format
 * code, wrapping new bytes in a memory buffer or a sample that copies another sample's attributes,
 * and moving NV12 or YUY2 frames between pitched layouts and tightly packed rows. PackPitchedFrame
 * and UnpackToPitchedFrame check no bounds themselves, so CheckPitchedFrame must pass first.
 * ThreadWorkBlock keeps three reusable scratch blocks per thread.
 */
#include "pins/reshapecommon.h"

#include "pins/framepool.h"

#include <cstring>
#include <new>
#include <vector>

using Microsoft::WRL::ComPtr;

HRESULT GetFrameSize(IMFMediaType *pType, UINT32 *pWidth, UINT32 *pHeight)
{
    *pWidth = 0;
    *pHeight = 0;
    // The outputs were zeroed first, so a null type or a missing attribute leaves 0 x 0.
    if (!pType) return E_POINTER;
    return MFGetAttributeSize(pType, MF_MT_FRAME_SIZE, pWidth, pHeight);
}

VideoFormatCode GetFormatCode(IMFMediaType *pType)
{
    GUID subtype = GUID_NULL;
    if (!pType || FAILED(pType->GetGUID(MF_MT_SUBTYPE, &subtype))) return FMT_UNKNOWN;
    return SubtypeToFormatCode(subtype);
}

HRESULT MakeSampleLike(IMFSample *from, IMFMediaBuffer *buffer, IMFSample **ppSample)
{
    *ppSample = nullptr;
    ComPtr<IMFSample> sample;
    HRESULT hr = MFCreateSample(sample.GetAddressOf());
    if (SUCCEEDED(hr)) hr = sample->AddBuffer(buffer);
    if (SUCCEEDED(hr)) hr = from->CopyAllItems(sample.Get());
    if (FAILED(hr)) return hr;
    LONGLONG value = 0;
    // Time and duration are copied only when the source has them, and failing to set them does not
    // fail the call.
    if (SUCCEEDED(from->GetSampleTime(&value))) sample->SetSampleTime(value);
    if (SUCCEEDED(from->GetSampleDuration(&value))) sample->SetSampleDuration(value);
    *ppSample = sample.Detach();
    return S_OK;
}

HRESULT MakeFilledMemoryBuffer(const BYTE *data, DWORD bytes, IMFMediaBuffer **ppBuffer)
{
    *ppBuffer = nullptr;
    ComPtr<IMFMediaBuffer> buffer;
    HRESULT hr = MFCreateMemoryBuffer(bytes, buffer.GetAddressOf());
    if (FAILED(hr)) return hr;
    CBufferLock lock(buffer.Get());
    hr = lock.Lock();
    if (FAILED(hr)) return hr;
    std::memcpy(lock.Data(), data, bytes);
    // Unlocked before setting the length; on an early return the CBufferLock destructor unlocks
    // instead.
    lock.Unlock();
    hr = buffer->SetCurrentLength(bytes);
    if (FAILED(hr)) return hr;
    *ppBuffer = buffer.Detach();
    return S_OK;
}

namespace
{
uint64_t RowBytes(VideoFormatCode format, UINT32 width)
{
    // An NV12 luma row holds one byte per pixel and its interleaved chroma row is also width
    // bytes; YUY2 holds two bytes per pixel.
    return format == FMT_YUY2 ? uint64_t(width) * 2 : uint64_t(width);
}
} // namespace

HRESULT CheckPitchedFrame(VideoFormatCode format, UINT32 width, UINT32 height, int64_t pitch, UINT32 planeRows,
                          uint64_t length)
{
    if (format != FMT_NV12 && format != FMT_YUY2) return MF_E_INVALIDMEDIATYPE;
    if (width == 0 || height == 0) return E_INVALIDARG;
    const uint64_t row = RowBytes(format, width);
    if (pitch < 0 || uint64_t(pitch) < row) return E_INVALIDARG;
    // The last row needs only its own bytes, not a whole pitch: YUY2 640 x 480 at pitch 1280 needs
    // 1280 x 479 + 1280 = 614400.
    uint64_t needed = uint64_t(pitch) * (height - 1) + row;
    if (format == FMT_NV12) {
        if (planeRows < height) return E_INVALIDARG;
        const UINT32 chromaRows = height / 2;
        // Chroma starts planeRows pitches in: NV12 640 x 480 at pitch 704 with planeRows 480 needs
        // 704 x 719 + 640 = 506816. A frame of height 1 has no chroma row to check.
        if (chromaRows) needed = uint64_t(pitch) * (uint64_t(planeRows) + chromaRows - 1) + row;
    }
    return needed <= length ? S_OK : MF_E_BUFFERTOOSMALL;
}

void PackPitchedFrame(VideoFormatCode format, const BYTE *src, int64_t pitch, UINT32 planeRows, UINT32 width,
                      UINT32 height, BYTE *dst)
{
    const size_t row = size_t(RowBytes(format, width));
    // memmove because dst may be src; since pitch is at least a row, writing packed row r never
    // reaches a source row not yet read.
    for (UINT32 r = 0; r < height; ++r)
        std::memmove(dst + size_t(r) * row, src + size_t(r) * size_t(pitch), row);
    if (format != FMT_NV12) return;
    const BYTE *chroma = src + size_t(pitch) * planeRows;
    BYTE *out = dst + size_t(width) * height;
    for (UINT32 r = 0; r < height / 2; ++r)
        std::memmove(out + size_t(r) * width, chroma + size_t(r) * size_t(pitch), width);
}

void UnpackToPitchedFrame(VideoFormatCode format, const BYTE *src, UINT32 width, UINT32 height, BYTE *dst,
                          int64_t pitch, UINT32 planeRows)
{
    const size_t row = size_t(RowBytes(format, width));
    for (UINT32 r = 0; r < height; ++r)
        std::memcpy(dst + size_t(r) * size_t(pitch), src + size_t(r) * row, row);
    if (format != FMT_NV12) return;
    const BYTE *chroma = src + size_t(width) * height;
    BYTE *out = dst + size_t(pitch) * planeRows;
    for (UINT32 r = 0; r < height / 2; ++r)
        std::memcpy(out + size_t(r) * size_t(pitch), chroma + size_t(r) * width, width);
}

BYTE *ThreadWorkBlock(size_t bytes, int slot)
{
    thread_local std::vector<BYTE> blocks[3];
    // A slot outside 0..2 falls back to 0. A block only grows, so the pointer stays valid until a
    // larger request for the same slot on this thread; on bad_alloc null is returned.
    std::vector<BYTE> &block = blocks[slot < 0 || slot > 2 ? 0 : slot];
    try {
        if (block.size() < bytes) {
            block.resize(bytes);
            ++g_reshapePixelAllocations;
        }
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    return block.data();
}
