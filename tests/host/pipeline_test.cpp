// The pipeline driver against a scripted device transform: the input-state hand-over, frames
// that come out, are lost, refused or late, a transform that never answers, and a clean shutdown.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <mfapi.h>
#include <mferror.h>
#include <platform/clock.h>
#include <sim/camera.h>
#include <sim/streaming.h>

#include "pipeline.h"
#include "support/bounded_wait.h"

using Microsoft::WRL::ComPtr;

namespace
{

constexpr DWORD kOutputWaitMs = 100; // on the test's clock, which moves only when told
// The state hand-over is bounded on the real clock: reached only when something is wrong.
constexpr DWORD kEventWaitMs = testsupport::kFailBoundMs;

struct Script {
    bool answerStateChange = true;
    std::set<uint64_t> drop;   // accepted, never handed out
    std::set<uint64_t> refuse; // ProcessInput answers E_FAIL
    std::set<uint64_t> hold;   // handed out after the next frame
    // Called when ProcessInput keeps a frame without handing anything out.
    std::function<void()> noOutput;
    // InitializeTransform waits until Shutdown (a camera that does not answer); set while it waits.
    bool initWaitsForShutdown = false;
    std::atomic<bool> *initWaiting = nullptr;
};

// A clock that moves only when told: whether a frame counts as lost does not hang on load.
class StepClock : public platform::Clock
{
  public:
    int64_t MonotonicNs() override { return m_ns.load(); }
    void AdvanceMs(int64_t ms) { m_ns += ms * 1'000'000; }

  private:
    std::atomic<int64_t> m_ns{1'000'000'000};
};

struct ScopedClock {
    explicit ScopedClock(platform::Clock *clock) { platform::SetClock(clock); }
    ~ScopedClock() { platform::SetClock(nullptr); }
};

// Plays a pass-through device transform with one stream pair, by script.
class CScriptedTransform final : public IMFDeviceTransform, public IMFMediaEventGenerator, public IMFShutdown
{
  public:
    CScriptedTransform(const Script &script, std::atomic<bool> *destroyed) : m_script(script), m_destroyed(destroyed)
    {
        MFCreateEventQueue(m_queue.GetAddressOf());
    }

