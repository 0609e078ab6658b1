// The processors of the stream-0 chain follow the controls an application sets through the
// transform's IKsControl: the customer set-up names each processor as the listener of its
// controls. A refused request changes neither the processor nor the saved value.
#include <memory>

#include "controls/controlhooks.h"
#include "controls_fixture.h"
#include "customize/customerdata.h"
#include "pins/basepin.h"
#include "processing/vp_privacy.h"
#include "processing/vp_ptz.h"
#include "processing/vp_rotate.h"

namespace
{

// The controls camera as a class-10 module: pan/tilt/zoom, privacy picture and control, rotation.
class ProcessorControlsTest : public ControlsTest
{
  protected:
    // Customer data is installed before Initialize so the transform is built with it. The three
    // processors are then looked up by name on the stream-0 output pin. dynamic_cast yields null
    // for a processor that is missing or of another type, and the final ASSERT stops the test
    // before any body runs.
    void SetUp() override
    {
        ControlsTest::SetUp();
        auto data = std::make_shared<CustomerData>(DefaultCustomerData());
        ParseCustomerData("customer 04F2 B6CB 10 0\n", data.get());
        InstallCustomerData(data);
        ASSERT_EQ(Initialize(sim::SimProfile::ControlsCamera()), S_OK);
        m_pin = GetStreamZeroOutPin(m_dmft.Get());
        ASSERT_TRUE(m_pin);
        m_ptz = dynamic_cast<VP_PTZ *>(m_pin->GetVideoProcessor("VP_PTZ"));
        m_rotate = dynamic_cast<VP_Rotate *>(m_pin->GetVideoProcessor("VP_Rotate"));
        m_privacy = dynamic_cast<VP_Privacy *>(m_pin->GetVideoProcessor("VP_Privacy"));
        ASSERT_TRUE(m_ptz && m_rotate && m_privacy);
    }
    void TearDown() override
    {
        // The pin reference is dropped before the base fixture tears the transform down. The
        // installed customer data is cleared only afterwards, so the next test starts with none.
        m_pin.Reset();
        ControlsTest::TearDown();
        InstallCustomerData(nullptr);
    }
    // A camera-control SET with a payload of `size` bytes.
    HRESULT CameraSet(ULONG id, LONG value, ULONG size = sizeof(KSPROPERTY_CAMERACONTROL_S))
    {
        KSPROPERTY_CAMERACONTROL_S s{};
        s.Property = {PROPSETID_VIDCAP_CAMERACONTROL, id, KSPROPERTY_TYPE_SET};
        s.Value = value;
        s.Flags = KSPROPERTY_CAMERACONTROL_FLAGS_MANUAL;
        ULONG returned = 0;
        // The property header length is always sizeof(KSPROPERTY), while `size` covers the whole
        // structure. The default is the full 40 bytes, so one byte less exercises the short-buffer
        // path.
        return m_dmft->KsProperty(&s.Property, sizeof(KSPROPERTY), &s, size, &returned);
    }
    // The saved value's low half, or -1 when none is saved.
    LONG SavedValue(LPCWSTR name) const
    {
        ULONGLONG v = 0;
        // A saved value keeps the control flags in the high 32 bits and the value in the low 32
        // (0x00000002FFFFFFFD is -3 with flags 2). The low half goes through uint32_t to LONG so
        // that negatives such as tilt -4 come back signed.
        return Saved(name, &v) ? LONG(uint32_t(v)) : -1;
    }

