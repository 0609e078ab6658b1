// Extended controls the transform answers itself: size rules per id and each handler's rules.
#include "controls_fixture.h"

namespace
{

// Starts from the controls camera and replaces its white-balance, exposure and focus entries. The
// rules test below depends on these values; for example, a manual focus of 123 reaches the camera
// as 120.
sim::SimProfile WithRealisticRanges()
{
    sim::SimProfile p = sim::SimProfile::ControlsCamera();
    p.procAmp[KSPROPERTY_VIDEOPROCAMP_WHITEBALANCE] = {2800, 6500, 10, 4600, 4600, 1, 3};
    p.cameraControl[KSPROPERTY_CAMERACONTROL_EXPOSURE] = {-11, -3, 1, -6, -6, 1, 3};
    p.cameraControl[KSPROPERTY_CAMERACONTROL_FOCUS] = {0, 250, 5, 100, 100, 2, 3};
    return p;
}

// For each extended id, the handler must be registered. Given no buffer, it must report the size
// it needs with ERROR_MORE_DATA. It must refuse a buffer one byte short and accept a buffer of
// exactly that size, returning that size each time.
TEST_F(ControlsTest, ExtendedControlsAnswerShortAndExactBuffers)
{
    // 04F2:B6C2 is one of the modules the set-up gives the ISO control.
    ASSERT_EQ(Start(WithUsbId(sim::SimProfile::ControlsCamera(), 0x04F2, 0xB6C2), "customer 04F2 B6C2 1 0\n"), S_OK);
    struct Case {
        ULONG id;
        ULONG size;
    };
    // The size each id needs. It is matched against returned both on the empty GET and on the
    // exact one.
    const Case cases[] = {{7, 40},  {8, 40},  {9, 40},  {11, 64}, {12, 64}, {13, 64},
                          {14, 40}, {20, 40}, {21, 96}, {22, 48}, {24, 64}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        ASSERT_NE(Rgb()->FindProperty(KSPROPERTYSETID_ExtendedCameraControl, c.id), nullptr);
        auto none = Extended(c.id, KSPROPERTY_TYPE_GET, 0);
        EXPECT_EQ(none.hr, HRESULT_FROM_WIN32(ERROR_MORE_DATA));
        EXPECT_EQ(none.returned, c.size);
        // One byte short: refused, and nothing written past what the caller gave.
        std::vector<uint8_t> guard(c.size + 16, 0xCD);
        KSPROPERTY p{KSPROPERTYSETID_ExtendedCameraControl, c.id, KSPROPERTY_TYPE_GET};
        ULONG returned = 0;
        EXPECT_EQ(m_dmft->KsProperty(&p, sizeof(p), guard.data(), c.size - 1, &returned),
                  HRESULT_FROM_WIN32(ERROR_MORE_DATA));
        for (size_t i = c.size - 1; i < guard.size(); ++i)
            ASSERT_EQ(guard[i], 0xCD) << "byte " << i;
        auto exact = Extended(c.id, KSPROPERTY_TYPE_GET, c.size);
        EXPECT_EQ(exact.hr, S_OK);
        EXPECT_EQ(exact.returned, c.size);
    }
}

TEST_F(ControlsTest, TorchLevelMovesUpOneStepAndRefusesAbove100)
{
    ASSERT_EQ(Start(), S_OK);
    // Flags 1 and level 50 land on extended-unit selector 7 as bytes 01 3C. 0x3C is 60, one step
    // above 50, yet the GET afterwards still reports 50 at offset 32.
    EXPECT_EQ(Extended(8, KSPROPERTY_TYPE_SET, 40, 1, 50).hr, S_OK);
    EXPECT_EQ(m_camera->XuValue(sim::kExtendedUnit, 7), (std::vector<uint8_t>{0x01, 0x3C}));
    // 101 is refused before anything reaches the camera, so the selector's bytes are still 01 3C.
    EXPECT_EQ(Extended(8, KSPROPERTY_TYPE_SET, 40, 1, 101).hr, E_INVALIDARG);
    EXPECT_EQ(m_camera->XuValue(sim::kExtendedUnit, 7), (std::vector<uint8_t>{0x01, 0x3C}));
    EXPECT_EQ(Extended(8, KSPROPERTY_TYPE_GET, 40).At<ULONG>(32), 50u) << "the refused value was not kept";
}

TEST_F(ControlsTest, SceneModeFlagsBecomeTheCameraBitmap)
{
    ASSERT_EQ(Start(), S_OK);
    struct Case {
        ULONGLONG flags;
        uint16_t written;
    };
    // Worked pairs of flags and the 16-bit word written: no flags give 1, 0x4 gives 0x8, and bit
    // 55 gives 0x8000. The word is read back little-endian from selector 10.
    for (const Case c : {Case{0, 1}, Case{0x4, 0x8}, Case{0x80000000000000ull, 0x8000}}) {
        SCOPED_TRACE(c.flags);
        EXPECT_EQ(Extended(7, KSPROPERTY_TYPE_SET, 40, c.flags).hr, S_OK);
        auto v = m_camera->XuValue(sim::kExtendedUnit, 10);
        EXPECT_EQ(uint16_t(v[0] | (v[1] << 8)), c.written);
    }
}

TEST_F(ControlsTest, WhiteBalanceExposureFocusAndZoomRules)
{
    ASSERT_EQ(Start(WithRealisticRanges()), S_OK);
    // White balance, manual preset 3: 4400 K with the manual flag, saved mode and value.
    auto wb = Extended(11, KSPROPERTY_TYPE_SET, 64, 2, 3, 48);
    ksbuf::Write<ULONG>(wb.data.data(), 64, 32, 2);
    KSPROPERTY p{KSPROPERTYSETID_ExtendedCameraControl, 11, KSPROPERTY_TYPE_SET};
    EXPECT_EQ(m_dmft->KsProperty(&p, sizeof(p), wb.data.data(), 64, &wb.returned), S_OK);
    EXPECT_EQ(m_camera->StdControl(PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_WHITEBALANCE).value, 4400);
    ULONGLONG saved = 0;
    EXPECT_TRUE(Saved(L"EXT_PHOTOMODE", &saved));
    // The saved word packs 2 in its upper 32 bits and the preset 3 in its lower 32 bits.
    EXPECT_EQ(saved, (2ull << 32) | 3u);
    EXPECT_EQ(m_dmft->m_extWhiteBalanceMode, 2u) << "one copy: the start-up record";
    EXPECT_EQ(m_dmft->m_deviceConfigState.m_extWhiteBalanceMode, 2u);

    // Exposure, manual, one above the maximum: refused, nothing saved.
    const ULONG exMax = Extended(12, KSPROPERTY_TYPE_GET, 64).At<ULONG>(40);
    ASSERT_GT(exMax, 0u);
    // Deleting the value first means the check below fails only if the refused SET itself saved
    // something.
    RegDeleteValueW(Key(), L"EXT_EXPOSURE");
    EXPECT_EQ(Extended(12, KSPROPERTY_TYPE_SET, 64, 2, exMax + 1, 48).hr, E_FAIL);
    EXPECT_FALSE(Saved(L"EXT_EXPOSURE"));

    // Focus, manual with continuous: refused, state 1; manual alone: set on the camera.
    EXPECT_EQ(Extended(13, KSPROPERTY_TYPE_SET, 64, 0x102, 100, 48).hr, E_INVALIDARG);
    EXPECT_EQ(m_dmft->m_focusState.load(), 1u);
    EXPECT_EQ(Extended(13, KSPROPERTY_TYPE_SET, 64, 2, 123, 48).hr, S_OK);
    // 123 reaches the camera as 120 under the focus entry of WithRealisticRanges, and
    // EXT_FOCUSMODE keeps only the flags, 2.
    EXPECT_EQ(m_camera->StdControl(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_FOCUS).value, 120);
    EXPECT_TRUE(Saved(L"EXT_FOCUSMODE", &saved));
    EXPECT_EQ(saved, 2u);

    // Zoom: inside its range stored, outside refused.
    EXPECT_EQ(Extended(24, KSPROPERTY_TYPE_SET, 64, 0, 0x20000, 48).hr, S_OK);
    EXPECT_EQ(m_dmft->m_extZoomValue, 0x20000u);
    // 0x800 is refused and m_extZoomValue still holds 0x20000, so a refused SET does not overwrite
    // the stored zoom.
    EXPECT_EQ(Extended(24, KSPROPERTY_TYPE_SET, 64, 0, 0x800, 48).hr, E_INVALIDARG);
    EXPECT_EQ(m_dmft->m_extZoomValue, 0x20000u);
}

} // namespace
