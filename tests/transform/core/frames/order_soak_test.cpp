#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "frames_fixture.h"

using Microsoft::WRL::ComPtr;

namespace
{

// Pulls on its own thread and checks that sample times only grow.
class CPuller
{
  public:
    explicit CPuller(CZdDMFT *dmft) : m_dmft(dmft)
    {
        m_thread = std::thread([this] { Run(); });
    }
    ~CPuller() { Stop(); }
    void Stop()
    {
        m_bStop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    int Count() const { return m_count.load(); }
    int OutOfOrder() const { return m_outOfOrder.load(); }
    std::vector<LONGLONG> Times()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_times;
    }

  private:
    void Run()
    {
        while (!m_bStop) {
            MFT_OUTPUT_DATA_BUFFER buffer = {};
            DWORD status = 0;
            HRESULT hr = m_dmft->ProcessOutput(0, 1, &buffer, &status);
            if (hr == MF_E_SHUTDOWN) return;
            if (!buffer.pSample) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            LONGLONG time = 0;
            buffer.pSample->GetSampleTime(&time);
            buffer.pSample->Release();
            std::lock_guard<std::mutex> guard(m_lock);
            if (!m_times.empty() && time <= m_times.back()) ++m_outOfOrder;
            m_times.push_back(time);
            ++m_count;
        }
    }
    CZdDMFT *m_dmft;
    std::thread m_thread;
    std::atomic<bool> m_bStop{false};
    std::atomic<int> m_count{0}, m_outOfOrder{0};
    std::mutex m_lock; // guards m_times
    std::vector<LONGLONG> m_times;
};

// Frames on the task road finish out of order (each takes a different time) and some are
// dropped by the processor step; those delivered leave in arrival order and every frame is
// accounted for, delivered or counted as a drop.
TEST_F(FramesTest, TaskRoadKeepsOrderWhenFramesFinishOutOfOrder)
{
    Start(8);
    ASSERT_NE(OutPin(), nullptr);
    ASSERT_GT(OutPin()->NumThreads(), 1u);
    SetFrameStandInStep([](IMFSample *, uint32_t frame) {
        std::this_thread::sleep_for(std::chrono::milliseconds((frame * 7) % 5));
        return frame % 10 == 3 ? E_DROPFRAME : S_OK;
    });
    ASSERT_EQ(Run(OutputType(MFVideoFormat_NV12, 1280, 720).Get()), S_OK);
    CPuller puller(m_dmft.Get());
    const int frames = 120;
    for (int n = 0; n < frames; ++n) {
        ComPtr<IMFSample> frame = MakeFrame(1280 * 720 * 3 / 2, n);
        ASSERT_EQ(m_dmft->ProcessInput(0, frame.Get(), 0), S_OK);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    COutPin *pin = OutPin();
    const uint64_t dropped = pin->DropCount(FrameDropReason::Processor) + pin->DropCount(FrameDropReason::Overload) +
                             m_dmft->InputDropCount(CZdDMFT::InputDropReason::Gate);
    ASSERT_TRUE(WaitUntil([&] {
        return uint64_t(puller.Count()) + pin->DropCount(FrameDropReason::Processor) +
                   pin->DropCount(FrameDropReason::Overload) + m_dmft->InputDropCount(CZdDMFT::InputDropReason::Gate) ==
               uint64_t(frames);
    })) << "delivered "
        << puller.Count() << ", dropped " << dropped;
    puller.Stop();
    EXPECT_EQ(puller.OutOfOrder(), 0);
    EXPECT_GT(pin->DropCount(FrameDropReason::Processor), 0u);
    EXPECT_GT(puller.Count(), frames / 2);
    // The last task may still be unwinding after its frame was delivered or counted.
    EXPECT_TRUE(WaitUntil([&] { return pin->RunningTaskCount() == 0; })) << pin->RunningTaskCount();
}

// The processor count that decides the road: 1 and 3 synchronous (the step on the feeder's
// thread, outside the transform lock), 8 the task road.
class RoadSoak : public FramesTest, public ::testing::WithParamInterface<DWORD>
{
};

// Shutdown while frames stream: it returns, the frames in flight end, and every later call
// answers MF_E_SHUTDOWN.
TEST_P(RoadSoak, ShutdownDuringStreaming)
{
    Start(GetParam());
    SetFrameStandInStep([](IMFSample *, uint32_t) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return S_OK;
    });
    ASSERT_EQ(Run(OutputType(MFVideoFormat_NV12, 1280, 720).Get()), S_OK);
    CPuller puller(m_dmft.Get());
    std::atomic<int> fed{0};
    auto feeder = std::async(std::launch::async, [&] {
        for (LONGLONG n = 0;; ++n) {
            ComPtr<IMFSample> frame = MakeFrame(1280 * 720 * 3 / 2, n);
            HRESULT hr = m_dmft->ProcessInput(0, frame.Get(), 0);
            if (hr == MF_E_SHUTDOWN) return RefCount(frame.Get());
            ++fed;
        }
    });
    ASSERT_TRUE(WaitUntil([&] { return puller.Count() > 5; }));
    EXPECT_EQ(m_dmft->Shutdown(), S_OK);
    EXPECT_EQ(feeder.get(), 1u);
    puller.Stop();
    EXPECT_EQ(puller.OutOfOrder(), 0);
    EXPECT_EQ(Pull().Get(), nullptr);
    EXPECT_EQ(m_dmft->SetOutputStreamState(0, nullptr, DeviceStreamState_Stop, 0), MF_E_SHUTDOWN);
}

// Start/stop cycles, flushes and type changes while a feeder keeps sending frames: every cycle
// gets frames through, none leaves out of order, and the transform shuts down cleanly. CI runs a
// few cycles; CAMLUMEN_SOAK_CYCLES and CAMLUMEN_SOAK_TYPE_CHANGES ask for more (1000 and 100).
TEST_P(RoadSoak, SoakStartStopAndTypeChanges)
{
    const int cycles = EnvCount("CAMLUMEN_SOAK_CYCLES", 20);
    const int changes = std::min(EnvCount("CAMLUMEN_SOAK_TYPE_CHANGES", 4), cycles);
    m_dmft->m_osBuildNumber = 26100; // keeps the device's own YUY2 types offered beside the decoded ones
    Start(GetParam());
    struct Format {
        GUID subtype;
        UINT32 width, height;
        DWORD length;
    } formats[] = {{MFVideoFormat_NV12, 1280, 720, 1280 * 720 * 3 / 2}, {MFVideoFormat_YUY2, 640, 480, 640 * 480 * 2}};
    ComPtr<IMFMediaType> types[2] = {OutputType(formats[0].subtype, formats[0].width, formats[0].height),
                                     OutputType(formats[1].subtype, formats[1].width, formats[1].height)};
    std::atomic<int> current{0};
    std::atomic<bool> stop{false};
    CPuller puller(m_dmft.Get());
    auto feeder = std::async(std::launch::async, [&] {
        for (LONGLONG n = 0; !stop; ++n) {
            ComPtr<IMFSample> frame = MakeFrame(formats[current.load()].length, n);
            if (m_dmft->ProcessInput(0, frame.Get(), 0) == MF_E_SHUTDOWN) return;
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    int switched = 0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        SCOPED_TRACE(cycle);
        if (switched < (cycle + 1) * changes / cycles) {
            current = 1 - current;
            ++switched;
        }
        ASSERT_EQ(Run(types[current].Get()), S_OK);
        const int before = puller.Count();
        ASSERT_TRUE(WaitUntil([&] { return puller.Count() > before; }));
        ASSERT_EQ(m_dmft->FlushOutputStream(0, 0), S_OK);
        ASSERT_EQ(m_dmft->SetOutputStreamState(0, nullptr, DeviceStreamState_Stop, 0), S_OK);
        ASSERT_EQ(m_dmft->ProcessMessage(MFT_MESSAGE_NOTIFY_END_STREAMING, 0), S_OK);
    }
    stop = true;
    feeder.get();
    puller.Stop();
    EXPECT_EQ(switched, changes);
    EXPECT_EQ(puller.OutOfOrder(), 0);
    EXPECT_EQ(m_dmft->Shutdown(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Processors, RoadSoak, ::testing::Values(1, 3, 8),
                         [](const auto &tpi) { return std::to_string(tpi.param); });

} // namespace
