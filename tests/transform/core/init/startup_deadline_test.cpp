// The start-up's overall bound against a camera that answers every request slowly. The camera's
// latency passes on a test clock, so no test waits for it; what reaches the camera is counted.
#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <platform/clock.h>
#include <platform/devices.h>
#include <platform/mf.h>
#include <sim/camera.h>
#include <wrl/client.h>

#include "core/ZdDMFT.h"
#include "runtime/deviceinterface.h"
#include "runtime/registry.h"
#include "runtime/timeouts.h"
#include "support/bounded_wait.h"
#include "support/test_clocks.h"
#include "support/core_trace.h"
#include "support/transform_init_fixture.h"

using Microsoft::WRL::ComPtr;

namespace
{

// Real time plus whatever Sleep was asked for, which passes at once, and whatever the test moved
// it on.
class SleepSkippingClock : public testsupport::MovableClock
{
  public:
    void Sleep(DWORD milliseconds) override { Advance(milliseconds); }
};

using testsupport::ThreadCount;

class StartupDeadlineTest : public TransformInitTest
{
  protected:
    void SetUp() override
    {
        TransformInitTest::SetUp();
        platform::SetClock(&m_clock);
    }
    void TearDown() override
    {
        TransformInitTest::TearDown();
        platform::SetClock(nullptr);
    }
    // A test that let go of the transform itself leaves only the camera.
    void ReleaseTransform() override
    {
        if (m_dmft)
            TransformInitTest::ReleaseTransform();
        else
            m_camera.Reset();
    }
    // Starts the transform on a colour camera whose every request takes `latency`.
    HRESULT StartWithLatency(std::chrono::milliseconds latency)
    {
        m_camera = sim::SimCamera::Create(sim::SimProfile::RgbCamera());
        m_camera->SetLatency(latency);
        ComPtr<IMFAttributes> attributes;
        EXPECT_EQ(m_camera->CreateTransformAttributes(attributes.GetAddressOf()), S_OK);
        return m_dmft->InitializeTransform(attributes.Get());
    }
    DWORD ErrorValue() const
    {
        DWORD value = 0xDEADBEEF;
        if (!m_dmft->m_hSavePropertyKey || !ReadRegistryWord(m_dmft->m_hSavePropertyKey, L"ERROR", &value))
            return 0xDEADBEEF;
        return value;
    }

    SleepSkippingClock m_clock;
};

TEST_F(StartupDeadlineTest, ACameraThatAnswersInTimeStarts)
{
    // 100 ms a request: every request of the start-up together stays inside the bound.
    ASSERT_EQ(StartWithLatency(std::chrono::milliseconds(100)), S_OK);
    EXPECT_GT(m_camera->Requests().size(), kStartupTimeoutMs / 1000 + 1)
        << "a start-up asks more than a one-second camera could answer in time";
    RecordProperty("requests_reaching_the_camera", int(m_camera->Requests().size()));
    EXPECT_EQ(m_dmft->m_outputPins.size(), 2u);
    EXPECT_NE(m_dmft->m_pController, nullptr);
    EXPECT_EQ(ErrorValue(), 0u);
    // Past start-up the deadline no longer applies: a later request reaches the camera.
    m_camera->ClearRequests();
    KSPROPERTY request{PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, KSPROPERTY_TYPE_GET};
    LONG value[6] = {};
    ULONG returned = 0;
    m_dmft->m_spIkscontrol->KsProperty(&request, sizeof(request), value, sizeof(value), &returned);
    EXPECT_EQ(m_camera->Requests().size(), 1u);
}

struct SlowCase {
    const char *name;
    std::chrono::milliseconds latency;
};

class SlowCamera : public StartupDeadlineTest, public testing::WithParamInterface<SlowCase>
{
};

// A camera that takes seconds a request fails the start with the timeout result once the bound
// is used up: no more requests reach it than fit in the bound (plus the one under way), and the
// transform keeps no pins, controller, units, threads or source and shuts down cleanly.
TEST_P(SlowCamera, FailsTheStartWithinTheBoundAndLeavesNothingBehind)
{
    const std::chrono::milliseconds latency = GetParam().latency;
    const size_t threads = ThreadCount();
    ScopedDmftTrace trace(TRACE_LEVEL_ERROR);

    EXPECT_EQ(StartWithLatency(latency), kWaitTimeoutResult);

    EXPECT_LE(m_camera->Requests().size(), size_t(kStartupTimeoutMs / latency.count()) + 1);
    RecordProperty("requests_reaching_the_camera", int(m_camera->Requests().size()));
    const auto lines = trace.Lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string &line) {
        return line.find("InitializeTransform gave up: the camera did not answer within 10000 ms") != std::string::npos;
    }));
    EXPECT_TRUE(m_dmft->m_outputPins.empty());
    EXPECT_TRUE(m_dmft->m_inputPins.empty());
    EXPECT_EQ(m_dmft->m_pController, nullptr);
    EXPECT_EQ(m_dmft->m_pVendorCmdUnit, nullptr);
    EXPECT_EQ(m_dmft->m_pExtendedUnit, nullptr);
    EXPECT_EQ(m_dmft->m_spIkscontrol, nullptr);
    EXPECT_EQ(m_dmft->m_spSourceTransform, nullptr);
    EXPECT_EQ(m_dmft->m_hVendorCmdMutex, nullptr);
    // A request given up on may still be finishing on its own thread; that thread ends with it.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return ThreadCount() == threads; }));
    EXPECT_EQ(m_camera->RegisteredEvents(), 0u);
    DWORD inputs = 9, outputs = 9;
    EXPECT_EQ(m_dmft->GetStreamCount(&inputs, &outputs), S_OK);
    EXPECT_EQ(outputs, 0u);

    EXPECT_EQ(m_dmft->Shutdown(), S_OK);
    // Nothing else holds the transform: this is its last reference.
    EXPECT_EQ(m_dmft.Reset(), 0u);
}

