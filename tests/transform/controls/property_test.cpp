/*
 * Exercises the legacy and extended KS property handlers and the saved-value store against a
 * simulated camera. The Controls fixture creates the camera and publishes it in g_device, so the
 * plain-function callbacks can forward GET and SET to it. It also opens a registry key that each
 * property built by Make saves into, with the range read from the camera. Tests drive
 * HandleProperty with built requests and check the reply code and size, the property's current
 * value, what listeners heard through Recorder, and what reached the registry. The save and
 * restore helpers are also checked on their own.
 */
#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <ksmedia.h>
#include <sim/camera.h>
#include <support/registry_fixture.h>
#include <support/registry_log.h>
#include <windows.h>

#include "controls/property.h"
#include "controls/savedvalues.h"
#include "runtime/registry.h"

namespace
{
using sim::SimCamera;
using sim::SimProfile;

// This is set in SetUp and cleared in TearDown. The callback signature carries no camera pointer,
// only a CZdDMFT pointer that stays unused here, so DeviceCall reaches the camera through this
// global.
IKsControl *g_device = nullptr;

// Pass-through callbacks: the device answers.
HRESULT DeviceCall(KSPROPERTY *p, ULONG pl, void *d, ULONG dl, ULONG *br, CZdDMFT *)
{
    return g_device->KsProperty(p, pl, d, dl, br);
}

// Appends (tag, new current value) to a shared log on each change. One log fed by several
// recorders shows both how many notifications arrived and in which listener order.
struct Recorder : INotifyPropertyChange {
    Recorder(std::vector<std::pair<int, LONGLONG>> *l, int t) : log(l), tag(t) {}
    std::vector<std::pair<int, LONGLONG>> *log;
    int tag;
    void OnPropertyChange(IPropertyValue *p) override { log->push_back({tag, p->CurrentValue()}); }
};

class Controls : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        camera = SimCamera::Create(SimProfile::RgbCamera());
        g_device = camera.Get();
        // A key under the test path is created or opened for each test and closed in TearDown. The
        // TempRegistry member is constructed with the fixture, before SetUp runs.
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\CamlumenTest\\ZdrSaveProperty", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override
    {
        RegCloseKey(key);
        g_device = nullptr;
    }
    std::unique_ptr<CLegacyProperty> Make(const GUID &set, ULONG id)
    {
        // Both callbacks forward to the device. The range handed to Init comes from the simulated
        // control in PropertyRange order (minimum, maximum, default, step), so the property and
        // the device agree on limits.
        auto p = std::make_unique<CLegacyProperty>(set, id, camera.Get(), DeviceCall, DeviceCall);
        sim::SimStdControl c = camera->StdControl(set, id);
        PropertyRange r{c.minimum, c.maximum, c.def, c.step};
        p->Init(&r, nullptr);
        p->SetSaveKey(key);
        return p;
    }
    // Builds a full camera-control request. GET, BASICSUPPORT and DEFAULTVALUES need only
    // `Property`, while SET also reads Value and Flags, and Flags defaults to manual.
    static KSPROPERTY_CAMERACONTROL_S Request(const GUID &set, ULONG id, ULONG flags, LONG value = 0,
                                              ULONG controlFlags = KSPROPERTY_CAMERACONTROL_FLAGS_MANUAL)
    {
        KSPROPERTY_CAMERACONTROL_S r{};
        r.Property.Set = set;
        r.Property.Id = id;
        r.Property.Flags = flags;
        r.Value = value;
        r.Flags = controlFlags;
        return r;
    }

    testsupport::TempRegistry registry;
    Microsoft::WRL::ComPtr<SimCamera> camera;
    HKEY key = nullptr;
};

