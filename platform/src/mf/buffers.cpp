// Memory buffers, pitched 2-D buffers and the image-geometry helpers.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include <mfapi.h>
#include <platform/mf.h>

#include "attributes.h"
#include "formats.h"
#include <wrl/implements.h>

#ifndef ERROR_ARITHMETIC_OVERFLOW
// Error code used for the overflow results of the image-size helpers below.
#define ERROR_ARITHMETIC_OVERFLOW 534L
#endif

namespace
{
// Row alignment used when a 2-D buffer is created without an explicit pitch. It is shared by all
// threads, hence atomic.
std::atomic<DWORD> g_pitchAlignment{1};
}

namespace platform
{
void SetMf2DPitchAlignment(DWORD bytes)
{
    // Zero would break the round-up division in C2DBuffer::Create, so it becomes 1, meaning no
    // padding.
    g_pitchAlignment = bytes ? bytes : 1;
}
DWORD GetMf2DPitchAlignment()
{
    return g_pitchAlignment;
}
} // namespace platform

namespace mfimpl
{

using Microsoft::WRL::ChainInterfaces;
using Microsoft::WRL::RuntimeClass;

// Maps a FOURCC or numeric format code to its layout kind, the bytes per pixel of its first plane,
// and whether it is RGB. Unknown codes return false and leave info untouched.
bool LookupFormat(DWORD code, FormatInfo *info)
{
    switch (code) {
    case MAKEFOURCC('Y', 'U', 'Y', '2'):
    case MAKEFOURCC('U', 'Y', 'V', 'Y'):
    case MAKEFOURCC('Y', 'V', 'Y', 'U'):
        *info = {FormatInfo::Packed, 2, false};
        return true;
    case MAKEFOURCC('A', 'Y', 'U', 'V'):
        *info = {FormatInfo::Packed, 4, false};
        return true;
    case MAKEFOURCC('N', 'V', '1', '2'):
        *info = {FormatInfo::SemiPlanar420, 1, false};
        return true;
    case MAKEFOURCC('I', '4', '2', '0'):
    case MAKEFOURCC('I', 'Y', 'U', 'V'):
    case MAKEFOURCC('Y', 'V', '1', '2'):
        *info = {FormatInfo::Planar420, 1, false};
        return true;
    case 21: // ARGB32
    case 22: // RGB32
        *info = {FormatInfo::Packed, 4, true};
        return true;
    case 20:
        *info = {FormatInfo::Packed, 3, true};
        return true; // RGB24
    case 23:         // RGB565
    case 24:         // RGB555
        *info = {FormatInfo::Packed, 2, true};
        return true;
    case 41:
        *info = {FormatInfo::Packed, 1, true};
        return true; // RGB8
    case 50:
        *info = {FormatInfo::Packed, 1, false};
        return true; // L8
    case 80:         // D16
    case 81:         // L16
        *info = {FormatInfo::Packed, 2, false};
        return true;
    default:
        return false;
    }
}

// Bytes of one frame with tightly packed rows. YUY2 width 3 gives a row of (3+1)/2*4 = 8; RGB24
// width 3 gives 9, rounded to 12 when alignRgb is set. NV12 4x3 is 4*3 + 4*2 = 20, and I420 5x3 is
// 5*3 + 2*3*2 = 27.
UINT64 PackedFrameBytes(const FormatInfo &info, UINT64 width, UINT64 height, bool alignRgb)
{
    UINT64 row = width * info.bytesPerPixel;
    if (info.kind == FormatInfo::Packed && info.bytesPerPixel == 2 && !info.rgb) row = ((width + 1) / 2) * 4;
    // Only RGB rows are padded to four bytes, and only when alignRgb asks for it.
    if (alignRgb && info.rgb) row = (row + 3) & ~UINT64(3);
    switch (info.kind) {
    case FormatInfo::Packed:
        return row * height;
    case FormatInfo::SemiPlanar420:
        return row * height + row * ((height + 1) / 2);
    case FormatInfo::Planar420:
        // The two chroma planes use half the width rather than the luma row, so alignRgb never
        // affects them.
        return row * height + 2 * ((width + 1) / 2) * ((height + 1) / 2);
    }
    // Reached only for a kind outside the three handled above.
    return 0;
}

namespace
{

// posix_memalign needs an alignment of at least pointer size. A zero size is raised to 1 so an
// empty buffer still gets an allocation, released later with std::free.
BYTE *AlignedAlloc(size_t bytes, size_t alignment)
{
    if (alignment < sizeof(void *)) alignment = sizeof(void *);
    void *p = nullptr;
    if (posix_memalign(&p, alignment, bytes ? bytes : 1) != 0) return nullptr;
    return static_cast<BYTE *>(p);
}

// The length accessors of both buffer kinds: a current length never passes the maximum.
HRESULT ReportLength(DWORD length, DWORD *pcb)
{
    if (!pcb) return E_POINTER;
    *pcb = length;
    return S_OK;
}
HRESULT StoreLength(std::atomic<DWORD> &current, DWORD cb, DWORD maxLength)
{
    // Example: with a maximum of 100, a current length of 100 is accepted and 101 gives
    // E_INVALIDARG.
    if (cb > maxLength) return E_INVALIDARG;
    current = cb;
    return S_OK;
}

// Flat buffer owning one aligned block. Locks only count and never block, so several Lock calls
// may be outstanding at once.
class CMemoryBuffer final : public RuntimeClass<IMFMediaBuffer>
{
  public:
    CMemoryBuffer(BYTE *data, DWORD maxLength) : m_data(data), m_maxLength(maxLength) {}
    // Matches the posix_memalign allocation made by AlignedAlloc.
    ~CMemoryBuffer() override { std::free(m_data); }

