#include "export_target.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <platform/besidefile.h>

#include "camreg_common.h"

using platform::FolderOf;
using platform::ResolveLinks;

namespace camreg
{
namespace
{

// Writes all of `text`; the bytes that went in, with errno set when that is fewer.
size_t WriteAll(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            break;
        }
        done += size_t(n);
    }
    return done;
}

// The signals that end camreg wait while the file beside the target exists: they take effect once
// it is renamed or removed, so none leaves it behind.
class HeldSignals
{
  public:
    HeldSignals()
    {
        sigset_t held;
        sigemptyset(&held);
        for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
            sigaddset(&held, s);
        pthread_sigmask(SIG_BLOCK, &held, &m_before);
    }
    ~HeldSignals() { pthread_sigmask(SIG_SETMASK, &m_before, nullptr); }
    HeldSignals(const HeldSignals &) = delete;
    HeldSignals &operator=(const HeldSignals &) = delete;

  private:
    sigset_t m_before;
};

// A FIFO whose reader leaves is a write error with its reason, not a silent end by SIGPIPE.
class IgnoredSigpipe
{
  public:
    IgnoredSigpipe()
    {
        struct sigaction ignore {
        };
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &m_before);
    }
    ~IgnoredSigpipe() { sigaction(SIGPIPE, &m_before, nullptr); }
    IgnoredSigpipe(const IgnoredSigpipe &) = delete;
    IgnoredSigpipe &operator=(const IgnoredSigpipe &) = delete;

  private:
    struct sigaction m_before {
    };
};

} // namespace

ExportTarget::ExportTarget(const std::string &path) : m_path(path)
{
    struct stat info {
    };
    if (stat(path.c_str(), &info) != 0) {
        if (errno != ENOENT) Fail("Cannot write " + path + ": " + strerror(errno) + ".");
        m_target = ResolveLinks(path); // a new file, or one a link names
        FailIfNotReplaceable(nullptr);
        return;
    }
    if (S_ISDIR(info.st_mode)) Fail("Cannot write " + path + ": " + strerror(EISDIR) + ".");
    m_exists = true;
    m_direct = !S_ISREG(info.st_mode);
    m_target = m_direct ? path : ResolveLinks(path);
    m_mode = info.st_mode;
    m_uid = info.st_uid;
    m_gid = info.st_gid;
    // Renaming over it would replace a file this user may not write: refused as writing it is.
    if (!m_direct && faccessat(AT_FDCWD, m_target.c_str(), W_OK, AT_EACCESS) != 0)
        Fail("Cannot write " + path + ": " + strerror(errno) + ".");
    if (!m_direct) FailIfNotReplaceable(&info);
}

void ExportTarget::FailIfNotReplaceable(const struct stat *info) const
{
    // Found before a byte is written: the rename at the end would be refused.
    const std::string why =
        platform::ReplaceRefused(m_target, info, "camreg writes the export beside it and renames it into its place");
    if (!why.empty()) Fail("Cannot write " + m_path + ": " + strerror(EPERM) + " (" + why + ").");
}

std::string ExportTarget::PartialName(const std::string &target, int attempt)
{
    return platform::PartialNameBeside(target, "camreg", attempt);
}

void ExportTarget::Put(const std::string &text) const
{
    if (m_direct)
        PutDirect(text);
    else
        PutBeside(text);
}

void ExportTarget::PutDirect(const std::string &text) const
{
    const IgnoredSigpipe quiet;
    const int fd = open(m_target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) Fail("Cannot write " + m_path + ": " + strerror(errno) + ".");
    const size_t done = WriteAll(fd, text);
    int code = done < text.size() ? errno : 0;
    if (close(fd) != 0 && code == 0) code = errno;
    if (code)
        Fail("Cannot write " + m_path + ": " + strerror(code) + " (" + std::to_string(done) + " of " +
             std::to_string(text.size()) + " bytes went in).");
}

void ExportTarget::PutBeside(const std::string &text) const
{
    const std::string kept = m_exists ? "; " + m_path + " is as it was." : "; nothing written.";
    const HeldSignals held;
    std::string partial;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        partial = PartialName(m_target, attempt);
        fd = open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        // Only where a file is replaced does the name of the one beside it tell the user more.
        if (!m_exists) Fail("Cannot write " + m_path + ": " + strerror(errno) + kept);
        Fail("Cannot write " + m_path + ": cannot make " + partial + " beside it: " + strerror(errno) + kept);
    }
    if (m_exists) {
        // The new file takes the old one's place as it was; root may also give it the old owner.
        if (fchown(fd, geteuid() == 0 ? m_uid : uid_t(-1), m_gid) != 0) {
            // Kept in this user's group: the file is whole all the same.
        }
        fchmod(fd, m_mode & 0777);
    }
    const size_t done = WriteAll(fd, text);
    int code = done < text.size() ? errno : 0;
    // On the disk before it takes the old file's place: a crash after the rename finds it whole.
    if (code == 0 && fsync(fd) != 0) code = errno;
    if (close(fd) != 0 && code == 0) code = errno;
    if (code) {
        unlink(partial.c_str());
        Fail("Cannot write " + m_path + ": " + strerror(code) + kept);
    }
    if (rename(partial.c_str(), m_target.c_str()) != 0) {
        code = errno;
        unlink(partial.c_str());
        Fail("Cannot put the export in place of " + m_path + ": " + strerror(code) + kept);
    }
}

} // namespace camreg
