// The system video processor wrapped for the processors that change a frame's geometry (zoom,
// rotation, mirror): one frame at a time, processed in place in the frame's own buffer. The zoom
// geometry (crop sizes keeping the aspect ratio, crop from zoom factor and pan/tilt) lives here.
#pragma once

#include <atomic>
#include <mutex>
#include <cstdint>
#include <vector>

#include <mfapi.h>
#include <mfidl.h>
#include <mftransform.h>
#include <windows.h>
#include <wrl/client.h>

#include "processing/systransform.h"

// One crop size that keeps the frame's aspect ratio.
struct ZoomSize {
    int32_t width;
    int32_t height;
    double aspectError; // |width / height - frame aspect|
};

class MftVideoProcess : private SystemTransformMembers
{
  public:
    MftVideoProcess();
    virtual ~MftVideoProcess();
    MftVideoProcess(const MftVideoProcess &) = delete;
    MftVideoProcess &operator=(const MftVideoProcess &) = delete;

    HRESULT MftInit(REFGUID inputSubtype, REFGUID outputSubtype, UINT32 uWidth, UINT32 uHeight);
    HRESULT MftShutdown();
    // Processes the sample; the result replaces the contents of the sample's own buffer.
    HRESULT ProcessSample(IMFSample *pSample);

    // Source rectangle for the zoom factor at the pan/tilt position; the crop is scaled to the
    // whole frame. `pOrigin` receives the crop's top-left corner and `pCrop` (optional) its size.
    HRESULT SetZoom(INT32 pan, INT32 tilt, INT32 panRange, INT32 tiltRange, POINT *pOrigin, float multiple,
                    SIZE *pCrop = nullptr);
    HRESULT SetRotation(UINT32 degrees);
    HRESULT SetMirror(UINT32 mirrorMode);

    // Crop sizes of a W x H frame keeping its aspect ratio, largest first; may be empty.
    static std::vector<ZoomSize> BuildZoomSizeList(UINT32 width, UINT32 height);
    // The source rectangle SetZoom sets for a W x H frame. E_INVALIDARG for a factor below 1,
    // E_FAIL when no crop size keeps the aspect ratio.
    static HRESULT ComputeZoomRect(UINT32 width, UINT32 height, INT32 pan, INT32 tilt, INT32 panRange, INT32 tiltRange,
                                   float multiple, RECT *pRect);

    virtual HRESULT CreateAllocator();

    // Stored by the owning processor's type change; read by CreateAllocator.
    void SetStreamCategory(REFGUID category) { m_streamCategory = category; }
    void SetDeviceManager(IUnknown *pDeviceManager) { m_spDeviceManager = pDeviceManager; }

    // Zoom whose crop centre is fixed by the first call and kept afterwards.
    HRESULT SetZoom(POINT point, float multiple);
    SIZE CalculateZoomExactDimensions(float multiple);
    SIZE CalculateZoomForLockedCenter(float multiple);

    // Two-sample and buffer roads.
    HRESULT ProcessSample(IMFSample *pInSample, IMFSample **ppOutSample);
    HRESULT ProcessBuffer(BYTE *pInBuffer, DWORD cbInBufferSize, LONGLONG sampleTime);
    static HRESULT ConvertBufferToMediaSample(const BYTE *pBuffer, DWORD cbBuffer, LONGLONG sampleTime,
                                              IMFSample **ppSample);
    // The block is allocated with CoTaskMemAlloc; the caller frees it with CoTaskMemFree.
    static HRESULT ConvertMediaSampleToBuffer(IMFSample *pSample, BYTE **ppBuffer, DWORD *pcbBuffer);

  private:
    template <class T> using ComPtr = Microsoft::WRL::ComPtr<T>;

    HRESULT CreateOutputSample(DWORD cbSize, IMFSample **ppSample);
    HRESULT SetRectangles(RECT *pSrc);
    SIZE SearchZoomSize(float multiple, bool lockedRoad);

    SRWLOCK m_srwLock; // guards the system transform: exclusive for init and shutdown, shared while processing
    ComPtr<IMFVideoProcessorControl> m_spVideoProcessorControl;
    std::atomic<UINT32> m_bUseAllocator{0};
    GUID m_streamCategory = GUID_NULL;
    ComPtr<IUnknown> m_spDeviceManager;
    ComPtr<IMFVideoSampleAllocatorEx> m_spAllocator;
    int32_t m_lastZoomWidth = 0;
    int32_t m_lastZoomHeight = 0;
    POINT m_lockedCenter{-1, -1};
    uint8_t m_bCenterLocked = 0;
    // One output sample kept between frames, so a frame does not pay for a fresh buffer.
    std::mutex m_spareLock; // guards m_spSpareOutput
    ComPtr<IMFSample> m_spSpareOutput;
};