    STDMETHODIMP Lock(BYTE **ppbBuffer, DWORD *pcbMaxLength, DWORD *pcbCurrentLength) override
    {
        if (!ppbBuffer) return E_POINTER;
        // Every Lock returns the same pointer; the count only tracks the matching Unlock calls.
        ++m_locks;
        *ppbBuffer = m_data;
        if (pcbMaxLength) *pcbMaxLength = m_maxLength;
        if (pcbCurrentLength) *pcbCurrentLength = m_currentLength;
        return S_OK;
    }
    STDMETHODIMP Unlock() override
    {
        LONG expected = m_locks.load();
        // Decrements only while the count is positive, retrying if another thread changed it. A
        // surplus Unlock therefore never drives the count negative and reports MF_E_INVALIDREQUEST
        // instead.
        while (expected > 0 && !m_locks.compare_exchange_weak(expected, expected - 1)) {
        }
        return expected > 0 ? S_OK : MF_E_INVALIDREQUEST;
    }
    STDMETHODIMP GetCurrentLength(DWORD *pcb) override { return ReportLength(m_currentLength, pcb); }
    STDMETHODIMP SetCurrentLength(DWORD cb) override { return StoreLength(m_currentLength, cb, m_maxLength); }
    STDMETHODIMP GetMaxLength(DWORD *pcb) override { return ReportLength(m_maxLength, pcb); }

