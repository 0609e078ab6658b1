// The background-blur support checks and vendor commands, and the cover-mode reset's report,
// on a transform started on the simulated camera.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "customize/blur.h"
#include "customize/customerdata.h"
#include "device/vendorcmd.h"
#include "support/registry_log.h"
#include "support/transform_init_fixture.h"

namespace
{

class BlurTest : public TransformInitTest
{
  protected:
    // Runs the base teardown first, then installs null customer data in place of the data Start
    // installed, so it does not reach later tests.
    void TearDown() override
    {
        TransformInitTest::TearDown();
        InstallCustomerData(nullptr);
    }
    // Starts with the wider blur list holding the test code "QX".
    HRESULT Start(sim::SimProfile profile)
    {
        // Copies the default customer data, then puts the test code "QX" and id "RT77" into the
        // wider blur lists before the transform starts.
        auto data = std::make_shared<CustomerData>(DefaultCustomerData());
        data->blurCodesAll = {L"QX"};
        data->blurIdsAll = {L"RT77"};
        InstallCustomerData(data);
        return Initialize(std::move(profile));
    }
    // A fresh transform for the next case.
    void Restart()
    {
        // Drops the current transform and attaches a new CZdDMFT, so each looped case starts
        // fresh.
        ReleaseTransform();
        m_dmft.Attach(new CZdDMFT());
        m_dmft->AddRef();
    }
};

TEST_F(BlurTest, SupportNeedsTheVendorUnitAndItsAnswer)
{
    struct Case {
        const char *name;
        bool vendorUnit;
        bool failRead;
        const wchar_t *vendor, *version;
        bool supported;
    } cases[] = {
        {"code match, state read", true, false, L"TAMSEL", L"QX01", true},
        {"id match, state read", true, false, L"Tamsel", L"RT77A", true},
        {"code match, the read fails", true, true, L"Tamsel", L"QX01", false},
        {"no vendor unit", false, false, L"Tamsel", L"QX01", false},
        {"one character matches nothing", true, false, L"Tamsel", L"Q", false},
        {"another vendor", true, false, L"Other", L"QX01", false},
    };
    for (const Case &c : cases) {
        Restart();
        // Support needs a vendor unit, a successful GET of its data control, the vendor Tamsel in
        // any case, and a version starting with "QX" or "RT77". "Q" alone is shorter than the code
        // and matches nothing.
        ASSERT_EQ(Start(c.vendorUnit ? sim::SimProfile::RgbCamera() : sim::SimProfile::WithoutVendorUnit()), S_OK);
        // Only the next GET of the data control fails, and that read alone turns support off.
        if (c.failRead) m_camera->FailNext(sim::kVendorCmdUnit, VENDOR_CMD_DATA_CTL, KSPROPERTY_TYPE_GET, 1, E_FAIL);
        // Cleared before each call so the check sees only what this call sets.
        m_dmft->m_bBlurControlSupported = 0;
        m_dmft->InitBlurControlList(c.vendor, c.version);
        EXPECT_EQ(m_dmft->m_bBlurControlSupported, c.supported ? 1u : 0u) << c.name;
    }
}

TEST_F(BlurTest, IsSupportBlurControlAsksTheModule)
{
    ASSERT_EQ(Start(sim::SimProfile::RgbCamera()), S_OK);
    EXPECT_TRUE(m_dmft->IsSupportBlurControl());
    // After a failing SET of the command control the answer turns false, so each call asks the
    // module again.
    m_camera->FailNext(sim::kVendorCmdUnit, VENDOR_CMD_COMMAND_CTL, KSPROPERTY_TYPE_SET, 1, E_FAIL);
    EXPECT_FALSE(m_dmft->IsSupportBlurControl());
    Restart();
    ASSERT_EQ(Start(sim::SimProfile::WithoutVendorUnit()), S_OK);
    EXPECT_FALSE(m_dmft->IsSupportBlurControl());
}

// A vendor unit whose data step fails; it notes, when the abort block arrives, whether the
// data-step failure was already logged.
class FailingDataUnit : public ExtUnitBase
{
  public:
    explicit FailingDataUnit(testsupport::RegistryLogCapture *log) : ExtUnitBase(GUID_NULL, &m_gone), m_log(log) {}
    bool IsPresent() const override { return true; }
    HRESULT SetBuffer(ULONG selector, const BYTE *buffer, ULONG) override
    {
        // Every data-step write fails and other writes succeed; a buffer starting with 0xFF counts
        // as the abort block.
        if (selector == VENDOR_CMD_DATA_CTL) return E_FAIL;
        if (buffer[0] == 0xFF) {
            ++aborts;
            // Records whether the data-step failure line was already logged when the abort
            // arrived.
            loggedBeforeAbort = m_log->Count("<DMFT> SetBGSeg SetData fail") != 0;
        }
        return S_OK;
    }
    HRESULT GetBuffer(ULONG selector, BYTE *, ULONG) override
    {
        return selector == VENDOR_CMD_DATA_CTL ? E_FAIL : S_OK;
    }
    int aborts = 0;
    // Starts true, so the test's false check also proves the abort block came.
    bool loggedBeforeAbort = true;

