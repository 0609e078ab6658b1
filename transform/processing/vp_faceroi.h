// Red boxes around the faces the camera reports, while the per-camera value ShowFaceROI is
// non-zero on a colour camera. Boxes are two pixels thick and clipped to the frame.
#pragma once

#include <wrl/client.h>

#include "processing/basevideoprocessor.h"
#include "processing/roicontroldata.h"

class IProcessorHost;

// Draws one box (left, top, right, bottom in frame pixels) into a packed NV12 or YUY2 frame of
// width x height; clipped to the frame, nothing drawn when less than 2 pixels remain either way,
// for another format, odd sizes or a buffer shorter than the frame. True when drawn.
bool DrawFaceBox(BYTE *data, size_t length, UINT32 width, UINT32 height, UINT32 format, const RECT &box);

class VP_FaceROI : public CBaseVideoProcessor
{
  public:
    explicit VP_FaceROI(IProcessorHost *transform);
    ~VP_FaceROI() override;

    void OnPropertyChange(IPropertyValue *property) override;
    HRESULT ChangeMediaType(IMFMediaType *type) override;
    HRESULT Process(CSampleManager *frame) override;
    HRESULT Process(IMFSample **sample, IMFMediaType *type) override;
    HRESULT Process(BYTE *data, UINT32 width, UINT32 height, UINT32 *length) override;
    HRESULT Process(ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR) override;
    BOOL GetEnableProcess() override;

    BOOL UpdateROICoordinate(const ROICoordinate *roi);
    ROICoordinate LastROICoordinate();

  private:
    HRESULT Draw(BYTE *data, UINT32 width, UINT32 height, size_t length, UINT32 format);

    std::atomic<UINT32> m_dstFormat{0};
    std::atomic<UINT32> m_width{0};
    std::atomic<UINT32> m_height{0};
    void ReleaseOuterReferences() override { m_spDMFT.Reset(); }
    Microsoft::WRL::ComPtr<IProcessorHost> m_spDMFT;
    ROICoordinate m_roiCoordinate{}; // guarded by m_lock
};
