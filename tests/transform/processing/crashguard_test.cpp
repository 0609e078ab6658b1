// The crash guard around processor calls: a processor that faults on purpose is counted in the
// crash record, switched off and skipped while frames keep flowing; a first crash, or a fault
// outside the guarded call's own thread, ends the process as it would have without the guard.
#include <signal.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "processing/basevideoprocessor.h"
#include "processing_fixture.h"
#include "runtime/crashguard.h"
#include "runtime/crashhealth.h"
#include "transform/core/frames/frames_fixture.h"

using Microsoft::WRL::ComPtr;

namespace
{

constexpr UINT32 W = 1280, H = 720;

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
    CFaultingProcessor(const char *name, bool faultAtType, bool faultWhileProcessing)
        : CBaseVideoProcessor(name, PRIORITY_3), m_faultAtType(faultAtType),
          m_faultWhileProcessing(faultWhileProcessing)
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

class CrashGuardFrames : public FramesTest, public ::testing::WithParamInterface<GuardCase>
{
  protected:
    void TearDown() override
    {
        FramesTest::TearDown();
        if (m_key) RegCloseKey(m_key);
    }
    // Crash detection switched on the way tests may: the record opened and loaded, the switch set.
    void ActivateCrashDetection(const GuardCase &c)
    {
        ASSERT_EQ(RegCreateKeyExW(HKEY_USERS, L"S-1-5-19\\CrashGuardTest\\ZdrHealth", 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &m_key, nullptr),
                  ERROR_SUCCESS);
        CrashDataManager &store = m_dmft->m_crashData;
        store.m_hKey = m_key;
        ASSERT_TRUE(store.LoadCrashDataFromRegistry());
        for (DWORD i = 0; i < c.earlierCrashes; ++i)
            store.AddExceptionRecord(L"VP_Faulty", EXCEPTION_ACCESS_VIOLATION);
        if (c.disabled) store.SetModuleDisabled(L"VP_Faulty");
        store.SaveCrashDataToRegistry();
        store.m_bLoaded = 1;
        m_dmft->m_bEnableCrashDetect = 1;
        ASSERT_TRUE(m_dmft->IsCrashDetectActive());
    }
    DWORD StoredCrashes()
    {
        CrashDataManager other;
        other.m_hKey = m_key;
        EXPECT_TRUE(other.LoadCrashDataFromRegistry());
        return other.GetModuleCrashCount(L"VP_Faulty");
    }
    HKEY m_key = nullptr;
};

TEST_P(CrashGuardFrames, AFaultingProcessorIsSwitchedOffAndTheStreamGoesOn)
{
    const GuardCase &c = GetParam();
    Start(2);
    auto *faulty = new CFaultingProcessor("VP_Faulty", c.faultAtType, c.faultWhileProcessing);
    auto *after = new CFaultingProcessor("VP_After", false, false);
    ASSERT_EQ(OutPin()->AddVideoProcessor(faulty), S_OK);
    ASSERT_EQ(OutPin()->AddVideoProcessor(after), S_OK);
    ActivateCrashDetection(c);
    ScopedDmftTrace trace;
    ASSERT_EQ(Run(OutputType(MFVideoFormat_NV12, W, H).Get()), S_OK);

    sim::SimFrameSource source({MFVideoFormat_NV12, W, H, 30, 1});
    int delivered = 0;
    for (int i = 0; i < 3; ++i) {
        ComPtr<IMFSample> in;
        ASSERT_EQ(source.NextSample(in.GetAddressOf()), S_OK);
        ASSERT_EQ(m_dmft->ProcessInput(0, in.Get(), 0), S_OK);
        if (Pull()) ++delivered;
    }
    EXPECT_EQ(delivered, c.delivered);
    EXPECT_EQ(faulty->typeChanges.load(), c.typeChanges);
    EXPECT_EQ(faulty->calls.load(), c.processCalls);
    EXPECT_EQ(after->typeChanges.load(), 1);
    EXPECT_EQ(after->calls.load(), c.delivered);
    EXPECT_TRUE(faulty->IsCrashDetected());
    EXPECT_FALSE(faulty->GetEnableProcess());
    EXPECT_TRUE(after->GetEnableProcess());
    EXPECT_EQ(HasLine(trace.Lines(), "Crash detected in VP_Faulty"), !c.disabled);
    EXPECT_EQ(StoredCrashes(), c.storedCrashes);
}

INSTANTIATE_TEST_SUITE_P(Table, CrashGuardFrames,
                         ::testing::Values(GuardCase{"FaultWhileProcessing", false, true, 1, false, 1, 1, 2, 2},
                                           GuardCase{"FaultAtTypeChange", true, false, 1, false, 1, 0, 3, 2},
                                           GuardCase{"SwitchedOffByTheRecord", false, true, 10, true, 0, 0, 3, 10}),
                         [](const auto &tpi) { return std::string(tpi.param.name); });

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
