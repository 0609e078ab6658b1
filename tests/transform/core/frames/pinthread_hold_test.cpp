// An output pin's worker threads and a camera that does not answer them: the privacy threads and
// the frame-stop watchdog are held inside a camera request while the transform shuts down or the
// stream stops. The stop ends once the thread's cycle bound passes on the platform clock, the
// camera still holding the request; nothing the thread's cycle would have done with the answer
// is done, and once the transform is gone the camera's late answer finds nothing of it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "customize/customerdata.h"
#include "device/extunit.h"
#include "frames_fixture.h"
#include "runtime/registry.h"
#include "runtime/timeouts.h"
#include "support/held_request.h"

namespace
{

constexpr DWORD kPreviewBytes = 1280 * 720 * 3 / 2; // NV12 1280x720
constexpr ULONG kPrivacyId = 8;                     // the camera-control privacy
constexpr uint32_t kUntouched = 7;                  // a value no cycle writes

// What a row does to the transform (and to the pin, null once the pin is gone).
using Step = std::function<void(CZdDMFT &, COutPin *, sim::SimCamera &)>;

struct Row {
    const char *name;
    uint16_t pid; // of 04F2
    const char *customerRows;
    bool watchdog; // the thread held is the watchdog, else the privacy thread
    GUID holdSet;
    ULONG holdId, holdOps;
    Step prepare; // before the stream runs
    Step trigger; // once the camera holds requests: what makes the thread ask now
    Step held;    // once the thread's request is held: what the rest of its cycle would change
    Step kept;    // after the stop: that nothing was changed
};

DWORD Word(CZdDMFT &t, const wchar_t *name)
{
    DWORD value = 0;
    return ReadRegistryWord(t.m_hSavePropertyKey, name, &value) ? value : ~0u;
}

const Step kNothing = [](CZdDMFT &, COutPin *, sim::SimCamera &) {};
// The FF9C and QB71 threads leave the privacy report as it was when their read was given up.
const Step kReportHeld = [](CZdDMFT &t, COutPin *, sim::SimCamera &) { t.m_bPrivacyReported.store(kUntouched); };
const Step kReportKept = [](CZdDMFT &t, COutPin *, sim::SimCamera &) {
    EXPECT_EQ(t.m_bPrivacyReported.load(), kUntouched) << "a read given up changed the privacy report";
};

// Shutter mode on the camera's own privacy control (the transform asks the camera for it), the
// privacy on and the cover closed; `ecp`: the ECP cover thread, else the cover-mode thread.
Step CoverCamera(bool ecp)
{
    return [ecp](CZdDMFT &t, COutPin *, sim::SimCamera &camera) {
        t.m_bPrivacyPassThrough = 1;
        t.m_bEcpMode = ecp ? 1 : 0;
        WriterRegistryWord(t.m_hSavePropertyKey, L"PrivacyStatus", 1);
        WriterRegistryWord(t.m_hSavePropertyKey, L"PrivacyMode", 2);
        KSPROPERTY_CAMERACONTROL_S privacy = {};
        privacy.Property = {PROPSETID_VIDCAP_CAMERACONTROL, kPrivacyId, KSPROPERTY_TYPE_SET};
        privacy.Value = 1;
        ULONG returned = 0;
        EXPECT_EQ(camera.KsProperty(&privacy.Property, sizeof(KSPROPERTY), &privacy, sizeof(privacy), &returned), S_OK);
        camera.SetXuValue(sim::kExtendedUnit, ZDR_EXT_COVER_MODE_CTL, {2});
    };
}
// Shutter mode with the shutter on: a cycle that took a value nobody read (privacy or cover 0)
// would switch the shutter off ("PrivacyState" 0, the shutter state cleared) and report the
// privacy open.
const Step kShutterHeld = [](CZdDMFT &t, COutPin *, sim::SimCamera &) {
    WriterRegistryWord(t.m_hSavePropertyKey, L"PrivacyState", kUntouched);
    WriterRegistryWord(t.m_hSavePropertyKey, L"LastShutterOnMode", kUntouched);
    t.m_bShutterOn.store(1);
    t.m_bPrivacyReported.store(kUntouched);
};
const Step kShutterKept = [](CZdDMFT &t, COutPin *, sim::SimCamera &) {
    EXPECT_EQ(Word(t, L"PrivacyState"), kUntouched) << "a cycle given up was applied";
    EXPECT_EQ(Word(t, L"LastShutterOnMode"), kUntouched) << "a cycle given up was applied";
    EXPECT_EQ(t.m_bShutterOn.load(), 1u) << "a cycle given up was applied";
    EXPECT_EQ(t.m_bPrivacyReported.load(), kUntouched) << "a cycle given up was applied";
};

const GUID kCameraControl = PROPSETID_VIDCAP_CAMERACONTROL;
const ULONG kAllOps = ~0u;

const Row kRows[] = {
    {"FF9C privacy thread in a vendor command", 0xB776, "", false, sim::kVendorCmdUnit, sim::kAnyId, kAllOps, kNothing,
     kNothing, kReportHeld, kReportKept},
    {"cover-mode thread in its privacy read", 0xB6CB, "", false, kCameraControl, kPrivacyId, KSPROPERTY_TYPE_GET,
     CoverCamera(false), kNothing, kShutterHeld, kShutterKept},
    {"cover-mode thread in its cover read", 0xB6CB, "", false, sim::kExtendedUnit, ZDR_EXT_COVER_MODE_CTL,
     KSPROPERTY_TYPE_GET, CoverCamera(false), kNothing, kShutterHeld, kShutterKept},
    {"ECP cover thread in its cover read", 0xB6CB, "", false, sim::kExtendedUnit, ZDR_EXT_COVER_MODE_CTL,
     KSPROPERTY_TYPE_GET, CoverCamera(true), kNothing, kShutterHeld, kShutterKept},
    {"QB71 privacy thread in its privacy read", 0xB808, "", false, kCameraControl, kPrivacyId, KSPROPERTY_TYPE_GET,
     [](CZdDMFT &t, COutPin *, sim::SimCamera &) { t.m_privacyType = 5; }, kNothing, kReportHeld, kReportKept},
    {"watchdog in its frame-stop recovery", 0xB6CB, "chip-set esd-a 0x5846\n", true, sim::kVendorCmdUnit, sim::kAnyId,
     kAllOps, [](CZdDMFT &t, COutPin *, sim::SimCamera &) { t.m_bB6cbWorkaround2Fw7618 = 1; },
     // Frames stopped coming long ago: the next poll recovers.
     [](CZdDMFT &, COutPin *pin, sim::SimCamera &) { pin->FrameStopPollingCount().store(150); }, kNothing, kNothing},
    {"watchdog in its privacy work-around", 0xB6CB, "", true, sim::kVendorCmdUnit, sim::kAnyId, kAllOps,
     [](CZdDMFT &t, COutPin *, sim::SimCamera &) { t.m_bPrivacyGarbageWorkaround = 1; }, kNothing, kNothing, kNothing},
};

enum class Stop { Shutdown, StreamStop };

class PinThreadHoldTest : public FramesTest
{
  protected:
    void TearDown() override
    {
        // A case that failed half-way leaves no request held for the teardown to wait on.
        if (m_camera) m_camera->ReleaseHeldRequests();
        FramesTest::TearDown();
        platform::SetClock(nullptr);
        InstallCustomerData(nullptr);
    }
    // The colour camera as 04F2:`pid` with `rows` as the customer data, on `processors`.
    void StartCamera(uint16_t pid, const char *rows, DWORD processors)
    {
        sim::SimProfile profile = sim::SimProfile::RgbCamera();
        wchar_t ids[32];
        swprintf(ids, 32, L"VID_04F2&PID_%04X", pid);
        const size_t at = profile.devicePath.find(L"VID_04F2&PID_B6CB");
        if (at != std::wstring::npos) profile.devicePath.replace(at, 17, ids);
        profile.usbPid = pid;
        auto data = std::make_shared<CustomerData>(DefaultCustomerData());
        ParseCustomerData(rows, data.get());
        InstallCustomerData(data);
        Start(processors, true, std::move(profile));
    }
    // References to the camera besides the test's own.
    ULONG OtherCameraRefs() const
    {
        m_camera->AddRef();
        return m_camera->Release() - 1;
    }
    // Requests the camera answered since the log was cleared on (set, id), of `operations`.
    size_t Answered(const GUID &set, ULONG id, ULONG operations) const
    {
        size_t n = 0;
        for (const auto &r : m_camera->Requests())
            if (r.set == set && (id == sim::kAnyId || r.id == id) && (r.flags & operations)) ++n;
        return n;
    }

