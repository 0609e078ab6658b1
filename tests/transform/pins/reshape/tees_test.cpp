// The transform tees in front of an output queue: each road (processor, copier, decoder,
// decoder + processor) delivering through the queue, flush during each road and streaming again
// afterwards, and the decoder tee with a scripted asynchronous decoder.
#include <gtest/gtest.h>

#include <platform/d3d.h>
#include <platform/mf.h>
#include <platform/systransforms.h>
#include <sim/frames.h>

#include "pins/dmfthelpers.h"
#include "support/bounded_wait.h"
#include "reshape_support.h"
#include "scripted_decoder.h"

using namespace reshape_test;

namespace
{

// The same adapter id is given to the device manager and to every hardware decoder registered
// here.
constexpr uint64_t kAdapterLuid = 0x0000000500000009ull;

ComPtr<IMFDXGIDeviceManager> Manager()
{
    return FakeManager(kAdapterLuid);
}

ComPtr<IMFSample> PatternSample(REFGUID subtype, UINT32 w, UINT32 h, uint64_t n)
{
    // Frame n of a simulated 30 fps source. The time n * 333333 is in 100 ns units, so one frame
    // is about 33.3 ms.
    sim::SimFrameSource source(sim::SimFormat{subtype, w, h, 30, 1, 0});
    auto sample = BytesSample(source.Frame(n));
    sample->SetSampleTime(LONGLONG(n) * 333333);
    return sample;
}

// Mean luma difference of a decoded NV12 frame from the pattern frame n.
double LumaError(const std::vector<BYTE> &nv12, UINT32 w, UINT32 h, uint64_t n)
{
    const std::vector<BYTE> expected = sim::SimFrameSource(sim::SimFormat{MFVideoFormat_NV12, w, h, 30, 1, 0}).Frame(n);
    // A frame shorter than the luma plane gives a huge error, so the `< 4.0` check fails. Only
    // luma is compared, as a mean absolute difference per pixel.
    if (nv12.size() < size_t(w) * h) return 1e9;
    double sum = 0;
    for (size_t i = 0; i < size_t(w) * h; ++i)
        sum += std::abs(int(nv12[i]) - int(expected[i]));
    return sum / (double(w) * h);
}

class TeeRoads : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        platform::ClearMfts();
        platform::RegisterSystemTransforms();
        m_queue.Attach(new CPinQueue(0, nullptr));
    }
    void TearDown() override
    {
        // The queue is released before the work queues are drained, and the transform registry is
        // then rebuilt, so decoders registered by one test do not reach the next.
        m_queue.Reset();
        platform::DrainWorkQueues();
        platform::ClearMfts();
        platform::RegisterSystemTransforms();
    }
    // Waits (bounded) until the queue holds `count` samples.
    bool WaitFor(size_t count)
    {
        // The wait is bounded and returns false on timeout, so ASSERT_TRUE fails instead of the
        // test hanging.
        return testsupport::WaitUntil([&] { return m_queue->Count() >= count; });
    }
    std::vector<ComPtr<IMFSample>> TakeAll()
    {
        std::vector<ComPtr<IMFSample>> out;
        for (;;) {
            ComPtr<IMFSample> s;
            // Any result other than S_OK, empty or not, ends the loop.
            if (m_queue->RemoveSample(s.GetAddressOf()) != S_OK) break;
            out.push_back(s);
        }
        return out;
    }
    ComPtr<CPinQueue> m_queue;
};

struct RoadCase {
    const char *name;
    GUID inSubtype;
    UINT32 inW, inH;
    UINT32 outW, outH;
    bool hardware;     // the simulated graphics adapter's decoder is there
    bool copier;       // rebuilt from the allocator usage (sample copier)
    const char *chain; // the head tee
    bool converter;    // the decoder tee put a processor after itself
};

// DecoderPlusProcessor changes the size from 64 x 48 to 96 x 72, so the decoder tee needs a
// processor after it.
const RoadCase kRoads[] = {
    {"Processor_Nv12Upscale", MFVideoFormat_NV12, 64, 48, 96, 72, false, false, "xvp", false},
    {"Copier_OwnAllocator", MFVideoFormat_NV12, 64, 48, 64, 48, false, true, "copy", false},
    {"Decoder_Software", MFVideoFormat_MJPG, 64, 48, 64, 48, false, false, "decoder", false},
    {"Decoder_HardwareAsync", MFVideoFormat_MJPG, 64, 48, 64, 48, true, false, "decoder", false},
    {"DecoderPlusProcessor", MFVideoFormat_MJPG, 64, 48, 96, 72, false, false, "decoder", true},
};

