// The MJPEG decoder wrapper, the colour-converter wrapper, the noise-reduction record copy and
// the allocator helpers of the utility unit.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include <ksmedia.h>
#include <platform/d3d.h>
#include <platform/mf.h>
#include <platform/systransforms.h>
#include <sim/frames.h>

#include "runtime/dmftutils.h"
#include "processing/colorconverter.h"
#include "processing/mjpegdecoder.h"
#include "processing/tnrcopy.h"
#include "processing/frametrace.h"
#include "refusing_decoder.h"
#include "reshape_support.h"
#include "scripted_decoder.h"
#include "support/core_trace.h"
#include "support/bounded_wait.h"

using namespace reshape_test;

namespace
{

constexpr uint64_t kLuid = 0x0000000600000002ull;

ComPtr<IMFDXGIDeviceManager> Manager(D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_1,
                                     std::map<DXGI_FORMAT, UINT> support = {})
{
    return FakeManager(kLuid, level, std::move(support));
}

// The pin's side of the wrapper: decoded frames as they come back.
struct Receiver {
    std::mutex lock;
    std::vector<ComPtr<IMFSample>> frames;
    static void OnFrame(void *owner, IMFSample *sample)
    {
        auto *self = static_cast<Receiver *>(owner);
        ComPtr<IMFSample> owned;
        owned.Attach(sample); // the callback's reference is ours
        std::lock_guard<std::mutex> guard(self->lock);
        self->frames.push_back(owned);
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> guard(lock);
        return frames.size();
    }
    bool WaitFor(size_t n)
    {
        return testsupport::WaitUntil([&] { return Count() >= n; });
    }
};

class DecoderWrapper : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        platform::ClearMfts();
        platform::RegisterSystemTransforms();
    }
    void TearDown() override
    {
        if (m_wrapper) m_wrapper->MftShutdown();
        m_wrapper.Reset();
        platform::DrainWorkQueues();
        platform::ClearMfts();
        platform::RegisterSystemTransforms();
    }
    HRESULT Init(UINT32 w, UINT32 h, IUnknown *manager = nullptr, REFGUID in = MFVideoFormat_MJPG)
    {
        m_wrapper.Attach(new MftMjpgDecoder(MFASYNC_CALLBACK_QUEUE_MULTITHREADED, PINNAME_VIDEO_PREVIEW));
        m_wrapper->AddRef();
        m_wrapper->SetDeviceManager(manager);
        return m_wrapper->MftInit(Type(in, w, h).Get(), Type(MFVideoFormat_NV12, w, h).Get(), &m_receiver,
                                  Receiver::OnFrame);
    }
    // Scripts the registered test decoders use; they outlive the wrapper, whose decoder may still be
    // answering an event on a work-queue thread when a test body returns.
    DecoderScript m_script;
    ComPtr<MftMjpgDecoder> m_wrapper;
    Receiver m_receiver;
};

struct WrapperRoad {
    const char *name;
    bool hardware;
};

class WrapperRoads : public DecoderWrapper, public ::testing::WithParamInterface<WrapperRoad>
{
};

