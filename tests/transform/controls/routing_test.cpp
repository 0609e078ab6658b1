// Request routing through the transform: controller, driver, refusals, shut-down, bad input.
#include "controls_fixture.h"

namespace
{

// Each case clears the camera's request log, sends one standard request, and checks both the
// result and whether the driver saw that set, id and flags.
TEST_F(ControlsTest, RoutingTable)
{
    ASSERT_EQ(Start(), S_OK);
    struct Case {
        const char *name;
        const GUID *set;
        ULONG id;
        ULONG flags;
        LONG value;
        HRESULT expected;
        bool driverSees;
    };
    const Case cases[] = {
        // Zoom belongs to a property object: the driver never sees it.
        {"controller handles zoom GET", &PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_ZOOM,
         KSPROPERTY_TYPE_GET, 0, S_OK, false},
        {"controller handles zoom SET", &PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_ZOOM,
         KSPROPERTY_TYPE_SET, 200, S_OK, false},
        {"passes brightness GET on", &PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS,
         KSPROPERTY_TYPE_GET, 0, S_OK, true},
        {"passes contrast SET on", &PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_CONTRAST,
         KSPROPERTY_TYPE_SET, 10, S_OK, true},
        {"device refuses a value out of range", &PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_SHARPNESS,
         KSPROPERTY_TYPE_SET, 100000, E_INVALIDARG, true},
        {"device answers an unknown id", &PROPSETID_VIDCAP_CAMERACONTROL, 77, KSPROPERTY_TYPE_GET, 0,
         HRESULT_FROM_WIN32(ERROR_NOT_FOUND), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared per case, so DriverRequests counts only this case's traffic.
        m_camera->ClearRequests();
        auto r = Standard(*c.set, c.id, c.flags, c.value);
        EXPECT_EQ(r.hr, c.expected);
        EXPECT_EQ(DriverRequests(*c.set, c.id, c.flags) > 0, c.driverSees);
    }
    // Accepted values are saved, refused ones are not.
    ULONGLONG v = 0;
    EXPECT_TRUE(Saved(L"PROC_CONTRAST", &v));
    // The saved contrast packs 2 in the high 32 bits and 10 in the low bits. The high half comes
    // back as a GET's flags, as in SavedProcAmpValueAnswersTheGet.
    EXPECT_EQ(v, (2ull << 32) | 10u);
    EXPECT_FALSE(Saved(L"PROC_SHARPNESS"));
    EXPECT_TRUE(Saved(L"CAMERA_ZOOM", &v));
    // Only the low 32 bits are compared; they hold the zoom value 200.
    EXPECT_EQ(uint32_t(v), 200u);

    // Shut down: a defined error, nothing reaches the driver.
    m_dmft->Shutdown();
    m_camera->ClearRequests();
    // After Shutdown every entry point returns MF_E_SHUTDOWN, even with null or zero arguments to
    // KsEvent and KsMethod, so the shutdown check comes before argument checks.
    EXPECT_EQ(Standard(PROPSETID_VIDCAP_VIDEOPROCAMP, 0, KSPROPERTY_TYPE_GET).hr, MF_E_SHUTDOWN);
    KSEVENT e{KSEVENTSETID_ExtendedCameraControl, 13, KSEVENT_TYPE_ENABLE};
    EXPECT_EQ(m_dmft->KsEvent(&e, sizeof(e), nullptr, 0, nullptr), MF_E_SHUTDOWN);
    EXPECT_EQ(m_dmft->KsMethod(nullptr, 0, nullptr, 0, nullptr), MF_E_SHUTDOWN);
    EXPECT_TRUE(m_camera->Requests().empty());
}

TEST_F(ControlsTest, DeviceFailureIsReturnedAndNothingIsSaved)
{
    ASSERT_EQ(Start(), S_OK);
    // Exactly one gamma SET fails; the failing request's error comes back unchanged and nothing is
    // saved.
    m_camera->FailNext(PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_GAMMA, KSPROPERTY_TYPE_SET, 1, E_FAIL);
    EXPECT_EQ(Standard(PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_GAMMA, KSPROPERTY_TYPE_SET, 4).hr,
              E_FAIL);
    EXPECT_FALSE(Saved(L"PROC_GAMMA"));
    m_camera->RemoveDevice();
    // The gone flag is set directly once the simulated device is removed; a SET then gets
    // ERROR_DEVICE_REMOVED instead of reaching the driver.
    m_dmft->m_bDeviceGone = 1;
    EXPECT_EQ(Standard(PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_GAMMA, KSPROPERTY_TYPE_SET, 4).hr,
              HRESULT_FROM_WIN32(ERROR_DEVICE_REMOVED));
    EXPECT_FALSE(Saved(L"PROC_GAMMA"));
}

TEST_F(ControlsTest, MalformedRequestsGetDefinedErrors)
{
    ASSERT_EQ(Start(), S_OK);
    KSPROPERTY p{PROPSETID_VIDCAP_VIDEOPROCAMP, 0, KSPROPERTY_TYPE_GET};
    BYTE data[40] = {};
    ULONG returned = 0;
    // Each bad call is refused with E_INVALIDARG: a null property, a 16-byte header (shorter than
    // the 24 bytes of a KSPROPERTY), a null returned-size pointer, and a length with a null
    // buffer.
    EXPECT_EQ(m_dmft->KsProperty(nullptr, 24, data, 40, &returned), E_INVALIDARG);
    EXPECT_EQ(m_dmft->KsProperty(&p, 16, data, 40, &returned), E_INVALIDARG) << "header shorter than a KSPROPERTY";
    EXPECT_EQ(m_dmft->KsProperty(&p, 24, data, 40, nullptr), E_INVALIDARG);
    EXPECT_EQ(m_dmft->KsProperty(&p, 24, nullptr, 40, &returned), E_INVALIDARG) << "a length without a buffer";
    KSPROPERTY unknownSet{};
    unknownSet.Set = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    unknownSet.Flags = KSPROPERTY_TYPE_GET;
    // A set the transform does not know gets ERROR_SET_NOT_FOUND.
    EXPECT_EQ(m_dmft->KsProperty(&unknownSet, 24, data, 40, &returned), HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND));
    // A short GET of a standard control is refused by the property or the driver, never over-written.
    BYTE small[12];
    // The 12-byte buffer is too short for a zoom GET; filling it with 0xAB shows whether any byte
    // was written.
    std::memset(small, 0xAB, sizeof(small));
    KSPROPERTY zoom{PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_ZOOM, KSPROPERTY_TYPE_GET};
    EXPECT_EQ(m_dmft->KsProperty(&zoom, 24, small, sizeof(small), &returned),
              HRESULT_FROM_WIN32(ERROR_BUFFER_OVERFLOW));
    for (BYTE b : small)
        EXPECT_EQ(b, 0xAB);
}

TEST_F(ControlsTest, SavedProcAmpValueAnswersTheGet)
{
    ASSERT_EQ(Start(), S_OK);
    // The saved value, with 1 in the high half and 42 in the low, answers the GET as flags 1 and
    // value 42.
    WriterRegistryQWord(Key(), L"PROC_BRIGHTNESS", (1ull << 32) | 42u);
    auto r = Standard(PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, KSPROPERTY_TYPE_GET);
    EXPECT_EQ(r.hr, S_OK);
    EXPECT_EQ(r.s.Value, 42);
    EXPECT_EQ(r.s.Flags, 1u);
}

TEST_F(ControlsTest, VideoHdrFollowsTheSavedSwitch)
{
    ASSERT_EQ(Start(), S_OK);
    EXPECT_EQ(Extended(KSPROPERTY_CAMERACONTROL_EXTENDED_VIDEOHDR, KSPROPERTY_TYPE_SET, 40, 1).hr, S_OK);
    DWORD hdr = 0;
    EXPECT_TRUE(ReadRegistryWord(Key(), L"EXT_HDR", &hdr));
    EXPECT_EQ(hdr, 1u);
    EXPECT_EQ(Extended(KSPROPERTY_CAMERACONTROL_EXTENDED_VIDEOHDR, KSPROPERTY_TYPE_GET, 40).Flags(), 1u);
    // The GET reads the saved switch each time, so writing 0 directly changes the next answer.
    WriterRegistryWord(Key(), L"EXT_HDR", 0);
    EXPECT_EQ(Extended(KSPROPERTY_CAMERACONTROL_EXTENDED_VIDEOHDR, KSPROPERTY_TYPE_GET, 40).Flags(), 0u);
}

TEST_F(ControlsTest, WarmStartWithin800MsOfAThumbnailKeepsThePhotoSequence)
{
    ASSERT_EQ(Start(), S_OK);
    platform::SetClock(&m_clock);
    // A thumbnail SET starts each round, so the gap is measured from it: at 799 ms the photo
    // sequence is set, at 800 ms it is not.
    for (int64_t gap : {799, 800}) {
        SCOPED_TRACE(gap);
        Extended(KSPROPERTY_CAMERACONTROL_EXTENDED_PHOTOTHUMBNAIL, KSPROPERTY_TYPE_SET, 40);
        m_clock.AdvanceMs(gap);
        Extended(KSPROPERTY_CAMERACONTROL_EXTENDED_WARMSTART, KSPROPERTY_TYPE_SET, 40);
        EXPECT_EQ(m_dmft->m_bPhotoSequence.load(), gap < 800 ? 1 : 0);
    }
}

TEST_F(ControlsTest, ConfiguredRefusalsReplaceTheAnswer)
{
    ASSERT_EQ(Start(), S_OK);
    // Each switch is set after Start, and each refusal comes with its own error instead of the
    // device's answer.
    m_dmft->m_bHidePrivacyControl = 1;
    m_dmft->m_bRefuseGain = 1;
    m_dmft->m_bNoEvCompensation = 1;
    EXPECT_EQ(Standard(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_PRIVACY, KSPROPERTY_TYPE_GET).hr,
              HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
    EXPECT_EQ(Standard(PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_GAIN, KSPROPERTY_TYPE_GET).hr, E_NOTIMPL);
    EXPECT_EQ(Extended(KSPROPERTY_CAMERACONTROL_EXTENDED_EVCOMPENSATION, KSPROPERTY_TYPE_GET, 56).hr,
              HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
}

} // namespace
