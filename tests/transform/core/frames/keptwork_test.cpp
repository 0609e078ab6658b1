// The stream start's denoise reset, left to a request of the transform's own that holds the
// camera's request lock while the camera holds that request (a frame step's denoise report, a pin
// thread's privacy read). The holder gives up at its bound; the reset it then does gets a bound of
// its own, and is refused at once while the camera still has the holder's request. It stays due,
// and the trace never says it was done, until the camera has answered it: once the camera answers
// again, the next taker of the lock sends it, and it reaches the camera once.
// The platform clock stands still unless the test moves it; 1 processor (the step on
// ProcessInput's thread) and 8 (frame tasks).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "controls/controller.h"
#include "customize/customerdata.h"
#include "frames_fixture.h"
#include "hold_helpers.h"
#include "processing/basevideoprocessor.h"
#include "runtime/registry.h"
#include "runtime/timeouts.h"
#include "support/core_trace.h"
#include "support/held_request.h"

using Microsoft::WRL::ComPtr;

namespace
{

using namespace holdtest;

constexpr ULONG kDenoiseId = 31;
constexpr ULONG kPrivacyId = 8;

// Sends the denoise property to the driver through the transform's own road to the camera, as a
// customer set-up's denoise control would; everything else is left to the driver.
class CDenoiseToDriverController : public BaseController
{
  public:
    explicit CDenoiseToDriverController(IKsControl *device) : BaseController(nullptr, L"", nullptr), m_device(device) {}
    HRESULT KsProperty(PKSPROPERTY property, ULONG propertyLength, LPVOID data, ULONG dataLength,
                       ULONG *returned) override
    {
        if (!IsEqualGUID(property->Set, PROPSETID_VIDCAP_CAMERACONTROL) || property->Id != kDenoiseId)
            return NotHandledResult;
        return m_device->KsProperty(property, propertyLength, data, dataLength, returned);
    }

  private:
    ComPtr<IKsControl> m_device;
};

// The camera answered denoise resets (the data says 2 at byte 24, and not "on" at byte 0).
size_t ResetsAnswered(const sim::SimCamera &camera)
{
    size_t n = 0;
    for (const auto &r : camera.Requests()) {
        if (!IsEqualGUID(r.set, PROPSETID_VIDCAP_CAMERACONTROL) || r.id != kDenoiseId || r.dataIn.size() < 28) continue;
        uint32_t on = 0, reset = 0;
        std::memcpy(&on, r.dataIn.data(), 4);
        std::memcpy(&reset, r.dataIn.data() + 24, 4);
        n += on == 0 && reset == 2 ? 1 : 0;
    }
    return n;
}

const char kKeptDone[] = "did the kept temporal denoise reset";
const char kKeptDue[] = "did not answer the kept temporal denoise reset; it stays due";

class KeptResetTest : public FramesTest, public testing::WithParamInterface<DWORD>
{
  protected:
    void TearDown() override
    {
        if (m_camera) m_camera->ReleaseHeldRequests();
        FramesTest::TearDown();
        platform::SetClock(nullptr);
        InstallCustomerData(nullptr);
    }
    // Denoise on, its property to the driver, and a processor that makes every step report.
    void DenoiseOn()
    {
        m_dmft->m_deviceConfig.EnableTNR = 1;
        m_dmft->m_pController = std::make_unique<CDenoiseToDriverController>(m_dmft->m_spIkscontrol.Get());
        auto *processor = new CBaseVideoProcessor("VP_Test", 1);
        processor->EnableProcess();
        ASSERT_EQ(OutPin()->AddVideoProcessor(processor), S_OK);
    }
    // Denoise on, the stream running and one frame through on the test's clock; from then on the
    // camera holds every denoise SET.
    void StreamThenHoldDenoise(LONGLONG &n)
    {
        ASSERT_NO_FATAL_FAILURE(Start(GetParam()));
        ASSERT_NO_FATAL_FAILURE(DenoiseOn());
        ASSERT_EQ(RunNv12(m_dmft.Get()), S_OK);
        m_clock.Install();
        ASSERT_TRUE(Through(m_dmft.Get(), n++));
        m_camera->HoldRequests(PROPSETID_VIDCAP_CAMERACONTROL, kDenoiseId, KSPROPERTY_TYPE_SET);
        m_camera->ClearRequests();
    }
    // The stream starts while the holder holds the lock: the reset is left to it at once.
    void BeginStreamingLeavesTheResetToTheHolder()
    {
        const size_t keptBefore = m_dmft->m_ksRequestLock.PendingCount();
        EXPECT_TRUE(testsupport::FinishesWithin(
            [&] { EXPECT_EQ(m_dmft->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0), S_OK); }));
        EXPECT_EQ(m_dmft->m_ksRequestLock.PendingCount(), keptBefore + 1) << "not left to the holder";
    }
    // Once the holder has given up: refused, due, never said done, nothing reached the camera.
    void ExpectTheResetDue(const ScopedDmftTrace &trace)
    {
        EXPECT_TRUE(WaitUntil([&] { return m_dmft->m_ksRequestLock.HasDue(); })) << "the kept reset was lost";
        EXPECT_TRUE(TraceHas(trace, kKeptDue));
        EXPECT_FALSE(TraceHas(trace, kKeptDone)) << "said done while the camera had not answered it";
        EXPECT_EQ(ResetsAnswered(*m_camera.Get()), 0u);
    }
    // The camera answers again: a later frame step sends the reset, once.
    void ExpectTheResetReachesTheCamera(const ScopedDmftTrace &trace, LONGLONG &n)
    {
        m_camera->ReleaseHeldRequests();
        EXPECT_TRUE(WaitUntil([&] { return m_camera->HeldRequests() == 0; }));
        EXPECT_TRUE(WaitUntil([&] { return Through(m_dmft.Get(), n++) && ResetsAnswered(*m_camera.Get()) == 1; }))
            << "the kept reset never reached the camera";
        EXPECT_TRUE(TraceHas(trace, kKeptDone));
        EXPECT_FALSE(m_dmft->m_ksRequestLock.HasDue());
        for (const LONGLONG last = n + 3; n < last; ++n)
            EXPECT_TRUE(Through(m_dmft.Get(), n));
        EXPECT_EQ(ResetsAnswered(*m_camera.Get()), 1u) << "sent again once answered";
    }

