#include <gtest/gtest.h>

#include <cstring>

#include "frames_fixture.h"
#include "processing/frametrace.h"

using Microsoft::WRL::ComPtr;

namespace
{

constexpr DWORD kFrame = 1280 * 720 * 3 / 2;

class BadInputTest : public FramesTest
{
  protected:
    void SetUp() override
    {
        FramesTest::SetUp();
        Start(3);
        m_type = OutputType(MFVideoFormat_NV12, 1280, 720);
    }
    ComPtr<IMFMediaType> m_type;
};

// Each bad input gives a defined error or a counted drop, and leaves the stream working.
TEST_F(BadInputTest, ProcessInputTable)
{
    ComPtr<IMFSample> empty;
    MFCreateSample(empty.GetAddressOf());
    empty->SetSampleTime(0);
    struct Case {
        const char *name;
        std::function<HRESULT()> call;
        HRESULT expected;
        std::function<uint64_t()> counter; // raised by one, when given
    } cases[] = {
        {"before the type is set", [&] { return m_dmft->ProcessInput(0, MakeFrame(kFrame, 0).Get(), 0); }, S_OK,
         [&] { return m_dmft->InputDropCount(CZdDMFT::InputDropReason::NotStreaming); }},
        {"type set, stream not begun",
         [&] {
             m_dmft->SetOutputStreamState(0, m_type.Get(), DeviceStreamState_Run, 0);
             return m_dmft->ProcessInput(0, MakeFrame(kFrame, 0).Get(), 0);
         },
         S_OK, [&] { return m_dmft->InputDropCount(CZdDMFT::InputDropReason::NotStreaming); }},
        {"null sample",
         [&] {
             m_dmft->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0);
             return m_dmft->ProcessInput(0, nullptr, 0);
         },
         E_POINTER, nullptr},
        {"stream id that does not exist", [&] { return m_dmft->ProcessInput(5, MakeFrame(kFrame, 0).Get(), 0); },
         MF_E_INVALIDSTREAMNUMBER, nullptr},
        {"sample without buffers", [&] { return m_dmft->ProcessInput(0, empty.Get(), 0); }, S_OK,
         [&] {
             uint64_t drops = 0; // the size step or the buffer step may be the one that refuses it
             for (uint32_t r = 0; r < uint32_t(FrameDropReason::Count); ++r)
                 drops += OutPin()->DropCount(FrameDropReason(r));
             return drops;
         }},
        {"buffer shorter than the frame",
         [&] {
             m_dmft->m_inputGate.OutputTaken();
             return m_dmft->ProcessInput(0, MakeFrame(kFrame - 1, 0).Get(), 0);
         },
         S_OK, [&] { return OutPin()->DropCount(FrameDropReason::ShortBuffer); }},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t before = c.counter ? c.counter() : 0;
        EXPECT_EQ(c.call(), c.expected);
        if (c.counter) {
            EXPECT_EQ(c.counter(), before + 1);
        }
        EXPECT_EQ(Pull().Get(), nullptr);
    }
    // The stream still works.
    m_dmft->m_inputGate.OutputTaken();
    ComPtr<IMFSample> good = MakeFrame(kFrame, 1);
    EXPECT_EQ(m_dmft->ProcessInput(0, good.Get(), 0), S_OK);
    EXPECT_EQ(Pull().Get(), good.Get());
    EXPECT_TRUE(m_pipeline->Errors().empty());
}

TEST_F(BadInputTest, ProcessOutputTable)
{
    ASSERT_EQ(Run(m_type.Get()), S_OK);
    MFT_OUTPUT_DATA_BUFFER buffer = {};
    DWORD status = 0;
    EXPECT_EQ(m_dmft->ProcessOutput(0, 1, nullptr, &status), E_POINTER);
    EXPECT_EQ(m_dmft->ProcessOutput(0, 1, &buffer, nullptr), E_POINTER);
    buffer.dwStreamID = 9;
    EXPECT_EQ(m_dmft->ProcessOutput(0, 1, &buffer, &status), E_INVALIDARG);
    // A failed call hands nothing out, also when an earlier buffer had a sample waiting.
    ComPtr<IMFSample> frame = MakeFrame(kFrame, 0);
    ASSERT_EQ(m_dmft->ProcessInput(0, frame.Get(), 0), S_OK);
    MFT_OUTPUT_DATA_BUFFER two[2] = {};
    two[1].dwStreamID = 9;
    EXPECT_EQ(m_dmft->ProcessOutput(0, 2, two, &status), E_INVALIDARG);
    EXPECT_EQ(two[0].pSample, nullptr);
    EXPECT_EQ(RefCount(frame.Get()), 2u);
    EXPECT_EQ(Pull().Get(), frame.Get());
}

// A frame step failure that is not a drop reaches the pipeline as one MEError.
TEST_F(BadInputTest, FailureOfTheStepIsReportedOnce)
{
    ASSERT_EQ(Run(m_type.Get()), S_OK);
    ComPtr<IMFMediaType> odd;
    MFCreateMediaType(odd.GetAddressOf());
    m_type->CopyAllItems(odd.Get());
    odd->SetGUID(MF_MT_SUBTYPE, GUID{0x12345678, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}});
    OutPin()->SetMediaType(odd.Get());
    EXPECT_EQ(m_dmft->ProcessInput(0, MakeFrame(kFrame, 0).Get(), 0), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return m_pipeline->Errors().size() == 1; }));
    EXPECT_EQ(m_pipeline->Errors()[0], MF_E_INVALIDTYPE);
    EXPECT_EQ(OutPin()->DropCount(FrameDropReason::InvalidType), 1u);
    EXPECT_EQ(Pull().Get(), nullptr);
}

