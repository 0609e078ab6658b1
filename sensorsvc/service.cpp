/*
 * Runs the program as a service, or, when the first word of the command line is -install or
 * -uninstall, registers or removes it and prints the outcome. One TiltwatchService instance, made
 * by GetInstance and freed by DestroyInstance, owns the lid, hinge and orientation sensors and the
 * HID link. ServiceMain starts a message-loop thread and the sensors while m_startupRunning is
 * set. Shutdown waits on m_stateChanged for that flag to clear before tearing anything down, so
 * stop and start-up never overlap. Sensor callbacks and lid-switch events feed a posture policy
 * that sends mode and rotate values to the HID link under m_policyLock.
 */
#include "service.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <cwctype>

#include <libloaderapi.h>
#include <objbase.h>
#include <platform/service.h>

#include "trace.h"

using namespace tiltwatch;

// Set by GetInstance and cleared by DestroyInstance. Install and Uninstall free it themselves, so
// wWinMain's later DestroyInstance finds null.
TiltwatchService *g_pInstance = nullptr;

namespace
{
// What the last Install/Uninstall failed on, for the program's exit code.
DWORD g_setupError = ERROR_SUCCESS;
// The manager's account of that failure (path and reason), when it gave one.
std::string g_setupDetail;

// Why an install or uninstall failed, in words, for standard error; null for a code without words.
const char *SetupErrorText(DWORD error)
{
    // Searched linearly. A code missing here makes ReportSetupFailure print the number instead.
    static const struct {
        DWORD code;
        const char *text;
    } kTexts[] = {
        {ERROR_ACCESS_DENIED, "access denied: run it as root, and keep the program, every folder above it and every "
                              "library folder it names writable by root (or its owner) only"},
        {ERROR_PATH_NOT_FOUND, "the unit folder does not exist"},
        {ERROR_DIRECTORY, "the unit folder is a file, not a folder"},
        {ERROR_FILE_NOT_FOUND, "the program file was not found"},
        {ERROR_BAD_PATHNAME, "the program path is not absolute"},
        {ERROR_BAD_FORMAT, "the program file could not be read as an executable"},
        {ERROR_FILENAME_EXCED_RANGE, "the program path is too long"},
        {ERROR_INVALID_NAME, "the service name is not valid"},
        {ERROR_INVALID_PARAMETER, "the program path holds control characters"},
        {ERROR_CANTWRITE, "the unit file could not be written"},
        {ERROR_GEN_FAILURE, "systemctl daemon-reload or enable failed"},
        {ERROR_SERVICE_DOES_NOT_EXIST, "the service is not installed"},
        {ERROR_SERVICE_CANNOT_ACCEPT_CTRL, "the service cannot be stopped now"},
        {ERROR_SERVICE_REQUEST_TIMEOUT, "systemctl did not do what was asked"},
        {ERROR_NOT_SUPPORTED, "systemd is not running"},
    };
    for (const auto &t : kTexts)
        if (t.code == error) return t.text;
    return nullptr;
}

// One line: the manager's own account of the refusal (path and reason) when it has one, else the
// words for its code. The code itself is said only when no words are known for it.
void ReportSetupFailure(const char *what)
{
    if (!g_setupDetail.empty())
        std::fprintf(stderr, "Tiltwatch: %s failed: %s\n", what, g_setupDetail.c_str());
    else if (const char *text = SetupErrorText(g_setupError))
        std::fprintf(stderr, "Tiltwatch: %s failed: %s\n", what, text);
    else
        std::fprintf(stderr, "Tiltwatch: %s failed: unexpected service manager error %lu\n", what,
                     static_cast<unsigned long>(g_setupError));
}

// Success is said too, so a mistyped option is never mistaken for a done install.
void ReportSetupSuccess(bool install, bool changed)
{
    // Indexed as [install][changed]. Uninstalling a service that was never there gives the first
    // text; a fresh install gives the last.
    static const char *const kTexts[2][2] = {
        {"TiltwatchService is not installed; nothing to remove", "TiltwatchService removed"},
        {"TiltwatchService is installed already; nothing changed", "TiltwatchService installed"}};
    std::printf("Tiltwatch: %s\n", kTexts[install][changed]);
    std::fflush(stdout);
}

// The lengths must match first. Each wide character is then compared after towlower, so "-INSTALL"
// equals "-install".
bool EqualsIgnoringCase(const std::wstring &a, const wchar_t *b)
{
    size_t n = wcslen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::towlower(a[i]) != std::towlower(b[i])) return false;
    return true;
}
} // namespace