  private:
    BYTE *m_data;
    DWORD m_maxLength;
    // Starts at zero; the caller sets how much of the buffer holds data.
    std::atomic<DWORD> m_currentLength{0};
    std::atomic<LONG> m_locks{0};
};

// Position and shape of one plane within the pitched allocation.
struct Plane {
    size_t offset;   // in the pitched memory
    size_t pitch;    // bytes between rows in the pitched memory
    size_t rowBytes; // bytes of pixel data per row
    size_t rows;
};

// A frame in pitched memory: the plain Lock gives a packed view (a copy when rows are padded),
// Lock2D the rows themselves.
class C2DBuffer final : public RuntimeClass<IMFMediaBuffer, ChainInterfaces<IMF2DBuffer2, IMF2DBuffer>>
{
  public:
    // Lays out the planes of a width by height frame, allocates them as one 64-byte-aligned block
    // and returns the buffer. Example: NV12 5x3 with pitch alignment 16 gets pitch 16, a luma
    // plane at offset 0 with 3 rows and a chroma plane at offset 48 with 2 rows, so total is 80
    // and the contiguous length is 25.
    static HRESULT Create(DWORD width, DWORD height, DWORD fourcc, BOOL bottomUp, DWORD pitch, DWORD planeRows,
                          IMFMediaBuffer **out)
    {
        FormatInfo info;
        if (!LookupFormat(fourcc, &info)) return MF_E_INVALIDMEDIATYPE;
        if (width == 0 || height == 0) return E_INVALIDARG;
        UINT64 rowBytes = UINT64(width) * info.bytesPerPixel;
        // Same pair rounding as PackedFrameBytes for two-byte YUV.
        if (info.kind == FormatInfo::Packed && info.bytesPerPixel == 2 && !info.rgb)
            rowBytes = ((width + 1ull) / 2) * 4;
        // A pitch of 0 means the row rounded up to the global alignment, so a 10-byte row with
        // alignment 16 gets pitch 16.
        if (pitch == 0) {
            UINT64 align = platform::GetMf2DPitchAlignment();
            pitch = DWORD((rowBytes + align - 1) / align * align);
        }
        if (pitch < rowBytes) return E_INVALIDARG;
        // planeRows is the number of luma rows allocated. Any rows beyond height are padding
        // before the chroma planes and are not part of the frame.
        if (planeRows < height) planeRows = height;
        std::vector<Plane> planes;
        UINT64 total = 0;
        UINT64 contiguous = 0;
        // Each plane starts where the previous allocation ended. total grows by the allocated
        // rows, contiguous by the pixel bytes only.
        auto add = [&](UINT64 p, UINT64 rb, UINT64 rows, UINT64 allocRows) {
            planes.push_back({size_t(total), size_t(p), size_t(rb), size_t(rows)});
            total += p * allocRows;
            contiguous += rb * rows;
        };
        add(pitch, rowBytes, height, planeRows);
        UINT64 chromaRows = (height + 1ull) / 2;
        if (info.kind == FormatInfo::SemiPlanar420) {
            add(pitch, rowBytes, chromaRows, chromaRows);
        } else if (info.kind == FormatInfo::Planar420) {
            // Planar 4:2:0 has two chroma planes, each with half the pitch and half the width,
            // rounded up.
            UINT64 cp = (pitch + 1ull) / 2, crb = (width + 1ull) / 2;
            add(cp, crb, chromaRows, chromaRows);
            add(cp, crb, chromaRows, chromaRows);
        }
        // Both lengths are reported as DWORDs, so sizes beyond 32 bits are rejected before
        // allocating.
        if (total > 0xFFFFFFFFull || contiguous > 0xFFFFFFFFull) return E_INVALIDARG;
        BYTE *mem = AlignedAlloc(size_t(total), 64);
        if (!mem) return E_OUTOFMEMORY;
        auto *buffer = new (std::nothrow) C2DBuffer(mem, DWORD(total), DWORD(contiguous), std::move(planes),
                                                    info.kind == FormatInfo::Packed && bottomUp);
        if (!buffer) {
            std::free(mem);
            return E_OUTOFMEMORY;
        }
        *out = static_cast<IMFMediaBuffer *>(buffer);
        return S_OK;
    }

    ~C2DBuffer() override
    {
        std::free(m_data);
        // m_copy is null unless a padded buffer was locked with Lock, and std::free accepts null.
        std::free(m_copy);
    }

    // IMFMediaBuffer
    STDMETHODIMP Lock(BYTE **ppbBuffer, DWORD *pcbMaxLength, DWORD *pcbCurrentLength) override
    {
        if (!ppbBuffer) return E_POINTER;
        std::lock_guard<std::mutex> lock(m_lock);
        // When rows and planes are packed, the memory already is the contiguous layout and is
        // handed out directly.
        if (IsPacked()) {
            ++m_locks;
            *ppbBuffer = m_data;
        } else {
            // Padded rows: hand out a packed copy, written back at the last Unlock.
            if (m_locks2D) return MF_E_INVALIDREQUEST;
            // Only the first of nested Lock calls fills the copy; later ones share it. The copy's
            // memory is kept for reuse after unlocking.
            if (m_locks == 0) {
                if (!m_copy) m_copy = AlignedAlloc(m_contiguous, 64);
                if (!m_copy) return E_OUTOFMEMORY;
                CopyOut(m_copy);
            }
            ++m_locks;
            *ppbBuffer = m_copy;
        }
        if (pcbMaxLength) *pcbMaxLength = m_contiguous;
        if (pcbCurrentLength) *pcbCurrentLength = m_currentLength;
        return S_OK;
    }
    STDMETHODIMP Unlock() override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_locks == 0) return MF_E_INVALIDREQUEST;
        // The last Unlock writes the packed copy back into the pitched rows, so changes reach the
        // real memory only then.
        if (--m_locks == 0 && !IsPacked()) CopyIn(m_copy);
        return S_OK;
    }
    STDMETHODIMP GetCurrentLength(DWORD *pcb) override { return ReportLength(m_currentLength, pcb); }
    STDMETHODIMP SetCurrentLength(DWORD cb) override { return StoreLength(m_currentLength, cb, m_contiguous); }
    STDMETHODIMP GetMaxLength(DWORD *pcb) override { return ReportLength(m_contiguous, pcb); }

