// Pin-thread cycles as pure functions on a fake clock, and prompt stops of running threads.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "pins/pinthreads.h"
#include "support/bounded_wait.h"

namespace
{

// Expected outputs of one cover cycle; a setPrivacy and stateTsp of -1 with a null stamp mark rows
// where nothing is to be written, as the skip rows show.
struct CoverCase {
    const char *name;
    CoverCycleInput in;
    int setPrivacy;
    const wchar_t *stamp;
    int stateTsp;
    bool lastShutter;
    uint32_t shutterOn;
    uint32_t offPending;
};

// Starts from a read status of 1 so the cycle is not skipped; v and c go into privacy and cover,
// while the shutter counters and manual exposure default to off.
CoverCycleInput In(DWORD mode, LONG v, LONG c, uint32_t shutterOn = 0, uint32_t offPending = 0, bool manual = false)
{
    CoverCycleInput in;
    in.statusRead = true;
    in.status = 1;
    in.mode = mode;
    in.privacy = v;
    in.cover = c;
    in.shutterOn = shutterOn;
    in.shutterOffPending = offPending;
    in.manualExposure = manual;
    return in;
}

TEST(CoverModeCycle, Table)
{
    // Both differ from the ShutterCloses input In(2, 0, 2) only in the status, so their skip comes
    // from the status alone.
    CoverCycleInput statusOff = In(2, 0, 2);
    statusOff.status = 0;
    CoverCycleInput statusMissing = In(2, 0, 2);
    statusMissing.statusRead = false;
    // Mode 1 toggles privacy when the cover reads 1 (0 to 1 is Palm On, 1 to 0 Palm Off). Mode 2
    // with cover 2 and privacy 0 closes the shutter and sets shutterOn; cover 0 with shutterOn or
    // a pending off opens it and clears both. A module already private only records shutterOn.
    // Manual exposure and mode 3 write nothing.
    const CoverCase cases[] = {
        {"StatusOffSkips", statusOff, -1, nullptr, -1, false, 0, 0},
        {"StatusMissingSkips", statusMissing, -1, nullptr, -1, false, 0, 0},
        {"PalmOn", In(1, 0, 1), 1, L"Palm On", -1, false, 0, 0},
        {"PalmOff", In(1, 1, 1), 0, L"Palm Off", -1, false, 0, 0},
        {"PalmNoGesture", In(1, 1, 2), -1, nullptr, -1, false, 0, 0},
        {"ShutterCloses", In(2, 0, 2), 1, L"Shutter On", 1, true, 1, 0},
        {"ShutterStaysClosed", In(2, 1, 2, 1), -1, nullptr, -1, true, 1, 0},
        {"ShutterOpensPrivacyOff", In(2, 0, 0, 1), 0, L"Shutter Off", 0, true, 0, 0},
        {"ModuleAlreadyPrivate", In(2, 1, 2, 0), -1, nullptr, -1, true, 1, 0},
        {"ShutterOpensPrivacyOn", In(2, 1, 0, 1), 0, L"Shutter Off", 0, true, 0, 0},
        {"PendingOffAtStart", In(2, 1, 0, 0, 1), 0, L"Shutter Off", 0, true, 0, 0},
        {"ManualExposureWritesNothing", In(2, 0, 2, 0, 0, true), -1, nullptr, -1, false, 0, 0},
        {"OtherModeSkips", In(3, 0, 2), -1, nullptr, -1, false, 0, 0},
    };
    for (const CoverCase &c : cases) {
        const CoverCycleResult r = CoverModeCycle(c.in);
        EXPECT_EQ(r.setPrivacy, c.setPrivacy) << c.name;
        // A null stamp is compared as an empty string, so an expected null matches without
        // dereferencing either pointer.
        EXPECT_EQ(r.stamp ? std::wstring(r.stamp) : L"", c.stamp ? std::wstring(c.stamp) : L"") << c.name;
        EXPECT_EQ(r.privacyStateAndTsp, c.stateTsp) << c.name;
        EXPECT_EQ(r.writeLastShutterOnMode, c.lastShutter) << c.name;
        EXPECT_EQ(r.shutterOn, c.shutterOn) << c.name;
        EXPECT_EQ(r.shutterOffPending, c.offPending) << c.name;
    }
}

// A fake clock: each poll is 100 ms later; the watchdog's state is advanced poll by poll.
struct FakeWatchdog {
    WatchdogState state;
    int64_t nowMs = 0;
    std::vector<int64_t> recoveries, workarounds;

