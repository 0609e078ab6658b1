// Service shell: command line, install and uninstall, control handler, dispatcher and stop path.
#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>

#include <fstream>
#include <thread>

#include <support/bounded_wait.h>
#include <support/svc_fixture.h>

using namespace svctest;
namespace sensors = platform::sensors;
using winrt::Windows::Devices::PropertyValue;

namespace
{

TEST(SplitStringTest, Table)
{
    const struct {
        std::wstring text, delimiter;
        std::vector<std::wstring> pieces;
    } cases[] = {
        {L"-install", L" ", {L"-install"}},
        {L"-install now please", L" ", {L"-install", L"now", L"please"}},
        {L"", L" ", {L""}},
        {L" -install", L" ", {L"", L"-install"}},
        {L"a  b", L" ", {L"a", L"", L"b"}},
        {L"a ", L" ", {L"a", L""}},
        {L"a,;b;c", L";,", {L"a", L"b;c"}}, // first cut at any delimiter character, later at the whole
    };
    for (const auto &c : cases) {
        // The output starts with a stale entry, so the equality below also shows that SplitString
        // replaces what the vector held instead of appending to it.
        std::vector<std::wstring> out{L"stale"};
        SplitString(c.text, c.delimiter, out);
        EXPECT_EQ(out, c.pieces);
    }
}

// Runs the program's entry point with a chosen command line against a fake service manager that
// records what was asked of it.
class CommandLineTest : public SvcTest
{
  protected:
    void SetUp() override
    {
        SvcTest::SetUp();
        // Installed before each test so that the service calls made inside wWinMain reach this
        // fake rather than the platform's manager.
        platform::SetServiceManager(&scm);
    }
    // wWinMain takes a writable wide string, so the line is taken by value and its own buffer is
    // passed; the last argument is 1 in every call here.
    int Run(std::wstring line) { return wWinMain(nullptr, nullptr, line.data(), 1); }
    FakeScm scm;
};

TEST_F(CommandLineTest, InstallOptionsIgnoreCaseAndLaterWords)
{
    // Option matching ignores case, and words after the option are ignored, so all three lines
    // must install the same way.
    for (const wchar_t *line : {L"-install", L"-INSTALL", L"-Install now"}) {
        // The same fake is reused across the loop, so its install state and start count are reset
        // for each line.
        scm.installed = false;
        scm.starts = 0;
        EXPECT_EQ(Run(line), 0) << "installed";
        EXPECT_EQ(scm.starts, 1);
        EXPECT_EQ(scm.created.name, L"TiltwatchService");
        EXPECT_EQ(scm.created.displayName, L"TiltwatchService");
        EXPECT_EQ(scm.created.serviceType, DWORD(SERVICE_WIN32_OWN_PROCESS));
        EXPECT_EQ(scm.created.startType, DWORD(SERVICE_AUTO_START));
        // The binary path must start and end with a quote and be at least 3 long, so it holds more
        // than the two quotes.
        ASSERT_GE(scm.created.binaryPath.size(), 3u);
        EXPECT_EQ(scm.created.binaryPath.front(), L'"');
        EXPECT_EQ(scm.created.binaryPath.back(), L'"');
        // Installing must destroy the service object before wWinMain returns, which leaves the
        // global instance pointer null.
        EXPECT_EQ(g_pInstance, nullptr) << "the service object is gone after installing";
    }
}

TEST_F(CommandLineTest, InstallTwiceChangesNothingAndFailureIsReported)
{
    // With the service already present, install returns 0 and starts nothing.
    scm.installed = true;
    EXPECT_EQ(Run(L"-install"), 0) << "already installed counts as success";
    EXPECT_EQ(scm.starts, 0);
    scm.installed = false;
    scm.createError = ERROR_ACCESS_DENIED;
    // CaptureStderr collects what the program prints on stderr until GetCapturedStderr hands it
    // back.
    testing::internal::CaptureStderr();
    EXPECT_EQ(Run(L"-install"), 1);
    const std::string said = testing::internal::GetCapturedStderr();
    // rfind with a start of 0 can only match at position 0, so this checks that the message begins
    // with the given text.
    EXPECT_EQ(said.rfind("Tiltwatch: -install failed: access denied: run it as root", 0), 0u) << said;
    EXPECT_EQ(said.find("error"), std::string::npos) << "the words say it; no bare code after them: " << said;
    // A code without words is the one case where the number is said, as the manager's.
    scm.createError = ERROR_NOT_ENOUGH_MEMORY;
    testing::internal::CaptureStderr();
    EXPECT_EQ(Run(L"-install"), 1);
    // The whole line is compared, so the number is printed in decimal with nothing after it but
    // the newline.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Tiltwatch: -install failed: unexpected service manager error " +
                                                          std::to_string(ERROR_NOT_ENOUGH_MEMORY) + "\n");
}

