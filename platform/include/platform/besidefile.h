// Paths of a file written beside the one it replaces and renamed into its place, as the programs
// that write a user's file do: a failed write then leaves what was there.
#pragma once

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

} // namespace platform
