// A frame step is never held by a camera that does not answer. A request of the step's own that
// the camera holds (the colour fix of the second frame, the cover-mode switch of the first) ends
// with the step's bound on the platform clock: a flush, a stream stop and Shutdown waiting for the
// step return while the camera still holds it. An application's request the camera holds keeps
// its camera's request lock: that transform's frame steps go on without their denoise report or
// privacy read, frames keep coming and the last privacy verdict stands; another camera's
// transform sends its own as usual.
// A one-shot fix of the step's (the colour fix, a first-read register fix) ends with the camera's
// first answer, late or failed; only a request that never reached the camera sends it again.
// The platform clock stands still unless the test moves it; every road: 1 and 3 processors (the
// step on ProcessInput's thread) and 8 (frame tasks).
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "controls/controller.h"
#include "controls/property.h"
#include "customize/customerdata.h"
#include "frames_fixture.h"
#include "hold_helpers.h"
#include "processing/basevideoprocessor.h"
#include "runtime/timeouts.h"
#include "support/core_trace.h"
#include "support/held_request.h"
#include "support/sim_fixture.h"

using Microsoft::WRL::ComPtr;

namespace
{

using namespace holdtest;

class CameraHoldTest : public FramesTest, public testing::WithParamInterface<DWORD>
{
  protected:
    void TearDown() override
    {
        if (m_camera) m_camera->ReleaseHeldRequests();
        if (m_otherCamera) m_otherCamera->ReleaseHeldRequests();
        m_otherPipeline.reset(); // shuts the other transform down
        m_other.Reset();
        m_otherCamera.Reset();
        FramesTest::TearDown();
        platform::SetClock(nullptr);
        InstallCustomerData(nullptr);
    }
    // Starts this road's transform with `rows` as customer data and runs NV12.
    void StartNv12(const char *rows, Arrange arrange)
    {
        auto data = std::make_shared<CustomerData>(DefaultCustomerData());
        ParseCustomerData(rows, data.get());
        InstallCustomerData(data);
        ASSERT_NO_FATAL_FAILURE(Start(GetParam()));
        arrange(*m_dmft.Get(), *OutPin());
        ASSERT_EQ(RunNv12(m_dmft.Get()), S_OK);
    }
    // A second transform on a second camera of the process, streaming NV12 too.
    void StartOther(Arrange arrange)
    {
        ASSERT_EQ(StartSecondCamera(m_otherCamera, m_other), S_OK);
        m_otherPipeline = std::make_unique<CFakePipeline>(m_other.Get(), true);
        arrange(*m_other.Get(), *m_other->FindOutputPin(0));
        ASSERT_EQ(RunNv12(m_other.Get()), S_OK);
    }
    // A new transform on a new camera in place of the one used, on the real clock meanwhile.
    void Restart()
    {
        m_otherPipeline.reset();
        m_other.Reset();
        m_otherCamera.Reset();
        if (!m_dmft->IsShutdown()) m_dmft->Shutdown();
        m_pipeline.reset();
        m_camera.Reset();
        m_dmft.Attach(new CZdDMFT());
        m_dmft->AddRef();
        platform::SetClock(nullptr);
    }

