#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <platform/clock.h>
#include <platform/kobject.h>

#include "support/core_trace.h"
#include "runtime/logging.h"
#include "runtime/requestlock.h"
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
    CAutoLock roi(g_RoiStateLock);
    CAutoLock again(g_RoiStateLock);
    EXPECT_TRUE(roi.Held() && again.Held());
}

// ---- a camera's request lock and the work its waiters leave to the holder ----

namespace
{

// Holds `lock` on a thread of its own until Release; the holder's nested takes and lets go run
// there too.
class LockHolder
{
  public:
    explicit LockHolder(CRequestLock &lock) : m_lock(lock)
    {
        m_thread = std::thread([this] {
            EXPECT_TRUE(m_lock.TryLockFor(0));
            m_taken = true;
            while (!m_release.load())
                std::this_thread::yield();
            if (m_nested) {
                EXPECT_TRUE(m_lock.TryLockFor(0));
                m_lock.Unlock();
                m_afterNested = m_runs.load();
            }
            m_lock.Unlock();
        });
        while (!m_taken.load())
            std::this_thread::yield();
    }
    ~LockHolder() { Release(); }
    void Release()
    {
        m_release = true;
        if (m_thread.joinable()) m_thread.join();
    }
    std::atomic<int> m_runs{0};
    bool m_nested = false;
    int m_afterNested = -1;

  private:
    CRequestLock &m_lock;
    std::thread m_thread;
    std::atomic<bool> m_taken{false}, m_release{false};
};

} // namespace

TEST(RequestLock, IsRecursiveOnOneThreadAndAnotherThreadsWaitEndsAtItsBound)
{
    CRequestLock lock;
    CAutoLock ks(lock);
    CAutoLock again(lock);
    EXPECT_TRUE(ks.Held() && again.Held() && lock.HeldByCaller());
    std::thread other([&] {
        CAutoLock waiter(lock, 0);
        EXPECT_FALSE(waiter.Held());
        EXPECT_EQ(waiter.Result(), HRESULT_FROM_WIN32(ERROR_TIMEOUT));
        EXPECT_FALSE(lock.HeldByCaller());
    });
    other.join();
}

TEST(RequestLock, WorkAWaiterGaveUpIsDoneByTheHolderAsItLetsGo)
{
    CRequestLock lock;
    LockHolder holder(lock);
    holder.m_nested = true;
    std::vector<std::string> order;
    std::mutex orderLock;
    auto note = [&](const char *what) {
        return [&, what] {
            EXPECT_TRUE(lock.HeldByCaller()) << what << " runs with the lock held";
            std::lock_guard guard(orderLock);
            order.push_back(what);
            ++holder.m_runs;
        };
    };
    EXPECT_FALSE(lock.TryLockFor(0, {"modes", note("modes (first)")}));
    EXPECT_FALSE(lock.TryLockFor(0, {"denoise", note("denoise")}));
    EXPECT_FALSE(lock.TryLockFor(0, {"modes", note("modes (newer)")})) << "replaces the first of its key";
    EXPECT_EQ(lock.PendingCount(), 2u);
    EXPECT_EQ(holder.m_runs.load(), 0) << "nothing runs while the holder holds it";
    holder.Release();
    EXPECT_EQ(holder.m_afterNested, 0) << "a nested let-go runs nothing";
    EXPECT_EQ(order, (std::vector<std::string>{"modes (newer)", "denoise"}));
    EXPECT_EQ(lock.PendingCount(), 0u);
    // A free lock is taken at once and keeps nothing.
    int ran = 0;
    EXPECT_TRUE(lock.TryLockFor(0, {"modes", [&] { ++ran; }}));
    lock.Unlock();
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(lock.PendingCount(), 0u);
}

