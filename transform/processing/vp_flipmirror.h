// Mirror and flip of the picture through the system video processor: 1 mirror, 2 flip, 3 both.
// The processor runs in NV12: a YUY2 frame is converted to NV12 before and back after, through two
// colour converters. The customer set-up builds none; it is here for the controls that switch it.
#pragma once

#include <wrl/client.h>

#include "processing/MftVideoProcess.h"
#include "processing/colorconverter.h"
#include "processing/basevideoprocessor.h"
#include "processing/vphelpers.h"

class IProcessorHost;

// A rectangle of a W x H frame mirrored (1), flipped (2) or both (3); other values leave it.
RECT MirrorFlipRect(int value, LONG width, LONG height, const RECT &r);

class VP_FlipMirror : public CSampleVideoProcessor
{
  public:
    explicit VP_FlipMirror(IProcessorHost *transform);
    ~VP_FlipMirror() override;

    void OnPropertyChange(IPropertyValue *property) override;
    HRESULT ChangeMediaType(IMFMediaType *type) override;
    using CSampleVideoProcessor::Process;
    bool ProcessROIControl(UINT32 width, UINT32 height, const RECT *in, RECT *out) override;
    UINT32 NeedRecreateSample() override;
    BOOL GetEnableProcess() override;

    // 0 none, 1 mirror, 2 flip, 3 both; enabled for any non-zero value. Value answers 0 when the
    // processor's lock is refused.
    void SetValue(uint32_t value);
    uint32_t Value();

  private:
    HRESULT ProcessFrame(IMFSample *sample, IMFMediaType *type, std::vector<RECT> *faces) override;
    // Under m_processLock: the mirror passes on an NV12 sample, in place.
    HRESULT MirrorNv12(IMFSample *nv12, uint32_t value, UINT32 width, UINT32 height);
    // Under m_processLock: YUY2 to NV12, the passes, back to YUY2 into the frame's own buffer.
    HRESULT MirrorYuy2(IMFSample *sample, uint32_t value, UINT32 width, UINT32 height);
    void ResetConverters();

    uint32_t m_curValue = 0;
    std::atomic<UINT32> m_dstFormat{0};
    UINT32 m_width = 0;
    UINT32 m_height = 0;
    // One frame at a time through the wrapper and the converters.
    CProcessorLock m_processLock{m_fault, "m_processLock"};
    MftVideoProcess m_videoProcess;
    MftColorConvert m_toNv12;
    MftColorConvert m_toYuy2;
    UINT32 m_convertWidth = 0; // the size the converters were set up for (under m_processLock)
    UINT32 m_convertHeight = 0;
    void ReleaseOuterReferences() override { m_spDMFT.Reset(); }
    Microsoft::WRL::ComPtr<IProcessorHost> m_spDMFT;
};