    STDMETHOD(QueryInterface)(REFIID riid, void **ppv) override
    {
        if (riid == IID_IUnknown || riid == IID_IMFDeviceTransform)
            *ppv = static_cast<IMFDeviceTransform *>(this);
        else if (riid == IID_IMFMediaEventGenerator)
            *ppv = static_cast<IMFMediaEventGenerator *>(this);
        else if (riid == IID_IMFShutdown)
            *ppv = static_cast<IMFShutdown *>(this);
        else
            return *ppv = nullptr, E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    STDMETHOD_(ULONG, AddRef)() override { return ++m_refs; }
    STDMETHOD_(ULONG, Release)() override
    {
        const ULONG n = --m_refs;
        if (n == 0) delete this;
        return n;
    }

    // IMFMediaEventGenerator
    STDMETHOD(GetEvent)(DWORD flags, IMFMediaEvent **event) override { return m_queue->GetEvent(flags, event); }
    STDMETHOD(BeginGetEvent)(IMFAsyncCallback *callback, IUnknown *state) override
    {
        return m_queue->BeginGetEvent(callback, state);
    }
    STDMETHOD(EndGetEvent)(IMFAsyncResult *result, IMFMediaEvent **event) override
    {
        return m_queue->EndGetEvent(result, event);
    }
    STDMETHOD(QueueEvent)(MediaEventType met, REFGUID ext, HRESULT hr, const PROPVARIANT *value) override
    {
        return m_queue->QueueEventParamVar(met, ext, hr, value);
    }
    // IMFShutdown
    STDMETHOD(Shutdown)() override
    {
        {
            std::lock_guard lock(m_shutLock);
            m_shut = true;
        }
        m_shutChanged.notify_all();
        return m_queue->Shutdown();
    }
    STDMETHOD(GetShutdownStatus)(MFSHUTDOWN_STATUS *) override { return E_NOTIMPL; }

    // IMFDeviceTransform
    STDMETHOD(InitializeTransform)(IMFAttributes *attributes) override
    {
        if (!attributes) return E_POINTER;
        if (!m_script.initWaitsForShutdown) return S_OK;
        std::unique_lock lock(m_shutLock);
        if (m_script.initWaiting) *m_script.initWaiting = true;
        if (!m_shutChanged.wait_for(lock, testsupport::kFailBound, [&] { return m_shut; })) return E_FAIL;
        return MF_E_SHUTDOWN;
    }
    STDMETHOD(GetInputAvailableType)(DWORD, DWORD, IMFMediaType **) override { return E_NOTIMPL; }
    STDMETHOD(GetInputCurrentType)(DWORD, IMFMediaType **) override { return E_NOTIMPL; }
    STDMETHOD(GetInputStreamAttributes)(DWORD, IMFAttributes **) override { return E_NOTIMPL; }
    STDMETHOD(GetOutputAvailableType)(DWORD, DWORD, IMFMediaType **) override { return MF_E_NO_MORE_TYPES; }
    STDMETHOD(GetOutputCurrentType)(DWORD, IMFMediaType **) override { return E_NOTIMPL; }
    STDMETHOD(GetOutputStreamAttributes)(DWORD, IMFAttributes **) override { return E_NOTIMPL; }
    STDMETHOD(GetStreamCount)(DWORD *inputs, DWORD *outputs) override
    {
        *inputs = *outputs = 1;
        return S_OK;
    }
    STDMETHOD(GetStreamIDs)(DWORD, DWORD *, DWORD, DWORD *) override { return E_NOTIMPL; }
    STDMETHOD(ProcessEvent)(DWORD, IMFMediaEvent *) override { return S_OK; }
    STDMETHOD(ProcessMessage)(MFT_MESSAGE_TYPE, ULONG_PTR) override { return S_OK; }
    STDMETHOD(ProcessInput)(DWORD, IMFSample *sample, DWORD) override
    {
        const uint64_t n = m_inputs++;
        if (m_script.refuse.count(n)) return E_FAIL;
        if (m_script.drop.count(n) || m_script.hold.count(n)) {
            if (m_script.hold.count(n)) m_held = sample;
            if (m_script.noOutput) m_script.noOutput();
            return S_OK;
        }
        Output(sample);
        if (m_held) Output(m_held.Get());
        m_held.Reset();
        return S_OK;
    }
    STDMETHOD(ProcessOutput)(DWORD, DWORD count, MFT_OUTPUT_DATA_BUFFER *buffers, DWORD *status) override
    {
        std::lock_guard lock(m_lock);
        *status = 0;
        if (count != 1) return E_INVALIDARG;
        if (m_out.empty()) return MF_E_TRANSFORM_NEED_MORE_INPUT;
        buffers[0].pSample = m_out.front().Detach();
        m_out.pop_front();
        return S_OK;
    }
    STDMETHOD(SetInputStreamState)(DWORD, IMFMediaType *, DeviceStreamState value, DWORD) override
    {
        std::lock_guard lock(m_lock);
        m_inputState = value;
        m_inputSet = true;
        m_changed.notify_all();
        return S_OK;
    }
    STDMETHOD(GetInputStreamState)(DWORD, DeviceStreamState *value) override
    {
        std::lock_guard lock(m_lock);
        *value = m_inputState;
        return S_OK;
    }
    STDMETHOD(SetOutputStreamState)(DWORD, IMFMediaType *type, DeviceStreamState state, DWORD) override
    {
        std::unique_lock lock(m_lock);
        m_preferredType = type;
        m_preferredState = state;
        m_inputSet = false;
        if (!m_script.answerStateChange) return S_OK;
        lock.unlock();
        ComPtr<IMFMediaEvent> event;
        MFCreateMediaEvent(METransformInputStreamStateChanged, GUID_NULL, S_OK, nullptr, event.GetAddressOf());
        event->SetUINT32(MF_EVENT_MFT_INPUT_STREAM_ID, 0);
        m_queue->QueueEvent(event.Get());
        lock.lock();
        return m_changed.wait_for(lock, std::chrono::milliseconds(kEventWaitMs), [this] { return m_inputSet; })
                   ? S_OK
                   : HRESULT_FROM_WIN32(ERROR_TIMEOUT);
    }
    STDMETHOD(GetOutputStreamState)(DWORD, DeviceStreamState *) override { return E_NOTIMPL; }
    STDMETHOD(GetInputStreamPreferredState)(DWORD, DeviceStreamState *state, IMFMediaType **type) override
    {
        std::lock_guard lock(m_lock);
        *state = m_preferredState;
        *type = m_preferredType.Get();
        if (*type) (*type)->AddRef();
        return S_OK;
    }
    STDMETHOD(FlushInputStream)(DWORD, DWORD) override { return S_OK; }
    STDMETHOD(FlushOutputStream)(DWORD, DWORD) override { return S_OK; }

    DeviceStreamState InputState()
    {
        std::lock_guard lock(m_lock);
        return m_inputState;
    }

  private:
    ~CScriptedTransform() { *m_destroyed = true; }
    void Output(IMFSample *sample)
    {
        {
            std::lock_guard lock(m_lock);
            m_out.emplace_back(sample);
        }
        m_queue->QueueEventParamVar(METransformHaveOutput, GUID_NULL, S_OK, nullptr);
    }

    std::atomic<ULONG> m_refs{1};
    Script m_script;
    std::atomic<bool> *m_destroyed;
    ComPtr<IMFMediaEventQueue> m_queue;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<ComPtr<IMFSample>> m_out;
    ComPtr<IMFSample> m_held;
    ComPtr<IMFMediaType> m_preferredType;
    DeviceStreamState m_preferredState = DeviceStreamState_Stop, m_inputState = DeviceStreamState_Stop;
    bool m_inputSet = false;
    uint64_t m_inputs = 0;
    std::mutex m_shutLock; // guards m_shut
    std::condition_variable m_shutChanged;
    bool m_shut = false;
};

class CScriptedFactory final : public IClassFactory
{
  public:
    CScriptedFactory(const Script &script, std::atomic<bool> *destroyed) : m_script(script), m_destroyed(destroyed) {}
    STDMETHOD(QueryInterface)(REFIID, void **) override { return E_NOINTERFACE; }
    STDMETHOD_(ULONG, AddRef)() override { return 2; }
    STDMETHOD_(ULONG, Release)() override { return 1; }
    STDMETHOD(CreateInstance)(IUnknown *, REFIID riid, void **ppv) override
    {
        auto *t = new CScriptedTransform(m_script, m_destroyed);
        last = t;
        HRESULT hr = t->QueryInterface(riid, ppv);
        t->Release();
        return hr;
    }
    STDMETHOD(LockServer)(BOOL) override { return S_OK; }
    CScriptedTransform *last = nullptr;