    // IMF2DBuffer
    STDMETHODIMP Lock2D(BYTE **ppbScanline0, LONG *plPitch) override
    {
        // Lock2DSize with read-write access and no buffer start or length requested.
        return Lock2DSize(MF2DBuffer_LockFlags_ReadWrite, ppbScanline0, plPitch, nullptr, nullptr);
    }
    STDMETHODIMP Unlock2D() override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_locks2D == 0) return MF_E_INVALIDREQUEST;
        --m_locks2D;
        return S_OK;
    }
    STDMETHODIMP GetScanline0AndPitch(BYTE **pbScanline0, LONG *plPitch) override
    {
        if (!pbScanline0 || !plPitch) return E_POINTER;
        std::lock_guard<std::mutex> lock(m_lock);
        // Valid only while a Lock2D is held.
        if (m_locks2D == 0) return MF_E_INVALIDREQUEST;
        Scanline0(pbScanline0, plPitch);
        return S_OK;
    }
    STDMETHODIMP IsContiguousFormat(BOOL *pf) override
    {
        if (!pf) return E_POINTER;
        *pf = IsPacked();
        return S_OK;
    }
    STDMETHODIMP GetContiguousLength(DWORD *pcb) override { return ReportLength(m_contiguous, pcb); }
    STDMETHODIMP ContiguousCopyTo(BYTE *pbDest, DWORD cbDest) override
    {
        if (!pbDest) return E_POINTER;
        // The size is checked before locking; the destination needs at least the contiguous
        // length.
        if (cbDest < m_contiguous) return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(m_lock);
        CopyOut(pbDest);
        return S_OK;
    }
    STDMETHODIMP ContiguousCopyFrom(const BYTE *pbSrc, DWORD cbSrc) override
    {
        if (!pbSrc) return E_POINTER;
        if (cbSrc < m_contiguous) return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(m_lock);
        CopyIn(pbSrc);
        // A packed copy handed out by Lock would overwrite this at Unlock; refresh it.
        if (m_locks && !IsPacked()) std::memcpy(m_copy, pbSrc, m_contiguous);
        return S_OK;
    }

    // IMF2DBuffer2
    STDMETHODIMP Lock2DSize(MF2DBuffer_LockFlags flags, BYTE **ppbScanline0, LONG *plPitch, BYTE **ppbBufferStart,
                            DWORD *pcbBufferLength) override
    {
        // The scanline and pitch outputs are required; the start and length outputs are optional.
        if (!ppbScanline0 || !plPitch) return E_POINTER;
        if (flags != MF2DBuffer_LockFlags_Read && flags != MF2DBuffer_LockFlags_Write &&
            flags != MF2DBuffer_LockFlags_ReadWrite)
            return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(m_lock);
        // For padded buffers a plain Lock and a 2-D lock exclude each other, since the packed copy
        // written back at Unlock would overwrite 2-D changes. Packed buffers allow both at once.
        if (m_locks && !IsPacked()) return MF_E_INVALIDREQUEST;
        ++m_locks2D;
        Scanline0(ppbScanline0, plPitch);
        // The buffer start is the allocation itself, covering all m_total bytes including padding.
        if (ppbBufferStart) *ppbBufferStart = m_data;
        if (pcbBufferLength) *pcbBufferLength = m_total;
        return S_OK;
    }
    STDMETHODIMP Copy2DTo(IMF2DBuffer2 *pDest) override
    {
        if (!pDest) return E_POINTER;
        DWORD theirs = 0;
        HRESULT hr = pDest->GetContiguousLength(&theirs);
        if (FAILED(hr)) return hr;
        // Both buffers must hold the same number of pixel bytes, though their layouts may differ.
        if (theirs != m_contiguous) return E_INVALIDARG;
        std::vector<BYTE> tmp;
        try {
            tmp.resize(m_contiguous);
        } catch (const std::bad_alloc &) {
            return E_OUTOFMEMORY;
        }
        // The temporary lets this buffer's mutex be released before the destination takes its own,
        // so the two are never held together.
        ContiguousCopyTo(tmp.data(), m_contiguous);
        return pDest->ContiguousCopyFrom(tmp.data(), m_contiguous);
    }

  private:
    C2DBuffer(BYTE *data, DWORD total, DWORD contiguous, std::vector<Plane> planes, bool bottomUp)
        : m_data(data), m_total(total), m_contiguous(contiguous), m_planes(std::move(planes)), m_bottomUp(bottomUp),
          m_currentLength(contiguous)
    {
        // Contiguous means no plane has row padding and the planes follow one another with no gap.
        m_packed = true;
        for (const auto &p : m_planes)
            m_packed = m_packed && p.pitch == p.rowBytes;
        // Planes also have to follow each other without gaps to be one packed block.
        size_t expect = 0;
        for (const auto &p : m_planes) {
            m_packed = m_packed && p.offset == expect;
            expect += p.rowBytes * p.rows;
        }
    }

    bool IsPacked() const { return m_packed; }

    void Scanline0(BYTE **scan0, LONG *pitch) const
    {
        const Plane &y = m_planes[0];
        // Bottom-up frames start at the last luma row and step backwards. With pitch 16 and 3
        // rows, scanline 0 is at offset 32 with pitch -16.
        if (m_bottomUp) {
            *scan0 = m_data + y.offset + y.pitch * (y.rows - 1);
            *pitch = -LONG(y.pitch);
        } else {
            *scan0 = m_data + y.offset;
            *pitch = LONG(y.pitch);
        }
    }

    // Writes the pixel bytes of every plane, in plane order, to dst with row padding removed; the
    // caller holds m_lock.
    void CopyOut(BYTE *dst) const
    {
        for (const auto &p : m_planes) {
            const BYTE *src = m_data + p.offset;
            for (size_t r = 0; r < p.rows; ++r, src += p.pitch, dst += p.rowBytes)
                std::memcpy(dst, src, p.rowBytes);
        }
    }
    // The reverse of CopyOut: spreads a packed frame into the pitched rows and leaves the padding
    // untouched.
    void CopyIn(const BYTE *src)
    {
        for (const auto &p : m_planes) {
            BYTE *dst = m_data + p.offset;
            for (size_t r = 0; r < p.rows; ++r, dst += p.pitch, src += p.rowBytes)
                std::memcpy(dst, src, p.rowBytes);
        }
    }

    std::mutex m_lock;
    BYTE *m_data;
    // Packed copy used by Lock on padded buffers; allocated on first use and kept until
    // destruction.
    BYTE *m_copy = nullptr;
    DWORD m_total;
    DWORD m_contiguous;
    std::vector<Plane> m_planes;
    bool m_bottomUp;
    bool m_packed = true;
    std::atomic<DWORD> m_currentLength;
    // Counts of outstanding Lock and Lock2D calls, guarded by m_lock.
    LONG m_locks = 0;
    LONG m_locks2D = 0;
};

} // namespace

