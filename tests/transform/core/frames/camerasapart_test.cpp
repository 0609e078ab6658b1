// No camera waits for another. While one camera's transform holds an application's request that
// its camera does not answer, a second camera's transform starts, streams (temporal denoise on
// and off), changes its type, flushes, ends its stream, stops, shuts down and goes with the
// platform clock standing still: none of it sits out a wait for the first camera's request lock,
// and its extended modes and denoise are reset at once. An IR transform whose camera answers
// nothing at all, with the IR-LED work-around on, still shuts down and goes within its bounds.
// Every road: 1 and 3 processors (the step on ProcessInput's thread) and 8 (frame tasks).
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "device/zdsircam.h"
#include "hold_helpers.h"
#include "runtime/timeouts.h"
#include "support/held_request.h"

using Microsoft::WRL::ComPtr;

namespace
{

using namespace holdtest;

ULONG References(CZdDMFT *dmft)
{
    dmft->AddRef();
    return dmft->Release();
}

class CamerasApartTest : public FramesTest, public testing::WithParamInterface<DWORD>
{
  protected:
    void TearDown() override
    {
        if (m_camera) m_camera->ReleaseHeldRequests();
        if (m_otherCamera) m_otherCamera->ReleaseHeldRequests();
        m_otherPipeline.reset();
        m_other.Reset();
        m_otherCamera.Reset();
        FramesTest::TearDown();
        platform::SetClock(nullptr);
    }

    // Holds an application's request to this camera's transform while another camera's transform
    // goes through its life.
    void RunBesideTheHeldRequest(UINT32 enableTnr);

    ManualClock m_clock;
    ComPtr<sim::SimCamera> m_otherCamera;
    ComPtr<CZdDMFT> m_other;
    std::unique_ptr<CFakePipeline> m_otherPipeline;
};

INSTANTIATE_TEST_SUITE_P(Roads, CamerasApartTest, testing::Values(DWORD(1), DWORD(3), DWORD(8)), RoadName);

LONG ResetsAndReports(CZdDMFT *dmft)
{
    auto *controller = dynamic_cast<CReportCountingController *>(dmft->m_pController.get());
    return controller ? controller->m_reports.load() : -1;
}

TEST_P(CamerasApartTest, AnotherCamerasHeldRequestHoldsUpNothingOfThisCamera)
{
    struct Denoise {
        const char *name;
        UINT32 enableTnr;
    };
    const Denoise denoise[] = {{"temporal denoise on", 1}, {"temporal denoise off", 0}};
    for (const Denoise &d : denoise) {
        SCOPED_TRACE(d.name);
        ASSERT_NO_FATAL_FAILURE(Start(GetParam()));
        ASSERT_EQ(RunNv12(m_dmft.Get()), S_OK);
        ASSERT_TRUE(Through(m_dmft.Get(), 0));
        m_clock.Install();
        RunBesideTheHeldRequest(d.enableTnr);
        m_dmft->Shutdown();
        m_pipeline.reset();
        m_camera.Reset();
        m_dmft.Attach(new CZdDMFT());
        m_dmft->AddRef();
        platform::SetClock(nullptr);
    }
}

void CamerasApartTest::RunBesideTheHeldRequest(UINT32 enableTnr)
{
    HeldApplicationGet held(m_dmft.Get(), m_camera.Get());
    auto unblock = [&] {
        m_clock.AdvanceMs(10 * int64_t(kStartupTimeoutMs));
        held.Finish();
    };
    // Each step of the other camera's transform, on a clock that stands still: one that waited
    // for this camera's request lock would never return.
    auto step = [&](const char *name, const std::function<void()> &work) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(ReturnsWhileHeld(work, unblock)) << "waited for another camera's request";
        EXPECT_FALSE(held.Done()) << "the held request waits for its camera";
    };
    LONG resets = 0;
    step("start", [&] { EXPECT_EQ(StartSecondCamera(m_otherCamera, m_other), S_OK); });
    ASSERT_TRUE(m_other && m_other->m_pController);
    m_otherPipeline = std::make_unique<CFakePipeline>(m_other.Get(), true);
    m_other->m_deviceConfig.EnableTNR = enableTnr;
    m_other->m_pController = std::make_unique<CReportCountingController>();
    m_other->m_extFocusMode = 7;
    step("stream start", [&] { EXPECT_EQ(RunNv12(m_other.Get()), S_OK); });
    EXPECT_EQ(ResetsAndReports(m_other.Get()), resets + LONG(enableTnr)) << "the denoise reset went out at once";
    step("frames", [&] {
        for (LONGLONG n = 0; n < 3; ++n)
            EXPECT_TRUE(Through(m_other.Get(), n)) << "frame " << n;
    });
    step("type change", [&] {
        EXPECT_EQ(m_other->SetOutputStreamState(0, OutputTypeOf(m_other.Get(), MFVideoFormat_YUY2, 640, 480).Get(),
                                                DeviceStreamState_Run, 0),
                  S_OK);
    });
    step("flush", [&] { EXPECT_EQ(m_other->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0), S_OK); });
    step("stream end", [&] { EXPECT_EQ(m_other->ProcessMessage(MFT_MESSAGE_NOTIFY_END_STREAMING, 0), S_OK); });
    EXPECT_EQ(m_other->m_extFocusMode, 0x40100u) << "the modes are back to automatic at once";
    step("stream stop", [&] { EXPECT_EQ(m_other->SetOutputStreamState(0, nullptr, DeviceStreamState_Stop, 0), S_OK); });
    step("Shutdown", [&] { EXPECT_EQ(m_other->Shutdown(), S_OK); });
    m_otherPipeline.reset();
    // The pins' last references may still be on their way back from the work queue.
    ASSERT_TRUE(WaitUntil([&] { return References(m_other.Get()) == 1; }));
    step("last Release", [&] { m_other.Reset(); });
    m_otherCamera.Reset();
    held.ExpectWaitingThenAnswered();
}

