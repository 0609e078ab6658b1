// The crash guard around processor calls: a processor that faults on purpose is counted in the
// crash record, switched off and skipped while frames keep flowing; a first crash, or a fault
// outside the guarded call's own thread, ends the process as it would have without the guard.
// A processor that faulted inside its system-transform wrapper (whose lock the fault leaves held)
// is never called or destroyed again, and a crashed privacy picture lets no live frame out.
#include <signal.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <ksmedia.h>
#include <platform/mf.h>
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define CRASHGUARD_TEST_LSAN 1
#endif
#endif
#include <platform/systransforms.h>
#include <wmcodecdsp.h>

#include "processing/basevideoprocessor.h"
#include "processing/vp_rotate.h"
#include "processing_fixture.h"
#include "runtime/crashguard.h"
#include "runtime/crashhealth.h"
#include "support/bounded_wait.h"
#include "transform/core/frames/frames_fixture.h"

using Microsoft::WRL::ComPtr;

namespace
{

constexpr UINT32 W = 1280, H = 720;

LONGLONG SampleTime(IMFSample *sample)
{
    LONGLONG time = -1;
    sample->GetSampleTime(&time);
    return time;
}

bool HasLine(const std::vector<std::string> &lines, const std::string &text)
{
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string &l) { return l.find(text) != std::string::npos; });
}

// Reading a page nobody may touch faults whatever sanitizer watches the build.
int Fault()
{
    static void *const page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return static_cast<volatile BYTE *>(page)[16];
}

class CFaultingProcessor : public CBaseVideoProcessor
{
  public:
    CFaultingProcessor(const char *name, bool faultAtType, bool faultWhileProcessing, int32_t priority = PRIORITY_3)
        : CBaseVideoProcessor(name, priority), m_faultAtType(faultAtType), m_faultWhileProcessing(faultWhileProcessing)
    {
        EnableProcess();
    }
    using CBaseVideoProcessor::Process;
    HRESULT ChangeMediaType(IMFMediaType *) override
    {
        ++typeChanges;
        return m_faultAtType ? HRESULT(Fault()) : S_OK;
    }
    HRESULT Process(CSampleManager *frame) override
    {
        ++calls;
        if (m_faultWhileProcessing) return HRESULT(Fault());
        return frame ? S_OK : S_FALSE;
    }
    std::atomic<int> typeChanges{0};
    std::atomic<int> calls{0};

  private:
    const bool m_faultAtType;
    const bool m_faultWhileProcessing;
};

struct GuardCase {
    const char *name;
    bool faultAtType;
    bool faultWhileProcessing;
    DWORD earlierCrashes; // of the faulting processor, all passed on by earlier runs
    bool disabled;        // the record already switches it off
    int typeChanges;      // its type changes that ran
    int processCalls;     // its frames
    int delivered;        // of three frames
    DWORD storedCrashes;  // in the record afterwards
};

