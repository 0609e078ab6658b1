#include <platform/besidefile.h>

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform
{

std::string FolderOf(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string ResolveLinks(const std::string &path)
{
    std::string at = path;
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
    std::string suffix = "." + std::string(program) + "-" + std::to_string(getpid());
    if (attempt > 0) suffix += "-" + std::to_string(attempt + 1);
    suffix += ".partial";
    // A long name is cut so that the whole still fits a file name.
    constexpr size_t kNameMax = NAME_MAX;
    if (name.size() + suffix.size() > kNameMax) name.resize(kNameMax - suffix.size());
    return folder + name + suffix;
}

} // namespace platform
