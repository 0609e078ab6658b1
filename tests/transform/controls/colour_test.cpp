// Colour enable (grey mode) reaches the camera through the extended unit's control or the vendor
// commands' chip read-modify-write; a refused mode is not saved and a saved mode comes back at
// the next start. The helpers beside it: privacy enable, mirror/flip, deflicker words.
#include "controls_fixture.h"
#include "device/vendorcmd.h"
#include "support/core_trace.h"

namespace
{

// Class 3 registers the colour-enable control.
constexpr const char *kJapanRow = "customer 04F2 B6CB 3 0\n";

// The controls camera with the extended unit's colour-enable control removed. Colour then has to
// go through the vendor commands or depend on the customer class row.
sim::SimProfile WithoutColourControl()
{
    sim::SimProfile p = sim::SimProfile::ControlsCamera();
    p.Unit(sim::kExtendedUnit)->controls.erase(ZDR_EXT_COLOR_ENABLE_CTL);
    return p;
}

class ColourTest : public ControlsTest
{
  protected:
    // Sends a KS SET of colour enable through the fixture and keeps only the HRESULT. Per the
    // tests, 0 is grey and 1 is colour.
    HRESULT SetColour(LONG value)
    {
        return Standard(PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_COLORENABLE, KSPROPERTY_TYPE_SET, value)
            .hr;
    }
    // Stores the 16-bit version low byte first: 0x4B3C puts 0x3C at 0xFE21 and 0x4B at 0xFE22.
    void SetHwVersion(USHORT version)
    {
        m_camera->Firmware()->SetMemory(0xFE21, BYTE(version));
        m_camera->Firmware()->SetMemory(0xFE22, BYTE(version >> 8));
    }
    // Replaces the transform with a fresh one. The next Start runs with a new object while the
    // saved settings remain, which the restore test relies on.
    void Restart()
    {
        ReleaseTransform();
        m_dmft.Attach(new CZdDMFT());
        m_dmft->AddRef();
    }
};

TEST_F(ColourTest, ExtendedControlTakesTheModeAndOnlyATakenModeIsSaved)
{
    ASSERT_EQ(Start(sim::SimProfile::ControlsCamera(), kJapanRow), S_OK);
    ASSERT_NE(Rgb()->FindProperty(PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_COLORENABLE), nullptr);
    // The command count is taken first, so the check below proves that setting through the unit's
    // control sent no vendor command.
    const uint64_t commands = m_camera->Firmware()->Commands();
    EXPECT_EQ(SetColour(0), S_OK);
    EXPECT_EQ(m_camera->XuValue(sim::kExtendedUnit, ZDR_EXT_COLOR_ENABLE_CTL)[0], 0);
    EXPECT_EQ(m_camera->Firmware()->Commands(), commands) << "the unit's control never takes the vendor road";
    // saved starts at 1, so reading 0 proves the value came from the store.
    ULONGLONG saved = 1;
    EXPECT_TRUE(Saved(L"EXT_COLORENABLE", &saved));
    EXPECT_EQ(saved, 0u);
    // The camera refuses colour: the request fails and grey stays saved.
    m_camera->FailNext(sim::kExtendedUnit, ZDR_EXT_COLOR_ENABLE_CTL, KSPROPERTY_TYPE_SET, 1, E_FAIL);
    EXPECT_EQ(SetColour(1), E_FAIL);
    EXPECT_TRUE(Saved(L"EXT_COLORENABLE", &saved));
    EXPECT_EQ(saved, 0u);
    // The unit still holds grey, and grey is still what is saved.
    EXPECT_EQ(m_camera->XuValue(sim::kExtendedUnit, ZDR_EXT_COLOR_ENABLE_CTL)[0], 0);
}

TEST_F(ColourTest, SavedGreyModeIsRestoredAtTheNextStart)
{
    ASSERT_EQ(Start(sim::SimProfile::ControlsCamera(), kJapanRow), S_OK);
    ASSERT_EQ(SetColour(0), S_OK);
    Restart();
    ASSERT_EQ(Start(sim::SimProfile::ControlsCamera(), kJapanRow), S_OK); // a new camera answers colour (1)
    EXPECT_EQ(m_camera->XuValue(sim::kExtendedUnit, ZDR_EXT_COLOR_ENABLE_CTL)[0], 0);
}

TEST_F(ColourTest, VendorRoadFlipsTheChipBitOfItsHardwareVersion)
{
    struct Case {
        const char *name;
        USHORT version;
        USHORT pid;
        uint32_t address;
        BYTE bit;
    };
    // Each hardware version selects its own register and bit: 0x4A01 uses 0xFD01 and bit 0x04, and
    // 0x4B3C uses 0x8002 and bit 0x10.
    for (const Case c : {Case{"0x4A01: the 0xFD01 road", 0x4A01, 0xB6CB, 0xFD01, 0x04},
                         Case{"0x4B3C: the 0x8002 road", 0x4B3C, 0xB6CB, 0x8002, 0x10}}) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Start(WithoutColourControl(), kJapanRow), S_OK);
        SetHwVersion(c.version);
        // A background of 0x61 makes any change to other bits visible. Grey must yield 0x65 for
        // bit 0x04 and 0x71 for bit 0x10.
        m_camera->Firmware()->SetMemory(c.address, 0x61);
        // 0xFE96 is seeded only to check that it is left alone.
        m_camera->Firmware()->SetMemory(0xFE96, 0x5A);
        ASSERT_EQ(SetColour(0), S_OK);
        // The firmware's sensor effect is 0x81 in grey and back to 0x00 in colour.
        EXPECT_EQ(m_camera->Firmware()->SensorEffect(), 0x81);
        EXPECT_EQ(m_camera->Firmware()->Memory(c.address), BYTE(0x61 | c.bit)) << "only the one bit changes";
        EXPECT_EQ(m_camera->Firmware()->Memory(0xFE96), 0x5A);
        ASSERT_EQ(SetColour(1), S_OK);
        EXPECT_EQ(m_camera->Firmware()->SensorEffect(), 0x00);
        EXPECT_EQ(m_camera->Firmware()->Memory(c.address), 0x61);
        // The simulated firmware recorded no protocol violation across the whole
        // read-modify-write.
        EXPECT_EQ(m_camera->Firmware()->Violations(), 0u) << m_camera->Firmware()->LastViolation();
        // Each case gets a fresh transform before its Start.
        Restart();
    }
}

