// Pin threads and the camera identity while frames flow on the task road: the stream pause
// stops the watchdog from several frame steps at once while other frames start it again and the
// end of streaming stops every pin thread; type changes of two streams publish the chip identity
// that the other stream's frame steps read.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "frames_fixture.h"
#include "support/bounded_wait.h"

using Microsoft::WRL::ComPtr;

namespace
{

constexpr DWORD kPreviewBytes = 1280 * 720 * 3 / 2; // NV12 1280x720

class PinThreadStreamsTest : public FramesTest
{
  protected:
    // Pulls every stream given until stopped, so the queues stay short.
    class CPullAll
    {
      public:
        CPullAll(PinThreadStreamsTest *test, std::vector<DWORD> streams)
            : m_thread([this, test, streams] {
                  while (!m_stop.load())
                      for (DWORD s : streams)
                          test->Pull(nullptr, s);
              })
        {
        }
        ~CPullAll()
        {
            m_stop.store(true);
            m_thread.join();
        }

      private:
        std::atomic<bool> m_stop{false};
        std::thread m_thread;
    };
};

TEST_F(PinThreadStreamsTest, StreamPauseWithTheWatchdogOnTheTaskRoad)
{
    Start(8);
    ASSERT_GT(OutPin()->NumThreads(), 1u);
    m_dmft->m_bPrivacyGarbageWorkaround = 1;
    ASSERT_EQ(Run(OutputType(MFVideoFormat_NV12, 1280, 720).Get()), S_OK);
    CPullAll puller(this, {0});
    bool watchdogSeen = false;
    EXPECT_TRUE(testsupport::EachRoundFinishesWithin(300, [&](int n) {
        // Paused frames stop the watchdog, the frames between the pauses start it again.
        m_dmft->m_wevoStreamPause.store((n / 4) % 2);
        ComPtr<IMFSample> frame = MakeFrame(kPreviewBytes, n);
        m_dmft->ProcessInput(0, frame.Get(), 0);
        watchdogSeen = watchdogSeen || OutPin()->CustomerThreads().m_watchdog.Running();
        if (n % 40 == 39) {
            // The end of streaming stops every pin thread while frame steps still run.
            m_dmft->ProcessMessage(MFT_MESSAGE_NOTIFY_END_STREAMING, 0);
            m_dmft->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0);
        }
    }));
    EXPECT_TRUE(watchdogSeen);
    EXPECT_TRUE(WaitUntil([&] { return OutPin()->StepsInFlight() == 0; }));
    EXPECT_GT(OutPin()->DeliveredCount(), 0u);
}

// The chip identity is published whole and once: starts of one stream never rewrite it under the
// other stream's frame steps (ThreadSanitizer watches this scene).
TEST_F(PinThreadStreamsTest, TypeChangesOfTwoStreamsWithFramesFlowingOnBoth)
{
    Start(8);
    ASSERT_GE(m_dmft->m_outputStreamCount, 2u);
    const ComPtr<IMFMediaType> types[2][2] = {
        {OutputType(MFVideoFormat_NV12, 1280, 720), OutputType(MFVideoFormat_YUY2, 1280, 720)},
        {OutputType(MFVideoFormat_YUY2, 640, 480, 1), OutputType(MFVideoFormat_MJPG, 1920, 1080, 1)},
    };
    ASSERT_EQ(Run(types[0][0].Get(), 0), S_OK);
    ASSERT_EQ(Run(types[1][0].Get(), 1), S_OK);
    std::atomic<bool> stop{false};
    std::atomic<int> fed[2] = {0, 0};
    auto feed = [&](DWORD stream) {
        for (LONGLONG n = 0; !stop.load(); ++n) {
            // Long enough for either type of the stream.
            ComPtr<IMFSample> frame = MakeFrame(1920 * 1080 * 2, n);
            if (SUCCEEDED(m_dmft->ProcessInput(stream, frame.Get(), 0))) ++fed[stream];
        }
    };
    {
        CPullAll puller(this, {0, 1});
        std::thread first(feed, 0), second(feed, 1);
        for (int round = 1; round <= 30; ++round)
            for (DWORD stream : {0u, 1u})
                EXPECT_EQ(
                    m_dmft->SetOutputStreamState(stream, types[stream][round % 2].Get(), DeviceStreamState_Run, 0),
                    S_OK);
        stop.store(true);
        first.join();
        second.join();
    }
    EXPECT_GT(fed[0].load(), 0);
    EXPECT_GT(fed[1].load(), 0);
    const DeviceIdentity chip = m_dmft->ChipIdentity();
    EXPECT_EQ(chip.icVid, m_camera->Profile().chipVid);
    EXPECT_EQ(chip.icPid, m_camera->Profile().chipPid);
    EXPECT_EQ(chip.fwRev, m_camera->Profile().fwRev);
    EXPECT_EQ(chip.fwRev2, m_camera->Profile().fwRev2);
}

// The same meeting taken step by step: one stream's start reads the identity again (known: it stays
// as it is) while the other stream's first-frame fix reads it, with no lock in common.
TEST_F(PinThreadStreamsTest, StreamStartMeetsTheOtherStreamsFirstFrameFix)
{
    Start(8);
    ASSERT_GE(m_dmft->m_outputStreamCount, 2u);
    const DeviceIdentity before = m_dmft->ChipIdentity();
    ASSERT_NE(before.icVid, 0);
    std::thread start([&] {
        for (int n = 0; n < 200; ++n)
            StreamHook_BeforePreview(*m_dmft.Get(), *OutPin(1), 640, 480);
    });
    for (int n = 0; n < 200; ++n) {
        FrameContext ctx;
        ctx.frameNumber = 1; // arms the fix every time
        FrameHook_FirstFrameFix(*OutPin(0), ctx);
    }
    start.join();
    const DeviceIdentity after = m_dmft->ChipIdentity();
    EXPECT_EQ(after.icVid, before.icVid);
    EXPECT_EQ(after.icPid, before.icPid);
    EXPECT_EQ(after.fwRev, before.fwRev);
    EXPECT_EQ(after.fwRev2, before.fwRev2);
}

} // namespace
