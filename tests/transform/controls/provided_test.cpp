// Operations the library offers and nothing calls: the fixed region handlers and the timed
// extension-unit accesses.
#include "controls_fixture.h"

namespace
{

// Both handlers share one GET size rule and differ only in what they answer to a SET.
TEST(FixedRegionHandlers, SizeRulesAndTheirSetAnswers)
{
    struct Case {
        const char *name;
        HRESULT (*handler)(CExtendedProperty *, KSPROPERTY *, ULONG, void *, ULONG, ULONG *);
        HRESULT setAnswer;
    };
    for (const Case c :
         {Case{"config caps", RoiConfigCapsHandler, E_FAIL}, Case{"ISP control", RoiIspControlHandler, E_NOTIMPL}}) {
        SCOPED_TRACE(c.name);
        KSPROPERTY get{KSPROPERTYSETID_ExtendedCameraControl, 21, KSPROPERTY_TYPE_GET};
        BYTE data[80];
        std::memset(data, 0xCD, sizeof(data));
        ULONG size = 0;
        // With no buffer, the required size of 64 comes back in `size`. 63 bytes is still too
        // short, and data[0] keeps its 0xCD fill.
        EXPECT_EQ(c.handler(nullptr, &get, sizeof(get), nullptr, 0, &size), HRESULT_FROM_WIN32(ERROR_MORE_DATA));
        EXPECT_EQ(size, 64u);
        EXPECT_EQ(c.handler(nullptr, &get, sizeof(get), data, 63, &size), HRESULT_FROM_WIN32(ERROR_MORE_DATA));
        EXPECT_EQ(data[0], 0xCD);
        EXPECT_EQ(c.handler(nullptr, &get, sizeof(get), data, 64, &size), S_OK);
        EXPECT_EQ(size, 40u);
        // The record's own size field at offset 8 matches the 40 bytes reported, even though 64
        // were required.
        EXPECT_EQ(ksbuf::Read<ULONG>(data, 80, 8), 40u);
        EXPECT_EQ(data[40], 0xCD) << "nothing past the 40-byte record";
        KSPROPERTY set{KSPROPERTYSETID_ExtendedCameraControl, 21, KSPROPERTY_TYPE_SET};
        EXPECT_EQ(c.handler(nullptr, &set, sizeof(set), data, 64, &size), c.setAnswer);
    }
}

// Every clock read moves the time on by 6 ms, so each unit access takes longer than 5 ms.
class SlowClock : public platform::Clock
{
  public:
    // Each read first adds the step and then returns the time. With a step of 0 time stands still,
    // so no access looks slow.
    int64_t MonotonicNs() override { return m_ns += m_stepNs; }
    std::atomic<int64_t> m_ns{1'000'000'000'000};
    std::atomic<int64_t> m_stepNs{0};
};

TEST_F(ControlsTest, TimedUnitAccessSkipsTheUnitForAWhileAfterASlowAccess)
{
    ASSERT_EQ(Start(), S_OK);
    SlowClock clock;
    // This clock now decides how long each unit access appears to take.
    platform::SetClock(&clock);
    BYTE value[1] = {1};
    EXPECT_EQ(m_dmft->SetPropertyWA(ZDR_EXT_AE_LOCK_CTL, value, 1), S_OK) << "a quick access";
    EXPECT_EQ(m_camera->XuValue(sim::kExtendedUnit, ZDR_EXT_AE_LOCK_CTL)[0], 1);
    clock.m_stepNs = 6'000'000;
    // After this slow access, SET and GetRangeWA return S_FALSE and send no request to the camera.
    EXPECT_EQ(m_dmft->GetPropertyWA(ZDR_EXT_AE_LOCK_CTL, value, 1), CZdDMFT::kUnitAccessTimedOut);
    clock.m_stepNs = 0;
    m_camera->ClearRequests();
    value[0] = 0;
    EXPECT_EQ(m_dmft->SetPropertyWA(ZDR_EXT_AE_LOCK_CTL, value, 1), S_FALSE);
    BYTE range[4][1];
    EXPECT_EQ(m_dmft->GetRangeWA(ZDR_EXT_AE_LOCK_CTL, range[0], range[1], range[2], range[3], 1), S_FALSE);
    EXPECT_TRUE(m_camera->Requests().empty()) << "the unit is left alone";
    // Moving the clock 3 seconds ahead ends the pause, and the next SET reaches the unit again.
    clock.m_ns += 3'000'000'000;
    EXPECT_EQ(m_dmft->SetPropertyWA(ZDR_EXT_AE_LOCK_CTL, value, 1), S_OK) << "three seconds later";
    EXPECT_EQ(m_camera->XuValue(sim::kExtendedUnit, ZDR_EXT_AE_LOCK_CTL)[0], 0);
}

} // namespace
