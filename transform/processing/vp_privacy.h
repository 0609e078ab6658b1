// The privacy picture: while privacy is on (the privacy control, a closed shutter, or the pin's
// privacy logic) every frame is replaced by the built-in picture of the camera's kind, fitted to
// the frame. It never lets a live pixel through: a frame it cannot replace is dropped.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include <wrl/client.h>

#include "processing/basevideoprocessor.h"
#include "processing/vphelpers.h"

class IProcessorHost;

class VP_Privacy : public CBufferVideoProcessor
{
  public:
    static constexpr UINT32 kWorkBufSize = 27600000;

    explicit VP_Privacy(IProcessorHost *transform);
    ~VP_Privacy() override;

    void OnPropertyChange(IPropertyValue *property) override;
    HRESULT ChangeMediaType(IMFMediaType *type) override;
    UINT32 NeedRecreateSample() override;
    BOOL GetEnableProcess() override;

    void SetPrivacyImage(uint32_t kind) { m_privacyImage = kind; }
    // The privacy control's state, as the control's listener sets it.
    void SetPrivacyControl(bool on);
    bool PrivacyControlOn() const { return m_bPrivacyControlOn.load() != 0; }
    // A shutter verdict: closed turns the picture on (covered variant); open turns it off unless
    // the privacy control is on or `keepOn` (the user's privacy was saved on).
    void SetShutterVerdict(bool closed, bool keepOn);
    // The camera reports privacy itself: the picture is on, not-covered variant.
    void SetHardwarePrivacy();
    // The module's own per-frame privacy status (metadata, driver or chip): off never switches
    // off a picture the privacy control or a closed shutter asked for. True when it changed.
    bool SetModuleVerdict(bool on);
    // Where the desktop orientation comes from (0 when nothing is set).
    void SetOrientationSource(std::function<int32_t()> source) { m_orientationSource = std::move(source); }

    std::atomic<UINT32> m_bAddSampleInternal_Blur{0};
    std::atomic<UINT32> m_EnableShutterOn{0};

  private:
    HRESULT ProcessBuffer(BYTE *data, UINT32 width, UINT32 height, UINT32 *length, size_t capacity,
                          UINT32 format) override;
    HRESULT WriteFrame(const struct PrivacyPictureEntry &picture, BYTE *data, UINT32 width, UINT32 height,
                       UINT32 *length, size_t capacity, UINT32 format, int32_t orientation);
    HRESULT WriteJpegFrame(const struct PrivacyPictureEntry &picture, BYTE *data, UINT32 width, UINT32 height,
                           UINT32 *length, size_t capacity, int64_t deviceInterval);
    void CheckDeviceRestartMarker(const BYTE *data, UINT32 length, UINT32 format);
    bool ServeCached(BYTE *data, UINT32 *length, size_t capacity, uint64_t key);
    void StoreCache(const BYTE *data, UINT32 width, UINT32 height, UINT32 length, int32_t orientation, uint64_t key);

    // Whether any source still wants the picture; called with m_stateLock held.
    bool AnySourceOn() const;

    std::mutex m_stateLock; // guards the enable decision across the control, shutter and module
    std::atomic<UINT32> m_bPrivacyControlOn{0};
    std::atomic<UINT32> m_bModulePrivacyOn{0};
    std::unique_ptr<BYTE[]> m_workBuf;
    UINT32 m_workBufSize = 0;
    std::atomic<uint32_t> m_privacyImage{0};
    uint32_t m_privacyJpegFlag = 0;
    int64_t m_privacyJpegInterval = 0;
    // What the cached picture was made from: picture, variant, output format and road.
    uint64_t m_preKey = 0;
    std::function<int32_t()> m_orientationSource;
    void ReleaseOuterReferences() override { m_spDMFT.Reset(); }
    Microsoft::WRL::ComPtr<IProcessorHost> m_spDMFT;
};
