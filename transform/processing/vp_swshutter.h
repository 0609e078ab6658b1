// Detects a physically covered lens from picture brightness for a short window after arming, so
// the privacy picture can stand in for a black frame. It reads frames and never changes them.
#pragma once

#include <wrl/client.h>

#include "processing/basevideoprocessor.h"
#include "processing/vphelpers.h"

class IProcessorHost;

// Mean luma of the first width x height luma samples; NV12 reads the luma plane, YUY2 every
// second byte. False when the format is neither or the frame holds fewer bytes than that.
bool MeanLuma(const BYTE *data, size_t length, UINT32 width, UINT32 height, UINT32 format, uint32_t *mean);

class VP_SwShutter : public CBufferVideoProcessor
{
  public:
    static constexpr uint32_t kMeasuredFrames = 31;

    explicit VP_SwShutter(IProcessorHost *transform);
    ~VP_SwShutter() override;

    void OnPropertyChange(IPropertyValue *property) override;
    BOOL GetEnableProcess() override;

    void SetBlackThreshold(uint32_t value) { m_iBlackThreshold = value; }
    uint8_t GetShutterState() const { return m_bShutterClosed.load(); }
    // Armed again (enabled, count 0), as the pin does when it stops its privacy thread.
    void Arm();
    uint32_t SampleNum() const { return m_sampleNum.load(); }

  private:
    void PublishVerdict(bool closed);
    // Reads the frame only: the length stays as it came.
    HRESULT ProcessBuffer(BYTE *data, UINT32 width, UINT32 height, UINT32 *length, size_t capacity,
                          UINT32 format) override;
    HRESULT Measure(const BYTE *data, UINT32 width, UINT32 height, UINT32 length, UINT32 format);

    std::atomic<uint32_t> m_sampleNum{0};
    std::atomic<uint8_t> m_bShutterClosed{0};
    std::atomic<uint32_t> m_iBlackThreshold{0};
    void ReleaseOuterReferences() override { m_spDMFT.Reset(); }
    Microsoft::WRL::ComPtr<IProcessorHost> m_spDMFT;
};