    ManualClock m_clock;
    ComPtr<sim::SimCamera> m_otherCamera;
    ComPtr<CZdDMFT> m_other;
    std::unique_ptr<CFakePipeline> m_otherPipeline;
};

INSTANTIATE_TEST_SUITE_P(Roads, CameraHoldTest, testing::Values(DWORD(1), DWORD(3), DWORD(8)), RoadName);

// ---- a request of the step's own that the camera holds ----

struct StepRequest {
    const char *name;
    const char *rows; // customer data
    Arrange arrange;
    LONGLONG heldFrame; // the frames before it pass unheld
    const char *trace;  // the line the step leaves as it gives the request up
};

const StepRequest kStepRequests[] = {
    // A Zendari chip of family 32 (the simulated 0BDA:5846) on a build past 26051: the second
    // frame after the start reads the colour state through the vendor-command unit.
    {"the colour fix of the second frame", "chip-set family32 5846\n",
     [](CZdDMFT &t, COutPin &) { t.m_osBuildNumber = 26100; }, 1, "cmdXMemRead SetCmd fail, hr=0x800705B4"},
    // Shutter detection (as the debug ECP switch sets it), the unit's cover-mode control and the
    // privacy property a class-6 controller has: the first frame switches the cover mode on by a
    // vendor command before it starts the cover thread.
    {"the cover-mode switch of the first frame", "customer 04F2 B6CB 6 0\n",
     [](CZdDMFT &t, COutPin &) { t.m_bShutterDetect = 1; }, 0, "cmdTSPFuntionSet SetCmd fail, hr=0x800705B4"},
};

enum class Ending { Flush, Stop, Shutdown };

struct StepEnding {
    const char *name;
    Ending ending;
};

const StepEnding kStepEndings[] = {
    {"a flush", Ending::Flush},
    {"a stream stop", Ending::Stop},
    {"Shutdown", Ending::Shutdown},
};

TEST_P(CameraHoldTest, FlushStopAndShutdownReturnWhileTheCameraHoldsTheStepsRequest)
{
    for (const StepRequest &request : kStepRequests) {
        for (const StepEnding &ending : kStepEndings) {
            SCOPED_TRACE(testing::Message() << request.name << ", " << ending.name);
            ScopedDmftTrace trace;
            ASSERT_NO_FATAL_FAILURE(StartNv12(request.rows, request.arrange));
            m_clock.Install();
            ComPtr<COutPin> pin = OutPin();
            for (LONGLONG n = 0; n < request.heldFrame; ++n)
                ASSERT_TRUE(Through(m_dmft.Get(), n)) << "frame " << n;
            ASSERT_EQ(m_camera->HeldRequests(), 0u);

            m_camera->HoldRequests(sim::kVendorCmdUnit);
            CFeeder feeder(m_dmft.Get(), m_camera.Get(), request.heldFrame);
            ASSERT_TRUE(WaitUntil([&] { return m_camera->HeldRequests() == 1; })) << "the step sent no request";
            const uint64_t missed = pin->FrameStepMissedRequests();
            // The call comes a second into the step: the step's bound runs out first, and the
            // call's own wait for the step then ends with it.
            m_clock.AdvanceMs(1000);
            HRESULT hr = E_PENDING;
            RunPastOneBound(
                m_clock, kFrameTaskTimeoutMs - 1000,
                [&] {
                    if (ending.ending == Ending::Flush) hr = m_dmft->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0);
                    if (ending.ending == Ending::Stop)
                        hr = m_dmft->SetOutputStreamState(0, nullptr, DeviceStreamState_Stop, 0);
                    if (ending.ending == Ending::Shutdown) hr = m_dmft->Shutdown();
                },
                [&] { return m_camera->HeldRequests() > 0; }, [&] { m_camera->ReleaseHeldRequests(); });
            EXPECT_EQ(hr, S_OK);
            EXPECT_EQ(m_camera->HeldRequests(), 1u) << "returned while the camera holds the request";
            EXPECT_TRUE(feeder.Join()) << "ProcessInput waited for the camera";
            EXPECT_TRUE(WaitUntil([&] { return pin->StepsInFlight() == 0; })) << "the step is stuck";
            EXPECT_GT(pin->FrameStepMissedRequests(), missed) << "the miss is counted";
            EXPECT_TRUE(TraceHas(trace, request.trace)) << "another request was held";

            m_camera->ReleaseHeldRequests();
            EXPECT_TRUE(WaitUntil([&] { return m_camera->HeldRequests() == 0; }));
            if (ending.ending == Ending::Stop) {
                ASSERT_EQ(RunNv12(m_dmft.Get()), S_OK);
            }
            if (ending.ending != Ending::Shutdown) {
                EXPECT_TRUE(ThroughTheGate(m_dmft.Get(), request.heldFrame + 1)) << "frames come again";
            }
            pin.Reset();
            Restart();
        }
    }
}

// ---- a one-shot fix the camera did not answer ----

struct OneShotFix {
    const char *name;
    const char *rows; // customer data
    Arrange arrange;
    LONGLONG armingFrame; // the frame that sends it first; those before it pass unheld
    const char *fix;      // as the retry's log line names it
    // Whether the fix's write has reached the camera, and the camera as before it.
    bool (*sent)(sim::FirmwareModel &firmware);
    void (*undo)(sim::FirmwareModel &firmware);
};

