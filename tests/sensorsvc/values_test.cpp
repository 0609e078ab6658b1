// Reading keys and values of custom-sensor readings.
#include <cmath>
#include <limits>

#include <support/svc_fixture.h>

using namespace svctest;
using winrt::Windows::Devices::PropertyValue;
using winrt::Windows::Devices::Sensors::Custom::PropertyMap;

namespace
{

// A key is either a bare decimal id, or a braced GUID followed by one space or comma and then the
// id. The id must be the key's whole tail. Digits inside the GUID, a letter before or after, a
// missing separator, a GUID one digit short, an empty tail or an id too large all give -1. Letter
// case in the GUID does not matter.
TEST(SensorValues, PropertyIdsAreMatchedExactly)
{
    const struct {
        std::wstring key;
        int64_t id;
    } cases[] = {
        {L"{A3D2E7C1-5B4F-4E1A-9C3D-7F6B2A1E0D55} 161", 161},
        {L"{a3d2e7c1-5b4f-4e1a-9c3d-7f6b2a1e0d55},162", 162},
        {L"161", 161},
        {L"{A3D2E7C1-5B4F-4E1A-9C3D-7F6B2A1E0D55} 1610", 1610},
        {L"{A3D2E7C1-5B4F-4E1A-9C3D-7F6B2A1E0D55} 16", 16},
        {L"{16100000-5B4F-4E1A-9C3D-7F6B2A1E0D55} 2", 2}, // 161 inside the GUID is not the id
        {L"x161", -1},
        {L"161x", -1},
        {L"{A3D2E7C1-5B4F-4E1A-9C3D-7F6B2A1E0D55}161", -1},
        {L"{A3D2E7C1-5B4F-4E1A-9C3D-7F6B2A1E0D5} 161", -1},
        {L"", -1},
        {L"{A3D2E7C1-5B4F-4E1A-9C3D-7F6B2A1E0D55} ", -1},
        {L"99999999999", -1},
    };
    // The wide key is narrowed char by char only to label a failing row.
    for (const auto &c : cases)
        EXPECT_EQ(PropertyIdOfKey(c.key), c.id) << std::string(c.key.begin(), c.key.end());
}

// Int32 passes as is, UInt32 0xFFFFFFFF reads back as -1, and Int64 counts only inside the int32
// range. Doubles are cut toward zero (120.9 to 120, -5.5 to -5); NaN, the infinities and anything
// past the int32 range give NoValue. A string, Boolean or UInt64 is not converted and yields Value
// holding the start value passed in, 42 here.
TEST(SensorValues, ConversionTable)
{
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const struct {
        PropertyValue value;
        SensorValue result;
        int32_t number;
    } cases[] = {
        {PropertyValue::CreateInt32(-7), SensorValue::Value, -7},
        {PropertyValue::CreateUInt32(0xFFFFFFFFu), SensorValue::Value, -1},
        {PropertyValue::CreateInt64(3), SensorValue::Value, 3},
        {PropertyValue::CreateInt64(-2147483648LL), SensorValue::Value, INT32_MIN},
        {PropertyValue::CreateInt64(4294967299LL), SensorValue::NoValue, 0},
        {PropertyValue::CreateInt64(2147483648LL), SensorValue::NoValue, 0},
        {PropertyValue::CreateDouble(120.9), SensorValue::Value, 120},
        {PropertyValue::CreateDouble(89.99), SensorValue::Value, 89},
        {PropertyValue::CreateDouble(-5.5), SensorValue::Value, -5},
        {PropertyValue::CreateDouble(2147483647.9), SensorValue::Value, INT32_MAX},
        {PropertyValue::CreateDouble(2147483648.0), SensorValue::NoValue, 0},
        {PropertyValue::CreateDouble(-1e300), SensorValue::NoValue, 0},
        {PropertyValue::CreateDouble(nan), SensorValue::NoValue, 0},
        {PropertyValue::CreateDouble(inf), SensorValue::NoValue, 0},
        {PropertyValue::CreateDouble(-inf), SensorValue::NoValue, 0},
        {PropertyValue::CreateString(L"100"), SensorValue::Value, 42}, // another type: the start value
        {PropertyValue::CreateBoolean(true), SensorValue::Value, 42},
        {PropertyValue::CreateUInt64(5), SensorValue::Value, 42},
    };
    int row = 0;
    for (const auto &c : cases) {
        // Each row puts its value under one GUID-form key whose id is 161, the id asked for below.
        PropertyMap map{{L"{A3D2E7C1-5B4F-4E1A-9C3D-7F6B2A1E0D55} 161", c.value}};
        int32_t v = 0;
        EXPECT_EQ(ParseSensorValue(map, 161, 42, &v), c.result) << "row " << row;
        // The number is checked only for Value rows; after NoValue the output is not compared.
        if (c.result == SensorValue::Value) {
            EXPECT_EQ(v, c.number) << "row " << row;
        }
        ++row;
    }
}

// Keys are tried in map order. "162" and "x161" do not match 161, the first "161" gives 1, and the
// second is never read. A map with no matching key reports NoKey rather than NoValue.
TEST(SensorValues, FirstMatchingKeyInMapOrderWins)
{
    PropertyMap map{{L"162", PropertyValue::CreateInt32(100)},
                    {L"x161", PropertyValue::CreateInt32(9)},
                    {L"161", PropertyValue::CreateInt32(1)},
                    {L"161", PropertyValue::CreateInt32(3)}};
    int32_t v = 0;
    EXPECT_EQ(ParseSensorValue(map, 161, 0, &v), SensorValue::Value);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(ParseSensorValue({{L"160", PropertyValue::CreateInt32(1)}}, 161, 0, &v), SensorValue::NoKey);
}

// Angles from 90 to 120 inclusive give mode 1. Everything else gives mode 2, including negatives
// and both int32 extremes.
TEST(SensorValues, HingeModes)
{
    const std::pair<int32_t, int32_t> cases[] = {{90, 1}, {120, 1}, {100, 1},       {89, 2},        {121, 2},
                                                 {-5, 2}, {0, 2},   {INT32_MIN, 2}, {INT32_MAX, 2}, {135, 2}};
    for (auto [angle, mode] : cases)
        EXPECT_EQ(HingeModeOfAngle(angle), mode) << angle;
}

} // namespace