class CrashGuardTest : public FramesTest
{
  protected:
    void TearDown() override
    {
        FramesTest::TearDown();
        if (m_key) RegCloseKey(m_key);
    }
    // Crash detection switched on the way tests may: the record opened and loaded (with earlier
    // crashes of `module`, all passed on), the switch set.
    void ActivateCrashDetection(const wchar_t *module, DWORD earlierCrashes, bool disabled)
    {
        ASSERT_EQ(RegCreateKeyExW(HKEY_USERS, L"S-1-5-19\\CrashGuardTest\\ZdrHealth", 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &m_key, nullptr),
                  ERROR_SUCCESS);
        CrashDataManager &store = m_dmft->m_crashData;
        store.m_hKey = m_key;
        ASSERT_TRUE(store.LoadCrashDataFromRegistry());
        for (DWORD i = 0; i < earlierCrashes; ++i)
            store.AddExceptionRecord(module, EXCEPTION_ACCESS_VIOLATION);
        if (disabled) store.SetModuleDisabled(module);
        store.SaveCrashDataToRegistry();
        store.m_bLoaded = 1;
        m_dmft->m_bEnableCrashDetect = 1;
        ASSERT_TRUE(m_dmft->IsCrashDetectActive());
    }
    DWORD StoredCrashes(const wchar_t *module)
    {
        CrashDataManager other;
        other.m_hKey = m_key;
        EXPECT_TRUE(other.LoadCrashDataFromRegistry());
        return other.GetModuleCrashCount(module);
    }
    // One frame from `source` in, and whether one came out.
    bool PushAndPull(sim::SimFrameSource &source)
    {
        ComPtr<IMFSample> in;
        EXPECT_EQ(source.NextSample(in.GetAddressOf()), S_OK);
        EXPECT_EQ(m_dmft->ProcessInput(0, in.Get(), 0), S_OK);
        return Pull() != nullptr;
    }
    // NV12 frames of W x H through a rotation that turns them a quarter, with crash detection on
    // for it (one earlier crash, still passed on).
    void StreamThroughATurningRotation(VP_Rotate **rotate)
    {
        *rotate = new VP_Rotate(m_dmft.Get());
        (*rotate)->SetCustomRotateValue(1);
        ASSERT_EQ(OutPin()->AddVideoProcessor(*rotate), S_OK);
        ActivateCrashDetection(L"VP_Rotate", 1, false);
        ASSERT_EQ(Run(OutputType(MFVideoFormat_NV12, W, H).Get()), S_OK);
    }
    HKEY m_key = nullptr;
};

class CrashGuardFrames : public CrashGuardTest, public ::testing::WithParamInterface<GuardCase>
{
};

TEST_P(CrashGuardFrames, AFaultingProcessorIsSwitchedOffAndTheStreamGoesOn)
{
    const GuardCase &c = GetParam();
    Start(2);
    auto *faulty = new CFaultingProcessor("VP_Faulty", c.faultAtType, c.faultWhileProcessing);
    auto *after = new CFaultingProcessor("VP_After", false, false);
    ASSERT_EQ(OutPin()->AddVideoProcessor(faulty), S_OK);
    ASSERT_EQ(OutPin()->AddVideoProcessor(after), S_OK);
    ActivateCrashDetection(L"VP_Faulty", c.earlierCrashes, c.disabled);
    ScopedDmftTrace trace;
    ASSERT_EQ(Run(OutputType(MFVideoFormat_NV12, W, H).Get()), S_OK);

    sim::SimFrameSource source({MFVideoFormat_NV12, W, H, 30, 1});
    int delivered = 0;
    for (int i = 0; i < 3; ++i)
        delivered += PushAndPull(source) ? 1 : 0;
    EXPECT_EQ(delivered, c.delivered);
    // A later type change reaches only the processor that never crashed.
    ASSERT_EQ(Run(OutputType(MFVideoFormat_YUY2, W, H).Get()), S_OK);
    EXPECT_EQ(faulty->typeChanges.load(), c.typeChanges);
    EXPECT_EQ(faulty->calls.load(), c.processCalls);
    EXPECT_EQ(after->typeChanges.load(), 2);
    EXPECT_EQ(after->calls.load(), c.delivered);
    EXPECT_TRUE(faulty->IsCrashDetected());
    EXPECT_FALSE(faulty->GetEnableProcess());
    EXPECT_TRUE(after->GetEnableProcess());
    EXPECT_EQ(HasLine(trace.Lines(), "Crash detected in VP_Faulty"), !c.disabled);
    EXPECT_EQ(StoredCrashes(L"VP_Faulty"), c.storedCrashes);
}

INSTANTIATE_TEST_SUITE_P(Table, CrashGuardFrames,
                         ::testing::Values(GuardCase{"FaultWhileProcessing", false, true, 1, false, 1, 1, 2, 2},
                                           GuardCase{"FaultAtTypeChange", true, false, 1, false, 1, 0, 3, 2},
                                           GuardCase{"SwitchedOffByTheRecord", false, true, 10, true, 0, 0, 3, 10}),
                         [](const auto &tpi) { return std::string(tpi.param.name); });

// Where the system video processor faults: while processing a frame (inside the wrapper's
// processing lock) or while the wrapper sets it up (inside the processor's control lock too).
enum class WrapperFault { WhileProcessing, WhileSettingUp };

