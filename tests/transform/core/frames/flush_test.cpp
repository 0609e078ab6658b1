// Flushes, type changes and stops against frame steps that are still running: what was in flight
// never leaves after the flush, the waits are bounded, and the pipeline's other calls never wait
// for a frame step.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>

#include "frames_fixture.h"
#include "step_gate.h"
#include "support/core_trace.h"

using Microsoft::WRL::ComPtr;

namespace
{

constexpr UINT32 W = 1280, H = 720;
constexpr auto kGenerous = std::chrono::seconds(5);

bool HasLine(const ScopedDmftTrace &trace, const char *text)
{
    const auto lines = trace.Lines();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string &l) { return l.find(text) != std::string::npos; });
}

template <class T> bool Ready(std::future<T> &f)
{
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

class FlushTest : public FramesTest
{
  protected:
    // Streams NV12 on the task road with the first frame's step held in the gate.
    void StartWithHeldStep()
    {
        // The device's own YUY2 types stay offered from build 25300 on (a second type to change to).
        m_dmft->m_osBuildNumber = 26100;
        Start(8);
        ASSERT_GT(OutPin()->NumThreads(), 1u);
        m_gate = CStepGate::Install();
        ASSERT_EQ(Run(OutputType(MFVideoFormat_NV12, W, H).Get()), S_OK);
        ASSERT_EQ(m_dmft->ProcessInput(0, MakeFrame(W * H * 3 / 2, 0).Get(), 0), S_OK);
        ASSERT_TRUE(m_gate->WaitEntered());
    }
    std::shared_ptr<CStepGate> m_gate;
};

struct FlushCase {
    const char *name;
    std::function<HRESULT(CZdDMFT *)> flush;
};

class FlushRoads : public FlushTest, public ::testing::WithParamInterface<FlushCase>
{
};

// A frame whose step runs when the flush arrives is not handed out after it; the stream goes on
// with the next frame.
TEST_P(FlushRoads, FrameInFlightIsNotHandedOutAfterTheFlush)
{
    ScopedDmftTrace trace;
    ASSERT_NO_FATAL_FAILURE(StartWithHeldStep());
    CGateRelease release(m_gate);
    auto flush = std::async(std::launch::async, [&] { return GetParam().flush(m_dmft.Get()); });
    // The flush either waits for the held step or has already returned without it.
    ASSERT_TRUE(WaitUntil([&] { return Ready(flush) || HasLine(trace, "wait for frame steps"); }, 5000));
    m_gate->Release();
    ASSERT_EQ(flush.wait_for(kGenerous), std::future_status::ready);
    EXPECT_EQ(flush.get(), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return OutPin()->StepsInFlight() == 0; }));
    EXPECT_EQ(Pull().Get(), nullptr) << "the frame in flight came out after the flush";
    EXPECT_EQ(OutPin()->DropCount(FrameDropReason::Flushed), 1u);
    EXPECT_EQ(OutPin()->GetState(), PinState_Run);

    ComPtr<IMFSample> next = MakeFrame(W * H * 3 / 2, 1);
    ASSERT_EQ(m_dmft->ProcessInput(0, next.Get(), 0), S_OK);
    EXPECT_EQ(PullWait().Get(), next.Get());
}

INSTANTIATE_TEST_SUITE_P(
    Table, FlushRoads,
    ::testing::Values(FlushCase{"FlushOutputStream", [](CZdDMFT *dmft) { return dmft->FlushOutputStream(0, 0); }},
                      FlushCase{"FlushMessage",
                                [](CZdDMFT *dmft) { return dmft->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0); }}),
    [](const auto &tpi) { return std::string(tpi.param.name); });

struct ChangeCase {
    const char *name;
    bool newType; // a new type while running; else a stop without a type
};

class StreamChangeRoads : public FlushTest, public ::testing::WithParamInterface<ChangeCase>
{
};

