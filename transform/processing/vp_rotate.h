// Quarter turns of the picture inside the same frame size through the system video processor:
// the roll control plus the camera's own offset, modulo 4. Face, touch and region rectangles are
// mapped between the turned picture and the camera's frame.
#pragma once

#include <wrl/client.h>

#include "processing/MftVideoProcess.h"
#include "processing/basevideoprocessor.h"
#include "processing/vphelpers.h"

class IProcessorHost;

// Where the turned picture sits in a W x H frame and how rectangles map to and from it.
// A quarter-turned picture keeps its proportions: in a landscape frame it stands between bars
// left and right, in a portrait frame between bars above and below.
struct RotationGeometry {
    float s;   // scale of the turned picture: H / W, or W / H for a portrait frame
    int32_t I; // width of the turned picture
    int32_t J; // its left margin
    int32_t P; // height of the turned picture
    int32_t V; // its top margin
    int32_t W, H;
    // False for an empty frame.
    static bool Make(UINT32 width, UINT32 height, RotationGeometry *out);
    bool Portrait() const { return H > W; }
    RECT Forward(int q, const RECT &r) const;
    // Landscape frames only: touch and region requests of portrait frames are declined.
    RECT Backward(int q, const RECT &r) const;
};

class VP_Rotate : public CSampleVideoProcessor
{
  public:
    explicit VP_Rotate(IProcessorHost *transform);
    ~VP_Rotate() override;

    void OnPropertyChange(IPropertyValue *property) override;
    HRESULT ChangeMediaType(IMFMediaType *type) override;
    using CSampleVideoProcessor::Process;
    HRESULT Process(ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR) override;
    bool SupportTouchROI() override;
    bool ProcessTouchROI(UINT32 width, UINT32 height, const RECT *in, RECT *out) override;
    bool ProcessROIControl(UINT32 width, UINT32 height, const RECT *in, RECT *out) override;
    BOOL GetEnableProcess() override;

    // The roll value (as the roll control sets it) and the camera's offset in quarter turns.
    void SetRollValue(int32_t value, int32_t defaultValue = 0);
    void SetCustomRotateValue(int32_t quarterTurns);
    // The quarter-turn count in force (0 or less: no turn; 0 when the lock is refused).
    int QuarterTurns();

  private:
    void UpdateEnable(bool propertyDiffers);
    HRESULT ProcessFrame(IMFSample *sample, IMFMediaType *type, std::vector<RECT> *faces) override;
    std::vector<RECT> MapFaces(int q, const RotationGeometry &g);
    HRESULT TurnHalfInPlace(IMFSample *sample, UINT32 width, UINT32 height);

    int32_t m_curValue = 0;
    int32_t m_customRotateValue = 0;
    UINT32 m_width = 0;
    UINT32 m_height = 0;
    std::atomic<UINT32> m_DisableByMJPEG{0};
    UINT32 m_PropertyEnable = 0;
    bool m_propertyDiffers = false;
    std::atomic<UINT32> m_dstFormat{0};
    // One frame at a time through the wrapper (and the scratch row).
    CProcessorLock m_processLock{m_fault, "m_processLock"};
    std::vector<uint8_t> m_rowScratch;
    MftVideoProcess m_videoProcess;
    void ReleaseOuterReferences() override { m_spDMFT.Reset(); }
    Microsoft::WRL::ComPtr<IProcessorHost> m_spDMFT;
};
