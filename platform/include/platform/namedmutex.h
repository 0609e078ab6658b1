// Named mutexes shared by every thread and process of the same user that opens the same name.
// Each name is an in-process recursive lock plus an advisory lock (flock) on a file in a
// directory only the owning user can open: $CAMLUMEN_LOCKDIR, else $XDG_RUNTIME_DIR/camlumen,
// else /run/camlumen when it belongs to the user, else /tmp/camlumen-<uid>.
#pragma once

#include <string>

#include <windef.h>

namespace platform
{

// CreateMutexW with a name lands here. Null (ERROR_ACCESS_DENIED) when the lock directory or
// file is refused: wrong owner, group/other access, or a link.
HANDLE CreateNamedMutex(LPCWSTR name, BOOL initialOwner);

// OpenMutexW: an existing named mutex only (ERROR_FILE_NOT_FOUND when no thread or process has
// it open).
HANDLE OpenNamedMutex(LPCWSTR name);

// ReleaseMutex for named mutexes: -1 when `h` is not one, else TRUE/FALSE as ReleaseMutex.
int ReleaseNamedMutex(HANDLE h);

// The lock directory the next CreateNamedMutex will use.
std::string NamedMutexDirectory();

} // namespace platform