TEST_F(Controls, SizeNegotiation)
{
    auto p = Make(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_ZOOM);
    // Each case gives a request type, a buffer length, whether data is null, the expected result
    // and the expected returned size; 0xAA means `returned` must stay as preset. A null buffer of
    // length 0 asks for the size. That size is 40 for GET and SET, which is the whole
    // KSPROPERTY_CAMERACONTROL_S. For BASICSUPPORT it is 72: a 40-byte description, a 16-byte
    // members header and a 16-byte stepping range. For DEFAULTVALUES it is 60: the description,
    // the header and one LONG.
    struct Case {
        ULONG flags;
        ULONG length;
        bool nullData;
        HRESULT hr;
        ULONG returned;
    } cases[] = {
        {KSPROPERTY_TYPE_GET, 0, true, HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER), 40},
        {KSPROPERTY_TYPE_GET, 39, false, HRESULT_FROM_WIN32(ERROR_BUFFER_OVERFLOW), 0xAA},
        {KSPROPERTY_TYPE_GET, 40, false, S_OK, 40},
        {KSPROPERTY_TYPE_SET, 0, true, HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER), 40},
        {KSPROPERTY_TYPE_SET, 20, false, HRESULT_FROM_WIN32(ERROR_BUFFER_OVERFLOW), 0xAA},
        {KSPROPERTY_TYPE_BASICSUPPORT, 0, true, HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER), 72},
        {KSPROPERTY_TYPE_BASICSUPPORT, 4, false, S_OK, 4},
        {KSPROPERTY_TYPE_BASICSUPPORT, 40, false, S_OK, 40},
        {KSPROPERTY_TYPE_BASICSUPPORT, 48, false, E_INVALIDARG, 0xAA},
        {KSPROPERTY_TYPE_BASICSUPPORT, 72, false, S_OK, 72},
        {KSPROPERTY_TYPE_DEFAULTVALUES, 0, true, HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER), 60},
        {KSPROPERTY_TYPE_DEFAULTVALUES, 4, false, S_OK, 4},
        {KSPROPERTY_TYPE_DEFAULTVALUES, 40, false, S_OK, 40},
        {KSPROPERTY_TYPE_DEFAULTVALUES, 59, false, E_INVALIDARG, 0xAA},
        {KSPROPERTY_TYPE_DEFAULTVALUES, 64, false, S_OK, 60},
    };
    // For BASICSUPPORT, a 4-byte buffer gets only the access flags and 40 bytes gets only the
    // description, while 48 falls between complete parts and is refused. DEFAULTVALUES behaves the
    // same way, and a 64-byte buffer still reports 60 written.
    for (const auto &c : cases) {
        // Id 3 is KSPROPERTY_CAMERACONTROL_ZOOM, the control this property was made for.
        KSPROPERTY prop = Request(PROPSETID_VIDCAP_CAMERACONTROL, 3, c.flags).Property;
        // The 0xEE fill lets a refused request be checked for having written nothing.
        std::vector<BYTE> buf(80, 0xEE);
        ULONG returned = 0xAA;
        HRESULT hr = p->HandleProperty(&prop, sizeof(prop), c.nullData ? nullptr : buf.data(), c.length, &returned);
        SCOPED_TRACE(testing::Message() << "flags " << c.flags << " length " << c.length);
        EXPECT_EQ(hr, c.hr);
        EXPECT_EQ(returned, c.returned);
        if (c.hr == E_INVALIDARG) {
            EXPECT_EQ(buf[0], 0xEE);
        }
    }
    // Short request header.
    KSPROPERTY prop = Request(PROPSETID_VIDCAP_CAMERACONTROL, 3, KSPROPERTY_TYPE_GET).Property;
    BYTE buf[40];
    ULONG returned = 0;
    // 16 bytes is less than the 24-byte KSPROPERTY header, so the handler refuses even though the
    // data buffer is large enough.
    EXPECT_EQ(p->HandleProperty(&prop, 16, buf, 40, &returned), E_INVALIDARG);
}