TEST_F(CommandLineTest, CutOffProgramPathIsNotInstalled)
{
    // GetInstance hands back the object that the later Run also uses, so the truncation flag set
    // here still holds there.
    TiltwatchService *svc = TiltwatchService::GetInstance();
    svc->m_modulePathTruncated = true;
    // With the path flagged as cut off, Install returns 0 without asking the manager to create
    // anything.
    EXPECT_EQ(TiltwatchService::Install(svc), 0);
    EXPECT_EQ(scm.creates, 0);
    EXPECT_EQ(Run(L"-install"), 1) << "a failed install keeps the object, and its path";
}

// One uninstall scenario: states are what successive status queries return, controlError is the
// answer to the stop control, sleeps are the waits the clock must record, and deletes is the
// expected number of delete calls.
struct UninstallCase {
    const char *what;
    bool installed;
    std::vector<DWORD> states;
    DWORD controlError;
    int exitCode;
    std::vector<DWORD> sleeps;
    int deletes;
};

TEST_F(CommandLineTest, UninstallSchedule)
{
    // A service stuck in stop pending gets one first wait of 3000 ms, then eleven polls of 1000
    // ms: 3000 + 11 × 1000 = 14000 ms, the total checked by the next test.
    const std::vector<DWORD> stuck = {3000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000};
    const UninstallCase cases[] = {
        {"stopped", true, {SERVICE_STOPPED}, 0, 0, {}, 1},
        {"stops after two polls",
         true,
         {SERVICE_RUNNING, SERVICE_STOP_PENDING, SERVICE_STOP_PENDING, SERVICE_STOPPED},
         0,
         0,
         {3000, 1000, 1000},
         1},
        {"stuck in stop pending", true, {SERVICE_RUNNING, SERVICE_STOP_PENDING}, 0, 0, stuck, 1},
        {"stop refused", true, {SERVICE_RUNNING}, ERROR_SERVICE_CANNOT_ACCEPT_CTRL, 1, {}, 0},
        {"not installed", false, {}, 0, 0, {}, 0},
    };
    for (const auto &c : cases) {
        // Each case starts from a fresh fake, so counts from the previous case don't carry over.
        scm = FakeScm{};
        scm.installed = c.installed;
        scm.states = c.states;
        scm.controlError = c.controlError;
        {
            // The fake clock's sleep list is cleared under the clock's own mutex, the one that
            // guards it.
            std::lock_guard l(clock.m);
            clock.sleeps.clear();
        }
        testing::internal::CaptureStderr();
        EXPECT_EQ(Run(L"-UNINSTALL"), c.exitCode) << c.what;
        const std::string said = testing::internal::GetCapturedStderr();
        // A failure says why; success says nothing there.
        if (c.exitCode)
            EXPECT_EQ(said, "Tiltwatch: -uninstall failed: the service cannot be stopped now\n");
        else
            EXPECT_EQ(said.find("failed"), std::string::npos) << c.what << ": " << said;
        EXPECT_EQ(clock.Sleeps(), c.sleeps) << c.what;
        EXPECT_EQ(scm.deletes, c.deletes) << c.what;
        // The service stays installed only when it was installed and no delete happened, as in the
        // refused stop.
        EXPECT_EQ(scm.installed, c.installed && c.deletes == 0) << c.what;
    }
    EXPECT_EQ(g_pInstance, nullptr);
}

TEST_F(CommandLineTest, StuckServicePollsElevenTimes)
{
    scm.installed = true;
    // The last listed state keeps coming back, so after RUNNING every later query sees
    // STOP_PENDING and the wait runs to its end.
    scm.states = {SERVICE_RUNNING, SERVICE_STOP_PENDING};
    Run(L"-uninstall");
    EXPECT_EQ(scm.queries, 12) << "the first query and one poll before each of the eleven sleeps";
    EXPECT_EQ(clock.TotalSleep(), 14000u);
}