    ManualClock m_clock;
};

INSTANTIATE_TEST_SUITE_P(Roads, KeptResetTest, testing::Values(DWORD(1), DWORD(8)), RoadName);

TEST_P(KeptResetTest, AResetLeftToAFrameStepsHeldReportReachesTheCameraOnceItAnswers)
{
    ScopedDmftTrace trace;
    LONGLONG n = 0;
    ASSERT_NO_FATAL_FAILURE(StreamThenHoldDenoise(n));
    // The feeder lets the camera's held requests go only as it goes, at the end.
    CFeeder feeder(m_dmft.Get(), m_camera.Get(), n++);
    ASSERT_TRUE(WaitUntil([&] { return m_camera->HeldRequests() == 1; })) << "the step sent no report";
    BeginStreamingLeavesTheResetToTheHolder();
    m_clock.AdvanceMs(kFrameTaskTimeoutMs + 1);
    EXPECT_TRUE(feeder.Join());
    EXPECT_TRUE(TakeOutput(m_dmft.Get()));
    ExpectTheResetDue(trace);
    // The clock stands still: a step that waited for the camera would never end.
    EXPECT_TRUE(Through(m_dmft.Get(), n++));
    EXPECT_TRUE(m_dmft->m_ksRequestLock.HasDue()) << "done while the camera still has the report";
    EXPECT_EQ(m_camera->HeldRequests(), 1u);
    ExpectTheResetReachesTheCamera(trace, n);
}

// The cover-mode thread of 04F2:B6CB asks the camera's privacy control under the request lock.
TEST_P(KeptResetTest, AResetLeftToAPinThreadsHeldPrivacyReadReachesTheCameraOnceItAnswers)
{
    ScopedDmftTrace trace;
    sim::SimProfile profile = sim::SimProfile::RgbCamera();
    InstallCustomerData(std::make_shared<CustomerData>(DefaultCustomerData()));
    ASSERT_NO_FATAL_FAILURE(Start(GetParam(), true, profile));
    ASSERT_NO_FATAL_FAILURE(DenoiseOn());
    m_dmft->m_bPrivacyPassThrough = 1;
    WriterRegistryWord(m_dmft->m_hSavePropertyKey, L"PrivacyStatus", 1);
    WriterRegistryWord(m_dmft->m_hSavePropertyKey, L"PrivacyMode", 2);
    CPinWorker &worker = OutPin()->CustomerThreads().m_privacy;
    ASSERT_EQ(RunNv12(m_dmft.Get()), S_OK);
    m_clock.Install();
    LONGLONG n = 0;
    ASSERT_TRUE(Through(m_dmft.Get(), n++));
    ASSERT_TRUE(worker.Running()) << "the frame started no cover-mode thread";

    m_camera->HoldRequests(PROPSETID_VIDCAP_CAMERACONTROL, kPrivacyId, KSPROPERTY_TYPE_GET);
    ASSERT_TRUE(WaitUntil([&] { return m_camera->HeldRequests() == 1; })) << "the thread asked nothing";
    m_camera->ClearRequests();
    BeginStreamingLeavesTheResetToTheHolder();
    m_clock.AdvanceMs(kPinThreadStopTimeoutMs + 1);
    ExpectTheResetDue(trace);
    ExpectTheResetReachesTheCamera(trace, n);
}

// The reset itself held by the camera, sent by the stream start with the lock free: given up at its
// bound, it stays due but is not sent again while the camera has it, and its late answer ends it.
TEST_P(KeptResetTest, AResetTheCameraAnswersLateIsDoneByThatAnswer)
{
    ScopedDmftTrace trace;
    LONGLONG n = 0;
    ASSERT_NO_FATAL_FAILURE(StreamThenHoldDenoise(n));
    HRESULT hr = E_PENDING;
    RunPastOneBound(
        m_clock, kOwnRequestTimeoutMs, [&] { hr = m_dmft->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0); },
        [&] { return m_camera->HeldRequests() == 1; }, [&] { m_camera->ReleaseHeldRequests(); });
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(m_camera->HeldRequests(), 1u);
    EXPECT_TRUE(m_dmft->m_ksRequestLock.HasDue());
    // The clock stands still: a step that sent the reset (or a report) again would wait for ever;
    // while the camera has the reset, both are refused at once.
    for (const LONGLONG last = n + 2; n < last; ++n)
        EXPECT_TRUE(Through(m_dmft.Get(), n));
    EXPECT_EQ(m_camera->HeldRequests(), 1u) << "sent again while the camera has it";
    EXPECT_FALSE(TraceHas(trace, kKeptDone));
    ExpectTheResetReachesTheCamera(trace, n);
}

} // namespace
