#include "output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <platform/besidefile.h>

using platform::FolderOf;
using platform::ReplaceRefused;
using platform::ResolveLinks;

namespace
{

// errno of why `folder` takes no new files, 0 when it does.
int FolderRefused(const std::string &folder)
{
    struct stat info {
    };
    if (stat(folder.c_str(), &info) != 0) return errno;
    if (!S_ISDIR(info.st_mode)) return ENOTDIR;
    return access(folder.c_str(), W_OK | X_OK) != 0 ? errno : 0;
}

constexpr const char *kRenamed = "camhost writes a new file beside it and renames it into its place";

int64_t MonotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

} // namespace

COutputFile::~COutputFile()
{
    Discard();
}

bool COutputFile::CanOpen(const std::string &path, std::string *error)
{
    if (path == "-") return true;
    const std::string target = ResolveLinks(path);
    struct stat info {
    };
    int code = 0;
    if (stat(target.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            code = EISDIR;
        } else if (!S_ISREG(info.st_mode)) {
            if (access(target.c_str(), W_OK) != 0) code = errno; // a FIFO or a device: written as it is
        } else if (access(target.c_str(), W_OK) != 0) {
            code = errno;
        } else if (!(info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH))) {
            // Root may write any file, but one whose mode lets nobody write it is kept as the
            // other users find it: refused for everyone alike.
            *error = path + ": " + std::strerror(EACCES) + " (the file is read-only; camhost does not replace it, " +
                     "not even as root)";
            return false;
        } else {
            // The new capture is written beside it and renamed into its place.
            const std::string folder = FolderOf(target);
            if (const int refused = FolderRefused(folder)) {
                *error = path + ": the folder " + folder + " takes no new files: " + std::strerror(refused) +
                         " (camhost writes a new file beside the old one and renames it into its place)";
                return false;
            }
            if (const std::string why = ReplaceRefused(target, &info, kRenamed); !why.empty()) {
                *error = path + ": " + std::strerror(EPERM) + " (" + why + ")";
                return false;
            }
        }
    } else if (errno != ENOENT) {
        code = errno;
    } else {
        // A new file.
        const std::string folder = FolderOf(target);
        code = FolderRefused(folder);
        if (const std::string why = code ? "" : ReplaceRefused(target, nullptr, kRenamed); !why.empty()) {
            *error = path + ": " + std::strerror(EPERM) + " (" + why + ")";
            return false;
        }
    }
    if (code) *error = path + ": " + std::strerror(code);
    return code == 0;
}

std::string COutputFile::PartialName(const std::string &target, int attempt)
{
    return platform::PartialNameBeside(target, "camhost", attempt);
}