TEST_F(ColourTest, FailedVendorStepSendsTheAbortAndTheModeIsNotSaved)
{
    ASSERT_EQ(Start(WithoutColourControl(), kJapanRow), S_OK);
    SetHwVersion(0x4B3C);
    m_camera->Firmware()->SetMemory(0x8002, 0x61);
    ULONGLONG saved = 0;
    // Both the presence of a saved value and the value itself are kept, so the check can show the
    // failed step changed neither.
    const bool savedBefore = Saved(L"EXT_COLORENABLE", &saved);
    const uint64_t aborts = m_camera->Firmware()->Aborts();
    // The hardware-version read fails: the road stops after the abort block.
    m_camera->FailNext(sim::kVendorCmdUnit, 11, KSPROPERTY_TYPE_GET, 1, E_FAIL);
    EXPECT_EQ(SetColour(0), E_FAIL);
    // Exactly one abort block is sent, and the register is never written.
    EXPECT_EQ(m_camera->Firmware()->Aborts(), aborts + 1);
    EXPECT_EQ(m_camera->Firmware()->Memory(0x8002), 0x61);
    ULONGLONG after = 0;
    EXPECT_EQ(Saved(L"EXT_COLORENABLE", &after), savedBefore);
    EXPECT_EQ(after, saved);
}

