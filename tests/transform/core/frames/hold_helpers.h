// Helpers of the tests that hold a camera's request: frames in and out of a transform streaming
// NV12 1280x720, a second camera of the process, the processor-count roads.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "controls/controller.h"
#include "frames_fixture.h"
#include "support/core_trace.h"
#include "support/sim_fixture.h"

namespace holdtest
{

using Microsoft::WRL::ComPtr;

constexpr UINT32 W = 1280, H = 720;
constexpr DWORD kNv12 = W * H * 3 / 2;

inline bool TraceHas(const ScopedDmftTrace &trace, const std::string &text)
{
    for (const auto &line : trace.Lines())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

// ProcessInput of one frame on a thread of its own (it runs the step on the synchronous road),
// joined when the test asks (a step that never returns lets the camera's requests go within the
// fail bound) or at the end of the scope, once the camera has let its held requests go.
class CFeeder
{
  public:
    CFeeder(CZdDMFT *dmft, sim::SimCamera *camera, LONGLONG n) : m_camera(camera), m_frame(MakeFrame(kNv12, n))
    {
        m_thread = std::thread([this, dmft] {
            dmft->ProcessInput(0, m_frame.Get(), 0);
            m_done = true;
        });
    }
    ~CFeeder()
    {
        m_camera->ReleaseHeldRequests();
        Join();
    }
    CFeeder(const CFeeder &) = delete;
    CFeeder &operator=(const CFeeder &) = delete;
    // True when ProcessInput returned within the fail bound.
    bool Join()
    {
        if (!m_thread.joinable()) return true;
        const bool returned = WaitUntil([&] { return m_done.load(); });
        if (!returned) m_camera->ReleaseHeldRequests();
        m_thread.join();
        return returned;
    }

  private:
    ComPtr<sim::SimCamera> m_camera; // the test may let its own reference go first
    ComPtr<IMFSample> m_frame;
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

// Runs `work` on a thread of its own; true when it returned within the fail bound. Past it,
// `unblock` lets the work end, so a hang fails the test instead of holding it.
inline bool ReturnsWhileHeld(const std::function<void()> &work, const std::function<void()> &unblock)
{
    std::atomic<bool> done{false};
    std::thread runner([&] {
        work();
        done = true;
    });
    const bool returned = WaitUntil([&] { return done.load(); });
    if (!returned) unblock();
    runner.join();
    return returned;
}

// The output type of a transform's stream 0 with that subtype and size, or null.
inline ComPtr<IMFMediaType> OutputTypeOf(CZdDMFT *dmft, const GUID &subtype, UINT32 width, UINT32 height)
{
    for (DWORD i = 0;; ++i) {
        ComPtr<IMFMediaType> type;
        if (dmft->GetOutputAvailableType(0, i, type.GetAddressOf()) != S_OK) return nullptr;
        GUID s = GUID_NULL;
        UINT32 w = 0, h = 0;
        type->GetGUID(MF_MT_SUBTYPE, &s);
        MFGetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, &w, &h);
        if (s == subtype && w == width && h == height) return type;
    }
}

// The NV12 1280x720 output type of a transform's stream 0.
inline ComPtr<IMFMediaType> Nv12Type(CZdDMFT *dmft)
{
    return OutputTypeOf(dmft, MFVideoFormat_NV12, W, H);
}

inline HRESULT RunNv12(CZdDMFT *dmft)
{
    HRESULT hr = dmft->SetOutputStreamState(0, Nv12Type(dmft).Get(), DeviceStreamState_Run, 0);
    if (SUCCEEDED(hr)) hr = dmft->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0);
    return hr;
}

// A transform's next sample out: on the synchronous road ProcessInput has run the step, on the
// task road the sample comes once the task has. Null when none came.
inline ComPtr<IMFSample> TakeOutput(CZdDMFT *dmft)
{
    ComPtr<IMFSample> out;
    WaitUntil([&] {
        MFT_OUTPUT_DATA_BUFFER buffer = {};
        DWORD status = 0;
        dmft->ProcessOutput(0, 1, &buffer, &status);
        out.Attach(buffer.pSample);
        return out != nullptr;
    });
    return out;
}

// Frame `n` into a transform and its sample out.
inline ComPtr<IMFSample> Through(CZdDMFT *dmft, LONGLONG n)
{
    ComPtr<IMFSample> frame = MakeFrame(kNv12, n);
    EXPECT_EQ(dmft->ProcessInput(0, frame.Get(), 0), S_OK);
    return TakeOutput(dmft);
}

// The first frame out from frame `n` on, once a flush or stop has let go of a frame: when that
// frame finished its step before the flush came, its output was never taken and the input gate
// refuses up to eight frames in a row before it opens.
inline ComPtr<IMFSample> ThroughTheGate(CZdDMFT *dmft, LONGLONG n)
{
    for (LONGLONG last = n + 8; n <= last; ++n) {
        const uint64_t refused = dmft->InputDropCount(CZdDMFT::InputDropReason::Gate);
        ComPtr<IMFSample> frame = MakeFrame(kNv12, n);
        EXPECT_EQ(dmft->ProcessInput(0, frame.Get(), 0), S_OK);
        if (dmft->InputDropCount(CZdDMFT::InputDropReason::Gate) == refused) return TakeOutput(dmft);
    }
    return nullptr;
}

// The camera's privacy control as the camera itself keeps it.
inline void SetCameraPrivacy(sim::SimCamera *camera, LONG value)
{
    KSPROPERTY_CAMERACONTROL_S s{};
    s.Property = {PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_PRIVACY, KSPROPERTY_TYPE_SET};
    s.Value = value;
    s.Flags = KSPROPERTY_CAMERACONTROL_FLAGS_MANUAL;
    ULONG returned = 0;
    EXPECT_EQ(camera->KsProperty(&s.Property, sizeof(KSPROPERTY), &s, sizeof(s), &returned), S_OK);
}

inline std::string RoadName(const testing::TestParamInfo<DWORD> &info)
{
    return (info.param <= 3 ? "Sync" : "Tasks") + std::to_string(info.param) + "Processors";
}

// What the start-up would decide for the camera, set before the stream runs.
using Arrange = void (*)(CZdDMFT &t, COutPin &pin);

// A controller that counts the denoise reports handed to it; every other request goes on to the
// camera as with the simulated camera's own controller, which has no property to take them.
class CReportCountingController : public BaseController
{
  public:
    CReportCountingController() : BaseController(nullptr, L"", nullptr) {}
    HRESULT KsProperty(PKSPROPERTY property, ULONG, LPVOID, ULONG, ULONG *) override
    {
        if (!IsEqualGUID(property->Set, PROPSETID_VIDCAP_CAMERACONTROL) || property->Id != 31) return NotHandledResult;
        ++m_reports;
        return S_OK;
    }
    std::atomic<LONG> m_reports{0};
};

// A colour camera like the simulated one under another instance: a second camera of the process.
inline sim::SimProfile SecondCamera()
{
    sim::SimProfile profile = sim::SimProfile::RgbCamera();
    const size_t at = profile.devicePath.find(L"2B8F1234");
    EXPECT_NE(at, std::wstring::npos);
    if (at != std::wstring::npos) profile.devicePath.replace(at, 8, L"2B8F5678");
    return profile;
}

// A second camera of the process and a transform started on it.
inline HRESULT StartSecondCamera(ComPtr<sim::SimCamera> &camera, ComPtr<CZdDMFT> &dmft)
{
    camera = sim::SimCamera::Create(SecondCamera());
    dmft.Attach(new CZdDMFT());
    dmft->AddRef();
    ComPtr<IMFAttributes> attributes;
    HRESULT hr = camera->CreateTransformAttributes(attributes.GetAddressOf());
    return SUCCEEDED(hr) ? dmft->InitializeTransform(attributes.Get()) : hr;
}

} // namespace holdtest
