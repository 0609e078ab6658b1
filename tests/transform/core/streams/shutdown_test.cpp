// After Shutdown every operation of both faces of the transform (the device transform with its
// companions, and the IMFTransform face) answers MF_E_SHUTDOWN, except the few that keep their
// own answer; each is called with arguments it would accept before.
#include <gtest/gtest.h>

#include <functional>

#include <ksmedia.h>
#include <mfapi.h>

#include "support/transform_pins_fixture.h"

using Microsoft::WRL::ComPtr;

namespace
{

// Fixture that builds pins, takes the IMFTransform interface and makes a sample, a media type and
// an attribute store before calling Shutdown. Every operation in the test therefore gets live
// arguments.
class AfterShutdownTest : public TransformPinsTest
{
  protected:
    void SetUp() override
    {
        TransformPinsTest::SetUp();
        ASSERT_EQ(CreatePins(sim::SimProfile::RgbCamera()), S_OK);
        // Obtained while the transform is live, so the test reaches the IMFTransform face after
        // shutdown through a pointer it already holds.
        ASSERT_EQ(m_dmft->QueryInterface(IID_IMFTransform, reinterpret_cast<void **>(m_face.GetAddressOf())), S_OK);
        ASSERT_EQ(MFCreateSample(m_sample.GetAddressOf()), S_OK);
        ASSERT_EQ(MFCreateMediaType(m_type.GetAddressOf()), S_OK);
        ASSERT_EQ(MFCreateAttributes(m_attributes.GetAddressOf(), 1), S_OK);
        // Shutdown comes last, because every step above needs a running transform.
        ASSERT_EQ(m_dmft->Shutdown(), S_OK);
    }
    void TearDown() override
    {
        // Released before the base TearDown so this extra reference to the transform is gone when
        // that teardown runs.
        m_face.Reset();
        TransformPinsTest::TearDown();
    }

