// Crash filter: the pass-on/swallow decision over sequences of crashes, the exception texts and
// the event-log report.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <platform/registry.h>
#include <platform/trace.h>
#include <windows.h>

#include "runtime/crashfilter.h"
#include "runtime/crashhealth.h"
#include "support/registry_fixture.h"
#include "support/registry_log.h"

using testsupport::RegistryLogCapture;
using testsupport::TempRegistry;

namespace
{

// The two exception codes used by the sequences, access violation and integer divide by zero.
constexpr DWORD kAv = 0xC0000005, kDivide = 0xC0000094;
// Pass-on continues the search, and the logs call this passing to WER; swallow runs the handler.
constexpr LONG kPass = EXCEPTION_CONTINUE_SEARCH, kSwallow = EXCEPTION_EXECUTE_HANDLER;

// The record and the pointers that refer to it live together; the context pointer stays null.
struct Raised {
    EXCEPTION_RECORD record{};
    EXCEPTION_POINTERS pointers{&record, nullptr};
    explicit Raised(DWORD code, void *address = nullptr)
    {
        record.ExceptionCode = code;
        record.ExceptionAddress = address;
    }
};

class CrashFilter : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The store is pointed at a freshly created key before InitializeCrashData, so its records
        // start from that key.
        ASSERT_EQ(RegCreateKeyExW(HKEY_USERS, L"S-1-5-19\\Test\\ZdrHealth", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        store.m_hKey = key;
        store.InitializeCrashData();
    }
    void TearDown() override
    {
        if (key) RegCloseKey(key);
    }

  public:
    LONG Crash(const char *module, DWORD code)
    {
        Raised raised(code);
        // Each crash goes through the module filter with this fixture's store.
        return ExceptionHandler::ModuleFilter(&raised.pointers, module, &store);
    }
    // What a fresh load of the stored value sees.
    DWORD StoredCount(const wchar_t *module)
    {
        // A second manager loads from the same key, showing what was saved rather than what is in
        // memory.
        CrashDataManager other;
        other.m_hKey = key;
        EXPECT_TRUE(other.LoadCrashDataFromRegistry());
        return other.GetModuleCrashCount(module);
    }

  protected:
    // Declared before `key` and `store`, so it is constructed before them.
    TempRegistry registry;
    HKEY key = nullptr;
    CrashDataManager store;
};

struct Step {
    const char *module;
    DWORD code;
    LONG decision;
    DWORD recordCount; // of this module and code, after the crash
    bool disabled;     // the module, after the crash
};

// Runs the crashes in order through `crash`, checking each decision and the store after it.
template <class CrashFn> void RunSequence(CrashDataManager &store, const std::vector<Step> &steps, CrashFn crash)
{
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step &s = steps[i];
        SCOPED_TRACE("crash " + std::to_string(i + 1) + " of " + s.module);
        EXPECT_EQ(crash(s.module, s.code), s.decision);
        // Each char is widened on its own, which matches the ASCII module names used here.
        const std::wstring wide(s.module, s.module + std::strlen(s.module));
        DWORD count = 0;
        // The count stays 0 if no record has this module and code.
        for (const CrashHealthRecord &r : store.m_records)
            if (r.moduleName == wide && r.exceptionCode == s.code) count = r.count;
        EXPECT_EQ(count, s.recordCount);
        EXPECT_EQ(bool(store.IsModuleDisabled(wide.c_str())), s.disabled);
    }
}

TEST_F(CrashFilter, TenCrashesOfOneModuleAndCode)
{
    std::vector<Step> steps;
    // Crashes 1 and 10 are passed on and the rest are swallowed; the module is disabled from the
    // 10th crash on, and each record counts every crash.
    for (DWORD n = 1; n <= 12; ++n)
        steps.push_back({"VP_PTZ", kAv, n == 1 || n == 10 ? kPass : kSwallow, n, n >= 10});
    RunSequence(store, steps, [&](const char *m, DWORD c) { return Crash(m, c); });
    EXPECT_EQ(StoredCount(L"VP_PTZ"), 12u); // every crash saved at once
}

TEST_F(CrashFilter, TwoCodesShareTheModuleTotalButNotThePassOn)
{
    std::vector<Step> steps;
    // The two codes alternate, and each code's first crash is passed on. The module is disabled at
    // its 10th crash overall, the fifth divide, which is swallowed, unlike a single code's 10th in
    // the previous test.
    for (DWORD n = 1; n <= 5; ++n) {
        steps.push_back({"VP_Rotate", kAv, n == 1 ? kPass : kSwallow, n, false});
        steps.push_back({"VP_Rotate", kDivide, n == 1 ? kPass : kSwallow, n, n == 5});
    }
    steps.push_back({"VP_PTZ", kAv, kPass, 1, false}); // another module is untouched
    RunSequence(store, steps, [&](const char *m, DWORD c) { return Crash(m, c); });
    // Only VP_Rotate records carry the disabled mark.
    for (const CrashHealthRecord &r : store.m_records)
        EXPECT_EQ(r.disabled != 0, r.moduleName == L"VP_Rotate");
}

