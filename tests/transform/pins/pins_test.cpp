/*
 * Tests the input pin: its COM faces, its media type list and support check, and its setup from a
 * simulated camera source. Further tests cover how KS requests are routed, the state gate on
 * ProcessInput, binding to an output pin, stream-state changes and the reference it keeps on the
 * transform. InPinTest builds each pin over a CStreamStore that carries the test category and an
 * optional KS control. Tests that set a pin up from a source shut it down at the end.
 */
#include <gtest/gtest.h>

#include <sim/camera.h>

#include "support/pins_fixture.h"

using Microsoft::WRL::ComPtr;

namespace
{

// The category each store carries and that tests read back through the pin.
DEFINE_GUID(kTestCategory, 0xfb6c4281, 0x0353, 0x11d1, 0x90, 0x5f, 0x00, 0x00, 0xc0, 0xcc, 0x16, 0xba);

class InPinTest : public PinTest
{
  protected:
    // Each call replaces m_store; the pin uses the store as its attributes, and streamId picks the
    // source stream that Init lists.
    ComPtr<CInPin> MakeInPin(IKsControl *control = nullptr, ULONG streamId = 0)
    {
        m_store = new CStreamStore(kTestCategory, control);
        return ComPtr<CInPin>(new CInPin(m_store.Get(), streamId, m_dmft.Get()));
    }
    CRecordingKsControl m_control; // outlives the store that holds it
    ComPtr<CStreamStore> m_store;
};

TEST_F(InPinTest, QueryInterfaceAnswersAttributesAndKsControlFaces)
{
    ComPtr<CInPin> pin = MakeInPin();
    IMFAttributes *attributes = nullptr;
    ASSERT_EQ(pin->QueryInterface(IID_IMFAttributes, reinterpret_cast<void **>(&attributes)), S_OK);
    // The IMFAttributes face is the pin itself, and the IKsControl face leads back to it.
    EXPECT_EQ(attributes, static_cast<IMFAttributes *>(pin.Get()));
    attributes->Release();

    IKsControl *ks = nullptr;
    ASSERT_EQ(pin->QueryInterface(IID_IKsControl, reinterpret_cast<void **>(&ks)), S_OK);
    IMFAttributes *back = nullptr;
    ASSERT_EQ(ks->QueryInterface(IID_IMFAttributes, reinterpret_cast<void **>(&back)), S_OK);
    EXPECT_EQ(back, static_cast<IMFAttributes *>(pin.Get()));
    back->Release();
    ks->Release();

    void *other = reinterpret_cast<void *>(1);
    // An unanswered interface sets the out pointer to null as well as failing.
    EXPECT_EQ(pin->QueryInterface(IID_IMFMediaType, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(pin->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(pin->GetPinAttributes(nullptr), E_INVALIDARG);

    // Attribute calls reach the stream's store.
    GUID category = GUID_NULL;
    // Attribute reads on the pin return the store's values, so the category matches kTestCategory.
    EXPECT_EQ(pin->GetGUID(MF_DEVICESTREAM_STREAM_CATEGORY, &category), S_OK);
    EXPECT_EQ(category, kTestCategory);
}

TEST_F(InPinTest, EmptyListHasNoTypes)
{
    ComPtr<CInPin> pin = MakeInPin();
    ComPtr<IMFMediaType> type;
    // With nothing listed, even index 0 gives MF_E_NO_MORE_TYPES, and no type is supported or
    // current.
    EXPECT_EQ(pin->GetMediaTypeAt(0, type.GetAddressOf()), MF_E_NO_MORE_TYPES);
    EXPECT_EQ(pin->GetMediaTypeAt(0, nullptr), E_INVALIDARG);
    EXPECT_FALSE(pin->IsMediaTypeSupported(MakeVideoType(MFVideoFormat_NV12, 640, 480).Get()));
    EXPECT_FALSE(pin->IsMediaTypeSupported(nullptr));
    EXPECT_EQ(pin->GetMediaType(type.GetAddressOf()), MF_E_TRANSFORM_TYPE_NOT_SET);
}

TEST_F(InPinTest, SupportIgnoresUserDataButNotFrameSize)
{
    ComPtr<CInPin> pin = MakeInPin();
    auto listed = MakeVideoType(MFVideoFormat_YUY2, 1280, 720);
    listed->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    DWORD index = 99;
    ASSERT_EQ(pin->AddMediaType(listed.Get(), &index), S_OK);
    // The first added type is given index 0.
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(pin->AddMediaType(nullptr, &index), E_INVALIDARG);

    auto asked = MakeVideoType(MFVideoFormat_YUY2, 1280, 720);
    asked->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    const UINT8 userData[] = {1, 2, 3};
    asked->SetBlob(MF_MT_USER_DATA, userData, sizeof(userData));
    ComPtr<IMFMediaType> full;
    // The asked type differs from the listed one only by its user data, which the check ignores;
    // full receives a copy carrying the listed type's items.
    ASSERT_TRUE(pin->IsMediaTypeSupported(asked.Get(), full.GetAddressOf()));
    ASSERT_TRUE(full);
    EXPECT_NE(full.Get(), listed.Get()); // a copy of the listed type, not the listed object
    UINT32 blob = 0;
    EXPECT_TRUE(FAILED(full->GetBlobSize(MF_MT_USER_DATA, &blob))); // the listed type's items
    DWORD flags = 0;
    EXPECT_EQ(full->IsEqual(listed.Get(), &flags), S_OK);

    // A different frame size is unsupported, and full is cleared rather than left holding the
    // earlier copy.
    EXPECT_FALSE(
        pin->IsMediaTypeSupported(MakeVideoType(MFVideoFormat_YUY2, 640, 480).Get(), full.ReleaseAndGetAddressOf()));
    EXPECT_FALSE(full);
}

TEST_F(InPinTest, InitListsTheSourceTypesInOrder)
{
    sim::SimProfile profile;
    // Stream 0 has no types and stream 1 has three; the pin is bound to stream 1 and must list
    // them in the source's order.
    profile.streams = {
        {kTestCategory, 1, {}},
        {kTestCategory,
         1,
         {{MFVideoFormat_MJPG, 1920, 1080}, {MFVideoFormat_YUY2, 640, 480}, {MFVideoFormat_NV12, 320, 240}}}};
    auto camera = sim::SimCamera::Create(profile);
    ComPtr<IMFDeviceTransform> source;
    ASSERT_EQ(camera->QueryInterface(IID_IMFDeviceTransform, reinterpret_cast<void **>(source.GetAddressOf())), S_OK);

    CRecordingKsControl &control = m_control;
    ComPtr<CInPin> pin = MakeInPin(&control, 1);
    // A null source is rejected before anything is read.
    EXPECT_EQ(pin->Init(nullptr), E_INVALIDARG);
    ASSERT_EQ(pin->Init(source.Get()), S_OK);
    EXPECT_EQ(pin->StreamCategory(), kTestCategory);
    ASSERT_EQ(pin->MediaTypeCount(), 3u);
    const GUID expected[] = {MFVideoFormat_MJPG, MFVideoFormat_YUY2, MFVideoFormat_NV12};
    for (DWORD i = 0; i < 3; ++i) {
        ComPtr<IMFMediaType> type;
        ASSERT_EQ(pin->GetMediaTypeAt(i, type.GetAddressOf()), S_OK);
        GUID subtype = GUID_NULL;
        type->GetGUID(MF_MT_SUBTYPE, &subtype);
        EXPECT_EQ(subtype, expected[i]) << i;
    }
    // The stream store's control now serves the pin's KsProperty.
    KSPROPERTY property = {};
    ULONG returned = 0;
    // With a control given, KsProperty is forwarded to it, which records one property call.
    EXPECT_EQ(pin->KsProperty(&property, sizeof(property), nullptr, 0, &returned), S_OK);
    EXPECT_EQ(control.m_properties.load(), 1);
    pin->ShutdownPin();
}

TEST_F(InPinTest, InitWithoutCategoryLeavesNoSourceOrEvent)
{
    sim::SimProfile profile;
    profile.streams = {{kTestCategory, 1, {{MFVideoFormat_NV12, 320, 240}}}};
    auto camera = sim::SimCamera::Create(profile);
    ComPtr<IMFDeviceTransform> source;
    camera->QueryInterface(IID_IMFDeviceTransform, reinterpret_cast<void **>(source.GetAddressOf()));
    ComPtr<IMFAttributes> bare;
    MFCreateAttributes(bare.GetAddressOf(), 1);
    ComPtr<CInPin> pin = new CInPin(bare.Get(), 0, m_dmft.Get());
    // The bare attributes lack the category, so Init fails with MF_E_ATTRIBUTENOTFOUND and leaves
    // no media-change event, no category and no types.
    EXPECT_EQ(pin->Init(source.Get()), MF_E_ATTRIBUTENOTFOUND);
    EXPECT_EQ(pin->MediaChangeEvent(), nullptr);
    EXPECT_EQ(pin->StreamCategory(), GUID_NULL);
    EXPECT_EQ(pin->MediaTypeCount(), 0u);
}

TEST_F(InPinTest, KsRequestsWithoutControl)
{
    ComPtr<CInPin> pin = MakeInPin();
    KSPROPERTY property = {};
    ULONG returned = 0;
    // With no control, KsProperty answers E_NOTIMPL while KsMethod and KsEvent succeed, even with
    // null arguments.
    EXPECT_EQ(pin->KsProperty(&property, sizeof(property), nullptr, 0, &returned), E_NOTIMPL);
    EXPECT_EQ(pin->KsMethod(nullptr, 0, nullptr, 0, &returned), S_OK);
    EXPECT_EQ(pin->KsEvent(nullptr, 0, nullptr, 0, &returned), S_OK);
}

// Only a running input pin lets frames through; the output pin's answer comes back unchanged.
TEST_F(InPinTest, InputGateByState)
{
    ComPtr<CInPin> pin = MakeInPin();
    ComPtr<CRecordingOutPin> out = new CRecordingOutPin(m_dmft.Get());
    // A marker value for the output pin to return, so the test can see it come back unchanged.
    out->m_answer = HRESULT(0x8FFFFFFE);
    pin->ConnectPin(out.Get());
    ComPtr<IMFSample> sample;
    MFCreateSample(sample.GetAddressOf());

    struct Case {
        PinState state;
        HRESULT expected;
        size_t delivered;
    } cases[] = {{PinState_Stop, S_OK, 0},
                 {PinState_Pause, S_OK, 0},
                 {PinState_Disabled, S_OK, 0},
                 {PinState_Run, HRESULT(0x8FFFFFFE), 1}};
    // SetState returns the state it leaves, so each case is checked against the one before it.
    PinState previous = pin->GetState();
    for (const Case &c : cases) {
        out->m_samples.clear();
        EXPECT_EQ(pin->SetState(c.state), previous) << c.state; // the state it leaves
        previous = c.state;
        EXPECT_EQ(pin->GetState(), c.state);
        EXPECT_EQ(pin->ProcessInput(sample.Get()), c.expected) << c.state;
        EXPECT_EQ(out->m_samples.size(), c.delivered) << c.state;
    }
    // The one sample delivered, in the Run case, is the one sent, and it is reported as coming
    // from this pin.
    EXPECT_EQ(out->m_samples.front(), sample.Get());
    EXPECT_EQ(out->m_fromPin, pin.Get());
    // A null sample is reported and accepted.
    EXPECT_EQ(pin->ProcessInput(nullptr), S_OK);
    pin->ShutdownPin();
}

TEST_F(InPinTest, RunningPinWithoutOutputPinRefusesTheFrame)
{
    ComPtr<CInPin> pin = MakeInPin();
    pin->SetState(PinState_Run);
    ComPtr<IMFSample> sample;
    MFCreateSample(sample.GetAddressOf());
    // A running pin with no output pin bound fails with E_UNEXPECTED.
    EXPECT_EQ(pin->ProcessInput(sample.Get()), E_UNEXPECTED);
}

TEST_F(InPinTest, ConnectPinIgnoresNullAndShutdownDropsTheBinding)
{
    ComPtr<CInPin> pin = MakeInPin();
    ComPtr<CRecordingOutPin> out = new CRecordingOutPin(m_dmft.Get());
    pin->ConnectPin(out.Get());
    // A null connect keeps the existing binding, and only ShutdownPin drops it.
    pin->ConnectPin(nullptr);
    EXPECT_EQ(pin->GetOutPin().Get(), out.Get());
    pin->ShutdownPin();
    EXPECT_EQ(pin->GetOutPin().Get(), nullptr);
}

TEST_F(InPinTest, SetInputStreamStateSetsTypeStateAndSignals)
{
    sim::SimProfile profile;
    profile.streams = {{kTestCategory, 1, {{MFVideoFormat_NV12, 320, 240}}}};
    auto camera = sim::SimCamera::Create(profile);
    ComPtr<IMFDeviceTransform> source;
    camera->QueryInterface(IID_IMFDeviceTransform, reinterpret_cast<void **>(source.GetAddressOf()));
    ComPtr<CInPin> pin = MakeInPin();
    ASSERT_EQ(pin->Init(source.Get()), S_OK);

    // Nothing signalled yet: the bounded wait ends.
    EXPECT_EQ(pin->WaitForSetInputPinMediaChange(1), HRESULT_FROM_WIN32(ERROR_TIMEOUT));

    auto type = MakeVideoType(MFVideoFormat_NV12, 320, 240);
    // Sets the current type to this very object and the state to Run, and signals the media change
    // so that a zero wait then succeeds.
    EXPECT_EQ(pin->SetInputStreamState(type.Get(), DeviceStreamState_Run), S_OK);
    EXPECT_EQ(pin->GetState(), PinState_Run);
    ComPtr<IMFMediaType> current;
    ASSERT_EQ(pin->GetMediaType(current.GetAddressOf()), S_OK);
    EXPECT_EQ(current.Get(), type.Get());
    EXPECT_EQ(pin->WaitForSetInputPinMediaChange(0), S_OK);

    // preferred starts at Run to show that the call writes Stop, along with no type, even while
    // the pin runs.
    DeviceStreamState preferred = DeviceStreamState_Run;
    ComPtr<IMFMediaType> preferredType;
    EXPECT_EQ(pin->GetInputStreamPreferredState(&preferred, preferredType.GetAddressOf()), S_OK);
    EXPECT_EQ(preferred, DeviceStreamState_Stop);
    EXPECT_FALSE(preferredType);

    // A null type with Stop clears the current type.
    EXPECT_EQ(pin->SetInputStreamState(nullptr, DeviceStreamState_Stop), S_OK);
    EXPECT_EQ(pin->GetMediaType(current.ReleaseAndGetAddressOf()), MF_E_TRANSFORM_TYPE_NOT_SET);
    pin->ShutdownPin();
}

TEST_F(InPinTest, PinsHoldTheTransformUntilTheyGo)
{
    // Reads the transform's reference count through a paired AddRef and Release.
    auto refs = [this] {
        m_dmft->AddRef();
        return m_dmft->Release();
    };
    ULONG before = refs();
    {
        ComPtr<CInPin> pin = MakeInPin();
        // While it lives, the pin holds one reference on the transform; the count is checked again
        // once both the pin and the store are gone.
        EXPECT_EQ(refs(), before + 1);
    }
    m_store.Reset();
    EXPECT_EQ(refs(), before);
}

} // namespace
