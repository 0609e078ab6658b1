// Every road of the white-balance and exposure SETs, once against a camera that takes it and once
// against one that refuses it: a refused SET answers the camera's error and leaves the stored
// state, the saved values, the next GET and the camera's lock as they were.
#include <cmath>
#include <ostream>

#include "controls_fixture.h"
#include "device/extunit.h"

namespace
{

constexpr ULONG kWhiteBalance = 11, kExposure = 12;
constexpr HRESULT kUnitRefusal = HRESULT_FROM_WIN32(ERROR_GEN_FAILURE);

// A camera that takes every road: white balance 0..6500 K in steps of 10, exposure 2^-11..1 s,
// both manual now and able to go auto (the AUTO roads send the value 0).
sim::SimProfile AcceptingCamera()
{
    sim::SimProfile p = sim::SimProfile::ControlsCamera();
    p.procAmp[KSPROPERTY_VIDEOPROCAMP_WHITEBALANCE] = {0, 6500, 10, 4600, 4600, 2, 3};
    p.cameraControl[KSPROPERTY_CAMERACONTROL_EXPOSURE] = {-11, 0, 1, -4, -4, 2, 3};
    return p;
}

struct Road {
    const char *name;
    ULONG id;
    ULONGLONG flags;
    uint32_t mode; // white balance: 1 temperature, 2 preset
    uint32_t value;
    void (*refuse)(sim::SimProfile &); // the change that makes the camera refuse this road
    ULONG refusedLock;                 // or: the unit refuses this lock control's writes
    HRESULT refusal;
};

void WbAutoOnly(sim::SimProfile &p)
{
    p.procAmp[KSPROPERTY_VIDEOPROCAMP_WHITEBALANCE].caps = KSPROPERTY_VIDEOPROCAMP_FLAGS_AUTO;
}
void WbManualOnly(sim::SimProfile &p)
{
    p.procAmp[KSPROPERTY_VIDEOPROCAMP_WHITEBALANCE].caps = KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL;
}
void WbFrom5000K(sim::SimProfile &p) // the stored 4600 K lies below
{
    p.procAmp[KSPROPERTY_VIDEOPROCAMP_WHITEBALANCE].minimum = 5000;
}
void ExposureAutoOnly(sim::SimProfile &p)
{
    p.cameraControl[KSPROPERTY_CAMERACONTROL_EXPOSURE].caps = KSPROPERTY_CAMERACONTROL_FLAGS_AUTO;
}
void ExposureManualOnly(sim::SimProfile &p)
{
    p.cameraControl[KSPROPERTY_CAMERACONTROL_EXPOSURE].caps = KSPROPERTY_CAMERACONTROL_FLAGS_MANUAL;
}
void ExposureUpToEighth(sim::SimProfile &p) // 2^-3 s at most
{
    p.cameraControl[KSPROPERTY_CAMERACONTROL_EXPOSURE].maximum = -3;
}

// A white-balance SET with no mode flag sends nothing to the camera, so nothing can refuse it.
const Road kRoads[] = {
    {"WbManualTemperature", kWhiteBalance, 2, 1, 5000, WbAutoOnly, 0, E_INVALIDARG},
    {"WbManualPreset", kWhiteBalance, 2, 2, 3, WbAutoOnly, 0, E_INVALIDARG},
    {"WbAuto", kWhiteBalance, 1, 1, 0, WbManualOnly, 0, E_INVALIDARG},
    {"WbLockTemperatureRefused", kWhiteBalance, 4, 1, 0, WbFrom5000K, 0, E_INVALIDARG},
    {"WbLockWriteRefused", kWhiteBalance, 4, 1, 0, nullptr, ZDR_EXT_AWB_LOCK_CTL, kUnitRefusal},
    {"ExposureManual", kExposure, 2, 0, 1000000, ExposureAutoOnly, 0, E_INVALIDARG},
    {"ExposureAuto", kExposure, 1, 0, 0, ExposureManualOnly, 0, E_INVALIDARG},
    {"ExposureAutoWithLock", kExposure, 5, 0, 0, ExposureManualOnly, 0, E_INVALIDARG},
    {"ExposureLock", kExposure, 4, 0, 0, nullptr, ZDR_EXT_AE_LOCK_CTL, kUnitRefusal},
    // 5,000,000 (2^-1 s) with no mode flag: sent as a manual value the camera's range refuses.
    {"ExposureNoModeFlag", kExposure, 0, 0, 5000000, ExposureUpToEighth, 0, E_INVALIDARG},
};

void PrintTo(const Road &road, std::ostream *os)
{
    *os << road.name;
}

class ExtendedRoads : public ControlsTest, public testing::WithParamInterface<Road>
{
  protected:
    static constexpr double kExposureBefore = 625000; // 2^-4 s