// The service control handler: one fresh service per control code.
class ControlTest : public SvcTest
{
  protected:
    // Makes a new service object and registers the handler with that object as context, storing
    // the returned handle, under which the status history is kept.
    TiltwatchService *Make()
    {
        TiltwatchService *svc = TiltwatchService::GetInstance();
        svc->m_hServiceStatus =
            RegisterServiceCtrlHandlerExW(L"TiltwatchService", TiltwatchService::ServiceHandle, svc);
        return svc;
    }
};

TEST_F(ControlTest, ControlCodesTable)
{
    const struct {
        DWORD control;
        DWORD result;
        std::vector<DWORD> states; // reported by the handler
    } cases[] = {
        {SERVICE_CONTROL_STOP, NO_ERROR, {SERVICE_STOP_PENDING, SERVICE_STOPPED}},
        {SERVICE_CONTROL_PAUSE, ERROR_CALL_NOT_IMPLEMENTED, {}},
        {SERVICE_CONTROL_CONTINUE, ERROR_CALL_NOT_IMPLEMENTED, {}},
        {SERVICE_CONTROL_INTERROGATE, NO_ERROR, {SERVICE_RUNNING}},
        {SERVICE_CONTROL_SHUTDOWN, NO_ERROR, {SERVICE_STOPPED}},
        {SERVICE_CONTROL_PARAMCHANGE, ERROR_CALL_NOT_IMPLEMENTED, {}},
        {SERVICE_CONTROL_POWEREVENT, NO_ERROR, {}},
        {SERVICE_CONTROL_SESSIONCHANGE, ERROR_CALL_NOT_IMPLEMENTED, {}},
        {SERVICE_CONTROL_PRESHUTDOWN, ERROR_CALL_NOT_IMPLEMENTED, {}},
        {0, ERROR_CALL_NOT_IMPLEMENTED, {}},
        {0xFFFFFFFF, ERROR_CALL_NOT_IMPLEMENTED, {}},
    };
    for (const auto &c : cases) {
        TiltwatchService *svc = Make();
        // Each case starts from a reported RUNNING, and the history size is taken after it, so
        // only the statuses the control itself reports are compared.
        svc->UpdateServiceStatus(SERVICE_RUNNING);
        size_t before = platform::ServiceStatusHistory(svc->m_hServiceStatus).size();
        // PBT_APMSUSPEND is passed as the event type for every code; the power event row expects
        // success with no status reported.
        EXPECT_EQ(TiltwatchService::ServiceHandle(c.control, PBT_APMSUSPEND, nullptr, svc), c.result) << c.control;
        auto history = platform::ServiceStatusHistory(svc->m_hServiceStatus);
        std::vector<DWORD> states;
        for (size_t i = before; i < history.size(); ++i) {
            states.push_back(history[i].dwCurrentState);
            const auto &s = history[i];
            // Every status the handler reports carries the same fixed fields, and a wait hint of
            // 10000 only while stop is pending.
            EXPECT_EQ(s.dwServiceType, DWORD(SERVICE_WIN32_OWN_PROCESS));
            EXPECT_EQ(s.dwControlsAccepted, 0x45u);
            EXPECT_EQ(s.dwWin32ExitCode, 0u);
            EXPECT_EQ(s.dwCheckPoint, 0u);
            EXPECT_EQ(s.dwWaitHint, s.dwCurrentState == SERVICE_STOP_PENDING ? 10000u : 0u);
        }
        EXPECT_EQ(states, c.states) << c.control;
        // Destroying the instance makes the next Make return a fresh object.
        TiltwatchService::DestroyInstance();
    }
}

TEST_F(ControlTest, InterrogateRepeatsTheLastStatus)
{
    TiltwatchService *svc = Make();
    svc->UpdateServiceStatus(SERVICE_START_PENDING);
    svc->OnServiceHandle(SERVICE_CONTROL_INTERROGATE, 0, nullptr);
    auto history = platform::ServiceStatusHistory(svc->m_hServiceStatus);
    ASSERT_EQ(history.size(), 2u);
    // memcmp over the whole SERVICE_STATUS shows that the interrogate answer is the earlier status
    // resent byte for byte, START_PENDING's wait hint included.
    EXPECT_EQ(std::memcmp(&history[0], &history[1], sizeof(SERVICE_STATUS)), 0);
    EXPECT_EQ(history[1].dwWaitHint, 10000u);
}