// The output always holds at least one piece: empty text gives one empty string, which wWinMain
// relies on when it reads pieces[0]. Runs of delimiters give empty pieces, so "a  b" splits into
// a, empty, b.
void SplitString(const std::wstring &text, const std::wstring &delimiter, std::vector<std::wstring> &out)
{
    out.clear();
    if (delimiter.empty()) {
        out.push_back(text);
        return;
    }
    // Kept as the original splitter behaved: any delimiter character opens the list, the whole
    // delimiter separates the rest (identical for the one-character delimiters we pass).
    size_t start = 0;
    size_t cut = text.find_first_of(delimiter);
    while (cut != std::wstring::npos) {
        out.push_back(text.substr(start, cut - start));
        start = cut + delimiter.size();
        // Only a multi-character delimiter can step past the end here, when find_first_of matched
        // one of its characters near the end.
        if (start > text.size()) break;
        cut = text.find(delimiter, start);
    }
    out.push_back(text.substr(start < text.size() ? start : text.size()));
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR commandLine, int)
{
    std::vector<std::wstring> pieces;
    // A null command line is treated as empty, so neither option matches and the service runs.
    SplitString(commandLine ? commandLine : L"", L" ", pieces);
    const bool install = EqualsIgnoringCase(pieces[0], L"-install");
    const bool uninstall = EqualsIgnoringCase(pieces[0], L"-uninstall");
    // Without COM, install or uninstall reports failure through exit code 1, while a service run
    // just ends with 0.
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return install || uninstall ? 1 : 0;

    TiltwatchService *service = TiltwatchService::GetInstance();
    int exitCode = 0;
    if (install) {
        // Installed, or installed already: success; anything else is a failure.
        int installed = TiltwatchService::Install(service);
        exitCode = installed == 1 || g_setupError == ERROR_SERVICE_EXISTS ? 0 : 1;
        if (exitCode)
            ReportSetupFailure("-install");
        else
            ReportSetupSuccess(true, installed == 1);
    } else if (uninstall) {
        int removed = TiltwatchService::Uninstall(service);
        // A missing service counts as already removed and is reported as nothing to remove.
        exitCode = removed == 1 || g_setupError == ERROR_SERVICE_DOES_NOT_EXIST ? 0 : 1;
        if (exitCode)
            ReportSetupFailure("-uninstall");
        else
            ReportSetupSuccess(false, removed == 1);
    } else {
        TraceIn("wWinMain");
        WCHAR name[] = L"TiltwatchService";
        SERVICE_TABLE_ENTRYW table[] = {{name, TiltwatchService::ServiceMain}, {nullptr, nullptr}};
        // Blocks while the dispatcher runs ServiceMain and the control handler.
        StartServiceCtrlDispatcherW(table);
        TraceOut("wWinMain");
    }
    // Frees the instance unless it finds start-up or the message loop still running.
    TiltwatchService::DestroyInstance();
    CoUninitialize();
    return exitCode;
}

TiltwatchService::TiltwatchService() = default;

// Revokes sensor handlers again in case Shutdown never ran. On an already ended sensor,
// EndSubscriptions finds nothing to revoke.
TiltwatchService::~TiltwatchService()
{
    m_lidSensor.EndSubscriptions();
    m_hingeSensor.EndSubscriptions();
    m_orientationSensor.EndSubscriptions();
}

// Not locked: wWinMain calls it before the dispatcher starts, so ServiceMain's later call finds
// the instance already made.
TiltwatchService *TiltwatchService::GetInstance()
{
    TraceIn("TiltwatchService::GetInstance");
    if (!g_pInstance) {
        g_pInstance = new TiltwatchService();
        g_pInstance->Init();
    }
    TraceOut("TiltwatchService::GetInstance");
    return g_pInstance;
}

