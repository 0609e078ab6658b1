// Named mutexes: one in-process recursive lock per name (owner thread + count, waited on
// through the handle table) plus flock() on a per-name file for other processes.
#include <platform/namedmutex.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include <platform/kobject.h>
#include <windows.h>

namespace platform
{
namespace
{

void Report(const char *format, const std::string &path, int value)
{
    std::fprintf(stderr, "<platform> named mutex: ");
    std::fprintf(stderr, format, path.c_str(), value);
    std::fputc('\n', stderr);
}

std::string ResolveDirectory()
{
    if (const char *dir = std::getenv("CAMLUMEN_LOCKDIR"); dir && *dir) return dir;
    if (const char *run = std::getenv("XDG_RUNTIME_DIR"); run && *run) return std::string(run) + "/camlumen";
    struct stat st {
    };
    if (lstat("/run/camlumen", &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid()) return "/run/camlumen";
    return "/tmp/camlumen-" + std::to_string(geteuid());
}

// Opens (creating when missing) the lock directory; refuses one that is not ours or that
// others can enter, and never follows a link in its place.
// The object behind `fd` is of `type` (S_IFDIR, S_IFREG), ours, and closed to group and others.
bool IsPrivate(int fd, mode_t type, mode_t *mode)
{
    struct stat st {
    };
    const bool ok =
        fstat(fd, &st) == 0 && (st.st_mode & S_IFMT) == type && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
    *mode = st.st_mode;
    return ok;
}

int OpenDirectory(const std::string &path)
{
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        Report("cannot create lock directory %s (errno %d)", path, errno);
        return -1;
    }
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        Report("cannot open lock directory %s (errno %d)", path, errno);
        return -1;
    }
    mode_t mode = 0;
    if (!IsPrivate(fd, S_IFDIR, &mode)) {
        Report("lock directory %s refused: owner or mode not private (mode %o)", path, int(mode & 07777));
        close(fd);
        return -1;
    }
    return fd;
}

// File name of a mutex name: safe characters kept, the rest escaped; long names hashed.
std::string FileNameFor(const std::wstring &name)
{
    std::string out;
    uint64_t hash = 1469598103934665603ull;
    for (wchar_t c : name) {
        hash = (hash ^ uint32_t(c)) * 1099511628211ull;
        if ((c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') || c == L'_' ||
            c == L'-') {
            out.push_back(char(c));
        } else {
            char esc[16];
            std::snprintf(esc, sizeof(esc), "%%%X.", unsigned(c));
            out += esc;
        }
    }
    if (out.size() > 180) {
        char tail[24];
        std::snprintf(tail, sizeof(tail), "~%016llX", static_cast<unsigned long long>(hash));
        out.resize(150);
        out += tail;
    }
    return out + ".lock";
}

int OpenLockFile(const std::string &dir, const std::string &file, bool *existsElsewhere, bool create = true)
{
    int dfd = OpenDirectory(dir);
    if (dfd < 0) return -1;
    int fd = openat(dfd, file.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
    int err = errno;
    close(dfd);
    if (fd < 0) {
        if (create || err != ENOENT) Report("cannot open lock file in %s (errno %d)", dir, err);
        errno = err;
        return -1;
    }
    mode_t mode = 0;
    if (!IsPrivate(fd, S_IFREG, &mode)) {
        Report("lock file in %s refused: owner or mode not private (mode %o)", dir, int(mode & 07777));
        close(fd);
        return -1;
    }
    // A shared byte-range lock marks "a process has this mutex open", so a creator can tell
    // whether the object already existed (ERROR_ALREADY_EXISTS) as on Windows.
    struct flock probe {
    };
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    probe.l_len = 1;
    if (existsElsewhere) *existsElsewhere = fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    struct flock mark {
    };
    mark.l_type = F_RDLCK;
    mark.l_whence = SEEK_SET;
    mark.l_start = 0;
    mark.l_len = 1;
    fcntl(fd, F_SETLK, &mark);
    return fd;
}

bool ThreadAlive(pid_t tid)
{
    return syscall(SYS_tgkill, getpid(), tid, 0) == 0 || errno != ESRCH;
}

class NamedLock : public KObject
{
  public:
    NamedLock(std::string dir, std::string file, int fd)
        : m_dir(std::move(dir)), m_file(std::move(file)), m_fd(fd), m_pid(getpid())
    {
    }
    ~NamedLock() override
    {
        if (m_fd >= 0) close(m_fd);
    }

    // Called with the handle-table lock held.
    bool TryAcquire(DWORD tid, bool *abandoned) override
    {
        AdoptAfterFork();
        if (m_count > 0) {
            if (m_owner == tid) {
                ++m_count;
                return true;
            }
            // An owner thread that ended without releasing leaves the mutex abandoned: the
            // process still holds the file lock, so the next waiter takes both over.
            if (!ThreadAlive(m_ownerKernelTid)) {
                m_owner = tid;
                m_ownerKernelTid = pid_t(syscall(SYS_gettid));
                m_count = 1;
                if (abandoned) *abandoned = true;
                return true;
            }
            return false;
        }
        if (m_fd < 0 || flock(m_fd, LOCK_EX | LOCK_NB) != 0) return false;
        m_owner = tid;
        // The kernel's id, for the liveness check (the cached id is stale in a forked child).
        m_ownerKernelTid = pid_t(syscall(SYS_gettid));
        m_count = 1;
        return true;
    }
    bool NeedsPolling() const override { return true; }

    BOOL Release(DWORD tid)
    {
        AdoptAfterFork();
        if (m_count == 0 || m_owner != tid) return FALSE;
        if (--m_count == 0) {
            m_owner = 0;
            flock(m_fd, LOCK_UN);
        }
        return TRUE;
    }

  private:
    // A forked child shares the parent's open file description, and with it the parent's
    // flock: it must open the file anew and start unowned.
    void AdoptAfterFork()
    {
        if (m_pid == getpid()) return;
        m_pid = getpid();
        m_owner = 0;
        m_count = 0;
        if (m_fd >= 0) close(m_fd);
        m_fd = OpenLockFile(m_dir, m_file, nullptr);
    }

    std::string m_dir;
    std::string m_file;
    int m_fd;
    pid_t m_pid;
    DWORD m_owner = 0;
    pid_t m_ownerKernelTid = 0;
    LONG m_count = 0;
};

std::mutex g_namesLock;
std::unordered_map<std::wstring, std::weak_ptr<NamedLock>> &Names()
{
    static auto *names = new std::unordered_map<std::wstring, std::weak_ptr<NamedLock>>();
    return *names;
}

} // namespace

std::string NamedMutexDirectory()
{
    return ResolveDirectory();
}

HANDLE CreateNamedMutex(LPCWSTR name, BOOL initialOwner)
{
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    std::shared_ptr<NamedLock> lock;
    bool existed = false;
    {
        std::lock_guard guard(g_namesLock);
        auto &slot = Names()[name];
        lock = slot.lock();
        existed = lock != nullptr;
        if (!lock) {
            std::string dir = ResolveDirectory();
            std::string file = FileNameFor(name);
            int fd = OpenLockFile(dir, file, &existed);
            if (fd < 0) {
                Names().erase(name);
                SetLastError(ERROR_ACCESS_DENIED);
                return nullptr;
            }
            lock = std::make_shared<NamedLock>(std::move(dir), std::move(file), fd);
            slot = lock;
        }
    }
    if (initialOwner) {
        bool abandoned = false;
        RunLocked([&] { lock->TryAcquire(GetCurrentThreadId(), &abandoned); });
    }
    HANDLE h = InsertHandle(lock);
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

HANDLE OpenNamedMutex(LPCWSTR name)
{
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    std::shared_ptr<NamedLock> lock;
    {
        std::lock_guard guard(g_namesLock);
        auto it = Names().find(name);
        if (it != Names().end()) lock = it->second.lock();
        if (!lock) {
            // Another process must have it open: a file left behind names no object.
            std::string dir = ResolveDirectory();
            std::string file = FileNameFor(name);
            bool elsewhere = false;
            int fd = OpenLockFile(dir, file, &elsewhere, false);
            if (fd < 0 || !elsewhere) {
                DWORD error = fd < 0 && errno != ENOENT ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
                if (fd >= 0) close(fd);
                SetLastError(error);
                return nullptr;
            }
            lock = std::make_shared<NamedLock>(std::move(dir), std::move(file), fd);
            Names()[name] = lock;
        }
    }
    HANDLE h = InsertHandle(lock);
    SetLastError(ERROR_SUCCESS);
    return h;
}

int ReleaseNamedMutex(HANDLE h)
{
    auto lock = std::dynamic_pointer_cast<NamedLock>(LookupHandle(h));
    if (!lock) return -1;
    BOOL ok = FALSE;
    RunLocked([&] { ok = lock->Release(GetCurrentThreadId()); });
    if (!ok) SetLastError(ERROR_NOT_OWNER);
    return ok;
}

} // namespace platform

HANDLE OpenMutexW(DWORD, BOOL, LPCWSTR name)
{
    return platform::OpenNamedMutex(name);
}
