// The source's IAMCameraControl and IAMVideoProcAmp on the road of the deadline: the answers a
// direct call gives; while armed (start-up) a call the camera holds is given up at the budget or
// on Abort, leaving the caller's values alone; after start-up an own call in a scope is bounded,
// an application's goes to the camera. Time is a test clock moved by the test.
#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <platform/clock.h>
#include <sim/camera.h>
#include <wrl/implements.h>

#include "device/ksdeadline.h"
#include "device/stdcontrolroad.h"
#include "runtime/requestbound.h"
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
constexpr LONG kUntouched = 0x5A5A5A5A;

// What one call answered: its result and the six places it may write.
struct Answer {
    HRESULT hr = E_PENDING;
    LONG out[6] = {kUntouched, kUntouched, kUntouched, kUntouched, kUntouched, kUntouched};
    bool operator==(const Answer &) const = default;
};

enum class Op { Get, GetWithoutFlags, GetRange, Set, SetOutOfRange, GetUnknown };

struct CallCase {
    const char *name;
    bool procAmp; // else camera control
    Op op;
    LONG property;
};

template <class Face> Answer Call(Face *face, Op op, LONG property)
{
    Answer a;
    LONG *o = a.out;
    switch (op) {
    case Op::Get:
        a.hr = face->Get(property, &o[0], &o[1]);
        break;
    case Op::GetWithoutFlags:
        a.hr = face->Get(property, &o[0], nullptr);
        break;
    case Op::GetRange:
        a.hr = face->GetRange(property, &o[0], &o[1], &o[2], &o[3], &o[4]);
        break;
    case Op::Set:
        a.hr = face->Set(property, 3, 2);
        break;
    case Op::SetOutOfRange:
        a.hr = face->Set(property, 100000, 2);
        break;
    case Op::GetUnknown:
        a.hr = face->Get(1000 + property, &o[0], &o[1]);
        break;
    }
    return a;
}

// A simulated camera and its two faces on the road of a deadline in front of it.
struct RoutedCamera {
    explicit RoutedCamera(bool armed)
        : camera(SimCamera::Create(SimProfile::RgbCamera())),
          road(Microsoft::WRL::Make<CDeadlineKsControl>(camera.Get()))
    {
        if (armed) road->Arm(kBudgetMs);
        camera.As(&directCamera);
        camera.As(&directProcAmp);
        cameraControl = OnCameraRoad(directCamera.Get(), road.Get());
        procAmp = OnCameraRoad(directProcAmp.Get(), road.Get());
    }

    ComPtr<SimCamera> camera;
    ComPtr<CDeadlineKsControl> road;
    ComPtr<IAMCameraControl> directCamera, cameraControl;
    ComPtr<IAMVideoProcAmp> directProcAmp, procAmp;
};

class StdControlRoadTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        platform::SetClock(&m_clock);
        m_routed.emplace(true);
        ASSERT_NE(m_routed->cameraControl, nullptr);
        ASSERT_NE(m_routed->procAmp, nullptr);
        ASSERT_NE(m_routed->cameraControl, m_routed->directCamera) << "routed, not the camera's own";
    }
    void TearDown() override
    {
        // A call the test gave up on ends before the next test.
        m_routed->camera->ReleaseHeldRequests();
        EXPECT_TRUE(testsupport::WaitUntil([&] { return m_routed->camera->HeldRequests() == 0; }));
        m_routed.reset();
        platform::SetClock(nullptr);
    }
    // A focus GET through the road on a thread of its own, once the camera holds such calls;
    // returns once the camera holds it. `scoped`: inside a request scope of kBudgetMs.
    std::thread SendHeldGet(Answer *answer, std::atomic<bool> *done, bool scoped = false)
    {
        m_routed->camera->HoldRequests(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_FOCUS,
                                       KSPROPERTY_TYPE_GET);
        std::thread sender([this, answer, done, scoped] {
            std::optional<CCameraRequestBound> bound;
            if (scoped) bound.emplace(kBudgetMs, "test");
            *answer = Call(m_routed->cameraControl.Get(), Op::Get, KSPROPERTY_CAMERACONTROL_FOCUS);
            done->store(true);
        });
        EXPECT_TRUE(testsupport::WaitUntil([&] { return m_routed->camera->HeldRequests() == 1; }));
        return sender;
    }
    LONG Contrast() const
    {
        return m_routed->camera->StdControl(PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_CONTRAST).value;
    }

    MovableClock m_clock;
    std::optional<RoutedCamera> m_routed;
};

class StdControlRoadAnswers : public StdControlRoadTest, public testing::WithParamInterface<CallCase>
{
};

// Armed and after start-up alike, a call the camera answers comes back as the direct call on a
// twin camera does: result, values written and left alone (a missing output, a failed call), and
// what the camera keeps.
TEST_P(StdControlRoadAnswers, AsTheCameraGivesThem)
{
    const CallCase &c = GetParam();
    for (bool armed : {true, false}) {
        SCOPED_TRACE(armed ? "armed" : "after start-up");
        RoutedCamera routed(armed), twin(false);
        const Answer direct = c.procAmp ? Call(twin.directProcAmp.Get(), c.op, c.property)
                                        : Call(twin.directCamera.Get(), c.op, c.property);
        const Answer answer = c.procAmp ? Call(routed.procAmp.Get(), c.op, c.property)
                                        : Call(routed.cameraControl.Get(), c.op, c.property);
        EXPECT_EQ(answer, direct);
        EXPECT_NE(answer.hr, E_PENDING);
        const GUID set = c.procAmp ? PROPSETID_VIDCAP_VIDEOPROCAMP : PROPSETID_VIDCAP_CAMERACONTROL;
        EXPECT_EQ(routed.camera->StdControl(set, ULONG(c.property)).value,
                  twin.camera->StdControl(set, ULONG(c.property)).value);
        EXPECT_FALSE(routed.road->Expired());
    }
}