TEST_F(CrashFilter, EmptyOrMissingModuleNameIsPassedOnAndNotCounted)
{
    // Both an empty and a null name are passed on and create no record; the log then shows the
    // modulus condition with a count of 0.
    EXPECT_EQ(Crash("", kAv), kPass);
    EXPECT_EQ(Crash(nullptr, kAv), kPass);
    EXPECT_TRUE(store.m_records.empty());
    RegistryLogCapture log;
    Crash("", kAv);
    bool modulus = false;
    for (const std::string &l : log.Lines())
        modulus |= l.find("[ExceptionHandler::ModuleFilter@") != std::string::npos &&
                   l.find("] Modulus condition met (cnt=0), passing to WER") != std::string::npos;
    EXPECT_TRUE(modulus);
}

TEST_F(CrashFilter, StackOverflowAndInPageErrorAreNeverSwallowed)
{
    // Both codes are passed on at every one of three crashes; they are still counted, and the
    // module is never disabled.
    for (DWORD code : {DWORD(EXCEPTION_STACK_OVERFLOW), DWORD(EXCEPTION_IN_PAGE_ERROR)}) {
        std::vector<Step> steps;
        for (DWORD n = 1; n <= 3; ++n)
            steps.push_back({"VP_Privacy", code, kPass, n, false});
        RunSequence(store, steps, [&](const char *m, DWORD c) { return Crash(m, c); });
    }
}

TEST_F(CrashFilter, NullExceptionInformationIsCountedUnderCodeZero)
{
    // Null exception pointers still create a record, filed under code 0. Without a store the crash
    // is still passed on.
    EXPECT_EQ(ExceptionHandler::ModuleFilter(nullptr, "VP_PTZ", &store), kPass);
    ASSERT_EQ(store.m_records.size(), 1u);
    EXPECT_EQ(store.m_records[0].exceptionCode, 0u);
    EXPECT_EQ(ExceptionHandler::ModuleFilter(nullptr, "VP_PTZ", nullptr), kPass); // no store: nothing counted
}

