/*
 * Helpers for writing a file next to another one: finding a path's folder, following symbolic
 * links to their end, naming a temporary file beside the target, and explaining why replacing the
 * target would be refused. The refusal check reads statx attributes, compares owners under a
 * sticky-bit folder, and checks CAP_FOWNER with the user namespace's id maps. It returns an empty
 * string when it finds no reason, else a sentence ending with the caller's `how`.
 */
#include <platform/besidefile.h>

#include <fcntl.h>
#include <limits.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace platform
{
namespace
{

// The file attributes (STATX_ATTR_*) the file system reports for `path`, 0 when it reports none.
uint64_t Attributes(const std::string &path)
{
    struct statx info {
    };
    // A failed statx, such as for a missing path, counts as no attributes. Masking with
    // stx_attributes_mask drops bits the file system does not support.
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS, &info) != 0) return 0;
    return info.stx_attributes & info.stx_attributes_mask;
}

bool HoldsCapFowner()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    return data[CAP_TO_INDEX(CAP_FOWNER)].effective & CAP_TO_MASK(CAP_FOWNER);
}

// Whether `id` (as this process sees it) is mapped in its user namespace; `map` is
// /proc/self/uid_map or gid_map. Without the file (no user namespaces) every id is.
bool IdMapped(const char *map, unsigned id)
{
    FILE *f = std::fopen(map, "r");
    if (!f) return true;
    bool mapped = false;
    for (unsigned long inside = 0, outside = 0, count = 0;
         !mapped && std::fscanf(f, "%lu %lu %lu", &inside, &outside, &count) == 3;)
        mapped = id >= inside && id - inside < count;
    std::fclose(f);
    return mapped;
}

std::string UserName(uid_t uid)
{
    passwd entry{}, *found = nullptr;
    char buffer[1024];
    // A failed lookup, or an entry too large for the 1024-byte buffer, gives "uid" and the number
    // instead of a name.
    if (getpwuid_r(uid, &entry, buffer, sizeof(buffer), &found) == 0 && found) return found->pw_name;
    return "uid " + std::to_string(uid);
}

} // namespace

std::string FolderOf(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    // For example, a.txt gives ".", /a gives "/", and x/y/z gives x/y.
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string ResolveLinks(const std::string &path)
{
    std::string at = path;
    // At most 40 links are followed, and a relative link is joined to its own folder. A missing
    // path or unreadable link stops the walk at the last path reached, which need not exist.
    for (int hop = 0; hop < 40; ++hop) {
        struct stat info {
        };
        if (lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return at;
        char link[PATH_MAX];
        const ssize_t n = readlink(at.c_str(), link, sizeof(link) - 1);
        if (n <= 0) return at;
        const std::string to(link, size_t(n));
        at = to[0] == '/' ? to : FolderOf(at) + "/" + to;
    }
    return at;
}

std::string PartialNameBeside(const std::string &target, const char *program, int attempt)
{
    const size_t slash = target.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    // With target /d/data.bin, program cam and pid 42, attempt 0 gives /d/data.bin.cam-42.partial
    // and attempt 2 gives /d/data.bin.cam-42-3.partial. Only the name is cut, so the suffix always
    // survives.
    std::string suffix = "." + std::string(program) + "-" + std::to_string(getpid());
    if (attempt > 0) suffix += "-" + std::to_string(attempt + 1);
    suffix += ".partial";
    // A long name is cut so that the whole still fits a file name.
    constexpr size_t kNameMax = NAME_MAX;
    if (name.size() + suffix.size() > kNameMax) name.resize(kNameMax - suffix.size());
    return folder + name + suffix;
}

std::string ReplaceRefused(const std::string &target, const struct stat *info, const std::string &how)
{
    // A null info means the target does not exist yet.
    if (info && (Attributes(target) & STATX_ATTR_APPEND))
        return "the file is append-only (chattr +a): it cannot be replaced, and " + how;
    // A new file is renamed out of its own name in that folder all the same.
    const std::string folder = FolderOf(target);
    struct stat dir {
    };
    if (stat(folder.c_str(), &dir) != 0) return "";
    if (Attributes(folder) & STATX_ATTR_APPEND)
        return "the folder " + folder + " is append-only (chattr +a): no name in it can be replaced or renamed, and " +
               how;
    // The sticky bit limits only an existing file. Its owner or the folder's owner may replace it,
    // and so may a CAP_FOWNER holder when the file's uid and gid are mapped in the user namespace.
    if (!info || !(dir.st_mode & S_ISVTX)) return "";
    const uid_t me = geteuid();
    if (info->st_uid == me || dir.st_uid == me) return "";
    if (HoldsCapFowner() && IdMapped("/proc/self/uid_map", info->st_uid) &&
        IdMapped("/proc/self/gid_map", info->st_gid))
        return "";
    return "the file belongs to another user, " + UserName(info->st_uid) + ", in " + folder +
           ", a folder with the sticky bit: there only the file's owner or the folder's owner may replace it, and " +
           how;
}

} // namespace platform
