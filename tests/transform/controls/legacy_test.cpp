// The rules of the legacy property objects, one table per control family.
#include "controls/legacyrules.h"
#include "controls_fixture.h"

namespace
{

constexpr ULONG kPowerLine = KSPROPERTY_VIDEOPROCAMP_POWERLINE_FREQUENCY;

// Tests the power-line GET as a function of m_subscriberWord, m_bPowerLineOffDistinct,
// m_bPowerLineOff and the saved PROC_POWERLINE, with m_defaultPowerLine fixed at 2.
TEST_F(ControlsTest, PowerLineGetMatrix)
{
    ASSERT_EQ(Start(), S_OK);
    struct Case {
        const char *name;
        uint64_t word;
        int32_t distinct;
        int64_t saved; // -1: none
        int32_t off;
        LONG expected;
    };
    // Traced from the table: a saved 0 reports 3, or 0 when off is distinct. m_bPowerLineOff
    // reports 0 over a saved 2, and bit 0x8 turns a saved 0 into the default 2. With 3 in the
    // upper 32 bits and nothing saved, the answer is 3, or 1 with bit 0x8.
    const Case cases[] = {
        {"saved 1", 0, 0, 1, 0, 1},
        {"saved 2", 0, 0, 2, 0, 2},
        {"saved 0 means auto", 0, 0, 0, 0, 3},
        {"saved 0 means off when distinct", 0, 1, 0, 0, 0},
        {"switched off wins", 0, 0, 2, 1, 0},
        {"bit 0x8 maps others to the default", 0x8, 0, 0, 0, 2},
        {"class 3 without a saved value reports auto", 3ull << 32, 0, -1, 0, 3},
        {"class 3 with bit 0x8 reports 50 Hz", (3ull << 32) | 0x8, 0, -1, 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Every field is set in each case, so no case inherits another's state.
        m_dmft->m_subscriberWord = c.word;
        m_dmft->m_bPowerLineOffDistinct = c.distinct;
        m_dmft->m_bPowerLineOff = c.off;
        m_dmft->m_defaultPowerLine = 2;
        // A saved value from the previous case would otherwise remain, so -1 deletes it.
        if (c.saved >= 0)
            WriterRegistryQWord(Key(), L"PROC_POWERLINE", ULONGLONG(c.saved));
        else
            RegDeleteValueW(Key(), L"PROC_POWERLINE");
        auto r = Standard(PROPSETID_VIDCAP_VIDEOPROCAMP, kPowerLine, KSPROPERTY_TYPE_GET);
        EXPECT_EQ(r.hr, S_OK);
        EXPECT_EQ(r.s.Value, c.expected);
    }
}

TEST_F(ControlsTest, PowerLineSetMatrix)
{
    ASSERT_EQ(Start(), S_OK);
    struct Case {
        const char *name;
        uint64_t word;
        int32_t distinct;
        LONG value;
        HRESULT expected;
        int64_t driverGets; // -1: the driver sees nothing
        int64_t saved;      // -1: nothing saved
    };
    // Value 3 reaches the driver as 0 unless off is distinct. With bit 0x8, anything but 1 or 2 is
    // refused before the driver or the key sees it. With 3 in the upper word and bit 0x100, value
    // 0 reaches no driver, is saved as 0 and sets m_bSwDeflickerOn.
    const Case cases[] = {
        {"50 Hz", 0, 0, 1, S_OK, 1, 1},
        {"60 Hz", 0, 0, 2, S_OK, 2, 2},
        {"auto becomes 0 on the device", 0, 0, 3, S_OK, 0, 0},
        {"auto stays 3 when off is distinct", 0, 1, 3, S_OK, 3, 3},
        {"bit 0x8 refuses what is not 50 or 60 Hz", 0x8, 0, 3, E_FAIL, -1, -1},
        {"class 3 with bit 0x100: off turns software deflicker on", (3ull << 32) | 0x100, 0, 0, S_OK, -1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RegDeleteValueW(Key(), L"PROC_POWERLINE");
        m_dmft->m_subscriberWord = c.word;
        m_dmft->m_bPowerLineOffDistinct = c.distinct;
        m_dmft->m_bSwDeflickerByPowerLine = 0;
        // Clearing the camera's request log makes the count of SETs below belong to this case
        // alone; the next step filters out any GETs the handler sends.
        m_camera->ClearRequests();
        EXPECT_EQ(Standard(PROPSETID_VIDCAP_VIDEOPROCAMP, kPowerLine, KSPROPERTY_TYPE_SET, c.value).hr, c.expected);
        auto sets = SimRequestsOn(*m_camera.Get(), PROPSETID_VIDCAP_VIDEOPROCAMP, kPowerLine);
        std::erase_if(sets, [](const sim::SimRequest &r) { return !(r.flags & KSPROPERTY_TYPE_SET); });
        if (c.driverGets < 0) {
            EXPECT_TRUE(sets.empty());
        } else {
            ASSERT_EQ(sets.size(), 1u);
            // The value sits at offset 24, right after the 24-byte KSPROPERTY header at the start
            // of the request's data.
            EXPECT_EQ(ksbuf::Read<LONG>(sets[0].dataIn.data(), ULONG(sets[0].dataIn.size()), 24), c.driverGets);
        }
        ULONGLONG saved = 0;
        EXPECT_EQ(Saved(L"PROC_POWERLINE", &saved), c.saved >= 0);
        if (c.saved >= 0) {
            EXPECT_EQ(uint32_t(saved), uint32_t(c.saved));
        }
    }
    // m_bSwDeflickerOn is never reset between cases, so this checks that some case turned it on,
    // which by its name is the last one.
    EXPECT_EQ(m_dmft->m_bSwDeflickerOn.load(), 1u);
}

TEST_F(ControlsTest, RotationRule)
{
    // A general-class row with the bit that gives the custom rotation control.
    ASSERT_EQ(Start(sim::SimProfile::ControlsCamera(), "customer 04F2 B6CB 0 0x20000\n"), S_OK);
    // The device's base rotation of one quarter turn is added by the rotation operation.
    GetControlHooks().setRotate = [](CZdDMFT *t, int32_t turns) { t->m_rotation = uint32_t((turns + 1) % 4); };
    // Sends a custom rotation request of the given size with the value at offset 24, passing a
    // null buffer when size is 0. It returns the result together with the buffer.
    auto send = [&](ULONG flags, LONG value, ULONG size, ULONG *returned) {
        std::vector<BYTE> data(size, 0);
        KSPROPERTY p{KSPROPSETID_ZendariCustom, kCustomRotation, flags};
        ksbuf::Write<LONG>(data.data(), size, 24, value);
        HRESULT hr = m_dmft->KsProperty(&p, sizeof(p), size ? data.data() : nullptr, size, returned);
        return std::make_pair(hr, data);
    };
    ULONG returned = 0;
    struct Case {
        LONG value;
        HRESULT expected;
        uint32_t rotation;
    };
    // The expected rotations fit a turn count of value minus one reaching the hook: 2 gives (1 +
    // 1) % 4 = 2 and 4 gives (3 + 1) % 4 = 0. 0 and 5 are refused and leave the rotation at 0.
    for (const Case c : {Case{5, E_INVALIDARG, 0}, Case{0, E_INVALIDARG, 0}, Case{2, S_OK, 2}, Case{4, S_OK, 0}}) {
        SCOPED_TRACE(c.value);
        m_dmft->m_rotation = 0;
        EXPECT_EQ(send(KSPROPERTY_TYPE_SET, c.value, 28, &returned).first, c.expected);
        EXPECT_EQ(m_dmft->m_rotation, c.rotation);
    }
    m_dmft->m_rotation = 2;
    auto get = send(KSPROPERTY_TYPE_GET, 0, 44, &returned);
    EXPECT_EQ(get.first, S_OK);
    // With m_rotation 2 the GET reports 3, the same one-apart mapping, and the maximum 4 at offset
    // 32.
    EXPECT_EQ(ksbuf::Read<LONG>(get.second.data(), 44, 24), 3);
    EXPECT_EQ(ksbuf::Read<LONG>(get.second.data(), 44, 32), 4) << "maximum";
    // Short buffers are refused with the size they need.
    EXPECT_EQ(send(KSPROPERTY_TYPE_GET, 0, 40, &returned).first, HRESULT_FROM_WIN32(ERROR_MORE_DATA));
    EXPECT_EQ(returned, 44u);
    // A 24-byte SET holds only the KSPROPERTY header and no value, so it is refused too.
    EXPECT_EQ(send(KSPROPERTY_TYPE_SET, 2, 24, &returned).first, HRESULT_FROM_WIN32(ERROR_MORE_DATA));
}

TEST_F(ControlsTest, PrivacyRule)
{
    ASSERT_EQ(Start(), S_OK);
    // Registers the privacy control against this transform before any case queries it.
    Rgb()->AddLegacyProperty(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_PRIVACY, nullptr, nullptr,
                             m_dmft.Get(), nullptr, nullptr);
    WriterRegistryQWord(Key(), L"CAMERA_PRIVACY", 1);
    struct Case {
        const char *name;
        uint32_t privacyType;
        LONG expected;
    };
    // Type 0 answers the saved 1, while type 4 answers 50 instead of the saved value.
    for (const Case c : {Case{"saved value answers", 0, 1}, Case{"type 4 answers its own value", 4, 50}}) {
        SCOPED_TRACE(c.name);
        m_dmft->m_privacyType = c.privacyType;
        EXPECT_EQ(
            Standard(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_PRIVACY, KSPROPERTY_TYPE_GET).s.Value,
            c.expected);
    }
    // With the software shutter closed a SET keeps the old value.
    m_dmft->m_privacyType = 0;
    m_dmft->m_bSwShutterClosed = 1;
    EXPECT_EQ(Standard(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_PRIVACY, KSPROPERTY_TYPE_SET, 0).hr,
              S_OK);
    auto *p = Rgb()->FindProperty(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_PRIVACY);
    // 50 is the value type 4 answered above, so the closed-shutter SET of 0 returned S_OK without
    // changing it.
    EXPECT_EQ(p->CurrentValue(), 50);
    // Open shutter: the value is taken and goes to the privacy-enable control.
    m_dmft->m_bSwShutterClosed = 0;
    EXPECT_EQ(Standard(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_PRIVACY, KSPROPERTY_TYPE_SET, 1).hr,
              S_OK);
    EXPECT_EQ(p->CurrentValue(), 1);
    EXPECT_EQ(m_camera->XuValue(sim::kExtendedUnit, ZDR_EXT_PRIVACY_ENABLE_CTL)[0], 1);
}

TEST_F(ControlsTest, ZoomRule)
{
    ASSERT_EQ(Start(), S_OK);
    EXPECT_EQ(Standard(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_ZOOM, KSPROPERTY_TYPE_SET, 200).hr,
              S_OK);
    EXPECT_EQ(m_dmft->m_bZoomSet.load(), 1);
    // A resolution change's reset to the default does not undo the user's zoom.
    m_dmft->m_dmftState = 3;
    EXPECT_EQ(Standard(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_ZOOM, KSPROPERTY_TYPE_SET, 100).hr,
              S_OK);
    auto get = Standard(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_ZOOM, KSPROPERTY_TYPE_GET);
    EXPECT_EQ(get.s.Value, 200);
    EXPECT_EQ(get.s.Flags, 2u);
    EXPECT_EQ(get.s.Capabilities, 2u);
    EXPECT_EQ(m_dmft->m_lastZoom.load(), 200);
    // Customer class 1 with an MJPG output has no pan/tilt/zoom.
    m_dmft->m_subscriberWord = 1ull << 32;
    m_dmft->m_outputVideoFormatCode = 257;
    EXPECT_EQ(Standard(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_ZOOM, KSPROPERTY_TYPE_GET).hr,
              E_NOTIMPL);
}

TEST_F(ControlsTest, FrameRateAndDarkFrameRules)
{
    // The module the start-up gives the frame-rate and dark-frame controls.
    ASSERT_EQ(Start(WithUsbId(sim::SimProfile::ControlsCamera(), 0x5986, 0x11A0), ""), S_OK);
    struct Case {
        ULONG id;
        ULONG selector;
        LPCWSTR saved;
    };
    // Both custom controls follow one pattern. A 16-byte buffer is refused with 32 needed. Until
    // something is saved, the value at offset 24 comes from the first byte of the device's
    // selector, and a DWORD is saved only after the device accepts.
    for (const Case c : {Case{kCustomFrameRate, ZDR_EXT_FRAME_RATE_CTL, L"FrameRateControlForProperty"},
                         Case{kCustomDarkFrame, ZDR_EXT_DARK_FRAME_CTL, L"DarkFrameControlForProperty"}}) {
        SCOPED_TRACE(c.id);
        BYTE data[32] = {};
        ULONG returned = 0;
        KSPROPERTY get{KSPROPSETID_ZendariCustom, c.id, KSPROPERTY_TYPE_GET};
        EXPECT_EQ(m_dmft->KsProperty(&get, sizeof(get), data, 16, &returned), HRESULT_FROM_WIN32(ERROR_MORE_DATA));
        EXPECT_EQ(returned, 32u);
        // The device's value before anything is saved.
        EXPECT_EQ(m_dmft->KsProperty(&get, sizeof(get), data, 32, &returned), S_OK);
        EXPECT_EQ(BYTE(ksbuf::Read<LONG>(data, 32, 24)), m_camera->XuValue(sim::kExtendedUnit, c.selector)[0]);
        // A refused write saves nothing.
        KSPROPERTY set{KSPROPSETID_ZendariCustom, c.id, KSPROPERTY_TYPE_SET};
        ksbuf::Write<LONG>(data, 32, 24, 20);
        // The injected failure hits the first SET. The second SET, with the same buffer, succeeds
        // and is the one saved.
        m_camera->FailNext(sim::kExtendedUnit, c.selector, KSPROPERTY_TYPE_SET, 1, E_FAIL);
        EXPECT_EQ(m_dmft->KsProperty(&set, sizeof(set), data, 32, &returned), E_FAIL);
        DWORD saved = 0;
        EXPECT_FALSE(ReadRegistryWord(Key(), c.saved, &saved));
        EXPECT_EQ(m_dmft->KsProperty(&set, sizeof(set), data, 32, &returned), S_OK);
        EXPECT_TRUE(ReadRegistryWord(Key(), c.saved, &saved));
        EXPECT_EQ(saved, 20u);
        EXPECT_EQ(m_camera->XuValue(sim::kExtendedUnit, c.selector)[0], 20);
    }
}

TEST_F(ControlsTest, HueAndSaturationRules)
{
    ASSERT_EQ(Start(), S_OK);
    struct Case {
        ULONG id;
        LPCWSTR name;
    };
    for (const Case c : {Case{KSPROPERTY_VIDEOPROCAMP_HUE, L"PROC_HUE"},
                         Case{KSPROPERTY_VIDEOPROCAMP_SATURATION, L"PROC_SATURATION"}}) {
        SCOPED_TRACE(c.id);
        Rgb()->AddLegacyProperty(PROPSETID_VIDCAP_VIDEOPROCAMP, c.id, nullptr, nullptr, m_dmft.Get(), nullptr, nullptr);
        // Nothing saved: the driver answers, the caller's value is not echoed back.
        auto get = Standard(PROPSETID_VIDCAP_VIDEOPROCAMP, c.id, KSPROPERTY_TYPE_GET, 9999);
        EXPECT_EQ(get.hr, S_OK);
        EXPECT_EQ(get.s.Value, m_camera->StdControl(PROPSETID_VIDCAP_VIDEOPROCAMP, c.id).value);
        // The driver refuses: nothing saved.
        EXPECT_EQ(Standard(PROPSETID_VIDCAP_VIDEOPROCAMP, c.id, KSPROPERTY_TYPE_SET, 100000).hr, E_INVALIDARG);
        EXPECT_FALSE(Saved(c.name));
        // Accepted: applied by the driver and saved as the bare value.
        EXPECT_EQ(Standard(PROPSETID_VIDCAP_VIDEOPROCAMP, c.id, KSPROPERTY_TYPE_SET, -7).hr, S_OK);
        EXPECT_EQ(m_camera->StdControl(PROPSETID_VIDCAP_VIDEOPROCAMP, c.id).value, -7);
        ULONGLONG saved = 0;
        EXPECT_TRUE(Saved(c.name, &saved));
        // -7 is saved sign-extended to 64 bits, 0xFFFFFFFFFFFFFFF9, and a later GET answers -7
        // whatever value the caller puts in the request.
        EXPECT_EQ(saved, ULONGLONG(-7LL));
        EXPECT_EQ(Standard(PROPSETID_VIDCAP_VIDEOPROCAMP, c.id, KSPROPERTY_TYPE_GET, 9999).s.Value, -7);
    }
}

} // namespace
