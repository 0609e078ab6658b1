// The hardware MJPEG decoder road of an output pin: against a flush, a frame still inside the
// decoder never leaves the transform and the road goes on; and the register fix of the road.
#include <gtest/gtest.h>

#include <platform/systransforms.h>

#include "refusing_decoder.h"
#include "reshape_support.h"
#include "runtime/timeouts.h"
#include "scripted_decoder.h"
#include "support/core_trace.h"
#include "support/held_request.h"
#include "support/sim_fixture.h"
#include "transform/core/frames/frames_fixture.h"

using namespace reshape_test;

namespace
{

constexpr uint64_t kLuid = 0x0000000500000011ull;
constexpr UINT32 W = 1920, H = 1080;
const CLSID kHoldingClsid = {0x7a1c33d2, 0x1f2e, 0x4d3c, {0x9b, 0x8a, 0x11, 0x22, 0x33, 0x44, 0x55, 0x68}};

class DecoderFlushTest : public FramesTest
{
  protected:
    void TearDown() override
    {
        FramesTest::TearDown();
        platform::DrainWorkQueues();
        platform::ClearMfts();
        platform::RegisterSystemTransforms();
    }
    // A decoder that gives frames back in pairs: the first of a pair waits inside it.
    void RegisterHoldingDecoder()
    {
        m_script.width = W;
        m_script.height = H;
        m_script.holdFrames = 2;
        platform::ClearMfts();
        platform::RegisterSystemTransforms();
        RegisterMjpgDecoder(kHoldingClsid, kLuid, [this] { return new CScriptedDecoder(&m_script); });
    }
    // The output's types made again from the device's with the configuration as it is now (the
    // first map may have dropped the MJPG types the decoded ones derive from).
    void OfferAgain()
    {
        COutPin *out = OutPin();
        CInPin *in = m_dmft->FindInputPin(0);
        for (ComPtr<IMFMediaType> offered; out->GetMediaTypeAt(0, offered.ReleaseAndGetAddressOf()) == S_OK;) {
            GUID subtype = GUID_NULL;
            offered->GetGUID(MF_MT_SUBTYPE, &subtype);
            out->RemoveMediaTypesBySubtype(subtype);
        }
        for (DWORD i = 0;; ++i) {
            ComPtr<IMFMediaType> type;
            if (in->GetMediaTypeAt(i, type.GetAddressOf()) != S_OK) break;
            ASSERT_EQ(out->AddMediaType(type.Get(), nullptr), S_OK);
            ASSERT_EQ(out->AddFormatMapEntry(type.Get(), type.Get()), S_OK);
        }
        out->BuildFormatMap();
    }
    // After Start: the D3D manager of the decoder's adapter, NV12 decoding, and the stream run on
    // an NV12 type, so frames take the hardware decoder road.
    void RunOnTheDecoderRoad()
    {
        m_manager = FakeManager(kLuid);
        ASSERT_EQ(m_dmft->ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER, ULONG_PTR(m_manager.Get())), S_OK);
        m_dmft->m_deviceConfig.DecodeToNV12 = 1;
        ASSERT_NO_FATAL_FAILURE(OfferAgain());
        ASSERT_EQ(Run(OutputType(MFVideoFormat_NV12, W, H).Get()), S_OK);
    }
    HRESULT Feed(BYTE marker)
    {
        ComPtr<IMFSample> frame = MakeFrame(4096, LONGLONG(marker) * 333333, marker);
        return m_dmft->ProcessInput(0, frame.Get(), 0);
    }
    // The markers of the frames handed out until none comes for a while.
    std::vector<BYTE> Drain(size_t expected)
    {
        std::vector<BYTE> markers;
        while (markers.size() < expected) {
            ComPtr<IMFSample> out = PullWait();
            if (!out) break;
            markers.push_back(reshape_test::SampleBytes(out.Get()).at(0));
        }
        return markers;
    }
    // Started on the decoder road with the B6CB register fix armed and the register's bits all set;
    // the camera's firmware.
    std::shared_ptr<sim::FirmwareModel> StartWithTheRegisterFixOn(DWORD road)
    {
        RegisterHoldingDecoder();
        sim::SimProfile profile = sim::SimProfile::RgbCamera();
        profile.firmware->SetMemory(0x410000B2, 0xFF);
        Start(road, true, profile);
        RunOnTheDecoderRoad();
        m_dmft->m_bB6CBWorkaround2 = 1;
        return profile.firmware;
    }
    DecoderScript m_script;
    ComPtr<IMFDXGIDeviceManager> m_manager;
};

class DecoderFlushRoads : public DecoderFlushTest, public ::testing::WithParamInterface<DWORD>
{
  protected:
    std::shared_ptr<sim::FirmwareModel> StartWithTheRegisterFix() { return StartWithTheRegisterFixOn(GetParam()); }
};

// How the camera meets that fix's first try.
enum class FixAnswer {
    RefusedAtOnce,
    ReadGivenUpThenAnsweredLate,
    ReadAnsweredWithAnError,
    WriteAnsweredItsOwnTimeout
};

