/*
 * Tests work-queue scheduling. Serial queues must run items one at a time and in each producer's
 * order, and they may be stacked on other queues. Work posted to an idle queue stays on one
 * worker, while a busy worker does not hold back items posted behind it. MFInvokeCallback must
 * route a result to the queue that its callback's GetParameters names. The shared recorders count
 * concurrent calls in m_inFlight and record what each item carried under m_lock, and the tests
 * call platform::DrainWorkQueues before reading them. A last check ties MFGetSystemTime to
 * platform::SetClock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <mutex>
#include <thread>
#include <vector>

#include <mfapi.h>
#include <platform/mf.h>

#include "support/bounded_wait.h"
#include "support/mf_fakes.h"

namespace
{

// Records per work item which producer and sequence number it carries, and catches overlap.
class Recorder : public CStackCallback
{
  public:
    STDMETHODIMP Invoke(IMFAsyncResult *result) override
    {
        // A second invocation that enters before the first leaves pushes the count above 1 and
        // sets m_overlap for good.
        if (++m_inFlight > 1) m_overlap = true;
        IUnknown *state = result->GetStateNoAddRef();
        // With the null state used by plain runs, the recorded tag is 0.
        uintptr_t tag = reinterpret_cast<uintptr_t>(state) >> 4; // states are fake pointers, see below
        // The empty asm loop is kept by the compiler and widens the window in which an overlapping
        // call would be caught.
        for (int i = 0; i < 200; ++i)
            asm volatile("");
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_tags.push_back(tag);
        }
        --m_inFlight;
        return S_OK;
    }

    std::atomic<int> m_inFlight{0};
    std::atomic<bool> m_overlap{false};
    std::mutex m_lock;
    std::vector<uintptr_t> m_tags;
};

// A tiny IUnknown whose address encodes (producer, seq) is overkill; a real object carries it.
struct Tag : Microsoft::WRL::RuntimeClass<IUnknown> {
    // Carries one (producer, sequence) value as a work item's state object.
    explicit Tag(uintptr_t v) : value(v) {}
    uintptr_t value;
};

class TagRecorder : public Recorder
{
  public:
    STDMETHODIMP Invoke(IMFAsyncResult *result) override
    {
        if (++m_inFlight > 1) m_overlap = true;
        // In the tests that use this Invoke the state is always a Tag, so the static_cast goes
        // unchecked.
        auto *tag = static_cast<Tag *>(result->GetStateNoAddRef());
        for (int i = 0; i < 200; ++i)
            asm volatile("");
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_tags.push_back(tag->value);
        }
        --m_inFlight;
        return S_OK;
    }
};

TEST(MfWorkQueue, SerialQueueRunsOneAtATimeInOrder)
{
    ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK);
    DWORD queue = 0;
    ASSERT_EQ(MFAllocateSerialWorkQueue(MFASYNC_CALLBACK_QUEUE_MULTITHREADED, &queue), S_OK);
    TagRecorder rec;
    // 8 producers post 500 items each, 4,000 in all, onto one serial queue.
    constexpr int kThreads = 8, kPerThread = 500;
    std::vector<std::thread> producers;
    for (int p = 0; p < kThreads; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kPerThread; ++i) {
                // The high 32 bits hold the producer and the low bits the sequence: producer 3,
                // item 7 gives 0x300000007.
                auto *tag = new Tag(uintptr_t(p) << 32 | uintptr_t(i));
                EXPECT_EQ(MFPutWorkItem(queue, &rec, tag), S_OK);
                // The producer drops its reference right after posting, so the tag stays alive
                // only through the posted item until Invoke reads it.
                tag->Release();
            }
        });
    }
    for (auto &t : producers)
        t.join();
    platform::DrainWorkQueues();
    EXPECT_FALSE(rec.m_overlap);
    ASSERT_EQ(rec.m_tags.size(), size_t(kThreads * kPerThread));
    // Items of different producers may interleave, but each producer's own sequence must rise by
    // exactly one; next[p] tracks the value expected next.
    std::vector<int> next(kThreads, 0);
    for (uintptr_t tag : rec.m_tags) {
        int p = int(tag >> 32), i = int(tag & 0xFFFFFFFF);
        ASSERT_EQ(i, next[p]) << "producer " << p;
        ++next[p];
    }
    EXPECT_EQ(MFUnlockWorkQueue(queue), S_OK);
    auto *tag = new Tag(0);
    // After the last unlock the queue id is invalid both for posting and for unlocking again.
    EXPECT_EQ(MFPutWorkItem(queue, &rec, tag), MF_E_INVALID_WORKQUEUE);
    tag->Release();
    EXPECT_EQ(MFUnlockWorkQueue(queue), MF_E_INVALID_WORKQUEUE);
    // An m_ref back at 1 shows that the queue released every reference it took on the callback.
    EXPECT_EQ(rec.m_ref, 1u);
    MFShutdown();
}

TEST(MfWorkQueue, SerialOverSerialAndPlatformQueueRun)
{
    DWORD parent = 0, child = 0;
    ASSERT_EQ(MFAllocateWorkQueue(&parent), S_OK);
    // A serial queue can sit on a queue from MFAllocateWorkQueue, not only on a platform queue.
    ASSERT_EQ(MFAllocateSerialWorkQueue(parent, &child), S_OK);
    // An id that no allocation here returned is refused as a parent.
    EXPECT_EQ(MFAllocateSerialWorkQueue(0xDEAD0000, &child), MF_E_INVALID_WORKQUEUE);
    ASSERT_EQ(MFAllocateSerialWorkQueue(parent, &child), S_OK);
    TagRecorder rec;
    for (int i = 0; i < 100; ++i) {
        auto *tag = new Tag(i);
        // Even items go to the parent and odd ones to the child; since all 100 share one strand,
        // none may overlap.
        MFPutWorkItem(i % 2 ? child : parent, &rec, tag);
        tag->Release();
    }
    platform::DrainWorkQueues();
    EXPECT_FALSE(rec.m_overlap); // the child runs on the parent's strand
    EXPECT_EQ(rec.m_tags.size(), 100u);
    // Queued before an unlock still runs.
    MFLockWorkQueue(child);
    // The lock from MFLockWorkQueue needs one unlock of its own and the allocation needs the
    // second; the parent's allocation lock is dropped after that.
    MFUnlockWorkQueue(child);
    MFUnlockWorkQueue(child);
    MFUnlockWorkQueue(parent);

    Recorder plain;
    // A platform queue needs no allocation or unlock, and a null state is allowed.
    ASSERT_EQ(MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_MULTITHREADED, &plain, nullptr), S_OK);
    platform::DrainWorkQueues();
    EXPECT_EQ(plain.m_tags.size(), 1u);
    // A null callback is refused with E_POINTER.
    EXPECT_EQ(MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_STANDARD, nullptr, nullptr), E_POINTER);
}

// Records the thread each item ran on.
class ThreadRecorder : public CStackCallback
{
  public:
    STDMETHODIMP Invoke(IMFAsyncResult *) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_threads.insert(std::this_thread::get_id());
        return S_OK;
    }
    std::mutex m_lock;
    std::set<std::thread::id> m_threads; // guarded by m_lock
};

TEST(MfWorkQueue, ItemsOneAtATimeStayOnTheWorkerThatRanTheLastOne)
{
    DWORD serial = 0;
    ASSERT_EQ(MFAllocateSerialWorkQueue(MFASYNC_CALLBACK_QUEUE_MULTITHREADED, &serial), S_OK);
    for (DWORD queue : {DWORD(MFASYNC_CALLBACK_QUEUE_MULTITHREADED), serial}) {
        ThreadRecorder rec;
        // Draining after each post means every item finds the queue idle; all 20 must still land
        // on the same worker thread, both on the multithreaded platform queue and on a serial
        // queue over it.
        for (int i = 0; i < 20; ++i) {
            ASSERT_EQ(MFPutWorkItem(queue, &rec, nullptr), S_OK);
            platform::DrainWorkQueues();
        }
        EXPECT_EQ(rec.m_threads.size(), 1u) << "queue " << std::hex << queue;
    }
    MFUnlockWorkQueue(serial);
}

TEST(MfWorkQueue, BacklogOfASerialQueueRunsOnOneWorker)
{
    DWORD queue = 0;
    ASSERT_EQ(MFAllocateSerialWorkQueue(MFASYNC_CALLBACK_QUEUE_MULTITHREADED, &queue), S_OK);
    std::promise<void> posted;
    class Gate : public ThreadRecorder
    {
      public:
        explicit Gate(std::future<void> f) : m_posted(std::move(f)) {}
        STDMETHODIMP Invoke(IMFAsyncResult *result) override
        {
            m_posted.wait(); // the rest are queued behind this one
            return ThreadRecorder::Invoke(result);
        }
        std::shared_future<void> m_posted;
    } rec(posted.get_future());
    // All ten are posted while the first item blocks, so at least nine are still queued when
    // set_value frees it, and the serial queue must run that backlog on one worker.
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(MFPutWorkItem(queue, &rec, nullptr), S_OK);
    posted.set_value();
    platform::DrainWorkQueues();
    EXPECT_EQ(rec.m_threads.size(), 1u);
    MFUnlockWorkQueue(queue);
}

TEST(MfWorkQueue, ItemPostedWhileAWorkerIsBusyRunsBesideIt)
{
    // Needs two workers, or the second item could never run beside the first.
    ASSERT_GE(platform::WorkQueueThreadCount(), 2u);
    std::promise<void> secondRan;
    class Waiter : public CStackCallback
    {
      public:
        explicit Waiter(std::future<void> f) : m_f(std::move(f)) {}
        STDMETHODIMP Invoke(IMFAsyncResult *) override
        {
            // first blocks until second sets the promise; if second ran only after first finished,
            // this wait would time out after kFailBound and leave m_ok false.
            m_ok = m_f.wait_for(testsupport::kFailBound) == std::future_status::ready;
            return S_OK;
        }
        std::future<void> m_f;
        std::atomic<bool> m_ok{false};
    } first(secondRan.get_future());
    class Setter : public CStackCallback
    {
      public:
        explicit Setter(std::promise<void> &p) : m_p(p) {}
        STDMETHODIMP Invoke(IMFAsyncResult *) override
        {
            m_p.set_value();
            return S_OK;
        }
        // Held by reference, so the promise in the test body must outlive the work item.
        std::promise<void> &m_p;
    } second(secondRan);
    ASSERT_EQ(MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_MULTITHREADED, &first, nullptr), S_OK);
    ASSERT_EQ(MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_MULTITHREADED, &second, nullptr), S_OK);
    platform::DrainWorkQueues();
    EXPECT_TRUE(first.m_ok);
}

TEST(MfWorkQueue, AsyncResultStateAndObject)
{
    IMFAsyncResult *result = nullptr;
    // With no callback, state or object the result still exists, and SetStatus and GetStatus work
    // on it.
    ASSERT_EQ(MFCreateAsyncResult(nullptr, nullptr, nullptr, &result), S_OK);
    IUnknown *unk = nullptr;
    // Nothing was stored, so GetState and GetObject answer E_POINTER even though the out-pointer
    // is valid.
    EXPECT_EQ(result->GetState(&unk), E_POINTER);
    EXPECT_EQ(result->GetObject(&unk), E_POINTER);
    result->SetStatus(E_ABORT);
    EXPECT_EQ(result->GetStatus(), E_ABORT);
    result->Release();
    EXPECT_GT(MFGetSystemTime(), 0);
}

} // namespace

#include <platform/clock.h>

namespace
{

class FixedClock : public platform::Clock
{
  public:
    // A fixed reading, so that the conversion can be checked exactly.
    int64_t MonotonicNs() override { return 123456789000; }
};

TEST(MfWorkQueue, SystemTimeFollowsThePlatformClock)
{
    FixedClock clock;
    platform::SetClock(&clock);
    // Nanoseconds become 100-ns units: 123,456,789,000 / 100 = 1,234,567,890.
    EXPECT_EQ(MFGetSystemTime(), 1234567890);
    // The clock is a local object, so it is unset before the test returns.
    platform::SetClock(nullptr);
}

TEST(MfWorkQueue, InvokeCallbackRunsOnTheQueueTheCallbackNames)
{
    class OnSerialQueue : public TagRecorder
    {
      public:
        DWORD queue = 0;
        std::atomic<bool> ran{false};
        STDMETHODIMP GetParameters(DWORD *flags, DWORD *q) override
        {
            *flags = 0;
            *q = queue;
            return S_OK;
        }
        STDMETHODIMP Invoke(IMFAsyncResult *result) override
        {
            // Records whether the status set on the result reached Invoke unchanged.
            ran = result->GetStatus() == E_ABORT;
            return S_OK;
        }
    } callback;
    // The queue id is stored in the callback before any result is created, so GetParameters
    // already names it when MFInvokeCallback asks.
    ASSERT_EQ(MFAllocateSerialWorkQueue(MFASYNC_CALLBACK_QUEUE_STANDARD, &callback.queue), S_OK);
    IMFAsyncResult *result = nullptr;
    ASSERT_EQ(MFCreateAsyncResult(nullptr, &callback, nullptr, &result), S_OK);
    result->SetStatus(E_ABORT);
    ASSERT_EQ(MFInvokeCallback(result), S_OK);
    result->Release();
    platform::DrainWorkQueues();
    EXPECT_TRUE(callback.ran);
    MFUnlockWorkQueue(callback.queue);
    // The named queue is gone: the callback is not run elsewhere.
    ASSERT_EQ(MFCreateAsyncResult(nullptr, &callback, nullptr, &result), S_OK);
    // GetParameters still names the unlocked id, so dispatch fails with MF_E_INVALID_WORKQUEUE.
    EXPECT_EQ(MFInvokeCallback(result), MF_E_INVALID_WORKQUEUE);
    result->Release();
    EXPECT_EQ(MFInvokeCallback(nullptr), E_POINTER);
}

} // namespace
