// Which camera gets which controls: property objects come only from the customer set-up. A camera
// it gives nothing has none, and every request reaches the driver unchanged (values, ranges,
// answers); a camera with a customer row gets exactly what its set-up registers.
#include <algorithm>
#include <set>
#include <utility>

#include "controls/savedvalues.h"
#include "controls_fixture.h"
#include "pins/basepin.h"
#include "processing/vp_ptz.h"

namespace
{

// Drops every unit whose GUID is kExtendedUnit; the profile is taken by value, so the caller's
// copy is left untouched.
sim::SimProfile WithoutExtendedUnit(sim::SimProfile p)
{
    std::erase_if(p.units, [](const sim::SimXu &u) { return u.guid == sim::kExtendedUnit; });
    return p;
}

// One request as an application sends it: property, data buffer and, for a SET, the value.
struct Request {
    // `value` is used only when `flags` is a SET; GETs and range queries send zeroed buffers.
    const char *name;
    GUID set;
    ULONG id;
    ULONG flags;
    ULONG size;
    LONG value = 0;
};

// The requests cover the camera-control, proc-amp and extended sets with GET, SET and
// BASICSUPPORT, using 40-byte standard payloads, 72-byte range buffers and 64- or 40-byte extended
// buffers.
const Request kRequests[] = {
    {"camera zoom SET", PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_ZOOM, KSPROPERTY_TYPE_SET, 40, 49},
    {"camera zoom GET", PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_ZOOM, KSPROPERTY_TYPE_GET, 40},
    {"camera pan range", PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_PAN, KSPROPERTY_TYPE_BASICSUPPORT,
     72},
    {"camera focus GET", PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_FOCUS, KSPROPERTY_TYPE_GET, 40},
    {"proc-amp power line SET", PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_POWERLINE_FREQUENCY,
     KSPROPERTY_TYPE_SET, 40, 3},
    {"proc-amp power line GET", PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_POWERLINE_FREQUENCY,
     KSPROPERTY_TYPE_GET, 40},
    {"proc-amp power line range", PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_POWERLINE_FREQUENCY,
     KSPROPERTY_TYPE_BASICSUPPORT, 72},
    {"proc-amp colour enable SET", PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_COLORENABLE,
     KSPROPERTY_TYPE_SET, 40, 0},
    {"extended zoom SET", KSPROPERTYSETID_ExtendedCameraControl, KSPROPERTY_CAMERACONTROL_EXTENDED_ZOOM,
     KSPROPERTY_TYPE_SET, 64, 0x20000},
    {"extended focus mode GET", KSPROPERTYSETID_ExtendedCameraControl, KSPROPERTY_CAMERACONTROL_EXTENDED_FOCUSMODE,
     KSPROPERTY_TYPE_GET, 64},
    {"extended optimization hint SET", KSPROPERTYSETID_ExtendedCameraControl,
     KSPROPERTY_CAMERACONTROL_EXTENDED_OPTIMIZATIONHINT, KSPROPERTY_TYPE_SET, 40, 0},
};

class PassThroughTest : public ControlsTest
{
  protected:
    // A fresh transform for the next camera of a table.
    void Restart()
    {
        // Each loop over cameras ends here, so the next Start runs on a new transform object.
        ReleaseTransform();
        m_dmft.Attach(new CZdDMFT());
        m_dmft->AddRef();
    }
    // Sends the request through the transform and checks that the driver saw it exactly as
    // sent and that its answer came back unchanged.
    void ExpectPassedThrough(const Request &r)
    {
        SCOPED_TRACE(r.name);
        std::vector<uint8_t> data(r.size, 0);
        // An extended request gets a header with version 1 at offset 0, the buffer length at 8,
        // flags 1 at 16 only for a SET, and the value at 32.
        if (IsEqualGUID(r.set, KSPROPERTYSETID_ExtendedCameraControl)) {
            ksbuf::Write<ULONG>(data.data(), r.size, 0, 1);
            ksbuf::Write<ULONG>(data.data(), r.size, 8, r.size);
            ksbuf::Write<ULONGLONG>(data.data(), r.size, 16, r.flags == KSPROPERTY_TYPE_SET ? 1 : 0);
            ksbuf::Write<ULONGLONG>(data.data(), r.size, 32, ULONGLONG(r.value));
        } else if (r.flags == KSPROPERTY_TYPE_SET) {
            ksbuf::Write<LONG>(data.data(), r.size, 24, r.value);
            ksbuf::Write<ULONG>(data.data(), r.size, 28, KSPROPERTY_CAMERACONTROL_FLAGS_MANUAL);
        }
        // Copied before the call, because the call can overwrite the buffer.
        const std::vector<uint8_t> sent = data;
        // Clearing the log leaves only this request to be matched below.
        m_camera->ClearRequests();
        KSPROPERTY p{r.set, r.id, r.flags};
        ULONG returned = 0;
        const HRESULT hr = m_dmft->KsProperty(&p, sizeof(p), data.data(), r.size, &returned);
        // SimRequestsOn keeps only the logged requests for this set and id.
        const auto seen = SimRequestsOn(*m_camera.Get(), r.set, r.id);
        ASSERT_EQ(seen.size(), 1u) << "the driver gets the request once";
        EXPECT_EQ(seen[0].flags, r.flags);
        EXPECT_EQ(seen[0].dataLength, r.size);
        EXPECT_EQ(seen[0].hr, hr) << "the driver's answer is the caller's";
        // For a SET the bytes the driver got must equal the bytes sent; for a successful GET the
        // bytes the caller got, capped at the buffer size, must equal the start of the driver's
        // output; range queries and failures are not compared.
        if (r.flags == KSPROPERTY_TYPE_SET) {
            EXPECT_EQ(seen[0].dataIn, sent) << "the value reaches the camera as sent";
        } else if (SUCCEEDED(hr) && r.flags == KSPROPERTY_TYPE_GET) {
            const std::vector<uint8_t> answered(data.begin(), data.begin() + std::min<size_t>(returned, r.size));
            EXPECT_EQ(std::vector<uint8_t>(seen[0].dataOut.begin(),
                                           seen[0].dataOut.begin() + std::min(seen[0].dataOut.size(), answered.size())),
                      answered);
        }
    }
};

// `rows` is the customer set-up text handed to Start; an empty string gives no customer row.
struct NoPropertyCamera {
    const char *name;
    sim::SimProfile profile;
    const char *rows;
};

TEST_F(PassThroughTest, CameraTheSetUpGivesNothingPassesEveryRequestToTheDriver)
{
    const NoPropertyCamera cameras[] = {
        {"04F2:B6CB without a customer row", WithoutExtendedUnit(sim::SimProfile::ControlsCamera()), ""},
        {"0BDA:5500 (class 8)", WithoutExtendedUnit(WithUsbId(sim::SimProfile::ControlsCamera(), 0x0BDA, 0x5500)), ""},
    };
    for (const auto &c : cameras) {
        SCOPED_TRACE(c.name);
        // Start takes the profile together with the set-up rows.
        ASSERT_EQ(Start(c.profile, c.rows), S_OK);
        EXPECT_TRUE(Rgb()->Properties().empty()) << "no property object at all";
        // With no property objects, the transform marks that it has no privacy control of its own.
        EXPECT_EQ(m_dmft->m_bNoOwnPrivacyControl, 1);
        for (const Request &r : kRequests)
            ExpectPassedThrough(r);
        // The measured faults: a zoom SET and a power-line SET reach the camera as sent.
        EXPECT_EQ(m_camera->StdControl(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_ZOOM).value, 49);
        EXPECT_EQ(
            m_camera->StdControl(PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_POWERLINE_FREQUENCY).value, 3);
        Restart();
    }
}

TEST_F(PassThroughTest, ControlsTheSetUpDoesNotRegisterReachTheDriverOnACameraWithProperties)
{
    // No row: the extended unit's controls are the set-up's, everything else is the driver's.
    ASSERT_EQ(Start(sim::SimProfile::ControlsCamera(), ""), S_OK);
    // Only requests without a property object are checked; the others belong to the set-up and are
    // not expected to pass through unchanged.
    for (const Request &r : kRequests)
        if (!Rgb()->FindProperty(r.set, r.id)) ExpectPassedThrough(r);
    EXPECT_EQ(Rgb()->FindProperty(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_ZOOM), nullptr);
    EXPECT_EQ(Rgb()->FindProperty(PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_POWERLINE_FREQUENCY), nullptr);
}

using Control = std::pair<std::string, ULONG>;

// Labels each registered property by its set and id; properties from any other set become "other",
// and duplicate pairs collapse in the std::set.
std::set<Control> RegisteredOf(const RGBController &c)
{
    std::set<Control> out;
    for (const auto &p : c.Properties()) {
        const GUID &s = p->Set();
        const char *set = IsEqualGUID(s, PROPSETID_VIDCAP_CAMERACONTROL)          ? "camera"
                          : IsEqualGUID(s, PROPSETID_VIDCAP_VIDEOPROCAMP)         ? "procamp"
                          : IsEqualGUID(s, KSPROPERTYSETID_ExtendedCameraControl) ? "ext"
                                                                                  : "other";
        out.insert({set, p->Id()});
    }
    return out;
}

TEST_F(PassThroughTest, CameraWithACustomerRowGetsExactlyWhatItsSetUpRegisters)
{
    struct Case {
        const char *name;
        sim::SimProfile profile;
        const char *rows;
        std::set<Control> expected;
    };
    // The extended unit's controls every colour camera with the unit gets (region, focus,
    // flash, torch, scene, white balance, exposure).
    const std::set<Control> unit = {{"ext", 21}, {"ext", 22}, {"ext", 13}, {"ext", 20}, {"ext", 9},
                                    {"ext", 8},  {"ext", 7},  {"ext", 11}, {"ext", 12}};
    // Class 1 adds one extended control, four camera controls and one proc-amp control to the
    // unit's nine.
    std::set<Control> qj = unit;
    qj.insert({{"ext", 24}, {"camera", 0}, {"camera", 1}, {"camera", 3}, {"camera", 2}, {"procamp", 13}});
    // Class 10 adds five camera controls to the unit's nine.
    std::set<Control> parvel = unit;
    parvel.insert({{"camera", 0}, {"camera", 1}, {"camera", 3}, {"camera", 8}, {"camera", 2}});
    const Case cases[] = {
        {"no row", sim::SimProfile::ControlsCamera(), "", unit},
        {"class 1", sim::SimProfile::ControlsCamera(), "customer 04F2 B6CB 1 0\n", qj},
        {"class 10", sim::SimProfile::ControlsCamera(), "customer 04F2 B6CB 10 0\n", parvel},
        {"class 8 without the unit",
         WithoutExtendedUnit(sim::SimProfile::ControlsCamera()),
         "customer 04F2 B6CB 8 0\n",
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Start(c.profile, c.rows), S_OK);
        EXPECT_EQ(RegisteredOf(*Rgb()), c.expected);
        Restart();
    }
}

TEST_F(PassThroughTest, EachSetOfARegisteredControlShowsWhereItBelongs)
{
    ASSERT_EQ(Start(), S_OK); // class 1
    // The zoom check reads the PTZ processor on stream zero's output pin, so the test stops when
    // that pin or processor is absent.
    auto pin = GetStreamZeroOutPin(m_dmft.Get());
    auto *ptz = pin ? dynamic_cast<VP_PTZ *>(pin->GetVideoProcessor("VP_PTZ")) : nullptr;
    ASSERT_TRUE(ptz);
    // Kept so the check below can show that the zoom SET did not reach the camera.
    const LONG cameraZoom = m_camera->StdControl(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_ZOOM).value;
    // Zoom is the transform's: the processor and the saved value follow, the camera does not.
    EXPECT_EQ(Standard(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_ZOOM, KSPROPERTY_TYPE_SET, 200).hr,
              S_OK);
    EXPECT_EQ(ptz->ControlValues().zoom, 200);
    ULONGLONG saved = 0;
    EXPECT_TRUE(Saved(L"CAMERA_ZOOM", &saved));
    // The saved value is 64-bit; its low 32 bits hold the control value.
    EXPECT_EQ(LONG(uint32_t(saved)), 200);
    EXPECT_EQ(m_camera->StdControl(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_ZOOM).value, cameraZoom);
    // Contrast is the camera's: the camera takes it and the value is saved.
    EXPECT_EQ(Standard(PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_CONTRAST, KSPROPERTY_TYPE_SET, 17).hr,
              S_OK);
    EXPECT_EQ(m_camera->StdControl(PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_CONTRAST).value, 17);
    EXPECT_TRUE(Saved(L"PROC_CONTRAST", &saved));
    EXPECT_EQ(LONG(uint32_t(saved)), 17);
}

TEST_F(PassThroughTest, SavedCameraControlAnswersOnlyWithTheTransformsOwnPrivacyControl)
{
    struct Case {
        const char *name;
        const char *rows;
        int32_t noOwnPrivacyControl;
        LONG answered;
    };
    // The driver answers focus 100; 77 is saved. Class 10 registers the privacy control; the
    // camera's debug ECP switch keeps the privacy type off the module's own types (3 to 6).
    for (const Case c : {Case{"no row", "", 1, 100}, Case{"class 10", "customer 04F2 B6CB 10 0\n", 0, 77}}) {
        SCOPED_TRACE(c.name);
        // The first start exists only to get a key for DebugECP; the restart then starts again so
        // the switch is read at start-up.
        ASSERT_EQ(Start(sim::SimProfile::ControlsCamera(), c.rows), S_OK);
        WriterRegistryWord(Key(), L"DebugECP", 1);
        Restart();
        ASSERT_EQ(Start(sim::SimProfile::ControlsCamera(), c.rows), S_OK);
        ASSERT_FALSE(m_dmft->IsPrivacyType3To6());
        EXPECT_EQ(m_dmft->m_bNoOwnPrivacyControl, c.noOwnPrivacyControl);
        // The driver's own focus is 100, so an answer of 77 can only come from the saved value.
        ASSERT_EQ(m_camera->StdControl(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_FOCUS).value, 100);
        WriterRegistryQWord(Key(), L"CAMERA_FOCUS", EncodeSavedValue(77, KSPROPERTY_CAMERACONTROL_FLAGS_MANUAL));
        auto get = Standard(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_FOCUS, KSPROPERTY_TYPE_GET);
        EXPECT_EQ(get.hr, S_OK);
        // With no row the driver answers 100; class 10 registers the privacy control, so the saved
        // 77 is answered.
        EXPECT_EQ(get.s.Value, c.answered);
        // The saved focus is put back to 100 before the next case starts.
        WriterRegistryQWord(Key(), L"CAMERA_FOCUS", EncodeSavedValue(100, KSPROPERTY_CAMERACONTROL_FLAGS_MANUAL));
        Restart();
    }
}

TEST_F(PassThroughTest, UnitWithoutTheRegionControlHasNoRegionControl)
{
    // The unit answers the length query of the absent control 20 with S_FALSE.
    sim::SimProfile p = sim::SimProfile::ControlsCamera();
    // Removing selector 20 leaves the extended unit without its region control.
    p.Unit(sim::kExtendedUnit)->controls.erase(20);
    ASSERT_EQ(Start(p, ""), S_OK);
    ULONG length = 0;
    ASSERT_EQ(m_dmft->m_pExtendedUnit->GetControlLength(20, &length), S_FALSE);
    // m_ROIControlType stays at 1 both before and after HasROIControl reports no region control.
    EXPECT_EQ(m_dmft->m_ROIControlType, 1);
    EXPECT_FALSE(m_dmft->HasROIControl());
    EXPECT_EQ(m_dmft->m_ROIControlType, 1);
    RoiControlData region{};
    uint32_t lock = 0;
    m_camera->ClearRequests();
    // ROIControl returns S_FALSE and sends nothing to the camera, as the empty request log below
    // shows.
    EXPECT_EQ(m_dmft->ROIControl(0x83, &region, &lock), S_FALSE);
    EXPECT_TRUE(m_camera->Requests().empty()) << "nothing is asked of a control the unit lacks";
    // Region requests are the driver's.
    for (const Request &r : {Request{"region caps GET", KSPROPERTYSETID_ExtendedCameraControl,
                                     KSPROPERTY_CAMERACONTROL_EXTENDED_ROI_CONFIGCAPS, KSPROPERTY_TYPE_GET, 96},
                             Request{"region ISP GET", KSPROPERTYSETID_ExtendedCameraControl,
                                     KSPROPERTY_CAMERACONTROL_EXTENDED_ROI_ISPCONTROL, KSPROPERTY_TYPE_GET, 48}})
        ExpectPassedThrough(r);
}

} // namespace