void TiltwatchService::DestroyInstance()
{
    TiltwatchService *service = g_pInstance;
    if (!service) return;
    // Shutdown does its work only on the first call, so after a service stop this only leads to
    // the checks below.
    service->Shutdown();
    {
        std::lock_guard lock(service->m_stateLock);
        // Still starting or its message loop would not end: freeing it would pull the object
        // from under a running thread; the process is ending anyway.
        if (service->m_startupRunning || service->m_hMessageLoopThread) return;
    }
    g_pInstance = nullptr;
    delete service;
}

void TiltwatchService::Init()
{
    TraceIn("TiltwatchService::Init");
    // A path cut at MAX_PATH would name some other program: Install refuses it.
    DWORD n = GetModuleFileNameW(nullptr, m_szModulePath, MAX_PATH);
    // GetModuleFileNameW returns MAX_PATH when the name was cut and 0 on failure, and both mark
    // the path unusable.
    m_modulePathTruncated = n == 0 || n >= MAX_PATH;
    TraceOut("TiltwatchService::Init");
}

int TiltwatchService::Install(TiltwatchService *service)
{
    TraceIn("TiltwatchService::Install");
    g_setupError = ERROR_SUCCESS;
    g_setupDetail.clear();
    // A cut-off path would register some other program.
    if (service->m_modulePathTruncated) {
        g_setupError = ERROR_FILENAME_EXCED_RANGE;
        TraceLine(L"program path too long\r\n");
        return 0;
    }
    // Room for a MAX_PATH path, two quotes and the terminator. The quotes keep a path with spaces
    // as one command.
    WCHAR path[310];
    if (swprintf(path, 310, L"\"%ls\"", service->m_szModulePath) < 0) {
        g_setupError = ERROR_FILENAME_EXCED_RANGE;
        return 0;
    }
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) {
        g_setupError = GetLastError();
        return 0;
    }
    // Own process: the service is the only one of its process.
    SC_HANDLE handle =
        CreateServiceW(manager, kServiceName, kServiceName, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                       SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, path, nullptr, nullptr, L"", nullptr, nullptr);
    int result = 0;
    if (handle) {
        StartServiceW(handle, 0, nullptr);
        CloseServiceHandle(handle);
        result = 1;
    } else {
        g_setupError = GetLastError();
        g_setupDetail = platform::LastServiceManagerProblem();
    }
    CloseServiceHandle(manager);
    // The install process never runs the service, so the instance is freed here.
    DestroyInstance();
    TraceOut("TiltwatchService::Install");
    return result;
}

// A running service is asked to stop, then given 3 s plus up to 11 one-second polls while it stays
// STOP_PENDING, about 14 s at most. Deletion then follows whatever state it reached. Deletion is
// skipped only when the stop request itself failed, and that error is kept for the report.
int TiltwatchService::Uninstall(TiltwatchService * /*service*/)
{
    TraceIn("TiltwatchService::Uninstall");
    g_setupError = ERROR_SUCCESS;
    g_setupDetail.clear();
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) {
        g_setupError = GetLastError();
        return 0;
    }
    int result = 0;
    SC_HANDLE handle = OpenServiceW(manager, kServiceName, SERVICE_ALL_ACCESS);
    // Without a handle, g_setupError holds the cause, such as ERROR_SERVICE_DOES_NOT_EXIST, which
    // wWinMain treats as nothing to remove.
    if (!handle) g_setupError = GetLastError();
    SERVICE_STATUS status{};
    if (handle && !QueryServiceStatus(handle, &status)) {
        g_setupError = GetLastError();
    } else if (handle) {
        bool remove = true;
        if (status.dwCurrentState != SERVICE_STOPPED) {
            if (!ControlService(handle, SERVICE_CONTROL_STOP, &status)) {
                g_setupError = GetLastError();
                remove = false;
            } else {
                Sleep(3000);
                for (int sleeps = 0; sleeps < 11;) {
                    if (!QueryServiceStatus(handle, &status) || status.dwCurrentState != SERVICE_STOP_PENDING) break;
                    Sleep(1000);
                    ++sleeps;
                }
            }
        }
        if (remove) {
            if (DeleteService(handle))
                result = 1;
            else {
                g_setupError = GetLastError();
                g_setupDetail = platform::LastServiceManagerProblem();
            }
        }
    }
    if (handle) CloseServiceHandle(handle);
    CloseServiceHandle(manager);
    DestroyInstance();
    TraceOut("TiltwatchService::Uninstall");
    return result;
}