// Holds a faulting call at its fault point until the test lets it fault, so that a waiter can be
// in place first. Opened at the latest when it goes.
class FaultGate
{
  public:
    ~FaultGate() { Open(); }
    // On the faulting thread.
    void ArriveAndWait()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_arrived = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
    }
    bool WaitArrived()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, testsupport::kFailBound, [this] { return m_arrived; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_open = true;
        m_changed.notify_all();
    }

  private:
    std::mutex m_lock; // guards m_arrived and m_open
    std::condition_variable m_changed;
    bool m_arrived = false;
    bool m_open = false;
};

// The system video processor with a fault at one point, so the fault happens inside the
// wrapper's own locked section. Everything else is the real processor's.
class CFaultingVideoProcessor final : public IMFTransform
{
  public:
    CFaultingVideoProcessor(ComPtr<IMFTransform> inner, WrapperFault at, FaultGate *gate)
        : m_inner(std::move(inner)), m_at(at), m_gate(gate)
    {
    }
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv) return E_POINTER;
        if (riid != IID_IUnknown && riid != IID_IMFTransform) return m_inner->QueryInterface(riid, ppv);
        *ppv = static_cast<IMFTransform *>(this);
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override
    {
        const ULONG left = --m_refs;
        if (left == 0) delete this;
        return left;
    }
    STDMETHODIMP GetStreamLimits(DWORD *a, DWORD *b, DWORD *c, DWORD *d) override
    {
        return m_inner->GetStreamLimits(a, b, c, d);
    }
    STDMETHODIMP GetStreamCount(DWORD *a, DWORD *b) override { return m_inner->GetStreamCount(a, b); }
    STDMETHODIMP GetStreamIDs(DWORD a, DWORD *b, DWORD c, DWORD *d) override
    {
        return m_inner->GetStreamIDs(a, b, c, d);
    }
    STDMETHODIMP GetInputStreamInfo(DWORD id, MFT_INPUT_STREAM_INFO *info) override
    {
        return m_inner->GetInputStreamInfo(id, info);
    }
    STDMETHODIMP GetOutputStreamInfo(DWORD id, MFT_OUTPUT_STREAM_INFO *info) override
    {
        return m_inner->GetOutputStreamInfo(id, info);
    }
    STDMETHODIMP GetAttributes(IMFAttributes **a) override { return m_inner->GetAttributes(a); }
    STDMETHODIMP GetInputStreamAttributes(DWORD id, IMFAttributes **a) override
    {
        return m_inner->GetInputStreamAttributes(id, a);
    }
    STDMETHODIMP GetOutputStreamAttributes(DWORD id, IMFAttributes **a) override
    {
        return m_inner->GetOutputStreamAttributes(id, a);
    }
    STDMETHODIMP DeleteInputStream(DWORD id) override { return m_inner->DeleteInputStream(id); }
    STDMETHODIMP AddInputStreams(DWORD n, DWORD *ids) override { return m_inner->AddInputStreams(n, ids); }
    STDMETHODIMP GetInputAvailableType(DWORD id, DWORD i, IMFMediaType **t) override
    {
        return m_inner->GetInputAvailableType(id, i, t);
    }
    STDMETHODIMP GetOutputAvailableType(DWORD id, DWORD i, IMFMediaType **t) override
    {
        return m_inner->GetOutputAvailableType(id, i, t);
    }
    STDMETHODIMP SetInputType(DWORD id, IMFMediaType *t, DWORD f) override { return m_inner->SetInputType(id, t, f); }
    STDMETHODIMP SetOutputType(DWORD id, IMFMediaType *t, DWORD f) override
    {
        if (m_at == WrapperFault::WhileSettingUp) return FaultHere();
        return m_inner->SetOutputType(id, t, f);
    }
    STDMETHODIMP GetInputCurrentType(DWORD id, IMFMediaType **t) override
    {
        return m_inner->GetInputCurrentType(id, t);
    }
    STDMETHODIMP GetOutputCurrentType(DWORD id, IMFMediaType **t) override
    {
        return m_inner->GetOutputCurrentType(id, t);
    }
    STDMETHODIMP GetInputStatus(DWORD id, DWORD *f) override { return m_inner->GetInputStatus(id, f); }
    STDMETHODIMP GetOutputStatus(DWORD *f) override { return m_inner->GetOutputStatus(f); }
    STDMETHODIMP SetOutputBounds(LONGLONG a, LONGLONG b) override { return m_inner->SetOutputBounds(a, b); }
    STDMETHODIMP ProcessEvent(DWORD id, IMFMediaEvent *e) override { return m_inner->ProcessEvent(id, e); }
    STDMETHODIMP ProcessMessage(MFT_MESSAGE_TYPE m, ULONG_PTR p) override { return m_inner->ProcessMessage(m, p); }
    STDMETHODIMP ProcessInput(DWORD id, IMFSample *sample, DWORD flags) override
    {
        if (m_at == WrapperFault::WhileProcessing) return FaultHere();
        return m_inner->ProcessInput(id, sample, flags);
    }
    STDMETHODIMP ProcessOutput(DWORD f, DWORD n, MFT_OUTPUT_DATA_BUFFER *out, DWORD *status) override
    {
        return m_inner->ProcessOutput(f, n, out, status);
    }

  private:
    ~CFaultingVideoProcessor() = default;
    HRESULT FaultHere()
    {
        if (m_gate) m_gate->ArriveAndWait();
        return HRESULT(Fault());
    }
    std::atomic<ULONG> m_refs{1};
    ComPtr<IMFTransform> m_inner;
    const WrapperFault m_at;
    FaultGate *const m_gate;
};

