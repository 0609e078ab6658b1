// Extended controls a customer row registers, driven through the transform's IKsControl: the
// extended zoom moves the pan/tilt/zoom processor, and a SET the camera refuses is neither stored
// nor signalled. Also the controller's own faces: the control-name lookup, its short-event report
// and the ECC set-up's trace.
#include <cstdio>
#include <cwchar>
#include <memory>
#include <string>

#include "controls/extendedhandlers.h"
#include "controls_fixture.h"
#include "customize/customerdata.h"
#include "pins/basepin.h"
#include "processing/vp_ptz.h"
#include "support/core_trace.h"

namespace
{

// The controls camera under `vid:pid` with the customer row "customer vid pid cls 0".
class CustomerExtendedTest : public ControlsTest
{
  protected:
    void TearDown() override
    {
        ControlsTest::TearDown();
        InstallCustomerData(nullptr);
    }
    // Builds the customer data from the defaults plus one row for vendor 04F2 and `pid`, then
    // gives the simulated camera the same product id in both its device path and its usbPid so the
    // row matches it. For example, pid 0xB87A with class 1 gives the row "customer 04F2 B87A 1 0"
    // and the path segment PID_B87A.
    HRESULT StartWithRow(uint16_t pid, int customerClass)
    {
        auto data = std::make_shared<CustomerData>(DefaultCustomerData());
        char row[64];
        std::snprintf(row, sizeof(row), "customer 04F2 %04X %d 0\n", unsigned(pid), customerClass);
        ParseCustomerData(row, data.get());
        InstallCustomerData(data);
        sim::SimProfile p = sim::SimProfile::ControlsCamera();
        wchar_t id[32];
        std::swprintf(id, 32, L"PID_%04X", unsigned(pid));
        // The default profile's path must contain PID_B6CB: otherwise find returns npos and
        // replace throws std::out_of_range. Exactly eight characters are swapped, the length of
        // "PID_XXXX", so the rest of the path keeps its place.
        p.devicePath.replace(p.devicePath.find(L"PID_B6CB"), 8, id);
        p.usbPid = pid;
        return Initialize(std::move(p));
    }
    // Returns nullptr when stream 0 has no output pin or when the processor named VP_PTZ is not a
    // VP_PTZ.
    VP_PTZ *Ptz()
    {
        auto pin = GetStreamZeroOutPin(m_dmft.Get());
        return pin ? dynamic_cast<VP_PTZ *>(pin->GetVideoProcessor("VP_PTZ")) : nullptr;
    }
    // A one-shot completion registration for extended control `id`; the handle is the caller's.
    HANDLE RegisterOneShot(ULONG id)
    {
        // An auto-reset event that starts unsignalled, so a zero-timeout wait shows whether a
        // signal came since registration.
        HANDLE handle = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        KSEVENT event{KSEVENTSETID_ExtendedCameraControl, id, KSEVENT_TYPE_ONESHOT};
        KSEVENTDATA data{};
        // A value of 1 selects handle-based notification (KSEVENTF_EVENT_HANDLE), so the
        // controller signals `handle`.
        data.NotificationType = 1;
        data.EventHandle.Event = handle;
        ULONG returned = 0;
        // A failed registration is recorded as a test failure, but the handle is still returned,
        // and the caller must still close it.
        EXPECT_EQ(m_dmft->KsEvent(&event, sizeof(event), &data, sizeof(data), &returned), S_OK);
        return handle;
    }
};

TEST_F(CustomerExtendedTest, ExtendedZoomMovesThePanTiltZoomProcessor)
{
    ASSERT_EQ(StartWithRow(0xB6CB, 1), S_OK); // the QJ class registers the extended zoom
    ASSERT_TRUE(Rgb()->FindProperty(KSPROPERTYSETID_ExtendedCameraControl, KSPROPERTY_CAMERACONTROL_EXTENDED_ZOOM));
    VP_PTZ *ptz = Ptz();
    ASSERT_TRUE(ptz);
    // `zoom` is the processor's zoom after the request, and `on` is whether the processor is
    // enabled.
    struct Case {
        const char *name;
        ULONG value;
        HRESULT hr;
        int32_t zoom;
        bool on;
    } cases[] = {
        {"0x20000 zooms to 118", 0x20000, S_OK, 118, true},
        {"0x8000 is below one step: 100 and off", 0x8000, S_OK, 100, false},
        {"0x200000, the top of the range", 0x200000, S_OK, 400, true},
        {"below the range is refused and changes nothing", 0x0FFF, E_INVALIDARG, 400, true},
    };
    // The cases run in order on one transform, so the refused last case expects the 400 and the
    // enabled state that the third case left behind.
    for (const Case &c : cases) {
        // A 64-byte payload with header flags 0 and the zoom value at offset 48.
        const Ext r = Extended(KSPROPERTY_CAMERACONTROL_EXTENDED_ZOOM, KSPROPERTY_TYPE_SET, 64, 0, c.value, 48);
        EXPECT_EQ(r.hr, c.hr) << c.name;
        EXPECT_EQ(ptz->Zoom(), c.zoom) << c.name;
        EXPECT_EQ(bool(ptz->GetEnableProcess()), c.on) << c.name;
    }
    const Ext get = Extended(KSPROPERTY_CAMERACONTROL_EXTENDED_ZOOM, KSPROPERTY_TYPE_GET, 64);
    EXPECT_EQ(get.hr, S_OK);
    // The GET reads the same offset 48 that the SETs wrote.
    EXPECT_EQ(get.At<ULONGLONG>(48), 0x200000u) << "the last accepted value";
}

TEST_F(CustomerExtendedTest, RefusedSceneAndFlashWritesAreNeitherStoredNorSignalled)
{
    ASSERT_EQ(StartWithRow(0xB6CB, 1), S_OK);
    // Accepted first: scene 0x4 and flash on at 40.
    ASSERT_EQ(Extended(KSPROPERTY_CAMERACONTROL_EXTENDED_SCENEMODE, KSPROPERTY_TYPE_SET, 40, 0x4).hr, S_OK);
    // Flash mode carries header flags 0x1 and its value, 40, at offset 32.
    ASSERT_EQ(Extended(KSPROPERTY_CAMERACONTROL_EXTENDED_FLASHMODE, KSPROPERTY_TYPE_SET, 40, 0x1, 40).hr, S_OK);

    // Registered before the refused SET, so a wrong signal would show on the handle.
    HANDLE sceneDone = RegisterOneShot(KSPROPERTY_CAMERACONTROL_EXTENDED_SCENEMODE);
    // Only the camera's next SET on the scene-mode control fails, so the request below is the one
    // refused.
    m_camera->FailNext(sim::kExtendedUnit, ZDR_EXT_PHOTO_SCENEMODE_CTL, KSPROPERTY_TYPE_SET, 1, E_FAIL);
    EXPECT_EQ(Extended(KSPROPERTY_CAMERACONTROL_EXTENDED_SCENEMODE, KSPROPERTY_TYPE_SET, 40, 0x8).hr, E_FAIL);
    EXPECT_EQ(WaitForSingleObject(sceneDone, 0), DWORD(WAIT_TIMEOUT)) << "a refused scene is not signalled";
    // The stored flags keep the accepted 0x4, not the refused 0x8.
    EXPECT_EQ(m_dmft->m_extSceneFlags, 0x4u);
    EXPECT_EQ(m_camera->XuValue(sim::kExtendedUnit, ZDR_EXT_PHOTO_SCENEMODE_CTL)[0], 0x8) << "0x4 << 1 stays";
    CloseHandle(sceneDone);

    m_camera->FailNext(sim::kExtendedUnit, ZDR_EXT_LED_FLASH_CTL, KSPROPERTY_TYPE_SET, 1, E_FAIL);
    EXPECT_EQ(Extended(KSPROPERTY_CAMERACONTROL_EXTENDED_FLASHMODE, KSPROPERTY_TYPE_SET, 40, 0x4, 80).hr, E_FAIL);
    // The stored flash flags keep the accepted 0x1, not the refused 0x4.
    EXPECT_EQ(m_dmft->m_extFlashFlags, 0x1u);
    const Ext flash = Extended(KSPROPERTY_CAMERACONTROL_EXTENDED_FLASHMODE, KSPROPERTY_TYPE_GET, 40);
    // The refused request carried 80, so reading 40 back shows that the value was not stored
    // either.
    EXPECT_EQ(flash.At<ULONGLONG>(32), 40u) << "the stored flash value is the accepted one";
}

TEST_F(CustomerExtendedTest, RefusedHdrWriteIsNotSaved)
{
    // 04F2:B87A gets the video-HDR control from the set-up; its light switch is chip byte 0x2000014C.
    ASSERT_EQ(StartWithRow(0xB87A, 1), S_OK);
    ASSERT_TRUE(Rgb()->FindProperty(KSPROPERTYSETID_ExtendedCameraControl, KSPROPERTY_CAMERACONTROL_EXTENDED_VIDEOHDR));
    ASSERT_EQ(Extended(KSPROPERTY_CAMERACONTROL_EXTENDED_VIDEOHDR, KSPROPERTY_TYPE_SET, 40, 1).hr, S_OK);
    DWORD saved = 0;
    ASSERT_TRUE(ReadRegistryWord(Key(), L"LightCorrectControl", &saved));
    EXPECT_EQ(saved, 1u);
    // The refusal is injected on the vendor-command unit, since that unit carries this camera's
    // HDR switch.
    m_camera->FailNext(sim::kVendorCmdUnit, VENDOR_CMD_COMMAND_CTL, KSPROPERTY_TYPE_SET, 1, E_FAIL);
    EXPECT_EQ(Extended(KSPROPERTY_CAMERACONTROL_EXTENDED_VIDEOHDR, KSPROPERTY_TYPE_SET, 40, 0).hr, E_FAIL);
    ASSERT_TRUE(ReadRegistryWord(Key(), L"LightCorrectControl", &saved));
    EXPECT_EQ(saved, 1u) << "the chip refused the switch: the saved state stays on";
    // The in-memory light state agrees with the saved one.
    EXPECT_EQ(m_dmft->m_lightCorrectState.load(), 1);
}

// EXPECT_EQ on two const wchar_t pointers compares addresses, so both lookups must return the very
// same table entry. Selectors 0, 31 and 32 fall outside the named range and get the unknown name.
TEST(ControlNames, ComeFromTheUnitsNameTable)
{
    struct Case {
        ULONG selector;
        const wchar_t *name;
    } cases[] = {
        {0, L"Unk_ZdxExt_PropId"},         {1, L"ZDR_EXT_ISP_SPECIAL_EFFECT_CTL"},
        {15, L"ZDR_EXT_not_used_0x0F"},    {16, L"ZDR_EXT_not_used_0x10"},
        {17, L"ZDR_EXT_not_used_0x11"},    {18, L"ZDR_EXT_not_used_0x12"},
        {30, L"ZDR_EXT_IQ_PARAMETER_CTL"}, {31, L"Unk_ZdxExt_PropId"},
        {32, L"Unk_ZdxExt_PropId"},
    };
    for (const Case &c : cases) {
        EXPECT_STREQ(GetZdrExtControlName(c.selector), c.name) << c.selector;
        EXPECT_EQ(GetZdrExtControlName(c.selector), ExtControlName(c.selector)) << "one table";
    }
}

TEST_F(CustomerExtendedTest, ShortEventIsReportedUnderTheControllersName)
{
    ASSERT_EQ(StartWithRow(0xB6CB, 1), S_OK);
    ScopedDmftTrace trace;
    KSEVENT event{KSEVENTSETID_ExtendedCameraControl, KSPROPERTY_CAMERACONTROL_EXTENDED_ZOOM, KSEVENT_TYPE_ONESHOT};
    KSEVENTDATA data{};
    ULONG returned = 0;
    // The transform answers a short event itself, so the controller's own answer is asked directly.
    EXPECT_EQ(Rgb()->KsEvent(&event, 16, &data, sizeof(data), &returned), HRESULT_FROM_WIN32(ERROR_MORE_DATA));
    EXPECT_EQ(returned, sizeof(KSEVENT));
    // The same short request with no `returned` pointer is rejected as an invalid argument
    // instead.
    EXPECT_EQ(Rgb()->KsEvent(&event, 16, &data, sizeof(data), nullptr), E_INVALIDARG);
    std::vector<std::string> failed, null;
    // rfind with position 0 tests for a prefix. 0x800700EA is HRESULT_FROM_WIN32(ERROR_MORE_DATA)
    // and 0x80070057 is E_INVALIDARG, so each call above must trace exactly one line under the
    // controller's name.
    for (const std::string &l : trace.Lines()) {
        if (l.rfind("<DMFT> BaseController ", 0) != 0) continue;
        if (l.find(": failed error hr = 0x800700EA") != std::string::npos) failed.push_back(l);
        if (l.find(": nullptr error hr = 0x80070057") != std::string::npos) null.push_back(l);
    }
    EXPECT_EQ(failed.size(), 1u);
    EXPECT_EQ(null.size(), 1u);
    // Neither rejected call left a registration behind.
    EXPECT_EQ(Rgb()->EventCount(), 0u);
}

TEST_F(CustomerExtendedTest, EccCustomizeTracesItsEntryAndExit)
{
    ASSERT_EQ(StartWithRow(0xB6CB, 1), S_OK);
    ScopedDmftTrace trace(TRACE_LEVEL_INFORMATION, TRACE_FLAG_FUNCTION);
    const size_t properties = Rgb()->Properties().size();
    Rgb()->InitECCCustomize();
    // Counts the records with message number `number` whose text names InitECCCustomize; each
    // match adds the bool 1.
    auto named = [&](USHORT number) {
        size_t n = 0;
        for (const auto &r : trace.Records(TraceMsgGuidLogging, number))
            n += r.text.find("RGBController::InitECCCustomize") != std::string::npos;
        return n;
    };
    EXPECT_EQ(named(13), 1u);
    EXPECT_EQ(named(14), 1u);
    // Calling it again leaves the controller's property list the same size.
    EXPECT_EQ(Rgb()->Properties().size(), properties) << "it registers nothing";
}

} // namespace