void WINAPI TiltwatchService::ServiceMain(DWORD, LPWSTR *)
{
    TraceIn("TiltwatchService::ServiceMain");
    WriteVersionStamp();
    // m_startupRunning is raised before the control handler exists. A STOP arriving at once
    // therefore makes Shutdown wait instead of tearing down sensors that start-up is still
    // creating.
    TiltwatchService *service = GetInstance();
    {
        std::lock_guard lock(service->m_stateLock);
        service->m_startupRunning = true;
    }
    service->m_hServiceStatus = RegisterServiceCtrlHandlerExW(kServiceName, ServiceHandle, service);
    if (!service->m_hServiceStatus) {
        std::lock_guard lock(service->m_stateLock);
        service->m_startupRunning = false;
        // Waiters in WaitForStartup are woken even on this early exit, so they do not sit out the
        // 60 s limit.
        service->m_stateChanged.notify_all();
        return;
    }
    service->UpdateServiceStatus(SERVICE_START_PENDING);
    service->ServiceInit();
    {
        // A stop that came during start-up has reported STOP_PENDING and waits for us.
        std::lock_guard lock(service->m_stateLock);
        // Shutdown sets this flag under the same lock, so a STOP during start-up keeps RUNNING
        // from being reported over its STOP_PENDING.
        if (!service->m_stopRequested) {
            // Registered first, so that a running service always hears the lid switch.
            service->m_hPowerNotify = RegisterPowerSettingNotification(
                service->m_hServiceStatus, &GUID_LIDSWITCH_STATE_CHANGE, DEVICE_NOTIFY_SERVICE_HANDLE);
            service->UpdateServiceStatus(SERVICE_RUNNING);
        }
        service->m_startupRunning = false;
        service->m_stateChanged.notify_all();
    }
    TraceOut("TiltwatchService::ServiceMain");
}

// Static trampoline: context is the service pointer given to RegisterServiceCtrlHandlerExW.
DWORD WINAPI TiltwatchService::ServiceHandle(DWORD control, DWORD eventType, LPVOID eventData, LPVOID context)
{
    TraceIn("TiltwatchService::ServiceHandle");
    DWORD result = static_cast<TiltwatchService *>(context)->OnServiceHandle(control, eventType, eventData);
    TraceOut("TiltwatchService::ServiceHandle");
    return result;
}

DWORD TiltwatchService::OnServiceHandle(DWORD control, DWORD eventType, LPVOID eventData)
{
    TraceIn("TiltwatchService::OnServiceHandle");
    TraceFormat(L"dwOpcode: 0x%X\r\n", unsigned(control));
    DWORD result = NO_ERROR;
    switch (control) {
    case SERVICE_CONTROL_STOP:
        // Runs the whole clean-up on the handler's thread and returns when it ends: up to the 60 s
        // start-up wait plus the 10 s message-loop wait.
        Shutdown();
        break;
    case SERVICE_CONTROL_INTERROGATE: {
        std::lock_guard lock(m_statusLock);
        SetServiceStatus(m_hServiceStatus, &m_serviceStatus);
        break;
    }
    case SERVICE_CONTROL_SHUTDOWN:
        // STOPPED is reported at once; the clean-up is left to a later Shutdown.
        m_stopRequested = true; // start-up stops waiting for sensors
        UpdateServiceStatus(SERVICE_STOPPED);
        break;
    case SERVICE_CONTROL_POWEREVENT:
        if (eventType == PBT_POWERSETTINGCHANGE) {
            TraceLine(L"Power event, Power setting change.");
            auto *setting = static_cast<const POWERBROADCAST_SETTING *>(eventData);
            if (setting && setting->PowerSetting == GUID_LIDSWITCH_STATE_CHANGE &&
                setting->DataLength >= sizeof(DWORD)) {
                DWORD lidState = 0;
                std::memcpy(&lidState, setting->Data, sizeof(lidState));
                TraceFormat(L"lid event: %ls\r\n", lidState ? L"open" : L"close");
                // The report waits on the HID mutex: not on the control handler's thread.
                DWORD loopThread;
                {
                    std::lock_guard lock(m_stateLock);
                    loopThread = m_hMessageLoopThread ? m_messageLoopThreadId : 0;
                }
                // Handed to the loop thread when one runs. If none runs or the post fails, the
                // report is made here after all.
                if (!loopThread || !PostThreadMessageW(loopThread, kLidSwitchMessage, lidState, 0))
                    OnLidSwitch(lidState);
            }
        }
        break;
    default:
        result = ERROR_CALL_NOT_IMPLEMENTED;
        break;
    }
    TraceOut("TiltwatchService::OnServiceHandle");
    return result;
}

