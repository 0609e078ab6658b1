// A frame step's grip on its sample: whichever way the step leaves, no buffer stays locked and
// no pitched frame is left holding half of its packed working copy (the copy is written back
// before the unlock, then the references go).
#pragma once

#include <cstdint>

#include <d3d11.h>
#include <mfidl.h>
#include <windows.h>

class CSampleWrapper
{
  public:
    CSampleWrapper(IMFSample *pSample, IMFMediaType *pMediaType);
    ~CSampleWrapper();
    CSampleWrapper(const CSampleWrapper &) = delete;
    CSampleWrapper &operator=(const CSampleWrapper &) = delete;

    // Locks buffer 0 through its 2-D interface and hands out a packed working copy of the
    // picture (NV12 or YUY2); the teardown writes it back. Not used by the frame step.
    HRESULT LockPacked(BYTE **ppPacked);

    void RecoverPitch();
    void UnlockBuffer();

    UINT32 Width() const { return m_uWidth; }
    UINT32 Height() const { return m_uHeight; }
    bool Locked() const { return m_locked != 0; }

  private:
    IMFSample *m_pSample = nullptr;
    IMFMediaBuffer *m_pMediaBuffer = nullptr;
    IMF2DBuffer *m_p2DBuffer = nullptr;
    IMF2DBuffer2 *m_p2DBuffer2 = nullptr;
    IMFMediaType *m_pMediaType = nullptr;
    BYTE *m_pScanline0 = nullptr;
    BYTE *m_pWorkingCopy = nullptr;
    LONG m_pitch = 0;
    UINT32 m_locked = 0;
    UINT32 m_uWidth = 0;
    UINT32 m_uHeight = 0;
    UINT32 m_copyActive = 0;
    UINT32 m_lockWords[3] = {};
    [[maybe_unused]] UINT32 m_constant = 1; // always 1; nothing reads it
    D3D11_TEXTURE2D_DESC m_desc{};
    DWORD m_bufferLength = 0; // bytes behind the first scan line, for the bounded write-back
};
