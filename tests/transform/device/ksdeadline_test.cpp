// The start-up deadline in front of a camera's IKsControl: answers as the driver gives them while
// in time, gives up on a request the camera holds once the time is up or on Abort, and keeps the
// late answer away from the caller's buffers. Time is a test clock moved by the test.
#include <atomic>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <platform/clock.h>
#include <sim/camera.h>
#include <wrl/implements.h>

#include "device/ksdeadline.h"
#include "runtime/timeouts.h"
#include "support/bounded_wait.h"
#include "support/test_clocks.h"

using Microsoft::WRL::ComPtr;
using sim::SimCamera;
using sim::SimProfile;

namespace
{

using testsupport::MovableClock;

constexpr DWORD kBudgetMs = 10000;

KSPROPERTY Brightness(ULONG flags)
{
    return KSPROPERTY{PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, flags};
}

// A brightness GET through `control`, into a buffer of its own that is gone once it returns.
HRESULT GetBrightness(IKsControl *control)
{
    KSPROPERTY request = Brightness(KSPROPERTY_TYPE_GET);
    auto value = std::make_unique<KSPROPERTY_CAMERACONTROL_S>();
    ULONG count = 0;
    return control->KsProperty(&request, sizeof(request), value.get(), sizeof(*value), &count);
}

class DeadlineTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        platform::SetClock(&m_clock);
        m_camera = SimCamera::Create(SimProfile::RgbCamera());
        m_deadline = Microsoft::WRL::Make<CDeadlineKsControl>(m_camera.Get());
        ASSERT_NE(m_deadline, nullptr);
        m_deadline->Arm(kBudgetMs);
    }
    void TearDown() override
    {
        // A request the test gave up on ends before the next test.
        m_camera->ReleaseHeldRequests();
        EXPECT_TRUE(testsupport::WaitUntil([&] { return m_camera->HeldRequests() == 0; }));
        m_deadline.Reset();
        m_camera.Reset();
        platform::SetClock(nullptr);
    }
    // Sends a GET through the deadline on a thread of its own and returns once the camera holds
    // it; the result goes to `hr`, then `done` is set.
    std::thread SendHeldGet(HRESULT *hr, std::atomic<bool> *done)
    {
        m_camera->HoldRequests();
        std::thread sender([this, hr, done] {
            *hr = GetBrightness(m_deadline.Get());
            done->store(true);
        });
        EXPECT_TRUE(testsupport::WaitUntil([&] { return m_camera->HeldRequests() == 1; }));
        return sender;
    }

    MovableClock m_clock;
    ComPtr<SimCamera> m_camera;
    ComPtr<CDeadlineKsControl> m_deadline;
};

struct AnswerCase {
    const char *name;
    ULONG flags;
    bool withBuffer;
};

class DeadlineAnswers : public DeadlineTest, public testing::WithParamInterface<AnswerCase>
{
};

// In time, a request comes back with the result, byte count and bytes a direct call gives.
TEST_P(DeadlineAnswers, AsTheDriverGivesThem)
{
    const AnswerCase &c = GetParam();
    KSPROPERTY request = Brightness(c.flags);
    std::vector<BYTE> direct(c.withBuffer ? 64 : 0, 0xA5), bounded(direct);
    ULONG directCount = 0xFFFF, boundedCount = 0xFFFF;
    const HRESULT directHr = m_camera->KsProperty(&request, sizeof(request), c.withBuffer ? direct.data() : nullptr,
                                                  ULONG(direct.size()), &directCount);
    const HRESULT boundedHr = m_deadline->KsProperty(&request, sizeof(request), c.withBuffer ? bounded.data() : nullptr,
                                                     ULONG(bounded.size()), &boundedCount);
    EXPECT_EQ(boundedHr, directHr);
    EXPECT_EQ(boundedCount, directCount);
    EXPECT_EQ(bounded, direct);
    EXPECT_FALSE(m_deadline->Expired());
}

INSTANTIATE_TEST_SUITE_P(Deadline, DeadlineAnswers,
                         testing::Values(AnswerCase{"Get", KSPROPERTY_TYPE_GET, true},
                                         AnswerCase{"LengthProbe", KSPROPERTY_TYPE_GET, false},
                                         AnswerCase{"BasicSupport", KSPROPERTY_TYPE_BASICSUPPORT, true},
                                         AnswerCase{"DefaultValues", KSPROPERTY_TYPE_DEFAULTVALUES, true}),
                         [](const testing::TestParamInfo<AnswerCase> &tpi) { return std::string(tpi.param.name); });