    void Poll(bool streaming, bool frame = false)
    {
        // A frame zeroes both counters before the poll, so the count toward recovery restarts from
        // there.
        if (frame) state.pollingCount = state.recoveryApplied = 0;
        const WatchdogStep step = WatchdogPoll(&state, streaming, true);
        if (step.recover) recoveries.push_back(nowMs);
        if (step.workaround) workarounds.push_back(nowMs);
        // Time moves only here, after the poll is recorded, so the first poll reads 0 ms and the
        // Nth reads (N-1) x 100 ms.
        nowMs += kWatchdogPollMs;
    }
};

TEST(WatchdogCycle, RecoveryAfterTenSecondsThenEveryTwenty)
{
    FakeWatchdog w;
    // 600 polls reach 59.9 s: room for recoveries at polls 101, 302 and 503, while a fourth would
    // need poll 704.
    for (int i = 0; i < 600; ++i)
        w.Poll(true);
    // The 102nd poll (at 10.1 s) recovers; after the reset at the 201st, every 201 polls.
    EXPECT_EQ(w.recoveries, (std::vector<int64_t>{10100, 30200, 50300}));
}

TEST(WatchdogCycle, FramesKeepItQuiet)
{
    FakeWatchdog w;
    // A frame on every third poll keeps the count from ever nearing the 101 polls a recovery
    // needs.
    for (int i = 0; i < 600; ++i)
        w.Poll(true, i % 3 == 0);
    EXPECT_TRUE(w.recoveries.empty());
}

TEST(WatchdogCycle, NotStreamingCountsNothing)
{
    FakeWatchdog w;
    // Without streaming the count stays 0, and even the workaround that otherwise fires on the
    // first poll stays off.
    for (int i = 0; i < 300; ++i)
        w.Poll(false);
    EXPECT_TRUE(w.recoveries.empty());
    EXPECT_TRUE(w.workarounds.empty());
    EXPECT_EQ(w.state.pollingCount, 0);
}

TEST(WatchdogCycle, WorkaroundFirstPollThenEveryTwelfth)
{
    FakeWatchdog w;
    // Frames on every poll keep recovery away; workarounds fall on polls 0, 12 and 24, and 30
    // polls stop before 36.
    for (int i = 0; i < 30; ++i)
        w.Poll(true, true);
    EXPECT_EQ(w.workarounds, (std::vector<int64_t>{0, 1200, 2400}));
}

TEST(Ff9cCycle, StatusBit)
{
    // With the first argument true, bit 0x10 set gives 0 and clear gives 1; with it false the same
    // 0x00 byte gives -1.
    EXPECT_EQ(Ff9cPrivacyFromByte(true, 0x10), 0);
    EXPECT_EQ(Ff9cPrivacyFromByte(true, 0x00), 1);
    EXPECT_EQ(Ff9cPrivacyFromByte(false, 0x00), -1);
}

TEST(PinThreads, StopWithEveryThreadRunningIsPrompt)
{
    CPinThreads threads;
    std::atomic<int> coverCycles{0}, watchdogPolls{0};
    CoverModeIo cover;
    // Counts each cover cycle and hands back a default input; apply below discards the results.
    cover.gather = [&] {
        ++coverCycles;
        return CoverCycleInput{};
    };
    cover.apply = [](const CoverCycleResult &) {};
    // A period longer than the bound below: a stop that waited out any period would miss it.
    ASSERT_TRUE(
        threads.m_privacy.Start([&](CPinWorker &w) { CoverModeLoop(w, testsupport::kOutlastsTheBoundMs, cover); }));
    WatchdogIo dog;
    // The comma expression counts the poll and then answers true, so the watchdog loop keeps
    // seeing a stream.
    dog.streaming = [&] { return ++watchdogPolls, true; };
    std::atomic<uint32_t> count{0};
    std::atomic<int32_t> applied{0};
    ASSERT_TRUE(threads.m_watchdog.Start([&](CPinWorker &w) { WatchdogLoop(w, count, applied, dog); }));
    ASSERT_TRUE(threads.m_faceDetect.Start([](CPinWorker &w) { FaceDetectLoop(w); }));
    // Waits until both loops have run at least once, so StopAll meets them inside their loops
    // rather than before they start.
    while (coverCycles.load() == 0 || watchdogPolls.load() == 0)
        std::this_thread::yield();
    // Passing needs StopAll to wake each sleeping loop, since waiting out the cover period would
    // overrun the bound.
    EXPECT_TRUE(testsupport::FinishesWithin([&] { threads.StopAll(); }));
    EXPECT_FALSE(threads.m_privacy.Running());
    EXPECT_FALSE(threads.m_watchdog.Running());
    EXPECT_FALSE(threads.m_faceDetect.Running());
}

TEST(PinThreads, RestartAfterStop)
{
    CPinWorker worker;
    std::atomic<int> runs{0};
    auto body = [&](CPinWorker &w) {
        ++runs;
        // The loop ends only when Sleep returns false, which must follow from Stop for Stop's join
        // to return.
        while (w.Sleep(1000)) {
        }
    };
    ASSERT_TRUE(worker.Start(body));
    worker.Stop();
    ASSERT_TRUE(worker.Start(body));
    worker.Stop();
    // Two runs show the second Start ran a new body on the same worker after the first was joined.
    EXPECT_EQ(runs.load(), 2);
}

// Two stops of one thread at once: one joins it, the other finds it joined; neither waits for ever.
TEST(PinThreads, TwoStopsAtOnceBothReturn)
{
    CPinWorker worker;
    int joined = 0, foundJoined = 0, other = 0;
    EXPECT_TRUE(testsupport::EachRoundFinishesWithin(300, [&](int) {
        ASSERT_TRUE(worker.Start([](CPinWorker &w) {
            while (w.Sleep(testsupport::kOutlastsTheBoundMs)) {
            }
        }));
        // E_FAIL counts as other, so a stop that never stored its result would be caught.
        HRESULT results[2] = {E_FAIL, E_FAIL};
        std::atomic<int> ready{0};
        auto stop = [&](int i) {
            // Each thread checks in and spins until both have, so the two Stop calls overlap as
            // closely as the threads allow.
            ++ready;
            while (ready.load() < 2)
                std::this_thread::yield();
            results[i] = worker.Stop();
        };
        std::thread first(stop, 0), second(stop, 1);
        first.join();
        second.join();
        for (HRESULT hr : results)
            (hr == S_OK ? joined : hr == S_FALSE ? foundJoined : other)++;
    }));
    // Over 300 rounds each round had exactly one S_OK and one S_FALSE and nothing else.
    EXPECT_EQ(joined, 300);
    EXPECT_EQ(foundJoined, 300);
    EXPECT_EQ(other, 0);
    EXPECT_FALSE(worker.Running());
}

// A body that does not return within the stop's bound: the stop answers the time-out and keeps the
// thread (no second thread starts beside it); a later stop joins it once it returned.
TEST(PinThreads, StopIsBoundedAndALaterStopJoins)
{
    CPinWorker worker;
    // 10 ms is the stop bound; the body blocks on the future until the test releases it.
    worker.SetStopTimeout(10);
    std::promise<void> release;
    // A shared_future can be copied into the lambda's captures, where a plain future could only be
    // moved.
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> runs{0};
    ASSERT_TRUE(worker.Start([&runs, released](CPinWorker &) {
        ++runs;
        released.wait();
    }));
    EXPECT_EQ(worker.Stop(), kWaitTimeoutResult);
    EXPECT_TRUE(worker.Running());
    EXPECT_TRUE(worker.Start([&runs](CPinWorker &) { ++runs; }));
    release.set_value();
    // Once released the body returns, so this stop joins it with S_OK; the stop after that finds
    // nothing and answers S_FALSE.
    EXPECT_EQ(worker.Stop(), S_OK);
    EXPECT_FALSE(worker.Running());
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(worker.Stop(), S_FALSE);
}

} // namespace

