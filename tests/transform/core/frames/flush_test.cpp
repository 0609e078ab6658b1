// Flushes, type changes and stops against frame steps that are still running: what was in flight
// never leaves after the flush, the waits are bounded, and the pipeline's other calls never wait
// for a frame step. Every case runs on the synchronous road (one and three processors, the step
// on the caller's thread) and on the task road.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <tuple>

#include <platform/clock.h>
#include <platform/mf.h>

#include "core/dllmain.h"
#include "frames_fixture.h"
#include "runtime/timeouts.h"
#include "step_gate.h"
#include "support/bounded_wait.h"
#include "support/core_trace.h"

using Microsoft::WRL::ComPtr;

namespace
{

constexpr UINT32 W = 1280, H = 720;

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

// The platform's processor count decides the road.
struct Road {
    const char *name;
    DWORD processors;
};
const Road kRoads[] = {{"Sync1", 1}, {"Sync3", 3}, {"Task", 8}};

template <class Case> std::string CaseName(const ::testing::TestParamInfo<std::tuple<Case, Road>> &info)
{
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

// A clock the test moves by hand; the transform's threads read it.
class SteppedClock : public platform::Clock
{
  public:
    int64_t MonotonicNs() override { return m_ms.load() * 1000000; }
    void Advance(int64_t ms) { m_ms.fetch_add(ms); }

  private:
    std::atomic<int64_t> m_ms{1000};
};

class FlushTest : public FramesTest
{
  protected:
    void SetUp() override
    {
        m_transformsBefore = TransformCount();
        FramesTest::SetUp();
    }
    void TearDown() override
    {
        // The held frame's caller ends before the transform goes.
        if (m_gate) m_gate->Release();
        if (m_heldInput.valid()) m_heldInput.wait();
        platform::SetClock(nullptr);
        FramesTest::TearDown();
        // A step that outlived a wait keeps its pin, and the pin the transform, until it ends:
        // both go then, not after the next test began.
        EXPECT_TRUE(testsupport::WaitUntil([&] {
            platform::DrainWorkQueues();
            return TransformCount() == m_transformsBefore;
        })) << "the transform was never let go";
    }
    static LONG TransformCount() { return InterlockedCompareExchange(&g_objectCount, 0, 0); }
    // Streams NV12 on the road with the first frame's step held in the gate. The frame is given
    // on a thread of its own: on the synchronous road the step holds its caller.
    void StartWithHeldStep(const Road &road)
    {
        // The device's own YUY2 types stay offered from build 25300 on (a second type to change to).
        m_dmft->m_osBuildNumber = 26100;
        Start(road.processors);
        ASSERT_EQ(m_dmft->m_bSyncMode.load(), road.processors <= 3 ? 1 : 0);
        m_gate = CStepGate::Install();
        ASSERT_EQ(Run(OutputType(MFVideoFormat_NV12, W, H).Get()), S_OK);
        m_heldFrame = MakeFrame(W * H * 3 / 2, 0);
        m_heldInput = std::async(std::launch::async, [this] { return m_dmft->ProcessInput(0, m_heldFrame.Get(), 0); });
        ASSERT_TRUE(m_gate->WaitEntered());
    }
    // ProcessOutput of stream 0 on a thread of its own; its result.
    std::future<HRESULT> PullElsewhere()
    {
        return std::async(std::launch::async, [this] {
            HRESULT hr = E_FAIL;
            Pull(&hr);
            return hr;
        });
    }
    // What the held frame's ProcessInput answered, once it has returned.
    HRESULT HeldInputResult()
    {
        if (m_heldInput.wait_for(testsupport::kFailBound) != std::future_status::ready) return E_PENDING;
        return m_heldInput.get();
    }
    // Runs `request` on a thread of its own and moves the platform clock on until it returns;
    // E_PENDING when it never does.
    HRESULT WithClockDriven(const std::function<HRESULT()> &request)
    {
        platform::SetClock(&m_clock);
        auto call = std::async(std::launch::async, request);
        const bool ended = testsupport::WaitUntil([&] {
            m_clock.Advance(kFrameTaskTimeoutMs);
            return Ready(call);
        });
        platform::SetClock(nullptr);
        if (!ended) {
            m_gate->Release(); // so that the call ends before the test does
            call.wait();
            return E_PENDING;
        }
        return call.get();
    }
    std::shared_ptr<CStepGate> m_gate;
    ComPtr<IMFSample> m_heldFrame;
    std::future<HRESULT> m_heldInput;
    SteppedClock m_clock;
    LONG m_transformsBefore = 0;
};

struct FlushCase {
    const char *name;
    std::function<HRESULT(CZdDMFT *)> flush;
};

class FlushRoads : public FlushTest, public ::testing::WithParamInterface<std::tuple<FlushCase, Road>>
{
};

// A frame whose step runs when the flush arrives is not handed out after it; the stream goes on
// with the next frame.
TEST_P(FlushRoads, FrameInFlightIsNotHandedOutAfterTheFlush)
{
    ScopedDmftTrace trace;
    ASSERT_NO_FATAL_FAILURE(StartWithHeldStep(std::get<1>(GetParam())));
    CGateRelease release(m_gate);
    auto flush = std::async(std::launch::async, [&] { return std::get<0>(GetParam()).flush(m_dmft.Get()); });
    // The flush either waits for the held step or has already returned without it.
    ASSERT_TRUE(WaitUntil([&] { return Ready(flush) || HasLine(trace, "wait for frame steps"); }));
    m_gate->Release();
    ASSERT_EQ(flush.wait_for(testsupport::kFailBound), std::future_status::ready);
    EXPECT_EQ(flush.get(), S_OK);
    EXPECT_EQ(HeldInputResult(), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return OutPin()->StepsInFlight() == 0; }));
    EXPECT_EQ(Pull().Get(), nullptr) << "the frame in flight came out after the flush";
    EXPECT_EQ(OutPin()->DropCount(FrameDropReason::Flushed), 1u);
    EXPECT_EQ(OutPin()->GetState(), PinState_Run);

