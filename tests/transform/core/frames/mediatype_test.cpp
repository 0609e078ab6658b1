#include <gtest/gtest.h>

#include <future>

#include "frames_fixture.h"
#include "support/bounded_wait.h"
#include "support/sim_fixture.h"

using Microsoft::WRL::ComPtr;

namespace
{

class MediaTypeChangeTest : public FramesTest
{
  protected:
    // Brings stream 0 into `state` as the pipeline would (3: left disabled by a failed change).
    void EnterState(PinState state, IMFMediaType *type)
    {
        if (state == PinState_Pause || state == PinState_Run) {
            ASSERT_EQ(m_dmft->SetOutputStreamState(0, type, DeviceStreamState(state), 0), S_OK);
        }
        if (state == PinState_Disabled) {
            OutPin()->SetState(PinState_Disabled);
            m_dmft->FindInputPin(0)->SetState(PinState_Disabled);
        }
    }
    DeviceStreamState OutputState()
    {
        DeviceStreamState s = DeviceStreamState_Disabled;
        EXPECT_EQ(m_dmft->GetOutputStreamState(0, &s), S_OK);
        return s;
    }
    // A start of stream 0 that waits for the pipeline's answer, once the pipeline was asked.
    std::future<HRESULT> StartWaitingChange(IMFMediaType *type)
    {
        auto change = std::async(std::launch::async, [this, type] {
            return m_dmft->SetOutputStreamState(0, type, DeviceStreamState_Run, 0);
        });
        EXPECT_TRUE(WaitUntil([&] { return m_pipeline->InputStateEvents() == 1; }));
        return change;
    }
    DeviceStreamState InputState()
    {
        DeviceStreamState s = DeviceStreamState_Disabled;
        EXPECT_EQ(m_dmft->GetInputStreamState(0, &s), S_OK);
        return s;
    }
};

// Previous state x requested state x type (given or not), with a pipeline that answers: the
// stream ends in the requested state; the pipeline is asked once, except where the input pin
// already runs the type in the state asked for; preview runs after a start.
TEST_F(MediaTypeChangeTest, StateTable)
{
    for (PinState previous = 0; previous < 4; ++previous) {
        for (PinState requested = 0; requested < 4; ++requested) {
            for (bool withType : {true, false}) {
                SCOPED_TRACE(testing::Message() << "previous " << previous << " requested " << requested
                                                << (withType ? " with type" : " without type"));
                if (m_dmft) {
                    m_dmft->Shutdown();
                    m_pipeline.reset();
                    m_dmft.Attach(new CZdDMFT());
                    m_dmft->AddRef();
                }
                Start(3);
                auto type = OutputType(MFVideoFormat_NV12, 1280, 720);
                EnterState(previous, type.Get());
                const int setups = (previous == 1 || previous == 2) ? 1 : 0;
                ASSERT_TRUE(WaitUntil([&] { return m_pipeline->StreamCreatedEvents() == setups; }));
                const int asked = m_pipeline->InputStateEvents();
                const int created = m_pipeline->StreamCreatedEvents();
                ASSERT_EQ(
                    m_dmft->SetOutputStreamState(0, withType ? type.Get() : nullptr, DeviceStreamState(requested), 0),
                    S_OK);
                const bool keepOld = withType && previous == requested && (previous == 1 || previous == 2);
                EXPECT_EQ(m_pipeline->InputStateEvents() - asked, keepOld ? 0 : 1);
                EXPECT_TRUE(
                    WaitUntil([&] { return m_pipeline->StreamCreatedEvents() - created == (keepOld ? 0 : 1); }));
                EXPECT_EQ(OutputState(), DeviceStreamState(requested));
                EXPECT_EQ(InputState(), DeviceStreamState(requested));
                const bool preview =
                    (previous == 2 && requested != 0) || ((previous == 0 || previous == 3) && requested == 2);
                EXPECT_EQ(m_dmft->m_bPreivew.load(), preview ? 1 : 0);
                ComPtr<IMFMediaType> current;
                if (withType) {
                    ASSERT_EQ(m_dmft->GetOutputCurrentType(0, current.GetAddressOf()), S_OK);
                    DWORD flags = 0;
                    EXPECT_EQ(current->IsEqual(type.Get(), &flags), S_OK);
                } else {
                    // A request without a type leaves the stream without one.
                    EXPECT_EQ(m_dmft->GetOutputCurrentType(0, current.GetAddressOf()), MF_E_TRANSFORM_TYPE_NOT_SET);
                }
            }
        }
    }
}

// A stop without a type after streaming: the output has no current type any more.
TEST_F(MediaTypeChangeTest, StopWithoutTypeClearsTheCurrentType)
{
    Start(3);
    auto type = OutputType(MFVideoFormat_NV12, 1280, 720);
    ASSERT_EQ(m_dmft->SetOutputStreamState(0, type.Get(), DeviceStreamState_Run, 0), S_OK);
    ComPtr<IMFMediaType> current;
    ASSERT_EQ(m_dmft->GetOutputCurrentType(0, current.GetAddressOf()), S_OK);
    ASSERT_EQ(m_dmft->SetOutputStreamState(0, nullptr, DeviceStreamState_Stop, 0), S_OK);
    current.Reset();
    EXPECT_EQ(m_dmft->GetOutputCurrentType(0, current.GetAddressOf()), MF_E_TRANSFORM_TYPE_NOT_SET);
    EXPECT_EQ(current.Get(), nullptr);
    EXPECT_EQ(OutputState(), DeviceStreamState_Stop);
}

// Refused requests leave both pins as they were and ask the pipeline nothing.
TEST_F(MediaTypeChangeTest, RefusedRequests)
{
    Start(3);
    auto listed = OutputType(MFVideoFormat_NV12, 1280, 720);
    ASSERT_EQ(m_dmft->SetOutputStreamState(0, listed.Get(), DeviceStreamState_Run, 0), S_OK);
    ComPtr<IMFMediaType> unlisted;
    MFCreateMediaType(unlisted.GetAddressOf());
    listed->CopyAllItems(unlisted.Get());
    MFSetAttributeSize(unlisted.Get(), MF_MT_FRAME_SIZE, 1000, 500);
    const int asked = m_pipeline->InputStateEvents();
    struct {
        const char *name;
        DWORD stream;
        IMFMediaType *type;
        DeviceStreamState state;
        HRESULT expected;
    } cases[] = {
        {"type never offered", 0, unlisted.Get(), DeviceStreamState_Run, MF_E_INVALIDMEDIATYPE},
        {"unknown stream", 9, listed.Get(), DeviceStreamState_Run, E_INVALIDARG},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(m_dmft->SetOutputStreamState(c.stream, c.type, c.state, 0), c.expected);
        EXPECT_EQ(OutputState(), DeviceStreamState_Run);
        EXPECT_EQ(InputState(), DeviceStreamState_Run);
    }
    EXPECT_EQ(m_pipeline->InputStateEvents(), asked);
}

// A pipeline that never answers: the wait ends (bounded), both pins stay disabled, and the next
// request, answered, repairs the stream.
TEST_F(MediaTypeChangeTest, PipelineThatNeverAnswers)
{
    Start(3, false);
    auto type = OutputType(MFVideoFormat_NV12, 1280, 720);
    {
        SimHurryClock clock;
        platform::SetClock(&clock);
        EXPECT_EQ(m_dmft->SetOutputStreamState(0, type.Get(), DeviceStreamState_Run, 0), kWaitTimeoutResult);
        platform::SetClock(nullptr);
    }
    EXPECT_EQ(OutputState(), DeviceStreamState_Disabled);
    EXPECT_EQ(InputState(), DeviceStreamState_Disabled);
    m_pipeline->SetAnswers(true);
    ASSERT_EQ(Run(type.Get()), S_OK);
    EXPECT_EQ(OutputState(), DeviceStreamState_Run);
    EXPECT_EQ(InputState(), DeviceStreamState_Run);
    ComPtr<IMFSample> frame = MakeFrame(1280 * 720 * 3 / 2, 0);
    ASSERT_EQ(m_dmft->ProcessInput(0, frame.Get(), 0), S_OK);
    EXPECT_EQ(Pull().Get(), frame.Get());
}

// While one change waits for the pipeline, a second request is refused; the late answer still
// completes the first.
TEST_F(MediaTypeChangeTest, SecondRequestWhileWaiting)
{
    Start(3, false);
    auto type = OutputType(MFVideoFormat_NV12, 1280, 720);
    auto first = StartWaitingChange(type.Get());
    EXPECT_EQ(m_dmft->SetOutputStreamState(0, type.Get(), DeviceStreamState_Stop, 0), MF_E_INVALIDREQUEST);
    DeviceStreamState state = DeviceStreamState_Stop;
    ComPtr<IMFMediaType> preferred;
    ASSERT_EQ(m_dmft->GetInputStreamPreferredState(0, &state, preferred.GetAddressOf()), S_OK);
    EXPECT_EQ(state, DeviceStreamState_Run);
    ASSERT_EQ(m_dmft->SetInputStreamState(0, preferred.Get(), state, 0), S_OK);
    EXPECT_EQ(first.get(), S_OK);
    EXPECT_EQ(OutputState(), DeviceStreamState_Run);
}

// Time stands still: a bounded wait can only be ended by what it waits for.
class FrozenClock : public platform::Clock
{
  public:
    int64_t MonotonicNs() override { return 1000000000; }
};

// Shutdown while a change waits for the pipeline: the shutdown, not the wait's bound, ends the
// change, with MF_E_SHUTDOWN.
TEST_F(MediaTypeChangeTest, ShutdownDuringTypeChange)
{
    Start(3, false);
    auto type = OutputType(MFVideoFormat_NV12, 1280, 720);
    FrozenClock frozen;
    platform::SetClock(&frozen);
    auto change = StartWaitingChange(type.Get());
    EXPECT_EQ(m_dmft->Shutdown(), S_OK);
    const bool ended = change.wait_for(testsupport::kFailBound) == std::future_status::ready;
    platform::SetClock(nullptr); // so a change the shutdown missed still ends
    EXPECT_TRUE(ended);
    EXPECT_EQ(change.get(), MF_E_SHUTDOWN);
    EXPECT_EQ(m_dmft->SetOutputStreamState(0, type.Get(), DeviceStreamState_Run, 0), MF_E_SHUTDOWN);
}

// A new type while running restarts the stream: preview accounting starts again and frames of
// the new type flow.
TEST_F(MediaTypeChangeTest, NewTypeWhileRunningRestarts)
{
    // The customer start-up offers YUY2 decoded from MJPEG; the device's own YUY2 types stay
    // offered from build 25300 on.
    m_dmft->m_osBuildNumber = 26100;
    Start(3);
    ASSERT_EQ(Run(OutputType(MFVideoFormat_NV12, 1280, 720).Get()), S_OK);
    ComPtr<IMFSample> frame = MakeFrame(1280 * 720 * 3 / 2, 0);
    ASSERT_EQ(m_dmft->ProcessInput(0, frame.Get(), 0), S_OK);
    EXPECT_EQ(m_dmft->m_inputFrameCount, 1u);
    ASSERT_TRUE(Pull());
    auto yuy2 = OutputType(MFVideoFormat_YUY2, 640, 480);
    ASSERT_EQ(m_dmft->SetOutputStreamState(0, yuy2.Get(), DeviceStreamState_Run, 0), S_OK);
    EXPECT_EQ(m_dmft->m_inputFrameCount, 0u);
    EXPECT_EQ(m_dmft->m_bPreivew.load(), 1);
    sim::SimFrameSource source({MFVideoFormat_YUY2, 640, 480, 30, 1});
    ComPtr<IMFSample> in;
    ASSERT_EQ(source.NextSample(in.GetAddressOf()), S_OK);
    ASSERT_EQ(m_dmft->ProcessInput(0, in.Get(), 0), S_OK);
    ComPtr<IMFSample> out = Pull();
    ASSERT_TRUE(out);
    EXPECT_EQ(SampleBytes(out.Get()), source.Frame(0));
}

// Modules told the output size at a stream start get it minus one, low byte first; modules with
// start registers get them; others get no such write.
TEST_F(MediaTypeChangeTest, StartRegistersByModule)
{
    struct Case {
        const char *name;
        uint16_t vid, pid;
        std::vector<std::pair<uint32_t, uint8_t>> memory;
    } cases[] = {
        {"5986:117A", 0x5986, 0x117A, {{0xC6BE, 0x37}, {0xC6BD, 0x04}, {0xC6C0, 0x7F}, {0xC6BF, 0x07}}},
        {"04F2:B76E", 0x04F2, 0xB76E, {{0xC76D, 0x37}, {0xC76C, 0x04}, {0xC76F, 0x7F}, {0xC76E, 0x07}}},
        {"30C9:00AD", 0x30C9, 0x00AD, {{0x40100348, 8}, {0x4010014C, 22}, {0x4010034B, 1}}},
        {"30C9:00CA", 0x30C9, 0x00CA, {{0x200000F8, 0}, {0x200000F9, 0}}},
        {"other module", 0x04F2, 0xB6CB, {{0xC6BE, 0xEE}, {0x40100348, 0xEE}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (m_dmft->m_bInitialized) {
            m_dmft->Shutdown();
            m_pipeline.reset();
            m_dmft.Attach(new CZdDMFT());
            m_dmft->AddRef();
        }
        sim::SimProfile profile = sim::SimProfile::RgbCamera();
        wchar_t ids[32];
        swprintf(ids, 32, L"VID_%04X&PID_%04X", c.vid, c.pid);
        profile.devicePath.replace(profile.devicePath.find(L"VID_04F2&PID_B6CB"), 17, ids);
        profile.usbVid = c.vid;
        profile.usbPid = c.pid;
        for (const auto &m : c.memory)
            profile.firmware->SetMemory(m.first, 0xEE);
        auto firmware = profile.firmware;
        Start(3, true, profile);
        ASSERT_EQ(m_dmft->m_dwVID, c.vid);
        ASSERT_EQ(
            m_dmft->SetOutputStreamState(0, OutputType(MFVideoFormat_YUY2, 1920, 1080).Get(), DeviceStreamState_Run, 0),
            S_OK);
        for (const auto &m : c.memory)
            EXPECT_EQ(firmware->Memory(m.first), m.second) << std::hex << m.first;
    }
}

} // namespace