    HRESULT StartWith(const sim::SimProfile &profile)
    {
        HRESULT hr = Start(profile);
        if (FAILED(hr)) return hr;
        // What an earlier accepted manual SET left behind.
        m_dmft->m_extWhiteBalanceMode = 2;
        m_dmft->m_extWbMode = 1;
        m_dmft->m_extWbTemperature = 4600;
        m_dmft->m_extExposureMode = 2;
        m_dmft->m_extExposureValue = kExposureBefore;
        WriterRegistryQWord(Key(), L"EXT_WB", 2);
        WriterRegistryQWord(Key(), L"EXT_PHOTOMODE", (1ull << 32) | 4600);
        WriterRegistryQWord(Key(), L"EXT_EXPOSURE", 2);
        return S_OK;
    }
    // The road's request, sent once: header, the mode at 32 (white balance), the value at 48.
    Ext Set(const Road &road)
    {
        Ext request;
        request.data.assign(64, 0);
        uint8_t *data = request.data.data();
        ksbuf::Write<ULONG>(data, 64, 0, 1);
        ksbuf::Write<ULONG>(data, 64, 8, 64);
        ksbuf::Write<ULONGLONG>(data, 64, 16, road.flags);
        ksbuf::Write<ULONG>(data, 64, 32, road.mode);
        ksbuf::Write<ULONGLONG>(data, 64, 48, road.value);
        KSPROPERTY p{KSPROPERTYSETID_ExtendedCameraControl, road.id, KSPROPERTY_TYPE_SET};
        request.hr = m_dmft->KsProperty(&p, sizeof(p), data, 64, &request.returned);
        return request;
    }
    ULONGLONG SavedValue(LPCWSTR name) const
    {
        ULONGLONG value = 0;
        EXPECT_TRUE(Saved(name, &value)) << "no saved value";
        return value;
    }
};

class RefusedRoad : public ExtendedRoads
{
};

TEST_P(RefusedRoad, AnswersTheCameraAndChangesNothing)
{
    const Road &road = GetParam();
    sim::SimProfile profile = AcceptingCamera();
    if (road.refuse) road.refuse(profile);
    ASSERT_EQ(StartWith(profile), S_OK);
    if (road.refusedLock)
        m_camera->FailNext(sim::kExtendedUnit, road.refusedLock, KSPROPERTY_TYPE_SET, 2, kUnitRefusal);
    m_dmft->m_bManualExposure = 1;

    EXPECT_EQ(Set(road).hr, road.refusal);

    EXPECT_EQ(m_dmft->m_extWhiteBalanceMode, 2u);
    EXPECT_EQ(m_dmft->m_extWbMode, 1u);
    EXPECT_EQ(m_dmft->m_extWbTemperature, 4600u);
    EXPECT_EQ(m_dmft->m_extExposureMode, 2u);
    EXPECT_EQ(m_dmft->m_extExposureValue, kExposureBefore);
    EXPECT_EQ(m_dmft->m_bManualExposure, 1);
    EXPECT_EQ(SavedValue(L"EXT_WB"), 2u);
    EXPECT_EQ(SavedValue(L"EXT_PHOTOMODE"), (1ull << 32) | 4600);
    EXPECT_EQ(SavedValue(L"EXT_EXPOSURE"), 2u);
    const auto get = Extended(road.id, KSPROPERTY_TYPE_GET, 64);
    ASSERT_EQ(get.hr, S_OK);
    EXPECT_EQ(get.Flags(), 2u);
    EXPECT_EQ(get.At<ULONGLONG>(48), road.id == kWhiteBalance ? 4600u : ULONGLONG(kExposureBefore));
}

INSTANTIATE_TEST_SUITE_P(ExtendedControls, RefusedRoad, testing::ValuesIn(kRoads),
                         [](const testing::TestParamInfo<Road> &road) { return std::string(road.param.name); });

// The roads that release the camera's lock before the camera refuses their mode, tried after an
// accepted LOCK: the refused SET leaves the camera locked, as the stored mode, the saved value and
// the next GET still say.
const Road kFromLock[] = {
    {"WbManualTemperature", kWhiteBalance, 2, 1, 5000, WbAutoOnly, 0, E_INVALIDARG},
    {"WbAuto", kWhiteBalance, 1, 1, 0, WbManualOnly, 0, E_INVALIDARG},
    {"ExposureManual", kExposure, 2, 0, 1000000, ExposureAutoOnly, 0, E_INVALIDARG},
    {"ExposureAuto", kExposure, 1, 0, 0, ExposureManualOnly, 0, E_INVALIDARG},
    {"ExposureNoModeFlag", kExposure, 0, 0, 5000000, ExposureUpToEighth, 0, E_INVALIDARG},
};

class RefusedAfterLock : public ExtendedRoads
{
};

TEST_P(RefusedAfterLock, LeavesTheCameraLocked)
{
    const Road &road = GetParam();
    sim::SimProfile profile = AcceptingCamera();
    road.refuse(profile);
    ASSERT_EQ(StartWith(profile), S_OK);
    const ULONG lockControl = road.id == kWhiteBalance ? ZDR_EXT_AWB_LOCK_CTL : ZDR_EXT_AE_LOCK_CTL;
    const Road lock{"Lock", road.id, 4, 1, 0, nullptr, 0, S_OK};
    ASSERT_EQ(Set(lock).hr, S_OK);
    ASSERT_EQ(m_camera->XuValue(sim::kExtendedUnit, lockControl)[0], 1);

    EXPECT_EQ(Set(road).hr, road.refusal);

    EXPECT_EQ(m_camera->XuValue(sim::kExtendedUnit, lockControl)[0], 1);
    if (road.id == kWhiteBalance) {
        EXPECT_EQ(m_dmft->m_extWhiteBalanceMode, 4u);
        EXPECT_EQ(SavedValue(L"EXT_WB"), 4u);
    } else {
        EXPECT_EQ(m_dmft->m_extExposureMode, 4u);
        EXPECT_EQ(SavedValue(L"EXT_EXPOSURE"), 4u);
    }
    const auto get = Extended(road.id, KSPROPERTY_TYPE_GET, 64);
    ASSERT_EQ(get.hr, S_OK);
    EXPECT_EQ(get.Flags(), 4u);
}

INSTANTIATE_TEST_SUITE_P(ExtendedControls, RefusedAfterLock, testing::ValuesIn(kFromLock),
                         [](const testing::TestParamInfo<Road> &road) { return std::string(road.param.name); });

class AcceptedRoad : public ExtendedRoads
{
};

TEST_P(AcceptedRoad, IsStoredAndSaved)
{
    const Road &road = GetParam();
    ASSERT_EQ(StartWith(AcceptingCamera()), S_OK);

    EXPECT_EQ(Set(road).hr, S_OK);

    if (road.id == kWhiteBalance) {
        EXPECT_EQ(m_dmft->m_extWhiteBalanceMode, road.flags);
        EXPECT_EQ(SavedValue(L"EXT_WB"), road.flags);
        EXPECT_EQ(SavedValue(L"EXT_PHOTOMODE"), (ULONGLONG(road.mode) << 32) | road.value);
    } else {
        EXPECT_EQ(m_dmft->m_extExposureMode, road.flags);
        EXPECT_EQ(SavedValue(L"EXT_EXPOSURE"), road.flags);
        const double step = m_dmft->m_extExposureStep;
        EXPECT_EQ(m_dmft->m_extExposureValue, std::floor(road.value / step) * step);
    }
}

INSTANTIATE_TEST_SUITE_P(ExtendedControls, AcceptedRoad, testing::ValuesIn(kRoads),
                         [](const testing::TestParamInfo<Road> &road) { return std::string(road.param.name); });

} // namespace
