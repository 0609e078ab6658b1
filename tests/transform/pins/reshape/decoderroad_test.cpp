// The hardware MJPEG decoder road of an output pin: against a flush, a frame still inside the
// decoder never leaves the transform and the road goes on; and the register fix of the road.
#include <gtest/gtest.h>

#include <platform/systransforms.h>

#include "refusing_decoder.h"
#include "reshape_support.h"
#include "runtime/timeouts.h"
#include "scripted_decoder.h"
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
    DecoderScript m_script;
    ComPtr<IMFDXGIDeviceManager> m_manager;
};

class DecoderFlushRoads : public DecoderFlushTest, public ::testing::WithParamInterface<DWORD>
{
  protected:
    // Started on the decoder road with the B6CB register fix armed and the register's bits all set;
    // the camera's firmware.
    std::shared_ptr<sim::FirmwareModel> StartWithTheRegisterFix()
    {
        RegisterHoldingDecoder();
        sim::SimProfile profile = sim::SimProfile::RgbCamera();
        profile.firmware->SetMemory(0x410000B2, 0xFF);
        Start(GetParam(), true, profile);
        RunOnTheDecoderRoad();
        m_dmft->m_bB6CBWorkaround2 = 1;
        return profile.firmware;
    }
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

// A write of that fix the camera did not answer stays armed for a later decoded frame, counted as
// a retry; once made it is not made again.
TEST_P(DecoderFlushRoads, HardwareDecodeRegisterFixUnansweredGoesAgain)
{
    std::shared_ptr<sim::FirmwareModel> firmware;
    ASSERT_NO_FATAL_FAILURE(firmware = StartWithTheRegisterFix());
    // The write's data phase (the read's is a GET) comes back as a request given up.
    m_camera->FailNext(sim::kVendorCmdUnit, VENDOR_CMD_DATA_CTL, KSPROPERTY_TYPE_SET, 1, kWaitTimeoutResult);
    auto feedPair = [&](BYTE first) {
        ASSERT_EQ(Feed(first), S_OK);
        ASSERT_EQ(Feed(BYTE(first + 1)), S_OK);
        platform::DrainWorkQueues();
        EXPECT_EQ(Drain(2), (std::vector<BYTE>{first, BYTE(first + 1)}));
    };
    // Two frames on the task road may meet the fix at once: the second pair makes it at the latest.
    feedPair(1);
    feedPair(3);
    EXPECT_EQ(OutPin()->OneShotRetries(), 1u);
    EXPECT_EQ(firmware->Memory(0x410000B2), 0xFE);
    EXPECT_EQ(m_dmft->m_bB6CBWorkaround2.load(), 0u);
    firmware->SetMemory(0x410000B2, 0xFF);
    feedPair(5);
    EXPECT_EQ(firmware->Memory(0x410000B2), 0xFF) << "made again";
    EXPECT_EQ(OutPin()->OneShotRetries(), 1u);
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

} // namespace