// While it lives, the system video processor the wrappers create faults at one point.
class FaultingVideoProcessorRegistered
{
  public:
    explicit FaultingVideoProcessorRegistered(WrapperFault at, FaultGate *gate = nullptr)
    {
        platform::UnregisterMft(CLSID_VideoProcessorMFT);
        platform::MftRegistration r;
        r.clsid = CLSID_VideoProcessorMFT;
        r.category = MFT_CATEGORY_VIDEO_PROCESSOR;
        r.flags = MFT_ENUM_FLAG_SYNCMFT;
        r.create = [at, gate](REFIID riid, void **ppv) {
            ComPtr<IMFTransform> inner;
            HRESULT hr = CoCreateInstance(CLSID_CColorConvertDMO, nullptr, CLSCTX_INPROC_SERVER, IID_IMFTransform,
                                          reinterpret_cast<void **>(inner.GetAddressOf()));
            if (FAILED(hr)) return hr;
            ComPtr<IMFTransform> outer;
            outer.Attach(new CFaultingVideoProcessor(inner, at, gate));
            return outer->QueryInterface(riid, ppv);
        };
        platform::RegisterMft(r);
    }
    ~FaultingVideoProcessorRegistered()
    {
        platform::ClearMfts();
        platform::RegisterSystemTransforms();
    }
};

// The abandoned call never releases what it held or made: what it holds a reference to is kept
// reachable for the rest of the run (as the processor itself is), and what it made is not
// reported by the leak checker.
void KeepForTheRun(IUnknown *object)
{
    static auto *const kept = new std::vector<ComPtr<IUnknown>>;
    kept->emplace_back(object);
}

class AllocationsNotReportedAsLeaks
{
  public:
#ifdef CRASHGUARD_TEST_LSAN
    AllocationsNotReportedAsLeaks()
    {
        __lsan_disable();
    }
    ~AllocationsNotReportedAsLeaks()
    {
        __lsan_enable();
    }
#endif
};

// On the task road a worker runs the abandoned call: what it made is not reported either. Each
// worker switches its own checks off, once every worker holds one of these tasks; the workers
// end with the pin.
void LeakChecksOffOnWorkers(CTaskExecutor *executor)
{
#ifdef CRASHGUARD_TEST_LSAN
    if (!executor) return;
    std::mutex lock;
    std::condition_variable changed;
    uint32_t arrived = 0; // guarded by lock
    const uint32_t workers = executor->ThreadCount();
    for (uint32_t i = 0; i < workers; ++i)
        executor->Submit([&] {
            __lsan_disable();
            std::unique_lock<std::mutex> guard(lock);
            ++arrived;
            changed.notify_all();
            changed.wait_for(guard, testsupport::kFailBound, [&] { return arrived == workers; });
        });
    executor->WaitForAll();
#else
    (void)executor;
#endif
}

