// What a stream start and stop do beside the type change: the firmware information read once,
// the blur register and state, the stream-state record, the 04F2:B6D3 registers and the IR
// privacy restore; and changes of different streams that do not wait for each other.
#include <gtest/gtest.h>

#include <future>

#include "controls/savedvalues.h"
#include "customize/customerdata.h"
#include "device/vendorcmd.h"
#include "frames_fixture.h"
#include "runtime/registry.h"
#include "runtime/timeouts.h"
#include "support/held_request.h"
#include "support/sim_fixture.h"

using Microsoft::WRL::ComPtr;

namespace
{

class StartStopTest : public FramesTest
{
  protected:
    void TearDown() override
    {
        FramesTest::TearDown();
        InstallCustomerData(nullptr);
    }
    // `profile` under another USB id, with `rows` as the customer data.
    void StartCamera(sim::SimProfile profile, uint16_t vid, uint16_t pid, const char *rows)
    {
        wchar_t ids[32];
        swprintf(ids, 32, L"VID_%04X&PID_%04X", vid, pid);
        const size_t at = profile.devicePath.find(L"VID_04F2&PID_B6CB");
        if (at != std::wstring::npos) profile.devicePath.replace(at, 17, ids);
        profile.usbVid = vid;
        profile.usbPid = pid;
        auto data = std::make_shared<CustomerData>(DefaultCustomerData());
        ParseCustomerData(rows, data.get());
        InstallCustomerData(data);
        m_firmware = profile.firmware;
        Start(3, true, std::move(profile));
    }
    void Restart()
    {
        if (!m_dmft->IsShutdown()) m_dmft->Shutdown();
        m_pipeline.reset();
        m_camera.Reset();
        m_dmft.Attach(new CZdDMFT());
        m_dmft->AddRef();
    }
    HKEY Key() const { return m_dmft->m_hSavePropertyKey; }
    size_t StatusReads() const
    {
        size_t n = 0;
        for (const auto &r : SimRequestsOn(*m_camera.Get(), sim::kVendorCmdUnit, 10))
            if ((r.flags & KSPROPERTY_TYPE_SET) && r.dataIn.size() >= 2 && r.dataIn[1] == VCMD_DEV_STATUS) ++n;
        return n;
    }
    ComPtr<IMFMediaType> Preview() { return OutputType(MFVideoFormat_NV12, 1280, 720); }

