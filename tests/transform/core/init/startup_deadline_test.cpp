// The start-up's overall bound against a camera that answers every request slowly. The camera's
// latency passes on a test clock, so no test waits for it; what reaches the camera is counted.
#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>

#include <gtest/gtest.h>
#include <platform/clock.h>
#include <sim/camera.h>
#include <wrl/client.h>

#include "core/ZdDMFT.h"
#include "runtime/registry.h"
#include "runtime/timeouts.h"
#include "support/core_trace.h"
#include "support/transform_init_fixture.h"

using Microsoft::WRL::ComPtr;

namespace
{

// Real time plus whatever Sleep was asked for, which passes at once.
class SleepSkippingClock : public platform::Clock
{
  public:
    int64_t MonotonicNs() override { return platform::Clock::MonotonicNs() + m_skippedNs.load(); }
    void Sleep(DWORD milliseconds) override { m_skippedNs += int64_t(milliseconds) * 1000000; }

  private:
    std::atomic<int64_t> m_skippedNs{0};
};

size_t ThreadCount()
{
    size_t n = 0;
    if (DIR *dir = opendir("/proc/self/task")) {
        while (dirent *e = readdir(dir))
            n += e->d_name[0] != '.';
        closedir(dir);
    }
    return n;
}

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
    EXPECT_EQ(ThreadCount(), threads);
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

} // namespace