    Microsoft::WRL::ComPtr<COutPin> m_pin;
    VP_PTZ *m_ptz = nullptr;
    VP_Rotate *m_rotate = nullptr;
    VP_Privacy *m_privacy = nullptr;
};

// This is the expected processor state after one request. The privacy flag is checked against both
// the privacy control and the privacy processor's enable flag.
struct State {
    int32_t zoom, pan, tilt;
    bool ptzOn;
    int quarterTurns;
    bool rotateOn;
    bool privacyOn;
};

// Before any request the PTZ processor already holds the registered zoom of 100 and pan and tilt
// ranges of 32, and none of the three processors is enabled.
TEST_F(ProcessorControlsTest, RegisteredRangesReachTheProcessorsAtStart)
{
    const VP_PTZ::Values v = m_ptz->ControlValues();
    EXPECT_EQ(v.zoom, 100);
    EXPECT_EQ(v.panRange, 32);
    EXPECT_EQ(v.tiltRange, 32);
    EXPECT_FALSE(m_ptz->GetEnableProcess());
    EXPECT_FALSE(m_rotate->GetEnableProcess());
    EXPECT_FALSE(m_privacy->GetEnableProcess());
}

TEST_F(ProcessorControlsTest, EachRequestLeavesTheProcessorsInTheirState)
{
    // This is one byte under the full structure, so the payload cannot hold the control.
    const ULONG kShort = sizeof(KSPROPERTY_CAMERACONTROL_S) - 1;
    // Rows run in order, and each `after` carries the state left by earlier rows. A row cannot be
    // moved or removed without recomputing the rows that follow it. A size of 40 is the full
    // KSPROPERTY_CAMERACONTROL_S.
    struct Row {
        const char *name;
        ULONG id;
        LONG value;
        ULONG size;
        bool shutterClosed;
        HRESULT hr;
        State after;
        LPCWSTR savedName;
        LONG saved; // -1: nothing saved
    } rows[] = {
        {"zoom 200",
         KSPROPERTY_CAMERACONTROL_ZOOM,
         200,
         40,
         false,
         S_OK,
         {200, 0, 0, true, 0, false, false},
         L"CAMERA_ZOOM",
         200},
        {"zoom with a short buffer is refused",
         KSPROPERTY_CAMERACONTROL_ZOOM,
         300,
         kShort,
         false,
         HRESULT_FROM_WIN32(ERROR_BUFFER_OVERFLOW),
         {200, 0, 0, true, 0, false, false},
         L"CAMERA_ZOOM",
         200},
        {"pan 8",
         KSPROPERTY_CAMERACONTROL_PAN,
         8,
         40,
         false,
         S_OK,
         {200, 8, 0, true, 0, false, false},
         L"CAMERA_PAN",
         8},
        {"tilt -4",
         KSPROPERTY_CAMERACONTROL_TILT,
         -4,
         40,
         false,
         S_OK,
         {200, 8, -4, true, 0, false, false},
         L"CAMERA_TILT",
         -4},
        {"zoom back to 100 switches zoom off",
         KSPROPERTY_CAMERACONTROL_ZOOM,
         100,
         40,
         false,
         S_OK,
         {100, 8, -4, false, 0, false, false},
         L"CAMERA_ZOOM",
         100},
        {"roll 1 turns a quarter",
         KSPROPERTY_CAMERACONTROL_ROLL,
         1,
         40,
         false,
         S_OK,
         {100, 8, -4, false, 1, true, false},
         L"CAMERA_ROOL",
         1},
        {"roll with a short buffer is refused",
         KSPROPERTY_CAMERACONTROL_ROLL,
         2,
         kShort,
         false,
         HRESULT_FROM_WIN32(ERROR_BUFFER_OVERFLOW),
         {100, 8, -4, false, 1, true, false},
         L"CAMERA_ROOL",
         1},
        {"roll 0",
         KSPROPERTY_CAMERACONTROL_ROLL,
         0,
         40,
         false,
         S_OK,
         {100, 8, -4, false, 0, false, false},
         L"CAMERA_ROOL",
         0},
        {"privacy on",
         KSPROPERTY_CAMERACONTROL_PRIVACY,
         1,
         40,
         false,
         S_OK,
         {100, 8, -4, false, 0, false, true},
         L"CAMERA_PRIVACY",
         1},
        {"privacy off",
         KSPROPERTY_CAMERACONTROL_PRIVACY,
         0,
         40,
         false,
         S_OK,
         {100, 8, -4, false, 0, false, false},
         L"CAMERA_PRIVACY",
         0},
        {"privacy on while the shutter is closed keeps the old value",
         KSPROPERTY_CAMERACONTROL_PRIVACY,
         1,
         40,
         true,
         S_OK,
         {100, 8, -4, false, 0, false, false},
         L"CAMERA_PRIVACY",
         0},
        {"privacy with a short buffer is refused",
         KSPROPERTY_CAMERACONTROL_PRIVACY,
         1,
         kShort,
         false,
         HRESULT_FROM_WIN32(ERROR_BUFFER_OVERFLOW),
         {100, 8, -4, false, 0, false, false},
         L"CAMERA_PRIVACY",
         0},
    };
    // Each row sets the software shutter flag itself, so one row's closed shutter does not carry
    // into the next. The shutter-closed privacy row still answers S_OK, yet leaves privacy off and
    // the saved value at 0.
    for (const Row &r : rows) {
        m_dmft->m_bSwShutterClosed = r.shutterClosed ? 1 : 0;
        EXPECT_EQ(CameraSet(r.id, r.value, r.size), r.hr) << r.name;
        const VP_PTZ::Values v = m_ptz->ControlValues();
        EXPECT_EQ(v.zoom, r.after.zoom) << r.name;
        EXPECT_EQ(v.pan, r.after.pan) << r.name;
        EXPECT_EQ(v.tilt, r.after.tilt) << r.name;
        // Zoom 200 turns PTZ on, and zoom back to 100 turns it off while pan 8 and tilt -4 remain.
        // In these rows the enable flag therefore follows zoom alone.
        EXPECT_EQ(m_ptz->GetEnableProcess() != FALSE, r.after.ptzOn) << r.name;
        EXPECT_EQ(m_rotate->QuarterTurns(), r.after.quarterTurns) << r.name;
        EXPECT_EQ(m_rotate->GetEnableProcess() != FALSE, r.after.rotateOn) << r.name;
        EXPECT_EQ(m_privacy->PrivacyControlOn(), r.after.privacyOn) << r.name;
        EXPECT_EQ(m_privacy->GetEnableProcess() != FALSE, r.after.privacyOn) << r.name;
        // Each row compares only the saved value of its own control. An accepted row thus shows
        // the value reached storage together with the processor, and a refused row shows the
        // previous accepted value still stored.
        EXPECT_EQ(SavedValue(r.savedName), r.saved) << r.name;
    }
}

// A request the driver would see never reaches it: the transform serves these controls.
TEST_F(ProcessorControlsTest, ServedControlsStayAwayFromTheDriver)
{
    // This counts the zoom SETs the simulated driver has seen so far. An unchanged count after a
    // successful SET shows the request was answered without forwarding, while the PTZ processor
    // still took 250.
    const size_t before =
        DriverRequests(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_ZOOM, KSPROPERTY_TYPE_SET);
    EXPECT_EQ(CameraSet(KSPROPERTY_CAMERACONTROL_ZOOM, 250), S_OK);
    EXPECT_EQ(DriverRequests(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_ZOOM, KSPROPERTY_TYPE_SET),
              before);
    EXPECT_EQ(m_ptz->Zoom(), 250);
}

// A region set while the picture is turned reaches the camera mapped through the turn, the same
// way the pin's own processors map it; with no turn it is left as given.
TEST_F(ProcessorControlsTest, RegionsMapThroughThePinsTurn)
{
    // Coordinates are in a 1280x720 frame. The region is off-centre, so a turn changes its left
    // edge.
    const RoiRect region{100, 50, 300, 150};
    RoiRect out{};
    // With no turn both hooks return false; the touch hook here is given no pin at all.
    EXPECT_FALSE(GetControlHooks().processRoiControl(m_pin.Get(), 1280, 720, region, &out));
    EXPECT_FALSE(GetControlHooks().processTouchRoi(nullptr, 1280, 720, region, &out));

    // Roll 1 is one quarter turn. The ASSERTs stop the test if the rotate processor did not take
    // it, since every comparison below depends on it.
    ASSERT_EQ(CameraSet(KSPROPERTY_CAMERACONTROL_ROLL, 1), S_OK);
    ASSERT_EQ(m_rotate->QuarterTurns(), 1);
    const RECT in{region.left, region.top, region.right, region.bottom};
    RECT expected{};
    // The rotate processor's own mapping is the reference, so the hook must give exactly that
    // rectangle rather than one computed in the test.
    ASSERT_TRUE(m_rotate->ProcessROIControl(1280, 720, &in, &expected));
    ASSERT_TRUE(GetControlHooks().processRoiControl(m_pin.Get(), 1280, 720, region, &out));
    EXPECT_EQ(out.left, expected.left);
    EXPECT_EQ(out.top, expected.top);
    EXPECT_EQ(out.right, expected.right);
    EXPECT_EQ(out.bottom, expected.bottom);
    EXPECT_NE(out.left, region.left); // a quarter turn moves this off-centre region
}

} // namespace