TEST_F(ColourTest, ModuleWithoutEitherRoadRefusesTheMode)
{
    // A profile with no vendor unit and no colour control, so neither road exists.
    sim::SimProfile p = sim::SimProfile::WithoutVendorUnit();
    p.Unit(sim::kExtendedUnit)->controls.erase(ZDR_EXT_COLOR_ENABLE_CTL);
    ASSERT_EQ(Start(p, "customer 30C9 00F7 3 0\n"), S_OK);
    // The property is still exposed even though setting it fails.
    ASSERT_NE(Rgb()->FindProperty(PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_COLORENABLE), nullptr);
    EXPECT_EQ(SetColour(0), E_NOTIMPL);
    EXPECT_FALSE(Saved(L"EXT_COLORENABLE"));
    // Calling SetGrayMode directly refuses the mode the same way.
    EXPECT_EQ(m_dmft->SetGrayMode(1), E_NOTIMPL);
}

TEST_F(ColourTest, ColourEnableSupportByUnitOrByCustomerClass)
{
    struct Case {
        const char *name;
        sim::SimProfile profile;
        const char *rows;
        bool supported;
    };
    // Colour-enable support comes from the unit's control or, without it, from the customer row.
    // Class 1 turns it on; class 3 with the 0x800000 field does not.
    const Case cases[] = {
        {"unit control", sim::SimProfile::ControlsCamera(), "", true},
        {"no control, no row", WithoutColourControl(), "", false},
        {"no control, class 1", WithoutColourControl(), "customer 04F2 B6CB 1 0\n", true},
        {"no control, class 3 with 0x800000", WithoutColourControl(), "customer 04F2 B6CB 3 0x800000\n", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Start(c.profile, c.rows), S_OK);
        EXPECT_EQ(m_dmft->IsSupportColorEnable(), c.supported);
        Restart();
    }
}

TEST_F(ColourTest, ProvidedHelpers)
{
    ASSERT_EQ(Start(), S_OK);
    EXPECT_TRUE(m_dmft->HasManualFlashCapture()); // the controls camera has control 11
    m_dmft->InitMirrorFlip(7);
    // The value 7 is kept as 3.
    EXPECT_EQ(m_dmft->m_mirrorFlip, 3u);
    EXPECT_FALSE(Saved(L"MirrorFlipValue")) << "the initial value is not saved";
    // The header goes to the command control with address 0 and length 1.
    VendorCommandBlock block = MakeVendorCommand(VCMD_CLASS_DEVICE, VCMD_XMEM_READ, 0x1234, 9, 0x4100);
    m_camera->ClearRequests();
    EXPECT_EQ(m_dmft->SendVendorCommandHeader(&block), S_OK);
    // Collects only the requests sent to control 10 of the vendor unit since ClearRequests.
    const auto sent = SimRequestsOn(*m_camera.Get(), sim::kVendorCmdUnit, 10);
    ASSERT_EQ(sent.size(), 1u);
    const std::vector<uint8_t> expected = {0x00, 0xC2, 0, 0, 1, 0, 0, 0};
    // The eight header bytes are compared whole, so a change to any field is caught.
    EXPECT_EQ(sent[0].dataIn, expected);
    // Auto-deflicker words: only with software auto-deflicker, and the change is taken once.
    m_dmft->m_bSwDeflickerOn = 1;
    m_dmft->m_bSwDeflickerRestart = 1;
    m_dmft->m_deviceConfig.SwAutoFlicker = 0;
    // With software auto-deflicker off, the change is not taken and the restart flag stays set.
    // Once it is on, the change is taken and the flag cleared, so it is taken once.
    EXPECT_FALSE(m_dmft->ConsumeAutoDeflickerChange());
    EXPECT_EQ(m_dmft->m_bSwDeflickerRestart.load(), 1u);
    m_dmft->m_deviceConfig.SwAutoFlicker = 1;
    EXPECT_TRUE(m_dmft->ConsumeAutoDeflickerChange());
    EXPECT_EQ(m_dmft->m_bSwDeflickerRestart.load(), 0u);
    m_dmft->m_bSwDeflickerRestart = 1;
    uint32_t changed = 0;
    // TakeAutoDeflicker reports the change through changed when given a pointer. The call with
    // nullptr also returns 1 and clears m_bSwDeflickerOn.
    EXPECT_EQ(m_dmft->TakeAutoDeflicker(false, &changed), 1u);
    EXPECT_EQ(changed, 1u);
    EXPECT_EQ(m_dmft->TakeAutoDeflicker(true, nullptr), 1u);
    EXPECT_EQ(m_dmft->m_bSwDeflickerOn.load(), 0u);
    // Locks write the unit's lock controls.
    const BYTE on = 1;
    EXPECT_EQ(m_dmft->AELockCB(&on), S_OK);
    EXPECT_EQ(m_camera->XuValue(sim::kExtendedUnit, ZDR_EXT_AE_LOCK_CTL)[0], 1);
    // A null value pointer is refused with E_POINTER.
    EXPECT_EQ(m_dmft->AFLockCB(nullptr), E_POINTER);
}