INSTANTIATE_TEST_SUITE_P(
    StdControlRoad, StdControlRoadAnswers,
    testing::Values(CallCase{"CameraGet", false, Op::Get, KSPROPERTY_CAMERACONTROL_FOCUS},
                    CallCase{"CameraGetWithoutFlags", false, Op::GetWithoutFlags, KSPROPERTY_CAMERACONTROL_FOCUS},
                    CallCase{"CameraGetRange", false, Op::GetRange, KSPROPERTY_CAMERACONTROL_EXPOSURE},
                    CallCase{"CameraSet", false, Op::Set, KSPROPERTY_CAMERACONTROL_ZOOM},
                    CallCase{"CameraSetOutOfRange", false, Op::SetOutOfRange, KSPROPERTY_CAMERACONTROL_ZOOM},
                    CallCase{"CameraGetUnknown", false, Op::GetUnknown, KSPROPERTY_CAMERACONTROL_ZOOM},
                    CallCase{"ProcAmpGet", true, Op::Get, KSPROPERTY_VIDEOPROCAMP_WHITEBALANCE},
                    CallCase{"ProcAmpGetRange", true, Op::GetRange, KSPROPERTY_VIDEOPROCAMP_SATURATION},
                    CallCase{"ProcAmpSet", true, Op::Set, KSPROPERTY_VIDEOPROCAMP_CONTRAST},
                    CallCase{"ProcAmpGetUnknown", true, Op::GetUnknown, KSPROPERTY_VIDEOPROCAMP_CONTRAST}),
    [](const testing::TestParamInfo<CallCase> &tpi) { return std::string(tpi.param.name); });

struct GiveUpCase {
    const char *name;
    bool abort; // else the budget passes
};

class StdControlRoadGivesUp : public StdControlRoadTest, public testing::WithParamInterface<GiveUpCase>
{
};

// While armed, a call the camera holds is given up once the budget has passed or on Abort: the
// timeout result, the caller's values untouched, later calls refused; the camera's late answer
// goes into the call's own copies.
TEST_P(StdControlRoadGivesUp, AHeldCallAtTheBudgetOrOnAbort)
{
    Answer answer;
    std::atomic<bool> done{false};
    std::thread sender = SendHeldGet(&answer, &done);
    m_clock.Advance(kBudgetMs / 2);
    EXPECT_FALSE(done.load()) << "half the time is left";
    if (GetParam().abort)
        m_routed->road->Abort();
    else
        m_clock.Advance(kBudgetMs / 2);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return done.load(); }));
    sender.join();
    EXPECT_EQ(answer, Answer{kWaitTimeoutResult});
    EXPECT_EQ(m_routed->camera->HeldRequests(), 1u);
    EXPECT_TRUE(m_routed->road->Expired());
    EXPECT_EQ(m_routed->road->Abandoned(), 1u);

    EXPECT_EQ(Call(m_routed->procAmp.Get(), Op::Set, KSPROPERTY_VIDEOPROCAMP_CONTRAST), Answer{kWaitTimeoutResult});
    EXPECT_EQ(m_routed->road->Refused(), 1u);
    m_routed->camera->ReleaseHeldRequests();
    EXPECT_TRUE(testsupport::WaitUntil([&] { return m_routed->camera->HeldRequests() == 0; }));
    EXPECT_EQ(Contrast(), SimProfile::RgbCamera().procAmp.at(KSPROPERTY_VIDEOPROCAMP_CONTRAST).def)
        << "the refused SET never reached the camera";
}

INSTANTIATE_TEST_SUITE_P(StdControlRoad, StdControlRoadGivesUp,
                         testing::Values(GiveUpCase{"BudgetPassed", false}, GiveUpCase{"Aborted", true}),
                         [](const testing::TestParamInfo<GiveUpCase> &tpi) { return std::string(tpi.param.name); });

// After start-up an own call (inside a scope) the camera holds is given up at the scope's
// deadline, and later own calls are refused while the camera still has it; an application's call
// (no scope) still reaches the camera: it does not queue behind the held one.
TEST_F(StdControlRoadTest, AfterStartUpOwnCallsAreBoundedApplicationsGoToTheCamera)
{
    m_routed->road->Disarm();
    Answer answer;
    std::atomic<bool> done{false};
    std::thread sender = SendHeldGet(&answer, &done, true);
    m_clock.Advance(kBudgetMs);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return done.load(); }));
    sender.join();
    EXPECT_EQ(answer, Answer{kWaitTimeoutResult});
    {
        CCameraRequestBound bound(kBudgetMs, "test");
        EXPECT_EQ(Call(m_routed->procAmp.Get(), Op::Set, KSPROPERTY_VIDEOPROCAMP_CONTRAST), Answer{kWaitTimeoutResult});
        EXPECT_EQ(bound.Missed(), 1u);
    }
    EXPECT_EQ(Call(m_routed->procAmp.Get(), Op::Set, KSPROPERTY_VIDEOPROCAMP_CONTRAST).hr, S_OK);
    EXPECT_EQ(Contrast(), 3);
    EXPECT_EQ(m_routed->camera->HeldRequests(), 1u);
}

} // namespace