TEST_P(WrapperRoads, FramesComeBackDecodedInOrderDamagedOnesCounted)
{
    ComPtr<IMFDXGIDeviceManager> manager;
    if (GetParam().hardware) {
        platform::RegisterHardwareMjpegDecoder(kLuid);
        manager = Manager();
    }
    ASSERT_EQ(Init(64, 48, manager.Get()), S_OK);
    EXPECT_EQ(m_wrapper->IsAsync(), GetParam().hardware);
    sim::SimFrameSource source(sim::SimFormat{MFVideoFormat_MJPG, 64, 48, 30, 1, 4});
    for (int i = 0; i < 5; ++i) {
        source.DamageNext(i == 2 ? sim::JpegDamage::Truncated : sim::JpegDamage::None);
        ComPtr<IMFSample> sample;
        ASSERT_EQ(source.NextSample(sample.GetAddressOf()), S_OK);
        ASSERT_EQ(m_wrapper->ProcessInputSample(sample.Get()), S_OK);
        // A camera's pace: the decoder finishes a frame before the next arrives.
        m_receiver.WaitFor(size_t(i < 2 ? i + 1 : i));
        platform::DrainWorkQueues();
    }
    ASSERT_TRUE(m_receiver.WaitFor(4)) << m_receiver.Count() << " status " << std::hex << m_wrapper->Status()
                                       << " damaged " << m_wrapper->DamagedFrames() << " queued "
                                       << m_wrapper->QueuedSamples();
    EXPECT_EQ(m_wrapper->DamagedFrames(), 1u);
    EXPECT_EQ(m_wrapper->Status(), S_OK);
    const uint64_t expected[] = {0, 1, 3, 4};
    for (size_t i = 0; i < 4; ++i) {
        LONGLONG time = 0;
        m_receiver.frames[i]->GetSampleTime(&time);
        EXPECT_EQ(time, LONGLONG(expected[i]) * source.Duration());
        EXPECT_EQ(SampleBytes(m_receiver.frames[i].Get()).size(), 64u * 48 * 3 / 2);
    }
    // Stopped: nothing more is taken.
    EXPECT_EQ(m_wrapper->StopStreaming(), S_OK);
    ComPtr<IMFSample> late;
    source.NextSample(late.GetAddressOf());
    EXPECT_EQ(m_wrapper->ProcessInputSample(late.Get()), MF_E_SHUTDOWN);
}

INSTANTIATE_TEST_SUITE_P(Table, WrapperRoads,
                         ::testing::Values(WrapperRoad{"Software", false}, WrapperRoad{"HardwareAsync", true}),
                         [](const auto &tpi) { return std::string(tpi.param.name); });

TEST_F(DecoderWrapper, Yuy2InputRefusedAndShutdownTwiceIsHarmless)
{
    EXPECT_EQ(Init(64, 48, nullptr, MFVideoFormat_YUY2), MF_E_NOT_AVAILABLE);
    EXPECT_FALSE(m_wrapper->HasDecoder());
    EXPECT_EQ(m_wrapper->MftShutdown(), S_OK);
    EXPECT_EQ(m_wrapper->MftShutdown(), S_OK);
}

TEST_F(DecoderWrapper, UnannouncedSizeChangeShowsInTheOutputType)
{
    ASSERT_EQ(Init(128, 96), S_OK);
    sim::SimFrameSource source(sim::SimFormat{MFVideoFormat_MJPG, 128, 96, 30, 1, 0});
    source.DamageNext(sim::JpegDamage::SizeChange);
    ComPtr<IMFSample> sample;
    ASSERT_EQ(source.NextSample(sample.GetAddressOf()), S_OK);
    ASSERT_EQ(m_wrapper->ProcessInputSample(sample.Get()), S_OK);
    ASSERT_TRUE(m_receiver.WaitFor(1));
    ComPtr<IMFMediaType> type;
    ASSERT_EQ(m_wrapper->GetOutputType(type.GetAddressOf()), S_OK);
    UINT32 w = 0, h = 0;
    MFGetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, &w, &h);
    // The frame is what the type now says, so the pin can tell it from its own type and drop it.
    EXPECT_EQ(w, 64u);
    EXPECT_EQ(h, 48u);
    EXPECT_EQ(SampleBytes(m_receiver.frames[0].Get()).size(), 64u * 48 * 3 / 2);
}

TEST_F(DecoderWrapper, AsyncWithoutRequestsKeepsTheTwoNewest)
{
    DecoderScript &script = m_script;
    script.holdFrames = 0; // never asks for input
    RegisterMjpgDecoder({0x7a1c33d1, 0x1f2e, 0x4d3c, {0x9b, 0x8a, 0x11, 0x22, 0x33, 0x44, 0x55, 0x67}}, kLuid,
                        [&script] { return new CScriptedDecoder(&script); });
    auto manager = Manager();
    ASSERT_EQ(Init(64, 48, manager.Get()), S_OK);
    ASSERT_TRUE(m_wrapper->IsAsync());
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(m_wrapper->ProcessInputSample(BytesSample({BYTE(i)}).Get()), S_OK);
    EXPECT_EQ(m_wrapper->QueuedSamples(), 2u);
    EXPECT_EQ(script.inputs.load(), 0);
}