INSTANTIATE_TEST_SUITE_P(StartupDeadline, SlowCamera,
                         testing::Values(SlowCase{"OneSecondARequest", std::chrono::milliseconds(1000)},
                                         SlowCase{"ThreeSecondsARequest", std::chrono::milliseconds(3000)}),
                         [](const testing::TestParamInfo<SlowCase> &tpi) { return std::string(tpi.param.name); });

// One camera call the camera holds: the first request on (set, id) with one of `operations`
// after `skip` such requests, KS or on the IAMCameraControl / IAMVideoProcAmp faces.
struct HeldCall {
    const char *name;
    GUID set;
    ULONG id;
    ULONG operations;
    size_t skip;
    bool firstStart; // the interface's first start: the basic settings are reset
};

void PrintTo(const HeldCall &call, std::ostream *os)
{
    *os << call.name;
}

const HeldCall kHeldCalls[] = {
    {"VendorCommand", sim::kVendorCmdUnit, 10, KSPROPERTY_TYPE_SET, 0, false},
    // The customer set-up's focus probe on the camera-control face.
    {"CameraControlGet", PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_FOCUS, KSPROPERTY_TYPE_GET, 0, false},
    // The first start's reset of the basic settings on the proc-amp face.
    {"ProcAmpGetRange", PROPSETID_VIDCAP_VIDEOPROCAMP, sim::kAnyId, KSPROPERTY_TYPE_BASICSUPPORT, 0, true},
    {"ProcAmpSet", PROPSETID_VIDCAP_VIDEOPROCAMP, sim::kAnyId, KSPROPERTY_TYPE_SET, 0, true},
    // The exposure probe on the face (after the KS one) is the start's last camera call: nothing
    // after it would find the budget spent or the abort.
    {"TheLastCameraCall", PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_EXPOSURE, KSPROPERTY_TYPE_GET, 1,
     false},
};

// A camera that stops answering one call, which comes after the start-up has registered for the
// device's removal. The start-up runs on a thread of its own.
class HeldCameraTest : public StartupDeadlineTest, public testing::WithParamInterface<HeldCall>
{
  protected:
    static constexpr const wchar_t *kInstance = L"USB\\VID_04F2&PID_B6CB&MI_00\\6&2B8F1234&0&0000";

    void SetUp() override
    {
        StartupDeadlineTest::SetUp();
        platform::WorkQueueThreadCount(); // the shared pool's threads exist before the count
        m_threadsBefore = ThreadCount();
        ASSERT_EQ(platform::AddDeviceNode(kInstance), ERROR_SUCCESS);
        if (GetParam().firstStart) {
            ASSERT_EQ(platform::AddDeviceInterface(sim::SimProfile::RgbCamera().devicePath), ERROR_SUCCESS);
        }
    }
    void TearDown() override
    {
        if (m_camera) m_camera->ReleaseHeldRequests();
        if (m_starter.joinable()) m_starter.join();
        // The request the start-up gave up on ends on its own thread once the camera answers.
        EXPECT_TRUE(testsupport::WaitUntil([&] { return ThreadCount() <= m_threadsBefore; }));
        StartupDeadlineTest::TearDown();
    }
    // Starts the transform and returns once the camera holds its call.
    void StartHeld()
    {
        const HeldCall &held = GetParam();
        m_camera = sim::SimCamera::Create(sim::SimProfile::RgbCamera());
        m_camera->HoldRequests(held.set, held.id, held.operations, held.skip);
        ComPtr<IMFAttributes> attributes;
        ASSERT_EQ(m_camera->CreateTransformAttributes(attributes.GetAddressOf()), S_OK);
        m_bStarted = false;
        m_starter = std::thread([this, attributes] {
            m_startResult = m_dmft->InitializeTransform(attributes.Get());
            m_bStarted = true;
        });
        ASSERT_TRUE(testsupport::WaitUntil([&] { return m_camera->HeldRequests() == 1; }));
        ASSERT_NE(m_dmft->m_hDeviceNotify, nullptr) << "registered before the camera stopped answering";
    }
    // Ends a start-up that did not give up by itself: the camera answers.
    void ReleaseCamera()
    {
        m_camera->ReleaseHeldRequests();
        if (m_starter.joinable()) m_starter.join();
    }
    // What the start-up took back: pins, controller, source, camera interfaces, and its removal
    // notification.
    void ExpectNothingLeftOfTheStart()
    {
        EXPECT_TRUE(m_dmft->m_outputPins.empty());
        EXPECT_EQ(m_dmft->m_pController, nullptr);
        EXPECT_EQ(m_dmft->m_spIkscontrol, nullptr);
        EXPECT_EQ(m_dmft->m_spSourceTransform, nullptr);
        EXPECT_EQ(m_dmft->m_spCameraControl, nullptr);
        EXPECT_EQ(m_dmft->m_spVideoProcAmp, nullptr);
        EXPECT_EQ(platform::FireDeviceInstanceEvent(kInstance, CM_NOTIFY_ACTION_DEVICEINSTANCEREMOVED), 0);
    }
    // A cut-short first start leaves the reset of the basic settings to the next start.
    void ExpectTheResetStillPending()
    {
        if (GetParam().firstStart) {
            EXPECT_TRUE(IsBasicSettingsResetPending(sim::SimProfile::RgbCamera().devicePath));
        }
    }