// A SET's buffer is only read: one the caller cannot write stays untouched.
TEST_F(DeadlineTest, ASetLeavesItsBufferAlone)
{
    static const KSPROPERTY_CAMERACONTROL_S kValue = {Brightness(KSPROPERTY_TYPE_SET), 7,
                                                      KSPROPERTY_CAMERACONTROL_FLAGS_MANUAL, 0};
    ULONG count = 0;
    EXPECT_EQ(m_deadline->KsProperty(const_cast<KSPROPERTY *>(&kValue.Property), sizeof(KSPROPERTY),
                                     const_cast<KSPROPERTY_CAMERACONTROL_S *>(&kValue), sizeof(kValue), &count),
              S_OK);
    EXPECT_EQ(m_camera->StdControl(PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS).value, 7);
}

// The driver sees one caller for the whole start-up: a vendor command's data phase must come
// from the thread that sent the command.
TEST_F(DeadlineTest, RequestsReachTheDriverFromOneThread)
{
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i) {
        callers.emplace_back([&] {
            for (int n = 0; n < 8; ++n)
                EXPECT_EQ(GetBrightness(m_deadline.Get()), S_OK);
        });
    }
    for (auto &caller : callers)
        caller.join();
    std::set<DWORD> threads;
    for (const auto &r : m_camera->Requests())
        threads.insert(r.thread);
    EXPECT_EQ(m_camera->Requests().size(), 32u);
    EXPECT_EQ(threads.size(), 1u);
}

// Once the time is up the caller stops waiting: the timeout result, and no later request reaches
// the camera. The answer that comes later goes into the request's own copies: the caller's buffer
// is already gone (the address checker would see a write into it).
TEST_F(DeadlineTest, AHeldRequestIsGivenUpWhenTheTimeIsUpAndItsLateAnswerIsDropped)
{
    std::atomic<bool> done{false};
    HRESULT hr = E_PENDING;
    std::thread sender = SendHeldGet(&hr, &done);
    m_clock.Advance(kBudgetMs / 2);
    EXPECT_FALSE(done.load()) << "half the time is left";
    m_clock.Advance(kBudgetMs / 2);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return done.load(); }));
    sender.join();
    EXPECT_EQ(hr, kWaitTimeoutResult);
    EXPECT_EQ(m_camera->HeldRequests(), 1u) << "the camera still has it";
    EXPECT_TRUE(m_deadline->Expired());
    EXPECT_FALSE(m_deadline->Aborted());
    EXPECT_EQ(m_deadline->Abandoned(), 1u);

    EXPECT_EQ(GetBrightness(m_deadline.Get()), kWaitTimeoutResult);
    EXPECT_EQ(m_deadline->Refused(), 1u);

    m_camera->ReleaseHeldRequests();
    EXPECT_TRUE(testsupport::WaitUntil([&] { return m_camera->Requests().size() == 1; }))
        << "the held request is answered, into its own buffer";
}

// Abort (the transform shutting down) ends the wait at once, whatever time is left, and refuses
// every later request; once disarmed it changes nothing.
TEST_F(DeadlineTest, AbortEndsTheWaitAtOnceWhileArmedOnly)
{
    std::atomic<bool> done{false};
    HRESULT hr = E_PENDING;
    std::thread sender = SendHeldGet(&hr, &done);
    m_deadline->Abort();
    EXPECT_TRUE(testsupport::WaitUntil([&] { return done.load(); }));
    sender.join();
    EXPECT_EQ(hr, kWaitTimeoutResult);
    EXPECT_EQ(m_camera->HeldRequests(), 1u);
    EXPECT_TRUE(m_deadline->Expired());
    EXPECT_TRUE(m_deadline->Aborted());
    m_camera->ReleaseHeldRequests();

    EXPECT_EQ(GetBrightness(m_deadline.Get()), kWaitTimeoutResult);

    auto disarmed = Microsoft::WRL::Make<CDeadlineKsControl>(m_camera.Get());
    disarmed->Arm(kBudgetMs);
    disarmed->Disarm();
    disarmed->Abort();
    EXPECT_EQ(GetBrightness(disarmed.Get()), S_OK);
    EXPECT_FALSE(disarmed->Expired());
}

struct TimeUpCase {
    const char *name;
    bool abort; // else the budget passes
};