// Each call rewrites the whole status under m_statusLock, so INTERROGATE always sends a complete
// copy. Pending states get a 10 s wait hint and others none; the checkpoint stays 0.
void TiltwatchService::UpdateServiceStatus(DWORD state)
{
    TraceIn("TiltwatchService::UpdateServiceStatus");
    {
        std::lock_guard lock(m_statusLock);
        m_serviceStatus.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
        m_serviceStatus.dwCurrentState = state;
        m_serviceStatus.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_POWEREVENT;
        m_serviceStatus.dwWin32ExitCode = 0;
        m_serviceStatus.dwServiceSpecificExitCode = 0;
        m_serviceStatus.dwCheckPoint = 0;
        const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING ||
                             state == SERVICE_CONTINUE_PENDING || state == SERVICE_PAUSE_PENDING;
        m_serviceStatus.dwWaitHint = pending ? 10000 : 0;
        SetServiceStatus(m_hServiceStatus, &m_serviceStatus);
    }
    TraceOut("TiltwatchService::UpdateServiceStatus");
}

bool TiltwatchService::WaitForStartup()
{
    // Returns false if start-up is still running after 60 s. The predicate form also covers
    // wake-ups where nothing changed.
    std::unique_lock lock(m_stateLock);
    // Every start-up step is bounded (sensor tries end on the stop flag, HID waits 2 s).
    return m_stateChanged.wait_for(lock, std::chrono::seconds(60), [&] { return !m_startupRunning; });
}

void TiltwatchService::Shutdown()
{
    // Only the first call does the work; later calls just set m_stopRequested and return. report
    // stays false when the control handler was never registered or SHUTDOWN already reported
    // STOPPED. In that case no status is sent and m_hidInfo.UnInit is skipped. Start-up must end
    // before the power notification, sensors and message loop it made are torn down.
    bool report;
    {
        std::lock_guard lock(m_stateLock);
        m_stopRequested = true;
        if (m_stopDone) return;
        m_stopDone = true;
        report = m_hServiceStatus != nullptr;
    }
    if (report) {
        // After SHUTDOWN has reported STOPPED the clean-up runs without further reports.
        std::lock_guard lock(m_statusLock);
        report = m_serviceStatus.dwCurrentState != SERVICE_STOPPED;
    }
    // STOP_PENDING while the clean-up runs; STOPPED once it is done.
    if (report) UpdateServiceStatus(SERVICE_STOP_PENDING);
    if (!WaitForStartup()) TraceLine(L"start-up did not end\r\n");
    if (report) m_hidInfo.UnInit();
    if (m_hPowerNotify) {
        UnregisterPowerSettingNotification(m_hPowerNotify);
        m_hPowerNotify = nullptr;
    }
    StopService();
    if (report) UpdateServiceStatus(SERVICE_STOPPED);
}