TEST_F(Controls, BasicSupportAndDefaultReplies)
{
    // With no device and no-op callbacks, replies come only from the range given to Init: 100 to
    // 400, default 100, step 10.
    auto p =
        std::make_unique<CLegacyProperty>(PROPSETID_VIDCAP_CAMERACONTROL, 3, nullptr, NoOpPropertyGet, NoOpPropertySet);
    PropertyRange r{100, 400, 100, 10};
    p->Init(&r, nullptr);
    KSPROPERTY prop = Request(PROPSETID_VIDCAP_CAMERACONTROL, 3, KSPROPERTY_TYPE_BASICSUPPORT).Property;
    BYTE buf[72] = {};
    ULONG returned = 0;
    ASSERT_EQ(p->HandleProperty(&prop, sizeof(prop), buf, 72, &returned), S_OK);
    KSPROPERTY_DESCRIPTION d;
    memcpy(&d, buf, sizeof(d));
    // AccessFlags 3 is KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET, and type-set id 3 is VT_I4, the
    // LONG value type.
    EXPECT_EQ(d.AccessFlags, 3u);
    EXPECT_EQ(d.DescriptionSize, 72u);
    EXPECT_TRUE(IsEqualGUID(d.PropTypeSet.Set, KSPROPTYPESETID_General));
    EXPECT_EQ(d.PropTypeSet.Id, 3u);
    KSPROPERTY_STEPPING_LONG s;
    // The stepping range follows the 40-byte description and the 16-byte members header, so it
    // starts at offset 56.
    memcpy(&s, buf + 56, sizeof(s));
    EXPECT_EQ(s.SteppingDelta, 10u);
    EXPECT_EQ(s.Bounds.SignedMinimum, 100);
    EXPECT_EQ(s.Bounds.SignedMaximum, 400);
    prop.Flags = KSPROPERTY_TYPE_DEFAULTVALUES;
    ASSERT_EQ(p->HandleProperty(&prop, sizeof(prop), buf, 60, &returned), S_OK);
    LONG def;
    // DEFAULTVALUES puts the default LONG at the same offset 56, which makes a 60-byte reply.
    memcpy(&def, buf + 56, 4);
    EXPECT_EQ(def, 100);
    // SET and GET together count as a SET.
    auto both = Request(PROPSETID_VIDCAP_CAMERACONTROL, 3, KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_GET, 250);
    ASSERT_EQ(p->HandleProperty(&both.Property, sizeof(KSPROPERTY), &both, sizeof(both), &returned), S_OK);
    // 250 lies inside 100 to 400, so the combined request is stored as given.
    EXPECT_EQ(p->CurrentValue(), 250);
    // No matching request, unknown flag.
    prop.Id = 4;
    EXPECT_EQ(p->HandleProperty(&prop, sizeof(prop), buf, 60, &returned), E_NOTIMPL);
    prop.Id = 3;
    prop.Flags = KSPROPERTY_TYPE_TOPOLOGY;
    EXPECT_EQ(p->HandleProperty(&prop, sizeof(prop), buf, 60, &returned), E_NOTIMPL);
}

TEST_F(Controls, GetAndSetThroughDevice)
{
    // Pairs each control with the saved-value name its SET is expected to write.
    const struct {
        GUID set;
        ULONG id;
        const wchar_t *name;
    } controls[] = {{PROPSETID_VIDCAP_CAMERACONTROL, 2, L"CAMERA_ROOL"},
                    {PROPSETID_VIDCAP_CAMERACONTROL, 4, L"CAMERA_EXPOSURE"},
                    {PROPSETID_VIDCAP_VIDEOPROCAMP, 0, L"PROC_BRIGHTNESS"},
                    {PROPSETID_VIDCAP_VIDEOPROCAMP, 7, L"PROC_WHITEBALANCE"}};
    for (const auto &c : controls) {
        SCOPED_TRACE(testing::Message() << "id " << c.id);
        // Each control gets a fresh property, so every loop pass starts with no listeners and an
        // empty log.
        auto p = Make(c.set, c.id);
        std::vector<std::pair<int, LONGLONG>> log;
        Recorder a(&log, 1), b(&log, 2);
        p->AddListener(&a);
        p->AddListener(&b);
        // The null registration is never called: after a SET the log holds exactly two entries,
        // from a and then b, in registration order.
        p->AddListener(nullptr);
        sim::SimStdControl dev = camera->StdControl(c.set, c.id);
        LONG target = dev.maximum; // distinct per control
        auto req = Request(c.set, c.id, KSPROPERTY_TYPE_SET, target);
        ULONG returned = 0;
        ASSERT_EQ(p->HandleProperty(&req.Property, sizeof(KSPROPERTY), &req, sizeof(req), &returned), S_OK);
        EXPECT_EQ(p->CurrentValue(), target);
        EXPECT_EQ(camera->StdControl(c.set, c.id).value, target);
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[0], (std::pair<int, LONGLONG>{1, target}));
        EXPECT_EQ(log[1].first, 2);
        ULONGLONG stored = 0;
        ASSERT_TRUE(ReadRegistryQWord(key, c.name, &stored));
        // The stored QWORD uses the same encoding the save helpers produce, with the manual flag
        // taken from the request.
        EXPECT_EQ(stored, EncodeSavedValue(target, KSPROPERTY_CAMERACONTROL_FLAGS_MANUAL));

        auto get = Request(c.set, c.id, KSPROPERTY_TYPE_GET);
        ASSERT_EQ(p->HandleProperty(&get.Property, sizeof(KSPROPERTY), &get, sizeof(get), &returned), S_OK);
        EXPECT_EQ(get.Value, target);
        // A GET returns the value without notifying listeners, so the log stays at two entries.
        EXPECT_EQ(log.size(), 2u);
    }
}

