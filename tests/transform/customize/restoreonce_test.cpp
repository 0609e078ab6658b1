// A control value saved while one transform ran reaches the camera once when the next transform
// starts: the customer set-up's restore is the only one.
#include <algorithm>
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <ksmedia.h>

#include "support/core_trace.h"
#include "support/transform_init_fixture.h"

namespace
{

class RestoreOnceTest : public TransformInitTest
{
  protected:
    // SETs of (set, id) carrying `value` that reached the camera as KS requests.
    size_t KsSetsOf(const GUID &set, ULONG id, LONG value) const
    {
        const auto requests = m_camera->Requests();
        return size_t(std::count_if(requests.begin(), requests.end(), [&](const sim::SimRequest &r) {
            LONG carried = 0;
            if (r.dataIn.size() >= 28) std::memcpy(&carried, r.dataIn.data() + 24, sizeof(carried));
            return IsEqualGUID(r.set, set) && r.id == id && (r.flags & KSPROPERTY_TYPE_SET) && carried == value;
        }));
    }
    HRESULT SetStandard(const GUID &set, ULONG id, LONG value)
    {
        KSPROPERTY_VIDEOPROCAMP_S request{};
        request.Property = {set, id, KSPROPERTY_TYPE_SET};
        request.Value = value;
        request.Flags = KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL;
        ULONG returned = 0;
        return m_dmft->KsProperty(&request.Property, sizeof(KSPROPERTY), &request, sizeof(request), &returned);
    }
    void Restart()
    {
        m_dmft->Shutdown();
        m_dmft.Reset();
        m_dmft.Attach(new CZdDMFT());
        m_dmft->AddRef();
    }
};

TEST_F(RestoreOnceTest, SavedValueRestoredOnceByTheNextStart)
{
    struct Case {
        const char *name;
        GUID set;
        ULONG id;
        LONG value;
        const char *restoreLine; // logged once for each saved value the restore hands to the device
        bool plain;              // no extended unit: the set-up registers nothing, the default list stands
    } cases[] = {
        {"ProcAmpBrightness", PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, 42,
         "<DMFT>proc control 0", false},
        {"CameraControlIris", PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_IRIS, 17,
         "<DMFT>camera control 5", false},
        {"DefaultListBrightness", PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, 42,
         "<DMFT>proc control 0", true},
    };
    for (const Case &c : cases) {
        auto profile = [&] {
            sim::SimProfile p = sim::SimProfile::RgbCamera();
            if (c.plain) p.units.erase(p.units.begin() + 1); // the extended unit
            return p;
        };
        ASSERT_EQ(Initialize(profile()), S_OK) << c.name;
        ASSERT_EQ(SetStandard(c.set, c.id, c.value), S_OK) << c.name;
        Restart();
        ScopedDmftTrace trace;
        ASSERT_EQ(Initialize(profile()), S_OK) << c.name;
        const auto lines = trace.Lines();
        const size_t restores = size_t(std::count(lines.begin(), lines.end(), std::string(c.restoreLine)));
        EXPECT_EQ(restores + KsSetsOf(c.set, c.id, c.value), 1u) << c.name;
        EXPECT_EQ(m_camera->StdControl(c.set, c.id).value, c.value) << c.name;
        Restart();
    }
}

} // namespace