bool COutputFile::Open(const std::string &path, std::string *error)
{
    Discard();
    m_interrupted = false;
    m_stopSeenNs = -1;
    m_written = 0;
    m_partial.clear();
    if (path == "-") {
        m_fd = STDOUT_FILENO;
        m_ownsFd = false;
        m_direct = true;
        m_target.clear();
    } else {
        m_ownsFd = true;
        m_target = ResolveLinks(path);
        struct stat info {
        };
        const bool exists = stat(m_target.c_str(), &info) == 0;
        if (exists && S_ISFIFO(info.st_mode)) {
            m_direct = true;
            if (!OpenFifo(path, error)) return false;
        } else if (exists && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
            // A device: written as it is, never replaced.
            m_direct = true;
            m_fd = open(m_target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
            if (m_fd < 0) {
                *error = path + ": cannot open: " + std::strerror(errno);
                return false;
            }
        } else {
            m_direct = false;
            for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
                m_partial = PartialName(m_target, attempt);
                m_fd = open(m_partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
                if (m_fd < 0 && errno != EEXIST) break;
            }
            if (m_fd < 0) {
                *error = path + ": cannot create " + m_partial + " beside it: " + std::strerror(errno);
                m_partial.clear();
                return false;
            }
            // The new capture takes the old one's place as the old one was: its permissions, and
            // its owner when camhost may give it (as root).
            if (exists && S_ISREG(info.st_mode)) {
                // The mode first, while the file is still this user's: root without CAP_FOWNER could
                // not change it once given away.
                fchmod(m_fd, info.st_mode & 0777);
                if (geteuid() == 0 && fchown(m_fd, info.st_uid, info.st_gid) != 0) {
                    // Kept as root's: the file is whole all the same.
                }
            }
        }
    }
    struct stat opened {
    };
    const bool known = fstat(m_fd, &opened) == 0;
    m_fifo = known && S_ISFIFO(opened.st_mode);
    m_waits = known && (S_ISFIFO(opened.st_mode) || S_ISSOCK(opened.st_mode) || S_ISCHR(opened.st_mode));
    const int flags = fcntl(m_fd, F_GETFL);
    m_nonblocking = flags >= 0 && (flags & O_NONBLOCK);
    return true;
}

bool COutputFile::OpenFifo(const std::string &path, std::string *error)
{
    // Opened without waiting: with no reader yet the open answers ENXIO, and camhost looks again
    // every 50 ms until a reader opens it, or until a stop.
    for (;;) {
        m_fd = open(m_target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd >= 0) return true;
        if (errno == EINTR) continue;
        if (errno != ENXIO) {
            *error = path + ": cannot open: " + std::strerror(errno);
            return false;
        }
        if (Stopping()) {
            m_interrupted = true;
            *error = path + ": no reader opened the FIFO before the stop";
            return false;
        }
        pollfd wake{m_wakeFd, POLLIN, 0};
        if (poll(&wake, m_wakeFd >= 0 ? 1 : 0, 50) < 0 && errno != EINTR) {
            *error = path + ": cannot wait for a reader: " + std::strerror(errno);
            return false;
        }
    }
}

bool COutputFile::WaitWritable()
{
    for (;;) {
        int timeout = -1;
        if (Stopping()) {
            if (m_stopSeenNs < 0) m_stopSeenNs = MonotonicMs();
            timeout = int(std::max<int64_t>(0, m_stopSeenNs + kStopGraceMs - MonotonicMs()));
        }
        pollfd p[2] = {{m_fd, POLLOUT, 0}, {m_wakeFd, POLLIN, 0}};
        const nfds_t count = timeout < 0 && m_wakeFd >= 0 ? 2 : 1;
        const int n = poll(p, count, timeout);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        // Writable, or an error the write itself tells (a FIFO whose reader left).
        if (p[0].revents) return true;
        if (n == 0 && timeout >= 0) {
            // The reader took nothing since the stop: the frame ends here.
            m_interrupted = true;
            errno = EINTR;
            return false;
        }
        // The wake descriptor: a stop came; from now on the wait is bounded.
    }
}

bool COutputFile::Write(const void *data, size_t size)
{
    if (m_fd < 0) {
        errno = EBADF;
        return false;
    }
    const auto *at = static_cast<const uint8_t *>(data);
    // A descriptor that blocks takes at most PIPE_BUF bytes after poll said it takes some, so the
    // write itself never waits.
    const bool chunked = m_waits && !m_nonblocking;
    while (size > 0) {
        if (chunked && !WaitWritable()) return false;
        const ssize_t n = write(m_fd, at, chunked ? std::min<size_t>(size, PIPE_BUF) : size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && m_waits) {
            if (!WaitWritable()) return false;
            continue;
        }
        if (n <= 0) {
            if (n == 0) errno = 0;
            return false;
        }
        at += n;
        size -= size_t(n);
        m_written += uint64_t(n);
    }
    return true;
}

bool COutputFile::CutBack(uint64_t bytes)
{
    if (m_direct || m_fd < 0) return true;
    return ftruncate(m_fd, off_t(bytes)) == 0;
}

bool COutputFile::Commit(std::string *error)
{
    if (m_fd < 0) return true;
    const std::string name = m_direct && !m_ownsFd ? "standard output" : m_target;
    if (m_direct) {
        const bool closed = !m_ownsFd || close(m_fd) == 0;
        const int code = errno;
        m_fd = -1;
        if (!closed) *error = name + ": cannot write: " + std::strerror(code);
        return closed;
    }
    // On the disk before it takes the old file's place: a crash after the rename finds the new
    // capture whole.
    int code = fsync(m_fd) == 0 ? 0 : errno;
    if (close(m_fd) != 0 && code == 0) code = errno;
    m_fd = -1;
    if (code) {
        unlink(m_partial.c_str());
        m_partial.clear();
        *error = name + ": cannot write: " + std::strerror(code);
        return false;
    }
    if (rename(m_partial.c_str(), m_target.c_str()) != 0) {
        *error =
            name + ": cannot put the new file in its place: " + std::strerror(errno) + "; it is left as " + m_partial;
        m_partial.clear();
        return false;
    }
    m_partial.clear();
    return true;
}

void COutputFile::Discard()
{
    if (m_fd >= 0 && m_ownsFd) close(m_fd);
    m_fd = -1;
    if (!m_partial.empty()) unlink(m_partial.c_str());
    m_partial.clear();
}