    std::shared_ptr<sim::FirmwareModel> m_firmware;
};

TEST_F(StartStopTest, FirmwareInformationIsReadOncePerStart)
{
    // 04F2:B83C reads nothing at initialisation, so the first start reads the status block.
    StartCamera(sim::SimProfile::RgbCamera(), 0x04F2, 0xB83C, "");
    ASSERT_EQ(m_dmft->ChipIdentity().icVid, 0);
    m_camera->ClearRequests();
    ASSERT_EQ(m_dmft->SetOutputStreamState(0, Preview().Get(), DeviceStreamState_Run, 0), S_OK);
    EXPECT_EQ(StatusReads(), 2u) << "one read: the status block at offsets 0 and 10";
    EXPECT_EQ(m_dmft->ChipIdentity().icVid, m_camera->Profile().chipVid);
    ASSERT_EQ(m_dmft->SetOutputStreamState(0, nullptr, DeviceStreamState_Stop, 0), S_OK);
    m_camera->ClearRequests();
    ASSERT_EQ(m_dmft->SetOutputStreamState(0, Preview().Get(), DeviceStreamState_Run, 0), S_OK);
    EXPECT_EQ(StatusReads(), 0u) << "known chip identity: nothing read again";
}

TEST_F(StartStopTest, BlurModuleRegisterAndStateAtStartAndStop)
{
    struct Case {
        const char *name;
        bool faceDetection2;
        BYTE stopRegister;
    };
    for (const Case c : {Case{"face detection not saved", false, 1}, Case{"face detection 2", true, 0}}) {
        SCOPED_TRACE(c.name);
        // 5986:114D in class 3 is a blur module.
        StartCamera(sim::SimProfile::RgbCamera(), 0x5986, 0x114D, "customer 5986 114D 3 0\n");
        ASSERT_TRUE(m_dmft->m_bBlurModule);
        WriterRegistryWord(Key(), L"OpenBlurForProperty", 1);
        if (c.faceDetection2) WriterRegistryWord(Key(), L"EXT_FACEDETECTION", 2);
        m_firmware->SetMemory(0x20003F04, 0xEE);
        m_firmware->SetBgSeg(1);
        ASSERT_EQ(Run(Preview().Get()), S_OK);
        EXPECT_EQ(m_firmware->Memory(0x20003F04), 0) << "the blur kept open at start";
        m_firmware->SetMemory(0x20003F04, 0xEE);
        WriterRegistryWord(Key(), L"Stream", 7);
        ASSERT_EQ(m_dmft->SetOutputStreamState(0, nullptr, DeviceStreamState_Stop, 0), S_OK);
        EXPECT_EQ(m_firmware->Memory(0x20003F04), c.stopRegister);
        DWORD stream = 7;
        EXPECT_TRUE(ReadRegistryWord(Key(), L"Stream", &stream));
        EXPECT_EQ(stream, 0u) << "class 3 records the stopped stream";
        EXPECT_EQ(m_firmware->BgSeg(), 0) << "the blur is switched off";
        WriterRegistryWord(Key(), L"EXT_FACEDETECTION", 1);
        Restart();
    }
}

// A stream's start and stop are the pipeline's calls, not an application's request: a camera that
// does not answer their requests costs them one bound on the platform clock, and the change goes
// on without the answers (later requests of the change are refused at once).
TEST_F(StartStopTest, StartAndStopGoOnWithoutTheAnswersTheCameraHolds)
{
    struct Case {
        const char *name;
        uint16_t vid, pid;
        const char *rows;
        bool stop; // the stop is held, else the start
    };
    const Case cases[] = {
        {"a first start reads the firmware status", 0x04F2, 0xB83C, "", false},
        {"a blur module's stop writes its register and switches the blur off", 0x5986, 0x114D,
         "customer 5986 114D 3 0\n", true},
    };
    ManualClock clock;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        StartCamera(sim::SimProfile::RgbCamera(), c.vid, c.pid, c.rows);
        if (c.stop) {
            ASSERT_EQ(Run(Preview().Get()), S_OK);
        }
        clock.Install();
        m_camera->HoldRequests(sim::kVendorCmdUnit);
        HRESULT hr = E_PENDING;
        RunPastOneBound(
            clock, kOwnRequestTimeoutMs,
            [&] {
                hr = c.stop ? m_dmft->SetOutputStreamState(0, nullptr, DeviceStreamState_Stop, 0)
                            : m_dmft->SetOutputStreamState(0, Preview().Get(), DeviceStreamState_Run, 0);
            },
            [&] { return m_camera->HeldRequests() > 0; }, [&] { m_camera->ReleaseHeldRequests(); });
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(m_camera->HeldRequests(), 1u) << "returned while the camera holds the request";
        m_camera->ReleaseHeldRequests();
        EXPECT_TRUE(testsupport::WaitUntil([&] { return m_camera->HeldRequests() == 0; }));
        platform::SetClock(nullptr);
        Restart();
    }
}

TEST_F(StartStopTest, B6d3RegistersAtStart)
{
    StartCamera(sim::SimProfile::RgbCamera(), 0x04F2, 0xB6D3, "customer 04F2 B6D3 3 0\n");
    ASSERT_TRUE(m_dmft->m_bB6d3Workaround);
    for (uint32_t a : {0xD197u, 0xD198u, 0xD199u})
        m_firmware->SetMemory(a, 0);
    m_firmware->SetMemory(0xD19A, 5);
    ASSERT_EQ(Run(Preview().Get()), S_OK);
    EXPECT_EQ(m_firmware->Memory(0xD197), 1) << "both bytes 0: the first is set";
    EXPECT_EQ(m_firmware->Memory(0xD199), 0) << "0xD19A is not 0: nothing written";
}