// Top-down layout with a caller-chosen pitch (0 for the global alignment) and luma row count.
HRESULT Create2DBufferWithLayout(DWORD width, DWORD height, DWORD fourcc, DWORD pitch, DWORD planeRows,
                                 IMFMediaBuffer **out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    return C2DBuffer::Create(width, height, fourcc, FALSE, pitch, planeRows, out);
}

} // namespace mfimpl

namespace platform
{
HRESULT CreateMf2DBufferWithLayout(DWORD width, DWORD height, DWORD fourcc, DWORD pitch, DWORD planeRows,
                                   IMFMediaBuffer **out)
{
    return mfimpl::Create2DBufferWithLayout(width, height, fourcc, pitch, planeRows, out);
}
} // namespace platform

HRESULT MFCreateMemoryBuffer(DWORD cbMaxLength, IMFMediaBuffer **ppBuffer)
{
    // Uses the 16-byte alignment constant.
    return MFCreateAlignedMemoryBuffer(cbMaxLength, MF_16_BYTE_ALIGNMENT, ppBuffer);
}

HRESULT MFCreateAlignedMemoryBuffer(DWORD cbMaxLength, DWORD cbAligment, IMFMediaBuffer **ppBuffer)
{
    if (!ppBuffer) return E_POINTER;
    *ppBuffer = nullptr;
    // The argument is the alignment minus one, so 15 means 16 bytes. A sum that is not a power of
    // two, such as 21, is rejected.
    size_t alignment = size_t(cbAligment) + 1;
    if (alignment & (alignment - 1)) return E_INVALIDARG;
    // Alignments below 16 bytes are raised to 16.
    BYTE *mem = mfimpl::AlignedAlloc(cbMaxLength, alignment < 16 ? 16 : alignment);
    if (!mem) return E_OUTOFMEMORY;
    auto *buffer = new (std::nothrow) mfimpl::CMemoryBuffer(mem, cbMaxLength);
    if (!buffer) {
        std::free(mem);
        return E_OUTOFMEMORY;
    }
    *ppBuffer = buffer;
    return S_OK;
}

