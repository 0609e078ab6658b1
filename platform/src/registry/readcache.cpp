#include "registry/readcache.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace platform::reg
{

namespace
{

constexpr uint32_t kMagic = 0x43434C43; // "CLCC"
constexpr uint32_t kVersion = 1;
constexpr size_t kFileBytes = 64;
constexpr size_t kMaxEntries = 4096;

std::string CacheKey(int64_t key, const std::string &fold)
{
    std::string k;
    k.reserve(sizeof(key) + fold.size());
    k.append(reinterpret_cast<const char *>(&key), sizeof(key));
    k.append(fold);
    return k;
}

// Opens the counter file without following links: a new one gets the database file's mode, so
// every process that may write the store may also bump its counter.
int OpenCounterFile(const std::string &path, mode_t mode)
{
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
        fchmod(fd, mode); // not narrowed by the umask, as the database's own side files
        return fd;
    }
    if (errno != EEXIST) return -1;
    return open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
}

} // namespace

struct ReadCache::Shared {
    uint32_t magic;
    uint32_t version;
    uint64_t count;      // bumped twice per committed write
    uint32_t pendingPid; // the writer between its two bumps, 0 when none
    uint32_t reserved[11];
};

ReadCache::ReadCache()
{
    static_assert(sizeof(Shared) == kFileBytes);
}

ReadCache::~ReadCache()
{
    Detach();
}

int ReadCache::Attach(const std::string &dbPath)
{
    Detach();
    struct stat db {
    };
    if (stat(dbPath.c_str(), &db) != 0) return 0;
    // A process that cannot write the counter caches nothing.
    int fd = OpenCounterFile(dbPath + "-changes", db.st_mode & 0666);
    if (fd < 0) return 0;
    struct stat st {
    };
    void *map = MAP_FAILED;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // A page written through the map that the disk has no room for kills the process (SIGBUS):
        // the bytes are reserved first, also in a file that is long enough but sparse.
        m_reserveError = posix_fallocate(fd, 0, kFileBytes);
        if (m_reserveError == 0) map = mmap(nullptr, kFileBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    close(fd);
    if (map == MAP_FAILED) return m_reserveError;
    auto *shared = static_cast<Shared *>(map);
    uint32_t magic = 0;
    std::atomic_ref<uint32_t>(shared->magic).compare_exchange_strong(magic, kMagic);
    if ((magic != 0 && magic != kMagic) || (shared->version != 0 && shared->version != kVersion)) {
        munmap(map, kFileBytes); // not our counter: work without one
        return 0;
    }
    shared->version = kVersion;
    m_shared = shared;
    m_entries.clear();
    m_filledAt = Count();
    return 0;
}

void ReadCache::Detach()
{
    if (m_shared) munmap(m_shared, kFileBytes);
    m_shared = nullptr;
    m_reserveError = 0;
    m_entries.clear();
}

uint64_t ReadCache::Count() const
{
    return std::atomic_ref<uint64_t>(m_shared->count).load();
}

void ReadCache::ClearDeadWriter(pid_t writer)
{
    if (kill(writer, 0) == 0 || errno != ESRCH) return;
    uint32_t expected = uint32_t(writer);
    // The dead writer may have committed without its second bump: move the counter for it.
    if (std::atomic_ref<uint32_t>(m_shared->pendingPid).compare_exchange_strong(expected, 0))
        std::atomic_ref<uint64_t>(m_shared->count).fetch_add(1);
}

ReadCache::Stamp ReadCache::Before()
{
    if (!m_shared) return {};
    Stamp s;
    s.count = Count();
    const uint32_t pending = std::atomic_ref<uint32_t>(m_shared->pendingPid).load();
    s.cacheable = pending == 0;
    if (pending != 0) ClearDeadWriter(pid_t(pending));
    return s;
}

bool ReadCache::Find(int64_t key, const std::string &fold, LONG *result, Value *value)
{
    if (!m_shared) return false;
    const uint64_t now = Count();
    if (now != m_filledAt) {
        m_entries.clear();
        m_filledAt = now;
        return false;
    }
    auto it = m_entries.find(CacheKey(key, fold));
    if (it == m_entries.end()) return false;
    *result = it->second.result;
    if (it->second.result == ERROR_SUCCESS) *value = it->second.value;
    return true;
}

void ReadCache::Keep(const Stamp &before, int64_t key, const std::string &fold, LONG result, const Value &value)
{
    if (!m_shared || !before.cacheable || Count() != before.count) return;
    if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND) return;
    if (m_filledAt != before.count || m_entries.size() >= kMaxEntries) {
        m_entries.clear();
        m_filledAt = before.count;
    }
    m_entries[CacheKey(key, fold)] = Entry{result, result == ERROR_SUCCESS ? value : Value{}};
}

void ReadCache::BeginCommit()
{
    if (!m_shared) return;
    std::atomic_ref<uint32_t>(m_shared->pendingPid).store(uint32_t(getpid()));
    std::atomic_ref<uint64_t>(m_shared->count).fetch_add(1);
}

void ReadCache::EndCommit()
{
    if (!m_shared) return;
    std::atomic_ref<uint64_t>(m_shared->count).fetch_add(1);
    uint32_t self = uint32_t(getpid());
    std::atomic_ref<uint32_t>(m_shared->pendingPid).compare_exchange_strong(self, 0);
}

} // namespace platform::reg
