#include <atomic>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include <platform/clock.h>
#include <platform/kobject.h>

#include "support/core_trace.h"
#include "runtime/logging.h"
#include "runtime/timeouts.h"

namespace
{

bool HasLineContaining(const ScopedDmftTrace &trace, const std::string &part)
{
    for (const auto &l : trace.Lines())
        if (l.find(part) != std::string::npos) return true;
    return false;
}

} // namespace

TEST(CAutoLockCriticalSection, TwoThreadsRunTheirBlocksOneAfterTheOther)
{
    CriticalSection lock;
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    long counter = 0;
    auto work = [&] {
        for (int i = 0; i < 2000; ++i) {
            CAutoLock guard(lock);
            if (inside.fetch_add(1) != 0) overlap = true;
            ++counter;
            inside.fetch_sub(1);
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_FALSE(overlap);
    EXPECT_EQ(counter, 4000);
}

TEST(CAutoLockCriticalSection, TheHolderMayEnterAgain)
{
    CriticalSection lock;
    {
        CAutoLock outer(lock);
        CAutoLock inner(&lock);
        EXPECT_TRUE(inner.Held());
        bool otherGot = true;
        std::thread([&] { otherGot = TryEnterCriticalSection(lock.Get()); }).join();
        EXPECT_FALSE(otherGot);
    }
    bool freeAgain = false;
    std::thread([&] {
        freeAgain = TryEnterCriticalSection(lock.Get());
        if (freeAgain) LeaveCriticalSection(lock.Get());
    }).join();
    EXPECT_TRUE(freeAgain);
}

// Every read of this clock is five milliseconds after the one before, so any wait between two
// reads is a long one however fast the machine is.
class StridingClock : public platform::Clock
{
  public:
    int64_t MonotonicNs() override { return m_ns.fetch_add(5000000) + 5000000; }

  private:
    std::atomic<int64_t> m_ns{1000000000};
};

TEST(CAutoLockCriticalSection, TheNamedFormReportsALongWait)
{
    ScopedDmftTrace trace;
    StridingClock clock;
    platform::SetClock(&clock);
    CriticalSection lock;
    std::atomic<bool> waiting{false};
    lock.Lock();
    std::thread waiter([&] {
        waiting = true;
        CAutoLock guard(lock.Get(), "g_test");
    });
    while (!waiting)
        std::this_thread::yield();
    lock.Unlock();
    waiter.join();
    platform::SetClock(nullptr);
    EXPECT_TRUE(HasLineContaining(trace, "<CAutoLock> <g_test> Thread ")) << ::testing::PrintToString(trace.Lines());
    EXPECT_TRUE(HasLineContaining(trace, " wait lock "));
}

TEST(CAutoLockMutex, TakesAFreeMutexAndReleasesItAtTheEnd)
{
    HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
    ASSERT_NE(mutex, nullptr);
    {
        CAutoLock guard(mutex);
        EXPECT_TRUE(guard.Held());
        EXPECT_EQ(guard.Result(), S_OK);
    }
    DWORD other = WAIT_FAILED;
    std::thread([&] {
        other = WaitForSingleObject(mutex, 0);
        if (other == WAIT_OBJECT_0) ReleaseMutex(mutex);
    }).join();
    EXPECT_EQ(other, WAIT_OBJECT_0);
    CloseHandle(mutex);
}

TEST(CAutoLockMutex, TheWaitIsBoundedAndAFailedWaitHoldsNothing)
{
    ScopedDmftTrace trace;
    HANDLE mutex = CreateMutexW(nullptr, TRUE, nullptr); // held by this thread
    ASSERT_NE(mutex, nullptr);
    bool held = true;
    HRESULT hr = S_OK;
    std::thread([&] {
        CAutoLock guard(mutex, 20, "vendor");
        held = guard.Held();
        hr = guard.Result();
    }).join();
    EXPECT_FALSE(held);
    EXPECT_EQ(hr, HRESULT(0x800705B4));
    EXPECT_EQ(hr, kWaitTimeoutResult);
    EXPECT_TRUE(HasLineContaining(trace, "<CAutoLock> <vendor> Thread "));
    EXPECT_TRUE(HasLineContaining(trace, "wait timed out after 20 ms"));
    // The owner still holds it: the failed form released nothing.
    EXPECT_TRUE(ReleaseMutex(mutex));
    CloseHandle(mutex);

    CAutoLock none(static_cast<HANDLE>(nullptr));
    EXPECT_FALSE(none.Held());
    EXPECT_EQ(none.Result(), E_HANDLE);
}

namespace
{
// A mutex whose previous owner died holding it.
class AbandonedMutex : public platform::KObject
{
  public:
    bool TryAcquire(DWORD, bool *abandoned) override
    {
        *abandoned = true;
        return true;
    }
};
} // namespace

TEST(CAutoLockMutex, AnAbandonedMutexCountsAsHeldAndIsLogged)
{
    ScopedDmftTrace trace;
    HANDLE mutex = platform::InsertHandle(std::make_shared<AbandonedMutex>());
    {
        CAutoLock guard(mutex, kVendorMutexTimeoutMs, "vendor");
        EXPECT_TRUE(guard.Held());
        EXPECT_EQ(guard.Result(), S_OK);
    }
    EXPECT_TRUE(HasLineContaining(trace, "<CAutoLock> <vendor> Thread "));
    EXPECT_TRUE(HasLineContaining(trace, "abandoned"));
    CloseHandle(mutex);
}

TEST(ProcessLocks, ExistBeforeAnyExportIsCalledAndAreRecursive)
{
    CAutoLock ks(g_KsRequestLock);
    CAutoLock again(g_KsRequestLock);
    CAutoLock roi(g_RoiStateLock);
    EXPECT_TRUE(ks.Held() && again.Held() && roi.Held());
}
