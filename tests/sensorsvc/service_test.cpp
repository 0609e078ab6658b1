// Service shell: command line, install and uninstall, control handler, dispatcher and stop path.
#include <sys/stat.h>

#include <fstream>
#include <thread>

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
        std::vector<std::wstring> out{L"stale"};
        SplitString(c.text, c.delimiter, out);
        EXPECT_EQ(out, c.pieces);
    }
}

class CommandLineTest : public SvcTest
{
  protected:
    void SetUp() override
    {
        SvcTest::SetUp();
        platform::SetServiceManager(&scm);
    }
    int Run(std::wstring line) { return wWinMain(nullptr, nullptr, line.data(), 1); }
    FakeScm scm;
};

TEST_F(CommandLineTest, InstallOptionsIgnoreCaseAndLaterWords)
{
    for (const wchar_t *line : {L"-install", L"-INSTALL", L"-Install now"}) {
        scm.installed = false;
        scm.starts = 0;
        EXPECT_EQ(Run(line), 0) << "installed";
        EXPECT_EQ(scm.starts, 1);
        EXPECT_EQ(scm.created.name, L"TiltwatchService");
        EXPECT_EQ(scm.created.displayName, L"TiltwatchService");
        EXPECT_EQ(scm.created.serviceType, DWORD(SERVICE_WIN32_OWN_PROCESS));
        EXPECT_EQ(scm.created.startType, DWORD(SERVICE_AUTO_START));
        ASSERT_GE(scm.created.binaryPath.size(), 3u);
        EXPECT_EQ(scm.created.binaryPath.front(), L'"');
        EXPECT_EQ(scm.created.binaryPath.back(), L'"');
        EXPECT_EQ(g_pInstance, nullptr) << "the service object is gone after installing";
    }
}

TEST_F(CommandLineTest, InstallTwiceChangesNothingAndFailureIsReported)
{
    scm.installed = true;
    EXPECT_EQ(Run(L"-install"), 0) << "already installed counts as success";
    EXPECT_EQ(scm.starts, 0);
    scm.installed = false;
    scm.createError = ERROR_ACCESS_DENIED;
    EXPECT_EQ(Run(L"-install"), 1);
}

TEST_F(CommandLineTest, CutOffProgramPathIsNotInstalled)
{
    TiltwatchService *svc = TiltwatchService::GetInstance();
    svc->m_modulePathTruncated = true;
    EXPECT_EQ(TiltwatchService::Install(svc), 0);
    EXPECT_EQ(scm.creates, 0);
    EXPECT_EQ(Run(L"-install"), 1) << "a failed install keeps the object, and its path";
}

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
        scm = FakeScm{};
        scm.installed = c.installed;
        scm.states = c.states;
        scm.controlError = c.controlError;
        {
            std::lock_guard l(clock.m);
            clock.sleeps.clear();
        }
        EXPECT_EQ(Run(L"-UNINSTALL"), c.exitCode) << c.what;
        EXPECT_EQ(clock.Sleeps(), c.sleeps) << c.what;
        EXPECT_EQ(scm.deletes, c.deletes) << c.what;
        EXPECT_EQ(scm.installed, c.installed && c.deletes == 0) << c.what;
    }
    EXPECT_EQ(g_pInstance, nullptr);
}

TEST_F(CommandLineTest, StuckServicePollsElevenTimes)
{
    scm.installed = true;
    scm.states = {SERVICE_RUNNING, SERVICE_STOP_PENDING};
    Run(L"-uninstall");
    EXPECT_EQ(scm.queries, 12) << "the first query and one poll before each of the eleven sleeps";
    EXPECT_EQ(clock.TotalSleep(), 14000u);
}

