// An application's control request the camera holds keeps only that application waiting: its
// request holds its camera's request lock, and everyone else's wait for it ends at the bound on the
// platform clock. Other applications' requests and event registrations with this camera's
// transform answer ERROR_TIMEOUT; those with another camera's transform are answered as usual,
// waiting for nothing; Shutdown returns, and what it could not do under the lock is done as the
// held request ends; the held request still gets the camera's answer once the camera gives it.
#include <platform/handles.h>

#include "controls_fixture.h"
#include "runtime/timeouts.h"

using Microsoft::WRL::ComPtr;

namespace
{

struct Bystander {
    const char *name;
    bool otherCamera; // the request goes to the other camera's transform
    bool event;       // an event registration instead of a property request
};

class HeldRequestTest : public ControlsTest
{
  protected:
    void SetUp() override
    {
        ControlsTest::SetUp();
        ASSERT_EQ(Start(), S_OK);
        m_otherCamera = sim::SimCamera::Create(sim::SimProfile::RgbCamera());
        m_other.Attach(new CZdDMFT());
        m_other->AddRef();
        ComPtr<IMFAttributes> attributes;
        ASSERT_EQ(m_otherCamera->CreateTransformAttributes(attributes.GetAddressOf()), S_OK);
        ASSERT_EQ(m_other->InitializeTransform(attributes.Get()), S_OK);
        m_clock.Install();
    }
    void ReleaseTransform() override
    {
        if (m_other && !m_other->IsShutdown()) m_other->Shutdown();
        m_other.Reset();
        m_otherCamera.Reset();
        ControlsTest::ReleaseTransform();
    }
    void ReleaseCameras() override
    {
        ControlsTest::ReleaseCameras();
        if (m_otherCamera) m_otherCamera->ReleaseHeldRequests();
    }
    // A new transform on a new controls camera in place of one shut down.
    void Restart()
    {
        m_dmft.Reset();
        m_camera.Reset();
        m_dmft.Attach(new CZdDMFT());
        m_dmft->AddRef();
        platform::SetClock(nullptr);
        ASSERT_EQ(Start(), S_OK);
        m_clock.Install();
    }
    static ULONG References(IUnknown *object)
    {
        object->AddRef();
        return object->Release();
    }

    // A contrast GET or an extended-control event registration, as an application sends them.
    HRESULT Send(const Bystander &b)
    {
        CZdDMFT *transform = b.otherCamera ? m_other.Get() : m_dmft.Get();
        ULONG returned = 0;
        if (b.event) {
            m_handles.emplace_back(CreateEventW(nullptr, FALSE, FALSE, nullptr));
            KSEVENT e{KSEVENTSETID_ExtendedCameraControl, KSPROPERTY_CAMERACONTROL_EXTENDED_FOCUSMODE,
                      KSEVENT_TYPE_ENABLE};
            KSEVENTDATA data{};
            data.NotificationType = 1;
            data.EventHandle.Event = m_handles.back().Get();
            return transform->KsEvent(&e, sizeof(e), &data, sizeof(data), &returned);
        }
        KSPROPERTY_CAMERACONTROL_S s{};
        s.Property = {PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_CONTRAST, KSPROPERTY_TYPE_GET};
        return transform->KsProperty(&s.Property, sizeof(KSPROPERTY), &s, sizeof(s), &returned);
    }
    LONG CameraBrightness(sim::SimCamera *camera)
    {
        return camera->StdControl(PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS).value;
    }

    ComPtr<sim::SimCamera> m_otherCamera;
    ComPtr<CZdDMFT> m_other;
    std::vector<platform::UniqueHandle> m_handles;
};

const Bystander kBystanders[] = {
    {"another application's request to this camera", false, false},
    {"another application's event registration with this camera", false, true},
    {"an application's request to another camera", true, false},
    {"an application's event registration with another camera", true, true},
};

TEST_F(HeldRequestTest, OthersGiveUpAtTheBoundAndTheHeldRequestGetsTheCamerasAnswer)
{
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        std::vector<HRESULT> unheld;
        for (const auto &b : kBystanders) {
            unheld.push_back(Send(b));
            EXPECT_NE(unheld.back(), kWaitTimeoutResult) << b.name;
        }
        HeldApplicationGet held(m_dmft.Get(), m_camera.Get());
        for (size_t i = 0; i < std::size(kBystanders); ++i) {
            const Bystander &b = kBystanders[i];
            SCOPED_TRACE(b.name);
            HRESULT hr = E_PENDING;
            const int64_t tookMs = AsTimePasses([&] { hr = Send(b); });
            if (b.otherCamera) {
                EXPECT_EQ(hr, unheld[i]) << "answered as if nothing were held";
                EXPECT_LT(tookMs, int64_t(kKsRequestLockTimeoutMs) / 2) << "no wait for another camera";
            } else {
                EXPECT_EQ(hr, kWaitTimeoutResult);
                EXPECT_GE(tookMs, int64_t(kKsRequestLockTimeoutMs)) << "given up at the bound, not before";
                EXPECT_LT(tookMs, int64_t(kKsRequestLockTimeoutMs) * 3 / 2) << "and not much after";
            }
            EXPECT_FALSE(held.Done()) << "the held request waits as long as its camera";
        }
        EXPECT_EQ(m_camera->HeldRequests(), 1u);
        held.Finish();
        EXPECT_EQ(held.Result(), S_OK);
        EXPECT_EQ(held.Value(), CameraBrightness(m_camera.Get()));
        for (size_t i = 0; i < std::size(kBystanders); ++i)
            EXPECT_EQ(Send(kBystanders[i]), unheld[i]) << kBystanders[i].name << ": answered as before the hold";
    }
}

