#include <gtest/gtest.h>

#include "frames_fixture.h"
#include "processing/frametrace.h"

using Microsoft::WRL::ComPtr;

namespace
{

struct RoadCase {
    const char *name;
    DWORD processors; // 3: synchronous road; 8: task road
};

class PassThroughTest : public FramesTest, public ::testing::WithParamInterface<RoadCase>
{
};

// The same frame leaves as it came: the very sample, its pixels, its time; the first one after
// the start carries the discontinuity mark and no frame carries the trace record.
TEST_P(PassThroughTest, DeliversTheSameFrame)
{
    Start(GetParam().processors);
    EXPECT_EQ(m_dmft->m_bSyncMode.load(), GetParam().processors <= 3 ? 1 : 0);
    ASSERT_EQ(Run(OutputType(MFVideoFormat_NV12, 1280, 720).Get()), S_OK);
    sim::SimFrameSource source({MFVideoFormat_NV12, 1280, 720, 30, 1});
    for (uint64_t n = 0; n < 5; ++n) {
        ComPtr<IMFSample> in;
        ASSERT_EQ(source.NextSample(in.GetAddressOf()), S_OK);
        ASSERT_EQ(m_dmft->ProcessInput(0, in.Get(), 0), S_OK);
        ComPtr<IMFSample> out = PullWait();
        ASSERT_TRUE(out) << "frame " << n;
        EXPECT_EQ(out.Get(), in.Get());
        EXPECT_EQ(SampleBytes(out.Get()), source.Frame(n));
        LONGLONG time = -1;
        out->GetSampleTime(&time);
        EXPECT_EQ(time, LONGLONG(n) * source.Duration());
        UINT32 discontinuity = 0;
        EXPECT_EQ(SUCCEEDED(out->GetUINT32(MFSampleExtension_Discontinuity, &discontinuity)), n == 0);
        FrameTraceBlob blob;
        EXPECT_FALSE(ReadFrameTrace(out.Get(), &blob));
        // Once out, the transform holds nothing of the frame (the task road lets go as its task
        // ends).
        out.Reset();
        EXPECT_TRUE(WaitUntil([&] { return RefCount(in.Get()) == 1; })) << RefCount(in.Get());
    }
    EXPECT_EQ(OutPin()->DeliveredCount(), 5u);
    EXPECT_EQ(m_pipeline->Errors().size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Roads, PassThroughTest, ::testing::Values(RoadCase{"Sync", 3}, RoadCase{"Task", 8}),
                         [](const auto &tpi) { return std::string(tpi.param.name); });

// The caller's reference is untouched on every road of ProcessInput and ProcessOutput: what the
// transform keeps, it counts itself, and gives back once the frame has left.
TEST_F(FramesTest, ReferenceBalanceOnEveryRoad)
{
    Start(3);
    auto type = OutputType(MFVideoFormat_NV12, 1280, 720);
    const DWORD frame = 1280 * 720 * 3 / 2;
    struct Road {
        const char *name;
        std::function<void()> before;
        DWORD stream;
        DWORD length;
        HRESULT expected;
        bool delivered;
    } roads[] = {
        {"not streaming", [] {}, 0, frame, S_OK, false},
        {"unknown stream", [] {}, 7, frame, MF_E_INVALIDSTREAMNUMBER, false},
        {"delivered", [&] { ASSERT_EQ(Run(type.Get()), S_OK); }, 0, frame, S_OK, true},
        {"gate refuses", [] {}, 0, frame, S_OK, false},
        {"short buffer dropped", [&] { m_dmft->m_inputGate.OutputTaken(); }, 0, frame / 2, S_OK, false},
    };
    ComPtr<IMFSample> queued;
    for (auto &road : roads) {
        SCOPED_TRACE(road.name);
        road.before();
        ComPtr<IMFSample> sample = MakeFrame(road.length, 0);
        EXPECT_EQ(m_dmft->ProcessInput(road.stream, sample.Get(), 0), road.expected);
        // Ours, and the queue's while it holds the frame.
        EXPECT_EQ(RefCount(sample.Get()), road.delivered ? 2u : 1u);
        if (road.delivered) queued = sample;
    }
    ComPtr<IMFSample> out = Pull();
    EXPECT_EQ(out.Get(), queued.Get());
    out.Reset();
    EXPECT_EQ(RefCount(queued.Get()), 1u);
    EXPECT_EQ(OutPin()->DropCount(FrameDropReason::ShortBuffer), 1u);
    EXPECT_EQ(m_dmft->InputDropCount(CZdDMFT::InputDropReason::Gate), 1u);
    EXPECT_EQ(m_dmft->InputDropCount(CZdDMFT::InputDropReason::NotStreaming), 1u);
}

// ProcessOutput with nothing queued answers need-more-input and a null sample; a buffer count
// above the stream count is refused.
TEST_F(FramesTest, ProcessOutputWithoutSamples)
{
    Start(3);
    ASSERT_EQ(Run(OutputType(MFVideoFormat_NV12, 1280, 720).Get()), S_OK);
    HRESULT hr = S_OK;
    EXPECT_FALSE(Pull(&hr));
    EXPECT_EQ(hr, MF_E_TRANSFORM_NEED_MORE_INPUT);
    MFT_OUTPUT_DATA_BUFFER buffers[3] = {};
    DWORD status = 0;
    EXPECT_EQ(m_dmft->ProcessOutput(0, 3, buffers, &status), E_INVALIDARG);
    EXPECT_EQ(m_dmft->ProcessOutput(0, 0, buffers, &status), S_OK);
}

// IR frames pass unchanged, except that module 0BDA:8888 loses the one frame that follows each
// switch of its illuminator (that frame is exposed with the wrong lighting).
TEST_F(FramesTest, IrFramesAndIlluminationChanges)
{
    sim::SimProfile profile = IrProfile();
    profile.devicePath.replace(profile.devicePath.find(L"VID_04F2&PID_B6CB"), 17, L"VID_0BDA&PID_8888");
    profile.usbVid = 0x0BDA;
    profile.usbPid = 0x8888;
    Start(3, true, profile);
    ASSERT_EQ(m_dmft->m_bIsIRCamera, 1);
    ASSERT_EQ(Run(OutputType(MFVideoFormat_L8, 640, 360).Get()), S_OK);
    const uint32_t flags[] = {0, 0, 1, 1, 1, 0, 1};
    const bool passes[] = {true, true, false, true, true, false, false};
    for (size_t i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        ComPtr<IMFSample> frame = MakeFrame(640 * 360, LONGLONG(i));
        AttachRawMetadata(frame.Get(), {6, 16, flags[i], 0});
        ASSERT_EQ(m_dmft->ProcessInput(0, frame.Get(), 0), S_OK);
        EXPECT_EQ(Pull().Get(), passes[i] ? frame.Get() : nullptr);
    }
    EXPECT_EQ(m_dmft->InputDropCount(CZdDMFT::InputDropReason::Illumination), 3u);
}

} // namespace