    // The stream runs one frame so the row's thread starts, the camera holds the thread's request,
    // and the stop returns once the platform clock passes the cycle's bound.
    void HoldAndStop(const Row &row, DWORD processors, Stop stop)
    {
        StartCamera(row.pid, row.customerRows, processors);
        COutPin *pin = OutPin();
        ASSERT_NE(pin, nullptr);
        row.prepare(*m_dmft.Get(), pin, *m_camera.Get());
        CPinWorker &worker = row.watchdog ? pin->CustomerThreads().m_watchdog : pin->CustomerThreads().m_privacy;
        // A stop gives up on its thread only after a bound longer than the test's: it returns in
        // time only when the thread left the camera at its cycle's bound.
        worker.SetStopTimeout(testsupport::kOutlastsTheBoundMs);
        m_clock.Install();
        ASSERT_EQ(Run(OutputType(MFVideoFormat_NV12, 1280, 720).Get()), S_OK);
        ASSERT_EQ(m_dmft->ProcessInput(0, MakeFrame(kPreviewBytes, 0).Get(), 0), S_OK);
        ASSERT_TRUE(PullWait());
        ASSERT_TRUE(WaitUntil([&] { return pin->StepsInFlight() == 0; }));
        ASSERT_TRUE(worker.Running()) << "the frame started no such thread";

        m_camera->HoldRequests(row.holdSet, row.holdId, row.holdOps);
        row.trigger(*m_dmft.Get(), pin, *m_camera.Get());
        ASSERT_TRUE(WaitUntil([&] { return m_camera->HeldRequests() > 0; })) << "the thread asked the camera nothing";
        row.held(*m_dmft.Get(), pin, *m_camera.Get());
        m_camera->ClearRequests();

        const auto release = [&] { m_camera->ReleaseHeldRequests(); };
        const auto alreadyHeld = [] { return true; };
        if (stop == Stop::Shutdown) {
            RunPastOneBound(
                m_clock, kPinThreadStopTimeoutMs, [&] { m_dmft->Shutdown(); }, alreadyHeld, release);
            EXPECT_EQ(m_camera->HeldRequests(), 1u) << "returned only once the camera answered";
            row.kept(*m_dmft.Get(), nullptr, *m_camera.Get());
        } else {
            HRESULT hr = E_PENDING;
            RunPastOneBound(
                m_clock, kPinThreadStopTimeoutMs,
                [&] { hr = m_dmft->SetOutputStreamState(0, nullptr, DeviceStreamState_Stop, 0); }, alreadyHeld,
                release);
            EXPECT_EQ(hr, S_OK);
            EXPECT_EQ(m_camera->HeldRequests(), 1u) << "returned only once the camera answered";
            EXPECT_FALSE(worker.Running()) << "the stop left the thread to the camera";
            // The camera answers while the pin is still there: the answer is dropped.
            m_camera->ReleaseHeldRequests();
            EXPECT_TRUE(WaitUntil([&] { return Answered(row.holdSet, row.holdId, row.holdOps) > 0; }));
            row.kept(*m_dmft.Get(), pin, *m_camera.Get());
            EXPECT_TRUE(testsupport::FinishesWithin([&] { m_dmft->Shutdown(); }));
        }

        // After Shutdown the transform goes; a camera that answers only now finds nothing of it.
        m_pipeline.reset();
        m_dmft.Reset();
        m_camera->ReleaseHeldRequests();
        EXPECT_TRUE(WaitUntil([&] { return m_camera->HeldRequests() == 0 && OtherCameraRefs() == 0; }))
            << "the transform's share of the camera was never let go";
        EXPECT_EQ(Answered(kCameraControl, kPrivacyId, KSPROPERTY_TYPE_SET), 0u) << "a cycle given up set the privacy";
        m_camera.Reset();
        m_dmft.Attach(new CZdDMFT());
        m_dmft->AddRef();
        platform::SetClock(nullptr);
    }
    // Every row on 1, 3 and 8 processors (the synchronous and the task roads).
    void EveryRow(Stop stop)
    {
        for (const Row &row : kRows)
            for (DWORD processors : {1u, 3u, 8u}) {
                SCOPED_TRACE(std::string(row.name) + " on " + std::to_string(processors) + " processors");
                HoldAndStop(row, processors, stop);
                if (HasFatalFailure()) return;
            }
    }

    ManualClock m_clock;
};

TEST_F(PinThreadHoldTest, ShutdownDoesNotWaitForTheCameraThatHoldsAPinThread)
{
    EveryRow(Stop::Shutdown);
}

TEST_F(PinThreadHoldTest, StreamStopDoesNotWaitForTheCameraThatHoldsAPinThread)
{
    EveryRow(Stop::StreamStop);
}

} // namespace
