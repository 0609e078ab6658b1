#include <memory>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/pins_fixture.h"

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

} // namespace
