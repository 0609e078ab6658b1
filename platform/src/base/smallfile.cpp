/*
 * Reads a whole file into *text when it is a regular file of at most maxBytes, answering an empty
 * string on success or a readable reason otherwise. On any failure *text is left empty, and
 * *missing, when given, tells whether the file did not exist.
 */
#include <platform/smallfile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace platform
{

std::string ReadSmallFile(const std::string &path, size_t maxBytes, std::string *text, bool *missing)
{
    text->clear();
    // O_NONBLOCK keeps the open from blocking on a FIFO, which the checks below then refuse as not
    // regular.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (missing) *missing = fd < 0 && errno == ENOENT;
    if (fd < 0) return std::strerror(errno);
    // Shown in whole KiB, rounded down: a limit of 65536 reads as 64 KiB.
    const std::string tooLarge = "it is larger than " + std::to_string(maxBytes / 1024) + " KiB";
    struct stat st {
    };
    std::string problem;
    if (fstat(fd, &st) != 0)
        problem = std::strerror(errno);
    else if (S_ISDIR(st.st_mode))
        problem = "it is a folder, not a file";
    else if (!S_ISREG(st.st_mode))
        problem = "it is not a regular file";
    else if (uint64_t(st.st_size) > maxBytes)
        problem = tooLarge;
    // The size may change while it is read: the limit holds for what is read too.
    for (char buf[16384]; problem.empty();) {
        const ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) problem = std::strerror(errno);
        if (n <= 0) break;
        text->append(buf, size_t(n));
        if (text->size() > maxBytes) problem = tooLarge;
    }
    close(fd);
    if (!problem.empty()) text->clear();
    return problem;
}

} // namespace platform
