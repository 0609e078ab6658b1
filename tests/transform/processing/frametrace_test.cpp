// The per-frame trace record: a stamp is one step under the sample's store lock, so two threads
// stamping one frame at once (the input thread and the decoder's serial queue) both keep theirs.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <mfapi.h>
#include <wrl/client.h>

#include "processing/frametrace.h"

using Microsoft::WRL::ComPtr;

namespace
{

void ResetRecord(IMFSample *sample)
{
    FrameTraceBlob blob;
    blob.frameNumber = 7;
    ASSERT_EQ(sample->SetBlob(MFSampleExtension_FrameTraceBlob, reinterpret_cast<const UINT8 *>(&blob), sizeof(blob)),
              S_OK);
}

TEST(FrameTrace, StampsMadeAtOnceOnTwoThreadsAreBothKept)
{
    ComPtr<IMFSample> sample;
    ASSERT_EQ(MFCreateSample(sample.GetAddressOf()), S_OK);
    constexpr int kRounds = 20000;
    // Each round the record is cleared, then both threads leave one start line (spinning, so
    // they stamp at the same moment rather than one wake-up apart) and stamp their own time.
    std::atomic<int> round{-1}, stamped{0};
    const auto stamper = [&](int64_t FrameTraceBlob::*field) {
        for (int i = 0; i < kRounds; ++i) {
            while (round.load() != i)
                std::this_thread::yield();
            EXPECT_EQ(StampFrameTrace(sample.Get(), field), S_OK);
            ++stamped;
        }
    };
    std::thread input(stamper, &FrameTraceBlob::admission);
    std::thread serial(stamper, &FrameTraceBlob::decoderInput);
    int lost = 0;
    for (int i = 0; i < kRounds; ++i) {
        ResetRecord(sample.Get());
        stamped = 0;
        round = i;
        while (stamped.load() != 2)
            std::this_thread::yield();
        FrameTraceBlob blob;
        if (!ReadFrameTrace(sample.Get(), &blob) || blob.admission == 0 || blob.decoderInput == 0) ++lost;
    }
    input.join();
    serial.join();
    EXPECT_EQ(lost, 0) << "rounds that lost a stamp, of " << kRounds;
}

TEST(FrameTrace, SampleWithoutARecordGetsNoStamp)
{
    ComPtr<IMFSample> sample;
    ASSERT_EQ(MFCreateSample(sample.GetAddressOf()), S_OK);
    EXPECT_EQ(StampFrameTrace(sample.Get(), &FrameTraceBlob::admission), MF_E_ATTRIBUTENOTFOUND);
    FrameTraceBlob blob;
    EXPECT_FALSE(ReadFrameTrace(sample.Get(), &blob));
    EXPECT_EQ(StampFrameTrace(nullptr, &FrameTraceBlob::admission), MF_E_ATTRIBUTENOTFOUND);
}

} // namespace
