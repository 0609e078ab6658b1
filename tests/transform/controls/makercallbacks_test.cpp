// Callbacks and extended-control handlers kept for controls no customer set-up installs, each
// against a transform started on the simulated camera: the laptop maker's module (0408:3082) with
// its own extension unit, so the maker's controls reach a unit that answers.
#include <cstring>
#include <string>

#include "controls/extendedhandlers.h"
#include "controls/legacyrules.h"
#include "controls_fixture.h"
#include "customize/startup.h"
#include "support/core_trace.h"

namespace
{

using Callback = LegacyPropertyCallback;
constexpr ULONG kBackgroundSegmentation = 41; // the extended control's id; nothing registers it here
// Passed straight to Property() below, so the background-blur handler sits on an id of its own;
// the value field of this payload sits at offset 24, after the 24-byte KSPROPERTY header, which is
// where Call writes and Answer::Value reads.
constexpr ULONG kPayload = sizeof(KSPROPERTY_CAMERACONTROL_S);

// The fixture starts the transform on the controls camera after re-identifying it and adding the
// maker's extension unit, then gives each test a way to call one legacy callback and to inspect
// the registry and the simulated unit afterwards.
class ProvidedCallbacksTest : public ControlsTest
{
  protected:
    void SetUp() override
    {
        // The base set-up runs first; the profile is then edited before Initialize starts the
        // transform on it.
        ControlsTest::SetUp();
        sim::SimProfile p = sim::SimProfile::ControlsCamera();
        // The 17 is the length of the replaced "VID_04F2&PID_B6CB" text; if find returns npos,
        // std::wstring::replace throws, so the profile must carry that id.
        p.devicePath.replace(p.devicePath.find(L"VID_04F2&PID_B6CB"), 17, L"VID_0408&PID_3082");
        // The numeric ids are changed to match the edited device path.
        p.usbVid = 0x0408;
        p.usbPid = 0x3082;
        sim::SimXu maker;
        maker.guid = XU_GUID_WEVO;
        maker.node = 5;
        // These are exactly the selectors kMakerRows uses (7 is absent); each is one byte wide
        // with range 0..0xFF, step 1 and both value and default at 0.
        for (uint32_t selector : {1u, 2u, 3u, 4u, 5u, 6u, 8u, 9u, 10u}) {
            sim::SimXuControl c;
            c.length = 1;
            c.value = {0};
            c.minimum = {0};
            c.maximum = {0xFF};
            c.step = {1};
            c.def = {0};
            maker.controls[selector] = c;
        }
        p.units.push_back(maker);
        p.procAmp[KSPROPERTY_VIDEOPROCAMP_POWERLINE_FREQUENCY] = {1, 2, 1, 2, 2, 0, 0};
        p.procAmp[KSPROPERTY_VIDEOPROCAMP_BACKLIGHT_COMPENSATION] = {0, 1, 1, 0, 0, 0, 0};
        ASSERT_EQ(Initialize(std::move(p)), S_OK);
        // Set-up stops here unless the transform holds a maker unit, because every row of the
        // maker test needs one that answers.
        ASSERT_TRUE(HasUnit(m_dmft->m_pWevoUnit.get()));
    }
    // Holds what one callback call produced: its HRESULT, the byte count it reported and the
    // buffer as it was left.
    struct Answer {
        HRESULT hr;
        ULONG returned;
        std::vector<BYTE> data;
        // Reads the LONG at offset 24, the value field of the camera-control payload.
        LONG Value() const { return ksbuf::Read<LONG>(data.data(), ULONG(data.size()), 24); }
    };
    // Calls `callback` with a buffer of `size` bytes whose value field holds `value`.
    Answer Call(Callback callback, ULONG size, LONG value = 0)
    {
        // The buffer starts zero-filled and the result starts as E_FAIL until the callback
        // answers.
        Answer a{E_FAIL, 0, std::vector<BYTE>(size, 0)};
        // Every call, setters included, carries the same GET header on the camera-control set with
        // id 0; only the chosen callback differs.
        KSPROPERTY p{PROPSETID_VIDCAP_CAMERACONTROL, 0, KSPROPERTY_TYPE_GET};
        ksbuf::Write<LONG>(a.data.data(), size, 24, value);
        // A size of 0 passes a null data pointer instead of an empty buffer.
        a.hr = callback(&p, sizeof(p), size ? a.data.data() : nullptr, size, &a.returned, m_dmft.Get());
        return a;
    }
    // Returns `missing` (0xDEAD by default) when ReadRegistryWord fails, so an absent value reads
    // as 0xDEAD.
    DWORD SavedWord(LPCWSTR name, DWORD missing = 0xDEAD) const
    {
        DWORD v = missing;
        return ReadRegistryWord(Key(), name, &v) ? v : missing;
    }
    // The result of RegDeleteValueW is ignored, so forgetting an absent value is harmless here.
    void Forget(LPCWSTR name) const { RegDeleteValueW(Key(), name); }
    // at(0) throws if the simulated unit returns an empty value for the selector.
    BYTE UnitValue(ULONG selector) const { return m_camera->XuValue(XU_GUID_WEVO, selector).at(0); }
};

// One maker control: its callbacks, its registry name, its unit selector and the byte count its
// setter reports (32 for selectors 1 to 6, 8 for 8 to 10).
struct MakerRow {
    const char *name;
    Callback get, set;
    LPCWSTR saved;
    ULONG selector;
    ULONG setReturned;
};

const MakerRow kMakerRows[] = {
    {"FaceAE", CLegacyProperty::GetWEVOFaceAEControl, CLegacyProperty::SetWEVOFaceAEControl,
     L"WEVOFACEAEControlForProperty", 1, 32},
    {"HDR", CLegacyProperty::GetWEVOHDRControl, CLegacyProperty::SetWEVOHDRControl, L"WEVOHDRControlForProperty", 2,
     32},
    {"WDR", CLegacyProperty::GetWEVOWDRControl, CLegacyProperty::SetWEVOWDRControl, L"WEVOWDRControlForProperty", 3,
     32},
    {"4CBinning", CLegacyProperty::GetWEVO4CBinningControl, CLegacyProperty::SetWEVO4CBinningControl,
     L"WEVO4CBinningControlForProperty", 4, 32},
    {"PrivacyShutter", CLegacyProperty::GetWEVOPrivacyShutterControl, CLegacyProperty::SetWEVOPrivacyShutterControl,
     L"dwOpenWEVOPrivacyShutterForProperty", 5, 32},
    {"EnforcePrivacy", CLegacyProperty::GetWEVOEnforcePrivacyControl, CLegacyProperty::SetWEVOEnforcePrivacyControl,
     L"WEVOEnforcePrivacyControlForProperty", 6, 32},
    {"StaticFramerate", CLegacyProperty::GetWEVOStaticFramerateControl, CLegacyProperty::SetWEVOStaticFramerateControl,
     L"WEVOStaticFramerateControlForProperty", 8, 8},
    {"AWBLock", CLegacyProperty::GetWEVOAWBLockControl, CLegacyProperty::SetWEVOAWBLockControl,
     L"WEVOAWBLockControlForProperty", 9, 8},
    {"TNR", CLegacyProperty::GetWEVOTNRControl, CLegacyProperty::SetWEVOTNRControl, L"WEVOTNRControlForProperty", 10,
     8},
};

TEST_F(ProvidedCallbacksTest, MakerUnitControlsWriteTheUnitSaveAndReadBack)
{
    for (const MakerRow &r : kMakerRows) {
        SCOPED_TRACE(r.name);
        // 16 bytes is below the payload, so the getter refuses with ERROR_MORE_DATA and reports
        // the 32 bytes it needs.
        const Answer shortGet = Call(r.get, 16);
        EXPECT_EQ(shortGet.hr, HRESULT_FROM_WIN32(ERROR_MORE_DATA));
        EXPECT_EQ(shortGet.returned, 32u);
        EXPECT_EQ(Call(r.set, 16, 5).hr, HRESULT_FROM_WIN32(ERROR_MORE_DATA));

        // 0x105 becomes 5 in the unit and in the registry, since only the low byte is taken.
        const Answer set = Call(r.set, kPayload, 0x105); // the low byte is the value
        EXPECT_EQ(set.hr, S_OK);
        EXPECT_EQ(set.returned, r.setReturned);
        EXPECT_EQ(UnitValue(r.selector), 5);
        EXPECT_EQ(SavedWord(r.saved), 5u);
        // With a saved value present, the getter answers 5.
        EXPECT_EQ(Call(r.get, kPayload).Value(), 5);

        // Without a saved value the getter asks the unit.
        Forget(r.saved);
        // Only the unit holds 7 now; the registry value was just deleted.
        m_camera->SetXuValue(XU_GUID_WEVO, r.selector, {7});
        const Answer fromUnit = Call(r.get, kPayload);
        EXPECT_EQ(fromUnit.hr, S_OK);
        EXPECT_EQ(fromUnit.returned, 32u);
        EXPECT_EQ(fromUnit.Value(), 7);

        // A write the unit refuses is not saved.
        m_camera->FailNext(XU_GUID_WEVO, r.selector, KSPROPERTY_TYPE_SET, 1, E_FAIL);
        EXPECT_EQ(Call(r.set, kPayload, 9).hr, E_FAIL);
        // 0xDEAD shows that nothing was written back after the earlier Forget.
        EXPECT_EQ(SavedWord(r.saved), 0xDEADu);
        // The unit keeps the 7 written before the refused call.
        EXPECT_EQ(UnitValue(r.selector), 7);
    }
    // Only the EnforcePrivacy row touches this field; its last accepted value was 5, because the
    // later 9 was refused.
    EXPECT_EQ(m_dmft->m_wevoEnforcePrivacy.load(), 5u) << "the enforce-privacy setter keeps its accepted value";
}

TEST_F(ProvidedCallbacksTest, ProcAmpControlsGoToTheDeviceAndAreSavedTwice)
{
    // The device takes power line 1..2 and backlight 0..1 here.
    struct Case {
        const char *name;
        Callback get, set;
        LPCWSTR saved, procSaved;
        ULONG procAmpId;
        LONG value, sent, refused; // `refused` maps outside the device's range
    } cases[] = {
        {"power line", CLegacyProperty::GetWEVOPowerLineControl, CLegacyProperty::SetWEVOPowerLineControl,
         L"WEVOPowerLineControlForProperty", L"PROC_POWERLINE", KSPROPERTY_VIDEOPROCAMP_POWERLINE_FREQUENCY, 2, 2, 3},
        {"backlight", CLegacyProperty::GetWEVOBackLightControl, CLegacyProperty::SetWEVOBackLightControl,
         L"WEVOBackLightControlForProperty", L"PROC_BACKLIGHT", KSPROPERTY_VIDEOPROCAMP_BACKLIGHT_COMPENSATION, 1, 1,
         5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The accepted values 2 and 1 lie inside the device ranges, so `sent` equals `value` for
        // both cases.
        EXPECT_EQ(Call(c.set, kPayload, c.value).hr, S_OK);
        EXPECT_EQ(m_camera->StdControl(PROPSETID_VIDCAP_VIDEOPROCAMP, c.procAmpId).value, c.sent);
        EXPECT_EQ(SavedWord(c.saved), DWORD(c.value));
        ULONGLONG proc = 0;
        // The second copy is kept under the proc-amp name and read as a 64-bit value.
        EXPECT_TRUE(Saved(c.procSaved, &proc));
        EXPECT_EQ(proc, ULONGLONG(c.value));
        EXPECT_EQ(Call(c.get, kPayload).Value(), c.value);
        // The device refuses: the kept switch and both saved values stay.
        EXPECT_EQ(Call(c.set, kPayload, c.refused).hr, E_INVALIDARG);
        EXPECT_EQ(SavedWord(c.saved), DWORD(c.value));
        EXPECT_TRUE(Saved(c.procSaved, &proc));
        EXPECT_EQ(proc, ULONGLONG(c.value));
        // With the maker's saved value gone, the next get can only answer from the kept switch.
        Forget(c.saved);
        EXPECT_EQ(Call(c.get, kPayload).Value(), c.value) << "the kept switch answers without a saved value";
    }
}

TEST_F(ProvidedCallbacksTest, SavedSwitchReplies)
{
    // Seeds the registry words that the getters below reply from.
    auto setWord = [&](LPCWSTR name, DWORD v) { WriterRegistryWord(Key(), name, v); };
    setWord(L"FaceTrackControl", 4);
    setWord(L"LightCorrectControl", 1);
    setWord(L"OpenBlurForProperty", 2);
    setWord(L"OpenRGBBlurForProperty", 3);
    setWord(L"dwOpenWEVOSoftSkinForProperty", 6);

    // Smart framing answers 16 bytes: 0 at offset 0 and the saved FaceTrackControl value 4 at both
    // offsets 4 and 8; it also stores 4 in m_faceTrackControl.
    const Answer framing = Call(CLegacyProperty::GetTamselSmartFramingControl, 16);
    EXPECT_EQ(framing.hr, S_OK);
    EXPECT_EQ(framing.returned, 16u);
    EXPECT_EQ(ksbuf::Read<ULONG>(framing.data.data(), 16, 0), 0u);
    EXPECT_EQ(ksbuf::Read<ULONG>(framing.data.data(), 16, 4), 4u);
    EXPECT_EQ(ksbuf::Read<ULONG>(framing.data.data(), 16, 8), 4u);
    EXPECT_EQ(m_dmft->m_faceTrackControl.load(), 4u);
    // Light correction writes the saved 1 at offset 8 and stores it in m_lightCorrectState.
    const Answer light = Call(CLegacyProperty::GetTamselLightCorrectControl, 16);
    EXPECT_EQ(ksbuf::Read<ULONG>(light.data.data(), 16, 8), 1u);
    EXPECT_EQ(m_dmft->m_lightCorrectState.load(), 1);
    // An 8-byte buffer is below the 16 bytes these replies need.
    EXPECT_EQ(Call(CLegacyProperty::GetTamselSmartFramingControl, 8).hr, HRESULT_FROM_WIN32(ERROR_MORE_DATA));

    // The saved 4 reads as on, so the getter answers 1.
    EXPECT_EQ(Call(CLegacyProperty::GetFaceTrackControl, kPayload).Value(), 1) << "non-zero reads as on";
    // m_bBlurControlSupported picks the source: 0 reads OpenBlurForProperty (2) and 1 reads
    // OpenRGBBlurForProperty (3).
    m_dmft->m_bBlurControlSupported = 0;
    EXPECT_EQ(Call(CLegacyProperty::GetBlurControl, kPayload).Value(), 2);
    m_dmft->m_bBlurControlSupported = 1;
    EXPECT_EQ(Call(CLegacyProperty::GetBlurControl, kPayload).Value(), 3);
    EXPECT_EQ(Call(CLegacyProperty::GetWEVOSoftSkinControl, kPayload).Value(), 6);
    // The capabilities getter answers 0x7FFF whatever is saved, and its setter returns E_NOTIMPL.
    EXPECT_EQ(Call(CLegacyProperty::GetWEVOCapabilitiesControl, kPayload).Value(), 0x7FFF);
    EXPECT_EQ(Call(CLegacyProperty::SetWEVOCapabilitiesControl, kPayload).hr, E_NOTIMPL);

    // The setter both stores the switch and saves the registry word.
    EXPECT_EQ(Call(CLegacyProperty::SetWEVOStreamPauseControl, kPayload, 1).hr, S_OK);
    EXPECT_EQ(m_dmft->m_wevoStreamPause.load(), 1u);
    EXPECT_EQ(SavedWord(L"WEVOStreamPauseControlForProperty"), 1u);
    Forget(L"WEVOStreamPauseControlForProperty");
    EXPECT_EQ(Call(CLegacyProperty::GetWEVOStreamPauseControl, kPayload).Value(), 1) << "falls back to the switch";

    // A buffer of the right length but no data: S_OK, the size, nothing written.
    KSPROPERTY p{PROPSETID_VIDCAP_CAMERACONTROL, 0, KSPROPERTY_TYPE_GET};
    // With a length but a null pointer, the getter reports the 32 bytes and returns S_OK without
    // writing.
    ULONG returned = 0;
    EXPECT_EQ(CLegacyProperty::GetBlurControl(&p, sizeof(p), nullptr, 32, &returned, m_dmft.Get()), S_OK);
    EXPECT_EQ(returned, 32u);
}

TEST_F(ProvidedCallbacksTest, BackgroundReplacementCarriesTheImageName)
{
    // 231 bytes is one short of the 232 this reply needs.
    EXPECT_EQ(Call(CLegacyProperty::GetWEVOBackgroundReplacementControl, 231).hr, HRESULT_FROM_WIN32(ERROR_MORE_DATA));
    WriterRegistryWord(Key(), L"WEVOBackgroundReplacementControlForProperty", 1);
    WriteRegistrySZ(Key(), L"WEVOBackgroundReplacementImage", L"beach.png");
    const Answer a = Call(CLegacyProperty::GetWEVOBackgroundReplacementControl, 232);
    EXPECT_EQ(a.hr, S_OK);
    EXPECT_EQ(a.returned, 232u);
    EXPECT_EQ(a.Value(), 1);
    // The image name is read as UTF-16 from offset 28 up to the first zero unit; the read
    // character itself is the loop condition.
    std::u16string name;
    for (size_t at = 28; uint16_t c = ksbuf::Read<uint16_t>(a.data.data(), 232, at); at += 2)
        name.push_back(char16_t(c));
    EXPECT_EQ(name, u"beach.png");
}

TEST_F(ProvidedCallbacksTest, EdgeZoomMapsBothWaysAndAnswersItsSize)
{
    struct Case {
        const char *name;
        Callback callback;
        ULONG size;
        LONG in;
        HRESULT hr;
        ULONG returned;
        LONG out;
    } cases[] = {
        {"get 250 -> 15", CLegacyProperty::TmShEdgeGetZoom, kPayload, 250, S_OK, 40, 15},
        {"get 95 -> 0 (toward zero)", CLegacyProperty::TmShEdgeGetZoom, kPayload, 95, S_OK, 40, 0},
        {"set 15 -> 250", CLegacyProperty::TmShEdgeSetZoom, kPayload, 15, S_OK, 40, 250},
        {"get short", CLegacyProperty::TmShEdgeGetZoom, 39, 250, HRESULT_FROM_WIN32(ERROR_MORE_DATA), 40, 250},
        {"set short", CLegacyProperty::TmShEdgeSetZoom, 39, 15, HRESULT_FROM_WIN32(ERROR_MORE_DATA), 40, 15},
    };
    // The trace is captured only while this object lives, so it covers exactly the five calls
    // below.
    ScopedDmftTrace trace;
    for (const Case &c : cases) {
        const Answer a = Call(c.callback, c.size, c.in);
        EXPECT_EQ(a.hr, c.hr) << c.name;
        EXPECT_EQ(a.returned, c.returned) << c.name;
        EXPECT_EQ(ksbuf::Read<LONG>(a.data.data(), c.size, 24), c.out) << c.name;
    }
    // Counts the lines that carry both the TmShEdge name and an "] enter" marker; each of the five
    // calls, the short ones included, must log its entry once.
    size_t enters = 0;
    for (const std::string &l : trace.Lines())
        enters += l.find("CLegacyProperty::TmShEdge") != std::string::npos && l.find("] enter") != std::string::npos;
    EXPECT_EQ(enters, 5u);
}

// The extended-control handlers no customer set-up registers, each on a property of its own.
class ProvidedHandlersTest : public ControlsTest
{
  protected:
    // This fixture uses the plain controls camera; the handlers are bound one by one in each test
    // rather than through a customer set-up.
    void SetUp() override
    {
        ControlsTest::SetUp();
        ASSERT_EQ(Initialize(sim::SimProfile::ControlsCamera()), S_OK);
    }
    // Builds a zeroed buffer of `size` bytes with the header flags at offset 16 and the value at
    // `valueOffset` (32 by default), then sends it to the property with the given request flags.
    Ext Handle(CExtendedProperty &property, ULONG flags, ULONG size, ULONGLONG headerFlags = 0, ULONGLONG value = 0,
               size_t valueOffset = 32)
    {
        Ext r;
        r.data.assign(size, 0);
        ksbuf::Write<ULONGLONG>(r.data.data(), size, 16, headerFlags);
        ksbuf::Write<ULONGLONG>(r.data.data(), size, valueOffset, value);
        KSPROPERTY p{KSPROPERTYSETID_ExtendedCameraControl, property.Id(), flags};
        // A size of 0 sends a null buffer, which is how the tests ask a handler for its needed
        // length.
        r.hr = property.HandleProperty(&p, sizeof(p), size ? r.data.data() : nullptr, size, &r.returned);
        return r;
    }
    // Makes a standalone extended property that runs `handler` and is tied to this transform, so
    // one handler can be tested without a customer row.
    std::unique_ptr<CExtendedProperty> Property(ULONG id, ExtendedPropertyHandler handler)
    {
        auto p = std::make_unique<CExtendedProperty>(KSPROPERTYSETID_ExtendedCameraControl, id, nullptr, handler);
        p->SetTransform(m_dmft.Get());
        return p;
    }
};

TEST_F(ProvidedHandlersTest, FramingCapsListSixteenSizesLargestFirst)
{
    auto p = Property(KSPROPERTY_CAMERACONTROL_EXTENDED_FIELDOFVIEW, FramingCapsHandler);
    // An empty request is refused with ERROR_MORE_DATA and the full caps size as the needed
    // length.
    const Ext none = Handle(*p, KSPROPERTY_TYPE_GET, 0);
    EXPECT_EQ(none.hr, HRESULT_FROM_WIN32(ERROR_MORE_DATA));
    EXPECT_EQ(none.returned, kFramingCapsSize);
    const Ext caps = Handle(*p, KSPROPERTY_TYPE_GET, kFramingCapsSize);
    ASSERT_EQ(caps.hr, S_OK);
    EXPECT_EQ(caps.At<ULONG>(8), kFramingCapsSize);
    // The first record is 2592 by 1944 and the last is 160 by 120, so the list runs from largest
    // to smallest.
    EXPECT_EQ(caps.At<LONG>(kFramingRecordsOffset), 2592);
    EXPECT_EQ(caps.At<LONG>(kFramingRecordsOffset + 4), 1944);
    const size_t last = kFramingRecordsOffset + (kFramingSizes - 1) * kFramingRecordSize;
    EXPECT_EQ(caps.At<LONG>(last), 160);
    EXPECT_EQ(caps.At<LONG>(last + 4), 120);
    EXPECT_EQ(Handle(*p, KSPROPERTY_TYPE_SET, kFramingCapsSize).hr, S_OK);
    // While m_bHLKRunning is set, the same GET answers ERROR_NOT_FOUND.
    m_dmft->m_bHLKRunning = 1;
    EXPECT_EQ(Handle(*p, KSPROPERTY_TYPE_GET, kFramingCapsSize).hr, HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
}

TEST_F(ProvidedHandlersTest, IsoAdvancedTakesTheNearestSpeed)
{
    auto p = Property(KSPROPERTY_CAMERACONTROL_EXTENDED_ISO_ADVANCED, IsoAdvanceModeHandler);
    struct Case {
        const char *name;
        ULONGLONG flags;
        ULONG value;
        HRESULT hr;
        uint8_t written; // the ISO control's low byte
        ULONGLONG stored;
    } cases[] = {
        {"manual 90 is ISO 80", 0x2, 90, S_OK, 0x04, 80},
        {"manual 130 is ISO 100", 0x2, 130, S_OK, 0x08, 100},
        {"manual 6400", 0x2, 6400, S_OK, 0x00, 6400}, // bit 0x200: the low byte is 0
        {"manual 40 is below the range", 0x2, 40, E_INVALIDARG, 0x00, 6400},
        {"auto", 0x1, 0, S_OK, 0x01, 0},
    };
    for (const Case &c : cases) {
        // The value goes at offset 48 of a 64-byte buffer, not at the default 32.
        EXPECT_EQ(Handle(*p, KSPROPERTY_TYPE_SET, 64, c.flags, c.value, 48).hr, c.hr) << c.name;
        EXPECT_EQ(m_camera->XuValue(sim::kExtendedUnit, ZDR_EXT_ISO_CTL)[0], c.written) << c.name;
        EXPECT_EQ(m_dmft->m_extIsoAdvanced.value, c.stored) << c.name;
    }
    // The refused write comes after the "auto" row, so flags 0x1 from that row must survive it.
    m_camera->FailNext(sim::kExtendedUnit, ZDR_EXT_ISO_CTL, KSPROPERTY_TYPE_SET, 1, E_FAIL);
    EXPECT_EQ(Handle(*p, KSPROPERTY_TYPE_SET, 64, 0x2, 400, 48).hr, E_FAIL);
    EXPECT_EQ(m_dmft->m_extIsoAdvanced.flags, 0x1u) << "a refused write keeps the stored state";
    // The GET fills LONGs at offsets 36, 40 and 44, which the test pins to 50, 6400 and 10.
    const Ext get = Handle(*p, KSPROPERTY_TYPE_GET, 64);
    EXPECT_EQ(get.At<LONG>(36), 50);
    EXPECT_EQ(get.At<LONG>(40), 6400);
    EXPECT_EQ(get.At<LONG>(44), 10);
}

TEST_F(ProvidedHandlersTest, BackgroundBlurIsNotImplemented)
{
    auto p = Property(kBackgroundSegmentation, BgBlurHandler);
    // Both GET and SET return E_NOTIMPL on a 40-byte buffer.
    EXPECT_EQ(Handle(*p, KSPROPERTY_TYPE_GET, 40).hr, E_NOTIMPL);
    EXPECT_EQ(Handle(*p, KSPROPERTY_TYPE_SET, 40).hr, E_NOTIMPL);
}

TEST_F(ProvidedHandlersTest, RegionWritesTheExposureRegionWhileStreaming)
{
    auto p = Property(KSPROPERTY_CAMERACONTROL_EXTENDED_ROI_ISPCONTROL, RoiHandler);
    // Sends a full-size SET carrying left, top, right and bottom at offsets 32, 36, 40 and 44.
    const auto set = [&](LONG l, LONG t, LONG r, LONG b) {
        std::vector<uint8_t> d(kRoiRequestSize, 0);
        for (auto [at, v] : {std::pair{32, l}, {36, t}, {40, r}, {44, b}})
            ksbuf::Write<LONG>(d.data(), kRoiRequestSize, at, v);
        KSPROPERTY k{KSPROPERTYSETID_ExtendedCameraControl, p->Id(), KSPROPERTY_TYPE_SET};
        ULONG returned = 0;
        return p->HandleProperty(&k, sizeof(k), d.data(), kRoiRequestSize, &returned);
    };
    // A 16-byte SET is below the request size and is refused with ERROR_MORE_DATA.
    EXPECT_EQ(Handle(*p, KSPROPERTY_TYPE_SET, 16).hr, HRESULT_FROM_WIN32(ERROR_MORE_DATA));
    m_dmft->m_ROIControlType = 2;
    // With m_ROIControlType at 2 but m_streamingState not yet 2, the write fails.
    EXPECT_NE(set(10, 20, 110, 220), S_OK) << "nothing is written before streaming";
    m_dmft->m_streamingState = 2;
    EXPECT_EQ(set(10, 20, 110, 220), S_OK);
    // The unit receives ten bytes, five little-endian 16-bit fields ordered top, left, bottom,
    // right, exposure, so each pair from the request is stored swapped.
    const std::vector<uint8_t> region = m_camera->XuValue(sim::kExtendedUnit, ZDR_EXT_ROI_CTL);
    ASSERT_EQ(region.size(), 10u);
    auto field = [&](int i) { return region[2 * i] | (region[2 * i + 1] << 8); };
    EXPECT_EQ(field(0), 20);  // top
    EXPECT_EQ(field(1), 10);  // left
    EXPECT_EQ(field(2), 220); // bottom
    EXPECT_EQ(field(3), 110); // right
    EXPECT_EQ(field(4), 1);   // exposure
    // The first accepted write sets m_bFirstSet.
    EXPECT_EQ(p->m_bFirstSet, 1);
}

} // namespace
