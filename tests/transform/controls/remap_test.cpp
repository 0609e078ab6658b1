// The range-remapping property over a device range, at the range edges.
#include "controls_fixture.h"
#include "support/mf_fakes.h"

namespace
{

class RemapTest : public ::testing::Test
{
  protected:
    // The device's brightness range is -64 to 64 with step 1 and default 7. The application sees 0
    // to 100 with default 50 and step 1, given in PropertyRange order: minimum, maximum, default,
    // step.
    void SetUp() override { Make(-64, 64, 1, 7, {0, 100, 50, 1}); }
    void Make(LONG mn, LONG mx, LONG step, LONG def, PropertyRange app)
    {
        sim::SimProfile p = sim::SimProfile::RgbCamera();
        p.procAmp[KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS] = {mn, mx, step, def, def, 2, 2};
        m_camera = sim::SimCamera::Create(p);
        // The camera is created from the changed profile first, so the property sees this range.
        // Make can be called again to rebuild both.
        m_property =
            std::make_unique<CLegacyPropertyRemap>(PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS,
                                                   nullptr, static_cast<IKsControl *>(m_camera.Get()), app);
        m_property->Init(nullptr, nullptr);
    }
    HRESULT Request(ULONG flags, void *data, ULONG size)
    {
        KSPROPERTY p{PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, flags};
        ULONG returned = 0;
        return m_property->HandleProperty(&p, sizeof(p), data, size, &returned);
    }
    Microsoft::WRL::ComPtr<sim::SimCamera> m_camera;
    std::unique_ptr<CLegacyPropertyRemap> m_property;
};

TEST_F(RemapTest, DeviceRangeIsReadAtConstruction)
{
    EXPECT_EQ(m_property->DeviceMinimum(), -64);
    EXPECT_EQ(m_property->DeviceMaximum(), 64);
    EXPECT_EQ(m_property->DeviceDefault(), 7);
}

TEST_F(RemapTest, MappingAtTheEdges)
{
    struct Case {
        LONGLONG device, app;
    };
    // The expectations fit app = appMin + (device - deviceMin) x 100 / 128 with the remainder
    // dropped. For example, 0 gives 64 x 100 / 128 = 50, and -63 gives 100 / 128, which drops to
    // 0.
    for (const Case c : {Case{0, 50}, Case{-64, 0}, Case{64, 100}, Case{-63, 0}})
        EXPECT_EQ(m_property->MapToApp(c.device), c.app) << c.device;
    // The reverse mapping is device = -64 + app x 128 / 100, so 50 gives 0 and 100 gives 64.
    for (const Case c : {Case{64, 100}, Case{0, 50}, Case{-64, 0}})
        EXPECT_EQ(m_property->MapToDevice(c.app), c.device) << c.app;
}

TEST_F(RemapTest, RequestsGoToTheDeviceMapped)
{
    KSPROPERTY_VIDEOPROCAMP_S s{};
    s.Value = 100;
    EXPECT_EQ(Request(KSPROPERTY_TYPE_SET, &s, sizeof(s)), S_OK);
    // App value 100 is the top of 0 to 100, so the device receives its maximum, 64.
    EXPECT_EQ(m_camera->StdControl(PROPSETID_VIDCAP_VIDEOPROCAMP, 0).value, 64);
    EXPECT_EQ(Request(KSPROPERTY_TYPE_GET, &s, sizeof(s)), S_OK);
    EXPECT_EQ(s.Value, 100);
    BYTE basic[72] = {};
    EXPECT_EQ(Request(KSPROPERTY_TYPE_BASICSUPPORT, basic, sizeof(basic)), S_OK);
    // The stepping range sits at offsets 56 (step), 64 (minimum) and 68 (maximum) of the 72-byte
    // reply, and its bounds are the app range.
    EXPECT_EQ(ksbuf::Read<LONG>(basic, 72, 64), 0);
    EXPECT_EQ(ksbuf::Read<LONG>(basic, 72, 68), 100);
    EXPECT_EQ(ksbuf::Read<ULONG>(basic, 72, 56), 1u) << "100 x 1 / 128 rounds to 0, answered as 1";
    BYTE defaults[60] = {};
    EXPECT_EQ(Request(KSPROPERTY_TYPE_DEFAULTVALUES, defaults, sizeof(defaults)), S_OK);
    // The default is the app default 50, not the device default 7 mapped.
    EXPECT_EQ(ksbuf::Read<LONG>(defaults, 60, 56), 50);
    // A SET too short for the payload reaches the device unmapped (and the device refuses it).
    BYTE shortSet[39] = {};
    EXPECT_NE(Request(KSPROPERTY_TYPE_SET, shortSet, sizeof(shortSet)), S_OK);
    // A device failure is returned with the buffer as the device left it.
    m_camera->FailNext(PROPSETID_VIDCAP_VIDEOPROCAMP, 0, KSPROPERTY_TYPE_GET, 1, E_FAIL);
    s.Value = 12345;
    // FailNext makes the next brightness GET fail once.
    EXPECT_EQ(Request(KSPROPERTY_TYPE_GET, &s, sizeof(s)), E_FAIL);
    EXPECT_EQ(s.Value, 12345);
}

TEST_F(RemapTest, NarrowDeviceRangeTruncatesTowardZero)
{
    // Device 0 to 3 maps onto app -10 to 10, so 1 gives -10 + 20 / 3 = -10 + 6 = -4.
    Make(0, 3, 1, 0, {-10, 10, 0, 1});
    EXPECT_EQ(m_property->MapToApp(1), -4);
}

TEST_F(RemapTest, EmptyRangesPassTheValueThrough)
{
    // A one-point device range, or a one-point app range, leaves nothing to scale, so the value
    // passes through unchanged.
    Make(5, 5, 1, 5, {0, 100, 50, 1});
    EXPECT_EQ(m_property->MapToApp(77), 77);
    Make(-64, 64, 1, 0, {10, 10, 10, 1});
    EXPECT_EQ(m_property->MapToDevice(3), 3);
}

// A device whose range answer is a plain range (members flag 1): step, minimum and maximum as
// three consecutive values.
class PlainRangeDevice : public CStackObject<IKsControl>
{
  public:
    STDMETHODIMP KsProperty(PKSPROPERTY property, ULONG, LPVOID data, ULONG dataLength, ULONG *returned) override
    {
        // Offsets 56, 60 and 64 follow the 40-byte description and its 16-byte members header.
        // Only 68 bytes are reported, so the 999 written at offset 68 lies outside the reply.
        BYTE *b = static_cast<BYTE *>(data);
        if (property->Flags & KSPROPERTY_TYPE_BASICSUPPORT) {
            if (dataLength < 68) return HRESULT_FROM_WIN32(ERROR_MORE_DATA);
            std::memset(b, 0, dataLength);
            ksbuf::Write<ULONG>(b, dataLength, 40, KSPROPERTY_MEMBER_RANGES);
            ksbuf::Write<ULONG>(b, dataLength, 56, 2);  // step
            ksbuf::Write<LONG>(b, dataLength, 60, -64); // minimum
            ksbuf::Write<LONG>(b, dataLength, 64, 64);  // maximum
            ksbuf::Write<LONG>(b, dataLength, 68, 999); // past the range: not part of it
            *returned = 68;
            return S_OK;
        }
        // No default is offered. A GET answers 0 in Value, which follows the 24-byte KSPROPERTY.
        if (property->Flags & KSPROPERTY_TYPE_DEFAULTVALUES) return E_NOTIMPL;
        if (property->Flags & KSPROPERTY_TYPE_GET) {
            ksbuf::Write<LONG>(b, dataLength, 24, 0);
            return S_OK;
        }
        return S_OK;
    }
    STDMETHODIMP KsMethod(PKSMETHOD, ULONG, LPVOID, ULONG, ULONG *) override { return E_NOTIMPL; }
    STDMETHODIMP KsEvent(PKSEVENT, ULONG, LPVOID, ULONG, ULONG *) override { return E_NOTIMPL; }
};

TEST(RemapPlainRange, FlagOneRepliesAreReadAsStepMinimumMaximum)
{
    PlainRangeDevice device;
    CLegacyPropertyRemap property(PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, nullptr, &device,
                                  {0, 100, 50, 1});
    property.Init(nullptr, nullptr);
    EXPECT_EQ(property.DeviceMinimum(), -64);
    EXPECT_EQ(property.DeviceMaximum(), 64);
    // An application's BASICSUPPORT gets the reply mapped in the same layout.
    BYTE basic[72] = {};
    KSPROPERTY p{PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, KSPROPERTY_TYPE_BASICSUPPORT};
    ULONG returned = 0;
    ASSERT_EQ(property.HandleProperty(&p, sizeof(p), basic, sizeof(basic), &returned), S_OK);
    // The mapped minimum and maximum go to the same offsets, 60 and 64, that the device used, and
    // the step is scaled by the same ratio as in a stepping reply.
    EXPECT_EQ(ksbuf::Read<LONG>(basic, 72, 60), 0);
    EXPECT_EQ(ksbuf::Read<LONG>(basic, 72, 64), 100);
    EXPECT_EQ(ksbuf::Read<ULONG>(basic, 72, 56), 1u) << "100 x 2 / 128";
    EXPECT_EQ(ksbuf::Read<LONG>(basic, 72, 68), 999) << "bytes past the range are left alone";
}

} // namespace
