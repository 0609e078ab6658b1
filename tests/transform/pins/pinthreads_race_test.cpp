// An output pin's worker threads met from several threads at once: two stops of the watchdog the
// frame step started, a stop of every pin thread that meets a thread which does not end, and the
// metadata privacy count of two pins side by side.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "pins/framestep_hooks.h"
#include "pins/pinthreads.h"
#include "support/bounded_wait.h"
#include "support/frame_pipeline.h"
#include "support/pins_fixture.h"

using Microsoft::WRL::ComPtr;

namespace
{

constexpr int kRounds = 300;

// Runs `work` on two threads that start it together.
void TwiceAtOnce(const std::function<void()> &work)
{
    std::atomic<int> ready{0};
    auto run = [&] {
        ++ready;
        while (ready.load() < 2)
            std::this_thread::yield();
        work();
    };
    std::thread first(run), second(run);
    first.join();
    second.join();
}

class PinThreadRaceTest : public PinTest
{
};

TEST_F(PinThreadRaceTest, TwoStopsOfTheWatchdogTheFrameStepStartedBothReturn)
{
    m_dmft->m_bPrivacyGarbageWorkaround = 1;
    auto pin = MakeOutPin<COutPin>(0u, m_dmft.Get(), nullptr);
    CPinWorker &watchdog = pin->CustomerThreads().m_watchdog;
    int notStarted = 0, leftRunning = 0;
    EXPECT_TRUE(testsupport::EachRoundFinishesWithin(kRounds, [&](int) {
        FrameContext ctx;
        FrameHook_StartPinThreads(*pin.Get(), ctx);
        notStarted += watchdog.Running() ? 0 : 1;
        TwiceAtOnce([&] { pin->StopFrameStopDetectThread(); });
        leftRunning += watchdog.Running() ? 1 : 0;
    }));
    EXPECT_EQ(notStarted, 0);
    EXPECT_EQ(leftRunning, 0);
}

// The end of streaming stops every pin thread of every pin; a thread that does not end within the
// bound is left with its pin (and joined by a later stop) instead of holding the caller.
TEST_F(PinThreadRaceTest, StopOfEveryPinThreadGivesUpOnAThreadThatDoesNotEnd)
{
    auto pin = MakeOutPin<COutPin>(0u, m_dmft.Get(), nullptr);
    m_dmft->m_outputPins.push_back(pin);
    CPinWorker &watchdog = pin->CustomerThreads().m_watchdog;
    watchdog.SetStopTimeout(10);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ASSERT_TRUE(watchdog.Start([released](CPinWorker &) { released.wait(); }));
    EXPECT_TRUE(testsupport::FinishesWithin([&] { m_dmft->StopCoverModeThread(); }));
    EXPECT_TRUE(watchdog.Running()) << "the thread stays with its pin, never detached";
    release.set_value();
    pin->StopFrameStopDetectThread();
    EXPECT_FALSE(watchdog.Running());
}

// A sample whose capture metadata carries the privacy item with `status`.
ComPtr<IMFSample> PrivacySample(uint32_t status)
{
    ComPtr<IMFSample> sample;
    MFCreateSample(sample.GetAddressOf());
    AttachRawMetadata(sample.Get(), {0x80000004u, 12, status});
    return sample;
}

// Privacy type 5 with the effects package: a metadata "on" counts from the seventh frame in a row
// of that pin. The other pin's frames, "off" or "on", change nothing in that count.
TEST_F(PinThreadRaceTest, MetadataPrivacyCountIsEachPinsOwn)
{
    CRecordingKsControl control;
    m_dmft->m_privacyType = 5;
    m_dmft->m_bMepSupported = 1;
    m_dmft->m_spIkscontrol = &control;
    auto preview = MakeOutPin<COutPin>(0u, m_dmft.Get(), nullptr);
    auto other = MakeOutPin<COutPin>(1u, m_dmft.Get(), nullptr);
    // Runs one frame on `pin`; whether the decision took privacy as on.
    auto frame = [&](COutPin *pin, uint32_t status) {
        FrameContext ctx;
        ctx.sample = PrivacySample(status);
        FrameHook_ModuleWorkarounds(*pin, ctx);
        return m_dmft->m_bShutterPrivacyOn.load() != 0;
    };
    struct Case {
        const char *name;
        uint32_t otherStatus;
    } cases[] = {{"the other pin sees privacy off", 0}, {"the other pin sees privacy on", 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        frame(preview.Get(), 0);
        frame(other.Get(), 0);
        std::vector<bool> seen;
        for (int n = 0; n < 7; ++n) {
            seen.push_back(frame(preview.Get(), 1));
            // Between the preview's frames: neither resets nor advances the preview's count.
            frame(other.Get(), c.otherStatus);
        }
        EXPECT_EQ(seen, (std::vector<bool>{false, false, false, false, false, false, true}));
    }
    m_dmft->m_spIkscontrol.Reset();
}

} // namespace