TEST_F(Controls, RefusedSetChangesNothing)
{
    auto p = Make(PROPSETID_VIDCAP_CAMERACONTROL, 0);
    std::vector<std::pair<int, LONGLONG>> log;
    Recorder a(&log, 1);
    p->AddListener(&a);
    LONGLONG before = p->CurrentValue();
    // Makes exactly one pan SET on the camera fail with E_FAIL, and the property passes that code
    // back unchanged.
    camera->FailNext(PROPSETID_VIDCAP_CAMERACONTROL, 0, KSPROPERTY_TYPE_SET, 1, E_FAIL);
    auto req = Request(PROPSETID_VIDCAP_CAMERACONTROL, 0, KSPROPERTY_TYPE_SET, -3);
    ULONG returned = 0;
    EXPECT_EQ(p->HandleProperty(&req.Property, sizeof(KSPROPERTY), &req, sizeof(req), &returned), E_FAIL);
    EXPECT_EQ(p->CurrentValue(), before);
    EXPECT_TRUE(log.empty());
    // Pan is control 0, saved as CAMERA_PAN. The value must be absent from the key itself, not
    // merely unchanged.
    EXPECT_FALSE(testsupport::TempRegistry::ValueExists(HKEY_CURRENT_USER, L"Software\\CamlumenTest\\ZdrSaveProperty",
                                                        L"CAMERA_PAN"));

    // A declined SET is taken only when the driver accepted it; listeners hear nothing.
    auto declined = std::make_unique<CLegacyProperty>(
        PROPSETID_VIDCAP_CAMERACONTROL, 0, nullptr, NoOpPropertyGet,
        [](KSPROPERTY *, ULONG, void *, ULONG, ULONG *, CZdDMFT *) { return NotHandledResult; });
    declined->SetSaveKey(key);
    declined->AddListener(&a);
    EXPECT_EQ(declined->HandleProperty(&req.Property, sizeof(KSPROPERTY), &req, sizeof(req), &returned),
              NotHandledResult);
    // With no Init the property keeps its built-in range, whose default is 50, so the declined -3
    // has not been taken.
    EXPECT_EQ(declined->CurrentValue(), 50);
    // The same request is applied as if the driver had accepted it: the value becomes -3 and is
    // saved, but no listener is called.
    ASSERT_EQ(declined->CommitForwardedSet(&req.Property, sizeof(KSPROPERTY), &req, sizeof(req)), S_OK);
    EXPECT_EQ(declined->CurrentValue(), -3);
    ULONGLONG stored = 0;
    ASSERT_TRUE(ReadRegistryQWord(key, L"CAMERA_PAN", &stored));
    // 0x00000002 in the high half is the manual flag, and 0xFFFFFFFD in the low half is -3.
    EXPECT_EQ(stored, 0x00000002FFFFFFFDull);
    EXPECT_TRUE(log.empty());
}