// While a type change or a stop waits for a held frame step, ProcessInput and ProcessOutput on
// other threads come back; the change finishes once the step ends.
TEST_P(StreamChangeRoads, ProcessInputAndOutputDoNotWaitForAFrameStep)
{
    ScopedDmftTrace trace;
    ASSERT_NO_FATAL_FAILURE(StartWithHeldStep());
    CGateRelease release(m_gate);
    ComPtr<IMFMediaType> type = GetParam().newType ? OutputType(MFVideoFormat_YUY2, 640, 480) : nullptr;
    const auto state = GetParam().newType ? DeviceStreamState_Run : DeviceStreamState_Stop;
    auto change = std::async(std::launch::async, [&] { return m_dmft->SetOutputStreamState(0, type.Get(), state, 0); });
    ASSERT_TRUE(WaitUntil([&] { return HasLine(trace, "wait for frame steps"); }, 5000))
        << "the change did not wait for the frame step outside the transform lock";

    auto input =
        std::async(std::launch::async, [&] { return m_dmft->ProcessInput(0, MakeFrame(W * H * 3 / 2, 1).Get(), 0); });
    auto output = std::async(std::launch::async, [&] {
        HRESULT hr = E_FAIL;
        Pull(&hr);
        return hr;
    });
    EXPECT_EQ(input.wait_for(kGenerous), std::future_status::ready);
    EXPECT_EQ(output.wait_for(kGenerous), std::future_status::ready);
    EXPECT_TRUE(m_gate->Holding()) << "both calls had to wait for the step";
    EXPECT_FALSE(Ready(change));

    m_gate->Release();
    ASSERT_EQ(change.wait_for(kGenerous), std::future_status::ready);
    EXPECT_EQ(change.get(), S_OK);
    EXPECT_EQ(input.get(), S_OK);
    EXPECT_EQ(output.get(), MF_E_TRANSFORM_NEED_MORE_INPUT);
    DeviceStreamState s = DeviceStreamState_Disabled;
    ASSERT_EQ(m_dmft->GetOutputStreamState(0, &s), S_OK);
    EXPECT_EQ(s, state);
}

INSTANTIATE_TEST_SUITE_P(Table, StreamChangeRoads,
                         ::testing::Values(ChangeCase{"NewTypeWhileRunning", true}, ChangeCase{"Stop", false}),
                         [](const auto &tpi) { return std::string(tpi.param.name); });

// A step that outlives the bound fails the stop with the timeout and leaves the stream disabled;
// once the step has ended the next request repairs the stream.
TEST_F(FlushTest, StepOutlivingTheBoundFailsTheStop)
{
    ASSERT_NO_FATAL_FAILURE(StartWithHeldStep());
    CGateRelease release(m_gate);
    OutPin()->SetFrameTaskTimeout(20);
    EXPECT_EQ(m_dmft->SetOutputStreamState(0, nullptr, DeviceStreamState_Stop, 0), HRESULT_FROM_WIN32(ERROR_TIMEOUT));
    EXPECT_TRUE(m_gate->Holding());
    EXPECT_EQ(OutPin()->GetState(), PinState_Disabled);
    EXPECT_EQ(m_dmft->FlushOutputStream(0, 0), HRESULT_FROM_WIN32(ERROR_TIMEOUT));
    EXPECT_EQ(OutPin()->GetState(), PinState_Disabled);

    m_gate->Release();
    ASSERT_TRUE(WaitUntil([&] { return OutPin()->StepsInFlight() == 0; }));
    EXPECT_EQ(Pull().Get(), nullptr);
    ASSERT_EQ(m_dmft->SetOutputStreamState(0, OutputType(MFVideoFormat_NV12, W, H).Get(), DeviceStreamState_Run, 0),
              S_OK);
    ComPtr<IMFSample> next = MakeFrame(W * H * 3 / 2, 2);
    ASSERT_EQ(m_dmft->ProcessInput(0, next.Get(), 0), S_OK);
    EXPECT_EQ(PullWait().Get(), next.Get());
}

// Shutdown with a step held: it returns once the step ends, without holding ProcessInput.
TEST_F(FlushTest, ShutdownWaitsForTheHeldStepOutsideTheLock)
{
    ScopedDmftTrace trace;
    ASSERT_NO_FATAL_FAILURE(StartWithHeldStep());
    CGateRelease release(m_gate);
    auto shutdown = std::async(std::launch::async, [&] { return m_dmft->Shutdown(); });
    ASSERT_TRUE(WaitUntil([&] { return HasLine(trace, "wait for frame steps"); }, 5000));
    EXPECT_EQ(m_dmft->ProcessInput(0, MakeFrame(W * H * 3 / 2, 1).Get(), 0), MF_E_SHUTDOWN);
    EXPECT_TRUE(m_gate->Holding());
    m_gate->Release();
    ASSERT_EQ(shutdown.wait_for(kGenerous), std::future_status::ready);
    EXPECT_EQ(shutdown.get(), S_OK);
}

} // namespace
