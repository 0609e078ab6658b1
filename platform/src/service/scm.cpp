// Service control manager over systemd: an installed service is a unit file; starting,
// stopping and querying go through systemctl when systemd runs.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <errhandlingapi.h>
#include <platform/printable.h>
#include <platform/service.h>
#include <stringapiset.h>
#include <winsvc.h>

namespace platform
{
namespace
{

// What the last refusal of this thread's manager call was about, in words (path and reason).
thread_local std::string t_problem;

// Callers that start a new manager call clear this first, so the text describes only that call's
// refusal.
void SetProblem(const std::string &text)
{
    t_problem = text;
}

// Converts in two passes: the first asks for the UTF-8 length, the second fills the string. A
// failed conversion gives an empty string.
std::string Narrow(const std::wstring &w)
{
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), int(w.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string s(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.c_str(), int(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

// The name becomes both a file name and a systemctl argument, so only 1 to 200 letters, digits,
// '_' and '-' pass. For example "cam-svc" passes, while "../x" and "a.b" fail.
bool ValidUnitName(const std::wstring &name)
{
    if (name.empty() || name.size() > 200) return false;
    for (wchar_t c : name) {
        bool ok =
            (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_' || c == L'-';
        if (!ok) return false;
    }
    return true;
}

bool SystemdRuns()
{
    // Setting the unit-folder environment variable, even to an empty string, counts as "no
    // systemd". A redirected folder is then never reloaded or started through systemctl.
    return !getenv("CAMLUMEN_SYSTEMD_DIR") && access("/run/systemd/system", F_OK) == 0;
}

// Runs systemctl with fixed arguments (no shell); returns its exit status or -1. Bounded: a
// systemctl that has not finished after 30 s is killed.
int RunSystemctl(const std::vector<std::string> &args, std::string *out = nullptr)
{
    // Falls back to /bin/systemctl without checking it. A failed exec shows up as exit status 127.
    const char *exe = access("/usr/bin/systemctl", X_OK) == 0 ? "/usr/bin/systemctl" : "/bin/systemctl";
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>("systemctl"));
    for (auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    int fds[2];
    // Both pipe ends are close-on-exec. dup2 does not carry that flag over to the copy on stdout,
    // so systemctl keeps only its stdout.
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    // In the child only dup2, open, execv and _exit run before exec. stderr is inherited
    // unchanged.
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) dup2(devnull, STDIN_FILENO);
        execv(exe, argv.data());
        _exit(127);
    }
    // The parent closes its write end so that read returns 0 once systemctl closes stdout.
    close(fds[1]);
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        // The remaining time is recomputed on every turn, so retries after EINTR or an empty poll
        // never stretch the 30 s limit.
        int left = int(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        if (left <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        int r = poll(&p, 1, left);
        if (r < 0 && errno == EINTR) continue;
        // A poll that returns 0 means the limit has passed; the next turn sees left <= 0 and kills
        // the child.
        if (r <= 0) continue;
        char buf[256];
        ssize_t n = read(fds[0], buf, sizeof(buf));
        if (n <= 0) break;
        // Text is kept only while under 4096 bytes, and a chunk that starts below the limit is
        // appended whole, so at most 4351 bytes are kept. Reading continues regardless so the
        // child never blocks on a full pipe.
        if (text.size() < 4096) text.append(buf, size_t(n));
    }
    close(fds[0]);
    int status = 0;
    // Reaps the child even after SIGKILL, retrying when a signal interrupts the wait.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (out) *out = text;
    // A child ended by a signal, such as the timeout kill, gives -1 rather than an exit status.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// systemd expands %-specifiers and backslash escapes in ExecStart's program path, but not
// $VARIABLES (there "$$" would stay two characters): quote the path, double '%' only.
std::string QuoteForExecStart(const std::string &path)
{
    // Example: /opt/a%b"c becomes "/opt/a%%b\"c", with the surrounding quotes included.
    std::string q = "\"";
    for (char c : path) {
        if (c == '"' || c == '\\') q += '\\';
        if (c == '%') q += '%';
        q += c;
    }
    return q + "\"";
}

class SystemdManager : public ServiceManager
{
  public:
    DWORD Create(const ServiceConfig &config) override
    {
        if (!ValidUnitName(config.name)) return ERROR_INVALID_NAME;
        // Only the program goes into ExecStart. Arguments that follow it in binaryPath are not
        // written to the unit.
        std::string program = ServiceProgramPath(config.binaryPath);
        // The unit runs as root: a program others could replace would run as root too.
        if (DWORD e = CheckServiceProgramPath(program)) return e;
        // Control characters, newline among them, could start a new line in the line-based unit
        // file, so they are refused.
        for (wchar_t c : config.binaryPath + config.displayName)
            if (c < 0x20) return ERROR_INVALID_PARAMETER;
        std::string file = UnitFile(config.name);
        // O_EXCL turns an existing unit into EEXIST, which becomes ERROR_SERVICE_EXISTS instead of
        // an overwrite. O_NOFOLLOW refuses a symbolic link at the unit file's own name.
        int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) return UnitFileRefusal(file, errno);
        std::string unit =
            "[Unit]\nDescription=" + Narrow(config.displayName.empty() ? config.name : config.displayName) +
            "\n\n[Service]\nType=simple\nExecStart=" + QuoteForExecStart(program) +
            "\nKillSignal=SIGTERM\nTimeoutStopSec=30\n\n[Install]\nWantedBy=multi-user.target\n";
        bool written = write(fd, unit.data(), unit.size()) == ssize_t(unit.size());
        // fsync runs even after a short write, and either failure marks the file unwritten.
        written = (fsync(fd) == 0) && written;
        // errno is taken before close so close cannot replace the reason.
        const int writeError = errno;
        close(fd);
        if (!written) {
            SetProblem("cannot write the unit file " + Printable(file) + ": " + std::strerror(writeError));
            // The partial file is removed so that a retry can create it again under O_EXCL.
            unlink(file.c_str());
            return ERROR_CANTWRITE;
        }
        // Without systemd the unit file alone is the installation.
        if (SystemdRuns()) {
            std::string u = Unit(config.name);
            bool ok = RunSystemctl({"daemon-reload"}) == 0;
            // Only auto-start services are enabled through WantedBy=multi-user.target.
            // Demand-start services are only loaded.
            if (ok && config.startType == SERVICE_AUTO_START) ok = RunSystemctl({"enable", u}) == 0;
            if (!ok) {
                SetProblem("systemctl daemon-reload or enable " + u + " failed; the unit file was removed again");
                unlink(file.c_str());
                // Reloads again so systemd drops the removed unit. The result of this reload is
                // ignored.
                RunSystemctl({"daemon-reload"});
                return ERROR_GEN_FAILURE;
            }
        }
        return ERROR_SUCCESS;
    }
    DWORD Exists(const std::wstring &name) override
    {
        if (!ValidUnitName(name)) return ERROR_INVALID_NAME;
        struct stat st {
        };
        // lstat does not follow links, so a dangling symbolic link still counts as an installed
        // service.
        return lstat(UnitFile(name).c_str(), &st) == 0 ? ERROR_SUCCESS : ERROR_SERVICE_DOES_NOT_EXIST;
    }
    DWORD Start(const std::wstring &name) override
    {
        if (DWORD e = Exists(name)) return e;
        if (!SystemdRuns()) return ERROR_NOT_SUPPORTED;
        // --no-block only queues the start job, so success means "requested", not "running". Any
        // failing exit is reported as a request timeout.
        return RunSystemctl({"start", "--no-block", Unit(name)}) == 0 ? ERROR_SUCCESS : ERROR_SERVICE_REQUEST_TIMEOUT;
    }
    DWORD Control(const std::wstring &name, DWORD control, SERVICE_STATUS *status) override
    {
        if (DWORD e = Exists(name)) return e;
        if (control != SERVICE_CONTROL_STOP) return ERROR_INVALID_SERVICE_CONTROL;
        SERVICE_STATUS now{};
        Query(name, &now);
        // Without systemd, Query reports stopped, so a stop request is answered with
        // ERROR_SERVICE_NOT_ACTIVE.
        if (now.dwCurrentState == SERVICE_STOPPED) return ERROR_SERVICE_NOT_ACTIVE;
        if (RunSystemctl({"stop", "--no-block", Unit(name)}) != 0) return ERROR_SERVICE_REQUEST_TIMEOUT;
        // The status is taken right after the stop job is queued. It is often STOP_PENDING or
        // still RUNNING.
        return Query(name, status);
    }
    DWORD Query(const std::wstring &name, SERVICE_STATUS *status) override
    {
        if (DWORD e = Exists(name)) return e;
        *status = SERVICE_STATUS{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0, 0, 0, 0, 0};
        if (!SystemdRuns()) return ERROR_SUCCESS;
        std::string out;
        // The exit status is ignored because is-active exits non-zero for any inactive unit but
        // still prints the state word. Only the text decides the state.
        RunSystemctl({"is-active", Unit(name)}, &out);
        while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
            out.pop_back();
        // Anything else, such as inactive, failed, or empty output after a timeout, leaves the
        // state at stopped.
        if (out == "active" || out == "reloading")
            status->dwCurrentState = SERVICE_RUNNING;
        else if (out == "activating")
            status->dwCurrentState = SERVICE_START_PENDING;
        else if (out == "deactivating")
            status->dwCurrentState = SERVICE_STOP_PENDING;
        if (status->dwCurrentState != SERVICE_STOPPED)
            status->dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
        return ERROR_SUCCESS;
    }
    DWORD Delete(const std::wstring &name) override
    {
        if (DWORD e = Exists(name)) return e;
        // The result of disable is ignored, so a unit that was never enabled can still be deleted.
        if (SystemdRuns()) RunSystemctl({"disable", Unit(name)});
        if (unlink(UnitFile(name).c_str()) != 0) {
            SetProblem("cannot remove the unit file " + Printable(UnitFile(name)) + ": " + std::strerror(errno));
            return ERROR_ACCESS_DENIED;
        }
        // The reload comes after the file is gone so that systemd forgets the unit.
        if (SystemdRuns()) RunSystemctl({"daemon-reload"});
        return ERROR_SUCCESS;
    }

  private:
    // The unit file cannot be made: the folder is missing or a file, refused, or the unit is there already.
    static DWORD UnitFileRefusal(const std::string &file, int error)
    {
        // EEXIST is tested first because it means the folder is fine and only the unit clashes.
        if (error == EEXIST) return ERROR_SERVICE_EXISTS;
        const std::string dir = SystemdUnitDirectory();
        struct stat st {
        };
        // ENOENT or ENOTDIR while the folder path exists but is not a directory gives
        // ERROR_DIRECTORY. Otherwise the folder is missing.
        if ((error == ENOENT || error == ENOTDIR) && stat(dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
            SetProblem("the unit folder " + Printable(dir) +
                       " is a file, not a folder (set CAMLUMEN_SYSTEMD_DIR to an existing folder, or leave it "
                       "unset for /etc/systemd/system)");
            return ERROR_DIRECTORY;
        }
        if (error == ENOENT || error == ENOTDIR) {
            SetProblem("the unit folder " + Printable(dir) +
                       " does not exist (set CAMLUMEN_SYSTEMD_DIR to an existing "
                       "folder, or leave it unset for /etc/systemd/system)");
            return ERROR_PATH_NOT_FOUND;
        }
        SetProblem("cannot create the unit file " + Printable(file) + ": " + std::strerror(error));
        // Permission and read-only errors become access denied. Others, such as a full disk,
        // become ERROR_CANTWRITE.
        return error == EACCES || error == EPERM || error == EROFS ? ERROR_ACCESS_DENIED : ERROR_CANTWRITE;
    }
    static std::string Unit(const std::wstring &name) { return Narrow(name) + ".service"; }
    // The folder is read from the environment on each call, so it can differ between two calls.
    static std::string UnitFile(const std::wstring &name) { return SystemdUnitDirectory() + "/" + Unit(name); }
};

SystemdManager g_systemd;
// Atomic so SetServiceManager can swap managers while other threads make calls. The pointed-to
// manager is not owned here.
std::atomic<ServiceManager *> g_manager{&g_systemd};

// Handed out as SC_HANDLE. A manager handle has an empty name; a service handle carries the
// service name.
struct ScObject {
    bool manager = false;
    std::wstring name;
};
std::mutex g_handlesLock;
// Every handle is looked up here before use, so a closed or foreign pointer is rejected instead of
// being dereferenced.
std::set<ScObject *> g_handles;

ScObject *NewHandle(bool manager, const std::wstring &name)
{
    auto *o = new ScObject{manager, name};
    std::lock_guard lock(g_handlesLock);
    g_handles.insert(o);
    return o;
}

// Copies the object of a live handle of the wanted kind.
bool GetObject(SC_HANDLE h, bool manager, ScObject *out)
{
    std::lock_guard lock(g_handlesLock);
    auto it = g_handles.find(reinterpret_cast<ScObject *>(h));
    if (it == g_handles.end() || (*it)->manager != manager) return false;
    *out = **it;
    return true;
}

BOOL Result(DWORD error)
{
    // The last error is set on success too, so ERROR_SUCCESS follows a successful call.
    SetLastError(error);
    return error == ERROR_SUCCESS;
}

} // namespace

void SetServiceManager(ServiceManager *manager)
{
    // A null argument restores the systemd manager.
    g_manager = manager ? manager : &g_systemd;
}

std::string LastServiceManagerProblem()
{
    return t_problem;
}

std::string SystemdUnitDirectory()
{
    const char *dir = getenv("CAMLUMEN_SYSTEMD_DIR");
    // An empty variable falls back to /etc/systemd/system.
    return dir && *dir ? dir : "/etc/systemd/system";
}

std::string ServiceProgramPath(const std::wstring &binaryPath)
{
    std::wstring program;
    // A quoted path runs to the closing quote, or to the end if no quote follows: "\"/opt/my
    // app/svc\" -x" gives /opt/my app/svc. An unquoted path ends at the first space: "/opt/svc -x"
    // gives /opt/svc.
    if (!binaryPath.empty() && binaryPath[0] == L'"') {
        size_t end = binaryPath.find(L'"', 1);
        program = binaryPath.substr(1, end == std::wstring::npos ? std::wstring::npos : end - 1);
    } else {
        program = binaryPath.substr(0, binaryPath.find(L' '));
    }
    return Narrow(program);
}

namespace
{

// A path the service may not run from: the reason is kept for the caller, the answer is a refusal.
DWORD Refused(const std::string &path, const std::string &why)
{
    SetProblem(Printable(path) + " " + why + ": the service would run code others can replace");
    return ERROR_ACCESS_DENIED;
}

bool Trusted(const struct stat &s)
{
    // Owned by root or by the effective user; no other owner is accepted.
    return s.st_uid == 0 || s.st_uid == geteuid();
}

// Every directory from `dir` up: others may not swap a file or a directory on the way. A
// directory not made yet counts as safe only when nobody else may make it.
DWORD CheckFolderChain(std::string dir)
{
    // Walks upward one level per turn, for example /opt/a/b, then /opt/a, /opt, and finally /.
    if (dir.empty()) dir = "/";
    bool missingBelow = false;
    for (;;) {
        struct stat st {
        };
        if (stat(dir.c_str(), &st) != 0) {
            if (errno != ENOENT) return Refused(dir, std::string("cannot be checked: ") + std::strerror(errno));
            // A missing directory could be made by whoever may write its parent, so the next
            // existing parent is judged without the sticky-bit allowance.
            missingBelow = true;
        } else {
            if (!S_ISDIR(st.st_mode)) return Refused(dir, "is not a folder");
            const bool sticky = st.st_mode & S_ISVTX;
            const bool othersWrite = st.st_mode & (S_IWGRP | S_IWOTH);
            if (!Trusted(st)) return Refused(dir, "belongs to another user (uid " + std::to_string(st.st_uid) + ")");
            // A directory that group or others may write lets them rename its entries unless it is
            // sticky. For example, /tmp with an existing root-owned /tmp/x passes, but a missing
            // /tmp/x is refused.
            if (othersWrite && (!sticky || missingBelow)) return Refused(dir, "can be written by others");
            missingBelow = false;
        }
        if (dir == "/") return ERROR_SUCCESS;
        const size_t cut = dir.find_last_of('/');
        if (cut == std::string::npos) return Refused(dir, "is not an absolute path");
        dir.erase(cut);
        // Erasing at the root slash of "/opt" leaves an empty string, which stands for "/".
        if (dir.empty()) dir = "/";
    }
}

DWORD CheckTrustedFile(const std::string &path)
{
    struct stat st {
    };
    // stat follows links, so the file that would actually run is the one checked.
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        SetProblem(Printable(path) + " is not a regular file");
        return ERROR_FILE_NOT_FOUND;
    }
    if (!Trusted(st)) return Refused(path, "belongs to another user (uid " + std::to_string(st.st_uid) + ")");
    // Group or other write permission lets someone else change the file's contents, so it is
    // refused.
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return Refused(path, "can be written by others");
    return ERROR_SUCCESS;
}

// The program's library folders, and the named libraries found in them, under the same rule.
DWORD CheckCodeFolders(const std::string &program)
{
    ProgramCodeFolders code;
    if (DWORD e = ReadProgramCodeFolders(program, &code)) return e;
    for (const std::string &folder : code.folders) {
        // A relative folder is looked up from wherever the service happens to start.
        if (folder.empty() || folder[0] != '/') return Refused(folder, "(a library folder) is not absolute");
        // The real path is checked so that links cannot hide an unsafe directory. If it cannot be
        // resolved, the folder is checked as written and falls under the missing-directory rule.
        char *real = realpath(folder.c_str(), nullptr);
        const std::string resolved = real ? real : folder;
        free(real);
        if (DWORD e = CheckFolderChain(resolved)) return e;
        for (const std::string &library : code.libraries) {
            const std::string file = resolved + "/" + library;
            // Libraries absent from this folder are skipped. Only the copies actually found are
            // checked.
            if (access(file.c_str(), F_OK) != 0) continue;
            if (library.find('/') != std::string::npos) return Refused(library, "(a library name) holds a path");
            if (DWORD e = CheckTrustedFile(file)) return e;
        }
    }
    return ERROR_SUCCESS;
}

} // namespace

DWORD CheckServiceProgramPath(const std::string &program)
{
    // A relative or empty path is refused without setting any problem text.
    if (program.empty() || program[0] != '/') return ERROR_BAD_PATHNAME;
    char *real = realpath(program.c_str(), nullptr);
    if (!real) {
        SetProblem(Printable(program) + ": " + std::strerror(errno));
        return ERROR_FILE_NOT_FOUND;
    }
    std::string path = real;
    free(real);
    if (DWORD e = CheckTrustedFile(path)) return e;
    // The folder of the resolved file is checked, for example /usr/local/bin for
    // /usr/local/bin/svc.
    if (DWORD e = CheckFolderChain(path.substr(0, path.find_last_of('/')))) return e;
    return CheckCodeFolders(path);
}

} // namespace platform

using platform::g_manager;

SC_HANDLE OpenSCManagerW(LPCWSTR machineName, LPCWSTR databaseName, DWORD)
{
    // Only the local machine and the active database are served. The handle carries no name.
    if (machineName && *machineName) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    if (databaseName && std::wstring(databaseName) != SERVICES_ACTIVE_DATABASEW) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<SC_HANDLE>(platform::NewHandle(true, L""));
}

SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR serviceName, LPCWSTR displayName, DWORD, DWORD serviceType,
                         DWORD startType, DWORD, LPCWSTR binaryPathName, LPCWSTR, LPDWORD tagId, LPCWSTR,
                         LPCWSTR serviceStartName, LPCWSTR)
{
    platform::ScObject m;
    if (!platform::GetObject(manager, true, &m)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // An empty service name or path is refused, and so is any request for a tag.
    if (!serviceName || !*serviceName || !binaryPathName || !*binaryPathName || tagId) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Only the local system account exists here.
    if (serviceStartName && *serviceStartName && std::wstring(serviceStartName) != L"LocalSystem") {
        SetLastError(ERROR_INVALID_SERVICE_ACCOUNT);
        return nullptr;
    }
    platform::SetProblem({});
    platform::ServiceConfig config{serviceName, displayName ? displayName : L"", binaryPathName, serviceType,
                                   startType};
    if (DWORD e = g_manager.load()->Create(config)) {
        SetLastError(e);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    // The handle holds only the name. Later calls pass it back to whichever manager is current at
    // that time.
    return reinterpret_cast<SC_HANDLE>(platform::NewHandle(false, serviceName));
}

SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR serviceName, DWORD)
{
    platform::ScObject m;
    if (!platform::GetObject(manager, true, &m)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!serviceName || !*serviceName) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    // Existence is checked only here. If the unit is later removed, calls through this handle
    // report the manager's error.
    if (DWORD e = g_manager.load()->Exists(serviceName)) {
        SetLastError(e);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<SC_HANDLE>(platform::NewHandle(false, serviceName));
}

BOOL StartServiceW(SC_HANDLE service, DWORD, LPCWSTR *)
{
    platform::ScObject s;
    if (!platform::GetObject(service, false, &s)) return platform::Result(ERROR_INVALID_HANDLE);
    return platform::Result(g_manager.load()->Start(s.name));
}

BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status)
{
    platform::ScObject s;
    if (!platform::GetObject(service, false, &s)) return platform::Result(ERROR_INVALID_HANDLE);
    if (!status) return platform::Result(ERROR_INVALID_PARAMETER);
    return platform::Result(g_manager.load()->Control(s.name, control, status));
}

BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status)
{
    platform::ScObject s;
    if (!platform::GetObject(service, false, &s)) return platform::Result(ERROR_INVALID_HANDLE);
    if (!status) return platform::Result(ERROR_INVALID_PARAMETER);
    return platform::Result(g_manager.load()->Query(s.name, status));
}

BOOL DeleteService(SC_HANDLE service)
{
    platform::ScObject s;
    if (!platform::GetObject(service, false, &s)) return platform::Result(ERROR_INVALID_HANDLE);
    platform::SetProblem({});
    return platform::Result(g_manager.load()->Delete(s.name));
}

BOOL CloseServiceHandle(SC_HANDLE handle)
{
    auto *o = reinterpret_cast<platform::ScObject *>(handle);
    {
        std::lock_guard lock(platform::g_handlesLock);
        // The handle is erased under the lock before delete. A concurrent GetObject therefore
        // either copied the object earlier or now fails.
        if (!platform::g_handles.erase(o)) return platform::Result(ERROR_INVALID_HANDLE);
    }
    delete o;
    return platform::Result(ERROR_SUCCESS);
}