class DeadlineTimeUp : public DeadlineTest, public testing::WithParamInterface<TimeUpCase>
{
};

// The budget passing, or Abort, with no request under way or after it: the deadline says the
// time is up all the same, and from then on refuses every request.
TEST_P(DeadlineTimeUp, IsSeenWithoutARequest)
{
    EXPECT_EQ(GetBrightness(m_deadline.Get()), S_OK);
    m_clock.Advance(kBudgetMs / 2);
    EXPECT_FALSE(m_deadline->TimeIsUp());
    if (GetParam().abort)
        m_deadline->Abort();
    else
        m_clock.Advance(kBudgetMs / 2);
    EXPECT_TRUE(m_deadline->TimeIsUp());
    EXPECT_TRUE(m_deadline->Expired());
    EXPECT_EQ(m_deadline->Aborted(), GetParam().abort);
    EXPECT_EQ(GetBrightness(m_deadline.Get()), kWaitTimeoutResult);
    EXPECT_EQ(m_camera->Requests().size(), 1u);

    m_deadline->Disarm();
    EXPECT_FALSE(m_deadline->TimeIsUp()) << "no budget once disarmed";
}

INSTANTIATE_TEST_SUITE_P(Deadline, DeadlineTimeUp,
                         testing::Values(TimeUpCase{"BudgetPassed", false}, TimeUpCase{"Aborted", true}),
                         [](const testing::TestParamInfo<TimeUpCase> &tpi) { return std::string(tpi.param.name); });

// After start-up (disarmed) the transform's own requests run inside a bound scope: bounded on the
// request thread. An application's request has no scope and goes to the driver on its own thread.
class ScopedDeadlineTest : public DeadlineTest
{
  protected:
    void SetUp() override
    {
        DeadlineTest::SetUp();
        m_deadline->Disarm();
    }
    // A scoped GET sent on a thread of its own: its answer and misses, then `done`.
    struct ScopedGet {
        HRESULT hr = E_PENDING;
        uint64_t missed = 0;
        std::atomic<bool> done{false};
    };
    std::thread SendScopedGet(DWORD boundMs, ScopedGet *get)
    {
        return std::thread([this, boundMs, get] {
            CCameraRequestBound bound(boundMs, "test");
            get->hr = GetBrightness(m_deadline.Get());
            get->missed = bound.Missed();
            get->done = true;
        });
    }
    // A GET inside a scope of kBudgetMs, sent once the camera holds requests; returns once the
    // camera holds it.
    std::thread SendHeldScopedGet(ScopedGet *get)
    {
        m_camera->HoldRequests();
        std::thread sender = SendScopedGet(kBudgetMs, get);
        EXPECT_TRUE(testsupport::WaitUntil([&] { return m_camera->HeldRequests() == 1; }));
        return sender;
    }
    // A GET inside a scope of `boundMs` while a held one is with the camera; returns once it
    // waits behind it.
    std::thread SendQueuedScopedGet(DWORD boundMs, ScopedGet *get)
    {
        std::thread sender = SendScopedGet(boundMs, get);
        EXPECT_TRUE(testsupport::WaitUntil([&] { return m_deadline->Waiting() == 2; })) << "the call is queued";
        return sender;
    }
};

TEST_F(ScopedDeadlineTest, OwnRequestsGoThroughTheRequestThreadApplicationsDirectly)
{
    DWORD appThread = GetCurrentThreadId();
    EXPECT_EQ(GetBrightness(m_deadline.Get()), S_OK);
    {
        CCameraRequestBound bound(kBudgetMs, "test");
        EXPECT_TRUE(CCameraRequestBound::Active());
        EXPECT_EQ(GetBrightness(m_deadline.Get()), S_OK);
        EXPECT_EQ(bound.Missed(), 0u);
    }
    EXPECT_FALSE(CCameraRequestBound::Active());
    const auto requests = m_camera->Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].thread, appThread);
    EXPECT_NE(requests[1].thread, appThread);
}