// Closes the HID device first, then revokes the sensor handlers, then tells the loop thread to
// quit and gives it 10 s.
int TiltwatchService::StopService()
{
    TraceIn("TiltwatchService::StopService");
    m_hidInfo.CloseDevice();
    // No sensor event runs after these return.
    m_lidSensor.EndSubscriptions();
    m_hingeSensor.EndSubscriptions();
    m_orientationSensor.EndSubscriptions();
    HANDLE thread;
    DWORD threadId;
    {
        std::lock_guard lock(m_stateLock);
        thread = m_hMessageLoopThread;
        threadId = m_messageLoopThreadId;
    }
    if (thread) {
        PostThreadMessageW(threadId, WM_QUIT, 0, 0);
        if (WaitForSingleObject(thread, 10000) == WAIT_OBJECT_0) {
            CloseHandle(thread);
            std::lock_guard lock(m_stateLock);
            // Cleared only after the thread has ended. Otherwise the handle stays set, and
            // DestroyInstance keeps the object alive rather than freeing it under the running
            // thread.
            m_hMessageLoopThread = nullptr;
        } else {
            TraceLine(L"message loop did not end\r\n");
        }
    }
    TraceOut("TiltwatchService::StopService");
    return 0;
}

DWORD WINAPI TiltwatchService::WindowsMessageLoop(LPVOID parameter)
{
    TraceIn("TiltwatchService::WindowsMessageLoop");
    auto *service = static_cast<TiltwatchService *>(parameter);
    MSG msg;
    BOOL got;
    // GetMessageW returns 0 for WM_QUIT and -1 on error, and both end the loop.
    while ((got = GetMessageW(&msg, nullptr, 0, 0)) != 0) {
        if (got == -1) break;
        // An exception from one message is swallowed so later lid events are still handled.
        try {
            // The lid message is a thread message with no window, so it is acted on here before
            // the usual dispatch.
            if (msg.message == kLidSwitchMessage && service) service->OnLidSwitch(DWORD(msg.wParam));
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        } catch (...) {
        }
    }
    TraceOut("TiltwatchService::WindowsMessageLoop");
    return 0;
}

// ---- posture policy ----

int32_t TiltwatchService::ServiceInit()
{
    TraceIn("TiltwatchService::ServiceInit");
    {
        std::lock_guard lock(m_stateLock);
        // Created under m_stateLock so that OnServiceHandle and StopService read the handle and
        // thread id as a pair.
        m_hMessageLoopThread = CreateThread(nullptr, 0, WindowsMessageLoop, this, 0, &m_messageLoopThreadId);
    }
    Sleep(10);
    // Set before any sensor Init, so ReadCurrent's retries end as soon as a stop arrives.
    m_lidSensor.SetStopFlag(&m_stopRequested);
    m_hingeSensor.SetStopFlag(&m_stopRequested);

    // The lid counts as present only when its watcher was created and a first reading came back.
    // That reading may still hold no usable mode.
    const bool lidPresent = m_lidSensor.Init(this) == 0 && m_lidSensor.CheckLidSensorExist() == 0;
    if (m_stopRequested) {
        TraceLine(L"stopped during start-up\r\n");
        return 0;
    }
    // Without a lid sensor, the orientation sensor decides the model: 3 with its current
    // orientation, or 0 and 0 when it fails too. OnLidSwitch acts only in this case.
    if (!lidPresent) {
        TraceLine(L"Init Custom Sensor Lid Fail.\r\nTry to init Orientation Sensor.\r\n");
        m_bNoLidSensor = true;
        uint8_t modelType = 0, rotate = 0;
        if (m_orientationSensor.Init(this) == 0) {
            TraceLine(L"Init Orientation Sensor Pass.\r\n");
            modelType = 3;
            rotate = uint8_t(m_orientationSensor.m_orientation.load());
        } else {
            TraceLine(L"Init Orientation Sensor Fail.\r\n");
            TraceLine(L"no lid sensor & orientation sensor = > should be clamshell.\\");
        }
        // A stop during the orientation set-up skips the HID call, since Shutdown is about to take
        // the HID link down.
        if (!m_stopRequested) {
            std::lock_guard policy(m_policyLock);
            m_hidInfo.SetModelType_VXLK(modelType, rotate, 0);
        }
    } else {
        m_bNoLidSensor = false;
        TraceLine(L"Init Custom Sensor Lid pass.");
        if (m_hingeSensor.Init(this) != 0)
            TraceLine(L"Init Custom Sensor Hinge fail!");
        else if (m_hingeSensor.GetHingeAngleCurrent() != 0)
            TraceLine(L"Get Custom Sensor Hinge Current fail!!!");
        else
            TraceLine(L"Init Custom Sensor Hinge pass.");
        if (!m_stopRequested) {
            std::lock_guard policy(m_policyLock);
            const int32_t lid = m_lidSensor.m_mode;
            // A hinge angle outside 90 to 120 overrides lid modes 1 and 3 with 2. Example: lid 1
            // and angle 150 give hinge mode 2, so the HID gets lid mode 2. A hinge that never read
            // stays at 0 and changes nothing.
            if ((lid == 1 || lid == 3) && m_hingeSensor.m_mode == 2) {
                m_lidSensor.m_mode = 2;
                TraceLine(L"Hinge value out of range, modify lid mode to 2.");
            }
            m_hidInfo.SetModelType_VXLK(0, 0, uint8_t(m_lidSensor.m_mode.load()));
        }
    }
    TraceOut("TiltwatchService::ServiceInit");
    return 0;
}