TEST(LegacyProperty, InitReplacesRangeAndTellsListeners)
{
    // Before any Init the built-in range has maximum 100 and value 50.
    CLegacyProperty p(PROPSETID_VIDCAP_VIDEOPROCAMP, 0, nullptr, NoOpPropertyGet, NoOpPropertySet);
    PropertyRange range;
    LONGLONG value = 0;
    p.GetRange(&range, &value);
    EXPECT_EQ(range.maximum, 100);
    EXPECT_EQ(value, 50);
    std::vector<std::pair<int, LONGLONG>> log;
    Recorder a(&log, 1);
    p.AddListener(&a);
    p.AddListener(&a); // a duplicate is called twice
    PropertyRange r{-8, 8, 3, 1};
    p.Init(&r, nullptr);
    EXPECT_EQ(p.CurrentValue(), 3);
    // Init with a range sets the value to its default 3 and notifies each registration, so one
    // listener added twice gives two entries.
    EXPECT_EQ(log.size(), 2u);
    auto req = KSPROPERTY_CAMERACONTROL_S{};
    req.Property.Set = PROPSETID_VIDCAP_VIDEOPROCAMP;
    req.Property.Flags = KSPROPERTY_TYPE_SET;
    req.Value = -5;
    ULONG returned = 0;
    // Id 0 in the zeroed request matches the property's id 0, and -5 lies inside -8 to 8.
    ASSERT_EQ(p.HandleProperty(&req.Property, sizeof(KSPROPERTY), &req, sizeof(req), &returned), S_OK);
    EXPECT_EQ(p.CurrentValue(), -5);
    p.Init(nullptr, nullptr); // keeps the range, back to its default
    p.GetRange(&range, &value);
    EXPECT_EQ(range.minimum, -8);
    EXPECT_EQ(value, 3);
    // Two entries come from the first Init, two from the SET and two from Init(nullptr), which
    // makes six.
    EXPECT_EQ(log.size(), 6u);
    // Null data with a length is refused before anything reads it.
    EXPECT_EQ(p.HandleProperty(&req.Property, sizeof(KSPROPERTY), nullptr, 40, &returned), E_INVALIDARG);
}

TEST(SavedValues, TableAndEncoding)
{
    // Lookups go by set and id. A gap inside a table (camera 20) and ids past its end (camera 32,
    // procamp 23, extended 36) yield nullptr.
    EXPECT_STREQ(SavedValueName(PROPSETID_VIDCAP_CAMERACONTROL, 2), L"CAMERA_ROOL");
    EXPECT_STREQ(SavedValueName(PROPSETID_VIDCAP_CAMERACONTROL, 31), L"NS_CAMERA_DENOISE");
    EXPECT_EQ(SavedValueName(PROPSETID_VIDCAP_CAMERACONTROL, 20), nullptr);
    EXPECT_EQ(SavedValueName(PROPSETID_VIDCAP_CAMERACONTROL, 32), nullptr);
    EXPECT_STREQ(SavedValueName(PROPSETID_VIDCAP_VIDEOPROCAMP, 13), L"PROC_POWERLINE");
    EXPECT_STREQ(SavedValueName(PROPSETID_VIDCAP_VIDEOPROCAMP, 22), L"NS_PROC_EFFECT");
    EXPECT_EQ(SavedValueName(PROPSETID_VIDCAP_VIDEOPROCAMP, 23), nullptr);
    EXPECT_STREQ(SavedValueName(KSPROPERTYSETID_ExtendedCameraControl, 0), L"EXT_PHOTOMODE");
    EXPECT_STREQ(SavedValueName(KSPROPERTYSETID_ExtendedCameraControl, 21), L"EXT_ANGLEOFFSET");
    EXPECT_STREQ(SavedValueName(KSPROPERTYSETID_ExtendedCameraControl, 22), L"EXT_ROICONFIGCAPS");
    EXPECT_STREQ(SavedValueName(KSPROPERTYSETID_ExtendedCameraControl, 35), L"EXT_FACEAUTHMODE");
    EXPECT_EQ(SavedValueName(KSPROPERTYSETID_ExtendedCameraControl, 36), nullptr);
    int named = 0;
    // Counts entries of g_SavedValueNames whose first character is non-zero, that is, named
    // entries.
    for (auto &row : g_SavedValueNames)
        named += row[0] != 0;
    EXPECT_EQ(named, 81);
    // The round trip covers a negative value, zero and both LONG extremes with flags 1 and 2. For
    // these values the value half and the flags half do not bleed into each other.
    for (LONG v : {-3, 0, 0x7FFFFFFF, (LONG)0x80000000}) {
        for (ULONG f : {1u, 2u}) {
            LONG value = 0;
            ULONG flags = 0;
            DecodeSavedValue(EncodeSavedValue(v, f), &value, &flags);
            EXPECT_EQ(value, v);
            EXPECT_EQ(flags, f);
        }
    }
    EXPECT_EQ(EncodeSavedValue(-3, 2), 0x00000002FFFFFFFDull);
}

