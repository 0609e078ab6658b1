#include <memory>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <platform/clock.h>

#include "customize/regvalues.h"
#include "pins/pinthreads.h"
#include "runtime/registry.h"
#include "support/pins_fixture.h"
#include "support/registry_fixture.h"

using Microsoft::WRL::ComPtr;

namespace
{

class OutPinTest : public PinTest
{
};

TEST_F(OutPinTest, AttributeStoreHoldsTheThreeValues)
{
    CRecordingKsControl control;
    auto pin = MakeOutPin<COutPin>(0u, m_dmft.Get(), &control);
    UINT32 count = 0;
    ASSERT_EQ(pin->GetCount(&count), S_OK);
    EXPECT_EQ(count, 3u);
    UINT32 value = 0;
    EXPECT_EQ(pin->GetUINT32(MFT_SUPPORT_DYNAMIC_FORMAT_CHANGE, &value), S_OK);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(pin->GetUINT32(MF_TRANSFORM_ASYNC, &value), S_OK);
    EXPECT_EQ(value, 1u);
    WCHAR url[64] = {};
    ASSERT_EQ(pin->GetString(MFT_ENUM_HARDWARE_URL_Attribute, url, 64, nullptr), S_OK);
    EXPECT_EQ(std::wstring(url), L"Zendari_CameraExtensionMft");
    // The device control given at construction serves KsProperty.
    KSPROPERTY property = {};
    ULONG returned = 0;
    control.m_answer = HRESULT(0x80070490);
    EXPECT_EQ(pin->KsProperty(&property, sizeof(property), nullptr, 0, &returned), HRESULT(0x80070490));
    EXPECT_EQ(control.m_properties.load(), 1);
}

// Workers: processors minus two, at least one, at most eight; one worker means no executor
// and the transform processes synchronously.
TEST_F(OutPinTest, ExecutorSizingByProcessorCount)
{
    struct Case {
        DWORD processors;
        uint32_t threads;
    } cases[] = {{1, 1}, {2, 1}, {3, 1}, {4, 2}, {9, 7}, {12, 8}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.processors);
        m_dmft->m_bSyncMode = 0;
        platform::SetProcessorCount(c.processors);
        ScopedDmftTrace trace;
        auto pin = MakeOutPin<COutPin>(0u, m_dmft.Get(), nullptr);
        auto lines = trace.Lines();
        EXPECT_TRUE(HasLine(lines, "NumberOfProcessors:" + std::to_string(c.processors)));
        EXPECT_TRUE(HasLine(lines, "TaskFlow Version:3.11.0"));
        EXPECT_EQ(pin->NumThreads(), c.threads);
        if (c.threads == 1) {
            EXPECT_EQ(pin->Executor(), nullptr);
            EXPECT_TRUE(HasLine(lines, "Stopped allocate Executor with numThreads=1, run sync process"));
            EXPECT_EQ(m_dmft->m_bSyncMode.load(), 1);
        } else {
            ASSERT_NE(pin->Executor(), nullptr);
            EXPECT_EQ(pin->Executor()->ThreadCount(), c.threads);
            EXPECT_TRUE(HasLine(lines, "Executor allocated successfully with numThreads=" + std::to_string(c.threads)));
            EXPECT_EQ(m_dmft->m_bSyncMode.load(), 0);
        }
        // The first frame task finds a finished predecessor.
        EXPECT_EQ(pin->PendingTaskHandles(), 1u);
        EXPECT_EQ(pin->Initialize(), S_OK); // a second call changes nothing
        EXPECT_EQ(pin->PendingTaskHandles(), 1u);
    }
}