// Orientation callback: sends the raw orientation as rotate with 0 as the second value, then
// passes it to GetOrientation, both under m_policyLock.
int32_t TiltwatchService::OnDeviceInput(int32_t orientation)
{
    TraceIn("TiltwatchService::OnDeviceInput");
    TraceLine(L"OnDeviceInput");
    {
        std::lock_guard policy(m_policyLock);
        m_hidInfo.SetRotate_VXLK(orientation, 0);
        m_hidInfo.GetOrientation(orientation);
    }
    TraceOut("TiltwatchService::OnDeviceInput");
    return 0;
}

// Lid callback: when it runs, m_lidSensor.m_mode already holds lidMode. Returns 1 when the command
// is skipped, either for the unknown mode 0 or for lid mode 1 or 3 while the hinge reports mode 2.
// Otherwise it returns the HID result.
int32_t TiltwatchService::OnDeviceInput(int32_t rotate, int32_t lidMode)
{
    TraceIn("TiltwatchService::OnDeviceInput");
    TraceLine(L"OnDeviceInput\r\n");
    TraceFormat(L"lid mode: %d", lidMode);
    int32_t result;
    {
        std::lock_guard policy(m_policyLock);
        if (lidMode == 0) {
            TraceLine(L"Unknown lid mode, skip");
            result = 1;
        } else if ((lidMode == 1 || lidMode == 3) && m_hingeSensor.m_mode == 2) {
            TraceLine(L"hinge out of range...skip command");
            result = 1;
        } else {
            result = m_hidInfo.SetRotate_VXLK(rotate, lidMode);
        }
    }
    TraceOut("TiltwatchService::OnDeviceInput");
    return result;
}

int32_t TiltwatchService::OnDeviceInput_Hinge(int32_t rotate, int32_t hingeMode)
{
    TraceIn("TiltwatchService::OnDeviceInput_Hinge");
    {
        std::lock_guard policy(m_policyLock);
        const int32_t lid = m_lidSensor.m_mode;
        // Hinge changes matter only in lid modes 1 and 3. Hinge mode 2 sends 2, and hinge mode 1
        // sends the lid mode back. Example: lid 3 with hinge 1 sends 3.
        if (lid == 1 || lid == 3)
            m_hidInfo.SetRotate_VXLK(rotate, hingeMode == 2 ? 2 : lid);
        else
            TraceFormat(L"lid mode: %d, donnot care this change", lid);
    }
    TraceOut("TiltwatchService::OnDeviceInput_Hinge");
    return E_NOTIMPL;
}

// Used only when no lid sensor was found. A closed lid (state 0) sends 1 and an open one sends 0,
// with 0 as the second value.
void TiltwatchService::OnLidSwitch(DWORD lidState)
{
    std::lock_guard policy(m_policyLock);
    if (m_bNoLidSensor) m_hidInfo.SetRotate_VXLK(lidState == 0 ? 1 : 0, 0);
}
