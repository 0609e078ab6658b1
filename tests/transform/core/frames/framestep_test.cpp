// Steps of the frame step seen on the frames that leave the transform: the sample wrapper of
// every frame, the stream state recorded per frame, the shutter closing on a frame, the device's
// region outline and the register fix that belongs to the hardware-decode road only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "controls/controller.h"
#include "frames_fixture.h"
#include "processing/basevideoprocessor.h"
#include "processing/vp_privacy.h"
#include "processing/vp_swshutter.h"
#include "runtime/registry.h"
#include "support/core_trace.h"
#include "support/mf_fakes.h"

using Microsoft::WRL::ComPtr;

namespace
{

constexpr UINT32 W = 1280, H = 720;
constexpr DWORD kNv12 = W * H * 3 / 2;

size_t CountLines(const ScopedDmftTrace &trace, const std::string &text)
{
    const auto lines = trace.Lines();
    return size_t(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string &l) { return l.find(text) != std::string::npos; }));
}

// Capture metadata with `count` faces (each the middle of the frame) and an empty raw stream item.
void AttachFaces(IMFSample *sample, uint32_t count)
{
    std::vector<uint32_t> blob = {8 + 20 * count, count};
    for (uint32_t i = 0; i < count; ++i)
        blob.insert(blob.end(), {0x40000000u, 0x40000000u, 0x60000000u, 0x60000000u, 90u});
    ComPtr<IMFAttributes> metadata;
    MFCreateAttributes(metadata.GetAddressOf(), 2);
    metadata->SetBlob(MF_CAPTURE_METADATA_FACEROIS, reinterpret_cast<const UINT8 *>(blob.data()),
                      UINT32(blob.size() * 4));
    const uint32_t item[2] = {1, 8};
    ComPtr<IMFMediaBuffer> raw;
    MFCreateMemoryBuffer(sizeof(item), raw.GetAddressOf());
    BYTE *data = nullptr;
    raw->Lock(&data, nullptr, nullptr);
    std::memcpy(data, item, sizeof(item));
    raw->Unlock();
    raw->SetCurrentLength(sizeof(item));
    metadata->SetUnknown(MF_CAPTURE_METADATA_FRAME_RAWSTREAM, raw.Get());
    sample->SetUnknown(MFSampleExtension_CaptureMetadata, metadata.Get());
}

// The face count of a sample's face-region blob; -1 without one.
int FaceCount(IMFSample *sample)
{
    ComPtr<IMFAttributes> metadata;
    if (FAILED(sample->GetUnknown(MFSampleExtension_CaptureMetadata, IID_PPV_ARGS(metadata.GetAddressOf())))) return -1;
    UINT8 *blob = nullptr;
    UINT32 size = 0;
    if (FAILED(metadata->GetAllocatedBlob(MF_CAPTURE_METADATA_FACEROIS, &blob, &size))) return -1;
    uint32_t count = 0;
    if (size >= 8) std::memcpy(&count, blob + 4, 4);
    CoTaskMemFree(blob);
    return size >= 8 ? int(count) : -1;
}

// A flat NV12 frame.
ComPtr<IMFSample> FlatFrame(BYTE luma, LONGLONG time)
{
    ComPtr<IMFSample> frame = MakeFrame(kNv12, time);
    ComPtr<IMFMediaBuffer> buffer;
    frame->GetBufferByIndex(0, buffer.GetAddressOf());
    BYTE *data = nullptr;
    buffer->Lock(&data, nullptr, nullptr);
    std::memset(data, luma, W * H);
    std::memset(data + W * H, 0x80, W * H / 2);
    buffer->Unlock();
    return frame;
}

class FrameStepTest : public FramesTest
{
  protected:
    void RunNv12(DWORD processors = 3)
    {
        Start(processors);
        ASSERT_EQ(Run(OutputType(MFVideoFormat_NV12, W, H).Get()), S_OK);
    }
    ComPtr<IMFSample> Through(IMFSample *frame)
    {
        EXPECT_EQ(m_dmft->ProcessInput(0, frame, 0), S_OK);
        return PullWait();
    }
};