// A format change nothing can make yet is dropped, never delivered under the wrong label.
TEST_F(BadInputTest, ConversionWithoutConverterDrops)
{
    auto nv12 = OutputType(MFVideoFormat_NV12, 1280, 720);
    ASSERT_EQ(Run(nv12.Get()), S_OK);
    ComPtr<IMFMediaType> rgb32;
    MFCreateMediaType(rgb32.GetAddressOf());
    nv12->CopyAllItems(rgb32.Get());
    rgb32->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB24); // no converter makes RGB24 from NV12
    OutPin()->SetMediaType(rgb32.Get());
    EXPECT_EQ(m_dmft->ProcessInput(0, MakeFrame(1280 * 720 * 3 / 2, 0).Get(), 0), S_OK);
    EXPECT_EQ(OutPin()->DropCount(FrameDropReason::NoConverter) + OutPin()->DropCount(FrameDropReason::ShortBuffer),
              1u);
    EXPECT_EQ(Pull().Get(), nullptr);
    EXPECT_TRUE(m_pipeline->Errors().empty());
}

// The camera removed mid-stream: frames already arriving still pass and shutdown is clean.
TEST_F(BadInputTest, SourceRemovedMidStream)
{
    ASSERT_EQ(Run(m_type.Get()), S_OK);
    m_camera->RemoveDevice();
    for (int n = 0; n < 3; ++n) {
        ComPtr<IMFSample> frame = MakeFrame(kFrame, n);
        EXPECT_EQ(m_dmft->ProcessInput(0, frame.Get(), 0), S_OK);
        EXPECT_EQ(Pull().Get(), frame.Get());
    }
    EXPECT_EQ(m_dmft->SetOutputStreamState(0, nullptr, DeviceStreamState_Stop, 0), S_OK);
    EXPECT_EQ(m_dmft->Shutdown(), S_OK);
}

// The delay hold: with 100 ms, a sample appears only after it waited 100 ms, stamped with the
// hand-out time; from then on the hold keeps four samples.
TEST_F(BadInputTest, DelayHold)
{
    struct ManualClock : platform::Clock {
        int64_t MonotonicNs() override { return ms.load() * 1000000; }
        std::atomic<int64_t> ms{5000};
    } clock;
    struct ClockScope {
        explicit ClockScope(platform::Clock *c) { platform::SetClock(c); }
        ~ClockScope() { platform::SetClock(nullptr); }
    } scope(&clock);
    m_dmft->m_bDelayPreview = 1;
    m_dmft->m_delayPreviewMs = 100;
    ASSERT_EQ(Run(m_type.Get()), S_OK);
    const int64_t base = clock.ms;
    std::vector<ComPtr<IMFSample>> fed;
    const int arrivals[] = {0, 33, 66, 99, 132, 165};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(arrivals[i]);
        clock.ms = base + arrivals[i];
        fed.push_back(MakeFrame(kFrame, i));
        m_dmft->m_inputGate.OutputTaken(); // a held sample is not taken output: keep the gate open
        ASSERT_EQ(m_dmft->ProcessInput(0, fed.back().Get(), 0), S_OK);
        HRESULT hr = S_OK;
        ComPtr<IMFSample> out = Pull(&hr);
        if (i < 4) {
            EXPECT_EQ(hr, MF_E_TRANSFORM_NEED_MORE_INPUT);
            EXPECT_EQ(out.Get(), nullptr);
        } else {
            ASSERT_EQ(out.Get(), fed[i - 4].Get());
            LONGLONG time = 0;
            out->GetSampleTime(&time);
            EXPECT_EQ(time, (base + arrivals[i]) * 10000);
        }
    }
}

struct MetadataCase {
    const char *name;
    std::vector<uint32_t> words; // the raw metadata stream
    uint32_t flags;
};

// The illumination reader walks the camera's metadata items within their bounds only.
TEST(FrameMetadata, IlluminationWalkIsBounded)
{
    const MetadataCase cases[] = {
        {"illumination item", {6, 16, 5, 0}, 5},           {"after another item", {1, 12, 9, 6, 16, 2, 0}, 2},
        {"size below the header", {1, 4, 6, 16, 2, 0}, 0}, {"size past the end", {6, 64, 5, 0}, 0},
        {"item too short for flags", {6, 8}, 0},           {"truncated header", {6}, 0},
    };
    for (const MetadataCase &c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<IMFSample> sample;
        MFCreateSample(sample.GetAddressOf());
        AttachRawMetadata(sample.Get(), c.words);
        uint32_t flags = 99;
        EXPECT_EQ(GetFrameIllumination(sample.Get(), &flags), S_OK);
        EXPECT_EQ(flags, c.flags);
    }
}

// The custom value of the raw metadata: the first word after the header of item 0x80000004.
TEST(FrameMetadata, RawCustomValue)
{
    struct {
        const char *name;
        std::vector<uint32_t> words;
        bool found;
        uint32_t value;
    } cases[] = {
        {"present", {6, 16, 1, 0, 0x80000004, 12, 77}, true, 77},
        {"absent", {6, 16, 1, 0}, false, 0},
        {"cut short", {0x80000004, 12}, false, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<IMFSample> sample;
        MFCreateSample(sample.GetAddressOf());
        AttachRawMetadata(sample.Get(), c.words);
        uint32_t value = 99;
        EXPECT_EQ(GetRawMetadataCustomValue(sample.Get(), &value), c.found);
        EXPECT_EQ(value, c.value);
    }
}

} // namespace
