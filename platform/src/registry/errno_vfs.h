// A VFS over SQLite's own that notes the system's error number of a store file's call at the
// moment the call fails. SQLite hands out only a later errno (sqlite3_system_errno), which other
// calls have changed by then; the words for a failure need the true one, since a file-size limit
// (EFBIG) and a failing disk both answer SQLITE_IOERR.
#pragma once

namespace platform::reg
{

// The VFS's name for sqlite3_open_v2 (registered at the first call); null when it could not be
// registered, and SQLite's own VFS is used.
const char *ErrnoVfsName();
// errno of this thread's last file call through the VFS that failed with an I/O error, 0 when
// none did since the last take; the note is cleared.
int TakeFileError();

} // namespace platform::reg