// Every frame is held in a sample wrapper with the output type while it is processed.
TEST_F(FrameStepTest, EveryFrameHasItsSampleWrapper)
{
    ASSERT_NO_FATAL_FAILURE(RunNv12());
    ScopedDmftTrace trace;
    for (LONGLONG n = 0; n < 3; ++n)
        ASSERT_TRUE(Through(MakeFrame(kNv12, n).Get()));
    EXPECT_EQ(CountLines(trace, "<SampleWrapper> m_uWidth=1280, m_uHeight=720"), 3u);
}

// Every frame records the stream as running under "Stream", not only the first.
TEST_F(FrameStepTest, StreamStateIsRecordedForEveryFrame)
{
    ASSERT_NO_FATAL_FAILURE(RunNv12());
    HKEY key = m_dmft->m_hSavePropertyKey;
    ASSERT_NE(key, nullptr);
    for (LONGLONG n = 0; n < 2; ++n) {
        SCOPED_TRACE(n);
        WriterRegistryWord(key, L"Stream", 0);
        ASSERT_TRUE(Through(MakeFrame(kNv12, n).Get()));
        DWORD stream = 0;
        ASSERT_TRUE(ReadRegistryWord(key, L"Stream", &stream));
        EXPECT_EQ(stream, 1u);
    }
}

// The first frame after a type change runs the stream-state fix of 04F2:B6CB (the simulated
// camera) when its companion stream runs too: two chip registers lose one bit each.
TEST_F(FrameStepTest, StreamStateRunsTheModuleFixOnTheFirstFrame)
{
    sim::SimProfile profile = sim::SimProfile::RgbCamera();
    profile.firmware->SetMemory(0x41000040, 0xFF);
    profile.firmware->SetMemory(0x41000041, 0xFF);
    auto firmware = profile.firmware;
    Start(3, true, profile);
    HKEY companion = m_dmft->m_hSavePropertyKey2;
    ASSERT_NE(companion, nullptr);
    WriterRegistryWord(companion, L"Stream", 1);
    ASSERT_EQ(Run(OutputType(MFVideoFormat_NV12, W, H).Get()), S_OK);
    ASSERT_TRUE(Through(MakeFrame(kNv12, 0).Get()));
    EXPECT_EQ(firmware->Memory(0x41000040), 0xF7);
    EXPECT_EQ(firmware->Memory(0x41000041), 0xFB);
    // Later frames are not first frames: the registers are left alone.
    firmware->SetMemory(0x41000040, 0xFF);
    ASSERT_TRUE(Through(MakeFrame(kNv12, 1).Get()));
    EXPECT_EQ(firmware->Memory(0x41000040), 0xFF);
}

// The frame on which the software shutter sees the lens closed already leaves as a private
// frame: its faces are taken off like those of every later private frame.
TEST_F(FrameStepTest, FrameTheShutterClosesOnLeavesPrivate)
{
    Start(3);
    ASSERT_EQ(OutPin()->GetVideoProcessor("VP_SwShutter"), nullptr);
    ASSERT_EQ(OutPin()->GetVideoProcessor("VP_Privacy"), nullptr);
    auto *shutter = new VP_SwShutter(m_dmft.Get());
    auto *privacy = new VP_Privacy(m_dmft.Get());
    ASSERT_EQ(OutPin()->AddVideoProcessor(shutter), S_OK);
    ASSERT_EQ(OutPin()->AddVideoProcessor(privacy), S_OK);
    shutter->SetBlackThreshold(40);
    privacy->SetPrivacyImage(1);
    m_dmft->m_bAutoAE = 1;
    m_dmft->m_bPlatformDMFTExist = 1; // the camera's own face attribute stays unless the frame is private
    ASSERT_EQ(Run(OutputType(MFVideoFormat_NV12, W, H).Get()), S_OK);

    ComPtr<IMFSample> open = FlatFrame(0x90, 0);
    AttachFaces(open.Get(), 1);
    ComPtr<IMFSample> out = Through(open.Get());
    ASSERT_TRUE(out);
    EXPECT_EQ(FaceCount(out.Get()), 1);
    EXPECT_FALSE(privacy->GetEnableProcess());

    ComPtr<IMFSample> covered = FlatFrame(0x10, 1);
    AttachFaces(covered.Get(), 1);
    out = Through(covered.Get());
    ASSERT_TRUE(out);
    EXPECT_TRUE(privacy->GetEnableProcess());
    EXPECT_EQ(FaceCount(out.Get()), 0) << "the closing frame kept its faces";
}