// A held own request is given up at the scope's deadline; its late answer lands in its copies.
// While the camera still holds it, later own requests are refused at once, an application's
// request still reaches the driver; once the camera answers, own requests go through again.
TEST_F(ScopedDeadlineTest, AHeldOwnRequestIsGivenUpAtTheScopesDeadline)
{
    ScopedGet held;
    std::thread sender = SendHeldScopedGet(&held);
    m_clock.Advance(kBudgetMs - 1);
    EXPECT_FALSE(held.done.load());
    m_clock.Advance(1);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return held.done.load(); }));
    sender.join();
    EXPECT_EQ(held.hr, kWaitTimeoutResult);
    EXPECT_EQ(held.missed, 1u);
    EXPECT_EQ(m_deadline->Abandoned(), 1u);
    EXPECT_FALSE(m_deadline->Expired()) << "the start-up's budget is not involved";

    {
        CCameraRequestBound bound(kBudgetMs, "test");
        EXPECT_EQ(GetBrightness(m_deadline.Get()), kWaitTimeoutResult) << "refused without waiting";
        EXPECT_EQ(bound.Missed(), 1u);
    }
    EXPECT_EQ(m_deadline->Refused(), 1u);
    EXPECT_EQ(m_camera->HeldRequests(), 1u);

    m_camera->ReleaseHeldRequests();
    EXPECT_TRUE(testsupport::WaitUntil([&] { return m_camera->HeldRequests() == 0; }));
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        CCameraRequestBound bound(kBudgetMs, "test");
        return GetBrightness(m_deadline.Get()) == S_OK;
    }));
}

// A nested scope keeps the earlier deadline, and its misses count for the outer one too.
TEST_F(ScopedDeadlineTest, NestedScopesKeepTheEarlierDeadline)
{
    CCameraRequestBound outer(100, "outer");
    {
        CCameraRequestBound inner(kBudgetMs, "inner");
        EXPECT_LE(CCameraRequestBound::RemainingMs(), 100u);
    }
    m_clock.Advance(100);
    EXPECT_EQ(CCameraRequestBound::RemainingMs(), 0u);
    EXPECT_EQ(GetBrightness(m_deadline.Get()), kWaitTimeoutResult) << "no time left: given up before the driver";
    EXPECT_EQ(outer.Missed(), 1u);
    EXPECT_TRUE(m_camera->Requests().empty()) << "a call with no time left is never posted";
    EXPECT_EQ(m_deadline->Refused(), 1u);
}

// A call waiting behind a held one is given up before it reaches the driver.
TEST_F(ScopedDeadlineTest, ACallQueuedBehindAHeldOneNeverReachesTheDriver)
{
    ScopedGet held;
    std::thread first = SendHeldScopedGet(&held);
    ScopedGet queued;
    std::thread second = SendQueuedScopedGet(kBudgetMs, &queued);
    // Both deadlines are set before the time moves past them.
    m_clock.Advance(2 * kBudgetMs);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return held.done.load() && queued.done.load(); }));
    first.join();
    second.join();
    EXPECT_EQ(held.hr, kWaitTimeoutResult);
    EXPECT_EQ(queued.hr, kWaitTimeoutResult);
    m_camera->ReleaseHeldRequests();
    EXPECT_TRUE(testsupport::WaitUntil([&] { return m_camera->HeldRequests() == 0; }));
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        CCameraRequestBound bound(kBudgetMs, "test");
        return GetBrightness(m_deadline.Get()) == S_OK;
    }));
    EXPECT_EQ(m_camera->Requests().size(), 2u) << "the held one and the last one; the queued one never went";
}

// A call behind a held one whose deadline has passed is given up then, not at its own deadline:
// the camera has shown it is not answering, and the clock may not move again for a long time.
TEST_F(ScopedDeadlineTest, ACallQueuedBehindAHeldOneEndsWhenTheHeldOnesTimeIsUp)
{
    // Far beyond the tests' fail bound of real time, which this clock also counts.
    constexpr DWORD kLongAfterMs = 100 * kBudgetMs;
    ScopedGet held;
    std::thread first = SendHeldScopedGet(&held);
    ScopedGet queued;
    std::thread second = SendQueuedScopedGet(kLongAfterMs, &queued);
    m_clock.Advance(kBudgetMs);
    const bool ended = testsupport::WaitUntil([&] { return held.done.load() && queued.done.load(); });
    EXPECT_TRUE(ended) << "the queued call waited for its own deadline";
    if (!ended) m_clock.Advance(kLongAfterMs);
    first.join();
    second.join();
    EXPECT_EQ(held.hr, kWaitTimeoutResult);
    EXPECT_EQ(queued.hr, kWaitTimeoutResult);
    EXPECT_EQ(queued.missed, 1u);
    EXPECT_EQ(m_camera->HeldRequests(), 1u) << "only the first reached the camera";
}

} // namespace
