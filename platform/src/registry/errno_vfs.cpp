/*
 * Registers a SQLite VFS that copies the default one and wraps every file it opens, so that the
 * errno of a failing I/O call is kept per thread at the moment the real method returns.
 * ErrnoVfsName registers it once and names it for opening a database. Open places the real file in
 * the bytes right after the wrapper and picks a method table with or without shared-memory calls
 * to match the real one. Most wrapped calls forward to the real method through Noted, and
 * TakeFileError reads and clears the note.
 */
#include "registry/errno_vfs.h"

#include <sqlite3.h>

#include <cerrno>
#include <mutex>

namespace platform::reg
{
namespace
{

// Per thread, so each thread reads only its own failures; 0 when nothing was noted since the last
// take.
thread_local int t_fileError = 0;

sqlite3_vfs *g_real = nullptr; // SQLite's own VFS, which does the work
// Kept in static storage because SQLite holds on to a registered VFS; it is g_real with the name,
// file size and xOpen replaced.
sqlite3_vfs g_vfs{};

// The real file lives right after this one, in the space the VFS asks SQLite for.
struct File {
    // base comes first, so the sqlite3_file pointer SQLite passes in can be cast to File.
    sqlite3_file base;
    sqlite3_file *real;
};

sqlite3_file *Real(sqlite3_file *f)
{
    return reinterpret_cast<File *>(f)->real;
}
const sqlite3_io_methods *Methods(sqlite3_file *f)
{
    return Real(f)->pMethods;
}

// The real call returns right after the system call that failed, so errno is still its own.
int Noted(int rc)
{
    // Only the SQLITE_IOERR family is noted, e.g. SQLITE_IOERR_WRITE; a short read only means
    // reading past the end, and successful calls leave an earlier note alone.
    if ((rc & 0xFF) == SQLITE_IOERR && rc != SQLITE_IOERR_SHORT_READ) t_fileError = errno;
    return rc;
}

int Close(sqlite3_file *f)
{
    return Noted(Methods(f)->xClose(Real(f)));
}
int Read(sqlite3_file *f, void *data, int amount, sqlite3_int64 offset)
{
    return Noted(Methods(f)->xRead(Real(f), data, amount, offset));
}
int Write(sqlite3_file *f, const void *data, int amount, sqlite3_int64 offset)
{
    return Noted(Methods(f)->xWrite(Real(f), data, amount, offset));
}
int Truncate(sqlite3_file *f, sqlite3_int64 size)
{
    return Noted(Methods(f)->xTruncate(Real(f), size));
}
int Sync(sqlite3_file *f, int flags)
{
    return Noted(Methods(f)->xSync(Real(f), flags));
}
int FileSize(sqlite3_file *f, sqlite3_int64 *size)
{
    return Noted(Methods(f)->xFileSize(Real(f), size));
}
int Lock(sqlite3_file *f, int level)
{
    return Noted(Methods(f)->xLock(Real(f), level));
}
int Unlock(sqlite3_file *f, int level)
{
    return Noted(Methods(f)->xUnlock(Real(f), level));
}
int CheckReservedLock(sqlite3_file *f, int *out)
{
    return Noted(Methods(f)->xCheckReservedLock(Real(f), out));
}
int FileControl(sqlite3_file *f, int op, void *arg)
{
    return Methods(f)->xFileControl(Real(f), op, arg);
}
int SectorSize(sqlite3_file *f)
{
    return Methods(f)->xSectorSize(Real(f));
}
int DeviceCharacteristics(sqlite3_file *f)
{
    return Methods(f)->xDeviceCharacteristics(Real(f));
}
int ShmMap(sqlite3_file *f, int region, int size, int extend, void volatile **out)
{
    return Noted(Methods(f)->xShmMap(Real(f), region, size, extend, out));
}
int ShmLock(sqlite3_file *f, int offset, int n, int flags)
{
    return Noted(Methods(f)->xShmLock(Real(f), offset, n, flags));
}
void ShmBarrier(sqlite3_file *f)
{
    Methods(f)->xShmBarrier(Real(f));
}
int ShmUnmap(sqlite3_file *f, int deleteFlag)
{
    return Noted(Methods(f)->xShmUnmap(Real(f), deleteFlag));
}
int Fetch(sqlite3_file *f, sqlite3_int64 offset, int amount, void **out)
{
    if (Methods(f)->iVersion < 3 || !Methods(f)->xFetch) {
        *out = nullptr; // read instead
        return SQLITE_OK;
    }
    return Noted(Methods(f)->xFetch(Real(f), offset, amount, out));
}
int Unfetch(sqlite3_file *f, sqlite3_int64 offset, void *page)
{
    if (Methods(f)->iVersion < 3 || !Methods(f)->xUnfetch) return SQLITE_OK;
    return Noted(Methods(f)->xUnfetch(Real(f), offset, page));
}

// SQLite uses WAL only on a file whose methods map shared memory: a file without them (an
// unchanging store read without locks) gets methods without them too.
const sqlite3_io_methods kWithShm = {
    .iVersion = 3,
    .xClose = Close,
    .xRead = Read,
    .xWrite = Write,
    .xTruncate = Truncate,
    .xSync = Sync,
    .xFileSize = FileSize,
    .xLock = Lock,
    .xUnlock = Unlock,
    .xCheckReservedLock = CheckReservedLock,
    .xFileControl = FileControl,
    .xSectorSize = SectorSize,
    .xDeviceCharacteristics = DeviceCharacteristics,
    .xShmMap = ShmMap,
    .xShmLock = ShmLock,
    .xShmBarrier = ShmBarrier,
    .xShmUnmap = ShmUnmap,
    .xFetch = Fetch,
    .xUnfetch = Unfetch,
};
sqlite3_io_methods WithoutShm()
{
    sqlite3_io_methods methods = kWithShm;
    methods.xShmMap = nullptr;
    methods.xShmLock = nullptr;
    methods.xShmBarrier = nullptr;
    methods.xShmUnmap = nullptr;
    return methods;
}
const sqlite3_io_methods kWithoutShm = WithoutShm();

int Open(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *f, int flags, int *outFlags)
{
    auto *file = reinterpret_cast<File *>(f);
    // SQLite calls xClose on any file whose pMethods is set, even after a failed open, so the
    // wrapper gets methods only when the real open set its own.
    file->base.pMethods = nullptr;
    // The real file's bytes start right after File, inside the szOsFile bytes reserved in
    // ErrnoVfsName.
    file->real = reinterpret_cast<sqlite3_file *>(file + 1);
    const int rc = g_real->xOpen(g_real, name, file->real, flags, outFlags);
    if (file->real->pMethods) {
        const sqlite3_io_methods *real = file->real->pMethods;
        // The shared-memory table is chosen only when the real methods are version 2 or later and
        // have xShmMap.
        file->base.pMethods = real->iVersion >= 2 && real->xShmMap ? &kWithShm : &kWithoutShm;
    }
    // A failed open, such as a refused permission, is noted too.
    return Noted(rc);
}

} // namespace

const char *ErrnoVfsName()
{
    static std::once_flag once;
    static bool registered = false;
    std::call_once(once, [] {
        g_real = sqlite3_vfs_find(nullptr);
        if (!g_real) return;
        // Copying the default VFS keeps all its other calls; only the fields set below differ.
        g_vfs = *g_real;
        g_vfs.pNext = nullptr;
        g_vfs.zName = "camlumen-errno";
        // Each file needs room for the wrapper plus the real file placed right after it.
        g_vfs.szOsFile = int(sizeof(File)) + g_real->szOsFile;
        g_vfs.xOpen = Open;
        // Not made the default (second argument 0): only opens that name this VFS go through it.
        registered = sqlite3_vfs_register(&g_vfs, 0) == SQLITE_OK;
    });
    return registered ? g_vfs.zName : nullptr;
}

int TakeFileError()
{
    const int error = t_fileError;
    // Cleared, so a later take reports only failures after this one.
    t_fileError = 0;
    return error;
}

} // namespace platform::reg
