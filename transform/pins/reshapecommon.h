// Shared helpers of the frame reshaping units (re-creation, size adaptation, conversion, restart
// markers): the drop code, the packed frame sizes and small buffer helpers.
#pragma once

#include <cstdint>

#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <windows.h>
#include <wrl/client.h>

#include "runtime/formatcodes.h"
#include "pins/framecontext.h" // E_DROPFRAME
#include "processing/formatconversion.h"

// Bytes of a packed W x H frame: NV12 1.5 per pixel, RGB24 3, anything else 2. 64-bit so that
// sizes from a media type cannot wrap; callers bound them before use.
inline uint64_t PackedFrameBytes(VideoFormatCode format, uint64_t width, uint64_t height)
{
    if (format == FMT_NV12) return width * height * 3 / 2;
    if (format == FMT_RGB24) return width * height * 3;
    return width * height * 2;
}

HRESULT GetFrameSize(IMFMediaType *pType, UINT32 *pWidth, UINT32 *pHeight);
VideoFormatCode GetFormatCode(IMFMediaType *pType);

// A new sample holding `buffer` with every attribute, the time and the duration of `from`.
HRESULT MakeSampleLike(IMFSample *from, IMFMediaBuffer *buffer, IMFSample **ppSample);

// A memory buffer of `bytes` filled from `data` (current length = bytes).
HRESULT MakeFilledMemoryBuffer(const BYTE *data, DWORD bytes, IMFMediaBuffer **ppBuffer);

// Locks a buffer for the scope; Unlock is also called on every exit.
class CBufferLock
{
  public:
    explicit CBufferLock(IMFMediaBuffer *buffer) : m_buffer(buffer) {}
    ~CBufferLock()
    {
        if (m_data) m_buffer->Unlock();
    }
    CBufferLock(const CBufferLock &) = delete;
    CBufferLock &operator=(const CBufferLock &) = delete;
    HRESULT Lock()
    {
        HRESULT hr = m_buffer->Lock(&m_data, &m_max, &m_current);
        if (SUCCEEDED(hr) && !m_data) hr = E_POINTER;
        if (FAILED(hr)) m_data = nullptr;
        return hr;
    }
    void Unlock()
    {
        if (m_data) m_buffer->Unlock();
        m_data = nullptr;
    }
    BYTE *Data() const { return m_data; }
    DWORD Max() const { return m_max; }
    DWORD Current() const { return m_current; }

  private:
    IMFMediaBuffer *m_buffer;
    BYTE *m_data = nullptr;
    DWORD m_max = 0;
    DWORD m_current = 0;
};

// ---- pitched frames ----

// Checks that a pitched frame of `format` (NV12 or YUY2) fits: the pitch holds a row and the
// buffer holds every row read, the NV12 chroma plane starting `planeRows` rows in.
HRESULT CheckPitchedFrame(VideoFormatCode format, UINT32 width, UINT32 height, int64_t pitch, UINT32 planeRows,
                          uint64_t length);
// Packs a checked pitched frame into rows of the frame's width; dst may be src (rows move down).
void PackPitchedFrame(VideoFormatCode format, const BYTE *src, int64_t pitch, UINT32 planeRows, UINT32 width,
                      UINT32 height, BYTE *dst);
// The reverse: a packed frame into a checked pitched buffer.
void UnpackToPitchedFrame(VideoFormatCode format, const BYTE *src, UINT32 width, UINT32 height, BYTE *dst,
                          int64_t pitch, UINT32 planeRows);

// A work block of the calling thread, grown on demand and kept: frame tasks run on a fixed set
// of threads, so steady streaming reuses the same blocks.
BYTE *ThreadWorkBlock(size_t bytes, int slot = 0);
