/*
 * Tests how the CZdDMFT transform answers ProcessMessage and the related work-queue, allocator and
 * device-manager calls, on a simulated camera set up through TransformInitTest. The tests write
 * the transform's fields directly to set the streaming state, the extended modes or the
 * controller. They then read back the state, the values saved under its registry keys, and the
 * requests the simulated camera received. FakeObject answers QueryInterface with a plain reference
 * count, so tests can count who holds it, and RecordingController keeps every property request it
 * is given. HeldMessagesTest adds a second transform and camera and a manual clock, to check that
 * streaming messages return while requests are held.
 */
#include <atomic>
#include <memory>
#include <vector>

#include <dxva2api.h>
#include <ks.h>
#include <ksmedia.h>
#include <gtest/gtest.h>
#include <mfobjects.h>
#include <platform/mf.h>
#include <platform/sysfacts.h>
#include <sim/camera.h>
#include <wrl/client.h>

#include "core/ZdDMFT.h"
#include "controls/controller.h"
#include "runtime/registry.h"
#include "runtime/timeouts.h"
#include "support/registry_fixture.h"
#include "support/sim_fixture.h"
#include "support/registry_log.h"
#include "support/held_request.h"
#include "support/transform_init_fixture.h"

using Microsoft::WRL::ComPtr;

namespace
{

// An object that answers IUnknown and, when given, one more interface id; counts references.
class FakeObject : public IUnknown
{
  public:
    // With a null id the object answers only IUnknown.
    explicit FakeObject(const GUID *answers) : m_answers(answers) {}
    // Sets *ppv to null before matching, so a failed query leaves null; a match adds a reference.
    STDMETHOD(QueryInterface)(REFIID riid, void **ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (IsEqualIID(riid, IID_IUnknown) || (m_answers && IsEqualIID(riid, *m_answers))) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return ++m_refs; }
    // Never deletes: the objects live on the test's stack. The count starts at 1 for the test's
    // own hold, so 1 means nobody else holds it.
    STDMETHOD_(ULONG, Release)() override { return --m_refs; }
    ULONG Refs() const { return m_refs; }

