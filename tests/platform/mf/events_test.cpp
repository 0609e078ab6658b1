/*
 * Exercises the event queue's three ways of reading: non-blocking GetEvent, blocking GetEvent, and
 * a callback chain of BeginGetEvent and EndGetEvent. Events must come out in the order they were
 * queued, with their value and status intact. Shutdown must wake a blocked reader and then refuse
 * every later call. While a callback read is pending, any second reader is refused.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <mfapi.h>
#include <platform/mf.h>
#include <wrl/client.h>

#include "support/bounded_wait.h"
#include "support/mf_fakes.h"

using Microsoft::WRL::ComPtr;

namespace
{

MediaEventType TypeOf(IMFMediaEvent *e)
{
    // Starts at 0 so a failed GetType reads as type 0.
    MediaEventType t = 0;
    e->GetType(&t);
    return t;
}

TEST(MfEventQueue, OrderValuesAndNoWait)
{
    ComPtr<IMFMediaEventQueue> q;
    ASSERT_EQ(MFCreateEventQueue(q.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IMFMediaEvent> e;
    EXPECT_EQ(q->GetEvent(MF_EVENT_FLAG_NO_WAIT, e.ReleaseAndGetAddressOf()), MF_E_NO_EVENTS_AVAILABLE);
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_UI4;
    v.ulVal = 77;
    ASSERT_EQ(q->QueueEventParamVar(METransformHaveOutput, GUID_NULL, S_OK, &v), S_OK);
    ASSERT_EQ(q->QueueEventParamVar(METransformNeedInput, GUID_NULL, E_FAIL, nullptr), S_OK);
    // Flags of 0 would block on an empty queue; here two events are already queued, so it returns
    // at once with the first one.
    ASSERT_EQ(q->GetEvent(0, e.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(TypeOf(e.Get()), DWORD(METransformHaveOutput));
    PROPVARIANT got;
    PropVariantInit(&got);
    e->GetValue(&got);
    EXPECT_EQ(got.vt, VT_UI4);
    EXPECT_EQ(got.ulVal, 77u);
    ASSERT_EQ(q->GetEvent(MF_EVENT_FLAG_NO_WAIT, e.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(TypeOf(e.Get()), DWORD(METransformNeedInput));
    HRESULT status = S_OK;
    e->GetStatus(&status);
    EXPECT_EQ(status, E_FAIL);
}

TEST(MfEventQueue, ShutdownWakesReaderAndRefusesEverything)
{
    ComPtr<IMFMediaEventQueue> q;
    MFCreateEventQueue(q.ReleaseAndGetAddressOf());
    HRESULT readerResult = S_OK;
    std::thread reader([&] {
        ComPtr<IMFMediaEvent> e;
        readerResult = q->GetEvent(0, e.ReleaseAndGetAddressOf());
    });
    // The pause gives the reader time to block inside GetEvent, so Shutdown is seen waking it
    // rather than merely preceding it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(q->Shutdown(), S_OK);
    reader.join();
    EXPECT_EQ(readerResult, MF_E_SHUTDOWN);
    ComPtr<IMFMediaEvent> e;
    EXPECT_EQ(q->QueueEventParamVar(MEError, GUID_NULL, S_OK, nullptr), MF_E_SHUTDOWN);
    EXPECT_EQ(q->GetEvent(MF_EVENT_FLAG_NO_WAIT, e.ReleaseAndGetAddressOf()), MF_E_SHUTDOWN);
    // A second Shutdown is refused like any other call after the first.
    EXPECT_EQ(q->Shutdown(), MF_E_SHUTDOWN);
}

// Re-arms after every event, as the transform's decoder road does.
class Collector : public CStackCallback
{
  public:
    explicit Collector(IMFMediaEventQueue *q) : m_queue(q) {}
    STDMETHODIMP Invoke(IMFAsyncResult *result) override
    {
        ComPtr<IMFMediaEvent> e;
        HRESULT hr = m_queue->EndGetEvent(result, e.ReleaseAndGetAddressOf());
        std::lock_guard<std::mutex> lock(m_lock);
        if (SUCCEEDED(hr)) {
            m_seen.push_back(TypeOf(e.Get()));
            // Each BeginGetEvent delivers one event, so the callback re-arms itself; on a failed
            // end nothing is re-armed, which ends the chain.
            m_queue->BeginGetEvent(this, nullptr);
        }
        // Waiters are woken on failure too, so WaitFor re-checks its count instead of sleeping out
        // the whole bound.
        m_cv.notify_all();
        return S_OK;
    }
    std::vector<MediaEventType> WaitFor(size_t n)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        // Returns whatever has arrived once n are seen or kFailBound passes, so a shortfall shows
        // up in the caller's size check rather than as a hang.
        m_cv.wait_for(lock, testsupport::kFailBound, [&] { return m_seen.size() >= n; });
        return m_seen;
    }

  private:
    IMFMediaEventQueue *m_queue;
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::vector<MediaEventType> m_seen;
};

TEST(MfEventQueue, CallbacksDeliverInOrder)
{
    ComPtr<IMFMediaEventQueue> q;
    MFCreateEventQueue(q.ReleaseAndGetAddressOf());
    Collector collector(q.Get());
    ASSERT_EQ(q->BeginGetEvent(&collector, nullptr), S_OK);
    // Only one read may be pending: a second Begin and a synchronous GetEvent are both refused
    // while the first is outstanding.
    EXPECT_EQ(q->BeginGetEvent(&collector, nullptr), MF_E_MULTIPLE_BEGIN);
    ComPtr<IMFMediaEvent> e;
    EXPECT_EQ(q->GetEvent(MF_EVENT_FLAG_NO_WAIT, e.ReleaseAndGetAddressOf()), MF_E_MULTIPLE_SUBSCRIBERS);
    // Types 1000 to 1099, so the callback must record seen[i] == 1000 + i.
    for (MediaEventType t = 1000; t < 1100; ++t)
        q->QueueEventParamVar(t, GUID_NULL, S_OK, nullptr);
    auto seen = collector.WaitFor(100);
    ASSERT_EQ(seen.size(), 100u);
    for (size_t i = 0; i < seen.size(); ++i)
        EXPECT_EQ(seen[i], MediaEventType(1000 + i));
    q->Shutdown();
    // Draining lets any queued callback finish before the reference count is read.
    platform::DrainWorkQueues();
    EXPECT_EQ(collector.m_ref, 1u); // the queue let go of the callback
}

} // namespace