TEST_F(Controls, SavePowerLineOnlyWhenDistinct)
{
    // The arguments are key, set, id, value, flags and a final switch. For power line (procamp 13)
    // the value is written only when the switch is true.
    SaveControlValue(key, PROPSETID_VIDCAP_VIDEOPROCAMP, 13, 2, 2, false);
    ULONGLONG v = 0;
    EXPECT_FALSE(ReadRegistryQWord(key, L"PROC_POWERLINE", &v));
    SaveControlValue(key, PROPSETID_VIDCAP_VIDEOPROCAMP, 13, 2, 2, true);
    EXPECT_TRUE(ReadRegistryQWord(key, L"PROC_POWERLINE", &v));
    SaveControlValue(nullptr, PROPSETID_VIDCAP_VIDEOPROCAMP, 0, 2, 2, true); // no key: skipped
    // Hue gets nothing even with the switch set, and a zero set GUID is ignored. CAMERA_PAN is the
    // name id 0 carries in the camera set.
    SaveControlValue(key, PROPSETID_VIDCAP_VIDEOPROCAMP, 2, 7, 2, true);
    EXPECT_FALSE(ReadRegistryQWord(key, L"PROC_HUE", &v));
    SaveControlValue(key, GUID{}, 0, 7, 2, true); // other sets: nothing
    EXPECT_FALSE(ReadRegistryQWord(key, L"CAMERA_PAN", &v));
}

TEST_F(Controls, RestoreAppliesSavedValues)
{
    // These saves pass false for the switch and are still restored below, so false does not stop
    // these controls from being saved.
    SaveControlValue(key, PROPSETID_VIDCAP_CAMERACONTROL, 3, 7, 2, false);
    SaveControlValue(key, PROPSETID_VIDCAP_VIDEOPROCAMP, 1, -9, 2, false);
    SaveControlValue(key, PROPSETID_VIDCAP_CAMERACONTROL, 0, 5, 2, false);
    // The first pan SET on the camera fails once, so pan's restore is refused and logged while the
    // others go on.
    camera->FailNext(PROPSETID_VIDCAP_CAMERACONTROL, 0, KSPROPERTY_TYPE_SET, 1, E_FAIL);
    testsupport::RegistryLogCapture capture;
    // Exposure (camera 4) has nothing saved and is skipped. Two of the four are therefore applied:
    // zoom 7 and contrast -9.
    int applied = RestoreSavedControls(key, camera.Get(),
                                       {{PROPSETID_VIDCAP_CAMERACONTROL, 0},
                                        {PROPSETID_VIDCAP_CAMERACONTROL, 3},
                                        {PROPSETID_VIDCAP_CAMERACONTROL, 4},
                                        {PROPSETID_VIDCAP_VIDEOPROCAMP, 1}});
    EXPECT_EQ(applied, 2);
    EXPECT_EQ(camera->StdControl(PROPSETID_VIDCAP_CAMERACONTROL, 3).value, 7);
    EXPECT_EQ(camera->StdControl(PROPSETID_VIDCAP_VIDEOPROCAMP, 1).value, -9);
    EXPECT_NE(camera->StdControl(PROPSETID_VIDCAP_CAMERACONTROL, 0).value, 5);
    EXPECT_EQ(capture.Count("<DMFT> restore of CAMERA_PAN refused"), 1u);
}

TEST(ExtendedProperty, HandlerAndAsyncEvent)
{
    // The callbacks are plain functions, so they count in statics; each run starts them afresh.
    static int calls;
    static ULONG completedId;
    calls = 0;
    completedId = 0;
    // The handler runs for the GET even with null data and length 0, and its own S_OK is returned.
    CExtendedProperty p(KSPROPERTYSETID_ExtendedCameraControl, 4, nullptr,
                        [](CExtendedProperty *, KSPROPERTY *, ULONG, void *, ULONG, ULONG *) {
                            ++calls;
                            return S_OK;
                        });
    p.SetCompletion(
        [](REFGUID, ULONG id, void *) {
            completedId = id;
            return S_OK;
        },
        nullptr);
    KSPROPERTY prop{};
    prop.Set = KSPROPERTYSETID_ExtendedCameraControl;
    prop.Id = 4;
    prop.Flags = KSPROPERTY_TYPE_GET;
    ULONG returned = 0;
    EXPECT_EQ(p.HandleProperty(&prop, sizeof(prop), nullptr, 0, &returned), S_OK);
    EXPECT_EQ(calls, 1);
    // The completion is called with the property's id, 4.
    EXPECT_EQ(p.SetAsyncEvent(), S_OK);
    EXPECT_EQ(completedId, 4u);
}
} // namespace
