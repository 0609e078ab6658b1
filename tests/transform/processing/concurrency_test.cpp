// Control requests, shutter verdicts and face updates on their own threads while frames run the
// chain on others: every frame comes out whole and, under ThreadSanitizer, nothing races.
#include <atomic>
#include <memory>
#include <thread>

#include <ksmedia.h>

#include "controls/property.h"
#include "processing/vp_privacy.h"
#include "processing/vp_ptz.h"
#include "processing/vp_rotate.h"
#include "processing/vp_swshutter.h"
#include "processing_fixture.h"

using namespace proc_test;

namespace
{

struct Control {
    std::unique_ptr<CLegacyProperty> property;
    // Sends a camera-control SET of `value` the way an application's request reaches it.
    HRESULT Set(LONG value)
    {
        KSPROPERTY_CAMERACONTROL_S s{};
        s.Property = {PROPSETID_VIDCAP_CAMERACONTROL, property->Id(), KSPROPERTY_TYPE_SET};
        s.Value = value;
        ULONG returned = 0;
        // The same structure serves as both buffers: its KSPROPERTY header alone is the request,
        // and the whole structure, carrying Value, is the data.
        return property->HandleProperty(&s.Property, sizeof(KSPROPERTY), &s, sizeof(s), &returned);
    }
};

Control MakeControl(ULONG id, PropertyRange range, INotifyPropertyChange *listener)
{
    // The property's getter and setter are the fixture's no-op callbacks; the listener added next
    // is the processor under test.
    Control c{std::make_unique<CLegacyProperty>(PROPSETID_VIDCAP_CAMERACONTROL, id, nullptr, NoOpPropertyGet,
                                                NoOpPropertySet)};
    c.property->AddListener(listener);
    c.property->Init(&range, nullptr);
    return c;
}

TEST_F(ProcessorTest, ControlRequestsVerdictsAndFacesRaceFramesSafely)
{
    auto *shutter = new VP_SwShutter(m_dmft.Get());
    shutter->SetBlackThreshold(45);
    auto *privacy = new VP_Privacy(m_dmft.Get());
    privacy->SetPrivacyImage(1);
    auto *ptz = new VP_PTZ(PROPSETID_VIDCAP_CAMERACONTROL, 0, m_dmft.Get());
    auto *rotate = new VP_Rotate(m_dmft.Get());
    for (CBaseVideoProcessor *p : std::initializer_list<CBaseVideoProcessor *>{shutter, privacy, ptz, rotate})
        m_pin->AddVideoProcessor(p);
    Control pan = MakeControl(KSPROPERTY_CAMERACONTROL_PAN, {-16, 16, 0, 1}, ptz);
    Control tilt = MakeControl(KSPROPERTY_CAMERACONTROL_TILT, {-16, 16, 0, 1}, ptz);
    Control zoom = MakeControl(KSPROPERTY_CAMERACONTROL_ZOOM, {100, 400, 100, 10}, ptz);
    Control roll = MakeControl(KSPROPERTY_CAMERACONTROL_ROLL, {0, 3, 0, 1}, rotate);
    Control privacyControl = MakeControl(KSPROPERTY_CAMERACONTROL_PRIVACY, {0, 1, 0, 1}, privacy);

    std::atomic<bool> stop{false};
    // Every request goes through the property's own SET handler while frame threads run, so the
    // range each control was initialised with is in force. Zoom cycles 100, 160, 220, 280 (i % 4
    // from 0 to 3). Pan sweeps -16 to 16 over 33 passes and tilt runs the mirror sweep, 16 down to
    // -16. Roll runs 0 to 3, and privacy turns on every seventh pass.
    std::thread controls([&] {
        for (int i = 0; !stop.load(); ++i) {
            zoom.Set(100 + (i % 4) * 60);
            pan.Set(i % 33 - 16);
            tilt.Set(16 - i % 33);
            roll.Set(i % 4);
            privacyControl.Set(i % 7 == 0);
            std::this_thread::yield();
        }
    });
    std::thread others([&] {
        for (int i = 0; !stop.load(); ++i) {
            // Faces alternate between one 50 by 50 rectangle and none. The shutter is armed every
            // fifth pass, and the privacy verdict is true every third.
            SetFaces(i % 2 ? std::vector<RECT>{{10, 10, 60, 60}} : std::vector<RECT>{});
            if (i % 5 == 0) shutter->Arm();
            privacy->SetModuleVerdict(i % 3 == 0);
            std::this_thread::yield();
        }
    });
    const int bad = ProcessFramesOnThreads(16, 320, 180, [](int t, int i) {
        // For example, t = 1 and i = 2 give (2 + 1) % 3 == 0, so that frame is dark. Chroma stays
        // at 128, the neutral value.
        const int luma = (i + t) % 3 == 0 ? 16 : 180; // dark and lit frames for the shutter
        return Nv12(
            320, 180, [luma](int, int) { return luma; }, [](int, int) { return std::make_pair(128, 128); });
    });
    // Stop is raised only once every frame has run, so both side threads race the whole run. They
    // are joined before the check because their lambdas capture the controls and processors by
    // reference.
    stop = true;
    controls.join();
    others.join();
    EXPECT_EQ(bad, 0);
}

} // namespace