const OneShotFix kOneShotFixes[] = {
    // A family-32 chip (the simulated 0BDA:5846) on a build past 26051 with its colour state clear:
    // frame number 1 loads the BT.709 matrix and sets the state.
    {"the colour fix of frame 1", "chip-set family32 5846\n", [](CZdDMFT &t, COutPin &) { t.m_osBuildNumber = 26100; },
     1, "BT709Fix", [](sim::FirmwareModel &f) { return (f.Memory(0x4100000C) & 0x2) != 0; },
     [](sim::FirmwareModel &f) { f.SetMemory(0x4100000C, 0); }},
    // Module 30C9:00AE: the first frame after a type change writes 0x55 at 0x410E:052C.
    {"the register fix of module 30C9:00AE", "",
     [](CZdDMFT &t, COutPin &) {
         t.m_dwVID = 0x30C9;
         t.m_dwPID = 0x00AE;
     },
     0, "FixRegister052C", [](sim::FirmwareModel &f) { return f.Memory(0x410E052C) == 0x55; },
     [](sim::FirmwareModel &f) { f.SetMemory(0x410E052C, 0); }},
    // Module 5986:11AC with firmware 3509: the first frame after a type change reads the sensor's
    // version and writes two sensor registers.
    {"the sensor fix of module 5986:11AC", "",
     [](CZdDMFT &t, COutPin &) {
         t.m_dwVID = 0x5986;
         t.m_dwPID = 0x11AC;
         DeviceIdentity chip = t.ChipIdentity();
         chip.fwRev2 = 0x3509;
         t.m_chipIdentity.Store(chip);
     },
     0, "Sensor_5986_11AC_WorkAround", [](sim::FirmwareModel &f) { return f.I2cRegister(0x37FC) == 0x50; },
     [](sim::FirmwareModel &f) { f.SetI2cRegister(0x37FC, 0); }},
};

// How the camera meets a one-shot fix's first request.
enum class FirstAnswer { RefusedAtOnce, GivenUpThenAnsweredLate, AnsweredWithAnError, AnsweredItsOwnTimeout };

struct CameraAnswer {
    const char *name;
    FirstAnswer answer;
};

const CameraAnswer kCameraAnswers[] = {
    {"refused at once (the step's time already spent)", FirstAnswer::RefusedAtOnce},
    {"given up at the step's bound, then answered late", FirstAnswer::GivenUpThenAnsweredLate},
    {"answered with an error", FirstAnswer::AnsweredWithAnError},
    {"answered ERROR_TIMEOUT by the camera itself", FirstAnswer::AnsweredItsOwnTimeout},
};

size_t VendorRequests(const sim::SimCamera &camera)
{
    return SimRequestCount(camera, sim::kVendorCmdUnit);
}