  private:
    Script m_script;
    std::atomic<bool> *m_destroyed;
};

struct Rig {
    explicit Rig(const Script &script) : factory(script, &destroyed)
    {
        MFStartup(MF_VERSION);
        camera = sim::SimCamera::Create(sim::SimProfile::RgbCamera());
        camera->SetPacing(sim::SimPacing::Pull);
        pipeline.SetBounds({kOutputWaitMs, kEventWaitMs});
        camera->QueryInterface(IID_IMFDeviceTransform, reinterpret_cast<void **>(source.GetAddressOf()));
        source->GetOutputAvailableType(0, 2, type.GetAddressOf()); // NV12 1280x720
    }
    ~Rig() { MFShutdown(); }
    DeviceStreamState CameraState()
    {
        DeviceStreamState s = DeviceStreamState_Disabled;
        source->GetOutputStreamState(0, &s);
        return s;
    }
    std::atomic<bool> destroyed{false};
    CScriptedFactory factory;
    ComPtr<sim::SimCamera> camera;
    ComPtr<IMFDeviceTransform> source;
    ComPtr<IMFMediaType> type;
    CPipeline pipeline;
};

uint64_t Dropped(const PipelineStats &s, const char *reason)
{
    auto it = s.dropped.find(reason);
    return it == s.dropped.end() ? 0 : it->second;
}

} // namespace

TEST(PipelineDriver, HandsOverTheInputStateAndCollectsEveryFrameInOrder)
{
    StepClock clock; // stands still: no frame is lost however busy the machine is
    ScopedClock useClock(&clock);
    Rig rig(Script{});
    ASSERT_EQ(rig.pipeline.Create(&rig.factory, rig.camera.Get()), S_OK);
    ASSERT_EQ(rig.pipeline.Start(0, rig.type.Get()), S_OK);
    EXPECT_EQ(rig.factory.last->InputState(), DeviceStreamState_Run); // SetInputStreamState came
    EXPECT_EQ(rig.CameraState(), DeviceStreamState_Run);              // and the camera followed
    std::vector<uint64_t> numbers;
    ASSERT_EQ(rig.pipeline.Run(10, 0,
                               [&](const PipelineFrame &f) {
                                   numbers.push_back(f.number);
                                   return f.latencyMs >= 0;
                               }),
              S_OK);
    ASSERT_EQ(rig.pipeline.Stop(), S_OK);
    EXPECT_EQ(rig.factory.last->InputState(), DeviceStreamState_Stop);
    EXPECT_EQ(rig.CameraState(), DeviceStreamState_Stop);
    EXPECT_EQ(numbers, (std::vector<uint64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    const PipelineStats &s = rig.pipeline.Stats();
    EXPECT_EQ(s.framesIn, 10u);
    EXPECT_EQ(s.framesOut, 10u);
    EXPECT_EQ(s.Dropped(), 0u);
    EXPECT_EQ(s.latency.Count(), 10u);
    EXPECT_EQ(rig.pipeline.Shutdown(), S_OK);
    EXPECT_TRUE(rig.destroyed); // the last reference went with the shutdown
}

TEST(PipelineDriver, CountsLostRefusedAndLateFramesByReason)
{
    // The clock stands still for frames that come out and jumps past the output bound when the
    // transform keeps one back: losses are decided by the script, not by how busy the machine is.
    StepClock clock;
    ScopedClock useClock(&clock);
    Script script;
    script.drop = {2};
    script.refuse = {4};
    script.hold = {6};
    script.noOutput = [&clock] { clock.AdvanceMs(kOutputWaitMs + 1); };
    Rig rig(script);
    ASSERT_EQ(rig.pipeline.Create(&rig.factory, rig.camera.Get()), S_OK);
    ASSERT_EQ(rig.pipeline.Start(0, rig.type.Get()), S_OK);
    std::vector<uint64_t> numbers;
    ASSERT_EQ(rig.pipeline.Run(10, 0,
                               [&](const PipelineFrame &f) {
                                   numbers.push_back(f.number);
                                   return true;
                               }),
              S_OK);
    EXPECT_EQ(numbers, (std::vector<uint64_t>{0, 1, 3, 5, 7, 8, 9}));
    const PipelineStats &s = rig.pipeline.Stats();
    EXPECT_EQ(s.framesIn, 10u);
    EXPECT_EQ(s.framesOut, 7u);
    EXPECT_EQ(Dropped(s, kDropLost), 2u);       // 2 and 6 (6 came too late to count)
    EXPECT_EQ(Dropped(s, kDropRefused), 1u);    // 4
    EXPECT_EQ(Dropped(s, kDropOutOfOrder), 1u); // 6, after 7
    EXPECT_EQ(rig.pipeline.LastError(), E_FAIL);
    EXPECT_STREQ(rig.pipeline.LastErrorCall(), "ProcessInput");
    EXPECT_EQ(rig.pipeline.Stop(), S_OK);
    EXPECT_EQ(rig.pipeline.Shutdown(), S_OK);
}

TEST(PipelineDriver, TransformThatNeverAsksForTheInputStateFailsTheStartInTime)
{
    Script script;
    script.answerStateChange = false;
    Rig rig(script);
    rig.pipeline.SetBounds({kOutputWaitMs, 300});
    ASSERT_EQ(rig.pipeline.Create(&rig.factory, rig.camera.Get()), S_OK);
    // The bound ends the wait: the answer is the time-out.
    EXPECT_EQ(rig.pipeline.Start(0, rig.type.Get()), HRESULT_FROM_WIN32(ERROR_TIMEOUT));
    EXPECT_STREQ(rig.pipeline.LastErrorCall(), "METransformInputStreamStateChanged");
    EXPECT_EQ(rig.pipeline.Run(1, 0, nullptr), MF_E_INVALIDREQUEST); // not streaming
    EXPECT_EQ(rig.pipeline.Shutdown(), S_OK);
    EXPECT_TRUE(rig.destroyed);
}

TEST(PipelineDriver, RemovedCameraEndsTheRun)
{
    StepClock clock;
    ScopedClock useClock(&clock);
    Rig rig(Script{});
    ASSERT_EQ(rig.pipeline.Create(&rig.factory, rig.camera.Get()), S_OK);
    ASSERT_EQ(rig.pipeline.Start(0, rig.type.Get()), S_OK);
    int seen = 0;
    EXPECT_EQ(rig.pipeline.Run(100, 0,
                               [&](const PipelineFrame &) {
                                   if (++seen == 3) rig.camera->RemoveDevice();
                                   return true;
                               }),
              HRESULT_FROM_WIN32(ERROR_DEVICE_REMOVED));
    EXPECT_EQ(rig.pipeline.Stats().framesOut, 3u);
    EXPECT_STREQ(rig.pipeline.LastErrorCall(), "camera ReadSample");
    EXPECT_EQ(rig.pipeline.Shutdown(), S_OK);
}

namespace
{

// A clock whose Sleep moves time on at once: the camera's pacing runs on it without waiting.
class VirtualClock : public StepClock
{
  public:
    void Sleep(DWORD milliseconds) override { AdvanceMs(milliseconds); }
};

// The camera paces its 30 fps frames on the clock; the pipeline is created and started on them.
void StartPacedAt30(Rig &rig)
{
    rig.camera->SetPacing(sim::SimPacing::Clock);
    ASSERT_EQ(rig.pipeline.Create(&rig.factory, rig.camera.Get()), S_OK);
    ASSERT_EQ(rig.pipeline.Start(0, rig.type.Get()), S_OK);
    rig.pipeline.SetFramePeriodNs(1'000'000'000 / 30);
}

} // namespace

TEST(PipelineDriver, RateOfAPacedCameraCountsEveryFrameInterval)
{
    // Three frames of a 30 fps camera span three frame intervals, not the two between them.
    VirtualClock clock;
    ScopedClock useClock(&clock);
    Rig rig(Script{});
    ASSERT_NO_FATAL_FAILURE(StartPacedAt30(rig));
    ASSERT_EQ(rig.pipeline.Run(3, 0, nullptr), S_OK);
    EXPECT_NEAR(rig.pipeline.Stats().Rate(), 30.0, 0.5);
    EXPECT_EQ(rig.pipeline.Stop(), S_OK);
    EXPECT_EQ(rig.pipeline.Shutdown(), S_OK);
}

namespace
{

// A busy start: once armed, every clock read costs 5 ms until the camera first waits for a
// frame's due time; from then on time moves only by the camera's waits. The first frame comes
// late to its reader, as on a loaded machine, and the later ones on the camera's schedule.
class BusyStartClock : public StepClock
{
  public:
    void Arm() { m_busy = true; }
    int64_t MonotonicNs() override
    {
        const int64_t now = StepClock::MonotonicNs();
        if (m_busy) AdvanceMs(5);
        return now;
    }
    void Sleep(DWORD milliseconds) override
    {
        m_busy = false;
        AdvanceMs(milliseconds);
    }

  private:
    std::atomic<bool> m_busy{false};
};

} // namespace

TEST(PipelineDriver, PacedCameraIsNeverFasterThanItsRateWhenTheFirstFrameIsLate)
{
    // Three frames of a 30 fps camera take at least three of its periods from the first request,
    // however late the first frame reached the pipeline.
    BusyStartClock clock;
    ScopedClock useClock(&clock);
    Rig rig(Script{});
    ASSERT_NO_FATAL_FAILURE(StartPacedAt30(rig));
    clock.Arm();
    ASSERT_EQ(rig.pipeline.Run(3, 0, nullptr), S_OK);
    EXPECT_EQ(rig.pipeline.Stats().framesOut, 3u);
    EXPECT_GT(rig.pipeline.Stats().Rate(), 25.0);
    EXPECT_LE(rig.pipeline.Stats().Rate(), 30.0 + 1e-6);
    EXPECT_EQ(rig.pipeline.Stop(), S_OK);
    EXPECT_EQ(rig.pipeline.Shutdown(), S_OK);
}

TEST(PipelineDriver, StopFlagEndsTheRunAtAFrameBoundary)
{
    // Time stands still: no frame counts as lost however busy the machine is.
    StepClock clock;
    ScopedClock useClock(&clock);
    std::atomic<bool> stop{false};
    Rig rig(Script{});
    rig.pipeline.SetStopFlag(&stop);
    ASSERT_EQ(rig.pipeline.Create(&rig.factory, rig.camera.Get()), S_OK);
    ASSERT_EQ(rig.pipeline.Start(0, rig.type.Get()), S_OK);
    int seen = 0;
    EXPECT_EQ(rig.pipeline.Run(100, 0,
                               [&](const PipelineFrame &) {
                                   if (++seen == 4) stop = true;
                                   return true;
                               }),
              S_OK);
    EXPECT_TRUE(rig.pipeline.Interrupted());
    EXPECT_EQ(rig.pipeline.Stats().framesIn, 4u);
    EXPECT_EQ(rig.pipeline.Stats().framesOut, 4u);
    EXPECT_EQ(rig.pipeline.Stats().Dropped(), 0u);
    EXPECT_EQ(rig.pipeline.Stop(), S_OK);
    EXPECT_EQ(rig.pipeline.Shutdown(), S_OK);
}

// A stop asked for while the transform waits in its start for a camera that does not answer shuts
// the transform down, which ends the start: Create answers MF_E_SHUTDOWN, the run counts as
// interrupted (no error of the transform's), and the later Shutdown does not shut it down a second time.
TEST(PipelineDriver, StopFlagDuringTheStartShutsTheTransformDown)
{
    std::atomic<bool> stop{false}, waiting{false};
    Script script;
    script.initWaitsForShutdown = true;
    script.initWaiting = &waiting;
    Rig rig(script);
    rig.pipeline.SetStopFlag(&stop);
    HRESULT created = S_OK;
    std::thread start([&] { created = rig.pipeline.Create(&rig.factory, rig.camera.Get()); });
    EXPECT_TRUE(testsupport::WaitUntil([&] { return waiting.load(); }));
    stop = true;
    start.join();
    EXPECT_EQ(created, MF_E_SHUTDOWN);
    EXPECT_TRUE(rig.pipeline.Interrupted());
    EXPECT_EQ(rig.pipeline.LastError(), S_OK); // a stop asked for, not the transform's failure
    EXPECT_EQ(rig.pipeline.Shutdown(), S_OK);
    EXPECT_TRUE(rig.destroyed.load());
}

// Without a stop the start runs as before: the watch ends with it.
TEST(PipelineDriver, StartWithoutAStopIsLeftAlone)
{
    std::atomic<bool> stop{false};
    Rig rig(Script{});
    rig.pipeline.SetStopFlag(&stop);
    EXPECT_EQ(rig.pipeline.Create(&rig.factory, rig.camera.Get()), S_OK);
    EXPECT_FALSE(rig.pipeline.Interrupted());
    EXPECT_EQ(rig.pipeline.Shutdown(), S_OK);
}