#include <wrl/client.h>

#include "pins/basepin.h"

namespace
{

TEST(PinThreads, OutputPinStopsAllItsThreadsPromptly)
{
    // CustomerThreads hands out the pin's own thread set, so the stop calls made on the pin act on
    // the threads started here.
    Microsoft::WRL::ComPtr<COutPin> pin = new COutPin(0, nullptr, nullptr);
    CPinThreads &threads = pin->CustomerThreads();
    std::atomic<int> started{0};
    auto idle = [&](DWORD period) {
        // period is captured by value because idle returns before the body runs; started is shared
        // by reference.
        return [&started, period](CPinWorker &w) {
            ++started;
            while (w.Sleep(period)) {
            }
        };
    };
    // Periods longer than the bound below: a stop that waited out a period would miss it.
    ASSERT_TRUE(threads.m_privacy.Start(idle(testsupport::kOutlastsTheBoundMs)));
    ASSERT_TRUE(threads.m_watchdog.Start(idle(testsupport::kOutlastsTheBoundMs)));
    ASSERT_TRUE(threads.m_faceDetect.Start(idle(testsupport::kOutlastsTheBoundMs)));
    // Waits until all three bodies are inside their loops before stopping.
    while (started.load() < 3)
        std::this_thread::yield();
    EXPECT_TRUE(testsupport::FinishesWithin([&] {
        pin->StopFrameStopDetectThread();
        pin->StopPrivacyThread();
        pin->StopFaceDetectThread();
        pin->StopLCThread();
    }));
    EXPECT_FALSE(threads.m_privacy.Running() || threads.m_watchdog.Running() || threads.m_faceDetect.Running());
}

} // namespace