TEST_F(OutPinTest, AllocationFailureHalvesTheWorkers)
{
    struct Case {
        DWORD processors;
        uint32_t failAbove; // creations of more workers than this fail
        std::vector<std::string> failures;
        uint32_t threads;
    } cases[] = {
        {12, 2, {"numThreads=8, hr=0X8007000E", "numThreads=4, hr=0X8007000E"}, 2},
        {5, 0, {"numThreads=3, hr=0X8007000E"}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.processors);
        m_dmft->m_bSyncMode = 0;
        platform::SetProcessorCount(c.processors);
        CTaskExecutor::SetCreateHook([&c](uint32_t n) { return n > c.failAbove ? E_OUTOFMEMORY : S_OK; });
        ScopedDmftTrace trace;
        auto pin = MakeOutPin<COutPin>(0u, m_dmft.Get(), nullptr);
        auto lines = trace.Lines();
        EXPECT_EQ(CountLines(lines, "Failed to allocate Executor"), c.failures.size());
        for (const auto &f : c.failures)
            EXPECT_TRUE(HasLine(lines, f)) << f;
        EXPECT_EQ(pin->NumThreads(), c.threads);
        if (c.threads > 1) {
            EXPECT_TRUE(HasLine(lines, "Executor allocated successfully with numThreads=2"));
            EXPECT_EQ(m_dmft->m_bSyncMode.load(), 0);
        } else {
            EXPECT_EQ(pin->Executor(), nullptr);
            EXPECT_EQ(m_dmft->m_bSyncMode.load(), 1);
        }
    }
}

// Tasks start in submission order, so each may wait for its predecessor without stalling the pool.
TEST_F(OutPinTest, ExecutorStartsTasksInOrder)
{
    std::unique_ptr<CTaskExecutor> executor;
    ASSERT_EQ(CTaskExecutor::Create(0, &executor), E_INVALIDARG);
    ASSERT_EQ(CTaskExecutor::Create(3, &executor), S_OK);
    std::mutex lock;
    std::vector<int> order;
    std::shared_future<void> previous;
    for (int i = 0; i < 24; ++i) {
        previous = executor->Submit([i, previous, &lock, &order] {
            if (previous.valid()) previous.wait();
            std::lock_guard<std::mutex> guard(lock);
            order.push_back(i);
        });
    }
    auto failing = executor->Submit([] { throw std::runtime_error("task failed"); });
    executor->WaitForAll();
    ASSERT_EQ(order.size(), 24u);
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_THROW(failing.get(), std::runtime_error);
}

// A task's captures go once it has run, though its future (held by the next frame's task) lives
// on: otherwise every frame's sample stays reachable through the chain of futures.
TEST_F(OutPinTest, ExecutorLetsGoOfWhatATaskHeldOnceItRan)
{
    std::unique_ptr<CTaskExecutor> executor;
    ASSERT_EQ(CTaskExecutor::Create(2, &executor), S_OK);
    auto held = std::make_shared<int>(7);
    std::weak_ptr<int> watch = held;
    std::shared_future<void> done = executor->Submit([held] { EXPECT_EQ(*held, 7); });
    held.reset();
    done.wait();
    executor->WaitForAll();
    EXPECT_TRUE(done.valid());
    EXPECT_TRUE(watch.expired());
}

TEST_F(OutPinTest, IrAndNullVariants)
{
    auto *irCam = reinterpret_cast<CZdsIRCam *>(0x1234); // kept, never used here
    auto ir = MakeOutPin<CIROutPin>(0u, m_dmft.Get(), nullptr, irCam);
    EXPECT_EQ(ir->IRCam(), irCam);
    EXPECT_EQ(ir->IRInfo(), 0);

    // Stream 0 found by id, not by position.
    auto pin1 = MakeOutPin<COutPin>(1u, m_dmft.Get(), nullptr);
    auto pin0 = MakeOutPin<COutPin>(0u, m_dmft.Get(), nullptr);
    m_dmft->m_outputPins = {pin1, pin0};
    EXPECT_EQ(GetStreamZeroOutPin(m_dmft.Get()).Get(), pin0.Get());

    // Without stream 0: the one null pin, which finds no processor.
    m_dmft->m_outputPins = {pin1};
    auto nullPin = GetStreamZeroOutPin(m_dmft.Get());
    ASSERT_TRUE(nullPin);
    EXPECT_NE(nullPin.Get(), pin1.Get());
    EXPECT_EQ(GetStreamZeroOutPin(m_dmft.Get()).Get(), nullPin.Get());
    EXPECT_EQ(nullPin->GetStreamId(), 0u);
    for (const char *name : {"VP_PTZ", "VP_Privacy", "VP_Rotate", "VP_SwShutter", "VP_FaceROI", ""})
        EXPECT_EQ(nullPin->GetVideoProcessor(name), nullptr) << name;
    // It keeps no transform alive.
    EXPECT_EQ(nullPin->Transform(), nullptr);
}