TEST_F(ColourTest, HelpersWithoutTheUnits)
{
    ASSERT_EQ(Start(WithoutColourControl(), ""), S_OK);
    // Both unit pointers are dropped so the helpers run as they would for a camera exposing
    // neither unit.
    m_dmft->m_pVendorCmdUnit.reset();
    m_dmft->m_pExtendedUnit.reset();
    EXPECT_EQ(m_dmft->SetGrayMode(0), E_NOTIMPL);
    EXPECT_FALSE(m_dmft->IsSupportPrivacyEnableCtl());
    EXPECT_FALSE(m_dmft->HasManualFlashCapture());
    VendorCommandBlock block{};
    EXPECT_EQ(m_dmft->SendVendorCommandHeader(&block), E_NOTIMPL);
    const BYTE on = 1;
    // Without the units, the lock callback returns E_POINTER even when given a valid pointer.
    EXPECT_EQ(m_dmft->AWBLockCB(&on), E_POINTER);
}

TEST_F(ColourTest, RotationMirrorAndPrivacyEnableOperationsLogWhatTheyDid)
{
    ASSERT_EQ(Start(), S_OK);
    // Collects the transform's trace lines for as long as it is in scope.
    ScopedDmftTrace trace;
    m_dmft->m_deviceConfig.RotateDegreeValue = 3;
    // With a base of 3, SetRotate(2) returns 1. The trace line below records both values.
    EXPECT_EQ(m_dmft->SetRotate(2), 1u);
    m_dmft->SetMirrorFlip(7);
    ULONGLONG saved = 0;
    EXPECT_TRUE(Saved(L"MirrorFlipValue", &saved));
    EXPECT_EQ(saved, 3u);
    EXPECT_EQ(m_dmft->GetMirrorFlip(), 3u);
    EXPECT_TRUE(m_dmft->IsSupportPrivacyEnableCtl());
    EXPECT_EQ(m_dmft->SetPrivacyEnableCtrl(1), S_OK);
    EXPECT_EQ(m_camera->XuValue(sim::kExtendedUnit, ZDR_EXT_PRIVACY_ENABLE_CTL)[0], 1);
    const auto lines = trace.Lines();
    // Each line is checked for presence anywhere in the trace, not in order.
    for (const char *line : {"<DMFT> Set Rotate value to 2, base value 3.", "<DMFT> Set MirrorFlip value to 3.",
                             "<DMFT> Get MirrorFlip Value 3,ori value 3.", "<DMFT> Support PrivacyEnableCtl.",
                             "<DMFT>SetPrivacyEnableCtrl value is 1 success."})
        EXPECT_NE(std::find(lines.begin(), lines.end(), std::string(line)), lines.end()) << line;
}

} // namespace
