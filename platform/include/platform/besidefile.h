// Paths of a file written beside the one it replaces and renamed into its place, as the programs
// that write a user's file do: a failed write then leaves what was there.
#pragma once

#include <sys/stat.h>

#include <string>

namespace platform
{

// The folder of `path` as open() would see it: "." for a bare name.
std::string FolderOf(const std::string &path);
// The file `path` names once every link is followed (it need not exist). A link loop, or a link
// that cannot be read, stops the walk: the open that follows says what is wrong.
std::string ResolveLinks(const std::string &path);
// The name a file written for `target` by `program` takes while it is written
// ("/d/x.y4m.camhost-PID.partial"; attempt n > 0 adds "-n+1"), cut to fit a file name.
std::string PartialNameBeside(const std::string &target, const char *program, int attempt);
// Why a file written beside `target` (links followed) cannot be renamed onto it, as the kernel
// rules it for replacing or removing a name, "" when it can: an append-only file or folder
// (chattr +a), or a folder with the sticky bit (as /tmp) where the file belongs neither to this
// user nor to the folder's owner, unless this user holds CAP_FOWNER and the file's owner and group
// are known in its user namespace. `info` is the target's stat, null for a new file (then only an
// append-only folder refuses). `how` ends the words: the program's own way of writing ("camhost
// writes a new file beside it and renames it into its place"). The error is always EPERM.
std::string ReplaceRefused(const std::string &target, const struct stat *info, const std::string &how);

} // namespace platform