class Roads : public TeeRoads, public ::testing::WithParamInterface<RoadCase>
{
};

TEST_P(Roads, DeliverThroughTheQueueFlushAndGoOn)
{
    const RoadCase &c = GetParam();
    ComPtr<IMFDXGIDeviceManager> manager;
    // Only the hardware road gets a registered hardware decoder and a device manager; the other
    // roads pass a null manager.
    if (c.hardware) {
        platform::RegisterHardwareMjpegDecoder(kAdapterLuid);
        manager = Manager();
    }
    auto in = Type(c.inSubtype, c.inW, c.inH);
    auto out = Type(MFVideoFormat_NV12, c.outW, c.outH);
    if (c.copier)
        ASSERT_EQ(m_queue->RecreateTeeByAllocatorMode(in.Get(), out.Get(), nullptr,
                                                      MFSampleAllocatorUsage_UsesCustomAllocator, nullptr),
                  S_OK);
    else
        ASSERT_EQ(m_queue->RecreateTee(in.Get(), out.Get(), manager.Get()), S_OK);
    Ctee *head = m_queue->PeekHead();
    // Heads of any other type become "other" and fail the check below.
    const std::string chain = dynamic_cast<CDecoderTee *>(head)      ? "decoder"
                              : dynamic_cast<CXvptee *>(head)        ? "xvp"
                              : dynamic_cast<CSampleCopytee *>(head) ? "copy"
                                                                     : "other";
    ASSERT_EQ(chain, c.chain);
    if (auto *decoder = dynamic_cast<CDecoderTee *>(head)) {
        EXPECT_EQ(decoder->IsHardware(), c.hardware);
        EXPECT_EQ(decoder->IsAsync(), c.hardware);
        EXPECT_EQ(decoder->HasConverter(), c.converter);
    }
    // NV12 size: 4608 bytes at 64 x 48, 10368 at 96 x 72.
    const size_t outBytes = size_t(c.outW) * c.outH * 3 / 2;
    uint64_t n = 0;
    // n keeps counting across calls, so times go on rising after the flush.
    auto deliver = [&](int frames) {
        for (int i = 0; i < frames; ++i, ++n) {
            auto sample = PatternSample(c.inSubtype, c.inW, c.inH, n);
            // An asynchronous decoder takes frames when it asks for them: pace like a camera,
            // each frame out before the next goes in.
            const size_t before = m_queue->Count();
            ASSERT_EQ(m_queue->DeliverSample(sample.Get()), S_OK);
            // Synchronous roads are not waited on per frame; the WaitFor(3) below covers them.
            if (c.hardware) {
                ASSERT_TRUE(WaitFor(before + 1));
            }
        }
    };
    deliver(3);
    ASSERT_TRUE(WaitFor(3));
    auto first = TakeAll();
    ASSERT_EQ(first.size(), 3u);
    for (size_t i = 0; i < first.size(); ++i) {
        LONGLONG time = -1;
        first[i]->GetSampleTime(&time);
        EXPECT_EQ(time, LONGLONG(i) * 333333); // in order, each with its own time
        const std::vector<BYTE> bytes = SampleBytes(first[i].Get());
        EXPECT_EQ(bytes.size(), outBytes);
        // LumaError compares with the pattern drawn at outW x outH, so only roads that keep the
        // size are checked.
        if (c.outW == c.inW) {
            EXPECT_LT(LumaError(bytes, c.outW, c.outH, i), 4.0);
        }
    }

    // Flush in the middle of the road: queued frames go, the road goes on afterwards.
    deliver(1);
    // One frame is delivered and then cleared. Draining and taking everything removes whatever got
    // through, whether or not the flushed frame arrived.
    m_queue->Clear();
    platform::DrainWorkQueues();
    TakeAll();
    const uint64_t resume = n;
    deliver(2);
    ASSERT_TRUE(WaitFor(2));
    auto after = TakeAll();
    ASSERT_GE(after.size(), 2u);
    LONGLONG time = -1;
    after.back()->GetSampleTime(&time);
    // With frames 0 to 2 first and frame 3 flushed, resume is 4. The last frame is 5, whose time
    // is 5 * 333333.
    EXPECT_EQ(time, LONGLONG(resume + 1) * 333333);
    EXPECT_EQ(SampleBytes(after.back().Get()).size(), outBytes);
}

