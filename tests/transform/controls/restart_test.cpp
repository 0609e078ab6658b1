// Saved values outlive the transform: a new transform on the same camera restores them, and the
// basic settings are reset once, on the interface's first start.
#include "controls_fixture.h"

#include <platform/devices.h>

#include "runtime/deviceinterface.h"

namespace
{

class RestartTest : public ControlsTest
{
  protected:
    HRESULT Restart()
    {
        m_dmft->Shutdown();
        m_dmft.Reset();
        m_camera.Reset();
        m_dmft.Attach(new CZdDMFT());
        m_dmft->AddRef();
        return Start();
    }
};

TEST_F(RestartTest, ValuesSetBeforeAreRestoredByTheNextStart)
{
    ASSERT_EQ(Start(), S_OK);
    EXPECT_EQ(Standard(PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_CONTRAST, KSPROPERTY_TYPE_SET, 17).hr,
              S_OK);
    EXPECT_EQ(Standard(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_PAN, KSPROPERTY_TYPE_SET, 5).hr, S_OK);
    EXPECT_EQ(Standard(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_IRIS, KSPROPERTY_TYPE_SET, 9, 2).hr,
              S_OK);
    ASSERT_EQ(Restart(), S_OK);
    // A fresh simulated camera starts at its defaults; the start puts the saved values back.
    EXPECT_EQ(m_camera->StdControl(PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_CONTRAST).value, 17);
    EXPECT_EQ(m_camera->StdControl(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_IRIS).value, 9);
    EXPECT_EQ(Rgb()->FindProperty(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_PAN)->CurrentValue(), 5);
    EXPECT_EQ(Standard(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_PAN, KSPROPERTY_TYPE_GET).s.Value, 5);
}

TEST_F(RestartTest, BasicSettingsAreResetOnceAndTheMarkerFollowsTheReset)
{
    const auto profile = sim::SimProfile::ControlsCamera();
    ASSERT_EQ(platform::AddDeviceInterface(profile.devicePath), ERROR_SUCCESS);
    ASSERT_EQ(Start(), S_OK);
    EXPECT_EQ(m_dmft->m_bResetBasicSettings, 1);
    ULONGLONG v = 0;
    EXPECT_TRUE(Saved(L"CAMERA_ZOOM", &v));
    EXPECT_EQ(v, 100u);
    const auto contrast = profile.procAmp.at(KSPROPERTY_VIDEOPROCAMP_CONTRAST);
    EXPECT_TRUE(Saved(L"PROC_CONTRAST", &v));
    EXPECT_EQ(LONG(uint32_t(v)), contrast.def);
    EXPECT_EQ(m_dmft->m_defaultContrast, contrast.def);
    // The user's value survives the next start: the reset does not run again.
    EXPECT_EQ(Standard(PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_CONTRAST, KSPROPERTY_TYPE_SET, 33).hr,
              S_OK);
    ASSERT_EQ(Restart(), S_OK);
    EXPECT_EQ(m_dmft->m_bResetBasicSettings, 0);
    EXPECT_EQ(m_camera->StdControl(PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_CONTRAST).value, 33);
}

TEST_F(RestartTest, AFailedResetLeavesTheMarkerForTheNextStart)
{
    const auto profile = sim::SimProfile::ControlsCamera();
    ASSERT_EQ(platform::AddDeviceInterface(profile.devicePath), ERROR_SUCCESS);
    EXPECT_TRUE(IsBasicSettingsResetPending(profile.devicePath));
    // Without a proc-amp interface the reset cannot run.
    m_dmft->m_spVideoProcAmp.Reset();
    EXPECT_EQ(m_dmft->ResetBasicSettings(), E_POINTER);
    EXPECT_TRUE(IsBasicSettingsResetPending(profile.devicePath));
    ASSERT_EQ(Start(), S_OK);
    EXPECT_FALSE(IsBasicSettingsResetPending(profile.devicePath));
}

} // namespace
