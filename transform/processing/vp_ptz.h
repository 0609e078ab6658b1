// Software pan, tilt and zoom for cameras without optical zoom: a crop of the frame, placed by pan
// and tilt, is scaled back up to full size by the system video processor.
#pragma once

#include <wrl/client.h>

#include "processing/MftVideoProcess.h"
#include "processing/basevideoprocessor.h"
#include "processing/vphelpers.h"

class IProcessorHost;

class VP_PTZ : public CSampleVideoProcessor
{
  public:
    VP_PTZ(REFGUID propertySet, ULONG propertyId, IProcessorHost *transform);
    ~VP_PTZ() override;

    void OnPropertyChange(IPropertyValue *property) override;
    HRESULT ChangeMediaType(IMFMediaType *type) override;
    using CSampleVideoProcessor::Process;
    bool ProcessROIControl(UINT32 width, UINT32 height, const RECT *in, RECT *out) override;
    BOOL GetEnableProcess() override;

    // The values the controls set (the camera-control listeners and the extended zoom control).
    void SetZoom(int32_t zoom);
    void SetPan(int32_t pan, int32_t panRange);
    void SetTilt(int32_t tilt, int32_t tiltRange);
    // The getters answer zeros when the processor's lock is refused.
    int32_t Zoom();
    struct Values {
        int32_t zoom, pan, tilt, panRange, tiltRange;
    };
    Values ControlValues();
    // Origin and size of the crop the last zoomed frame took.
    RECT LastCrop();

  private:
    void UpdateEnable();
    HRESULT ProcessFrame(IMFSample *sample, IMFMediaType *type, std::vector<RECT> *faces) override;
    std::vector<RECT> MapFaces(const RECT &crop, UINT32 width, UINT32 height);

    int32_t m_zoom = 0;
    int32_t m_pan = 0;
    int32_t m_tilt = 0;
    int32_t m_panMax = 0;
    int32_t m_tiltMax = 0;
    std::atomic<UINT32> m_DisableByMJPEG{0};
    UINT32 m_PropertyEnable = 0;
    POINT m_cropOrigin{0, 0};
    SIZE m_cropSize{0, 0};
    UINT32 m_width = 0;
    UINT32 m_height = 0;
    std::atomic<UINT32> m_dstFormat{0};
    // One frame at a time through the wrapper: its set-up, crop and processing belong together.
    CProcessorLock m_processLock{m_fault, "m_processLock"};
    MftVideoProcess m_videoProcess;
    void ReleaseOuterReferences() override { m_spDMFT.Reset(); }
    Microsoft::WRL::ComPtr<IProcessorHost> m_spDMFT;
};