INSTANTIATE_TEST_SUITE_P(Table, Roads, ::testing::ValuesIn(kRoads),
                         [](const auto &tpi) { return std::string(tpi.param.name); });

TEST_F(TeeRoads, CopierWithThePipelinesAllocatorCopiesIntoItsSamples)
{
    ComPtr<IMFVideoSampleAllocatorEx> allocator;
    ASSERT_EQ(MFCreateVideoSampleAllocatorEx(IID_IMFVideoSampleAllocatorEx, (void **)allocator.GetAddressOf()), S_OK);
    auto type = Type(MFVideoFormat_NV12, 64, 48);
    ASSERT_EQ(m_queue->RecreateTeeByAllocatorMode(type.Get(), type.Get(), nullptr,
                                                  MFSampleAllocatorUsage_UsesProvidedAllocator, allocator.Get()),
              S_OK);
    auto sample = PatternSample(MFVideoFormat_NV12, 64, 48, 5);
    // There is no WaitFor here, so the copy must already be in the queue when DeliverSample
    // returns.
    ASSERT_EQ(m_queue->DeliverSample(sample.Get()), S_OK);
    auto out = TakeAll();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NE(out[0].Get(), sample.Get());
    EXPECT_EQ(SampleBytes(out[0].Get()), SampleBytes(sample.Get()));
}

TEST_F(TeeRoads, DecoderForAnotherInputLeavesNoChain)
{
    // No decoder matches a YUY2 input, and the failed build must leave no head tee behind.
    EXPECT_EQ(
        m_queue->RecreateTee(Type(MFVideoFormat_YUY2, 64, 48).Get(), Type(MFVideoFormat_NV12, 64, 48).Get(), nullptr),
        MF_E_NOT_AVAILABLE);
    EXPECT_EQ(m_queue->PeekHead(), nullptr);
}

TEST_F(TeeRoads, DamagedFrameIsDroppedAndCountedTheStreamGoesOn)
{
    auto in = Type(MFVideoFormat_MJPG, 64, 48);
    ASSERT_EQ(m_queue->RecreateTee(in.Get(), Type(MFVideoFormat_NV12, 64, 48).Get(), nullptr), S_OK);
    auto *decoder = dynamic_cast<CDecoderTee *>(m_queue->PeekHead());
    ASSERT_NE(decoder, nullptr);
    sim::SimFrameSource source(sim::SimFormat{MFVideoFormat_MJPG, 64, 48, 30, 1, 0});
    for (sim::JpegDamage damage :
         {sim::JpegDamage::None, sim::JpegDamage::Truncated, sim::JpegDamage::BadMarker, sim::JpegDamage::None}) {
        source.DamageNext(damage);
        ComPtr<IMFSample> sample;
        ASSERT_EQ(source.NextSample(sample.GetAddressOf()), S_OK);
        EXPECT_EQ(m_queue->DeliverSample(sample.Get()), S_OK);
        platform::DrainWorkQueues();
    }
    // Damage is counted but not sticky: the status stays S_OK and two good frames come out. The
    // second output is the fourth frame, so its time is 3 * Duration.
    EXPECT_EQ(decoder->DamagedFrames(), 2u);
    EXPECT_EQ(decoder->Status(), S_OK);
    auto out = TakeAll();
    ASSERT_EQ(out.size(), 2u);
    LONGLONG time = 0;
    out[1]->GetSampleTime(&time);
    EXPECT_EQ(time, 3 * source.Duration());
}

// ---- the decoder tee with a scripted asynchronous decoder ----

const CLSID kScriptedClsid = {0x7a1c33d0, 0x1f2e, 0x4d3c, {0x9b, 0x8a, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}};

// Tests set m_script before calling Register. The registered factory creates decoders that read
// m_script through a pointer, and TearDown clears the registration.
class ScriptedDecoderTee : public TeeRoads
{
  protected:
    void Register()
    {
        RegisterMjpgDecoder(kScriptedClsid, kAdapterLuid, [this] { return new CScriptedDecoder(&m_script); });
        m_manager = Manager();
        ASSERT_EQ(m_queue->RecreateTee(Type(MFVideoFormat_MJPG, 64, 48).Get(), Type(MFVideoFormat_NV12, 64, 48).Get(),
                                       m_manager.Get()),
                  S_OK);
        m_tee = dynamic_cast<CDecoderTee *>(m_queue->PeekHead());
        ASSERT_NE(m_tee, nullptr);
        ASSERT_TRUE(m_tee->IsHardware());
        ASSERT_TRUE(m_tee->IsAsync());
    }
    HRESULT Send(BYTE marker, LONGLONG time)
    {
        // The scripted decoder fills every output byte with the input's first byte, so Marker
        // names the input that a frame came from.
        auto sample = BytesSample(std::vector<BYTE>(16, marker));
        sample->SetSampleTime(time);
        return m_queue->DeliverSample(sample.Get());
    }
    static BYTE Marker(IMFSample *s) { return SampleBytes(s).at(0); }
    DecoderScript m_script;
    ComPtr<IMFDXGIDeviceManager> m_manager;
    CDecoderTee *m_tee = nullptr;
};