// With the debug switch on, the region the device meters now is outlined in the frame.
TEST_F(FrameStepTest, DeviceRegionIsOutlinedWhenAskedFor)
{
    sim::SimProfile profile = sim::SimProfile::RgbCamera();
    // The extended unit's region control (10 bytes): top 100, left 200, bottom 300, right 400, auto exposure.
    auto ext = std::find_if(profile.units.begin(), profile.units.end(),
                            [](const sim::SimXu &u) { return u.controls.count(ZDR_EXT_ROI_CTL) != 0; });
    ASSERT_NE(ext, profile.units.end());
    ext->controls[ZDR_EXT_ROI_CTL].value = {100, 0, 200, 0, 44, 1, 144, 1, 1, 0};
    Start(3, true, profile);
    ASSERT_EQ(Run(OutputType(MFVideoFormat_NV12, W, H).Get()), S_OK);
    m_dmft->m_bDrawRoiFromFW = 1;
    ComPtr<IMFSample> out = Through(FlatFrame(0x50, 0).Get());
    ASSERT_TRUE(out);
    const std::vector<BYTE> bytes = SampleBytes(out.Get());
    ASSERT_EQ(bytes.size(), size_t(kNv12));
    EXPECT_EQ(bytes[100 * W + 250], 128); // top edge
    EXPECT_EQ(bytes[300 * W + 399], 128); // bottom edge
    EXPECT_EQ(bytes[150 * W + 200], 128); // left edge
    EXPECT_EQ(bytes[150 * W + 400], 128); // right edge
    EXPECT_EQ(bytes[150 * W + 250], 0x50);
    EXPECT_EQ(bytes[50 * W + 50], 0x50);
}

// The register fix of the hardware-decode road is not made on the software road, and waits.
TEST_F(FrameStepTest, HardwareDecodeFixWaitsOnTheSoftwareRoad)
{
    sim::SimProfile profile = sim::SimProfile::RgbCamera();
    profile.firmware->SetMemory(0x410000B2, 0xFF);
    auto firmware = profile.firmware;
    Start(3, true, profile);
    ASSERT_EQ(Run(OutputType(MFVideoFormat_NV12, W, H).Get()), S_OK);
    m_dmft->m_bB6CBWorkaround2 = 1;
    ASSERT_TRUE(Through(MakeFrame(kNv12, 0).Get()));
    EXPECT_EQ(firmware->Memory(0x410000B2), 0xFF);
    EXPECT_EQ(m_dmft->m_bB6CBWorkaround2.load(), 1u);
}

// A controller that notes whether the step's denoise reports came with the pin lock or the
// transform lock held by their caller.
class LockNotingController : public BaseController
{
  public:
    LockNotingController(CZdDMFT *transform, COutPin *pin)
        : BaseController(nullptr, L"", nullptr), m_transform(transform), m_pin(pin)
    {
    }
    HRESULT KsProperty(PKSPROPERTY property, ULONG, LPVOID, ULONG, ULONG *) override
    {
        if (property->Id != 31) return S_OK;
        const DWORD me = GetCurrentThreadId();
        const bool locked = m_pin->PinLock().Get()->OwningThread.load() == me ||
                            m_transform->m_csPinList.Get()->OwningThread.load() == me;
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_reports;
        m_lockedReports += locked ? 1 : 0;
        return S_OK;
    }
    std::pair<int, int> Reports()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return {m_reports, m_lockedReports};
    }

  private:
    CZdDMFT *m_transform;
    COutPin *m_pin;
    std::mutex m_lock; // guards the counts
    int m_reports = 0, m_lockedReports = 0;
};