struct RegisterFixCase {
    const char *name;
    FixAnswer answer;
    BYTE registerAfter; // 0xFE once the fix is written
};

const RegisterFixCase kRegisterFixCases[] = {
    {"refused at once (the step's time already spent), then made by a later frame", FixAnswer::RefusedAtOnce, 0xFE},
    {"the read given up at the step's bound, then answered late", FixAnswer::ReadGivenUpThenAnsweredLate, 0xFF},
    {"the read answered with an error: nothing is written", FixAnswer::ReadAnsweredWithAnError, 0xFF},
    {"the write answered ERROR_TIMEOUT by the camera itself", FixAnswer::WriteAnsweredItsOwnTimeout, 0xFF},
};

// Each road with each way the camera meets the register fix.
class RegisterFixRoads : public DecoderFlushTest,
                         public ::testing::WithParamInterface<std::tuple<DWORD, RegisterFixCase>>
{
  protected:
    void TearDown() override
    {
        platform::SetClock(nullptr);
        DecoderFlushTest::TearDown();
    }
    ManualClock m_clock;
};

TEST_P(DecoderFlushRoads, FrameInsideTheDecoderDoesNotComeBackAfterTheFlush)
{
    RegisterHoldingDecoder();
    Start(GetParam());
    ASSERT_EQ(m_dmft->m_bSupportHWMjpegDecode, 1);
    ASSERT_NO_FATAL_FAILURE(RunOnTheDecoderRoad());
    ASSERT_TRUE(OutPin()->HWMjpegDecodeActive());

    ASSERT_EQ(Feed(10), S_OK); // held inside the decoder
    platform::DrainWorkQueues();
    EXPECT_EQ(Pull().Get(), nullptr);
    ASSERT_EQ(m_dmft->FlushOutputStream(0, 0), S_OK);
    ASSERT_EQ(Feed(11), S_OK);
    ASSERT_EQ(Feed(12), S_OK);
    platform::DrainWorkQueues();
    EXPECT_EQ(Drain(2), (std::vector<BYTE>{11, 12}));
    platform::DrainWorkQueues();
    EXPECT_EQ(Pull().Get(), nullptr);
}

// The register fix some firmwares need once hardware decoding runs: bit 0 of 0x4100:00B2
// cleared, by the first decoded frame only.
TEST_P(DecoderFlushRoads, HardwareDecodeRegisterFixIsMadeOnce)
{
    std::shared_ptr<sim::FirmwareModel> firmware;
    ASSERT_NO_FATAL_FAILURE(firmware = StartWithTheRegisterFix());
    ASSERT_EQ(Feed(1), S_OK);
    ASSERT_EQ(Feed(2), S_OK);
    platform::DrainWorkQueues();
    EXPECT_EQ(Drain(2), (std::vector<BYTE>{1, 2}));
    EXPECT_EQ(firmware->Memory(0x410000B2), 0xFE);
    EXPECT_EQ(m_dmft->m_bB6CBWorkaround2.load(), 0u);
    firmware->SetMemory(0x410000B2, 0xFF);
    ASSERT_EQ(Feed(3), S_OK);
    ASSERT_EQ(Feed(4), S_OK);
    platform::DrainWorkQueues();
    EXPECT_EQ(Drain(2), (std::vector<BYTE>{3, 4}));
    EXPECT_EQ(firmware->Memory(0x410000B2), 0xFF);
}