// Registers a decoder for MJPG made by `create`: hardware (on the fake adapter) or software.
void RegisterDecoder(bool hardware, std::function<IMFTransform *()> create)
{
    const CLSID clsid = {0x7a1c33d2, 0x1f2e, 0x4d3c, {0x9b, 0x8a, 0x11, 0x22, 0x33, 0x44, 0x55, 0x68}};
    RegisterMjpgDecoder(clsid, hardware ? kLuid : 0, std::move(create));
}

// A frame fed to an asynchronous decoder has its decoder-input time in its trace record, and the
// trace line tells how long after it reached the pin that was.
TEST_F(DecoderWrapper, FedFrameIsStampedWithItsDecoderInputTime)
{
    DecoderScript &script = m_script;
    platform::ClearMfts();
    RegisterDecoder(true, [&script] { return new CScriptedDecoder(&script); });
    auto manager = Manager();
    ASSERT_EQ(Init(64, 48, manager.Get()), S_OK);
    ASSERT_TRUE(m_wrapper->IsAsync());
    ScopedDmftTrace trace;
    ComPtr<IMFSample> sample = BytesSample({9});
    FrameTraceBlob blob;
    blob.frameNumber = 42;
    blob.admission = MFGetSystemTime() - 20000; // 2 ms before
    ASSERT_EQ(sample->SetBlob(MFSampleExtension_FrameTraceBlob, reinterpret_cast<const UINT8 *>(&blob), sizeof(blob)),
              S_OK);
    ASSERT_EQ(m_wrapper->ProcessInputSample(sample.Get()), S_OK);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return script.inputs.load() == 1; }));
    FrameTraceBlob stamped;
    ASSERT_TRUE(ReadFrameTrace(sample.Get(), &stamped));
    EXPECT_GE(stamped.decoderInput - stamped.admission, 20000);
    const auto lines = trace.Lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string &l) { return l.rfind("<PIPE> <A3> <42> ", 0) == 0; }));
}