// Kept work the camera did not answer stays due: the holder's let-go does not run it twice, the
// next first taking of the lock does it again until it is answered, and a newer work of its key
// stands for it.
TEST(RequestLock, WorkTheCameraDidNotAnswerIsDoneByTheNextTakerUntilAnswered)
{
    CRequestLock lock;
    std::atomic<int> tries{0};
    std::atomic<bool> answers{false};
    auto reset = [&] {
        EXPECT_TRUE(lock.HeldByCaller());
        ++tries;
        return answers.load();
    };
    {
        LockHolder holder(lock);
        EXPECT_FALSE(lock.TryLockFor(0, {"denoise", reset}));
    }
    EXPECT_EQ(tries.load(), 1) << "tried once, as the holder let go";
    EXPECT_TRUE(lock.HasDue());
    EXPECT_EQ(lock.PendingCount(), 1u);

    ASSERT_TRUE(lock.TryLockFor(0));
    EXPECT_EQ(tries.load(), 2) << "the next taker tries it first";
    ASSERT_TRUE(lock.TryLockFor(0));
    lock.Unlock();
    lock.Unlock();
    EXPECT_EQ(tries.load(), 2) << "a nested taking and the let-go run nothing";
    EXPECT_TRUE(lock.HasDue());

    answers = true;
    ASSERT_TRUE(lock.TryLockFor(0));
    lock.Unlock();
    EXPECT_EQ(tries.load(), 3);
    EXPECT_FALSE(lock.HasDue()) << "answered: done";
    ASSERT_TRUE(lock.TryLockFor(0));
    lock.Unlock();
    EXPECT_EQ(tries.load(), 3);

    // A newer work of the key, left to a holder, stands for the one still due.
    answers = false;
    {
        LockHolder holder(lock);
        EXPECT_FALSE(lock.TryLockFor(0, {"denoise", reset}));
    }
    ASSERT_TRUE(lock.HasDue());
    int newer = 0;
    {
        LockHolder holder(lock);
        EXPECT_EQ(tries.load(), 5) << "the holder's taking tried it";
        EXPECT_FALSE(lock.TryLockFor(0, {"denoise", [&] { ++newer; }}));
        EXPECT_FALSE(lock.HasDue());
    }
    EXPECT_EQ(newer, 1);
    EXPECT_EQ(lock.PendingCount(), 0u);
    ASSERT_TRUE(lock.TryLockFor(0));
    lock.Unlock();
    EXPECT_EQ(tries.load(), 5) << "the older one never ran again";
}

// Work due again is done by one taker at a time, and not after its answer, while several threads
// take the lock at once: many rounds.
TEST(RequestLock, DueWorkIsDoneByOneTakerAtATimeUntilAnswered)
{
    CRequestLock lock;
    for (int round = 0; round < 200; ++round) {
        std::atomic<int> tries{0}, inside{0};
        std::atomic<bool> overlapped{false};
        const int answeredAt = 1 + round % 5;
        auto work = [&] {
            overlapped = overlapped.load() || inside.fetch_add(1) != 0;
            const bool answered = ++tries >= answeredAt;
            --inside;
            return answered;
        };
        ASSERT_TRUE(lock.TryLockFor(0));
        lock.KeepDue({"denoise", work});
        lock.Unlock();
        std::vector<std::thread> takers;
        for (int t = 0; t < 4; ++t)
            takers.emplace_back([&] {
                for (int i = 0; i < 10; ++i)
                    if (lock.TryLockFor(kKsRequestLockTimeoutMs)) lock.Unlock();
            });
        for (auto &t : takers)
            t.join();
        ASSERT_FALSE(overlapped.load()) << "round " << round;
        ASSERT_EQ(tries.load(), answeredAt) << "round " << round;
        ASSERT_FALSE(lock.HasDue()) << "round " << round;
    }
}

// Work left while the holder runs earlier work is run too, before the lock is free: many rounds
// of a holder letting go while others keep leaving work lose none of it.
TEST(RequestLock, NoWorkLeftToTheHolderIsLostWhenItLetsGoMeanwhile)
{
    CRequestLock lock;
    for (int round = 0; round < 300; ++round) {
        std::atomic<int> runs{0};
        std::atomic<int> done{0}; // left to a holder, or done by the leaver itself
        std::vector<std::thread> leavers;
        {
            LockHolder holder(lock);
            for (int t = 0; t < 3; ++t)
                leavers.emplace_back([&, t] {
                    for (int i = 0; i < 20; ++i) {
                        const std::string key = std::to_string(t) + "/" + std::to_string(i);
                        if (lock.TryLockFor(0, {key, [&] { ++runs; }})) {
                            ++runs;
                            lock.Unlock();
                        }
                        ++done;
                    }
                });
            while (done.load() < 10)
                std::this_thread::yield();
        }
        for (auto &t : leavers)
            t.join();
        ASSERT_EQ(runs.load(), 60) << "round " << round;
        ASSERT_EQ(lock.PendingCount(), 0u);
        ASSERT_TRUE(lock.TryLockFor(0));
        lock.Unlock();
    }
}