class DriverRequestRoads : public FrameStepTest, public ::testing::WithParamInterface<DWORD>
{
};

// The step's driver requests go out with no pin lock and no transform lock held, on the
// synchronous road (the step on ProcessInput's thread) as on the task road.
TEST_P(DriverRequestRoads, DenoiseReportIsSentWithoutPinOrTransformLock)
{
    Start(GetParam());
    auto *processor = new CBaseVideoProcessor("VP_Test", 1);
    processor->EnableProcess();
    ASSERT_EQ(OutPin()->AddVideoProcessor(processor), S_OK);
    ASSERT_EQ(Run(OutputType(MFVideoFormat_NV12, W, H).Get()), S_OK);
    // After the begin-streaming message, whose own reset request goes out under the transform lock.
    auto *controller = new LockNotingController(m_dmft.Get(), OutPin());
    m_dmft->m_pController.reset(controller);
    m_dmft->m_deviceConfig.EnableTNR = 1;
    for (LONGLONG n = 0; n < 2; ++n)
        ASSERT_TRUE(Through(MakeFrame(kNv12, n).Get())) << n;
    const auto [reports, locked] = controller->Reports();
    EXPECT_EQ(reports, 2);
    EXPECT_EQ(locked, 0);
}

// The camera's own control, noting whether the IR module's face-authentication request came with
// the pin lock or the transform lock held by its caller.
class LockNotingKsControl : public CStackObject<IKsControl>
{
  public:
    LockNotingKsControl(CZdDMFT *transform, COutPin *pin) : m_transform(transform), m_pin(pin) {}
    STDMETHODIMP KsProperty(PKSPROPERTY property, ULONG, LPVOID, ULONG, ULONG *) override
    {
        if (property->Id != KSPROPERTY_CAMERACONTROL_EXTENDED_FACEAUTH_MODE) return S_OK;
        const DWORD me = GetCurrentThreadId();
        ++m_requests;
        if (m_pin->PinLock().Get()->OwningThread.load() == me ||
            m_transform->m_csPinList.Get()->OwningThread.load() == me)
            ++m_locked;
        return S_OK;
    }
    STDMETHODIMP KsMethod(PKSMETHOD, ULONG, LPVOID, ULONG, ULONG *) override { return E_NOTIMPL; }
    STDMETHODIMP KsEvent(PKSEVENT, ULONG, LPVOID, ULONG, ULONG *) override { return E_NOTIMPL; }
    std::atomic<int> m_requests{0}, m_locked{0};

  private:
    CZdDMFT *m_transform;
    COutPin *m_pin;
};

// The IR module's first 640x360 frame at 15 fps sends its face-authentication request to the
// camera with no pin lock and no transform lock held.
TEST_P(DriverRequestRoads, IrFaceAuthenticationIsSentWithoutPinOrTransformLock)
{
    Start(GetParam(), true, sim::SimProfile::IrInterfaceOf(sim::SimProfile::RgbCamera()));
    ASSERT_TRUE(m_dmft->m_bIsIRCamera);
    auto type = OutputType(MFVideoFormat_L8, 640, 360);
    ASSERT_TRUE(type);
    ASSERT_EQ(Run(type.Get()), S_OK);
    LockNotingKsControl control(m_dmft.Get(), OutPin());
    m_dmft->m_spIkscontrol = &control;
    struct Restore {
        CZdDMFT *t;
        ~Restore() { t->m_spIkscontrol.Reset(); }
    } restore{m_dmft.Get()};
    for (LONGLONG n = 0; n < 2; ++n)
        ASSERT_TRUE(Through(MakeFrame(640 * 360, n).Get())) << n;
    EXPECT_EQ(control.m_requests.load(), 1); // the first frame only
    EXPECT_EQ(control.m_locked.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Processors, DriverRequestRoads, ::testing::Values(1, 3, 8),
                         [](const auto &tpi) { return std::to_string(tpi.param); });

} // namespace