// A synchronous decoder holding a frame refuses the next ones: they wait in the wrapper's list and
// go in oldest first once the held frame's output is out, before any frame that came later.
TEST_F(DecoderWrapper, FramesRefusedWhileOthersWaitGoInOldestFirst)
{
    CRefusingDecoder::Record record;
    platform::ClearMfts();
    RegisterDecoder(false, [&record] { return new CRefusingDecoder(&record); });
    ASSERT_EQ(Init(64, 48), S_OK);
    ASSERT_FALSE(m_wrapper->IsAsync());
    ASSERT_EQ(m_wrapper->ProcessInputSample(BytesSample({1}).Get()), S_OK);
    ASSERT_TRUE(record.WaitForOutputAsked()); // the first frame's output is being pulled
    ASSERT_EQ(m_wrapper->ProcessInputSample(BytesSample({2}).Get()), S_OK);
    ASSERT_EQ(m_wrapper->ProcessInputSample(BytesSample({3}).Get()), S_OK);
    EXPECT_EQ(m_wrapper->QueuedSamples(), 2u);
    {
        std::lock_guard<std::mutex> guard(record.lock);
        // The call that brought frame 3 offered the waiting frame 2 first.
        EXPECT_EQ(record.offered, (std::vector<int>{1, 2, 2}));
    }
    record.Open();
    ASSERT_TRUE(m_receiver.WaitFor(3));
    std::vector<int> delivered;
    for (auto &frame : m_receiver.frames)
        delivered.push_back(SampleBytes(frame.Get())[0]);
    EXPECT_EQ(delivered, (std::vector<int>{1, 2, 3}));
    std::lock_guard<std::mutex> guard(record.lock);
    EXPECT_EQ(record.taken, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(m_wrapper->Status(), S_OK);
}

// A synchronous decoder that stops taking frames: the wrapper keeps the newest eight waiting and
// drops the oldest beyond them, each drop logged and counted; once the decoder takes frames again
// the kept ones go in, oldest first.
TEST_F(DecoderWrapper, FramesBeyondTheQueueOfAStuckDecoderAreDroppedAndCounted)
{
    CRefusingDecoder::Record record;
    platform::ClearMfts();
    RegisterDecoder(false, [&record] { return new CRefusingDecoder(&record); });
    ASSERT_EQ(Init(64, 48), S_OK);
    ASSERT_FALSE(m_wrapper->IsAsync());
    ScopedDmftTrace trace;
    ASSERT_EQ(m_wrapper->ProcessInputSample(BytesSample({1}).Get()), S_OK);
    ASSERT_TRUE(record.WaitForOutputAsked()); // the decoder holds frame 1 and takes no more
    for (BYTE marker = 2; marker <= 11; ++marker)
        ASSERT_EQ(m_wrapper->ProcessInputSample(BytesSample({marker}).Get()), S_OK);
    EXPECT_EQ(m_wrapper->QueuedSamples(), MftMjpgDecoder::kMaxQueuedSamples);
    EXPECT_EQ(m_wrapper->QueueFullDrops(), 2u);
    const auto lines = trace.Lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string &l) {
                                return l.find("<MJPG> decoder takes no frames, 8 queued, oldest dropped") !=
                                       std::string::npos;
                            }),
              2);
    record.Open();
    ASSERT_TRUE(m_receiver.WaitFor(9));
    std::vector<int> delivered;
    for (auto &frame : m_receiver.frames)
        delivered.push_back(SampleBytes(frame.Get())[0]);
    EXPECT_EQ(delivered, (std::vector<int>{1, 4, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(m_wrapper->Status(), S_OK);
    // Pulls still queued for the refusals end before the decoder's record goes.
    EXPECT_EQ(m_wrapper->MftShutdown(), S_OK);
    platform::DrainWorkQueues();
}

// An error event from the decoder stops the wrapper: later frames are refused with that error and
// never reach the decoder.
TEST_F(DecoderWrapper, ErrorEventStopsFeeding)
{
    DecoderScript &script = m_script;
    script.failAtInput = 0;
    platform::ClearMfts();
    RegisterDecoder(true, [&script] { return new CScriptedDecoder(&script); });
    auto manager = Manager();
    ASSERT_EQ(Init(64, 48, manager.Get()), S_OK);
    ASSERT_EQ(m_wrapper->ProcessInputSample(BytesSample({1}).Get()), S_OK);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return m_wrapper->Status() == E_FAIL; }));
    EXPECT_EQ(m_wrapper->ProcessInputSample(BytesSample({2}).Get()), E_FAIL);
    EXPECT_EQ(m_wrapper->QueuedSamples(), 0u);
    EXPECT_EQ(script.inputs.load(), 1);
    EXPECT_EQ(m_receiver.Count(), 0u);
}

TEST_F(DecoderWrapper, NoCallbackReachesTheOwnerAfterShutdown)
{
    ASSERT_EQ(Init(64, 48), S_OK);
    sim::SimFrameSource source(sim::SimFormat{MFVideoFormat_MJPG, 64, 48, 30, 1, 0});
    ComPtr<IMFSample> sample;
    source.NextSample(sample.GetAddressOf());
    ASSERT_EQ(m_wrapper->ProcessInputSample(sample.Get()), S_OK);
    EXPECT_EQ(m_wrapper->MftShutdown(), S_OK);
    const size_t seen = m_receiver.Count();
    platform::DrainWorkQueues();
    EXPECT_EQ(m_receiver.Count(), seen);
}