struct WrapperFaultCase {
    const char *name;
    WrapperFault at;
};

class CrashGuardWrapperFaults : public CrashGuardTest, public ::testing::WithParamInterface<WrapperFaultCase>
{
};

// A quarter turn through the system video processor faults inside the rotation's wrapper, whose
// locks stay held. The next frame, a roll change, a type change and the pin's end (whose teardown
// would wait for those locks) all return; the processor is never called again and stays
// allocated.
TEST_P(CrashGuardWrapperFaults, ProcessorFaultingInsideItsWrapperIsNeverCalledNorDestroyedAgain)
{
    Start(2);
    VP_Rotate *rotate = nullptr;
    ASSERT_NO_FATAL_FAILURE(StreamThroughATurningRotation(&rotate));
    sim::SimFrameSource source({MFVideoFormat_NV12, W, H, 30, 1});
    ScopedDmftTrace trace;
    {
        FaultingVideoProcessorRegistered faulting(GetParam().at);
        ComPtr<IMFSample> in;
        ComPtr<IMFMediaType> type;
        ASSERT_EQ(source.NextSample(in.GetAddressOf()), S_OK);
        ASSERT_EQ(OutPin()->GetMediaType(type.GetAddressOf()), S_OK);
        KeepForTheRun(in.Get());
        KeepForTheRun(type.Get());
        // On a thread of its own, as a pipeline's would be: the locks the abandoned call keeps
        // stay with a thread that has ended.
        std::thread([&] {
            [[maybe_unused]] AllocationsNotReportedAsLeaks abandoned;
            EXPECT_EQ(m_dmft->ProcessInput(0, in.Get(), 0), S_OK);
        }).join();
        EXPECT_EQ(Pull().Get(), nullptr);
    }
    ASSERT_TRUE(rotate->HasFaulted());
    const size_t linesAtCrash = trace.Lines().size();
    EXPECT_TRUE(testsupport::FinishesWithin([&] {
        EXPECT_TRUE(PushAndPull(source));
        rotate->SetRollValue(2); // a roll control request, ignored
        EXPECT_EQ(Run(OutputType(MFVideoFormat_YUY2, W, H).Get()), S_OK);
        EXPECT_EQ(m_dmft->Shutdown(), S_OK);
    }));
    const auto lines = trace.Lines();
    EXPECT_FALSE(std::any_of(lines.begin() + ptrdiff_t(linesAtCrash), lines.end(), [](const std::string &l) {
        return l.find("m_DisableByMJPEG") != std::string::npos; // the rotation's type change
    }));
    EXPECT_TRUE(HasLine(lines, "VP_Rotate faulted: left allocated, never destroyed"));
    EXPECT_TRUE(rotate->IsCrashDetected()); // still allocated after its pin went
    EXPECT_EQ(StoredCrashes(L"VP_Rotate"), 2u);
}

INSTANTIATE_TEST_SUITE_P(Table, CrashGuardWrapperFaults,
                         ::testing::Values(WrapperFaultCase{"WhileProcessing", WrapperFault::WhileProcessing},
                                           WrapperFaultCase{"WhileSettingUp", WrapperFault::WhileSettingUp}),
                         [](const auto &tpi) { return std::string(tpi.param.name); });

// Who is already waiting for the rotation's lock when its guarded call faults: the next frame (its
// step runs beside the faulting one on the task road) or a roll change.
enum class Waiter { NextFrame, RollChange };

struct WaiterCase {
    const char *name;
    DWORD processors; // 3 or fewer: the synchronous road
    WrapperFault at;
    Waiter waiter;
};

class CrashGuardWaiters : public CrashGuardTest, public ::testing::WithParamInterface<WaiterCase>
{
};