bool Traced(const ScopedDmftTrace &trace, const char *text)
{
    for (const auto &line : trace.Lines())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

size_t VendorRequests(const sim::SimCamera &camera)
{
    return SimRequestCount(camera, sim::kVendorCmdUnit);
}

// The camera's first answer to the fix, late or failed, ends it: no vendor request after it, and
// at most one frame stalled. Only a request that never reached the camera keeps it due.
TEST_P(RegisterFixRoads, HardwareDecodeRegisterFixEndsWithTheCamerasFirstAnswer)
{
    const RegisterFixCase &c = std::get<1>(GetParam());
    ScopedDmftTrace trace;
    std::shared_ptr<sim::FirmwareModel> firmware;
    ASSERT_NO_FATAL_FAILURE(firmware = StartWithTheRegisterFixOn(std::get<0>(GetParam())));
    BYTE next = 1;
    auto feedPair = [&] {
        const BYTE first = next;
        next += 2;
        const bool fed = Feed(first) == S_OK && Feed(BYTE(first + 1)) == S_OK;
        platform::DrainWorkQueues();
        return fed && Drain(2) == std::vector<BYTE>{first, BYTE(first + 1)};
    };
    const size_t before = VendorRequests(*m_camera.Get());
    switch (c.answer) {
    case FixAnswer::RefusedAtOnce:
        OutPin()->SetFrameTaskTimeout(0);
        EXPECT_TRUE(feedPair());
        OutPin()->SetFrameTaskTimeout(kFrameTaskTimeoutMs);
        EXPECT_EQ(VendorRequests(*m_camera.Get()), before) << "nothing reached the camera";
        EXPECT_GE(OutPin()->OneShotRetries(), 1u) << "due again";
        EXPECT_TRUE(feedPair());
        break;
    case FixAnswer::ReadGivenUpThenAnsweredLate: {
        m_clock.Install();
        m_camera->HoldRequests(sim::kVendorCmdUnit);
        bool fed = false;
        std::thread feeder([&] { fed = feedPair(); });
        EXPECT_TRUE(testsupport::WaitUntil([&] { return m_camera->HeldRequests() == 1; }));
        m_clock.AdvanceMs(kFrameTaskTimeoutMs + 1); // the one stalled frame
        feeder.join();
        EXPECT_TRUE(fed);
        EXPECT_GE(OutPin()->OneShotRetries(), 1u);
        // The clock stands still from here: a frame that waited for the camera would never
        // come out.
        EXPECT_TRUE(feedPair());
        EXPECT_EQ(m_camera->HeldRequests(), 1u) << "not sent again while the camera has it";
        m_camera->ReleaseHeldRequests();
        EXPECT_TRUE(testsupport::WaitUntil([&] {
            return feedPair() && Traced(trace, "HwDecodeRegisterFix: the camera answered it late");
        })) << "the late answer never ended the fix";
        EXPECT_EQ(VendorRequests(*m_camera.Get()), before + 1) << "only the late-answered request";
        break;
    }
    case FixAnswer::ReadAnsweredWithAnError:
        m_camera->FailNext(sim::kVendorCmdUnit, sim::kAnyId, ~0u, 1, E_FAIL);
        EXPECT_TRUE(feedPair());
        EXPECT_EQ(OutPin()->OneShotRetries(), 0u) << "an answer is an answer";
        break;
    case FixAnswer::WriteAnsweredItsOwnTimeout:
        // The write's data phase (the read's is a GET).
        m_camera->FailNext(sim::kVendorCmdUnit, VENDOR_CMD_DATA_CTL, KSPROPERTY_TYPE_SET, 1, kWaitTimeoutResult);
        EXPECT_TRUE(feedPair());
        EXPECT_EQ(OutPin()->OneShotRetries(), 0u) << "an answer is an answer";
        break;
    }
    EXPECT_EQ(firmware->Memory(0x410000B2), c.registerAfter);
    EXPECT_EQ(m_dmft->m_bB6CBWorkaround2.load(), 0u);
    const uint64_t retries = OutPin()->OneShotRetries();
    const size_t requests = VendorRequests(*m_camera.Get());
    firmware->SetMemory(0x410000B2, 0xFF);
    EXPECT_TRUE(feedPair());
    EXPECT_EQ(VendorRequests(*m_camera.Get()), requests) << "sent again once answered";
    EXPECT_EQ(firmware->Memory(0x410000B2), 0xFF) << "made again";
    EXPECT_EQ(OutPin()->OneShotRetries(), retries);
}

// A decoder on the pin's road that stops taking frames (synchronous, holding its first): the
// wrapper keeps eight frames waiting and the pin counts every frame let go beyond them.
TEST_F(DecoderFlushTest, FramesBeyondAStuckDecodersQueueAreCountedByThePin)
{
    CRefusingDecoder::Record record;
    platform::ClearMfts();
    platform::RegisterSystemTransforms();
    RegisterMjpgDecoder(kHoldingClsid, kLuid, [&record] { return new CRefusingDecoder(&record); });
    Start(3);
    ASSERT_NO_FATAL_FAILURE(RunOnTheDecoderRoad());
    ASSERT_TRUE(OutPin()->HWMjpegDecodeActive());
    ASSERT_EQ(Feed(1), S_OK);
    ASSERT_TRUE(record.WaitForOutputAsked());
    for (BYTE marker = 2; marker <= 12; ++marker)
        ASSERT_EQ(Feed(marker), S_OK);
    EXPECT_EQ(OutPin()->DropCount(FrameDropReason::DecoderQueueFull), 3u);
    // The decoder's work ends before its record goes.
    record.Open();
    EXPECT_EQ(m_dmft->Shutdown(), S_OK);
    platform::DrainWorkQueues();
}

// 3 processors: synchronous road; 8: task road.
INSTANTIATE_TEST_SUITE_P(Roads, DecoderFlushRoads, ::testing::Values(3u, 8u),
                         [](const auto &tpi) { return tpi.param == 3 ? std::string("Sync") : std::string("Task"); });
std::string RegisterFixCaseName(const testing::TestParamInfo<std::tuple<DWORD, RegisterFixCase>> &info)
{
    static const char *const kNames[] = {"RefusedAtOnce", "ReadGivenUpThenAnsweredLate", "ReadAnsweredWithAnError",
                                         "WriteAnsweredItsOwnTimeout"};
    return std::string(std::get<0>(info.param) == 3 ? "Sync" : "Task") + kNames[int(std::get<1>(info.param).answer)];
}

INSTANTIATE_TEST_SUITE_P(Roads, RegisterFixRoads,
                         ::testing::Combine(::testing::Values(3u, 8u), ::testing::ValuesIn(kRegisterFixCases)),
                         RegisterFixCaseName);

} // namespace