HRESULT MFCreate2DMediaBuffer(DWORD dwWidth, DWORD dwHeight, DWORD dwFourCC, BOOL fBottomUp, IMFMediaBuffer **ppBuffer)
{
    if (!ppBuffer) return E_POINTER;
    *ppBuffer = nullptr;
    // Pitch and plane rows of 0 select the default layout.
    return mfimpl::C2DBuffer::Create(dwWidth, dwHeight, dwFourCC, fBottomUp, 0, 0, ppBuffer);
}

namespace
{
// True when every byte after Data1 matches the base GUID, so that Data1 alone carries the format
// code.
bool IsMediaTypeBase(REFGUID g)
{
    static const GUID base = {0, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
    return std::memcmp(reinterpret_cast<const BYTE *>(&g) + 4, reinterpret_cast<const BYTE *>(&base) + 4, 12) == 0;
}
} // namespace

HRESULT MFCalculateImageSize(REFGUID guidSubtype, UINT32 unWidth, UINT32 unHeight, UINT32 *pcbImageSize)
{
    if (!pcbImageSize) return E_POINTER;
    *pcbImageSize = 0;
    mfimpl::FormatInfo info;
    // A compressed or unknown format has no fixed frame size: zero, as documented.
    if (!IsMediaTypeBase(guidSubtype) || !mfimpl::LookupFormat(guidSubtype.Data1, &info)) return S_OK;
    // RGB rows are padded to four bytes here.
    UINT64 size = mfimpl::PackedFrameBytes(info, unWidth, unHeight, true);
    if (size > 0xFFFFFFFFull) return HRESULT_FROM_WIN32(ERROR_ARITHMETIC_OVERFLOW);
    *pcbImageSize = UINT32(size);
    return S_OK;
}

HRESULT MFGetStrideForBitmapInfoHeader(DWORD format, DWORD dwWidth, LONG *pStride)
{
    if (!pStride) return E_POINTER;
    *pStride = 0;
    mfimpl::FormatInfo info;
    if (!mfimpl::LookupFormat(format, &info)) return E_INVALIDARG;
    UINT64 row = mfimpl::PackedFrameBytes(info, dwWidth, 1, true);
    // For planar formats the stride is just the luma row: the width times the first plane's bytes
    // per pixel.
    if (info.kind != mfimpl::FormatInfo::Packed) row = UINT64(dwWidth) * info.bytesPerPixel;
    // The stride must fit in a positive LONG.
    if (row > 0x7FFFFFFFull) return HRESULT_FROM_WIN32(ERROR_ARITHMETIC_OVERFLOW);
    *pStride = LONG(row);
    return S_OK;
}

HRESULT MFGetPlaneSize(DWORD format, DWORD dwWidth, DWORD dwHeight, DWORD *pdwPlaneSize)
{
    if (!pdwPlaneSize) return E_POINTER;
    *pdwPlaneSize = 0;
    mfimpl::FormatInfo info;
    if (!mfimpl::LookupFormat(format, &info)) return E_INVALIDARG;
    // Unlike MFCalculateImageSize, takes a bare format code and rejects unknown ones with
    // E_INVALIDARG.
    UINT64 size = mfimpl::PackedFrameBytes(info, dwWidth, dwHeight, true);
    if (size > 0xFFFFFFFFull) return HRESULT_FROM_WIN32(ERROR_ARITHMETIC_OVERFLOW);
    *pdwPlaneSize = DWORD(size);
    return S_OK;
}

HRESULT MFCopyImage(BYTE *pDest, LONG lDestStride, const BYTE *pSrc, LONG lSrcStride, DWORD dwWidthInBytes,
                    DWORD dwLines)
{
    // Null pointers are accepted only when no bytes would be copied.
    if ((!pDest || !pSrc) && dwLines && dwWidthInBytes) return E_POINTER;
    for (DWORD i = 0; i < dwLines; ++i) {
        std::memcpy(pDest, pSrc, dwWidthInBytes);
        // Strides may be negative to walk a bottom-up image. They are applied after each row, so
        // the first row copied is the one at the given pointers.
        pDest += lDestStride;
        pSrc += lSrcStride;
    }
    return S_OK;
}
