// The ECP cover-mode cycle as a table, its chip fix-up on a fake chip memory, and the loop on a
// fake clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "customize/covermode.h"
#include "pins/pinthreads.h"
#include "customize_fakes.h"
#include "support/bounded_wait.h"

namespace
{

// Builds an input whose status is read and on, with a privacy processor present. The mode, privacy
// value v, cover reading c and stored shutter state come from the caller, and other fields keep
// their defaults.
EcpCycleInput Ecp(DWORD mode, LONG v, LONG c, uint32_t shutterOn = 0)
{
    return {.privacy = v,
            .statusRead = true,
            .status = 1,
            .mode = mode,
            .cover = c,
            .havePrivacyProcessor = true,
            .shutterOn = shutterOn};
}

// Returns a changed copy, so a table row can alter one field of an Ecp input inline.
template <typename F> EcpCycleInput With(EcpCycleInput in, F change)
{
    change(in);
    return in;
}

// Expected outputs, in the order of the table's braces; -1 and null are what the result holds when
// the cycle sets nothing there.
struct Expect {
    int setPrivacy = -1;
    const wchar_t *stamp = nullptr;
    int stateTsp = -1;
    bool lastShutter = false;
    uint32_t shutterOn = 0;
    int procShutter = -1;
    int procEnable = -1;
    uint32_t reported = 0;
};

struct EcpCase {
    const char *name;
    EcpCycleInput in;
    Expect out;
};

TEST(EcpCoverCycle, Table)
{
    // Mode 1 rows toggle privacy only for cover 1, and mode 2 rows track the shutter from cover 2
    // against the stored shutterOn. Mode 3 rows record the shutter without stamps, and mode 4
    // changes nothing.
    const EcpCase cases[] = {
        {"StatusMissingEndsCycle", With(Ecp(2, 0, 2), [](auto &i) { i.statusRead = false; }), {}},
        {"StatusOffEndsCycle", With(Ecp(2, 0, 2), [](auto &i) { i.status = 2; }), {}},
        {"PalmOn", Ecp(1, 0, 1), {1, L"Palm On", -1, false, 0, -1, -1, 1}},
        {"PalmOff", Ecp(1, 1, 1), {0, L"Palm Off", -1, false, 0, -1, -1, 1}},
        {"PalmWithoutGesture", Ecp(1, 0, 2), {-1, nullptr, -1, false, 0, -1, -1, 2}},
        {"ShutterCloses", Ecp(2, 0, 2), {-1, L"Shutter On", 1, true, 1, 1, 1, 2}},
        {"ShutterStaysClosed", Ecp(2, 0, 2, 1), {-1, nullptr, -1, true, 1, 1, -1, 2}},
        {"ShutterOpens", Ecp(2, 0, 0, 1), {-1, L"Shutter Off", 0, true, 0, 0, 0, 0}},
        {"ModuleReportsPrivacyShutterCloses", Ecp(2, 1, 2), {-1, nullptr, -1, true, 1, 1, -1, 2}},
        {"ModuleReportsPrivacyShutterOpens", Ecp(2, 1, 0, 1), {-1, L"Shutter Off", 0, true, 0, 0, -1, 0}},
        {"PendingOffRecorded",
         With(Ecp(2, 1, 0), [](auto &i) { i.shutterOffPending = 1; }),
         {-1, L"Shutter Off", 0, true, 0, 0, -1, 0}},
        {"PendingOffNeedsPrivacyOn",
         With(Ecp(2, 0, 0), [](auto &i) { i.shutterOffPending = 1; }),
         {-1, nullptr, -1, true, 0, 0, -1, 0}},
        {"ManualExposureWritesNothing",
         With(Ecp(2, 0, 2), [](auto &i) { i.manualExposure = true; }),
         {-1, nullptr, -1, false, 0, -1, -1, 2}},
        {"AutoAeOffOpensShutter",
         With(Ecp(2, 0, 2, 1), [](auto &i) { i.autoAE = false; }),
         {-1, L"Shutter Off", 0, true, 0, 0, 0, 2}},
        {"ManualShutterSpeedOpensShutter",
         With(Ecp(2, 0, 2, 1), [](auto &i) { i.exposureModeAuto = false; }),
         {-1, L"Shutter Off", 0, true, 0, 0, 0, 2}},
        {"SoftwareShutterClosedCounts",
         With(Ecp(2, 0, 0), [](auto &i) { i.swShutterClosed = true; }),
         {-1, L"Shutter On", 1, true, 1, 1, 1, 2}},
        {"NoProcessorStillRecords",
         With(Ecp(2, 0, 2), [](auto &i) { i.havePrivacyProcessor = false; }),
         {-1, L"Shutter On", 1, true, 1, 1, 1, 2}},
        {"FirmwareModeClosed", Ecp(3, 0, 2, 1), {-1, nullptr, 0, false, 1, 1, -1, 2}},
        {"FirmwareModeSavedPrivacy",
         With(Ecp(3, 0, 2, 1), [](auto &i) { i.privacyShutterOn = 1; }),
         {-1, nullptr, -1, false, 0, 1, -1, 2}},
        {"OtherModeDoesNothing", Ecp(4, 0, 2), {-1, nullptr, -1, false, 0, -1, -1, 2}},
    };
    for (const EcpCase &c : cases) {
        // In "ShutterCloses", cover 2 with shutterOn 0 is a new closing: the cycle stamps "Shutter
        // On", sets state and TSP to 1, turns the processor's shutter and enable on, and stores
        // shutterOn 1. With shutterOn already 1, only the processor shutter value is set again.
        const EcpCycleResult r = EcpCoverCycle(c.in);
        EXPECT_EQ(r.setPrivacy, c.out.setPrivacy) << c.name;
        EXPECT_EQ(std::wstring(r.stamp ? r.stamp : L""), std::wstring(c.out.stamp ? c.out.stamp : L"")) << c.name;
        EXPECT_EQ(r.privacyStateAndTsp, c.out.stateTsp) << c.name;
        EXPECT_EQ(r.writeLastShutterOnMode, c.out.lastShutter) << c.name;
        EXPECT_EQ(r.shutterOn, c.out.shutterOn) << c.name;
        EXPECT_EQ(r.processorShutter, c.out.procShutter) << c.name;
        EXPECT_EQ(r.processorEnable, c.out.procEnable) << c.name;
        EXPECT_EQ(r.reportedCover, c.out.reported) << c.name;
        // Three outputs are checked by rule. Privacy is reported exactly when status is not
        // disabled, and the face region is reset exactly when "Shutter On" is stamped. A pending
        // shutter-off survives only a cycle that stamps nothing.
        EXPECT_EQ(r.reportPrivacy, !r.statusDisabled) << c.name;
        EXPECT_EQ(r.roiMax, r.stamp && std::wstring(r.stamp) == L"Shutter On") << c.name;
        EXPECT_EQ(r.shutterOffPending, c.in.shutterOffPending && !r.stamp ? 1u : 0u) << c.name;
    }
}

TEST(EcpCoverCycle, FirmwareModeRecordsShutterModeWithoutSavedPrivacy)
{
    // Mode 3 with the cover open turns the LED flash off and moves privacy mode to the shutter. A
    // saved privacyShutterOn skips the move and leaves shutterOn at 0.
    const EcpCycleResult r = EcpCoverCycle(Ecp(3, 0, 0));
    EXPECT_TRUE(r.ledFlashOff);
    EXPECT_TRUE(r.privacyModeToShutter);
    EXPECT_EQ(r.privacyStateAndTsp, 0);
    EcpCycleInput saved = Ecp(3, 0, 0, 1);
    saved.privacyShutterOn = 1;
    const EcpCycleResult kept = EcpCoverCycle(saved);
    EXPECT_TRUE(kept.ledFlashOff);
    EXPECT_FALSE(kept.privacyModeToShutter);
    EXPECT_EQ(kept.shutterOn, 0u);
}

TEST(EcpCoverCycle, DisplayBackOnRestoresTspModeEvenWhenDisabled)
{
    EcpCycleInput in = Ecp(2, 0, 2);
    in.displayOnPending = true;
    in.status = 0;
    const EcpCycleResult r = EcpCoverCycle(in);
    // The display-on restore happens even with status 0, which disables the status and stops
    // privacy reporting.
    EXPECT_TRUE(r.restoreTspMode);
    EXPECT_TRUE(r.statusDisabled);
    EXPECT_FALSE(r.reportPrivacy);
}

TEST(EcpCoverCycle, ChipFixupOnlyWhenTheCoverCountsAsOpen)
{
    EcpCycleInput in = Ecp(2, 0, 0);
    in.vid = 0x04F2;
    in.pid = 0xB6C2;
    in.fwRev = 0x1091;
    // 04F2:B6C2 at firmware 1091 has a fix-up row, returned only while the cover counts as open.
    // Cover 0 yields it and cover 2 does not, but cover 2 with auto exposure off counts as open
    // again.
    EXPECT_NE(EcpCoverCycle(in).fixup, nullptr);
    in.cover = 2;
    EXPECT_EQ(EcpCoverCycle(in).fixup, nullptr);
    in.autoAE = false; // the closed cover no longer counts
    EXPECT_NE(EcpCoverCycle(in).fixup, nullptr);
}

TEST(EcpChipFixup, Rows)
{
    struct Row {
        USHORT vid, pid, fw;
        int address; // -1: no row
    } rows[] = {
        {0x04F2, 0xB6C2, 0x1091, 0xCD6E}, {0x04F2, 0xB6EB, 0x1091, 0xCD6E}, {0x04F2, 0xB6D9, 0xC101, 0xCD62},
        {0x04F2, 0xB6EE, 0x5071, 0xCDA9}, {0x04F2, 0xB7BA, 0x5071, 0xCDA9}, {0x04F2, 0xB6C2, 0x1092, -1},
        {0x04F2, 0xB6D9, 0x1091, -1},     {0x04F3, 0xB6C2, 0x1091, -1},     {0x04F2, 0xB7BB, 0x5071, -1},
    };
    for (const Row &r : rows) {
        // Vid, pid and firmware must all be equal; the last four rows each change one of them and
        // find no row.
        const EcpChipFixup *row = FindEcpChipFixup(r.vid, r.pid, r.fw);
        EXPECT_EQ(row ? int(row->readAddress) : -1, r.address) << std::hex << r.pid << " " << r.fw;
    }
}

TEST(EcpChipFixup, ClearsTheTwoNextBytesOnlyAfterReadingSix)
{
    const EcpChipFixup &row = *FindEcpChipFixup(0x04F2, 0xB6D9, 0xC101);
    struct Case {
        const char *name;
        BYTE value;
        bool failRead;
        std::vector<std::pair<uint32_t, BYTE>> writes;
    } cases[] = {
        {"Six", 6, false, {{FakeChipMemory::k16 | 0xCD63, 0}, {FakeChipMemory::k16 | 0xCD64, 0}}},
        {"Other", 5, false, {}},
        {"ReadFails", 6, true, {}},
    };
    for (const Case &c : cases) {
        FakeChipMemory mem;
        // The row reads 0xCD62, addressed with the FakeChipMemory::k16 bit as the fix-up uses it.
        mem.bytes[FakeChipMemory::k16 | 0xCD62] = c.value;
        if (c.failRead) mem.failReads.insert(FakeChipMemory::k16 | 0xCD62);
        ApplyEcpChipFixup(row, mem);
        // Only a successful read of 6 leads to writes of 0 at the next two addresses; another
        // value or a failed read writes nothing.
        EXPECT_EQ(mem.writes, c.writes) << c.name;
    }
}

// A clock that moves on by the waited time; a stop is asked once `stopAtMs` is reached.
class FakeClock : public ICoverClock
{
  public:
    int64_t nowMs = 0;
    int64_t stopAtMs = 0;
    int64_t baseSeconds = 12 * 3600 + 34 * 60 + 50;
    bool Wait(DWORD ms) override
    {
        // A wait that would pass stopAtMs fails without moving the clock, and that ends the loop.
        if (nowMs + ms > stopAtMs) return false;
        nowMs += ms;
        return true;
    }
    SYSTEMTIME LocalTime() override
    {
        // Local time is baseSeconds, 12:34:50, plus the whole seconds elapsed.
        const int64_t s = baseSeconds + nowMs / 1000;
        SYSTEMTIME t = {};
        t.wHour = WORD(s / 3600 % 24);
        t.wMinute = WORD(s / 60 % 60);
        t.wSecond = WORD(s % 60);
        return t;
    }
};

TEST(EcpCoverLoop, OneCycleASecondWithStampsOfTheClock)
{
    FakeClock clock;
    clock.stopAtMs = 5500;
    std::vector<int64_t> cycles;
    std::vector<std::wstring> stamps;
    uint32_t shutterOn = 0;
    EcpCoverIo io;
    io.gather = [&] {
        cycles.push_back(clock.nowMs);
        // The shutter closes at 2 s and opens at 4 s.
        return Ecp(2, 0, clock.nowMs >= 2000 && clock.nowMs < 4000 ? 2 : 0, shutterOn);
    };
    io.apply = [&](const EcpCycleResult &r, const std::wstring &stamp) {
        shutterOn = r.shutterOn;
        if (r.stamp) stamps.push_back(std::wstring(r.stamp) + L" " + stamp);
    };
    EcpCoverLoop(clock, io);
    // The loop runs one cycle per second, with waits reaching 5000 ms; the wait to 6000 would pass
    // stopAtMs 5500 and ends it.
    EXPECT_EQ(cycles, (std::vector<int64_t>{0, 1000, 2000, 3000, 4000, 5000}));
    // Feeding shutterOn back through apply lets the closing at 2 s and the opening at 4 s each
    // stamp once, at 12:34:52 and 12:34:54.
    EXPECT_EQ(stamps, (std::vector<std::wstring>{L"Shutter On 12:34:52", L"Shutter Off 12:34:54"}));
}

TEST(EcpCoverLoop, ShutterClosingHandsTheFaceRegionBackEachTime)
{
    FakeClock clock;
    clock.stopAtMs = 6500;
    uint32_t shutterOn = 0;
    std::vector<int64_t> resets;
    EcpCoverIo io;
    // Closed from 1 s to 3 s and from 4 s to 6 s; a shutter that stays closed resets nothing more.
    io.gather = [&] {
        const bool closed = (clock.nowMs >= 1000 && clock.nowMs < 3000) || (clock.nowMs >= 4000 && clock.nowMs < 6000);
        return Ecp(2, 0, closed ? 2 : 0, shutterOn);
    };
    io.apply = [&](const EcpCycleResult &r, const std::wstring &) { shutterOn = r.shutterOn; };
    io.roiMax = [&] { resets.push_back(clock.nowMs); };
    EcpCoverLoop(clock, io);
    // The face region is reset only at each closing, 1000 and 4000 ms, and not on cycles where the
    // shutter stays closed.
    EXPECT_EQ(resets, (std::vector<int64_t>{1000, 4000}));
}

TEST(EcpCoverLoop, RunFlagClearedEndsBeforeTheNextCycle)
{
    FakeClock clock;
    clock.stopAtMs = 60000;
    int cycles = 0;
    EcpCoverIo io;
    io.gather = [&] {
        ++cycles;
        return EcpCycleInput{};
    };
    io.apply = [](const EcpCycleResult &, const std::wstring &) {};
    io.running = [&] { return cycles < 3; };
    EcpCoverLoop(clock, io);
    // The flag turns false once three cycles have run, so the loop stops at 2000 ms without
    // waiting for a fourth.
    EXPECT_EQ(cycles, 3);
    EXPECT_EQ(clock.nowMs, 2000);
}

// The worker's interruptible wait as the clock, every wait stretched past the test's bound: only
// a stop that ends the wait at once meets the bound, and the loop cycles once.
class WorkerClock : public ICoverClock
{
  public:
    explicit WorkerClock(CPinWorker &worker) : m_worker(worker) {}
    // Returns what the worker's Sleep returns, so a stop ends the loop through the clock.
    bool Wait(DWORD) override { return m_worker.Sleep(testsupport::kOutlastsTheBoundMs); }
    SYSTEMTIME LocalTime() override { return SYSTEMTIME{}; }

  private:
    CPinWorker &m_worker;
};

TEST(EcpCoverLoop, StopEndsTheWaitPromptly)
{
    CPinWorker worker;
    std::atomic<int> cycles{0};
    // The loop runs on the worker thread, with its run flag tied to the worker's ShouldRun.
    ASSERT_TRUE(worker.Start([&](CPinWorker &w) {
        WorkerClock clock(w);
        EcpCoverIo io;
        io.gather = [&] {
            ++cycles;
            return EcpCycleInput{};
        };
        io.apply = [](const EcpCycleResult &, const std::wstring &) {};
        io.running = [&w] { return w.ShouldRun(); };
        EcpCoverLoop(clock, io);
    }));
    // Waits for the first cycle, so Stop lands during the long wait that follows it.
    while (cycles.load() == 0)
        std::this_thread::yield();
    // Stop must end that wait and join within the bound, and no second cycle may start.
    EXPECT_TRUE(testsupport::FinishesWithin([&] { worker.Stop(); }));
    EXPECT_EQ(cycles.load(), 1);
}

} // namespace