TEST_F(HeldRequestTest, ShutdownReturnsWhileACameraHoldsAnApplicationsRequest)
{
    struct Case {
        const char *name;
        bool otherCamera; // the held request is the other camera's
    };
    const Case cases[] = {
        {"this camera holds its application's request", false},
        {"another camera holds its application's request", true},
    };
    for (int round = 0; round < 2; ++round) {
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", round " << round);
            CZdDMFT *holder = c.otherCamera ? m_other.Get() : m_dmft.Get();
            sim::SimCamera *camera = c.otherCamera ? m_otherCamera.Get() : m_camera.Get();
            {
                ASSERT_NE(m_dmft->m_spVideoProcAmp, nullptr);
                HeldApplicationGet held(holder, camera);
                HRESULT hr = E_PENDING;
                const int64_t tookMs = AsTimePasses([&] { hr = m_dmft->Shutdown(); });
                EXPECT_EQ(hr, S_OK);
                EXPECT_LT(tookMs, int64_t(kKsRequestLockTimeoutMs) / 2) << "Shutdown waits for no request";
                EXPECT_EQ(camera->HeldRequests(), 1u) << "Shutdown returned while the camera holds the request";
                EXPECT_EQ(m_dmft->m_spVideoProcAmp == nullptr, c.otherCamera)
                    << "released at once unless this camera's request holds the lock";
                held.ExpectWaitingThenAnswered();
                EXPECT_EQ(held.Value(), CameraBrightness(camera));
                // What Shutdown left to the held request is done once it has ended.
                EXPECT_EQ(m_dmft->m_spVideoProcAmp, nullptr);
                EXPECT_EQ(m_dmft->m_spCameraControl, nullptr);
            }
            // The request has returned: the last reference takes the transform down and with it
            // every reference it held on its camera.
            m_dmft.Reset();
            EXPECT_EQ(References(m_camera.Get()), 1u) << "the test's reference only";
            Restart();
        }
    }
}

// The transform's own requests to its controller (the saved values it restores as a stream
// starts, the proc-amp values of the customer set-up) are never an application's: they give up
// at their bound whether the camera holds them or an application's request to this camera holds
// the lock, and an application's request to another camera holds them up not at all.
TEST_F(HeldRequestTest, InternalControllerRequestsGiveUpAtTheirBound)
{
    enum Holder { CameraHoldsIt, ThisCamerasApplication, OtherCamerasApplication };
    struct Case {
        const char *name;
        Holder holder;
        DWORD bound; // 0: answered at once
    };
    const Case cases[] = {
        {"the camera holds the request", CameraHoldsIt, kOwnRequestTimeoutMs},
        {"this camera's application holds the lock", ThisCamerasApplication, kKsRequestLockTimeoutMs},
        {"another camera's application holds its lock", OtherCamerasApplication, 0},
    };
    for (int round = 0; round < 2; ++round) {
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", round " << round);
            sim::SimCamera *camera = c.holder == OtherCamerasApplication ? m_otherCamera.Get() : m_camera.Get();
            std::unique_ptr<HeldApplicationGet> application;
            if (c.holder == CameraHoldsIt)
                m_camera->HoldRequests(PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_CONTRAST,
                                       KSPROPERTY_TYPE_SET);
            else
                application = std::make_unique<HeldApplicationGet>(
                    c.holder == ThisCamerasApplication ? m_dmft.Get() : m_other.Get(), camera);
            KSPROPERTY_CAMERACONTROL_S s{};
            s.Property = {PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_CONTRAST, KSPROPERTY_TYPE_SET};
            s.Value = 20 + round;
            ULONG returned = 0;
            HRESULT hr = E_PENDING;
            const int64_t tookMs = AsTimePasses(
                [&] { hr = m_dmft->ControllerKsProperty(&s.Property, sizeof(KSPROPERTY), &s, sizeof(s), &returned); });
            if (c.bound == 0) {
                EXPECT_EQ(hr, S_OK);
                EXPECT_LT(tookMs, int64_t(kKsRequestLockTimeoutMs) / 2);
            } else {
                EXPECT_EQ(hr, kWaitTimeoutResult);
                EXPECT_GE(tookMs, int64_t(c.bound));
                EXPECT_LT(tookMs, int64_t(c.bound) * 3 / 2);
            }
            EXPECT_EQ(camera->HeldRequests(), 1u) << "the camera still holds what it held";
            if (application) {
                application->ExpectWaitingThenAnswered();
            }
            camera->ReleaseHeldRequests();
            EXPECT_TRUE(testsupport::WaitUntil([&] { return camera->HeldRequests() == 0; }));
            // Nothing holds it now: once the request thread is back from the driver, the next one is
            // answered.
            s.Value = 30;
            EXPECT_TRUE(testsupport::WaitUntil([&] {
                return m_dmft->ControllerKsProperty(&s.Property, sizeof(KSPROPERTY), &s, sizeof(s), &returned) == S_OK;
            }));
        }
    }
}

} // namespace
