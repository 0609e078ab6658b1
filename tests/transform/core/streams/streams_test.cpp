/*
 * Exercises the transform's stream-level queries on the two-stream color profile that SetUp
 * builds: stream ids and counts, available and current media types, input stream state and
 * preferred state, stream attributes, and output flushing. Most tests pair a valid call with calls
 * that use an unknown stream id (5, 7 or 9) or a null out-pointer, and check the HRESULT each
 * returns. Two doubles reach error paths the simulated device does not produce: an output pin
 * whose Flush fails, and a media type wrapper whose GetCount fails.
 */
#include <gtest/gtest.h>

#include <array>

#include <ksmedia.h>

#include <platform/attributesforwarder.h>
#include <wrl/implements.h>

#include "pins/basepin.h"
#include "support/mf_fakes.h"
#include "support/registry_log.h"
#include "support/transform_pins_fixture.h"

using Microsoft::WRL::ComPtr;

namespace
{

class StreamsTest : public TransformPinsTest
{
  protected:
    void SetUp() override
    {
        TransformPinsTest::SetUp();
        ASSERT_EQ(CreatePins(sim::SimProfile::RgbCamera()), S_OK);
    }
};

// An output pin whose flush fails.
class CFailingFlushPin : public COutPin
{
  public:
    CFailingFlushPin(ULONG id, CZdDMFT *transform) : COutPin(id, transform, nullptr) {}
    // Always fails, so the failure path of FlushOutputStream can be reached.
    HRESULT Flush() override { return E_FAIL; }
};

TEST_F(StreamsTest, StreamIdsNeedRoomForEveryStream)
{
    // Each case gives the two array sizes, whether each pointer is null, and the expected result.
    // With two streams, a size below 2 on either side gives MF_E_BUFFERTOOSMALL, even when both
    // pointers are null with sizes 0. A null pointer with enough room gives E_POINTER.
    struct Case {
        DWORD inSize, outSize;
        bool inNull, outNull;
        HRESULT hr;
    } cases[] = {
        {2, 2, false, false, S_OK},
        {3, 4, false, false, S_OK},
        {1, 2, false, false, MF_E_BUFFERTOOSMALL}, // either array short
        {2, 1, false, false, MF_E_BUFFERTOOSMALL},
        {1, 1, false, false, MF_E_BUFFERTOOSMALL},
        {0, 0, true, true, MF_E_BUFFERTOOSMALL},
        {2, 2, true, false, E_POINTER},
        {2, 2, false, true, E_POINTER},
    };
    for (const Case &c : cases) {
        // Filled with 7 to show which slots the call wrote. On success, ids 0 and 1 go to the
        // first two slots and the rest stay 7.
        std::array<DWORD, 4> in{7, 7, 7, 7}, out{7, 7, 7, 7};
        HRESULT hr =
            m_dmft->GetStreamIDs(c.inSize, c.inNull ? nullptr : in.data(), c.outSize, c.outNull ? nullptr : out.data());
        EXPECT_EQ(hr, c.hr) << c.inSize << "/" << c.outSize;
        if (hr == S_OK) {
            EXPECT_EQ(in, (std::array<DWORD, 4>{0, 1, 7, 7}));
            EXPECT_EQ(out, (std::array<DWORD, 4>{0, 1, 7, 7}));
        }
        if (hr == MF_E_BUFFERTOOSMALL) {
            EXPECT_EQ(in[0], 7u); // nothing written
        }
    }
    // The transform face forwards; its stream limits are not offered.
    ComPtr<IMFTransform> mft;
    ASSERT_EQ(m_dmft->QueryInterface(IID_IMFTransform, reinterpret_cast<void **>(mft.GetAddressOf())), S_OK);
    DWORD in[2], out[1];
    // The IMFTransform face gives the same MF_E_BUFFERTOOSMALL for a one-slot output array.
    EXPECT_EQ(mft->GetStreamIDs(2, in, 1, out), MF_E_BUFFERTOOSMALL);
    DWORD a = 0, b = 0, c = 0, d = 0;
    EXPECT_EQ(mft->GetStreamLimits(&a, &b, &c, &d), E_NOTIMPL);
    DWORD inputs = 0, outputs = 0;
    EXPECT_EQ(mft->GetStreamCount(&inputs, &outputs), S_OK);
    EXPECT_EQ(inputs, 2u);
    EXPECT_EQ(outputs, 2u);
    // A null input count pointer gives E_POINTER even though the output pointer is valid.
    EXPECT_EQ(m_dmft->GetStreamCount(nullptr, &outputs), E_POINTER);
}

TEST_F(StreamsTest, AvailableTypesByIndex)
{
    // Input types are the device's, in its order; past the end there are no more.
    DWORD count = 0;
    // Counts input types by index until the first answer that is not S_OK.
    for (ComPtr<IMFMediaType> type; m_dmft->GetInputAvailableType(0, count, type.ReleaseAndGetAddressOf()) == S_OK;)
        ++count;
    EXPECT_EQ(count, 5u);
    ComPtr<IMFMediaType> type;
    // When past the end, the out pointer stays null.
    EXPECT_EQ(m_dmft->GetInputAvailableType(0, 5, type.GetAddressOf()), MF_E_NO_MORE_TYPES);
    EXPECT_EQ(type.Get(), nullptr);
    // Index 3 of stream 0 is the device's MJPG type.
    ASSERT_EQ(m_dmft->GetInputAvailableType(0, 3, type.GetAddressOf()), S_OK);
    GUID subtype{};
    type->GetGUID(MF_MT_SUBTYPE, &subtype);
    EXPECT_EQ(subtype, MFVideoFormat_MJPG);

    // Stream 1 offers two output types, so index 2 is already past the end.
    EXPECT_EQ(m_dmft->GetOutputAvailableType(1, 2, type.ReleaseAndGetAddressOf()), MF_E_NO_MORE_TYPES);
    EXPECT_EQ(m_dmft->GetInputAvailableType(7, 0, type.ReleaseAndGetAddressOf()), MF_E_INVALIDSTREAMNUMBER);
    EXPECT_EQ(m_dmft->GetOutputAvailableType(7, 0, type.ReleaseAndGetAddressOf()), MF_E_INVALIDSTREAMNUMBER);
    EXPECT_EQ(m_dmft->GetInputAvailableType(0, 0, nullptr), E_INVALIDARG);
    EXPECT_EQ(m_dmft->GetOutputAvailableType(0, 0, nullptr), E_INVALIDARG);

    // A caller's change to a handed-out type does not reach the pin's list.
    ASSERT_EQ(m_dmft->GetOutputAvailableType(0, 0, type.ReleaseAndGetAddressOf()), S_OK);
    type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32);
    ComPtr<IMFMediaType> again;
    ASSERT_EQ(m_dmft->GetOutputAvailableType(0, 0, again.GetAddressOf()), S_OK);
    again->GetGUID(MF_MT_SUBTYPE, &subtype);
    EXPECT_NE(subtype, MFVideoFormat_RGB32);
}