  private:
    const GUID *m_answers;
    std::atomic<ULONG> m_refs{1};
};

// Records the property requests the transform sends to its controller.
class RecordingController : public BaseController
{
  public:
    RecordingController() : BaseController(nullptr, L"", nullptr) {}
    // Copies the property and its data, so later checks do not depend on the caller's buffers.
    HRESULT KsProperty(PKSPROPERTY property, ULONG propertyLength, LPVOID data, ULONG dataLength, ULONG *) override
    {
        Request r;
        r.property = *property;
        r.propertyLength = propertyLength;
        if (data) r.data.assign(static_cast<BYTE *>(data), static_cast<BYTE *>(data) + dataLength);
        m_requests.push_back(r);
        // Every other request goes on to the driver, as the colour controller's would.
        return property->Id == 31 ? S_OK : NotHandledResult;
    }
    // Counts the requests with Id 31 that this test file reads as the denoise reset.
    size_t DenoiseResets() const
    {
        size_t n = 0;
        for (const auto &r : m_requests)
            n += r.property.Id == 31 ? 1 : 0;
        return n;
    }
    struct Request {
        KSPROPERTY property{};
        ULONG propertyLength = 0;
        std::vector<BYTE> data;
    };
    std::vector<Request> m_requests;
};

class MessagesTest : public TransformInitTest
{
  protected:
    HRESULT Send(MFT_MESSAGE_TYPE message, ULONG_PTR param = 0) { return m_dmft->ProcessMessage(message, param); }
    // 0xDEADBEEF marks "not saved", both for a null key and for a value that is absent.
    ULONGLONG Saved(HKEY key, const wchar_t *name)
    {
        ULONGLONG value = 0xDEADBEEF;
        if (!key || !ReadRegistryQWord(key, name, &value)) return 0xDEADBEEF;
        return value;
    }
    // Counts only SET requests with a payload on control 7 of the extended unit; GETs and empty
    // SETs are left out.
    size_t TorchSets() const
    {
        size_t count = 0;
        for (auto &r : SimRequestsOn(*m_camera.Get(), sim::kExtendedUnit, 7))
            if ((r.flags & KSPROPERTY_TYPE_SET) && !r.dataIn.empty()) ++count;
        return count;
    }
};

struct MessageCase {
    MFT_MESSAGE_TYPE message;
    uint32_t stateBefore;
    uint32_t stateAfter;
};

TEST_F(MessagesTest, EachMessageAnswersOkAndMovesTheStreamingStateAsItShould)
{
    ASSERT_EQ(Initialize(sim::SimProfile::RgbCamera()), S_OK);
    // Only BEGIN_STREAMING moves the state to 2, and only END_STREAMING and END_OF_STREAM move it
    // to 0. Every other message, including an unknown id, answers S_OK and leaves the state alone.
    const MessageCase cases[] = {
        {MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0, 2},
        {MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 2, 2},
        {MFT_MESSAGE_NOTIFY_END_STREAMING, 2, 0},
        {MFT_MESSAGE_NOTIFY_END_OF_STREAM, 2, 0},
        {MFT_MESSAGE_COMMAND_FLUSH, 2, 2},
        {MFT_MESSAGE_COMMAND_DRAIN, 2, 2},
        {MFT_MESSAGE_DROP_SAMPLES, 2, 2},
        {MFT_MESSAGE_COMMAND_TICK, 2, 2},
        {MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0, 0},
        {MFT_MESSAGE_NOTIFY_START_OF_STREAM, 2, 2},
        {MFT_MESSAGE_COMMAND_MARKER, 2, 2},
        {static_cast<MFT_MESSAGE_TYPE>(0x7777), 2, 2},
        {static_cast<MFT_MESSAGE_TYPE>(0x7777), 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "message 0x" << std::hex << uint32_t(c.message));
        // The state is written directly so each message is judged from a known starting value.
        m_dmft->m_streamingState.store(c.stateBefore);
        EXPECT_EQ(Send(c.message), S_OK);
        EXPECT_EQ(m_dmft->m_streamingState.load(), c.stateAfter);
    }
}

TEST_F(MessagesTest, BeginStreamingResetsTemporalDenoiseOnlyWhenItIsEnabled)
{
    ASSERT_EQ(Initialize(sim::SimProfile::RgbCamera()), S_OK);
    auto *controller = new RecordingController();
    // The controller is handed to m_pController; the test keeps a raw pointer only to read what it
    // recorded.
    m_dmft->m_pController.reset(controller);

    m_dmft->m_deviceConfig.EnableTNR = 0;
    EXPECT_EQ(Send(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING), S_OK);
    EXPECT_TRUE(controller->m_requests.empty());

    m_dmft->m_deviceConfig.EnableTNR = 1;
    EXPECT_EQ(Send(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING), S_OK);
    ASSERT_EQ(controller->m_requests.size(), 1u);
    const auto &r = controller->m_requests[0];
    EXPECT_TRUE(IsEqualGUID(r.property.Set, PROPSETID_VIDCAP_CAMERACONTROL));
    EXPECT_EQ(r.property.Id, 31u);
    EXPECT_EQ(r.property.Flags, ULONG(KSPROPERTY_TYPE_SET));
    EXPECT_EQ(r.propertyLength, 24u);
    // Of the 112 data bytes, only byte 24 is nonzero, and it holds 2.
    ASSERT_EQ(r.data.size(), 112u);
    for (size_t i = 0; i < r.data.size(); ++i)
        EXPECT_EQ(r.data[i], i == 24 ? 2 : 0) << "byte " << i;
}

TEST_F(MessagesTest, FlushPutsEveryOutputPinBackInItsState)
{
    ASSERT_EQ(Initialize(sim::SimProfile::RgbCamera()), S_OK);
    ASSERT_EQ(m_dmft->m_outputPins.size(), 2u);
    // Different states on the two pins show that flush keeps each pin's own state rather than
    // setting one for all.
    m_dmft->m_outputPins[0]->SetState(PinState_Run);
    m_dmft->m_outputPins[1]->SetState(PinState_Stop);
    EXPECT_EQ(Send(MFT_MESSAGE_COMMAND_FLUSH), S_OK);
    EXPECT_EQ(m_dmft->m_outputPins[0]->GetState(), PinState_Run);
    EXPECT_EQ(m_dmft->m_outputPins[1]->GetState(), PinState_Stop);
}

TEST_F(MessagesTest, EndStreamingPutsExtendedModesBackToAutoAndTurnsTheTorchOff)
{
    ASSERT_EQ(Initialize(sim::SimProfile::RgbCamera()), S_OK);
    ASSERT_NE(m_dmft->m_hSavePropertyKey, nullptr);
    m_dmft->m_extFocusMode = 7;
    m_dmft->m_extExposureMode = 2;
    m_dmft->m_extWhiteBalanceMode = 2;
    // Cleared so that only the requests made by the two messages are counted.
    m_camera->ClearRequests();
    EXPECT_EQ(Send(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING), S_OK);
    EXPECT_EQ(Send(MFT_MESSAGE_NOTIFY_END_STREAMING), S_OK);
    EXPECT_EQ(m_dmft->m_extFocusMode, 0x40100u);
    EXPECT_EQ(m_dmft->m_extExposureMode, 1u);
    EXPECT_EQ(m_dmft->m_extWhiteBalanceMode, 1u);
    EXPECT_EQ(Saved(m_dmft->m_hSavePropertyKey, L"EXT_FOCUSMODE"), 0x40100u);
    EXPECT_EQ(Saved(m_dmft->m_hSavePropertyKey, L"EXT_EXPOSURE"), 1u);
    EXPECT_EQ(Saved(m_dmft->m_hSavePropertyKey, L"EXT_WB"), 1u);
    // On the RGB camera the face-auth mode is not saved, so the sentinel comes back.
    EXPECT_EQ(Saved(m_dmft->m_hSavePropertyKey, L"EXT_FACEAUTHMODE"), 0xDEADBEEFu);
    EXPECT_EQ(TorchSets(), 1u);
    auto torch = SimRequestsOn(*m_camera.Get(), sim::kExtendedUnit, 7);
    ASSERT_FALSE(torch.empty());
    // The torch-off payload is all zeros.
    for (uint8_t b : torch.back().dataIn)
        EXPECT_EQ(b, 0u);
}

TEST_F(MessagesTest, EndStreamingOnTheIrCameraSavesFaceAuthMode)
{
    ASSERT_EQ(Initialize(IrProfile()), S_OK);
    ASSERT_EQ(m_dmft->m_bIsIRCamera, 1);
    EXPECT_EQ(Send(MFT_MESSAGE_NOTIFY_END_STREAMING), S_OK);
    EXPECT_EQ(Saved(m_dmft->m_hSavePropertyKey, L"EXT_FACEAUTHMODE"), 1u);
    // The second key is checked only when the transform opened one.
    if (m_dmft->m_hSavePropertyKey2) {
        EXPECT_EQ(Saved(m_dmft->m_hSavePropertyKey2, L"EXT_FACEAUTHMODE"), 1u);
    }
}

TEST_F(MessagesTest, NoTorchCommandWithoutTheControlOrOnceTheDeviceIsGone)
{
    sim::SimProfile profile = sim::SimProfile::RgbCamera();
    // Removing control 7 from the profile makes the device lack the torch control.
    profile.Unit(sim::kExtendedUnit)->controls.erase(7);
    ASSERT_EQ(Initialize(profile), S_OK);
    m_camera->ClearRequests();
    {
        // An absent control is not tried (and so not logged as a failed SET).
        testsupport::RegistryLogCapture log;
        EXPECT_EQ(Send(MFT_MESSAGE_NOTIFY_END_STREAMING), S_OK);
        for (const std::string &line : log.Lines())
            EXPECT_EQ(line.find("ZDR_EXT_LED_TORCH_CTL"), std::string::npos) << line;
    }
    EXPECT_EQ(TorchSets(), 0u);

    m_dmft->Shutdown();
    m_dmft.Reset();
    m_dmft.Attach(new CZdDMFT());
    m_dmft->AddRef();
    ASSERT_EQ(Initialize(sim::SimProfile::RgbCamera()), S_OK);
    // With the device marked gone, END_STREAMING sends no torch request.
    m_dmft->m_bDeviceGone.store(1);
    m_camera->ClearRequests();
    EXPECT_EQ(Send(MFT_MESSAGE_NOTIFY_END_STREAMING), S_OK);
    EXPECT_EQ(TorchSets(), 0u);
}

TEST_F(MessagesTest, DeviceManagerIsKeptHandedToPinsClearedAndRefused)
{
    ASSERT_EQ(Initialize(sim::SimProfile::RgbCamera()), S_OK);
    const size_t pins = m_dmft->m_inputPins.size() + m_dmft->m_outputPins.size();
    ASSERT_GT(pins, 0u);
    ComPtr<IUnknown> out;
    ASSERT_EQ(m_dmft->GetD3DDeviceManager(out.GetAddressOf()), S_OK);
    EXPECT_EQ(out.Get(), nullptr);

    FakeObject d3d9(&IID_IDirect3DDeviceManager9);
    EXPECT_EQ(Send(MFT_MESSAGE_SET_D3D_MANAGER, reinterpret_cast<ULONG_PTR>(&d3d9)), S_OK);
    EXPECT_EQ(m_dmft->m_bDXGIManager, 0);
    // Each pin's reference is counted in pins, so a change in pin count changes this total.
    EXPECT_EQ(d3d9.Refs(), 1u + 1u + pins); // ours, the transform's, one per pin
    ASSERT_EQ(m_dmft->GetD3DDeviceManager(out.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(out.Get(), &d3d9);
    out.Reset();

    FakeObject dxgi(&IID_IMFDXGIDeviceManager);
    EXPECT_EQ(Send(MFT_MESSAGE_SET_D3D_MANAGER, reinterpret_cast<ULONG_PTR>(&dxgi)), S_OK);
    EXPECT_EQ(m_dmft->m_bDXGIManager, 1);
    // Switching managers releases the old one from the transform and from every pin.
    EXPECT_EQ(d3d9.Refs(), 1u);
    EXPECT_EQ(dxgi.Refs(), 1u + 1u + pins);

    // Neither manager: the query failure, and the kept manager stays with transform and pins.
    FakeObject neither(nullptr);
    EXPECT_EQ(Send(MFT_MESSAGE_SET_D3D_MANAGER, reinterpret_cast<ULONG_PTR>(&neither)), E_NOINTERFACE);
    EXPECT_EQ(neither.Refs(), 1u);
    EXPECT_EQ(dxgi.Refs(), 1u + 1u + pins);
    ASSERT_EQ(m_dmft->GetD3DDeviceManager(out.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(out.Get(), &dxgi);
    out.Reset();

    // Null clears it everywhere.
    EXPECT_EQ(Send(MFT_MESSAGE_SET_D3D_MANAGER, 0), S_OK);
    // Back to 1: the transform and every pin have let go.
    EXPECT_EQ(dxgi.Refs(), 1u);
    ASSERT_EQ(m_dmft->GetD3DDeviceManager(out.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(out.Get(), nullptr);
}

TEST_F(MessagesTest, EverythingAnswersShutdownOnceShutDown)
{
    ASSERT_EQ(Initialize(sim::SimProfile::RgbCamera()), S_OK);
    ASSERT_EQ(m_dmft->Shutdown(), S_OK);
    EXPECT_EQ(Send(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING), MF_E_SHUTDOWN);
    // A refused message does not change the streaming state.
    EXPECT_EQ(m_dmft->m_streamingState.load(), 0u);
    EXPECT_EQ(Send(static_cast<MFT_MESSAGE_TYPE>(0x7777)), MF_E_SHUTDOWN);
    EXPECT_EQ(m_dmft->SetWorkQueueEx(9, 0), MF_E_SHUTDOWN);
    FakeObject allocator(&IID_IMFVideoSampleAllocator);
    EXPECT_EQ(m_dmft->SetDefaultAllocator(0, &allocator), MF_E_SHUTDOWN);
    MFSampleAllocatorUsage usage{};
    DWORD input = 0;
    EXPECT_EQ(m_dmft->GetAllocatorUsage(0, &input, &usage), MF_E_SHUTDOWN);
}

TEST_F(MessagesTest, WorkQueueIsStoredForThePins)
{
    // Without Initialize, the work queue is the multithreaded callback queue.
    EXPECT_EQ(m_dmft->GetWorkQueueId(), DWORD(MFASYNC_CALLBACK_QUEUE_MULTITHREADED));
    DWORD task = 0;
    EXPECT_EQ(m_dmft->RegisterThreadsEx(&task, L"Capture", 1), S_OK);
    EXPECT_EQ(m_dmft->UnregisterThreads(), S_OK);
    EXPECT_EQ(m_dmft->SetWorkQueueEx(0x1234, 7), S_OK);
    EXPECT_EQ(m_dmft->GetWorkQueueId(), 0x1234u);
}

TEST_F(MessagesTest, DefaultAllocatorReachesThePinOnlyWhenItIsAnAllocator)
{
    ASSERT_EQ(Initialize(sim::SimProfile::RgbCamera()), S_OK);
    COutPin *pin = m_dmft->FindOutputPin(0);
    ASSERT_NE(pin, nullptr);
    FakeObject allocator(&IID_IMFVideoSampleAllocator);
    FakeObject other(nullptr);

    // An unknown stream, a null pointer and an object that is not an allocator are all refused
    // before the pin is touched.
    EXPECT_EQ(m_dmft->SetDefaultAllocator(99, &allocator), E_INVALIDARG);
    EXPECT_EQ(m_dmft->SetDefaultAllocator(0, nullptr), E_INVALIDARG);
    EXPECT_EQ(m_dmft->SetDefaultAllocator(0, &other), E_NOINTERFACE);
    EXPECT_EQ(pin->ProvidedAllocator().Get(), nullptr);

    EXPECT_EQ(m_dmft->SetDefaultAllocator(0, &allocator), S_OK);
    EXPECT_EQ(pin->ProvidedAllocator().Get(), &allocator);
    EXPECT_EQ(m_dmft->m_spDefaultAllocator.Get(), &allocator);
    // A refused replacement keeps the allocator already set.
    EXPECT_EQ(m_dmft->SetDefaultAllocator(0, &other), E_NOINTERFACE);
    EXPECT_EQ(pin->ProvidedAllocator().Get(), &allocator);
    // Let go before the fakes on the stack do.
    pin->SetProvidedAllocator(nullptr);
    m_dmft->m_spDefaultAllocator.Reset();
    EXPECT_EQ(allocator.Refs(), 1u);
}

TEST_F(MessagesTest, AllocatorUsageAnswersTheBoundInputStreamOnlyWhenThePinDoesNotAllocate)
{
    ASSERT_EQ(Initialize(sim::SimProfile::RgbCamera()), S_OK);
    COutPin *pin = m_dmft->FindOutputPin(0);
    ASSERT_NE(pin, nullptr);
    MFSampleAllocatorUsage usage{};
    // 0xAAAA shows whether the call wrote the input stream.
    DWORD input = 0xAAAA;

    EXPECT_EQ(m_dmft->GetAllocatorUsage(0, &input, nullptr), E_INVALIDARG);
    EXPECT_EQ(m_dmft->GetAllocatorUsage(99, &input, &usage), MF_E_INVALIDSTREAMNUMBER);

    pin->SetAllocatorUsage(MFSampleAllocatorUsage_UsesCustomAllocator);
    EXPECT_EQ(m_dmft->GetAllocatorUsage(0, &input, &usage), S_OK);
    EXPECT_EQ(usage, MFSampleAllocatorUsage_UsesCustomAllocator);
    // While the pin uses a custom allocator, the input stream is not reported and keeps its
    // sentinel.
    EXPECT_EQ(input, 0xAAAAu);

    pin->SetAllocatorUsage(MFSampleAllocatorUsage_DoesNotAllocate);
    EXPECT_EQ(m_dmft->GetAllocatorUsage(0, nullptr, &usage), E_INVALIDARG);
    EXPECT_EQ(m_dmft->GetAllocatorUsage(0, &input, &usage), S_OK);
    EXPECT_EQ(usage, MFSampleAllocatorUsage_DoesNotAllocate);
    // When the pin does not allocate, the answer is the input stream that m_outputToInputStream
    // binds to output 0.
    EXPECT_EQ(input, DWORD(m_dmft->m_outputToInputStream.at(0)));

    m_dmft->m_outputToInputStream.erase(0);
    // Without a binding for the output, the call reports an invalid stream number.
    EXPECT_EQ(m_dmft->GetAllocatorUsage(0, &input, &usage), MF_E_INVALIDSTREAMNUMBER);
}

// The streaming messages are the pipeline's calls and wait for no application's request. Their
// own camera requests (the torch off) end at their bound on the platform clock. While a request of
// this camera holds its request lock, what the message does under the lock (the extended modes
// put back, the denoise reset) is left to that request and done as it ends; a request of another
// camera holds up nothing. Each message returns while the camera still holds what it held.
class HeldMessagesTest : public MessagesTest
{
  protected:
    // Removes the manual clock first, then shuts down the second transform if needed, and releases
    // it before its camera and before the base teardown.
    void TearDown() override
    {
        platform::SetClock(nullptr);
        if (m_other && !m_other->IsShutdown()) m_other->Shutdown();
        m_other.Reset();
        m_otherCamera.Reset();
        MessagesTest::TearDown();
    }
    // Builds a second camera and transform from the controls profile, so a request on it holds
    // only its own lock.
    HRESULT StartOther()
    {
        m_otherCamera = sim::SimCamera::Create(sim::SimProfile::ControlsCamera());
        m_other.Attach(new CZdDMFT());
        m_other->AddRef();
        ComPtr<IMFAttributes> attributes;
        HRESULT hr = m_otherCamera->CreateTransformAttributes(attributes.GetAddressOf());
        return SUCCEEDED(hr) ? m_other->InitializeTransform(attributes.Get()) : hr;
    }

    // Takes effect only once a test calls Install, and TearDown removes it.
    ManualClock m_clock;
    ComPtr<sim::SimCamera> m_otherCamera;
    ComPtr<CZdDMFT> m_other;
};

TEST_F(HeldMessagesTest, StreamingMessagesWaitForNoRequestAndLoseNoReset)
{
    enum Holder { TorchOff, ThisCamerasApplication, OtherCamerasApplication };
    struct Case {
        const char *name;
        MFT_MESSAGE_TYPE message;
        Holder holder;
    };
    const Case cases[] = {
        {"END_STREAMING, the camera holds the torch off", MFT_MESSAGE_NOTIFY_END_STREAMING, TorchOff},
        {"END_STREAMING, this camera's application holds the lock", MFT_MESSAGE_NOTIFY_END_STREAMING,
         ThisCamerasApplication},
        {"END_STREAMING, another camera's application holds its lock", MFT_MESSAGE_NOTIFY_END_STREAMING,
         OtherCamerasApplication},
        {"BEGIN_STREAMING, this camera's application holds the lock", MFT_MESSAGE_NOTIFY_BEGIN_STREAMING,
         ThisCamerasApplication},
        {"BEGIN_STREAMING, another camera's application holds its lock", MFT_MESSAGE_NOTIFY_BEGIN_STREAMING,
         OtherCamerasApplication},
    };
    ASSERT_EQ(Initialize(sim::SimProfile::RgbCamera()), S_OK);
    ASSERT_EQ(StartOther(), S_OK);
    auto *controller = new RecordingController();
    m_dmft->m_pController.reset(controller);
    m_dmft->m_deviceConfig.EnableTNR = 1;
    m_clock.Install();
    auto release = [&] {
        m_camera->ReleaseHeldRequests();
        m_otherCamera->ReleaseHeldRequests();
    };
    // A second round shows that a held case leaves nothing behind for the next one.
    for (int round = 0; round < 2; ++round) {
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", round " << round);
            // Set on every case so that done() for END_STREAMING can see the reset to 0x40100.
            m_dmft->m_extFocusMode = 7;
            const size_t resets = controller->DenoiseResets();
            // END_STREAMING is done when the focus mode is back at 0x40100, and BEGIN_STREAMING is
            // done after one more denoise reset.
            const auto done = [&] {
                return c.message == MFT_MESSAGE_NOTIFY_END_STREAMING ? m_dmft->m_extFocusMode == 0x40100u
                                                                     : controller->DenoiseResets() == resets + 1;
            };
            m_camera->ClearRequests();
            sim::SimCamera *camera = c.holder == OtherCamerasApplication ? m_otherCamera.Get() : m_camera.Get();
            std::unique_ptr<HeldApplicationGet> application;
            // TorchOff holds the SET on control 7 of this camera; the other holders keep an
            // application request open on one transform.
            if (c.holder == TorchOff)
                m_camera->HoldRequests(sim::kExtendedUnit, 7, KSPROPERTY_TYPE_SET);
            else
                application = std::make_unique<HeldApplicationGet>(
                    c.holder == ThisCamerasApplication ? m_dmft.Get() : m_other.Get(), camera);

            HRESULT hr = E_PENDING;
            // Runs the message while m_clock advances, with release available to the helper, and
            // returns the milliseconds that passed on that clock.
            const int64_t tookMs = RunAsTimePasses(
                m_clock, [&] { hr = Send(c.message); }, release);
            EXPECT_EQ(hr, S_OK);
            // The held request is still held when the message returns.
            EXPECT_EQ(camera->HeldRequests(), 1u) << "returned while the camera still holds what it held";
            if (c.holder == TorchOff) {
                // The torch request ends at its own timeout, at least kOwnRequestTimeoutMs and
                // less than twice that.
                EXPECT_GE(tookMs, int64_t(kOwnRequestTimeoutMs)) << "the torch off given up at its bound";
                EXPECT_LT(tookMs, 2 * int64_t(kOwnRequestTimeoutMs)) << "and nothing more";
            } else {
                // Without the torch held, the message takes well under half the lock timeout, so
                // it never waited for the lock.
                EXPECT_LT(tookMs, int64_t(kKsRequestLockTimeoutMs) / 2) << "no wait for the lock";
            }
            // Only a request of this camera holding the lock defers the work until that request
            // ends.
            EXPECT_EQ(done(), c.holder != ThisCamerasApplication) << "done at once unless this camera's request "
                                                                     "holds the lock";
            if (application) {
                application->ExpectWaitingThenAnswered();
                EXPECT_TRUE(done()) << "done by the time the application's request has ended";
            }
            // Releases both cameras and waits until nothing is held, so the next case starts
            // clean.
            release();
            EXPECT_TRUE(testsupport::WaitUntil([&] { return camera->HeldRequests() == 0; }));
        }
    }
    // With nothing held, both messages do their work.
    EXPECT_EQ(Send(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING), S_OK);
    EXPECT_EQ(Send(MFT_MESSAGE_NOTIFY_END_STREAMING), S_OK);
    EXPECT_EQ(m_dmft->m_extFocusMode, 0x40100u);
    EXPECT_EQ(TorchSets(), 1u);
}

} // namespace