// A fix the camera has answered, however and whenever, is not sent again until what arms it
// comes again: one stalled frame per arming at most, and no vendor request after the answer. Only
// a request that never reached the camera keeps it due; the next frame then sends it.
TEST_P(CameraHoldTest, AOneShotFixEndsWithTheCamerasFirstAnswer)
{
    for (const OneShotFix &c : kOneShotFixes) {
        for (const CameraAnswer &a : kCameraAnswers) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << a.name);
            ScopedDmftTrace trace;
            ASSERT_NO_FATAL_FAILURE(StartNv12(c.rows, c.arrange));
            sim::FirmwareModel &firmware = *m_camera->Firmware();
            c.undo(firmware);
            m_clock.Install();
            ComPtr<COutPin> pin = OutPin();
            LONGLONG n = 0;
            for (; n < c.armingFrame; ++n)
                ASSERT_TRUE(Through(m_dmft.Get(), n)) << "frame " << n;
            ASSERT_EQ(pin->OneShotRetries(), 0u);
            const size_t before = VendorRequests(*m_camera.Get());

            switch (a.answer) {
            case FirstAnswer::RefusedAtOnce:
                pin->SetFrameTaskTimeout(0);
                EXPECT_TRUE(Through(m_dmft.Get(), n++));
                pin->SetFrameTaskTimeout(kFrameTaskTimeoutMs);
                EXPECT_EQ(VendorRequests(*m_camera.Get()), before) << "nothing reached the camera";
                EXPECT_EQ(pin->OneShotRetries(), 1u) << "due again";
                EXPECT_TRUE(Through(m_dmft.Get(), n++));
                EXPECT_TRUE(c.sent(firmware)) << "the next frame sends it";
                EXPECT_EQ(pin->OneShotRetries(), 1u);
                break;
            case FirstAnswer::GivenUpThenAnsweredLate: {
                m_camera->HoldRequests(sim::kVendorCmdUnit);
                CFeeder feeder(m_dmft.Get(), m_camera.Get(), n++);
                ASSERT_TRUE(WaitUntil([&] { return m_camera->HeldRequests() == 1; })) << "the fix was not sent";
                m_clock.AdvanceMs(kFrameTaskTimeoutMs + 1); // the one stalled frame
                EXPECT_TRUE(feeder.Join());
                EXPECT_TRUE(TakeOutput(m_dmft.Get())) << "the frame went on without the fix";
                EXPECT_EQ(pin->OneShotRetries(), 1u) << "given up at the step's bound";
                // The clock stands still from here: a frame that waited for the camera would
                // never come out.
                EXPECT_TRUE(Through(m_dmft.Get(), n++));
                EXPECT_EQ(m_camera->HeldRequests(), 1u) << "not sent again while the camera has it";
                EXPECT_EQ(pin->OneShotRetries(), 2u) << "still due";
                m_camera->ReleaseHeldRequests();
                EXPECT_TRUE(WaitUntil([&] {
                    return Through(m_dmft.Get(), n++) && TraceHas(trace, std::string(c.fix) + ": the camera answered "
                                                                                              "it late");
                })) << "the late answer never ended the fix";
                EXPECT_EQ(VendorRequests(*m_camera.Get()), before + 1) << "only the late-answered request";
                EXPECT_FALSE(c.sent(firmware)) << "the rest of the fix went nowhere";
                break;
            }
            case FirstAnswer::AnsweredWithAnError:
            case FirstAnswer::AnsweredItsOwnTimeout:
                m_camera->FailNext(sim::kVendorCmdUnit, sim::kAnyId, ~0u, 1,
                                   a.answer == FirstAnswer::AnsweredWithAnError ? E_FAIL : kWaitTimeoutResult);
                EXPECT_TRUE(Through(m_dmft.Get(), n++));
                EXPECT_GT(VendorRequests(*m_camera.Get()), before) << "the fix went out";
                EXPECT_FALSE(c.sent(firmware));
                EXPECT_EQ(pin->OneShotRetries(), 0u) << "an answer is an answer";
                break;
            }

            const uint64_t retries = pin->OneShotRetries();
            const size_t requests = VendorRequests(*m_camera.Get());
            c.undo(firmware);
            for (const LONGLONG last = n + 3; n < last; ++n)
                EXPECT_TRUE(Through(m_dmft.Get(), n));
            EXPECT_EQ(VendorRequests(*m_camera.Get()), requests) << "sent again once answered";
            EXPECT_EQ(pin->OneShotRetries(), retries);

            // A type change (the first-read fixes) or frame number 1 (the colour fix) arms it again.
            ASSERT_EQ(m_dmft->SetOutputStreamState(0, nullptr, DeviceStreamState_Stop, 0), S_OK);
            ASSERT_EQ(RunNv12(m_dmft.Get()), S_OK);
            for (LONGLONG k = 0; k <= c.armingFrame; ++k)
                EXPECT_TRUE(Through(m_dmft.Get(), k));
            EXPECT_TRUE(c.sent(firmware)) << "not armed again";
            EXPECT_EQ(pin->OneShotRetries(), retries);
            pin.Reset();
            Restart();
        }
    }
}

// ---- an application's request the camera holds ----

LONG DenoiseReports(sim::SimCamera &, COutPin &pin)
{
    auto *controller = dynamic_cast<CReportCountingController *>(pin.Transform()->m_pController.get());
    return controller ? controller->m_reports.load() : -1;
}

LONG PrivacyVerdict(sim::SimCamera &, COutPin &pin)
{
    return pin.LastPrivacyRead().load();
}

struct LockedRequest {
    const char *name;
    Arrange arrange;
    // What changes with every step whose request goes out, and only then.
    LONG (*observe)(sim::SimCamera &camera, COutPin &pin);
};

