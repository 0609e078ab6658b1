// Store failures in words: the error code says little (a folder, a missing folder and a file
// nobody may open all answer ERROR_CANTOPEN), so the file system is asked what is wrong.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <platform/printable.h>
#include <platform/registry.h>

#include "registry/store.h"

namespace platform
{
namespace
{

std::string FolderOf(const std::string &path)
{
    const size_t cut = path.find_last_of('/');
    if (cut == std::string::npos) return ".";
    return cut == 0 ? "/" : path.substr(0, cut);
}

// Why this user cannot write `path`, or empty when it can.
std::string WriteRefusal(const std::string &path, int mode)
{
    if (access(path.c_str(), mode) == 0) return {};
    return errno == EROFS ? "it is on a read-only file system" : std::strerror(errno);
}

// The file system's side of the failure, or empty when it shows nothing wrong.
std::string FileSystemProblem(LONG error, const std::string &path, const std::string &renamer)
{
    const std::string folder = FolderOf(path);
    struct stat st {
    };
    if (stat(folder.c_str(), &st) != 0)
        return "its folder " + Printable(folder) +
               " does not exist: create the folder first, or name a store in an "
               "existing folder with " +
               renamer;
    if (!S_ISDIR(st.st_mode))
        return Printable(folder) + " is not a folder: name a store in an existing folder with " + renamer;
    const bool exists = stat(path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode))
        return "this is a folder, not a store file: name a file in it (for example " + Printable(path) +
               "/registry.db) with " + renamer;
    if (exists && !S_ISREG(st.st_mode)) return "this is not a regular file: name a store file with " + renamer;
    if (error == ERROR_BADDB)
        return "this file is not a registry store, or it is damaged (it was left untouched): move it aside, and a new "
               "store is made in its place, or restore it from a backup";
    if (std::string why = exists ? WriteRefusal(path, R_OK | W_OK) : std::string(); !why.empty())
        return "this user cannot write the file (" + why +
               "): make it writable for this user, run as its owner, or "
               "name another store with " +
               renamer;
    // The journal files live beside the store.
    if (std::string why = WriteRefusal(folder, W_OK | X_OK); !why.empty())
        return "this user cannot write its folder " + Printable(folder) + " (" + why +
               "), where the store keeps its journal: make the folder writable for this user, or name a store "
               "elsewhere with " +
               renamer;
    return {};
}

} // namespace

std::string RegistryStoreProblem(LONG error, const std::string &renamer)
{
    switch (error) {
    case ERROR_CANTOPEN:
    case ERROR_BADDB:
    case ERROR_ACCESS_DENIED:
    case ERROR_DISK_FULL:
    case ERROR_REGISTRY_IO_FAILED:
    case ERROR_OUTOFMEMORY:
        break;
    default:
        return {};
    }
    const std::string path = GetRegistryPath();
    std::string problem = FileSystemProblem(error, path, renamer);
    if (problem.empty()) {
        switch (error) {
        case ERROR_ACCESS_DENIED:
            return {}; // the store is usable: a key refused the access
        case ERROR_DISK_FULL:
            problem = "the disk holding it is full: free some space";
            break;
        case ERROR_OUTOFMEMORY:
            problem = "out of memory while using it";
            break;
        case ERROR_REGISTRY_IO_FAILED:
            // A file-size limit (ulimit -f) fails a write as a failing disk does; only errno tells them apart.
            if (reg::LastFileError() == EFBIG)
                problem = "writing it failed (the file-size limit was reached): raise the limit (ulimit -f), or name "
                          "another store with " +
                          renamer;
            else
                problem = "reading or writing it failed (an I/O error): check the disk, or name another store with " +
                          renamer;
            break;
        default:
            problem = "it cannot be opened: check the file, or name another store with " + renamer;
            break;
        }
    }
    return "registry store " + Printable(path) + ": " + problem;
}

} // namespace platform
