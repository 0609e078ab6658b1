// Where export puts its file without ever spoiling what was there. A regular file, or a new one,
// is written whole beside its target, in the same folder, as TARGET.camreg-PID.partial: flushed to
// the disk, then renamed into the target's place, where it keeps the old file's permission bits
// (and its group when this user is in it, its owner as root). A failed write removes it, and the
// old file stays byte for byte. A link is followed: the file it names is the target, and the link
// stays. A FIFO or a device is written directly.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace camreg
{

class ExportTarget
{
  public:
    // Looks at `path` without touching it; fails (Failure) for a folder, a file this user may not
    // write or replace (append-only, or another user's in a folder with the sticky bit), or a path
    // that cannot be looked at.
    explicit ExportTarget(const std::string &path);

    // Something is there already (a file, a FIFO or a device).
    bool Exists() const { return m_exists; }
    // Writes all of `text`; fails (Failure) with the reason, and what was at the path is as it
    // was (a FIFO or a device has taken what went in, which the reason counts).
    void Put(const std::string &text) const;

    // The name the file takes while it is written ("/d/x.reg.camreg-PID.partial").
    static std::string PartialName(const std::string &target, int attempt);

  private:
    // Fails when the file beside the target could not be renamed onto it (platform::ReplaceRefused);
    // `info` is the target's, null for a new file.
    void FailIfNotReplaceable(const struct stat *info) const;
    void PutDirect(const std::string &text) const;
    void PutBeside(const std::string &text) const;

    std::string m_path;   // as given, for messages
    std::string m_target; // the file the links lead to
    bool m_exists = false;
    bool m_direct = false; // a FIFO or a device
    mode_t m_mode = 0;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
};

} // namespace camreg