TEST_F(StartStopTest, IrCameraOfClass3RestoresItsPrivacyControlAtStart)
{
    const char *rows = "customer 04F2 B6CB 3 0\n";
    StartCamera(IrProfile(), 0x04F2, 0xB6CB, rows);
    ASSERT_TRUE(m_dmft->m_bIsIRCamera);
    // The debug ECP switch keeps the privacy type off the module's own types.
    WriterRegistryWord(Key(), L"DebugECP", 1);
    WriterRegistryQWord(Key(), L"CAMERA_PRIVACY", EncodeSavedValue(1, 2));
    Restart();
    StartCamera(IrProfile(), 0x04F2, 0xB6CB, rows);
    ASSERT_FALSE(m_dmft->IsPrivacyType3To6());
    m_camera->SetXuValue(sim::kExtendedUnit, ZDR_EXT_PRIVACY_ENABLE_CTL, {0});
    m_camera->ClearRequests();
    ASSERT_EQ(Run(OutputType(MFVideoFormat_L8, 640, 360).Get()), S_OK);
    EXPECT_EQ(m_camera->XuValue(sim::kExtendedUnit, ZDR_EXT_PRIVACY_ENABLE_CTL)[0], 1);
    // Once before the input type and once after it.
    size_t writes = 0;
    for (const auto &r : SimRequestsOn(*m_camera.Get(), sim::kExtendedUnit, ZDR_EXT_PRIVACY_ENABLE_CTL))
        if (r.flags & KSPROPERTY_TYPE_SET) ++writes;
    EXPECT_EQ(writes, 2u);
}

TEST_F(StartStopTest, IrCameraInACertificationRunSetsControl17)
{
    StartCamera(IrProfile(), 0x04F2, 0xB6CB, "");
    // The certification switch and the shutter are decided by the start-up from the job
    // folder and the OEM values; here they are set as those would set them.
    m_dmft->m_bHLKRunning = 1;
    m_dmft->m_bPrivacyShutter = 1;
    m_camera->SetXuValue(sim::kExtendedUnit, 17, {0, 0});
    ASSERT_EQ(Run(OutputType(MFVideoFormat_L8, 640, 360).Get()), S_OK);
    EXPECT_EQ(m_camera->XuValue(sim::kExtendedUnit, 17)[0], 1);
}

// A change of the still stream goes on while the preview's change waits for the pipeline; a
// second change of the waiting stream is refused.
TEST_F(StartStopTest, ChangesOfDifferentStreamsDoNotWaitForEachOther)
{
    Start(3, false);
    ASSERT_GE(m_dmft->m_outputStreamCount, 2u);
    auto preview = OutputType(MFVideoFormat_NV12, 1280, 720);
    auto still = OutputType(MFVideoFormat_MJPG, 1920, 1080, 1);
    auto first = std::async(std::launch::async,
                            [&] { return m_dmft->SetOutputStreamState(0, preview.Get(), DeviceStreamState_Run, 0); });
    ASSERT_TRUE(WaitUntil([&] { return m_pipeline->InputStateEvents() == 1; }));
    EXPECT_EQ(m_dmft->SetOutputStreamState(0, preview.Get(), DeviceStreamState_Stop, 0), MF_E_INVALIDREQUEST);
    auto second = std::async(std::launch::async,
                             [&] { return m_dmft->SetOutputStreamState(1, still.Get(), DeviceStreamState_Run, 0); });
    ASSERT_TRUE(WaitUntil([&] { return m_pipeline->InputStateEvents() == 2; }))
        << "the still stream's change reached the pipeline";
    // The pipeline answers the still stream first, then the preview.
    for (DWORD input : {1u, 0u}) {
        DeviceStreamState state = DeviceStreamState_Stop;
        ComPtr<IMFMediaType> type;
        ASSERT_EQ(m_dmft->GetInputStreamPreferredState(input, &state, type.GetAddressOf()), S_OK);
        ASSERT_EQ(m_dmft->SetInputStreamState(input, type.Get(), state, 0), S_OK);
        if (input == 1) {
            EXPECT_EQ(second.get(), S_OK);
        }
    }
    EXPECT_EQ(first.get(), S_OK);
}

} // namespace