namespace
{
// A media type whose attributes cannot be counted, so its text form cannot be made.
class CUncountableType final
    : public platform::CAttributesForwarder<
          Microsoft::WRL::RuntimeClass<Microsoft::WRL::ChainInterfaces<IMFMediaType, IMFAttributes>>>
{
  public:
    explicit CUncountableType(IMFMediaType *inner) : m_inner(inner) {}
    // GetCount is the only behaviour changed. The other IMFMediaType calls go to the wrapped type,
    // and attribute reads go through ForwardedAttributes.
    STDMETHOD(GetCount)(UINT32 *) override { return E_ACCESSDENIED; }
    STDMETHOD(GetMajorType)(GUID *major) override { return m_inner->GetMajorType(major); }
    STDMETHOD(IsCompressedFormat)(BOOL *compressed) override { return m_inner->IsCompressedFormat(compressed); }
    STDMETHOD(IsEqual)(IMFMediaType *type, DWORD *flags) override { return m_inner->IsEqual(type, flags); }
    STDMETHOD(GetRepresentation)(GUID g, LPVOID *p) override { return m_inner->GetRepresentation(g, p); }
    STDMETHOD(FreeRepresentation)(GUID g, LPVOID p) override { return m_inner->FreeRepresentation(g, p); }

  protected:
    IMFAttributes *ForwardedAttributes() override { return m_inner.Get(); }

  private:
    ComPtr<IMFMediaType> m_inner;
};
} // namespace

TEST_F(StreamsTest, CurrentTypeWithoutTextIsLoggedEmpty)
{
    auto type = Microsoft::WRL::Make<CUncountableType>(MakeVideoType(MFVideoFormat_NV12, 640, 480).Get());
    ASSERT_EQ(m_dmft->FindOutputPin(0)->SetMediaType(type.Get()), S_OK);
    // The capture starts just before the query, so it records that query's log line.
    testsupport::RegistryLogCapture log;
    ComPtr<IMFMediaType> current;
    ASSERT_EQ(m_dmft->GetOutputCurrentType(0, current.GetAddressOf()), S_OK);
    // The query still succeeds, and the logged line ends with empty text where the type's
    // description would be.
    EXPECT_TRUE(log.Has("<DMFT> CurrentOutputType[stream=0] =  ")) << testing::PrintToString(log.Lines());
}