// The faulting call is held at its fault point until the waiter waits for a lock it holds; then
// it faults. The waiter finds the processor faulted and goes on without it: a waiting frame is
// delivered unturned, a roll change returns unapplied, and the stream goes on, all without the
// clock moving towards any bound.
TEST_P(CrashGuardWaiters, AWaiterAtTheFaultGoesOnWithoutTheProcessor)
{
    const WaiterCase &c = GetParam();
    Start(c.processors);
    VP_Rotate *rotate = nullptr;
    ASSERT_NO_FATAL_FAILURE(StreamThroughATurningRotation(&rotate));
    sim::SimFrameSource source({MFVideoFormat_NV12, W, H, 30, 1});
    ComPtr<IMFSample> first, second;
    ASSERT_EQ(source.NextSample(first.GetAddressOf()), S_OK);
    ASSERT_EQ(source.NextSample(second.GetAddressOf()), S_OK);
    ComPtr<IMFMediaType> type;
    ASSERT_EQ(OutPin()->GetMediaType(type.GetAddressOf()), S_OK);
    KeepForTheRun(first.Get());
    KeepForTheRun(type.Get());
    LeakChecksOffOnWorkers(OutPin()->Executor());
    ScopedDmftTrace trace;
    FaultGate gate;
    FaultingVideoProcessorRegistered faulting(c.at, &gate);

    // On a thread of its own, as a pipeline's would be (on the task road it only hands the
    // frame to a worker, which faults there).
    std::thread feeder([&] {
        [[maybe_unused]] AllocationsNotReportedAsLeaks abandoned;
        EXPECT_EQ(m_dmft->ProcessInput(0, first.Get(), 0), S_OK);
    });
    ASSERT_TRUE(gate.WaitArrived());
    std::thread waiter([&] {
        if (c.waiter == Waiter::NextFrame)
            EXPECT_EQ(m_dmft->ProcessInput(0, second.Get(), 0), S_OK);
        else
            rotate->SetRollValue(2);
    });
    const bool waiting = testsupport::WaitUntil([&] { return rotate->LockWaiters() == 1; });
    gate.Open();
    EXPECT_TRUE(testsupport::FinishesWithin([&] {
        feeder.join();
        waiter.join();
    }));
    ASSERT_TRUE(waiting) << "the waiter never waited for the rotation";
    // On the task road both frames went on to workers: the fault and the wait end there.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return rotate->HasFaulted() && rotate->LockWaiters() == 0; }));
    if (c.waiter == Waiter::NextFrame) {
        ComPtr<IMFSample> out = PullWait();
        ASSERT_TRUE(out) << "the frame that waited was not delivered";
        EXPECT_EQ(SampleTime(out.Get()), SampleTime(second.Get()));
    }
    EXPECT_TRUE(HasLine(trace.Lines(), "not taken: the processor faulted"));
    ComPtr<IMFSample> later;
    ASSERT_EQ(source.NextSample(later.GetAddressOf()), S_OK);
    ASSERT_EQ(m_dmft->ProcessInput(0, later.Get(), 0), S_OK);
    EXPECT_TRUE(PullWait()) << "the stream stopped";
    EXPECT_TRUE(testsupport::FinishesWithin([&] { EXPECT_EQ(m_dmft->Shutdown(), S_OK); }));
}

INSTANTIATE_TEST_SUITE_P(
    Table, CrashGuardWaiters,
    ::testing::Values(WaiterCase{"Tasks8NextFrameWhileProcessing", 8, WrapperFault::WhileProcessing, Waiter::NextFrame},
                      WaiterCase{"Tasks8NextFrameWhileSettingUp", 8, WrapperFault::WhileSettingUp, Waiter::NextFrame},
                      WaiterCase{"Tasks8RollChangeWhileSettingUp", 8, WrapperFault::WhileSettingUp, Waiter::RollChange},
                      WaiterCase{"Sync3RollChangeWhileSettingUp", 3, WrapperFault::WhileSettingUp, Waiter::RollChange},
                      WaiterCase{"Sync1RollChangeWhileSettingUp", 1, WrapperFault::WhileSettingUp, Waiter::RollChange}),
    [](const auto &tpi) { return std::string(tpi.param.name); });