// The service control handler: one fresh service per control code.
class ControlTest : public SvcTest
{
  protected:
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
        svc->UpdateServiceStatus(SERVICE_RUNNING);
        size_t before = platform::ServiceStatusHistory(svc->m_hServiceStatus).size();
        EXPECT_EQ(TiltwatchService::ServiceHandle(c.control, PBT_APMSUSPEND, nullptr, svc), c.result) << c.control;
        auto history = platform::ServiceStatusHistory(svc->m_hServiceStatus);
        std::vector<DWORD> states;
        for (size_t i = before; i < history.size(); ++i) {
            states.push_back(history[i].dwCurrentState);
            const auto &s = history[i];
            EXPECT_EQ(s.dwServiceType, DWORD(SERVICE_WIN32_OWN_PROCESS));
            EXPECT_EQ(s.dwControlsAccepted, 0x45u);
            EXPECT_EQ(s.dwWin32ExitCode, 0u);
            EXPECT_EQ(s.dwCheckPoint, 0u);
            EXPECT_EQ(s.dwWaitHint, s.dwCurrentState == SERVICE_STOP_PENDING ? 10000u : 0u);
        }
        EXPECT_EQ(states, c.states) << c.control;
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
    EXPECT_EQ(std::memcmp(&history[0], &history[1], sizeof(SERVICE_STATUS)), 0);
    EXPECT_EQ(history[1].dwWaitHint, 10000u);
}

TEST_F(ControlTest, HandlerTracesTheOpcode)
{
    EnableTrace();
    TiltwatchService *svc = Make();
    svc->OnServiceHandle(SERVICE_CONTROL_POWEREVENT, 0, nullptr);
    EXPECT_TRUE(HasLine(L"dwOpcode: 0xD\r\n"));
}