TEST_F(ControlTest, HandlerTracesTheOpcode)
{
    EnableTrace();
    TiltwatchService *svc = Make();
    svc->OnServiceHandle(SERVICE_CONTROL_POWEREVENT, 0, nullptr);
    // The control code is traced in hex with a CRLF ending.
    EXPECT_TRUE(HasLine(L"dwOpcode: 0xD\r\n"));
}

// The whole run through the dispatcher: start-up, lid switch, stop.
class DispatcherTest : public SvcTest
{
  protected:
    void SetUp() override
    {
        SvcTest::SetUp();
        // The observer sees every status any service reports; it keeps the last handle and the
        // list of states, and wakes WaitForState.
        platform::SetServiceStatusObserver([this](SERVICE_STATUS_HANDLE h, const SERVICE_STATUS &s) {
            std::lock_guard l(statusLock);
            handle = h;
            states.push_back(s.dwCurrentState);
            statusChanged.notify_all();
        });
    }
    void TearDown() override
    {
        platform::SetServiceStatusObserver(nullptr);
        SvcTest::TearDown();
    }
    void WaitForState(DWORD state)
    {
        std::unique_lock l(statusLock);
        // Waits until the most recently reported state is the one asked for, giving up after
        // kFailBound; a timeout is ignored here and the caller goes on as if the state had come.
        statusChanged.wait_for(l, testsupport::kFailBound, [&] { return !states.empty() && states.back() == state; });
    }
    // Runs the service as the program does without options; `during` runs on another thread
    // once the service has reported `waitFor`, then the service is stopped.
    void RunService(DWORD waitFor, const std::function<void()> &during)
    {
        // The driver captures by reference, which holds because join below runs before RunService
        // returns.
        std::thread driver([&] {
            WaitForState(waitFor);
            during();
            // Refused until the service's control handler is registered.
            EXPECT_TRUE(testsupport::WaitUntil(
                [] { return platform::PostServiceControl(SERVICE_CONTROL_STOP, 0, nullptr, 0) != FALSE; }));
        });
        // A line of one space carries no option, so wWinMain runs the service through the
        // dispatcher and returns only after it stops.
        std::wstring line = L" ";
        EXPECT_EQ(wWinMain(nullptr, nullptr, line.data(), 1), 0);
        driver.join();
    }
    std::vector<DWORD> States()
    {
        std::lock_guard l(statusLock);
        return states;
    }
    // statusLock guards handle and states, which the observer writes from the service's threads.
    std::mutex statusLock;
    std::condition_variable statusChanged;
    SERVICE_STATUS_HANDLE handle = nullptr;
    std::vector<DWORD> states;
};

TEST_F(DispatcherTest, RunsAndStopsThroughTheDispatcher)
{
    hid.SetDevices({{"/dev/hidraw-camera", 1, 2}});
    sensors::AddOrientationSensor(L"o");
    sensors::SetOrientation(L"o", 2, false);
    RunService(SERVICE_RUNNING, [&] {
        platform::FireLidSwitch(0); // through the dispatcher to the handler, then to the loop
        // The stop is posted only after two reports have arrived, so both the start-up report and
        // the one after the lid switch are seen before the service ends.
        hid.WaitReports(2);
    });
    EXPECT_EQ(g_pInstance, nullptr) << "destroyed after the dispatcher returned";
    EXPECT_EQ(hid.Reports(), (std::vector<Report>{MakeReport(2, 0, 3), MakeReport(1, 0, 3)}));
    EXPECT_EQ(States(),
              (std::vector<DWORD>{SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_STOP_PENDING, SERVICE_STOPPED}));
    // The version stamp is written at every start.
    BYTE stamp[4] = {};
    EXPECT_EQ(tiltwatch::ReadKitValue(tiltwatch::kVersionStampValue, stamp, 4), 1);
    EXPECT_EQ(stamp[3], 0x25);
}