TEST_F(ScriptedDecoderTee, OutOfOrderCompletionDeliversEveryFrameOnceWithItsOwnTime)
{
    // Pairs (10, 11), (12, 13), (14, 15) complete newest first. Each output's time must be (marker
    // - 10) * 100, which shows that the tee pairs outputs with their own inputs' times.
    m_script.holdFrames = 2;
    m_script.reverse = true;
    Register();
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(Send(BYTE(10 + i), i * 100), S_OK);
        platform::DrainWorkQueues();
    }
    ASSERT_TRUE(WaitFor(6));
    auto out = TakeAll();
    ASSERT_EQ(out.size(), 6u);
    const BYTE order[] = {11, 10, 13, 12, 15, 14};
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(Marker(out[i].Get()), order[i]);
        LONGLONG time = 0;
        out[i]->GetSampleTime(&time);
        EXPECT_EQ(time, (order[i] - 10) * 100); // the picture and its time stay together
    }
}

TEST_F(ScriptedDecoderTee, SlowDecoderKeepsAtMostEightPendingNewestWin)
{
    // With a 30 ms delay and no draining, the 20 sends outrun the announcements. The tee must cap
    // its pending samples, drop some, and keep the newest, since the last marker must be 19.
    m_script.delayMs = 30;
    Register();
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(Send(BYTE(i), i), S_OK);
    EXPECT_LE(m_tee->PendingCount(), CDecoderTee::kMaxPendingSamples);
    EXPECT_GT(m_tee->DroppedPending(), 0u);
    // The frames that remain come out, slowly, in arrival order, the last one included.
    const size_t expected = 20 - size_t(m_tee->DroppedPending());
    ASSERT_TRUE(WaitFor(expected));
    auto out = TakeAll();
    ASSERT_EQ(out.size(), expected);
    for (size_t i = 1; i < out.size(); ++i)
        EXPECT_LT(Marker(out[i - 1].Get()), Marker(out[i].Get()));
    EXPECT_EQ(Marker(out.back().Get()), 19);
}

TEST_F(ScriptedDecoderTee, FailureSticksAndRefusesLaterFrames)
{
    // The second input (marker 2) raises the error. The first is decoded before that, which is why
    // exactly one frame is queued.
    m_script.failAtInput = 1;
    Register();
    ASSERT_EQ(Send(1, 0), S_OK);
    platform::DrainWorkQueues();
    ASSERT_EQ(Send(2, 1), S_OK); // the decoder takes it, then reports its error
    platform::DrainWorkQueues();
    EXPECT_EQ(m_tee->Status(), E_FAIL);
    // After the failure, DeliverSample itself returns the stored error.
    EXPECT_EQ(Send(3, 2), E_FAIL);
    EXPECT_EQ(m_queue->Count(), 1u); // only the frame decoded before the failure
}

TEST_F(ScriptedDecoderTee, FlushThenStreamingAgain)
{
    // Frame 1 waits in the decoder for its pair. Clear flushes it, so frames 2 and 3 form a fresh
    // pair and come out in order.
    m_script.holdFrames = 2;
    Register();
    ASSERT_EQ(Send(1, 0), S_OK); // held by the decoder
    platform::DrainWorkQueues();
    m_queue->Clear();
    platform::DrainWorkQueues();
    EXPECT_EQ(m_tee->Status(), S_OK);
    ASSERT_EQ(Send(2, 1), S_OK);
    platform::DrainWorkQueues();
    ASSERT_EQ(Send(3, 2), S_OK);
    ASSERT_TRUE(WaitFor(2));
    auto out = TakeAll();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(Marker(out[0].Get()), 2); // the flushed frame never comes out
    EXPECT_EQ(Marker(out[1].Get()), 3);
}

} // namespace