TEST_F(OutPinTest, ProcessorsAreFoundByNameAndBroadcast)
{
    std::vector<std::string> log;
    std::mutex lock;
    auto pin = MakeOutPin<COutPin>(0u, m_dmft.Get(), nullptr);
    EXPECT_EQ(pin->BroadcastToProcessors(1, 2, 3, 4, 5, 6), S_OK); // empty chain
    auto *ptz = new CRecordingProcessor("VP_PTZ", &log, &lock);
    auto *rotate = new CRecordingProcessor("VP_Rotate", &log, &lock);
    rotate->m_answer = S_FALSE;
    ASSERT_EQ(pin->AddVideoProcessor(ptz), S_OK);
    ASSERT_EQ(pin->AddVideoProcessor(rotate), S_OK);
    EXPECT_EQ(pin->AddVideoProcessor(nullptr), E_POINTER);
    EXPECT_EQ(pin->GetVideoProcessor("VP_Rotate"), rotate);
    EXPECT_EQ(pin->GetVideoProcessor("VP_Privacy"), nullptr);
    EXPECT_EQ(ptz->OwnerPin(), pin.Get());
    EXPECT_EQ(pin->BroadcastToProcessors(7, 0, 0, 0, 0, 0), S_FALSE); // the last result
    EXPECT_EQ(ptz->m_lastArg, 7u);
    EXPECT_EQ(rotate->m_lastArg, 7u);
}

// The pin waits for its frame tasks before it frees what they use, then drops its queue and
// deletes its processors, and lets the transform go.
TEST_F(OutPinTest, TeardownWaitsForTasksThenFreesQueueAndProcessors)
{
    platform::SetProcessorCount(4);
    std::vector<std::string> log;
    std::mutex lock;
    auto refs = [this] {
        m_dmft->AddRef();
        return m_dmft->Release();
    };
    ULONG before = refs();
    auto pin = MakeOutPin<COutPin>(0u, m_dmft.Get(), nullptr);
    ASSERT_NE(pin->Executor(), nullptr);
    ComPtr<CPinQueue> queue;
    queue.Attach(new CPinQueue(0, m_dmft.Get()));
    pin->SetQueue(queue.Get());
    pin->AddVideoProcessor(new CRecordingProcessor("VP_PTZ", &log, &lock));
    pin->Executor()->Submit([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        std::lock_guard<std::mutex> guard(lock);
        log.push_back("task done");
    });
    ScopedDmftTrace trace;
    pin.Reset();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "task done");
    EXPECT_EQ(log[1], "delete VP_PTZ");
    EXPECT_TRUE(HasLine(trace.Lines(), "<Timer> wait all task complete elapsed"));
    EXPECT_EQ(refs(), before);
    // The pin's reference on the queue is gone: ours is the last.
    EXPECT_EQ(queue.Get()->AddRef(), 2u);
    queue.Get()->Release();
}

TEST_F(OutPinTest, FlushDropsQueuedSamples)
{
    auto pin = MakeOutPin<COutPin>(0u, m_dmft.Get(), nullptr);
    ComPtr<CPinQueue> queue;
    queue.Attach(new CPinQueue(0, m_dmft.Get()));
    pin->SetQueue(queue.Get());
    ComPtr<IMFSample> sample;
    MFCreateSample(sample.GetAddressOf());
    ASSERT_EQ(queue->InsertSample(sample.Get()), S_OK);
    EXPECT_EQ(pin->Flush(), S_OK);
    EXPECT_EQ(queue->Count(), 0u);
}

