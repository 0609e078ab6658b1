/*
 * Tests of InitializeTransform on simulated cameras: what a successful start-up binds (vendor and
 * extended units, the camera interfaces, USB and chip ids, pins, the controller, the removal
 * notification), how IR, vendor-less, debug-id, delayed-firmware and DirectShow cameras differ,
 * what it writes to the registry and the camera, and how it fails without a source, on a pin
 * failure, on a second call and after Shutdown. InitTest only adds two readers over the
 * transform's fields. Cases that need a second start call TearDown and SetUp for a fresh
 * transform, because a started transform refuses another start.
 */
#include <algorithm>
#include <memory>

#include <gtest/gtest.h>
#include <platform/devices.h>
#include <platform/mf.h>
#include <platform/sysfacts.h>
#include <sim/camera.h>
#include <wrl/client.h>

#include "core/ZdDMFT.h"
#include "controls/controller.h"
#include "runtime/registry.h"
#include "support/registry_fixture.h"
#include "support/registry_log.h"
#include "support/sim_fixture.h"
#include "support/transform_init_fixture.h"

using Microsoft::WRL::ComPtr;

namespace
{

class InitTest : public TransformInitTest
{
  protected:
    // Reads the "ERROR" word from the camera's save key, and gives 0xDEADBEEF when there is no key
    // or no such word, so a test expecting 0 or 1 fails on a missing value too.
    DWORD ErrorValue() const
    {
        DWORD value = 0xDEADBEEF;
        if (!m_dmft->m_hSavePropertyKey || !ReadRegistryWord(m_dmft->m_hSavePropertyKey, L"ERROR", &value))
            return 0xDEADBEEF;
        return value;
    }
    // A borrowed pointer: m_pController keeps ownership, and it is null whenever the start-up made
    // no controller.
    BaseController *Controller() const { return m_dmft->m_pController.get(); }
};

TEST_F(InitTest, ColourCameraIsBoundIdentifiedAndGetsPinsKeysAndController)
{
    const sim::SimProfile profile = sim::SimProfile::RgbCamera();
    ASSERT_EQ(Initialize(profile), S_OK);

    EXPECT_TRUE(m_dmft->m_pVendorCmdUnit && m_dmft->m_pVendorCmdUnit->IsPresent());
    EXPECT_TRUE(m_dmft->m_pExtendedUnit && m_dmft->m_pExtendedUnit->IsPresent());
    EXPECT_NE(m_dmft->m_spVideoProcAmp.Get(), nullptr);
    EXPECT_NE(m_dmft->m_spCameraControl.Get(), nullptr);
    EXPECT_EQ(m_dmft->m_dwVID, profile.usbVid);
    EXPECT_EQ(m_dmft->m_dwPID, profile.usbPid);
    EXPECT_EQ(m_dmft->ChipIdentity().icVid, profile.chipVid);
    EXPECT_EQ(m_dmft->ChipIdentity().icPid, profile.chipPid);
    EXPECT_EQ(m_dmft->ChipIdentity().fwRev, profile.fwRev);
    EXPECT_EQ(m_dmft->ChipIdentity().fwRev2, profile.fwRev2);
    EXPECT_EQ(m_dmft->m_pwszSymbolicLink, profile.devicePath);
    EXPECT_NE(m_dmft->m_hVendorCmdMutex, nullptr);
    // The state the transform holds after a completed start-up.
    EXPECT_EQ(m_dmft->m_dmftState, 1u);
    ASSERT_NE(m_dmft->m_roiIspRecord, nullptr);
    EXPECT_EQ(m_dmft->m_roiIspRecord->size, 16u);
    EXPECT_EQ(m_dmft->m_bIsIRCamera, 0);
    EXPECT_EQ(m_dmft->m_pIRCam, nullptr);
    EXPECT_EQ(ErrorValue(), 0u);
    // No device node for the camera: no removal notification.
    EXPECT_EQ(m_dmft->m_hDeviceNotify, nullptr);

    // Pins mirror the source: preview and still, each offering formats.
    EXPECT_EQ(m_dmft->m_outputPins.size(), 2u);
    EXPECT_EQ(m_dmft->m_inputStreamCount, 2u);
    EXPECT_EQ(m_dmft->m_outputStreamCount, 2u);
    ComPtr<IMFMediaType> type;
    // Index 0 of pin 0 must answer, so the first output pin offers at least one type.
    EXPECT_EQ(m_dmft->GetOutputAvailableType(0, 0, type.GetAddressOf()), S_OK);

    auto *controller = dynamic_cast<RGBController *>(Controller());
    ASSERT_NE(controller, nullptr);
    EXPECT_NE(controller->SaveKey(), nullptr) << "the controller opens the camera's keys from the device path";
    EXPECT_EQ(controller->m_pExtendedUnit, m_dmft->m_pExtendedUnit.get());
    EXPECT_EQ(controller->m_vid, profile.usbVid);
    EXPECT_EQ(controller->m_icPid, profile.chipPid);
    EXPECT_FALSE(controller->Properties().empty()) << "the start-up registered the camera's controls";
    // Requests the controller does not own go on to the driver.
    KSPROPERTY foreign{PROPSETID_VIDCAP_VIDEOCONTROL, 7, KSPROPERTY_TYPE_GET};
    EXPECT_EQ(controller->KsProperty(&foreign, sizeof(foreign), nullptr, 0, nullptr), NotHandledResult);
}

TEST_F(InitTest, DeviceRemovalIsHeardThroughTheInstanceNotification)
{
    const std::wstring instance = L"USB\\VID_04F2&PID_B6CB&MI_00\\6&2B8F1234&0&0000";
    // The device node must exist before the start-up so that it can register for the instance's
    // events; without it m_hDeviceNotify stays null, as in the first test.
    ASSERT_EQ(platform::AddDeviceNode(instance), ERROR_SUCCESS);
    ASSERT_EQ(Initialize(sim::SimProfile::RgbCamera()), S_OK);
    ASSERT_NE(m_dmft->m_hDeviceNotify, nullptr);
    EXPECT_EQ(m_dmft->m_bDeviceGone.load(), 0);
    // The event reaches one registration, and the transform's callback sets m_bDeviceGone.
    EXPECT_EQ(platform::FireDeviceInstanceEvent(instance, CM_NOTIFY_ACTION_DEVICEINSTANCEREMOVED), 1);
    EXPECT_EQ(m_dmft->m_bDeviceGone.load(), 1);
}

TEST_F(InitTest, IrCameraGetsItsCameraObjectIrControllerAndOnlyStreamZero)
{
    ASSERT_EQ(Initialize(IrProfile()), S_OK);
    EXPECT_EQ(m_dmft->m_bIsIRCamera, 1);
    ASSERT_NE(m_dmft->m_pIRCam, nullptr);
    // The IR camera object gets the transform's own unit objects; the pointers are equal, so they
    // are not separate copies.
    EXPECT_EQ(m_dmft->m_pIRCam->m_pVendorCmdUnit, m_dmft->m_pVendorCmdUnit.get());
    EXPECT_EQ(m_dmft->m_pIRCam->m_pExtendedUnit, m_dmft->m_pExtendedUnit.get());
    // Only stream zero becomes an output pin, against two for the colour camera.
    EXPECT_EQ(m_dmft->m_outputPins.size(), 1u);
    ASSERT_NE(Controller(), nullptr);
    EXPECT_NE(dynamic_cast<IRController *>(Controller()), nullptr);
    EXPECT_EQ(ErrorValue(), 0u);
}

TEST_F(InitTest, CameraWithoutVendorUnitGetsTheStandInAndStillInitialises)
{
    ASSERT_EQ(Initialize(sim::SimProfile::WithoutVendorUnit()), S_OK);
    // The unit pointer is set even without the vendor unit, and IsPresent tells whether the camera
    // has it.
    ASSERT_NE(m_dmft->m_pVendorCmdUnit, nullptr);
    EXPECT_FALSE(m_dmft->m_pVendorCmdUnit->IsPresent());
    EXPECT_TRUE(m_dmft->m_pExtendedUnit->IsPresent());
    // No firmware information without the vendor channel.
    EXPECT_EQ(m_dmft->ChipIdentity().icVid, 0);
    EXPECT_EQ(m_dmft->ChipIdentity().fwRev, 0);
    EXPECT_FALSE(m_dmft->m_outputPins.empty());
    EXPECT_EQ(ErrorValue(), 0u);
}

TEST_F(InitTest, DebugHardwareIdReplacesTheIdsInTheDevicePath)
{
    // The debug VID and PID are read from the machine key before the ids are taken from the device
    // path.
    testsupport::TempRegistry::SetDword(HKEY_LOCAL_MACHINE, ZDR_DEBUG_KEY, L"VID", 0x1234);
    testsupport::TempRegistry::SetDword(HKEY_LOCAL_MACHINE, ZDR_DEBUG_KEY, L"PID", 0xABCD);
    ASSERT_EQ(Initialize(sim::SimProfile::RgbCamera()), S_OK);
    EXPECT_EQ(m_dmft->m_dwVID, 0x1234);
    EXPECT_EQ(m_dmft->m_dwPID, 0xABCD);
    // 0x1234 and 0xABCD appear in the path as VID_1234&PID_ABCD, with four upper-case hex digits
    // each.
    EXPECT_NE(m_dmft->m_pwszSymbolicLink.find(L"VID_1234&PID_ABCD"), std::wstring::npos);
    ASSERT_NE(Controller(), nullptr);
    // The controller is handed the rewritten path, not the camera's own.
    EXPECT_NE(LastDevicePath().find(L"VID_1234&PID_ABCD"), std::wstring::npos);
}

TEST_F(InitTest, DirectShowCategoryInThePathMarksADirectShowApplication)
{
    const struct {
        const wchar_t *category;
        int32_t dshow;
    } cases[] = {{L"{65E8773D-8F56-11D0-A3B9-00A0C9223196}", 1}, {L"{E5323777-F976-4F5B-9B55-B94699C46E44}", 0}};
    for (const auto &c : cases) {
        TearDown();
        SetUp();
        sim::SimProfile p = sim::SimProfile::RgbCamera();
        p.devicePath =
            std::wstring(L"\\\\?\\USB#VID_04F2&PID_B6CB&MI_00#6&2B8F1234&0&0000#") + c.category + L"\\GLOBAL";
        ASSERT_EQ(Initialize(p), S_OK);
        EXPECT_EQ(m_dmft->m_bIsDShowApp, c.dshow);
    }
}

TEST_F(InitTest, LowerCaseDevicePathStillReachesTheCategoryInterfaces)
{
    // The usual symbolic link is lower case; the category interfaces are found in the upper-cased path.
    const std::wstring lower = L"\\\\?\\usb#vid_04f2&pid_b6cb&mi_00#6&2b8f1234&0&0000#"
                               L"{e5323777-f976-4f5b-9b55-b94699c46e44}\\global";
    const std::wstring category = L"\\\\?\\USB#VID_04F2&PID_B6CB&MI_00#6&2B8F1234&0&0000#"
                                  L"{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\GLOBAL";
    // Both interfaces must exist: the category one is reached from the lower-case link by
    // upper-casing its instance part.
    ASSERT_EQ(platform::AddDeviceInterface(lower), ERROR_SUCCESS);
    ASSERT_EQ(platform::AddDeviceInterface(category), ERROR_SUCCESS);
    std::wstring categoryKey;
    ASSERT_TRUE(platform::DeviceInterfaceKeyPath(category, &categoryKey));
    categoryKey += L"\\Device Parameters";
    // The seeded 7 differs from the expected value, so the check shows the start-up overwrote it.
    testsupport::TempRegistry::SetDword(HKEY_LOCAL_MACHINE, categoryKey.c_str(), L"FSColorInfoOverride", 7);

    sim::SimProfile p = sim::SimProfile::RgbCamera();
    p.devicePath = lower;
    m_dmft->m_osBuildNumber = 26100; // a build that writes the override
    ASSERT_EQ(Initialize(p), S_OK);
    EXPECT_EQ(testsupport::TempRegistry::GetDword(HKEY_LOCAL_MACHINE, categoryKey.c_str(), L"FSColorInfoOverride"),
              0x01050102u);
}

TEST_F(InitTest, DelayedFirmwareModuleReadsNoChipIdentity)
{
    sim::SimProfile p = sim::SimProfile::RgbCamera();
    // Only the path changes: m_dwPID follows the PID in the device path, and this PID skips the
    // chip identity read.
    p.devicePath = L"\\\\?\\USB#VID_04F2&PID_B83C&MI_00#6&2B8F1234&0&0000#{E5323777-F976-4F5B-9B55-B94699C46E44}"
                   L"\\GLOBAL";
    ASSERT_EQ(Initialize(p), S_OK);
    EXPECT_EQ(m_dmft->m_dwPID, 0xB83C);
    EXPECT_EQ(m_dmft->ChipIdentity().icVid, 0);
    EXPECT_EQ(m_dmft->ChipIdentity().icPid, 0);
}

TEST_F(InitTest, WithoutSourceTheResultIsUnexpectedAndNoKeyIsOpened)
{
    // A null store, and a store without the connected filter.
    EXPECT_EQ(m_dmft->InitializeTransform(nullptr), E_UNEXPECTED);
    EXPECT_EQ(m_dmft->m_hSavePropertyKey, nullptr);

    TearDown();
    SetUp();
    ComPtr<IMFAttributes> empty;
    // A store that can hold one item but holds none, so it has no connected filter.
    ASSERT_EQ(MFCreateAttributes(empty.GetAddressOf(), 1), S_OK);
    EXPECT_EQ(m_dmft->InitializeTransform(empty.Get()), E_UNEXPECTED);
    EXPECT_EQ(m_dmft->m_spSourceTransform.Get(), nullptr);
    EXPECT_EQ(m_dmft->m_hSavePropertyKey, nullptr);
    EXPECT_EQ(m_dmft->m_pController, nullptr);
}

TEST_F(InitTest, PinFailureLosesTheSourceAndMarksTheCameraKey)
{
    sim::SimProfile p = sim::SimProfile::RgbCamera();
    // A stream with no formats makes the pin build fail after the save key is open, so the failure
    // can still be written to ERROR.
    p.streams[0].formats.clear();
    EXPECT_EQ(Initialize(p), E_UNEXPECTED);
    EXPECT_EQ(m_dmft->m_spSourceTransform.Get(), nullptr);
    ASSERT_NE(m_dmft->m_hSavePropertyKey, nullptr);
    // ERROR is 1 here and 0 after a successful start.
    EXPECT_EQ(ErrorValue(), 1u);
    EXPECT_TRUE(m_dmft->m_outputPins.empty());
}

TEST_F(InitTest, DisplayPanelTypeGoesToTheVisTorbControl)
{
    const std::wstring display = L"SYSTEM\\CurrentControlSet\\Enum\\DISPLAY";
    // A value unlike the control's default {0, 0}, so any write at all shows up.
    const std::vector<uint8_t> untouched = {0xAA, 0xBB};
    struct Case {
        const char *name;
        std::vector<const wchar_t *> displays; // in enumeration order
        std::vector<uint8_t> control;          // control 26 afterwards
    } cases[] = {
        {"the first maker match is written", {L"AAA0001", L"BQRV1234", L"CQRV5678"}, {0x34, 0x12}},
        {"no hex digit: nothing written", {L"BQRV", L"CQRV5678"}, untouched},
        {"no hex digit before a letter: nothing written", {L"BQRVXYZ"}, untouched},
        {"a long run is cut at four digits", {L"BQRV12345678"}, {0x34, 0x12}},
        {"fewer digits are taken as they are", {L"BQRV7"}, {0x07, 0x00}},
        {"no maker match: nothing written", {L"AAA0001"}, untouched},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        // This registry lives only for one case, so no display key leaks into the next. It is made
        // after TearDown and before SetUp, so the new transform starts under it.
        testsupport::TempRegistry registry;
        SetUp();
        for (const wchar_t *name : c.displays)
            testsupport::TempRegistry::SetDword(HKEY_LOCAL_MACHINE, (display + L"\\" + name).c_str(), L"x", 1);
        sim::SimProfile p = sim::SimProfile::RgbCamera();
        sim::SimXuControl vistorb;
        vistorb.length = 2;
        vistorb.value = untouched;
        vistorb.minimum = {0, 0};
        vistorb.maximum = {0xFF, 0xFF};
        vistorb.step = {1, 0};
        vistorb.def = {0, 0};
        // Control 26 of the extended unit, two bytes wide, where the panel value is written low
        // byte first: BQRV1234 gives 0x1234, stored as {0x34, 0x12}.
        p.Unit(sim::kExtendedUnit)->controls[26] = vistorb;
        ASSERT_EQ(Initialize(p), S_OK);
        // Other worked cases: BQRV12345678 keeps its first four digits, 0x1234; BQRV7 gives
        // 0x0007, {0x07, 0x00}.
        EXPECT_EQ(m_camera->XuValue(sim::kExtendedUnit, 26), c.control);
        TearDown(); // the transform lets go of this store before it goes
        SetUp();
    }
}

TEST_F(InitTest, MissingDisplayKeyIsLoggedWithSingleBackslashes)
{
    testsupport::RegistryLogCapture log;
    ASSERT_EQ(Initialize(sim::SimProfile::RgbCamera()), S_OK);
    // The C++ literal holds one backslash between names, so the log shows the path as it is, not
    // escaped.
    EXPECT_TRUE(log.Has("<DMFT>  open SYSTEM\\CurrentControlSet\\Enum\\DISPLAY key fail"));
}

TEST_F(InitTest, SecondInitialisationIsRefusedAndChangesNothing)
{
    ASSERT_EQ(Initialize(sim::SimProfile::RgbCamera()), S_OK);
    // Raw values taken before the second call, so a rebuilt controller, key or mutex would show as
    // a changed pointer or handle.
    BaseController *controller = m_dmft->m_pController.get();
    HKEY key = m_dmft->m_hSavePropertyKey.Get();
    HANDLE mutex = m_dmft->m_hVendorCmdMutex.Get();
    ComPtr<IMFAttributes> attributes;
    ASSERT_EQ(m_camera->CreateTransformAttributes(attributes.GetAddressOf()), S_OK);
    // The refused call must leave every field as it was, pins included.
    EXPECT_EQ(m_dmft->InitializeTransform(attributes.Get()), MF_E_INVALIDREQUEST);
    EXPECT_EQ(m_dmft->m_pController.get(), controller);
    EXPECT_EQ(m_dmft->m_hSavePropertyKey.Get(), key);
    EXPECT_EQ(m_dmft->m_hVendorCmdMutex.Get(), mutex);
    EXPECT_EQ(m_dmft->m_outputPins.size(), 2u);
}

TEST_F(InitTest, AfterShutdownInitialisationAnswersShutdown)
{
    // The camera exists only to provide attributes; the transform is shut down before it ever
    // starts.
    m_camera = sim::SimCamera::Create(sim::SimProfile::RgbCamera());
    ComPtr<IMFAttributes> attributes;
    ASSERT_EQ(m_camera->CreateTransformAttributes(attributes.GetAddressOf()), S_OK);
    ASSERT_EQ(m_dmft->Shutdown(), S_OK);
    EXPECT_EQ(m_dmft->InitializeTransform(attributes.Get()), MF_E_SHUTDOWN);
    EXPECT_EQ(m_dmft->m_spSourceTransform.Get(), nullptr);
    // Nothing is bound after the refused start: no source and no pins.
    EXPECT_TRUE(m_dmft->m_outputPins.empty());
}

} // namespace
