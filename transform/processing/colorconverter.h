// The system colour converter driven as a transform: one uncompressed format to another at one
// frame size, the converted frame left in a separate output sample.
#pragma once

#include <atomic>
#include <shared_mutex>

#include <mfapi.h>
#include <mfidl.h>
#include <mftransform.h>
#include <windows.h>
#include <wrl/client.h>

#include "processing/systransform.h"

class MftColorConvert : private SystemTransformMembers
{
  public:
    MftColorConvert() = default;
    ~MftColorConvert();
    MftColorConvert(const MftColorConvert &) = delete;
    MftColorConvert &operator=(const MftColorConvert &) = delete;

    HRESULT MftInit(REFGUID inputSubtype, REFGUID outputSubtype, UINT32 uWidth, UINT32 uHeight);
    HRESULT MftShutdown();
    // Converts into *ppOutSample, creating it (owned by the caller) when it is empty.
    HRESULT ProcessSample(IMFSample *pInSample, IMFSample **ppOutSample);
    HRESULT ProcessBuffer(const BYTE *pInBuffer, DWORD cbInBufferSize, BYTE *pOutBuffer, DWORD cbOutBufferSize,
                          LONGLONG sampleTime);
    static HRESULT ConvertBufferToMediaSample(const BYTE *pBuffer, DWORD cbBuffer, LONGLONG sampleTime,
                                              IMFSample **ppSample);

    UINT32 OutputBufferSize() const { return m_cbOutBufsize.load(); }

  private:
    template <class T> using ComPtr = Microsoft::WRL::ComPtr<T>;

    // Guards the system transform: exclusive for init and shutdown, shared while converting.
    std::shared_mutex m_srwLock;
};