// Privacy is on and the privacy picture's processor crashed: no frame leaves live, each is
// dropped and counted as a privacy drop; once privacy is off the stream goes on without it.
TEST_F(CrashGuardTest, CrashedPrivacyPictureLetsNoLiveFrameOut)
{
    Start(2);
    auto *privacy = new CFaultingProcessor("VP_Privacy", false, true, PRIORITY_0);
    ASSERT_EQ(OutPin()->AddVideoProcessor(privacy), S_OK);
    ActivateCrashDetection(L"VP_Privacy", 1, false);
    ASSERT_EQ(Run(OutputType(MFVideoFormat_NV12, W, H).Get()), S_OK);
    sim::SimFrameSource source({MFVideoFormat_NV12, W, H, 30, 1});
    EXPECT_FALSE(PushAndPull(source)); // the faulting frame
    ASSERT_TRUE(privacy->HasFaulted());
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(PushAndPull(source)) << "frame " << i << " left live";
    EXPECT_EQ(OutPin()->DropCount(FrameDropReason::Privacy), 3u);
    EXPECT_EQ(privacy->calls.load(), 1);
    privacy->DisableProcess();
    EXPECT_TRUE(PushAndPull(source));
    EXPECT_EQ(OutPin()->DropCount(FrameDropReason::Privacy), 3u);
    EXPECT_EQ(privacy->calls.load(), 1);
}

TEST(CrashGuard, SwallowedFaultReturnsToTheCallerAndNestedGuardsUnwindInOrder)
{
    CrashDataManager store;
    store.InitializeCrashData();
    store.AddExceptionRecord(L"VP_Inner", EXCEPTION_ACCESS_VIOLATION);
    bool outerCrashed = true, innerCrashed = false;
    const HRESULT outer = RunCrashGuarded(
        "VP_Outer", &store,
        [&] {
            const HRESULT inner = RunCrashGuarded(
                "VP_Inner", &store, [] { return HRESULT(Fault()); }, &innerCrashed);
            return inner == E_UNEXPECTED ? S_OK : E_FAIL;
        },
        &outerCrashed);
    EXPECT_EQ(outer, S_OK);
    EXPECT_FALSE(outerCrashed);
    EXPECT_TRUE(innerCrashed);
    EXPECT_EQ(store.GetModuleCrashCount(L"VP_Inner"), 2u);
    // A call without a fault answers its own result.
    bool crashed = true;
    EXPECT_EQ(RunCrashGuarded(
                  "VP_Fine", &store, [] { return S_FALSE; }, &crashed),
              S_FALSE);
    EXPECT_FALSE(crashed);
}

TEST(CrashGuard, FaultsItDoesNotOwnEndTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    bool crashed = false;
    // The first crash of a processor goes on to the system.
    EXPECT_DEATH(
        {
            CrashDataManager store;
            store.InitializeCrashData();
            RunCrashGuarded(
                "VP_Faulty", &store, [] { return HRESULT(Fault()); }, &crashed);
        },
        "");
    // A fault after the guarded call, and one on another thread during it, are not the guard's.
    EXPECT_DEATH(
        {
            RunCrashGuarded(
                "VP_Fine", nullptr, [] { return S_OK; }, &crashed);
            Fault();
        },
        "");
    EXPECT_DEATH(
        {
            RunCrashGuarded(
                "VP_Waiting", nullptr,
                [] {
                    std::thread([] { Fault(); }).join();
                    return S_OK;
                },
                &crashed);
        },
        "");
}

TEST(CrashGuard, SignalsNameTheirExceptions)
{
    const struct {
        int signo, code;
        DWORD exception;
    } cases[] = {{SIGSEGV, SEGV_MAPERR, 0xC0000005u}, {SIGBUS, BUS_ADRALN, 0x80000002u},
                 {SIGBUS, BUS_ADRERR, 0xC0000006u},   {SIGFPE, FPE_INTDIV, 0xC0000094u},
                 {SIGFPE, FPE_FLTINV, 0xC0000090u},   {SIGILL, ILL_ILLOPC, 0xC000001Du},
                 {SIGILL, ILL_PRVOPC, 0xC0000096u}};
    for (const auto &c : cases)
        EXPECT_EQ(ExceptionCodeForSignal(c.signo, c.code), c.exception) << c.signo << "/" << c.code;
}

} // namespace