TEST_F(StreamsTest, CurrentTypesAndInputStreamState)
{
    ComPtr<IMFMediaType> type;
    // Before any type is set, both current types answer MF_E_TRANSFORM_TYPE_NOT_SET and the out
    // pointer stays null.
    EXPECT_EQ(m_dmft->GetOutputCurrentType(0, type.GetAddressOf()), MF_E_TRANSFORM_TYPE_NOT_SET);
    EXPECT_EQ(type.Get(), nullptr);
    EXPECT_EQ(m_dmft->GetInputCurrentType(0, type.GetAddressOf()), MF_E_TRANSFORM_TYPE_NOT_SET);
    EXPECT_EQ(type.Get(), nullptr);
    EXPECT_EQ(m_dmft->GetOutputCurrentType(5, type.GetAddressOf()), MF_E_INVALIDSTREAMNUMBER);
    EXPECT_EQ(m_dmft->GetOutputCurrentType(0, nullptr), E_INVALIDARG);

    ComPtr<IMFMediaType> device;
    ASSERT_EQ(m_dmft->GetInputAvailableType(0, 1, device.GetAddressOf()), S_OK);
    // Setting stream 0 to Run with device type 1 makes that very object the input current type,
    // which the pointer comparison below checks.
    ASSERT_EQ(m_dmft->SetInputStreamState(0, device.Get(), DeviceStreamState_Run, 0), S_OK);
    EXPECT_EQ(m_dmft->SetInputStreamState(9, device.Get(), DeviceStreamState_Run, 0), MF_E_INVALIDSTREAMNUMBER);
    ASSERT_EQ(m_dmft->GetInputCurrentType(0, type.GetAddressOf()), S_OK);
    EXPECT_EQ(type.Get(), device.Get());
    DeviceStreamState state = DeviceStreamState_Stop;
    EXPECT_EQ(m_dmft->GetInputStreamState(0, &state), S_OK);
    EXPECT_EQ(state, DeviceStreamState_Run);
    EXPECT_EQ(m_dmft->GetInputStreamState(0, nullptr), E_POINTER);
    EXPECT_EQ(m_dmft->GetInputStreamState(9, &state), MF_E_INVALIDSTREAMNUMBER);
    // Output stream 0 stays Stop, because setting the input state does not change it.
    EXPECT_EQ(m_dmft->GetOutputStreamState(0, &state), S_OK);
    EXPECT_EQ(state, DeviceStreamState_Stop);

    // No preferred type after a state was set: S_OK with a null type.
    ComPtr<IMFMediaType> preferred = device;
    EXPECT_EQ(m_dmft->GetInputStreamPreferredState(0, &state, preferred.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(preferred.Get(), nullptr);
    EXPECT_EQ(m_dmft->GetInputStreamPreferredState(0, &state, nullptr), E_INVALIDARG);
    EXPECT_EQ(m_dmft->GetInputStreamPreferredState(9, &state, preferred.GetAddressOf()), MF_E_INVALIDSTREAMNUMBER);
}

TEST_F(StreamsTest, StreamAttributesForUnknownIdsAreInvalidArguments)
{
    ComPtr<IMFAttributes> attributes;
    // Here unknown stream ids give E_INVALIDARG, not the MF_E_INVALIDSTREAMNUMBER that the type
    // queries return.
    EXPECT_EQ(m_dmft->GetInputStreamAttributes(9, attributes.GetAddressOf()), E_INVALIDARG);
    EXPECT_EQ(m_dmft->GetOutputStreamAttributes(9, attributes.GetAddressOf()), E_INVALIDARG);
    EXPECT_EQ(m_dmft->GetInputStreamAttributes(0, nullptr), E_INVALIDARG);
    // Input stream 1 carries the still category, like its output.
    ASSERT_EQ(m_dmft->GetInputStreamAttributes(1, attributes.GetAddressOf()), S_OK);
    GUID category{};
    EXPECT_EQ(attributes->GetGUID(MF_DEVICESTREAM_STREAM_CATEGORY, &category), S_OK);
    EXPECT_EQ(category, PINNAME_VIDEO_STILL);
    ComPtr<IMFAttributes> own;
    ASSERT_EQ(m_dmft->GetAttributes(own.GetAddressOf()), S_OK);
    EXPECT_EQ(m_dmft->GetAttributes(nullptr), E_INVALIDARG);
}

TEST_F(StreamsTest, FlushOutputStreamKeepsTheStateUnlessTheFlushFails)
{
    // Put in Run first so any change of state after the flush would show.
    m_dmft->FindOutputPin(0)->SetState(PinState_Run);
    EXPECT_EQ(m_dmft->FlushOutputStream(0, 0), S_OK);
    EXPECT_EQ(m_dmft->FindOutputPin(0)->GetState(), PinState_Run);
    EXPECT_EQ(m_dmft->FlushOutputStream(9, 0), E_INVALIDARG);
    // FlushInputStream answers S_OK even for unknown stream 9, while FlushOutputStream gives
    // E_INVALIDARG.
    EXPECT_EQ(m_dmft->FlushInputStream(9, 0), S_OK);

    // Pin 5 is appended straight to m_outputPins, so FlushOutputStream finds it by id without any
    // bridge.
    ComPtr<COutPin> failing = new CFailingFlushPin(5, m_dmft.Get());
    ASSERT_EQ(failing->Initialize(), S_OK);
    failing->SetState(PinState_Run);
    m_dmft->m_outputPins.push_back(failing);
    EXPECT_EQ(m_dmft->FlushOutputStream(5, 0), E_FAIL);
    // A failed flush leaves the pin Disabled instead of in its earlier Run state.
    EXPECT_EQ(failing->GetState(), PinState_Disabled);
}

} // namespace
