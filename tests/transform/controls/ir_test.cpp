// The IR camera's controller: face-authentication mode and the IR LED.
#include "controls_fixture.h"

namespace
{

// Every test runs on the IR profile. SetUp stops unless the controller is an IRController, so Ir()
// can be dereferenced without a check.
class IrTest : public ControlsTest
{
  protected:
    void SetUp() override
    {
        ControlsTest::SetUp();
        ASSERT_EQ(Start(sim::SimProfile::ControlsIrCamera()), S_OK);
        ASSERT_NE(Ir(), nullptr);
    }
    IRController *Ir() const { return dynamic_cast<IRController *>(m_dmft->m_pController.get()); }
    ULONGLONG SavedMode(HKEY key)
    {
        ULONGLONG v = 0;
        // ~0 stands for a missing key or value, which can never equal the modes 1 or 2 the tests
        // expect.
        return key && ReadRegistryQWord(key, L"EXT_FACEAUTHMODE", &v) ? v : ~0ull;
    }
};

TEST_F(IrTest, FaceAuthModeIsAnsweredAndSavedInBothKeys)
{
    EXPECT_EQ(Ir()->FaceAuthMode(), 1u);
    auto get = Extended(KSPROPERTY_CAMERACONTROL_EXTENDED_FACEAUTH_MODE, KSPROPERTY_TYPE_GET, 40);
    EXPECT_EQ(get.hr, S_OK);
    // The 40-byte answer carries pin id 1 at offset 4, capabilities 3 and flags 1, matching the
    // controller's mode.
    EXPECT_EQ(get.At<ULONG>(4), 1u) << "pin id";
    EXPECT_EQ(get.Caps(), 3u);
    EXPECT_EQ(get.Flags(), 1u);
    // Too short: refused, mode unchanged, nothing saved.
    EXPECT_EQ(Extended(KSPROPERTY_CAMERACONTROL_EXTENDED_FACEAUTH_MODE, KSPROPERTY_TYPE_SET, 39, 2).hr,
              HRESULT_FROM_WIN32(ERROR_MORE_DATA));
    EXPECT_EQ(Ir()->FaceAuthMode(), 1u);
    EXPECT_EQ(Extended(KSPROPERTY_CAMERACONTROL_EXTENDED_FACEAUTH_MODE, KSPROPERTY_TYPE_SET, 40, 2).hr, S_OK);
    EXPECT_EQ(Ir()->FaceAuthMode(), 2u);
    EXPECT_EQ(SavedMode(m_dmft->m_hSavePropertyKey), 2u);
    EXPECT_EQ(SavedMode(m_dmft->m_hSavePropertyKey2), 2u);
    // The controller's end writes 1 back.
    m_dmft->Shutdown();
    CZdDMFT *raw = m_dmft.Get();
    // The controller is destroyed here, after Shutdown, and the saved mode is read from the
    // transform's first key once it is gone.
    raw->m_pController.reset();
    ULONGLONG v = 0;
    EXPECT_TRUE(ReadRegistryQWord(raw->m_hSavePropertyKey, L"EXT_FACEAUTHMODE", &v));
    EXPECT_EQ(v, 1u);
}

TEST_F(IrTest, IrLedIsTheTorchControl)
{
    ASSERT_TRUE(Ir()->HasIrLed());
    EXPECT_EQ(Extended(KSPROPERTY_CAMERACONTROL_EXTENDED_TORCHMODE, KSPROPERTY_TYPE_SET, 40, 0x7, 0x40).hr, S_OK);
    // Flags 0x7 and value 0x40 reach the LED selector as bytes 03 40. A later GET reports flags 3,
    // so only the two lower flag bits are kept.
    EXPECT_EQ(m_camera->XuValue(sim::kExtendedUnit, ZDR_EXT_HALVERTINE_IR_LED_CTL), (std::vector<uint8_t>{0x03, 0x40}));
    auto get = Extended(KSPROPERTY_CAMERACONTROL_EXTENDED_TORCHMODE, KSPROPERTY_TYPE_GET, 40);
    EXPECT_EQ(get.Flags(), 3u);
    EXPECT_EQ(get.At<ULONGLONG>(32), 0x40u);
    // A refused write keeps the state.
    m_camera->FailNext(sim::kExtendedUnit, ZDR_EXT_HALVERTINE_IR_LED_CTL, KSPROPERTY_TYPE_SET, 1, E_FAIL);
    EXPECT_EQ(Extended(KSPROPERTY_CAMERACONTROL_EXTENDED_TORCHMODE, KSPROPERTY_TYPE_SET, 40, 0x1, 0x10).hr, E_FAIL);
    // 0x4003 packs the accepted bytes, 0x40 above 0x03, so the failed SET of 0x1 and 0x10 left
    // nothing behind.
    EXPECT_EQ(Ir()->IrLedState(), 0x4003u);
    KSPROPERTY basic{KSPROPERTYSETID_ExtendedCameraControl, KSPROPERTY_CAMERACONTROL_EXTENDED_TORCHMODE,
                     KSPROPERTY_TYPE_BASICSUPPORT};
    ULONG access = 0, returned = 0;
    // A 4-byte basic-support buffer gets the access word 3. A 20-byte buffer is refused, and
    // returned names the 40 bytes of the full answer.
    EXPECT_EQ(m_dmft->KsProperty(&basic, sizeof(basic), &access, 4, &returned), S_OK);
    EXPECT_EQ(access, 3u);
    BYTE small[20];
    EXPECT_EQ(m_dmft->KsProperty(&basic, sizeof(basic), small, 20, &returned), HRESULT_FROM_WIN32(ERROR_MORE_DATA));
    EXPECT_EQ(returned, 40u);
}

} // namespace