TEST_F(CrashFilter, DecisionIsLoggedWithTheCallerPrefix)
{
    RegistryLogCapture log;
    // The first crash logs the caught exception and its pass-on; the second logs handling
    // internally.
    Crash("VP_PTZ", kAv);
    Crash("VP_PTZ", kAv);
    auto has = [&](const std::string &tail) {
        for (const std::string &l : log.Lines())
            if (l.find("[ExceptionHandler::ModuleFilter@") != std::string::npos && l.find(tail) != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(has("] HW Exception caught in module VP_PTZ"));
    EXPECT_TRUE(has("] First crash (0xC0000005) for module VP_PTZ, passing to WER"));
    EXPECT_TRUE(has("] Handling crash internally"));
}

TEST(ExceptionNames, EveryCodeHasItsText)
{
    const struct {
        DWORD code;
        const char *text;
    } cases[] = {
        {0x80000002, "DATATYPE_MISALIGNMENT"},
        {0x80000003, "BREAKPOINT"},
        {0x80000004, "SINGLE_STEP"},
        {0xC0000005, "ACCESS_VIOLATION"},
        {0xC0000006, "IN_PAGE_ERROR"},
        {0xC0000008, "INVALID_HANDLE"},
        {0xC000001D, "ILLEGAL_INSTRUCTION"},
        {0xC000008C, "ARRAY_BOUNDS_EXCEEDED"},
        {0xC000008D, "FLT_DENORMAL_OPERAND"},
        {0xC000008E, "FLT_DIVIDE_BY_ZERO"},
        {0xC000008F, "FLT_INEXACT_RESULT"},
        {0xC0000090, "FLT_INVALID_OPERATION"},
        {0xC0000091, "FLT_OVERFLOW"},
        {0xC0000092, "FLT_STACK_CHECK"},
        {0xC0000093, "FLT_UNDERFLOW"},
        {0xC0000094, "INT_DIVIDE_BY_ZERO"},
        {0xC0000095, "INT_OVERFLOW"},
        {0xC0000096, "PRIV_INSTRUCTION"},
        {0xC00000FD, "STACK_OVERFLOW"},
        {0xE06D7363, "UNKNOWN_EXCEPTION"},
        {0, "UNKNOWN_EXCEPTION"},
    };
    // Codes without a name of their own, such as the last two in the table, get UNKNOWN_EXCEPTION.
    for (const auto &c : cases)
        EXPECT_STREQ(ExceptionHandler::GetExceptionName(c.code), c.text) << std::hex << c.code;
}

TEST(ExceptionText, FormatsEveryKindOfRecord)
{
    // Null pointers and a null record give the same text.
    EXPECT_EQ(ExceptionHandler::FormatExceptionInfo(nullptr), "ExceptionInfo is null or invalid");
    EXCEPTION_POINTERS noRecord{nullptr, nullptr};
    EXPECT_EQ(ExceptionHandler::FormatExceptionInfo(&noRecord), "ExceptionInfo is null or invalid");

    Raised divide(kDivide, reinterpret_cast<void *>(0x10));
    // The address is printed as 16 hex digits; 0x10 lies in no module, so the module is Unknown.
    EXPECT_EQ(ExceptionHandler::FormatExceptionInfo(&divide.pointers),
              "ExceptionCode: 0xC0000094 (INT_DIVIDE_BY_ZERO) ExceptionAddress: 0x0000000000000010 "
              "ExceptionModule: Unknown ");

    const struct {
        ULONG_PTR kind;
        DWORD parameters;
        const char *text;
    } kinds[] = {{0, 2, "Read"}, {1, 2, "Write"}, {8, 2, "Execute"}, {3, 2, "Unknown"}, {0, 0, "Unknown"}};
    for (const auto &k : kinds) {
        Raised av(kAv, reinterpret_cast<void *>(0x20));
        av.record.NumberParameters = k.parameters;
        av.record.ExceptionInformation[0] = k.kind;
        av.record.ExceptionInformation[1] = 0xDEAD0;
        const std::string address = k.parameters ? "00000000000DEAD0" : "0000000000000000";
        EXPECT_EQ(ExceptionHandler::FormatExceptionInfo(&av.pointers),
                  "ExceptionCode: 0xC0000005 (ACCESS_VIOLATION) ExceptionAddress: 0x0000000000000020 "
                  "ExceptionModule: Unknown ACCESS_VIOLATION Type: " +
                      std::string(k.text) + " ACCESS_VIOLATION Virtual Address: 0x" + address);
    }
}

TEST(ExceptionText, ModuleOfAnAddress)
{
    // Null and low addresses belong to no module.
    EXPECT_EQ(ExceptionHandler::GetModuleNameFromAddress(nullptr), "Unknown");
    EXPECT_EQ(ExceptionHandler::GetModuleNameFromAddress(reinterpret_cast<void *>(0x10)), "Unknown");
    // A function of the platform library lies in that library's file.
    EXPECT_EQ(ExceptionHandler::GetModuleNameFromAddress(reinterpret_cast<void *>(&GetLastError)), "libplatform.so");
}

TEST(CrashReport, GoesToTheEventLogAsOneErrorEvent)
{
    platform::EventLogCapture capture;
    // The module line and the exception text are joined by a newline into a single string of a
    // single error event.
    ExceptionHandler::LogCrashToEventViewer("VP_PTZ", "ExceptionCode: 0xC0000005");
    const auto records = capture.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].source, "ZdDMFT_Crash");
    EXPECT_EQ(records[0].type, EVENTLOG_ERROR_TYPE);
    EXPECT_EQ(records[0].category, 0);
    EXPECT_EQ(records[0].eventId, 1000u);
    EXPECT_EQ(records[0].strings,
              std::vector<std::string>{"Crash caught in module: VP_PTZ\nExceptionCode: 0xC0000005"});
}

TEST(GlobalFilter, PassesEverythingOnAndIsWhatTheInstallerSets)
{
    Raised av(kAv);
    // The global filter passes every exception on, including null pointers.
    EXPECT_EQ(ExceptionHandler::GlobalUnhandledExceptionFilter(&av.pointers), EXCEPTION_CONTINUE_SEARCH);
    EXPECT_EQ(ExceptionHandler::GlobalUnhandledExceptionFilter(nullptr), EXCEPTION_CONTINUE_SEARCH);
    ExceptionHandler::SetGlobalExceptionHandler();
    // SetUnhandledExceptionFilter returns the previous filter, so passing null both reads the
    // installed one and clears it.
    EXPECT_EQ(SetUnhandledExceptionFilter(nullptr), &ExceptionHandler::GlobalUnhandledExceptionFilter);
}

} // namespace
