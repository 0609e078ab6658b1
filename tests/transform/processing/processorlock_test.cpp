// A processor's lock: a waiter already waiting gets the lock when its holder lets go, gives up at
// once when the processor is marked faulted, and gives up when the frame-task bound has passed on
// the platform clock; a faulted processor's locks are refused to everyone from then on.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include <platform/clock.h>

#include "processing/processorlock.h"
#include "support/bounded_wait.h"
#include "support/test_clocks.h"

namespace
{

using testsupport::MovableClock;

class ClockInstalled
{
  public:
    explicit ClockInstalled(platform::Clock *clock) { platform::SetClock(clock); }
    ~ClockInstalled() { platform::SetClock(nullptr); }
};

enum class WaitEnd { HolderLetsGo, ProcessorFaults, BoundPasses };

struct WaitCase {
    const char *name;
    WaitEnd end;
    HRESULT waiterGets;
};

class ProcessorLockWait : public ::testing::TestWithParam<WaitCase>
{
};

TEST_P(ProcessorLockWait, AWaiterAlreadyWaitingLearnsHowItEnds)
{
    const WaitCase &c = GetParam();
    MovableClock clock;
    ClockInstalled installed(&clock);
    for (int round = 0; round < 20; ++round) {
        CProcessorFault fault;
        CProcessorLock lock(fault, "m_lock");
        ASSERT_EQ(lock.Lock(), S_OK);
        ASSERT_EQ(lock.Lock(), S_OK) << "taken again by its holder";
        HRESULT got = E_FAIL;
        std::thread waiter([&] {
            got = lock.Lock();
            if (got == S_OK) lock.Unlock();
        });
        ASSERT_TRUE(testsupport::WaitUntil([&] { return fault.Waiters() == 1; }));
        switch (c.end) {
        case WaitEnd::HolderLetsGo:
            lock.Unlock();
            lock.Unlock();
            break;
        case WaitEnd::ProcessorFaults:
            fault.Mark();
            break;
        case WaitEnd::BoundPasses:
            clock.Advance(kFrameTaskTimeoutMs);
            break;
        }
        EXPECT_TRUE(testsupport::FinishesWithin([&] { waiter.join(); }));
        EXPECT_EQ(got, c.waiterGets) << "round " << round;
        EXPECT_EQ(fault.Waiters(), 0u);
        if (c.end == WaitEnd::ProcessorFaults) {
            // Refused at once to everyone, its old holder too.
            EXPECT_EQ(lock.Lock(), kProcessorFaultedResult);
            CProcessorLock other(fault, "m_processLock");
            EXPECT_EQ(other.Lock(), kProcessorFaultedResult);
        } else if (c.end == WaitEnd::BoundPasses) {
            lock.Unlock();
            lock.Unlock();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ProcessorLockWait,
                         ::testing::Values(WaitCase{"HolderLetsGo", WaitEnd::HolderLetsGo, S_OK},
                                           WaitCase{"ProcessorFaults", WaitEnd::ProcessorFaults,
                                                    kProcessorFaultedResult},
                                           WaitCase{"BoundPasses", WaitEnd::BoundPasses, kWaitTimeoutResult}),
                         [](const auto &tpi) { return std::string(tpi.param.name); });

// Two threads at once on one lock, many rounds: each keeps it alone while it has it.
TEST(ProcessorLock, TwoTakersAtOnceNeverHoldItTogether)
{
    CProcessorFault fault;
    CProcessorLock lock(fault, "m_lock");
    int inside = 0; // guarded by lock
    int overlaps = 0;
    auto taker = [&] {
        for (int i = 0; i < 2000; ++i) {
            CProcessorLock::Scope scope(lock);
            ASSERT_TRUE(scope.Held());
            if (++inside != 1) ++overlaps;
            --inside;
        }
    };
    std::thread a(taker), b(taker);
    a.join();
    b.join();
    EXPECT_EQ(overlaps, 0);
}

} // namespace