// A pin that is not running drops what it is given, counted; the conversion and frame hooks
// of the plain pin do nothing.
TEST_F(OutPinTest, StoppedPinDropsAndHooksAnswerNotImplemented)
{
    auto pin = MakeOutPin<COutPin>(0u, m_dmft.Get(), nullptr);
    ComPtr<IMFSample> sample;
    MFCreateSample(sample.GetAddressOf());
    EXPECT_EQ(pin->AddSample(sample.Get(), nullptr), S_OK);
    EXPECT_EQ(pin->DropCount(FrameDropReason::PinNotRunning), 1u);
    EXPECT_EQ(pin->AddSample(nullptr, nullptr), E_POINTER);
    IMFSample *raw = sample.Get();
    EXPECT_EQ(pin->ProcessSample(&raw, nullptr), S_OK); // an empty chain leaves the frame as it is
    EXPECT_EQ(raw, sample.Get());
    EXPECT_EQ(pin->ProcessSample(sample.Get(), nullptr), E_NOTIMPL);
    // The decoder hand-over event starts signalled.
    ASSERT_NE(pin->DecoderProcessSampleEvent(), nullptr);
    EXPECT_EQ(WaitForSingleObject(pin->DecoderProcessSampleEvent(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(pin->DecoderProcessSampleEvent(), 0), WAIT_OBJECT_0);
}

TEST_F(OutPinTest, WorkPoolServesSmallAndLargeBlocks)
{
    auto pin = MakeOutPin<COutPin>(0u, m_dmft.Get(), nullptr);
    std::pmr::memory_resource *pool = pin->WorkPool();
    void *small = pool->allocate(4096);
    void *large = pool->allocate(8 << 20);
    ASSERT_NE(small, nullptr);
    ASSERT_NE(large, nullptr);
    memset(large, 0xAB, 8 << 20);
    pool->deallocate(large, 8 << 20);
    pool->deallocate(small, 4096);
}

} // namespace

namespace
{

// The 12-megapixel test-frame reader exists only when the device configuration offers 12 MP.
TEST_F(OutPinTest, TestFrameReaderOnlyWith12MP)
{
    for (UINT32 offer : {0u, 1u}) {
        SCOPED_TRACE(offer);
        m_dmft->m_deviceConfig.Offer12MP = offer;
        auto pin = MakeOutPin<COutPin>(0u, m_dmft.Get(), nullptr);
        EXPECT_EQ(pin->TestFrameReader() != nullptr, offer == 1);
    }
}

// ---- provided helpers nothing calls: work buffers, grey pictures, the per-frame privacy cycle ----

TEST_F(OutPinTest, WorkBuffersAreMadeOnceForTheCurrentType)
{
    auto pin = MakeOutPin<COutPin>(0u, m_dmft.Get(), nullptr);
    ComPtr<IMFMediaType> type;
    MFCreateMediaType(type.GetAddressOf());
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_YUY2);
    MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, 64, 48);
    ASSERT_EQ(pin->SetMediaType(type.Get()), S_OK);
    EXPECT_EQ(pin->AllocBuffer(), 1u);
    EXPECT_EQ(pin->WorkBufferBytes(), size_t(64) * 48 * 8);
    EXPECT_EQ(pin->AllocBuffer(), 0u);
    pin->ReleaseBuffer();
    EXPECT_EQ(pin->WorkBufferBytes(), 0u);
    EXPECT_EQ(pin->AllocBuffer(), 1u);
}

TEST(PinPictures, GreyPictureIsTheLumaBottomUp)
{
    // 2 x 2 YUY2: rows (10, 11) and (20, 21).
    const std::vector<BYTE> frame{10, 128, 11, 128, 20, 128, 21, 128};
    EXPECT_EQ(COutPin::YUV2Gray(frame.data(), frame.size(), 2, 2), (std::vector<BYTE>{20, 21, 10, 11}));
    EXPECT_TRUE(COutPin::YUV2Gray(frame.data(), frame.size() - 1, 2, 2).empty());
}