    ComPtr<IMFTransform> m_face;
    ComPtr<IMFSample> m_sample;
    ComPtr<IMFMediaType> m_type;
    ComPtr<IMFAttributes> m_attributes;
};

// One row of the table: a label for failure messages, the call to make, and the HRESULT it must
// return.
struct Operation {
    const char *name;
    std::function<HRESULT()> call;
    HRESULT expected;
};

TEST_F(AfterShutdownTest, EveryOperationOfBothFaces)
{
    CZdDMFT *t = m_dmft.Get();
    // f reaches the same transform through the IMFTransform interface obtained in SetUp.
    IMFTransform *f = m_face.Get();
    ComPtr<IMFMediaType> type;
    ComPtr<IMFAttributes> attributes;
    ComPtr<IMFMediaEvent> event;
    // Scratch outputs shared by every call; ids has four slots, more than the two streams need.
    DWORD a = 0, b = 0, ids[4] = {}, status = 0;
    DeviceStreamState state = DeviceStreamState_Stop;
    MFT_INPUT_STREAM_INFO inInfo{};
    MFT_OUTPUT_STREAM_INFO outInfo{};
    MFT_OUTPUT_DATA_BUFFER output{};
    MFSampleAllocatorUsage usage{};
    ComPtr<IUnknown> allocator;
    // A real allocator, so SetDefaultAllocator receives a non-null argument.
    ASSERT_EQ(MFCreateVideoSampleAllocatorEx(IID_IUnknown, reinterpret_cast<void **>(allocator.GetAddressOf())), S_OK);
    // A camera-control zoom GET request, with control as its matching output structure.
    KSPROPERTY property{PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_ZOOM, KSPROPERTY_TYPE_GET};
    KSPROPERTY_CAMERACONTROL_S control{};
    // Method and event requests use id 0 in the camera-control set; after shutdown only the
    // refusal is checked.
    KSMETHOD method{PROPSETID_VIDCAP_CAMERACONTROL, 0, KSMETHOD_TYPE_SEND};
    KSEVENT ksEvent{PROPSETID_VIDCAP_CAMERACONTROL, 0, KSEVENT_TYPE_ENABLE};
    KSEVENTDATA eventData{};
    ULONG returned = 0;
    // Raw pointers to fixture-owned objects, which stay alive for the whole test and so outlive
    // every lambda call.
    IMFAttributes *source = m_attributes.Get();
    IMFSample *sample = m_sample.Get();
    IMFMediaType *mediaType = m_type.Get();

    // Lambdas capture by reference, so each row uses the shared scratch variables.
    // ReleaseAndGetAddressOf drops any object an earlier row left in type, attributes or event.
    const Operation operations[] = {
        // IMFDeviceTransform
        {"InitializeTransform", [&] { return t->InitializeTransform(source); }, MF_E_SHUTDOWN},
        {"GetInputAvailableType", [&] { return t->GetInputAvailableType(0, 0, type.ReleaseAndGetAddressOf()); },
         MF_E_SHUTDOWN},
        {"GetInputCurrentType", [&] { return t->GetInputCurrentType(0, type.ReleaseAndGetAddressOf()); },
         MF_E_SHUTDOWN},
        {"GetInputStreamAttributes",
         [&] { return t->GetInputStreamAttributes(0, attributes.ReleaseAndGetAddressOf()); }, MF_E_SHUTDOWN},
        {"InputStreamAttributes", [&] { return t->InputStreamAttributes(0, attributes.ReleaseAndGetAddressOf()); },
         MF_E_SHUTDOWN},
        {"GetOutputAvailableType", [&] { return t->GetOutputAvailableType(0, 0, type.ReleaseAndGetAddressOf()); },
         MF_E_SHUTDOWN},
        {"GetOutputCurrentType", [&] { return t->GetOutputCurrentType(0, type.ReleaseAndGetAddressOf()); },
         MF_E_SHUTDOWN},
        {"GetOutputStreamAttributes",
         [&] { return t->GetOutputStreamAttributes(0, attributes.ReleaseAndGetAddressOf()); }, MF_E_SHUTDOWN},
        {"OutputStreamAttributes", [&] { return t->OutputStreamAttributes(0, attributes.ReleaseAndGetAddressOf()); },
         MF_E_SHUTDOWN},
        {"GetStreamCount", [&] { return t->GetStreamCount(&a, &b); }, MF_E_SHUTDOWN},
        {"GetStreamIDs", [&] { return t->GetStreamIDs(4, ids, 4, ids); }, MF_E_SHUTDOWN},
        {"ProcessEvent", [&] { return t->ProcessEvent(0, nullptr); }, MF_E_SHUTDOWN},
        {"ProcessInput", [&] { return t->ProcessInput(0, sample, 0); }, MF_E_SHUTDOWN},
        {"ProcessMessage", [&] { return t->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0); }, MF_E_SHUTDOWN},
        {"ProcessOutput", [&] { return t->ProcessOutput(0, 1, &output, &status); }, MF_E_SHUTDOWN},
        {"SetInputStreamState", [&] { return t->SetInputStreamState(0, mediaType, DeviceStreamState_Run, 0); },
         MF_E_SHUTDOWN},
        {"GetInputStreamState", [&] { return t->GetInputStreamState(0, &state); }, MF_E_SHUTDOWN},
        {"SetOutputStreamState", [&] { return t->SetOutputStreamState(0, mediaType, DeviceStreamState_Run, 0); },
         MF_E_SHUTDOWN},
        {"GetOutputStreamState", [&] { return t->GetOutputStreamState(0, &state); }, MF_E_SHUTDOWN},
        {"GetInputStreamPreferredState",
         [&] { return t->GetInputStreamPreferredState(0, &state, type.ReleaseAndGetAddressOf()); }, MF_E_SHUTDOWN},
        {"FlushInputStream", [&] { return t->FlushInputStream(0, 0); }, MF_E_SHUTDOWN},
        {"FlushOutputStream", [&] { return t->FlushOutputStream(0, 0); }, MF_E_SHUTDOWN},
        // IMFShutdown: a second shutdown is refused; the status reports the first.
        {"Shutdown", [&] { return t->Shutdown(); }, MF_E_SHUTDOWN},
        {"GetShutdownStatus",
         [&] {
             MFSHUTDOWN_STATUS s{};
             HRESULT hr = t->GetShutdownStatus(&s);
             // The row passes only if the call succeeds and reports MFSHUTDOWN_COMPLETED. A
             // success with any other status becomes E_UNEXPECTED, so the S_OK expectation fails.
             return SUCCEEDED(hr) && s != MFSHUTDOWN_COMPLETED ? E_UNEXPECTED : hr;
         },
         S_OK},
        // IMFRealTimeClientEx: the thread registrations hold nothing, so they keep answering S_OK.
        {"RegisterThreadsEx", [&] { return t->RegisterThreadsEx(&a, L"Capture", 0); }, S_OK},
        {"UnregisterThreads", [&] { return t->UnregisterThreads(); }, S_OK},
        {"SetWorkQueueEx", [&] { return t->SetWorkQueueEx(9, 0); }, MF_E_SHUTDOWN},
        // IKsControl
        {"KsProperty", [&] { return t->KsProperty(&property, sizeof(property), &control, sizeof(control), &returned); },
         MF_E_SHUTDOWN},
        {"KsMethod", [&] { return t->KsMethod(&method, sizeof(method), nullptr, 0, &returned); }, MF_E_SHUTDOWN},
        {"KsEvent", [&] { return t->KsEvent(&ksEvent, sizeof(ksEvent), &eventData, sizeof(eventData), &returned); },
         MF_E_SHUTDOWN},
        // IMFSampleAllocatorControl
        {"SetDefaultAllocator", [&] { return t->SetDefaultAllocator(0, allocator.Get()); }, MF_E_SHUTDOWN},
        {"GetAllocatorUsage", [&] { return t->GetAllocatorUsage(0, &a, &usage); }, MF_E_SHUTDOWN},
        // IMFMediaEventGenerator
        {"GetEvent", [&] { return t->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.ReleaseAndGetAddressOf()); }, MF_E_SHUTDOWN},
        {"QueueEvent", [&] { return t->QueueEvent(MEUnknown, GUID_NULL, S_OK, nullptr); }, MF_E_SHUTDOWN},
        // The IMFTransform face.
        {"IMFTransform::GetStreamLimits", [&] { return f->GetStreamLimits(&a, &b, &a, &b); }, MF_E_SHUTDOWN},
        {"IMFTransform::GetStreamCount", [&] { return f->GetStreamCount(&a, &b); }, MF_E_SHUTDOWN},
        {"IMFTransform::GetStreamIDs", [&] { return f->GetStreamIDs(4, ids, 4, ids); }, MF_E_SHUTDOWN},
        {"IMFTransform::GetInputStreamInfo", [&] { return f->GetInputStreamInfo(0, &inInfo); }, MF_E_SHUTDOWN},
        {"IMFTransform::GetOutputStreamInfo", [&] { return f->GetOutputStreamInfo(0, &outInfo); }, MF_E_SHUTDOWN},
        {"IMFTransform::GetAttributes", [&] { return f->GetAttributes(attributes.ReleaseAndGetAddressOf()); },
         MF_E_SHUTDOWN},
        {"IMFTransform::GetInputStreamAttributes",
         [&] { return f->GetInputStreamAttributes(0, attributes.ReleaseAndGetAddressOf()); }, MF_E_SHUTDOWN},
        {"IMFTransform::GetOutputStreamAttributes",
         [&] { return f->GetOutputStreamAttributes(0, attributes.ReleaseAndGetAddressOf()); }, MF_E_SHUTDOWN},
        {"IMFTransform::DeleteInputStream", [&] { return f->DeleteInputStream(0); }, MF_E_SHUTDOWN},
        {"IMFTransform::AddInputStreams", [&] { return f->AddInputStreams(1, ids); }, MF_E_SHUTDOWN},
        {"IMFTransform::GetInputAvailableType",
         [&] { return f->GetInputAvailableType(0, 0, type.ReleaseAndGetAddressOf()); }, MF_E_SHUTDOWN},
        {"IMFTransform::GetOutputAvailableType",
         [&] { return f->GetOutputAvailableType(0, 0, type.ReleaseAndGetAddressOf()); }, MF_E_SHUTDOWN},
        {"IMFTransform::SetInputType", [&] { return f->SetInputType(0, mediaType, 0); }, MF_E_SHUTDOWN},
        {"IMFTransform::SetOutputType", [&] { return f->SetOutputType(0, mediaType, 0); }, MF_E_SHUTDOWN},
        {"IMFTransform::GetInputCurrentType", [&] { return f->GetInputCurrentType(0, type.ReleaseAndGetAddressOf()); },
         MF_E_SHUTDOWN},
        {"IMFTransform::GetOutputCurrentType",
         [&] { return f->GetOutputCurrentType(0, type.ReleaseAndGetAddressOf()); }, MF_E_SHUTDOWN},
        {"IMFTransform::GetInputStatus", [&] { return f->GetInputStatus(0, &status); }, MF_E_SHUTDOWN},
        {"IMFTransform::GetOutputStatus", [&] { return f->GetOutputStatus(&status); }, MF_E_SHUTDOWN},
        {"IMFTransform::SetOutputBounds", [&] { return f->SetOutputBounds(0, 1); }, MF_E_SHUTDOWN},
        {"IMFTransform::ProcessEvent", [&] { return f->ProcessEvent(0, nullptr); }, MF_E_SHUTDOWN},
        {"IMFTransform::ProcessMessage", [&] { return f->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0); },
         MF_E_SHUTDOWN},
        {"IMFTransform::ProcessInput", [&] { return f->ProcessInput(0, sample, 0); }, MF_E_SHUTDOWN},
        {"IMFTransform::ProcessOutput", [&] { return f->ProcessOutput(0, 1, &output, &status); }, MF_E_SHUTDOWN},
    };
    // Rows run once each, in table order, with the name in the message to show which one answered
    // differently. The second Shutdown runs before GetShutdownStatus, which must still report the
    // first shutdown as completed.
    for (const Operation &op : operations)
        EXPECT_EQ(op.call(), op.expected) << op.name;
    // Shutdown released the pins; the counts stay as they were.
    EXPECT_TRUE(m_dmft->m_inputPins.empty());
    EXPECT_TRUE(m_dmft->m_outputPins.empty());
}

} // namespace