    size_t m_threadsBefore = 0;
    std::thread m_starter;
    std::atomic<bool> m_bStarted{false};
    HRESULT m_startResult = E_PENDING; // read once m_bStarted is set
};

// The budget covers a call under way: once it has passed, the start-up fails with the timeout
// result and takes back what it made while the camera still holds the call, and Shutdown then
// returns without waiting for the camera.
TEST_P(HeldCameraTest, TheStartFailsOnceTheTimeIsUpWhileTheCameraStillHoldsItsRequest)
{
    ScopedDmftTrace trace;
    StartHeld();
    m_clock.Advance(kStartupTimeoutMs);
    if (!testsupport::WaitUntil([&] { return m_bStarted.load(); })) {
        ReleaseCamera();
        FAIL() << "the start-up waited for the camera past its budget";
    }
    EXPECT_EQ(m_startResult, kWaitTimeoutResult);
    EXPECT_EQ(m_camera->HeldRequests(), 1u);
    const auto lines = trace.Lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string &line) {
        return line.find("InitializeTransform gave up: the camera did not answer within 10000 ms") != std::string::npos;
    }));
    ExpectNothingLeftOfTheStart();
    ExpectTheResetStillPending();

    EXPECT_EQ(m_dmft->Shutdown(), S_OK);
    EXPECT_EQ(m_camera->HeldRequests(), 1u) << "Shutdown did not wait for the camera";
    const auto all = trace.Lines();
    EXPECT_EQ(std::count(all.begin(), all.end(), std::string("CM_Unregister_Notification")), 1)
        << "the start-up took it back, Shutdown found nothing left to unregister";
}

// Shutdown from another thread while the start-up waits for the camera: it returns while the
// camera still holds the call, and the start-up gives up with MF_E_SHUTDOWN while Shutdown
// unregisters the notifications. Many rounds, for the thread checker (no trace lines captured:
// their lock would order the two threads and hide a race).
TEST_P(HeldCameraTest, ShutdownFromAnotherThreadReturnsWhileTheStartWaitsForTheCamera)
{
    constexpr int kRounds = 8;
    for (int round = 0; round < kRounds && !HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (round > 0) {
            ReleaseTransform();
            m_dmft.Attach(new CZdDMFT());
            m_dmft->AddRef();
        }
        StartHeld();
        std::atomic<bool> shutDown{false};
        HRESULT shutdownResult = E_PENDING;
        size_t heldAtReturn = 0;
        std::thread closer([&] {
            shutdownResult = m_dmft->Shutdown();
            heldAtReturn = m_camera->HeldRequests();
            shutDown = true;
        });
        const bool returned = testsupport::WaitUntil([&] { return shutDown.load(); });
        if (!returned) ReleaseCamera();
        closer.join();
        ASSERT_TRUE(returned) << "Shutdown waited for the camera";
        EXPECT_EQ(shutdownResult, S_OK);
        EXPECT_EQ(heldAtReturn, 1u);
        ASSERT_TRUE(testsupport::WaitUntil([&] { return m_bStarted.load(); }));
        m_starter.join();
        EXPECT_EQ(m_startResult, MF_E_SHUTDOWN);
        ExpectNothingLeftOfTheStart();
        ExpectTheResetStillPending();
        m_camera->ReleaseHeldRequests();
    }
}

INSTANTIATE_TEST_SUITE_P(StartupDeadline, HeldCameraTest, testing::ValuesIn(kHeldCalls),
                         [](const testing::TestParamInfo<HeldCall> &tpi) { return std::string(tpi.param.name); });

} // namespace