TEST(ColorConverter, ConvertsIntoANewSampleAndInitialisesOnce)
{
    MftColorConvert converter;
    ComPtr<IMFSample> out;
    auto yuy2 = BytesSample(std::vector<BYTE>(64 * 48 * 2, 0x80));
    // Without a converter the output sample is still made, then E_POINTER.
    EXPECT_EQ(converter.ProcessSample(yuy2.Get(), out.GetAddressOf()), E_POINTER);
    EXPECT_TRUE(out);
    out.Reset();
    ASSERT_EQ(converter.MftInit(MFVideoFormat_YUY2, MFVideoFormat_NV12, 64, 48), S_OK);
    EXPECT_EQ(converter.MftInit(MFVideoFormat_NV12, MFVideoFormat_YUY2, 32, 32), S_OK); // unchanged
    EXPECT_EQ(converter.OutputBufferSize(), 64u * 48 * 3 / 2);
    ASSERT_EQ(converter.ProcessSample(yuy2.Get(), out.GetAddressOf()), S_OK);
    const std::vector<BYTE> nv12 = SampleBytes(out.Get());
    ASSERT_EQ(nv12.size(), 64u * 48 * 3 / 2);
    EXPECT_EQ(std::count(nv12.begin(), nv12.end(), BYTE(0x80)), long(nv12.size()));
    EXPECT_EQ(converter.MftShutdown(), S_OK);
    EXPECT_EQ(MftColorConvert().MftInit(MFVideoFormat_MJPG, MFVideoFormat_NV12, 64, 48), MF_E_NO_MORE_TYPES);
}

TEST(TnrCopy, LevelEightTakesTheRegion)
{
    TnrParamsSource source{};
    InitTnrParamsPreset1(&source.params, 3);
    InitTnrRegionDefaults(&source.region);
    TnrParams copy{};
    source.level = 7;
    CopyTnrParams(&copy, &source);
    EXPECT_EQ(std::memcmp(&copy, &source.params, sizeof(copy)), 0);
    source.level = 8;
    CopyTnrParams(&copy, &source);
    const int32_t expected[] = {196, 128, 208, 316, 30};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(copy.tail[10 + i], expected[i]);
    EXPECT_EQ(copy.lead[0], source.params.lead[0]);
}

TEST(AllocatorHelpers, MadeAllocatorAndDeviceTests)
{
    ComPtr<IMFVideoSampleAllocatorEx> allocator;
    bool dx = true;
    ComPtr<IMFMediaType> audio;
    MFCreateMediaType(audio.GetAddressOf());
    audio->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    EXPECT_EQ(CreateAndConfigureAllocator(audio.Get(), PINNAME_VIDEO_PREVIEW, nullptr, &dx, allocator.GetAddressOf()),
              MF_E_INVALIDMEDIATYPE);
    EXPECT_FALSE(allocator);
    ASSERT_EQ(CreateAndConfigureAllocator(Type(MFVideoFormat_NV12, 64, 48).Get(), PINNAME_VIDEO_PREVIEW, nullptr, &dx,
                                          allocator.GetAddressOf()),
              S_OK);
    EXPECT_FALSE(dx);
    ComPtr<IMFSample> sample;
    EXPECT_EQ(allocator->AllocateSample(sample.GetAddressOf()), S_OK);

    const UINT nv12 = D3D11_FORMAT_SUPPORT_TEXTURE2D | D3D11_FORMAT_SUPPORT_RENDER_TARGET;
    EXPECT_TRUE(IsDeviceNV12Capable(Manager(D3D_FEATURE_LEVEL_11_1, {{DXGI_FORMAT_NV12, 0}}).Get()));
    EXPECT_FALSE(IsDeviceNV12Capable(Manager(D3D_FEATURE_LEVEL_9_3, {{DXGI_FORMAT_NV12, 0}}).Get()));
    EXPECT_TRUE(IsDeviceNV12Capable(Manager(D3D_FEATURE_LEVEL_9_3, {{DXGI_FORMAT_NV12, nv12}}).Get()));
    EXPECT_FALSE(IsDeviceNV12Capable(nullptr));
    auto capable = Manager(D3D_FEATURE_LEVEL_11_1, {{DXGI_FORMAT_NV12, nv12}});
    EXPECT_EQ(GetNV12AllocatorBindFlags(capable.Get(), PINNAME_VIDEO_PREVIEW), 0x28u);
    EXPECT_EQ(GetNV12AllocatorBindFlags(capable.Get(), PINNAME_VIDEO_CAPTURE), 0x428u);
    EXPECT_EQ(GetNV12AllocatorBindFlags(nullptr, PINNAME_VIDEO_CAPTURE), 0x20u);
}

} // namespace