// The IR interface of the simulated camera with the firmware that needs the IR-LED work-around.
sim::SimProfile LedWorkaroundIrCamera()
{
    sim::SimProfile rgb = sim::SimProfile::RgbCamera();
    rgb.fwRev = 0x7218;
    rgb.firmware->SetStatus(rgb.chipVid, rgb.chipPid, rgb.fwRev, rgb.fwRev2);
    return sim::SimProfile::IrInterfaceOf(rgb);
}

// Every request Shutdown and the destructor make is the transform's own: a camera that answers
// none of them costs each at most the own-request bound, and the answers that come after the
// transform is gone land nowhere (AddressSanitizer would see a write to it).
TEST_P(CamerasApartTest, AnIrTransformShutsDownAndGoesWhileItsCameraAnswersNothing)
{
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        ScopedDmftTrace trace;
        // No pipeline: the test makes the calls one would.
        platform::SetProcessorCount(GetParam());
        ASSERT_EQ(Initialize(LedWorkaroundIrCamera()), S_OK);
        ASSERT_TRUE(m_dmft->m_pIRCam);
        ASSERT_EQ(m_dmft->m_pIRCam->m_bLedWorkaround.load(), 1) << "the work-around is on";
        m_clock.Install();
        m_camera->HoldRequests();
        auto unblock = [&] { m_camera->ReleaseHeldRequests(); };
        HRESULT hr = E_PENDING;
        int64_t tookMs = RunAsTimePasses(
            m_clock, [&] { hr = m_dmft->Shutdown(); }, unblock);
        EXPECT_EQ(hr, S_OK);
        EXPECT_LE(tookMs, 2 * int64_t(kOwnRequestTimeoutMs)) << "Shutdown";
        // Shutdown let the pins go; their last references may still be on their way back.
        ASSERT_TRUE(WaitUntil([&] { return References(m_dmft.Get()) == 1; }));
        tookMs = RunAsTimePasses(
            m_clock, [&] { m_dmft.Reset(); }, unblock);
        EXPECT_LE(tookMs, 2 * int64_t(kOwnRequestTimeoutMs)) << "the last Release";
        EXPECT_TRUE(TraceHas(trace, "StopIRPreview End 04F2/B6CB work worund")) << "the work-around was ended";
        EXPECT_TRUE(TraceHas(trace, "cmdXMemWrite SetCmd fail, hr=0x800705B4")) << "and its write given up";
        EXPECT_GE(m_camera->HeldRequests(), 1u) << "the camera still holds what it was sent";
        m_camera->ReleaseHeldRequests();
        EXPECT_TRUE(WaitUntil([&] { return m_camera->HeldRequests() == 0; }));
        m_camera.Reset();
        m_dmft.Attach(new CZdDMFT());
        m_dmft->AddRef();
        platform::SetClock(nullptr);
    }
}

} // namespace
