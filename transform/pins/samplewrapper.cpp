/*
 * Implements CSampleWrapper, which holds references to a sample and its media type and can lock
 * buffer 0 to hand out a packed copy of a pitched NV12 or YUY2 frame. LockPacked takes the 2-D
 * lock and fills the copy, RecoverPitch writes the copy back through the still-held lock and frees
 * it, and UnlockBuffer releases the lock. The destructor runs them in that order.
 */
#include "pins/samplewrapper.h"

#include <cstring>
#include <new>

#include "runtime/logging.h"
#include "pins/reshapecommon.h"

namespace
{
// Releasing and nulling the pointer makes a second call on the same pointer do nothing.
template <class T> void ReleaseAndClear(T *&p)
{
    if (p) p->Release();
    p = nullptr;
}

VideoFormatCode FormatOfType(IMFMediaType *type)
{
    GUID subtype = GUID_NULL;
    if (!type || FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype))) return FMT_UNKNOWN;
    return SubtypeToFormatCode(subtype);
}
} // namespace

CSampleWrapper::CSampleWrapper(IMFSample *pSample, IMFMediaType *pMediaType)
    : m_pSample(pSample), m_pMediaType(pMediaType)
{
    if (m_pSample) m_pSample->AddRef();
    if (m_pMediaType) {
        m_pMediaType->AddRef();
        UINT64 packed = 0;
        if (SUCCEEDED(m_pMediaType->GetUINT64(MF_MT_FRAME_SIZE, &packed))) {
            // MF_MT_FRAME_SIZE stores the width in the high 32 bits and the height in the low 32;
            // 1920x1080 is 0x0000078000000438.
            m_uWidth = UINT32(packed >> 32);
            m_uHeight = UINT32(packed);
        }
    }
    LogPrint("<SampleWrapper> m_uWidth=%d, m_uHeight=%d\n", int(m_uWidth), int(m_uHeight));
}

CSampleWrapper::~CSampleWrapper()
{
    // The order matters: RecoverPitch writes through m_pScanline0, which UnlockBuffer clears.
    RecoverPitch();
    UnlockBuffer();
    ReleaseAndClear(m_pMediaBuffer);
    ReleaseAndClear(m_p2DBuffer);
    ReleaseAndClear(m_p2DBuffer2);
    ReleaseAndClear(m_pSample);
    ReleaseAndClear(m_pMediaType);
}

HRESULT CSampleWrapper::LockPacked(BYTE **ppPacked)
{
    if (!ppPacked) return E_POINTER;
    *ppPacked = nullptr;
    if (m_locked || !m_pSample) return MF_E_INVALIDREQUEST;
    const VideoFormatCode format = FormatOfType(m_pMediaType);
    IMFMediaBuffer *buffer = nullptr;
    HRESULT hr = m_pSample->GetBufferByIndex(0, &buffer);
    if (FAILED(hr)) return hr;
    // The reference from GetBufferByIndex is kept in m_pMediaBuffer and released by the
    // destructor.
    m_pMediaBuffer = buffer;
    hr = buffer->QueryInterface(IID_PPV_ARGS(&m_p2DBuffer2));
    if (FAILED(hr)) return hr;
    BYTE *start = nullptr;
    hr = m_p2DBuffer2->Lock2DSize(MF2DBuffer_LockFlags_ReadWrite, &m_pScanline0, &m_pitch, &start, &m_bufferLength);
    if (FAILED(hr)) return hr;
    m_locked = 1;
    m_lockWords[1] = 1;
    IMFDXGIBuffer *dxgi = nullptr;
    ID3D11Texture2D *texture = nullptr;
    if (SUCCEEDED(buffer->QueryInterface(IID_PPV_ARGS(&dxgi))) &&
        SUCCEEDED(dxgi->GetResource(IID_PPV_ARGS(&texture)))) {
        texture->GetDesc(&m_desc);
        texture->Release();
    } else {
        // Without a texture, the frame height is used as the plane height.
        m_desc.Width = m_uWidth;
        m_desc.Height = m_uHeight;
    }
    if (dxgi) dxgi->Release();
    // In a bottom-up buffer the first scan line lies after start, so the length is trimmed to the
    // bytes from the first scan line onward; that bound covers both the pack and the write-back.
    m_bufferLength -= DWORD(m_pScanline0 - start);
    hr = CheckPitchedFrame(format, m_uWidth, m_uHeight, m_pitch, m_desc.Height, m_bufferLength);
    // A failed check returns with the buffer still locked and m_locked set; the destructor unlocks
    // it.
    if (FAILED(hr)) return hr;
    const size_t bytes = size_t(PackedFrameBytes(format, m_uWidth, m_uHeight));
    m_pWorkingCopy = new (std::nothrow) BYTE[bytes];
    if (!m_pWorkingCopy) return E_OUTOFMEMORY;
    PackPitchedFrame(format, m_pScanline0, m_pitch, m_desc.Height, m_uWidth, m_uHeight, m_pWorkingCopy);
    m_copyActive = 1;
    *ppPacked = m_pWorkingCopy;
    return S_OK;
}

void CSampleWrapper::RecoverPitch()
{
    // Does nothing unless a copy was handed out and the lock is still held.
    if (!m_copyActive || !m_pWorkingCopy || !m_pScanline0) return;
    FunctionTrace trace("CSampleWrapper::RecoverPitch");
    const VideoFormatCode format = FormatOfType(m_pMediaType);
    if (m_desc.Width == 0 || m_desc.Height == 0) {
        LogPrint("<RecoverPitch> Invalid desc width and height\n");
    } else if ((format == FMT_NV12 || format == FMT_YUY2) &&
               SUCCEEDED(CheckPitchedFrame(format, m_uWidth, m_uHeight, m_pitch, m_desc.Height, m_bufferLength))) {
        UnpackToPitchedFrame(format, m_pWorkingCopy, m_uWidth, m_uHeight, m_pScanline0, m_pitch, m_desc.Height);
        LogPrint(format == FMT_NV12 ? "<RecoverPitch> NV12 recover pitch done\n"
                                    : "<RecoverPitch> YUY2 recover pitch done\n");
    }
    m_copyActive = 0;
    delete[] m_pWorkingCopy;
    m_pWorkingCopy = nullptr;
}

void CSampleWrapper::UnlockBuffer()
{
    if (!m_locked) return;
    FunctionTrace trace("CSampleWrapper::UnlockBuffer");
    if (m_p2DBuffer2)
        m_p2DBuffer2->Unlock2D();
    else if (m_p2DBuffer)
        m_p2DBuffer->Unlock2D();
    else if (m_pMediaBuffer)
        m_pMediaBuffer->Unlock();
    m_pScanline0 = nullptr;
    m_pitch = 0;
    m_locked = 0;
    m_lockWords[1] = 0;
}