// The whole run through the dispatcher: start-up, lid switch, stop.
class DispatcherTest : public SvcTest
{
  protected:
    void SetUp() override
    {
        SvcTest::SetUp();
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
        statusChanged.wait_for(l, std::chrono::seconds(5), [&] { return !states.empty() && states.back() == state; });
    }
    // Runs the service as the program does without options; `during` runs on another thread
    // once the service has reported `waitFor`, then the service is stopped.
    void RunService(DWORD waitFor, const std::function<void()> &during)
    {
        std::thread driver([&] {
            WaitForState(waitFor);
            during();
            while (!platform::PostServiceControl(SERVICE_CONTROL_STOP, 0, nullptr, 0))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        std::wstring line = L" ";
        EXPECT_EQ(wWinMain(nullptr, nullptr, line.data(), 1), 0);
        driver.join();
    }
    std::vector<DWORD> States()
    {
        std::lock_guard l(statusLock);
        return states;
    }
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
        hid.WaitReports(2, 2000);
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

TEST_F(DispatcherTest, StopDuringStartupEndsCleanAndQuickly)
{
    platform::SetClock(nullptr); // real sleeps: start-up would take three seconds per sensor
    hid.SetDevices({{"/dev/hidraw-camera", 1, 2}});
    sensors::AddCustomSensor(kLidSensorInterface, L"lid0"); // no reading: start-up keeps trying
    auto started = std::chrono::steady_clock::now();
    RunService(SERVICE_START_PENDING, [] {});
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, std::chrono::milliseconds(2000));
    EXPECT_EQ(States(), (std::vector<DWORD>{SERVICE_START_PENDING, SERVICE_STOP_PENDING, SERVICE_STOPPED}));
    EXPECT_TRUE(hid.Reports().empty());
    platform::SetClock(&clock);
}

TEST_F(DispatcherTest, ShutdownReportsStoppedAndTheProgramEnds)
{
    sensors::AddOrientationSensor(L"o");
    std::thread driver([&] {
        while (!platform::PostServiceControl(SERVICE_CONTROL_SHUTDOWN, 0, nullptr, 0))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    std::wstring line = L"";
    EXPECT_EQ(wWinMain(nullptr, nullptr, line.data(), 1), 0);
    driver.join();
    EXPECT_EQ(g_pInstance, nullptr);
    auto states = States();
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), DWORD(SERVICE_STOPPED));
    EXPECT_EQ(std::count(states.begin(), states.end(), DWORD(SERVICE_STOPPED)), 1) << "reported once";
    EXPECT_EQ(std::count(states.begin(), states.end(), DWORD(SERVICE_STOP_PENDING)), 0);
}

TEST_F(DispatcherTest, SignalArrivesAsStop)
{
    std::thread driver([&] {
        WaitForState(SERVICE_RUNNING);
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
        unitDir = dir + "/units";
        mkdir(unitDir.c_str(), 0755);
        setenv("CAMLUMEN_SYSTEMD_DIR", unitDir.c_str(), 1);
        chmod(dir.c_str(), 0755);
    }
    void TearDown() override
    {
        unsetenv("CAMLUMEN_SYSTEMD_DIR");
        SvcTest::TearDown();
    }
    std::string Program(const std::string &name, mode_t dirMode, mode_t fileMode)
    {
        std::string d = dir + "/bin-" + std::to_string(dirMode);
        mkdir(d.c_str(), 0755);
        chmod(d.c_str(), dirMode);
        std::string p = d + "/" + name;
        std::ofstream(p) << "#!/bin/sh\n";
        chmod(p.c_str(), fileMode);
        return p;
    }
    std::wstring W(const std::string &s) { return std::wstring(s.begin(), s.end()); }
    std::string unitDir;
};

TEST_F(UnitFileTest, ProgramPathsOthersCanWriteAreRefused)
{
    EXPECT_EQ(platform::CheckServiceProgramPath(Program("ok", 0755, 0755)), 0u);
    EXPECT_EQ(platform::CheckServiceProgramPath(Program("ok", 01777, 0755)), 0u) << "sticky directory";
    EXPECT_EQ(platform::CheckServiceProgramPath(Program("w", 0777, 0755)), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(platform::CheckServiceProgramPath(Program("g", 0755, 0775)), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(platform::CheckServiceProgramPath(dir + "/missing"), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(platform::CheckServiceProgramPath("relative/tiltwatch"), DWORD(ERROR_BAD_PATHNAME));
}

TEST_F(UnitFileTest, CreateQueryDelete)
{
    std::string program = Program("tilt%w$atch", 0755, 0755);
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
    std::wstring quoted = L"\"" + W(program) + L"\"";
    SC_HANDLE svc = CreateServiceW(manager, L"TiltwatchService", L"TiltwatchService", SERVICE_ALL_ACCESS,
                                   SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, quoted.c_str(),
                                   nullptr, nullptr, L"", nullptr, nullptr);
    ASSERT_NE(svc, nullptr);
    std::ifstream unit(unitDir + "/TiltwatchService.service");
    std::string text((std::istreambuf_iterator<char>(unit)), {});
    EXPECT_NE(text.find("ExecStart=\"" + dir + "/bin-493/tilt%%w$$atch\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("WantedBy=multi-user.target"), std::string::npos);

    EXPECT_EQ(CreateServiceW(manager, L"TiltwatchService", L"TiltwatchService", SERVICE_ALL_ACCESS,
                             SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, quoted.c_str(),
                             nullptr, nullptr, L"", nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SERVICE_EXISTS));

    SERVICE_STATUS status{};
    EXPECT_TRUE(QueryServiceStatus(svc, &status));
    EXPECT_EQ(status.dwCurrentState, DWORD(SERVICE_STOPPED));
    EXPECT_TRUE(DeleteService(svc));
    EXPECT_FALSE(std::filesystem::exists(unitDir + "/TiltwatchService.service"));
    CloseServiceHandle(svc);
    EXPECT_EQ(OpenServiceW(manager, L"TiltwatchService", SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SERVICE_DOES_NOT_EXIST));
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
    std::wstring quoted = L"\"" + W(Program("t", 0777, 0755)) + L"\"";
    EXPECT_EQ(CreateServiceW(manager, L"TiltwatchService", L"TiltwatchService", SERVICE_ALL_ACCESS,
                             SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, quoted.c_str(),
                             nullptr, nullptr, L"", nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(std::filesystem::exists(unitDir + "/TiltwatchService.service"));
    CloseServiceHandle(manager);
    EXPECT_EQ(wWinMain(nullptr, nullptr, std::wstring(L"-uninstall").data(), 1), 0) << "nothing to remove";

    // The test program itself, when it sits where only root or its owner can change it.
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
    if (platform::CheckServiceProgramPath(self) != 0) GTEST_SKIP() << "test program in a directory others can write";
    EXPECT_EQ(wWinMain(nullptr, nullptr, std::wstring(L"-install").data(), 1), 0);
    EXPECT_TRUE(std::filesystem::exists(unitDir + "/TiltwatchService.service"));
    EXPECT_EQ(wWinMain(nullptr, nullptr, std::wstring(L"-uninstall").data(), 1), 0);
    EXPECT_FALSE(std::filesystem::exists(unitDir + "/TiltwatchService.service"));
}

} // namespace