// The fake clock, except that the sensor retries' sleep steps hold until the gate opens: the
// start-up is caught waiting for a sensor, and what it sleeps once the gate opens is counted.
class GatedClock : public FakeClock
{
  public:
    // Before the gate opens, a sleep of 100 ms or more blocks until Open, for at most kFailBound,
    // and marks the clock as held, while shorter sleeps pass uncounted; after opening, every sleep
    // adds to the count. For example, 50 ms before opening passes, 500 ms before opening blocks,
    // and 500 ms after opening adds 500. Either way the base fake clock then records the sleep.
    void Sleep(DWORD ms) override
    {
        {
            std::unique_lock l(m_gateLock);
            if (m_open) {
                m_sleptAfterOpening += ms;
            } else if (ms >= 100) {
                m_held = true;
                m_gateChanged.notify_all();
                m_gateChanged.wait_for(l, testsupport::kFailBound, [this] { return m_open; });
            }
        }
        FakeClock::Sleep(ms);
    }
    // Returns true once some sleep has been held, and false if kFailBound passes first.
    bool WaitHeld()
    {
        std::unique_lock l(m_gateLock);
        return m_gateChanged.wait_for(l, testsupport::kFailBound, [this] { return m_held; });
    }
    void Open()
    {
        std::lock_guard l(m_gateLock);
        m_open = true;
        m_gateChanged.notify_all();
    }
    DWORD SleptAfterOpening()
    {
        std::lock_guard l(m_gateLock);
        return m_sleptAfterOpening;
    }

  private:
    std::mutex m_gateLock; // guards the gate's three fields
    std::condition_variable m_gateChanged;
    bool m_held = false, m_open = false;
    DWORD m_sleptAfterOpening = 0;
};

TEST_F(DispatcherTest, StopDuringStartupEndsCleanAndQuickly)
{
    GatedClock gated;
    // The gated clock replaces the fixture's clock for this test and must be put back before it
    // goes out of scope.
    platform::SetClock(&gated);
    hid.SetDevices({{"/dev/hidraw-camera", 1, 2}});
    sensors::AddCustomSensor(kLidSensorInterface, L"lid0"); // no reading: start-up keeps trying
    // The gate opens once the stop has been asked (STOP_PENDING follows the stop flag).
    std::thread opener([&] {
        WaitForState(SERVICE_STOP_PENDING);
        gated.Open();
    });
    // The driver waits for START_PENDING, checks that start-up is held in a sensor wait, then
    // posts stop; the opener releases the gate only once STOP_PENDING is seen, so the held sleep
    // ends after the stop flag is set.
    RunService(SERVICE_START_PENDING, [&] { EXPECT_TRUE(gated.WaitHeld()) << "start-up waits for the sensor"; });
    opener.join();
    // Less than 1000 ms slept after the gate opens means the sensor wait checks the stop flag
    // between its steps.
    EXPECT_LT(gated.SleptAfterOpening(), 1000u) << "the stop ends the sensor wait within one step";
    // No RUNNING is reported and no HID report is sent when the stop comes during start-up.
    EXPECT_EQ(States(), (std::vector<DWORD>{SERVICE_START_PENDING, SERVICE_STOP_PENDING, SERVICE_STOPPED}));
    EXPECT_TRUE(hid.Reports().empty());
    // Restores the fixture's clock; the gated clock is local and would otherwise be left dangling.
    platform::SetClock(&clock);
}

TEST_F(DispatcherTest, ShutdownReportsStoppedAndTheProgramEnds)
{
    sensors::AddOrientationSensor(L"o");
    // There is no wait for RUNNING here: the post is retried until the handler is registered, so
    // shutdown can arrive at any point of start-up.
    std::thread driver([&] {
        EXPECT_TRUE(testsupport::WaitUntil(
            [] { return platform::PostServiceControl(SERVICE_CONTROL_SHUTDOWN, 0, nullptr, 0) != FALSE; }));
    });
    std::wstring line = L"";
    EXPECT_EQ(wWinMain(nullptr, nullptr, line.data(), 1), 0);
    driver.join();
    EXPECT_EQ(g_pInstance, nullptr);
    auto reported = States();
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported.back(), DWORD(SERVICE_STOPPED));
    // Shutdown reports STOPPED exactly once and never STOP_PENDING, as in the control table's
    // shutdown row.
    EXPECT_EQ(std::count(states.begin(), states.end(), DWORD(SERVICE_STOPPED)), 1) << "reported once";
    EXPECT_EQ(std::count(states.begin(), states.end(), DWORD(SERVICE_STOP_PENDING)), 0);
}

TEST_F(DispatcherTest, SignalArrivesAsStop)
{
    std::thread driver([&] {
        WaitForState(SERVICE_RUNNING);
        // SIGTERM is sent to the test process itself once the service runs, and the service must
        // then end with STOPPED reported last, as after a stop.
        kill(getpid(), SIGTERM);
    });
    std::wstring line = L"";
    EXPECT_EQ(wWinMain(nullptr, nullptr, line.data(), 1), 0);
    driver.join();
    EXPECT_EQ(States().back(), DWORD(SERVICE_STOPPED));
}