TEST(PinPictures, GreyFrameTestLooksAtEveryEighthRow)
{
    constexpr UINT32 w = 8, h = 16;
    struct {
        const char *name;
        int row;     // the row changed
        BYTE luma;   // every luma byte of the frame
        BYTE chroma; // the chroma of the changed row
        size_t trim; // bytes cut off the end
        bool gray;
    } cases[] = {{"neutral grey", 0, 100, 128, 0, true},    {"too dark", 0, 39, 128, 0, false},
                 {"mean of forty", 0, 40, 128, 0, true},    {"colour on row 8", 8, 100, 136, 0, false},
                 {"colour on row 1", 1, 100, 200, 0, true}, {"lowest chroma kept", 0, 100, 120, 0, true},
                 {"chroma below", 0, 100, 119, 0, false},   {"short frame", 0, 100, 128, 1, false}};
    for (const auto &c : cases) {
        std::vector<BYTE> frame(size_t(w) * h * 2);
        for (size_t i = 0; i < frame.size(); i += 2) {
            frame[i] = c.luma;
            frame[i + 1] = 128;
        }
        for (UINT32 x = 0; x < w; ++x)
            frame[(size_t(c.row) * w + x) * 2 + 1] = c.chroma;
        EXPECT_EQ(IsGrayFrameYUY2(frame.data(), frame.size() - c.trim, w, h), c.gray) << c.name;
    }
}

// A clock the test moves by hand.
class PinClock : public platform::Clock
{
  public:
    int64_t MonotonicNs() override { return m_ms * 1000000; }
    int64_t m_ms = 1000;
};

TEST_F(OutPinTest, StoppingThePrivacyThreadClearsTheStepTiming)
{
    PinClock clock;
    platform::SetClock(&clock);
    auto pin = MakeOutPin<COutPin>(0u, m_dmft.Get(), nullptr);
    CFrameTiming &timing = pin->Timing();
    FrameTimingSample first = timing.Start(30, 1);
    clock.m_ms += 12;
    timing.End(first);
    ASSERT_EQ(timing.LastProcessingMs(), 12);
    const int64_t smoothed = timing.SmoothedIntervalMs();
    pin->StopPrivacyThread();
    EXPECT_EQ(timing.LastProcessingMs(), 0);
    // The next frame measures from itself: the time since the cleared tick is no interval.
    clock.m_ms += 5000;
    timing.Start(30, 1);
    EXPECT_EQ(timing.SmoothedIntervalMs(), smoothed);
    clock.m_ms += 40;
    timing.Start(30, 1);
    EXPECT_EQ(timing.SmoothedIntervalMs(), (40 + 4 * smoothed) / 5);
    platform::SetClock(nullptr);
}

// The per-frame privacy cycle acts on every sixteenth call: here a shutter that opened.
TEST_F(OutPinTest, PerFramePrivacyCycleActsOnEverySixteenthCall)
{
    testsupport::TempRegistry registry;
    HKEY key = testsupport::TempRegistry::CreateKey(HKEY_CURRENT_USER, L"Software\\CamlumenTest");
    WriterRegistryWord(key, L"PrivacyStatus", 1);
    WriterRegistryWord(key, L"PrivacyMode", 2);
    m_dmft->m_hSavePropertyKey.Reset(key);
    m_dmft->m_bShutterOn = 1;
    auto pin = MakeOutPin<COutPin>(0u, m_dmft.Get(), nullptr);
    for (int call = 1; call <= 15; ++call)
        pin->UpdatePrivacyState();
    EXPECT_EQ(m_dmft->m_bShutterOn.load(), 1u);
    pin->UpdatePrivacyState();
    EXPECT_EQ(m_dmft->m_bShutterOn.load(), 0u);
    DWORD state = 9;
    EXPECT_TRUE(ReadDwordValue(key, L"PrivacyState", &state));
    EXPECT_EQ(state, 0u);
    m_dmft->m_hSavePropertyKey.Reset();
}

} // namespace
