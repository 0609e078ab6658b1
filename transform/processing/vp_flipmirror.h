// Mirror and flip of the picture through the system video processor: 1 mirror, 2 flip, 3 both.
// The customer set-up builds none; it is here for the controls that switch it.
#pragma once

#include <mutex>

#include <wrl/client.h>

#include "processing/MftVideoProcess.h"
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

    // 0 none, 1 mirror, 2 flip, 3 both; enabled for any non-zero value.
    void SetValue(uint32_t value);
    uint32_t Value();

  private:
    HRESULT ProcessFrame(IMFSample *sample, IMFMediaType *type, std::vector<RECT> *faces) override;

    uint32_t m_curValue = 0;
    std::atomic<UINT32> m_dstFormat{0};
    UINT32 m_width = 0;
    UINT32 m_height = 0;
    std::mutex m_processLock; // one frame at a time through the wrapper
    MftVideoProcess m_videoProcess;
    Microsoft::WRL::ComPtr<IProcessorHost> m_spDMFT;
};