const LockedRequest kLockedRequests[] = {
    // The device configuration's temporal denoise: every step with its processors reports the
    // frame rate to the camera.
    {"the denoise report",
     [](CZdDMFT &t, COutPin &pin) {
         t.m_deviceConfig.EnableTNR = 1;
         t.m_pController = std::make_unique<CReportCountingController>();
         auto *processor = new CBaseVideoProcessor("VP_Test", 1);
         processor->EnableProcess();
         EXPECT_EQ(pin.AddVideoProcessor(processor), S_OK);
     },
     DenoiseReports},
    // Module privacy on a build before 22000 with frames carrying no privacy item: every step
    // asks the driver for the privacy state (the camera turns it on, then off).
    {"the privacy read of the driver road",
     [](CZdDMFT &t, COutPin &) {
         t.m_privacyType = 3;
         t.m_osBuildNumber = 19045;
     },
     PrivacyVerdict},
};

TEST_P(CameraHoldTest, FramesKeepComingWhileTheCameraHoldsAnApplicationsRequest)
{
    constexpr LONGLONG kHeldFrames = 4;
    for (const LockedRequest &request : kLockedRequests) {
        SCOPED_TRACE(request.name);
        ASSERT_NO_FATAL_FAILURE(StartNv12("", request.arrange));
        ASSERT_NO_FATAL_FAILURE(StartOther(request.arrange));
        m_clock.Install();
        struct Side {
            const char *name;
            CZdDMFT *dmft;
            sim::SimCamera *camera;
            bool heldUp;         // the held request is this camera's
            LONG seen = 0;       // what the answered request left
            uint64_t missed = 0; // before the hold
        } sides[] = {{"this camera's transform", m_dmft.Get(), m_camera.Get(), true},
                     {"another camera's transform", m_other.Get(), m_otherCamera.Get(), false}};
        auto observe = [&](Side &s) { return request.observe(*s.camera, *s.dmft->FindOutputPin(0)); };
        for (Side &s : sides) {
            SCOPED_TRACE(s.name);
            const LONG before = observe(s);
            SetCameraPrivacy(s.camera, 1);
            ASSERT_TRUE(Through(s.dmft, 0));
            EXPECT_TRUE(WaitUntil([&] { return observe(s) != before; })) << "the request went out";
            s.seen = observe(s);
            s.missed = s.dmft->FindOutputPin(0)->FrameStepMissedRequests();
            SetCameraPrivacy(s.camera, 0);
        }
        {
            HeldApplicationGet held(m_dmft.Get(), m_camera.Get());
            // Frames in, frames out, on a clock that stands still: no step waits for the lock.
            const bool flowed = ReturnsWhileHeld(
                [&] {
                    for (LONGLONG n = 1; n <= kHeldFrames; ++n)
                        for (Side &s : sides)
                            EXPECT_TRUE(Through(s.dmft, n)) << s.name << ", frame " << n;
                },
                [&] { held.Finish(); });
            EXPECT_TRUE(flowed) << "a frame step waited for the application's request";
            for (Side &s : sides) {
                SCOPED_TRACE(s.name);
                COutPin *pin = s.dmft->FindOutputPin(0);
                if (!s.heldUp) {
                    EXPECT_EQ(pin->FrameStepMissedRequests(), s.missed) << "no step went without its request";
                    EXPECT_NE(observe(s), s.seen) << "the steps' requests went out";
                    continue;
                }
                EXPECT_TRUE(WaitUntil([&] { return pin->FrameStepMissedRequests() >= s.missed + kHeldFrames; }))
                    << "steps counted as going on without their request: " << pin->FrameStepMissedRequests() - s.missed;
                EXPECT_EQ(observe(s), s.seen) << "nothing went out and the last verdict stands";
            }
            held.ExpectWaitingThenAnswered();
        }
        for (Side &s : sides) {
            SCOPED_TRACE(s.name);
            // A verdict the next read changes (the denoise count changes anyway).
            const LONG before = observe(s);
            SetCameraPrivacy(s.camera, before ? 0 : 1);
            ASSERT_TRUE(Through(s.dmft, kHeldFrames + 1));
            EXPECT_TRUE(WaitUntil([&] { return observe(s) != before; })) << "the next step's request goes out";
        }
        Restart();
    }
}

} // namespace