    ComPtr<IMFSample> next = MakeFrame(W * H * 3 / 2, 1);
    ASSERT_EQ(m_dmft->ProcessInput(0, next.Get(), 0), S_OK);
    EXPECT_EQ(PullWait().Get(), next.Get());
}

const FlushCase kFlushes[] = {
    {"FlushOutputStream", [](CZdDMFT *dmft) { return dmft->FlushOutputStream(0, 0); }},
    {"FlushMessage", [](CZdDMFT *dmft) { return dmft->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0); }},
};

INSTANTIATE_TEST_SUITE_P(Table, FlushRoads,
                         ::testing::Combine(::testing::ValuesIn(kFlushes), ::testing::ValuesIn(kRoads)),
                         CaseName<FlushCase>);

struct ChangeCase {
    const char *name;
    bool newType; // a new type while running; else a stop without a type
};

class StreamChangeRoads : public FlushTest, public ::testing::WithParamInterface<std::tuple<ChangeCase, Road>>
{
};

// While a type change or a stop waits for a held frame step, ProcessInput and ProcessOutput on
// other threads come back; the change finishes once the step ends.
TEST_P(StreamChangeRoads, ProcessInputAndOutputDoNotWaitForAFrameStep)
{
    ScopedDmftTrace trace;
    ASSERT_NO_FATAL_FAILURE(StartWithHeldStep(std::get<1>(GetParam())));
    CGateRelease release(m_gate);
    const ChangeCase &c = std::get<0>(GetParam());
    ComPtr<IMFMediaType> type = c.newType ? OutputType(MFVideoFormat_YUY2, 640, 480) : nullptr;
    const auto state = c.newType ? DeviceStreamState_Run : DeviceStreamState_Stop;
    auto change = std::async(std::launch::async, [&] { return m_dmft->SetOutputStreamState(0, type.Get(), state, 0); });
    ASSERT_TRUE(WaitUntil([&] { return HasLine(trace, "wait for frame steps"); }))
        << "the change did not wait for the frame step outside the transform lock";

    auto input =
        std::async(std::launch::async, [&] { return m_dmft->ProcessInput(0, MakeFrame(W * H * 3 / 2, 1).Get(), 0); });
    auto output = PullElsewhere();
    EXPECT_EQ(input.wait_for(testsupport::kFailBound), std::future_status::ready);
    EXPECT_EQ(output.wait_for(testsupport::kFailBound), std::future_status::ready);
    EXPECT_TRUE(m_gate->Holding()) << "both calls had to wait for the step";
    EXPECT_FALSE(Ready(change));

    m_gate->Release();
    ASSERT_EQ(change.wait_for(testsupport::kFailBound), std::future_status::ready);
    EXPECT_EQ(change.get(), S_OK);
    EXPECT_EQ(input.get(), S_OK);
    EXPECT_EQ(output.get(), MF_E_TRANSFORM_NEED_MORE_INPUT);
    DeviceStreamState s = DeviceStreamState_Disabled;
    ASSERT_EQ(m_dmft->GetOutputStreamState(0, &s), S_OK);
    EXPECT_EQ(s, state);
}