  private:
    std::atomic<int32_t> m_gone{0};
    testsupport::RegistryLogCapture *m_log;
};

TEST(BlurCommands, FailedDataStepSendsTheAbortBeforeItsLogLine)
{
    testsupport::TempRegistry registry;
    SimLockDir locks;
    HANDLE mutex = CreateMutexW(nullptr, FALSE, L"ZdDMFT_test_blur_abort");
    ASSERT_NE(mutex, nullptr);
    for (bool read : {false, true}) {
        testsupport::RegistryLogCapture log;
        FailingDataUnit unit(&log);
        BYTE state = 0;
        // Both the read and the write path must fail with E_FAIL and send exactly one abort. Each
        // must also log the failure only after that abort.
        const HRESULT hr = read ? GetBGSeg(&unit, mutex, &state) : SetBGSeg(&unit, mutex, 1);
        EXPECT_EQ(hr, E_FAIL) << read;
        EXPECT_EQ(unit.aborts, 1) << read;
        EXPECT_FALSE(unit.loggedBeforeAbort) << read;
        EXPECT_TRUE(log.Has("<DMFT> SetBGSeg SetData fail, hr=0x80004005")) << read;
    }
    CloseHandle(mutex);
}

class CoverModeTest : public TransformInitTest
{
};

TEST_F(CoverModeTest, ResetWithoutTheExtendedUnitReportsENoPointer)
{
    sim::SimProfile p = sim::SimProfile::RgbCamera();
    // Removes the extended unit from the simulated camera, so the cover-mode SET has no unit to go
    // to.
    std::erase_if(p.units, [](const sim::SimXu &u) { return u.guid == sim::kExtendedUnit; });
    ASSERT_EQ(Initialize(std::move(p)), S_OK);
    m_dmft->m_bShutterDetect = 1;
    testsupport::RegistryLogCapture log;
    m_dmft->TamselTSPInitFix(nullptr, 0x04F2, 0xB6CB);
    // The missing unit is reported as E_POINTER and never as the 0x80004001 result.
    EXPECT_TRUE(log.Has("<DMFT> set ZDR_EXT_COVER_MODE_CTL result :0x80004003"));
    EXPECT_FALSE(log.Has("<DMFT> set ZDR_EXT_COVER_MODE_CTL result :0x80004001"));
}

TEST_F(CoverModeTest, ResetWithTheExtendedUnitReportsTheUnitsAnswer)
{
    ASSERT_EQ(Initialize(sim::SimProfile::RgbCamera()), S_OK);
    // Shutter detection is switched on before the reset, as in the test above.
    m_dmft->m_bShutterDetect = 1;
    testsupport::RegistryLogCapture log;
    m_dmft->TamselTSPInitFix(nullptr, 0x04F2, 0xB6CB);
    // The simulated unit's cover-mode control takes no SET.
    EXPECT_TRUE(log.Has("<DMFT> set ZDR_EXT_COVER_MODE_CTL result :0x80070490"));
}

} // namespace
