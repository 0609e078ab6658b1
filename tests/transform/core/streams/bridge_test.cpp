/*
 * Checks how the transform builds and links its pins from a simulated camera source. CreatePins on
 * the fixture, or CreatePinsForSource directly, makes one input pin per source stream. Depending
 * on device flags it also makes an output pin bridged to that input through a queue, and fills in
 * the output-to-input stream map and per-stream attributes. Each test then inspects the
 * transform's pin vectors, stream counts and attributes. Tests that loop over cases call TearDown
 * and SetUp between iterations so each case starts on a fresh transform, because a transform
 * refuses a second pin creation.
 */
#include <gtest/gtest.h>

#include <ksmedia.h>

#include "pins/basepin.h"
#include "device/zdsircam.h"
#include "pins/dmfthelpers.h"
#include "support/transform_pins_fixture.h"

using Microsoft::WRL::ComPtr;

namespace
{

using BridgeTest = TransformPinsTest;

// Returns GUID_NULL when the type has no subtype, because the GetGUID result is ignored and the
// variable keeps its initial value.
GUID SubtypeOf(IMFMediaType *type)
{
    GUID subtype = GUID_NULL;
    type->GetGUID(MF_MT_SUBTYPE, &subtype);
    return subtype;
}

// Collects a stream's output types by index until the transform answers anything but S_OK, so
// MF_E_NO_MORE_TYPES and any error both end the list; an unknown stream gives an empty vector.
std::vector<ComPtr<IMFMediaType>> OutputTypes(CZdDMFT *dmft, DWORD stream)
{
    std::vector<ComPtr<IMFMediaType>> types;
    for (DWORD i = 0;; ++i) {
        ComPtr<IMFMediaType> type;
        if (dmft->GetOutputAvailableType(stream, i, type.GetAddressOf()) != S_OK) break;
        types.push_back(type);
    }
    return types;
}

TEST_F(BridgeTest, RgbCameraGetsAPinPairPerStreamAndEachOfferedTypeHasItsDeviceType)
{
    m_dmft->m_deviceConfig.NV12Output = 1; // the map adds NV12 types made from the YUY2 ones
    ASSERT_EQ(CreatePins(sim::SimProfile::RgbCamera()), S_OK);
    // The RgbCamera profile has two streams, and each gets its own input and output pin, so every
    // count here is 2.
    ASSERT_EQ(m_dmft->m_inputPins.size(), 2u);
    ASSERT_EQ(m_dmft->m_outputPins.size(), 2u);
    EXPECT_EQ(m_dmft->m_inputStreamCount, 2u);
    EXPECT_EQ(m_dmft->m_outputStreamCount, 2u);

    // Stream 0 is the capture stream and stream 1 the still stream, as the category check below
    // expects.
    for (DWORD stream : {0u, 1u}) {
        COutPin *out = m_dmft->FindOutputPin(stream);
        CInPin *in = m_dmft->FindInputPin(stream);
        ASSERT_TRUE(out && in);
        // The bridge gives the output pin a queue and maps each output id to the input id of the
        // same number; input starts at 99 so a call that wrote nothing fails the check.
        EXPECT_EQ(in->GetOutPin().Get(), out);
        EXPECT_NE(out->Queue(), nullptr);
        DWORD input = 99;
        EXPECT_EQ(m_dmft->GetInputStreamForOutput(stream, &input), S_OK);
        EXPECT_EQ(input, stream);

        ComPtr<IMFAttributes> attributes;
        ASSERT_EQ(m_dmft->GetOutputStreamAttributes(stream, attributes.GetAddressOf()), S_OK);
        GUID category{};
        // Seeded with 99 and 0 so values left unwritten cannot pass.
        UINT32 id = 99, sourceTypes = 0;
        EXPECT_EQ(attributes->GetGUID(MF_DEVICESTREAM_STREAM_CATEGORY, &category), S_OK);
        EXPECT_EQ(category, stream == 0 ? PINNAME_VIDEO_CAPTURE : PINNAME_VIDEO_STILL);
        EXPECT_EQ(attributes->GetUINT32(MF_DEVICESTREAM_STREAM_ID, &id), S_OK);
        EXPECT_EQ(id, stream);
        EXPECT_EQ(attributes->GetUINT32(MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES, &sourceTypes), S_OK);
        // A frame source type of 1 for this color camera; the IR test expects 2 for its pin.
        EXPECT_EQ(sourceTypes, 1u);

        // Every offered type leads to a device type of the input pin.
        auto offered = OutputTypes(m_dmft.Get(), stream);
        ASSERT_FALSE(offered.empty());
        for (const auto &type : offered) {
            ComPtr<IMFMediaType> deviceType;
            // Every offered type, including the derived NV12 ones, maps back to a type the input
            // pin accepts.
            ASSERT_EQ(out->GetInputTypeForOutput(type.Get(), deviceType.GetAddressOf()), S_OK);
            EXPECT_TRUE(in->IsMediaTypeSupported(deviceType.Get()));
        }
    }
    // The preview pin offers the derived NV12 types beside the device's five; the still pin
    // offers exactly the device's, in its order.
    auto preview = OutputTypes(m_dmft.Get(), 0);
    // More than five means at least one derived type was added to the device's five.
    EXPECT_GT(preview.size(), 5u);
    auto still = OutputTypes(m_dmft.Get(), 1);
    ASSERT_EQ(still.size(), 2u);
    EXPECT_EQ(SubtypeOf(still[0].Get()), MFVideoFormat_MJPG);
    EXPECT_EQ(SubtypeOf(still[1].Get()), MFVideoFormat_YUY2);
}

TEST_F(BridgeTest, StillStreamLosesItsOutputPinOnB604OrWhenDisabled)
{
    // Each case gives VID, PID, the DisableStillPin value and the expected output pin count. The
    // still output goes only for PID 0xB604 under VID 0x04F2 or when DisableStillPin is 1; the
    // same PID under 0x04F3 keeps both.
    struct Case {
        USHORT vid, pid;
        UINT32 disableStill;
        size_t outputs;
    } cases[] = {{0x04F2, 0xB6CB, 0, 2}, {0x04F2, 0xB604, 0, 1}, {0x04F2, 0xB6CB, 1, 1}, {0x04F3, 0xB604, 0, 2}};
    for (const Case &c : cases) {
        // Fresh fixture per case, since pins can be created only once per transform.
        TearDown();
        SetUp();
        m_dmft->m_dwVID = c.vid;
        m_dmft->m_dwPID = c.pid;
        m_dmft->m_deviceConfig.DisableStillPin = c.disableStill;
        ASSERT_EQ(CreatePins(sim::SimProfile::RgbCamera()), S_OK);
        // Both input pins stay; only the still output pin is dropped.
        EXPECT_EQ(m_dmft->m_inputPins.size(), 2u);
        EXPECT_EQ(m_dmft->m_outputPins.size(), c.outputs) << std::hex << c.pid << " " << c.disableStill;
        EXPECT_EQ(m_dmft->m_outputStreamCount, c.outputs);
        EXPECT_NE(m_dmft->FindOutputPin(0), nullptr);
        DWORD input = 0;
        // With the still output gone, output 1 has no mapping, so the lookup answers
        // MF_E_INVALIDSTREAMNUMBER.
        EXPECT_EQ(m_dmft->GetInputStreamForOutput(1, &input), c.outputs == 2 ? S_OK : MF_E_INVALIDSTREAMNUMBER);
    }
}

TEST_F(BridgeTest, IrCameraExposesOnlyStreamZeroThroughAnIrPin)
{
    // Set before the pins are created so that the single output comes out as a CIROutPin.
    m_dmft->m_bIsIRCamera = 1;
    ASSERT_EQ(CreatePins(IrProfile()), S_OK);
    EXPECT_EQ(m_dmft->m_inputPins.size(), 2u);
    ASSERT_EQ(m_dmft->m_outputPins.size(), 1u);
    EXPECT_EQ(m_dmft->m_outputStreamCount, 1u);
    COutPin *out = m_dmft->m_outputPins[0].Get();
    EXPECT_NE(dynamic_cast<CIROutPin *>(out), nullptr);
    EXPECT_EQ(out->GetStreamId(), 0u);
    UINT32 sourceTypes = 0;
    EXPECT_EQ(out->GetUINT32(MF_DEVICESTREAM_ATTRIBUTE_FRAMESOURCE_TYPES, &sourceTypes), S_OK);
    EXPECT_EQ(sourceTypes, 2u);
    // The second input pin exists but has no output pin bridged to it.
    EXPECT_EQ(m_dmft->FindInputPin(1)->GetOutPin().Get(), nullptr);
}

TEST_F(BridgeTest, IrCameraObjectGetsItsTagModesAndTheLedWorkaroundOnItsFirmware)
{
    struct Case {
        USHORT pid, fw;
        int32_t workaround;
    } cases[] = {{0xB6CB, 0x7218, 1}, {0xB7BB, 0x7218, 1}, {0xB6CB, 0x7219, 0}, {0xB604, 0x7218, 0}};
    for (const Case &c : cases) {
        TearDown();
        SetUp();
        UseCamera(IrProfile());
        m_dmft->m_bIsIRCamera = 1;
        m_dmft->m_dwVID = 0x04F2;
        m_dmft->m_dwPID = c.pid;
        m_dmft->m_chipIdentity.Store({0, 0, c.fw, 0});
        m_dmft->m_spIkscontrol = m_camera.Get();
        // The IR camera object gets the addresses of the transform's own control pointer and
        // device-gone flag, so the control is assigned first.
        m_dmft->m_pIRCam = std::make_unique<CZdsIRCam>(&m_dmft->m_spIkscontrol, &m_dmft->m_bDeviceGone,
                                                       L"ZdDMFT_04F2_B6CB_6&2B8F1234&0");
        // Preset to 2 so the check below shows that pin creation resets it to 0.
        m_dmft->m_pIRCam->m_uvTagMode = 2;
        ASSERT_EQ(m_dmft->CreatePinsForSource(m_source.Get()), S_OK);
        CZdsIRCam *ir = m_dmft->m_pIRCam.get();
        EXPECT_EQ(ir->m_yTagMode.load(), 1); // it holds its own IR unit
        EXPECT_EQ(ir->m_uvTagMode.load(), 0);
        EXPECT_EQ(ir->m_bLedWorkaround.load(), c.workaround) << std::hex << c.pid << " " << c.fw;
        auto *pin = dynamic_cast<CIROutPin *>(m_dmft->FindOutputPin(0));
        ASSERT_NE(pin, nullptr);
        // The IR output pin refers to the same camera object the transform owns.
        EXPECT_EQ(pin->IRCam(), ir);
    }
}

TEST_F(BridgeTest, ExtensionPluginIsCopiedAndItsConnectionPointGoesAtShutdown)
{
    // Any CLSID serves; only its round trip through the pin attributes is checked.
    static const GUID kPlugin = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
    sim::SimProfile p = sim::SimProfile::RgbCamera();
    p.streams[0].extensionPlugin = kPlugin;
    ASSERT_EQ(CreatePins(p), S_OK);
    COutPin *out = m_dmft->FindOutputPin(0);
    GUID clsid{};
    EXPECT_EQ(out->GetGUID(MF_DEVICESTREAM_EXTENSION_PLUGIN_CLSID, &clsid), S_OK);
    EXPECT_EQ(clsid, kPlugin);
    ComPtr<IKsControl> point;
    ASSERT_EQ(out->GetUnknown(MF_DEVICESTREAM_EXTENSION_PLUGIN_CONNECTION_POINT, IID_IKsControl,
                              reinterpret_cast<void **>(point.GetAddressOf())),
              S_OK);
    // The connection point is the transform itself, seen through IKsControl.
    EXPECT_EQ(point.Get(), static_cast<IKsControl *>(m_dmft.Get()));
    // Stream 1 had no plugin set in the profile, so it has no CLSID attribute.
    EXPECT_EQ(m_dmft->FindOutputPin(1)->GetGUID(MF_DEVICESTREAM_EXTENSION_PLUGIN_CLSID, &clsid),
              MF_E_ATTRIBUTENOTFOUND);
    // Released so this test's own reference does not count in the final reference check.
    point.Reset();

    // The pins and the connection point hold the transform; after Shutdown ours is the last reference.
    ComPtr<COutPin> kept = out;
    ASSERT_EQ(m_dmft->Shutdown(), S_OK);
    // After Shutdown the pin no longer carries the connection point attribute.
    EXPECT_EQ(kept->GetUnknown(MF_DEVICESTREAM_EXTENSION_PLUGIN_CONNECTION_POINT, IID_IKsControl,
                               reinterpret_cast<void **>(point.GetAddressOf())),
              MF_E_ATTRIBUTENOTFOUND);
    kept.Reset();
    m_dmft->AddRef();
    // AddRef then Release returns the remaining count; 1 means only the fixture's m_dmft still
    // holds the transform, and neither the pins nor the connection point do.
    EXPECT_EQ(m_dmft->Release(), 1u);
}

TEST_F(BridgeTest, StreamWithoutMediaTypesFailsAndLeavesNoPins)
{
    for (bool ir : {false, true}) {
        TearDown();
        SetUp();
        m_dmft->m_bIsIRCamera = ir;
        sim::SimProfile p = ir ? IrProfile() : sim::SimProfile::RgbCamera();
        // With no formats on stream 0, pin creation fails with MF_E_INVALID_STREAM_DATA for both
        // the color and the IR path.
        p.streams[0].formats.clear();
        EXPECT_EQ(CreatePins(p), MF_E_INVALID_STREAM_DATA) << ir;
        // The failure leaves nothing behind: no pins, no stream map and no source transform.
        EXPECT_TRUE(m_dmft->m_inputPins.empty());
        EXPECT_TRUE(m_dmft->m_outputPins.empty());
        EXPECT_TRUE(m_dmft->m_outputToInputStream.empty());
        EXPECT_EQ(m_dmft->m_spSourceTransform.Get(), nullptr);
        // Seeded with 9 so a zero sum shows both counts were written.
        DWORD in = 9, out = 9;
        EXPECT_EQ(m_dmft->GetStreamCount(&in, &out), S_OK);
        EXPECT_EQ(in + out, 0u);
    }
}

TEST_F(BridgeTest, SourceWithoutStreamsGivesNoPins)
{
    sim::SimProfile p = sim::SimProfile::RgbCamera();
    p.streams.clear();
    // A source with no streams is not an error; it just yields zero streams.
    EXPECT_EQ(CreatePins(p), S_OK);
    DWORD in = 9, out = 9;
    EXPECT_EQ(m_dmft->GetStreamCount(&in, &out), S_OK);
    EXPECT_EQ(in, 0u);
    EXPECT_EQ(out, 0u);
}

TEST_F(BridgeTest, BridgeRefusesMissingPinsAndAPinThatAlreadyHasAQueue)
{
    ASSERT_EQ(CreatePins(sim::SimProfile::RgbCamera()), S_OK);
    CInPin *in = m_dmft->FindInputPin(0);
    // A null pin on either side gives E_INVALIDARG.
    EXPECT_EQ(m_dmft->BridgeInputPinOutputPin(nullptr, m_dmft->FindOutputPin(0)), E_INVALIDARG);
    EXPECT_EQ(m_dmft->BridgeInputPinOutputPin(in, nullptr), E_INVALIDARG);

    // A second bridge onto a bridged pin would replace its queue: refused, the binding stays.
    COutPin *bridged = m_dmft->FindOutputPin(0);
    CPinQueue *queue = bridged->Queue();
    // Bridging onto an output pin that already has a queue gives E_UNEXPECTED and leaves its queue
    // pointer unchanged.
    EXPECT_EQ(m_dmft->BridgeInputPinOutputPin(in, bridged), E_UNEXPECTED);
    EXPECT_EQ(bridged->Queue(), queue);

    // An output id already mapped keeps its first input.
    ComPtr<COutPin> other = new COutPin(0, m_dmft.Get(), nullptr);
    ASSERT_EQ(other->Initialize(), S_OK);
    // The bridge links input 1 to the new pin, yet the map keeps output 0 to input 0 from the
    // first bridge.
    EXPECT_EQ(m_dmft->BridgeInputPinOutputPin(m_dmft->FindInputPin(1), other.Get()), S_OK);
    DWORD input = 9;
    EXPECT_EQ(m_dmft->GetInputStreamForOutput(0, &input), S_OK);
    EXPECT_EQ(input, 0u);
    EXPECT_EQ(m_dmft->FindInputPin(1)->GetOutPin().Get(), other.Get());
}

TEST_F(BridgeTest, CreatingPinsTwiceIsRefused)
{
    ASSERT_EQ(CreatePins(sim::SimProfile::RgbCamera()), S_OK);
    // A second pin creation gives MF_E_INVALIDREQUEST and leaves the first pins in place.
    EXPECT_EQ(m_dmft->CreatePinsForSource(m_source.Get()), MF_E_INVALIDREQUEST);
    EXPECT_EQ(m_dmft->m_inputPins.size(), 2u);
}

TEST_F(BridgeTest, ShutdownReleasesThePinsAndRefusesNewOnes)
{
    ASSERT_EQ(CreatePins(sim::SimProfile::RgbCamera()), S_OK);
    ASSERT_EQ(m_dmft->Shutdown(), S_OK);
    EXPECT_TRUE(m_dmft->m_inputPins.empty());
    EXPECT_TRUE(m_dmft->m_outputPins.empty());
    // After Shutdown, pin creation answers MF_E_SHUTDOWN instead of rebuilding the pins.
    EXPECT_EQ(m_dmft->CreatePinsForSource(m_source.Get()), MF_E_SHUTDOWN);
}

} // namespace