const ChangeCase kChanges[] = {{"NewTypeWhileRunning", true}, {"Stop", false}};

INSTANTIATE_TEST_SUITE_P(Table, StreamChangeRoads,
                         ::testing::Combine(::testing::ValuesIn(kChanges), ::testing::ValuesIn(kRoads)),
                         CaseName<ChangeCase>);

class HeldStepRoads : public FlushTest, public ::testing::WithParamInterface<Road>
{
};

// A step that outlives the bound fails the stop with the timeout and leaves the stream disabled;
// once the step has ended the next request repairs the stream.
TEST_P(HeldStepRoads, StepOutlivingTheBoundFailsTheStop)
{
    ASSERT_NO_FATAL_FAILURE(StartWithHeldStep(GetParam()));
    CGateRelease release(m_gate);
    OutPin()->SetFrameTaskTimeout(20);
    EXPECT_EQ(m_dmft->SetOutputStreamState(0, nullptr, DeviceStreamState_Stop, 0), HRESULT_FROM_WIN32(ERROR_TIMEOUT));
    EXPECT_TRUE(m_gate->Holding());
    EXPECT_EQ(OutPin()->GetState(), PinState_Disabled);
    EXPECT_EQ(m_dmft->FlushOutputStream(0, 0), HRESULT_FROM_WIN32(ERROR_TIMEOUT));
    EXPECT_EQ(OutPin()->GetState(), PinState_Disabled);

    m_gate->Release();
    EXPECT_EQ(HeldInputResult(), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return OutPin()->StepsInFlight() == 0; }));
    EXPECT_EQ(Pull().Get(), nullptr);
    ASSERT_EQ(m_dmft->SetOutputStreamState(0, OutputType(MFVideoFormat_NV12, W, H).Get(), DeviceStreamState_Run, 0),
              S_OK);
    ComPtr<IMFSample> next = MakeFrame(W * H * 3 / 2, 2);
    ASSERT_EQ(m_dmft->ProcessInput(0, next.Get(), 0), S_OK);
    EXPECT_EQ(PullWait().Get(), next.Get());
}

// Shutdown with a step held: it returns once the step ends, without holding ProcessInput.
TEST_P(HeldStepRoads, ShutdownWaitsForTheHeldStepOutsideTheLock)
{
    ScopedDmftTrace trace;
    ASSERT_NO_FATAL_FAILURE(StartWithHeldStep(GetParam()));
    CGateRelease release(m_gate);
    auto shutdown = std::async(std::launch::async, [&] { return m_dmft->Shutdown(); });
    ASSERT_TRUE(WaitUntil([&] { return HasLine(trace, "wait for frame steps"); }));
    EXPECT_EQ(m_dmft->ProcessInput(0, MakeFrame(W * H * 3 / 2, 1).Get(), 0), MF_E_SHUTDOWN);
    EXPECT_TRUE(m_gate->Holding());
    m_gate->Release();
    ASSERT_EQ(shutdown.wait_for(testsupport::kFailBound), std::future_status::ready);
    EXPECT_EQ(shutdown.get(), S_OK);
}