// Installing on Linux: the program path check and the unit file.
class UnitFileTest : public SvcTest
{
  protected:
    void SetUp() override
    {
        SvcTest::SetUp();
        // Unit files go to a folder under the test directory, named through the
        // CAMLUMEN_SYSTEMD_DIR variable, so no system folder is touched.
        unitDir = dir + "/units";
        mkdir(unitDir.c_str(), 0755);
        setenv("CAMLUMEN_SYSTEMD_DIR", unitDir.c_str(), 1);
        // Makes the test directory writable only by its owner; the paths expected to pass all sit
        // under it.
        chmod(dir.c_str(), 0755);
    }
    void TearDown() override
    {
        unsetenv("CAMLUMEN_SYSTEMD_DIR");
        SvcTest::TearDown();
    }
    // Creates a one-line shell script in a folder named after that folder's mode in decimal: 0755
    // gives bin-493 and 0777 gives bin-511. Calls with the same mode share the folder and
    // overwrite a file of the same name.
    std::string Program(const std::string &name, mode_t dirMode, mode_t fileMode)
    {
        std::string d = dir + "/bin-" + std::to_string(dirMode);
        mkdir(d.c_str(), 0755);
        // chmod after mkdir sets the exact mode, since the mode given to mkdir is reduced by the
        // umask.
        chmod(d.c_str(), dirMode);
        std::string p = d + "/" + name;
        std::ofstream(p) << "#!/bin/sh\n";
        chmod(p.c_str(), fileMode);
        return p;
    }
    // Widens byte by byte, which gives the right text only for ASCII paths.
    std::wstring W(const std::string &s) { return std::wstring(s.begin(), s.end()); }
    std::string unitDir;
};

// systemd's own check of a written unit (it also finds a program path that names no program).
void ExpectSystemdAccepts(const std::string &unitFile)
{
    // Without systemd-analyze the check is skipped with a note instead of failing.
    if (access("/usr/bin/systemd-analyze", X_OK) != 0) {
        std::cout << "[  SKIPPED ] systemd-analyze not installed: unit not verified\n";
        return;
    }
    // Single quotes keep the shell from reading the path, timeout bounds the run at 60 seconds,
    // and stderr is merged so its messages appear in the failure output.
    const std::string command = "timeout 60 /usr/bin/systemd-analyze verify --man=no '" + unitFile + "' 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buf[256];
    // Reads until fread returns 0, collecting the whole output for the message below.
    while (size_t n = fread(buf, 1, sizeof(buf), pipe))
        output.append(buf, n);
    // pclose gives the command's exit status, which is 0 only when verification passes.
    EXPECT_EQ(pclose(pipe), 0) << output;
}

// A minimal 64-bit ELF program whose library folder is `runpath` and that needs "libfake.so".
void WriteElfProgram(const std::string &file, const std::string &runpath)
{
    // The string table begins with a zero byte; libfake.so starts at offset 1 and the runpath at
    // 12, the length of the first literal, which are the offsets that DT_NEEDED and DT_RUNPATH
    // give.
    const std::string strings = std::string("\0libfake.so\0", 12) + runpath + '\0';
    // The dynamic array follows the 64-byte ELF header and two 56-byte program headers: 64 + 2 ×
    // 56 = 176; the strings follow its five 16-byte entries at 176 + 80 = 256.
    constexpr uint64_t kBase = 0x400000, kDynamic = 64 + 2 * sizeof(Elf64_Phdr);
    // DT_STRTAB holds a load address; the single PT_LOAD maps file offset 0 at kBase, so address
    // minus kBase is file offset 256, where the strings are written.
    const Elf64_Dyn dynamic[] = {{DT_NEEDED, {1}},
                                 {DT_STRTAB, {kBase + kDynamic + 5 * sizeof(Elf64_Dyn)}},
                                 {DT_STRSZ, {strings.size()}},
                                 {DT_RUNPATH, {12}},
                                 {DT_NULL, {0}}};
    const uint64_t total = kDynamic + sizeof(dynamic) + strings.size();
    Elf64_Ehdr eh{};
    std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
    eh.e_ident[EI_CLASS] = ELFCLASS64;
    eh.e_ident[EI_DATA] = ELFDATA2LSB;
    eh.e_ident[EI_VERSION] = EV_CURRENT;
    eh.e_type = ET_EXEC;
    eh.e_machine = EM_X86_64;
    eh.e_version = EV_CURRENT;
    eh.e_phoff = 64;
    eh.e_ehsize = sizeof(Elf64_Ehdr);
    eh.e_phentsize = sizeof(Elf64_Phdr);
    eh.e_phnum = 2;
    Elf64_Phdr segments[2] = {};
    // One read-only segment covers the whole file, and PT_DYNAMIC points at the dynamic array both
    // by file offset and by address.
    segments[0] = {PT_LOAD, PF_R, 0, kBase, kBase, total, total, 0x1000};
    segments[1] = {PT_DYNAMIC, PF_R, kDynamic, kBase + kDynamic, kBase + kDynamic, sizeof(dynamic), sizeof(dynamic), 8};
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char *>(&eh), sizeof(eh));
    out.write(reinterpret_cast<const char *>(segments), sizeof(segments));
    out.write(reinterpret_cast<const char *>(dynamic), sizeof(dynamic));
    out.write(strings.data(), std::streamsize(strings.size()));
}