// While a step is held, a frame from another caller and ProcessOutput come back at once; on the
// synchronous road the second frame finds the one step it may run taken and is dropped. The held
// frame then leaves first.
TEST_P(HeldStepRoads, OtherCallersDoNotWaitForAHeldStep)
{
    ASSERT_NO_FATAL_FAILURE(StartWithHeldStep(GetParam()));
    CGateRelease release(m_gate);
    ComPtr<IMFSample> second = MakeFrame(W * H * 3 / 2, 1);
    auto input = std::async(std::launch::async, [&] { return m_dmft->ProcessInput(0, second.Get(), 0); });
    auto output = PullElsewhere();
    ASSERT_EQ(input.wait_for(testsupport::kFailBound), std::future_status::ready);
    ASSERT_EQ(output.wait_for(testsupport::kFailBound), std::future_status::ready);
    EXPECT_TRUE(m_gate->Holding()) << "the calls had to wait for the step";
    EXPECT_EQ(input.get(), S_OK);
    EXPECT_EQ(output.get(), MF_E_TRANSFORM_NEED_MORE_INPUT);
    const bool sync = GetParam().processors <= 3;
    EXPECT_EQ(OutPin()->DropCount(FrameDropReason::Overload), sync ? 1u : 0u);

    m_gate->Release();
    EXPECT_EQ(HeldInputResult(), S_OK);
    EXPECT_EQ(PullWait().Get(), m_heldFrame.Get());
    if (!sync) {
        EXPECT_EQ(PullWait().Get(), second.Get());
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, HeldStepRoads, ::testing::ValuesIn(kRoads),
                         [](const auto &tpi) { return std::string(tpi.param.name); });

struct BoundCase {
    const char *name;
    std::function<HRESULT(CZdDMFT *, IMFMediaType *yuy2)> request;
    HRESULT expected;
    bool leavesDisabled;
};

class BoundRoads : public FlushTest, public ::testing::WithParamInterface<std::tuple<BoundCase, Road>>
{
};

// A flush, stop, type change or shutdown that meets a held step waits for it only until the
// platform clock passes the frame-task bound, on either road; the step itself runs on.
TEST_P(BoundRoads, WaitForAHeldStepEndsAtTheBound)
{
    const BoundCase &c = std::get<0>(GetParam());
    ASSERT_NO_FATAL_FAILURE(StartWithHeldStep(std::get<1>(GetParam())));
    CGateRelease release(m_gate);
    ComPtr<IMFMediaType> yuy2 = OutputType(MFVideoFormat_YUY2, 640, 480);
    EXPECT_EQ(WithClockDriven([&] { return c.request(m_dmft.Get(), yuy2.Get()); }), c.expected);
    EXPECT_TRUE(m_gate->Holding()) << "the step ended first: the bound was not what ended the wait";
    if (c.leavesDisabled) {
        EXPECT_EQ(OutPin()->GetState(), PinState_Disabled);
    }
}

const BoundCase kBounds[] = {
    {"FlushOutputStream", [](CZdDMFT *dmft, IMFMediaType *) { return dmft->FlushOutputStream(0, 0); },
     HRESULT_FROM_WIN32(ERROR_TIMEOUT), true},
    {"FlushMessage", [](CZdDMFT *dmft, IMFMediaType *) { return dmft->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0); },
     HRESULT_FROM_WIN32(ERROR_TIMEOUT), true},
    {"Stop",
     [](CZdDMFT *dmft, IMFMediaType *) { return dmft->SetOutputStreamState(0, nullptr, DeviceStreamState_Stop, 0); },
     HRESULT_FROM_WIN32(ERROR_TIMEOUT), true},
    {"NewType",
     [](CZdDMFT *dmft, IMFMediaType *yuy2) { return dmft->SetOutputStreamState(0, yuy2, DeviceStreamState_Run, 0); },
     HRESULT_FROM_WIN32(ERROR_TIMEOUT), true},
    // Shutdown leaves the step to whoever runs it (its caller or its task), which lets the pin go
    // once it ends, and succeeds.
    {"Shutdown", [](CZdDMFT *dmft, IMFMediaType *) { return dmft->Shutdown(); }, S_OK, false},
};

INSTANTIATE_TEST_SUITE_P(Table, BoundRoads,
                         ::testing::Combine(::testing::ValuesIn(kBounds), ::testing::ValuesIn(kRoads)),
                         CaseName<BoundCase>);

} // namespace