TEST_F(UnitFileTest, ProgramPathsOthersCanWriteAreRefused)
{
    // Accepted: a 0755 folder and a sticky 01777 folder. Refused: a 0777 folder, a group-writable
    // 0775 program, a missing file and a relative path, each with its own code.
    EXPECT_EQ(platform::CheckServiceProgramPath(Program("ok", 0755, 0755)), 0u);
    EXPECT_EQ(platform::CheckServiceProgramPath(Program("ok", 01777, 0755)), 0u) << "sticky directory";
    EXPECT_EQ(platform::CheckServiceProgramPath(Program("w", 0777, 0755)), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(platform::CheckServiceProgramPath(Program("g", 0755, 0775)), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(platform::CheckServiceProgramPath(dir + "/missing"), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(platform::CheckServiceProgramPath("relative/tiltwatch"), DWORD(ERROR_BAD_PATHNAME));
}

TEST_F(UnitFileTest, LibraryFoldersOthersCanWriteAreRefused)
{
    // Makes a folder with an exact mode, set by chmod after mkdir.
    auto folder = [&](const std::string &name, mode_t mode) {
        const std::string d = dir + "/" + name;
        mkdir(d.c_str(), 0755);
        chmod(d.c_str(), mode);
        return d;
    };
    const std::string safe = folder("libs-safe", 0755), open = folder("libs-open", 0777);
    const std::string loose = folder("libs-loose", 0755);
    // loose holds a library anyone can write, and safe holds one only its owner can write.
    std::ofstream(loose + "/libfake.so") << "x";
    chmod((loose + "/libfake.so").c_str(), 0666);
    std::ofstream(safe + "/libfake.so") << "x";
    chmod((safe + "/libfake.so").c_str(), 0644);
    // Each runpath is written into a fresh copy of the same program. $ORIGIN resolves to the
    // program's folder bin-493. A missing folder passes unless it would sit in a folder others can
    // write. A relative or empty entry is refused.
    const struct {
        const char *name;
        std::string runpath;
        DWORD expected;
    } cases[] = {
        {"safe folder", safe, 0},
        {"safe folder through $ORIGIN", "$ORIGIN/../libs-safe", 0},
        {"safe and missing folders", safe + ":" + dir + "/libs-none", 0},
        {"folder others can write", open, DWORD(ERROR_ACCESS_DENIED)},
        {"second folder others can write", safe + ":" + open, DWORD(ERROR_ACCESS_DENIED)},
        {"missing folder others could make", open + "/later", DWORD(ERROR_ACCESS_DENIED)},
        {"library others can write", loose, DWORD(ERROR_ACCESS_DENIED)},
        {"relative folder", "libs-safe", DWORD(ERROR_ACCESS_DENIED)},
        {"empty entry (the current folder)", safe + ":", DWORD(ERROR_ACCESS_DENIED)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string program = Program("elf", 0755, 0755);
        WriteElfProgram(program, c.runpath);
        EXPECT_EQ(platform::CheckServiceProgramPath(program), c.expected);
    }
    // The folder list as read.
    const std::string program = Program("elf", 0755, 0755);
    WriteElfProgram(program, "$ORIGIN/a:/b");
    platform::ProgramCodeFolders code;
    ASSERT_EQ(platform::ReadProgramCodeFolders(program, &code), 0u);
    // $ORIGIN/a becomes the program's folder plus /a, /b is kept as written, and the DT_NEEDED
    // name is listed as a library.
    EXPECT_EQ(code.folders, (std::vector<std::string>{dir + "/bin-493/a", "/b"}));
    EXPECT_EQ(code.libraries, std::vector<std::string>{"libfake.so"});
}

TEST_F(UnitFileTest, CreateQueryDelete)
{
    // The program name holds % and $, to check how each is written into the unit's ExecStart line.
    std::string program = Program("tilt%w$atch", 0755, 0755);
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
    // The binary path is passed quoted, as install passes it.
    std::wstring quoted = L"\"" + W(program) + L"\"";
    SC_HANDLE svc = CreateServiceW(manager, L"TiltwatchService", L"TiltwatchService", SERVICE_ALL_ACCESS,
                                   SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, quoted.c_str(),
                                   nullptr, nullptr, L"", nullptr, nullptr);
    ASSERT_NE(svc, nullptr);
    std::ifstream unit(unitDir + "/TiltwatchService.service");
    std::string text((std::istreambuf_iterator<char>(unit)), {});
    // '%' is doubled (systemd expands it there); '$' stays as it is (systemd does not).
    EXPECT_NE(text.find("ExecStart=\"" + dir + "/bin-493/tilt%%w$atch\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("WantedBy=multi-user.target"), std::string::npos);
    ExpectSystemdAccepts(unitDir + "/TiltwatchService.service");

    // A second create with the same name fails with ERROR_SERVICE_EXISTS.
    EXPECT_EQ(CreateServiceW(manager, L"TiltwatchService", L"TiltwatchService", SERVICE_ALL_ACCESS,
                             SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, quoted.c_str(),
                             nullptr, nullptr, L"", nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SERVICE_EXISTS));

    SERVICE_STATUS status{};
    // A service that has been created but not started reads as stopped.
    EXPECT_TRUE(QueryServiceStatus(svc, &status));
    EXPECT_EQ(status.dwCurrentState, DWORD(SERVICE_STOPPED));
    // Deleting removes the unit file, after which the service can no longer be opened by name.
    EXPECT_TRUE(DeleteService(svc));
    EXPECT_FALSE(std::filesystem::exists(unitDir + "/TiltwatchService.service"));
    CloseServiceHandle(svc);
    EXPECT_EQ(OpenServiceW(manager, L"TiltwatchService", SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SERVICE_DOES_NOT_EXIST));
    // A name that holds a path part is refused with ERROR_INVALID_NAME.
    EXPECT_EQ(CreateServiceW(manager, L"../evil", L"x", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                             SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, quoted.c_str(), nullptr, nullptr, L"", nullptr,
                             nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_NAME));
    CloseServiceHandle(manager);
}

TEST_F(UnitFileTest, InstallRefusesAWritableProgramDirectory)
{
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    // The program sits in a 0777 folder, so create fails with ERROR_ACCESS_DENIED and writes no
    // unit file.
    std::wstring quoted = L"\"" + W(Program("t", 0777, 0755)) + L"\"";
    EXPECT_EQ(CreateServiceW(manager, L"TiltwatchService", L"TiltwatchService", SERVICE_ALL_ACCESS,
                             SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, quoted.c_str(),
                             nullptr, nullptr, L"", nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(std::filesystem::exists(unitDir + "/TiltwatchService.service"));
    CloseServiceHandle(manager);
    // Uninstall with no service installed still exits 0.
    EXPECT_EQ(wWinMain(nullptr, nullptr, std::wstring(L"-uninstall").data(), 1), 0) << "nothing to remove";

    // The test program itself, when it sits where only root or its owner can change it.
    char self[4096] = {};
    // readlink does not end the text with a zero byte; the zeroed buffer and a size one short of
    // it leave one in place.
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
    // The real install runs only when the test binary's own path passes the check; otherwise the
    // rest of the test is skipped.
    if (platform::CheckServiceProgramPath(self) != 0) GTEST_SKIP() << "test program in a directory others can write";
    // Installing and then uninstalling the real binary writes and then removes the unit file.
    EXPECT_EQ(wWinMain(nullptr, nullptr, std::wstring(L"-install").data(), 1), 0);
    EXPECT_TRUE(std::filesystem::exists(unitDir + "/TiltwatchService.service"));
    EXPECT_EQ(wWinMain(nullptr, nullptr, std::wstring(L"-uninstall").data(), 1), 0);
    EXPECT_FALSE(std::filesystem::exists(unitDir + "/TiltwatchService.service"));
}

} // namespace
