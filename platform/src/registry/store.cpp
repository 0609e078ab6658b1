#include "registry/store.h"

#include "registry/errno_vfs.h"
#include "registry/readcache.h"

#include "base/utf.h"

#include <fcntl.h>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <platform/clock.h>

namespace platform
{
namespace reg
{
namespace
{

constexpr int kApplicationId = 0x434C5247; // "CLRG": marks a file as this store
constexpr int kBusyTimeoutMs = 5000;
constexpr size_t kMaxKeyNameChars = 255;
constexpr size_t kMaxValueNameChars = 16383;
constexpr size_t kMaxDepth = 512;

// Root keys have fixed row ids.
constexpr int64_t kRootHKLM = 1, kRootHKU = 2, kRootHKCU = 3, kRootHKCR = 4;

struct Handle {
    int64_t id;
    REGSAM access;
    std::string path; // upper-folded "HKLM\A\B", for access rules
};

struct Fault {
    RegistryOp op;
    LONG error;
    unsigned times;
    unsigned skip;
};

struct DenyRule {
    std::string path; // upper-folded
    REGSAM denied;
};

std::mutex g_mu; // guards everything below
sqlite3 *g_db = nullptr;
pid_t g_dbPid = 0;
std::string g_dbPath;
std::string g_overridePath;
std::string g_resolvedPath; // $CAMLUMEN_REGISTRY or the default, looked up once
std::unordered_map<const char *, sqlite3_stmt *> g_stmts;
std::unordered_map<uintptr_t, Handle> g_handles;
uintptr_t g_nextHandle = 0x40000;
std::vector<Fault> g_faults;
std::vector<DenyRule> g_denyRules;
std::function<void()> g_commitHook;
bool g_atforkDone = false;
pid_t g_selfPid = 0;     // kept by the fork handler: getpid is a system call, and every call asks
ReadCache g_cache;       // value reads, valid while the store's shared change counter stands still
int g_lastFileError = 0; // errno of the last failed read or write of the store's files, 0 after other failures

const char *const kSchema = R"(
CREATE TABLE IF NOT EXISTS keys(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  parent INTEGER REFERENCES keys(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  fold TEXT NOT NULL,
  written INTEGER NOT NULL DEFAULT 0,
  UNIQUE(parent, fold));
CREATE TABLE IF NOT EXISTS vals(
  key INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  fold TEXT NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  UNIQUE(key, fold));
INSERT OR IGNORE INTO keys(id, parent, name, fold) VALUES
  (1, NULL, 'HKEY_LOCAL_MACHINE', 'HKEY_LOCAL_MACHINE'),
  (2, NULL, 'HKEY_USERS', 'HKEY_USERS'),
  (3, NULL, 'HKEY_CURRENT_USER', 'HKEY_CURRENT_USER'),
  (4, NULL, 'HKEY_CLASSES_ROOT', 'HKEY_CLASSES_ROOT');
)";

std::string Fold(std::string_view s)
{
    std::string out(s);
    for (char &c : out)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return out;
}

// A name's length as the wide calls hand it out (malformed bytes count one each).
size_t Utf8Chars(std::string_view s)
{
    return Utf8ToWide(s).size();
}

// A failed call on the store's files, by its errno: a full disk is named as such wherever it is met
// (SQLite answers SQLITE_FULL only for the database and its journal, an I/O error for the rest).
LONG FileFailure(int error)
{
    g_lastFileError = error;
    return error == ENOSPC ? ERROR_DISK_FULL : ERROR_REGISTRY_IO_FAILED;
}

LONG MapSqlite(int rc)
{
    switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
        return ERROR_SUCCESS;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
        return ERROR_BADDB;
    case SQLITE_FULL:
        return ERROR_DISK_FULL;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return ERROR_ACCESS_DENIED;
    case SQLITE_NOMEM:
        return ERROR_OUTOFMEMORY;
    case SQLITE_CONSTRAINT:
        return ERROR_KEY_DELETED; // the only constraint a caller can hit: the key went away
    default:
        // What the file system answered tells a file-size limit from a failing disk.
        return FileFailure((rc & 0xFF) == SQLITE_IOERR ? TakeFileError() : 0);
    }
}

std::string HomeStatePath()
{
    const char *xdg = getenv("XDG_STATE_HOME");
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/camlumen/registry.db";
    const char *home = getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.local/state/camlumen/registry.db";
    return "/tmp/camlumen-" + std::to_string(getuid()) + "/registry.db";
}

// mkdir -p of the folder holding `file`.
void MakeParents(const std::string &file, mode_t mode)
{
    for (size_t pos = file.find('/', 1); pos != std::string::npos; pos = file.find('/', pos + 1)) {
        std::string dir = file.substr(0, pos);
        if (mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return;
    }
}

void DropConnection(bool close)
{
    if (close) {
        for (auto &[sql, stmt] : g_stmts)
            sqlite3_finalize(stmt);
        if (g_db) sqlite3_close_v2(g_db);
    }
    // After fork the parent's connection is not ours to close: forget it.
    g_stmts.clear();
    g_db = nullptr;
    g_cache.Detach();
}

// Every call asks for the path, so the environment and the file system are consulted once.
const std::string &CurrentPathLocked()
{
    if (!g_overridePath.empty()) return g_overridePath;
    if (g_resolvedPath.empty()) {
        const char *env = getenv("CAMLUMEN_REGISTRY");
        g_resolvedPath = env && *env ? env : DefaultRegistryPath();
    }
    return g_resolvedPath;
}

int Exec(sqlite3 *db, const char *sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

int QueryInt(sqlite3 *db, const char *sql, int64_t *out)
{
    sqlite3_stmt *st = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    if (rc != SQLITE_OK) return rc;
    rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) {
        *out = sqlite3_column_int64(st, 0);
        rc = SQLITE_OK;
    }
    sqlite3_finalize(st);
    return rc;
}

// Checks that the file is this store (or empty) before writing anything, then sets it up.
int PrepareStore(sqlite3 *db)
{
    // Both facts from one statement, so a store another process is creating right now is seen
    // either before or after its set-up, never half-way.
    int64_t both = 0;
    int rc = QueryInt(db,
                      "SELECT (SELECT application_id FROM pragma_application_id()) * 1000000 + "
                      "(SELECT min(count(*), 999999) FROM sqlite_master)",
                      &both);
    if (rc != SQLITE_OK) return rc;
    int64_t appId = both / 1000000, tables = both % 1000000;
    if (appId != kApplicationId && (appId != 0 || tables != 0)) return SQLITE_NOTADB; // not ours: left as it is
    rc = Exec(db, "PRAGMA journal_mode=WAL");
    if (rc == SQLITE_OK) rc = Exec(db, "PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON");
    if (rc != SQLITE_OK || appId == kApplicationId) return rc;
    rc = Exec(db, "BEGIN IMMEDIATE");
    if (rc != SQLITE_OK) return rc;
    rc = Exec(db, kSchema);
    if (rc == SQLITE_OK) rc = Exec(db, "PRAGMA application_id=1129075271");
    if (rc == SQLITE_OK) rc = Exec(db, "COMMIT");
    if (rc != SQLITE_OK) Exec(db, "ROLLBACK");
    return rc;
}

// Percent-escapes what a SQLite file URI would read as its own syntax.
std::string UriPath(const std::string &path)
{
    std::string out;
    for (unsigned char c : path) {
        if (c == '%' || c == '?' || c == '#' || c < 0x20 || c >= 0x7F) {
            char hex[4];
            std::snprintf(hex, sizeof(hex), "%%%02X", c);
            out += hex;
        } else {
            out += char(c);
        }
    }
    return out;
}

bool Writable(const std::string &path)
{
    return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

// A store this user cannot write is still read, read-only. SQLite reads a WAL store only beside
// its journal files, which a folder this user cannot write keeps it from making; with no journal
// (or an empty one) the store file holds every change, and it is read as an unchanging file.
// Null when the store cannot be read either, or is not one.
sqlite3 *OpenReadOnly(const std::string &path)
{
    const size_t cut = path.find_last_of('/');
    const std::string folder = cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
    struct stat st {
    };
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    if (Writable(path) && Writable(folder)) return nullptr; // not refused for writing: the first error stands
    std::string uri = "file:" + UriPath(path) + "?mode=ro";
    struct stat wal {
    };
    if (!Writable(folder) && (stat((path + "-wal").c_str(), &wal) != 0 || wal.st_size == 0)) uri += "&immutable=1";
    sqlite3 *db = nullptr;
    int rc = sqlite3_open_v2(uri.c_str(), &db,
                             SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                             ErrnoVfsName());
    int64_t appId = 0;
    if (rc == SQLITE_OK) rc = QueryInt(db, "SELECT application_id FROM pragma_application_id()", &appId);
    if (rc == SQLITE_OK && appId == kApplicationId) return db;
    sqlite3_close_v2(db);
    return nullptr;
}

// The errors a store this user may read but not write answers a read-write open with.
bool IsWriteRefusal(int rc)
{
    rc &= 0xFF;
    return rc == SQLITE_CANTOPEN || rc == SQLITE_READONLY || rc == SQLITE_PERM;
}

LONG OpenConnection(const std::string &path)
{
    bool isDefault = g_overridePath.empty() && !(getenv("CAMLUMEN_REGISTRY") && *getenv("CAMLUMEN_REGISTRY"));
    // Only the default location makes its own folders: a store the user named goes into a folder
    // that exists, so a mistyped path is an error rather than a new, empty store somewhere.
    if (isDefault) MakeParents(path, path.rfind("/var/lib/", 0) == 0 ? 0755 : 0700);
    sqlite3 *db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                             ErrnoVfsName());
    // The answer when not even a read-only connection can be had.
    LONG error = rc == SQLITE_CANTOPEN ? ERROR_CANTOPEN : MapSqlite(rc);
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(db, kBusyTimeoutMs);
        // Processes that start on a new store at once can find each other's locks where SQLite
        // does not wait (switching to WAL); the set-up is idempotent, so it is tried again for a while.
        for (int waited = 0;; waited += 5) {
            rc = PrepareStore(db);
            if (((rc & 0xFF) != SQLITE_BUSY && (rc & 0xFF) != SQLITE_LOCKED) || waited >= kBusyTimeoutMs) break;
            usleep(5000);
        }
        error = MapSqlite(rc);
    }
    if (rc != SQLITE_OK) {
        sqlite3_close_v2(db);
        db = IsWriteRefusal(rc) ? OpenReadOnly(path) : nullptr;
        if (!db) return error;
        sqlite3_busy_timeout(db, kBusyTimeoutMs);
        Exec(db, "PRAGMA foreign_keys=ON");
    }
    g_db = db;
    g_dbPid = g_selfPid;
    g_dbPath = path;
    g_cache.Attach(path);
    return ERROR_SUCCESS;
}

void AtforkPrepare()
{
    g_mu.lock();
}
void AtforkParent()
{
    g_mu.unlock();
}
void AtforkChild()
{
    g_selfPid = getpid();
    g_mu.unlock();
}

// Makes sure this process has a connection to the current store.
LONG Connect()
{
    TakeFileError(); // a failed file call of an earlier operation is not this one's cause
    if (!g_atforkDone) {
        pthread_atfork(AtforkPrepare, AtforkParent, AtforkChild);
        g_atforkDone = true;
        g_selfPid = getpid();
    }
    if (g_db && g_dbPid != g_selfPid) DropConnection(false);
    const std::string &path = CurrentPathLocked();
    if (g_db && path != g_dbPath) DropConnection(true);
    if (g_db) return ERROR_SUCCESS;
    return OpenConnection(path);
}

sqlite3_stmt *Stmt(const char *sql)
{
    auto it = g_stmts.find(sql);
    if (it != g_stmts.end()) {
        sqlite3_reset(it->second);
        sqlite3_clear_bindings(it->second);
        return it->second;
    }
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v3(g_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK) return nullptr;
    g_stmts.emplace(sql, st);
    return st;
}

void BindText(sqlite3_stmt *st, int i, std::string_view s)
{
    sqlite3_bind_text(st, i, s.data(), int(s.size()), SQLITE_STATIC);
}
void BindBlob(sqlite3_stmt *st, int i, std::string_view s)
{
    static const char empty = 0;
    sqlite3_bind_blob(st, i, s.empty() ? &empty : s.data(), int(s.size()), SQLITE_STATIC);
}
std::string ColumnBytes(sqlite3_stmt *st, int i)
{
    const void *p = sqlite3_column_blob(st, i);
    int n = sqlite3_column_bytes(st, i);
    return p && n > 0 ? std::string(static_cast<const char *>(p), size_t(n)) : std::string();
}
std::string ColumnText(sqlite3_stmt *st, int i)
{
    const unsigned char *p = sqlite3_column_text(st, i);
    int n = sqlite3_column_bytes(st, i);
    return p ? std::string(reinterpret_cast<const char *>(p), size_t(n)) : std::string();
}

// One transaction per API call; rolled back unless committed.
class Txn
{
  public:
    explicit Txn(bool write) : m_write(write) {}
    LONG Begin()
    {
        if (m_write && g_cache.ReserveError() != 0 && g_cache.Attach(g_dbPath) != 0)
            return FileFailure(g_cache.ReserveError()); // no room for the change counter
        sqlite3_stmt *st = Stmt(m_write ? "BEGIN IMMEDIATE" : "BEGIN");
        if (!st) return MapSqlite(sqlite3_errcode(g_db));
        int rc = sqlite3_step(st);
        sqlite3_reset(st);
        if (rc != SQLITE_DONE) return MapSqlite(rc);
        m_open = true;
        return ERROR_SUCCESS;
    }
    LONG Commit()
    {
        if (m_write && g_commitHook) g_commitHook();
        if (m_write) g_cache.BeginCommit();
        sqlite3_stmt *st = Stmt("COMMIT");
        int rc = st ? sqlite3_step(st) : sqlite3_errcode(g_db);
        if (st) sqlite3_reset(st);
        if (m_write) g_cache.EndCommit();
        if (rc != SQLITE_DONE) return MapSqlite(rc);
        m_open = false;
        return ERROR_SUCCESS;
    }
    ~Txn()
    {
        if (!m_open) return;
        // Statements still stepping would keep the transaction alive.
        for (auto &[sql, stmt] : g_stmts)
            sqlite3_reset(stmt);
        Exec(g_db, "ROLLBACK");
    }

  private:
    bool m_write;
    bool m_open = false;
};

LONG TakeFault(RegistryOp op)
{
    for (auto it = g_faults.begin(); it != g_faults.end(); ++it) {
        if (it->op != RegistryOp::Any && it->op != op) continue;
        if (it->skip > 0) {
            --it->skip;
            continue;
        }
        LONG error = it->error;
        if (--it->times == 0) g_faults.erase(it);
        g_lastFileError = 0; // an injected failure has no cause in the files
        return error;
    }
    return ERROR_SUCCESS;
}

bool Denied(const std::string &foldedPath, REGSAM sam)
{
    for (const DenyRule &rule : g_denyRules)
        if (rule.path == foldedPath && (rule.denied & sam)) return true;
    return false;
}

LONG Resolve(HKEY key, Handle *out)
{
    if (key == HKEY_LOCAL_MACHINE)
        *out = {kRootHKLM, KEY_ALL_ACCESS, "HKLM"};
    else if (key == HKEY_USERS)
        *out = {kRootHKU, KEY_ALL_ACCESS, "HKU"};
    else if (key == HKEY_CURRENT_USER)
        *out = {kRootHKCU, KEY_ALL_ACCESS, "HKCU"};
    else if (key == HKEY_CLASSES_ROOT)
        *out = {kRootHKCR, KEY_ALL_ACCESS, "HKCR"};
    else {
        auto it = g_handles.find(reinterpret_cast<uintptr_t>(key));
        if (it == g_handles.end()) return ERROR_INVALID_HANDLE;
        *out = it->second;
    }
    return ERROR_SUCCESS;
}

bool IsRoot(int64_t id)
{
    return id >= kRootHKLM && id <= kRootHKCR;
}

// Splits "A\B\C" into components; rejects a leading separator, empty inner parts and long names.
LONG SplitPath(std::string_view path, std::vector<std::string_view> *parts)
{
    if (!path.empty() && path.back() == '\\') path.remove_suffix(1);
    if (path.empty()) return ERROR_SUCCESS;
    size_t start = 0;
    while (true) {
        size_t end = path.find('\\', start);
        std::string_view part = path.substr(start, end == std::string_view::npos ? path.size() - start : end - start);
        if (part.empty()) return ERROR_BAD_PATHNAME;
        if (Utf8Chars(part) > kMaxKeyNameChars) return ERROR_INVALID_PARAMETER;
        parts->push_back(part);
        if (parts->size() > kMaxDepth) return ERROR_INVALID_PARAMETER;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return ERROR_SUCCESS;
}

LONG KeyExists(int64_t id)
{
    sqlite3_stmt *st = Stmt("SELECT 1 FROM keys WHERE id=?1");
    if (!st) return MapSqlite(sqlite3_errcode(g_db));
    sqlite3_bind_int64(st, 1, id);
    int rc = sqlite3_step(st);
    sqlite3_reset(st);
    if (rc == SQLITE_ROW) return ERROR_SUCCESS;
    return rc == SQLITE_DONE ? ERROR_KEY_DELETED : MapSqlite(rc);
}

// Finds child `fold` of `parent`: ERROR_SUCCESS with the id, ERROR_FILE_NOT_FOUND, or a store error.
LONG FindChild(int64_t parent, const std::string &fold, int64_t *id)
{
    sqlite3_stmt *st = Stmt("SELECT id FROM keys WHERE parent=?1 AND fold=?2");
    if (!st) return MapSqlite(sqlite3_errcode(g_db));
    sqlite3_bind_int64(st, 1, parent);
    BindText(st, 2, fold);
    int rc = sqlite3_step(st);
    LONG result = ERROR_SUCCESS;
    if (rc == SQLITE_ROW)
        *id = sqlite3_column_int64(st, 0);
    else
        result = rc == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : MapSqlite(rc);
    sqlite3_reset(st);
    return result;
}

int64_t Now()
{
    return GetClock().SystemTime100ns();
}

LONG Touch(int64_t id)
{
    sqlite3_stmt *st = Stmt("UPDATE keys SET written=?2 WHERE id=?1");
    if (!st) return MapSqlite(sqlite3_errcode(g_db));
    sqlite3_bind_int64(st, 1, id);
    sqlite3_bind_int64(st, 2, Now());
    int rc = sqlite3_step(st);
    sqlite3_reset(st);
    if (rc != SQLITE_DONE) return MapSqlite(rc);
    return sqlite3_changes(g_db) == 1 ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

// Walks `parts` below `start`; creates missing keys when `create`. Returns the last id.
LONG Walk(int64_t start, const std::vector<std::string_view> &parts, bool create, bool mayCreate, int64_t *id,
          bool *created)
{
    int64_t cur = start;
    *created = false;
    for (std::string_view part : parts) {
        std::string fold = Fold(part);
        int64_t next = 0;
        LONG e = FindChild(cur, fold, &next);
        if (e == ERROR_FILE_NOT_FOUND && create) {
            if (!mayCreate) return ERROR_ACCESS_DENIED;
            sqlite3_stmt *st = Stmt("INSERT INTO keys(parent, name, fold, written) VALUES(?1, ?2, ?3, ?4)");
            if (!st) return MapSqlite(sqlite3_errcode(g_db));
            sqlite3_bind_int64(st, 1, cur);
            BindText(st, 2, part);
            BindText(st, 3, fold);
            sqlite3_bind_int64(st, 4, Now());
            int rc = sqlite3_step(st);
            sqlite3_reset(st);
            if (rc != SQLITE_DONE) return MapSqlite(rc);
            next = sqlite3_last_insert_rowid(g_db);
            *created = true;
        } else if (e != ERROR_SUCCESS) {
            return e;
        }
        cur = next;
    }
    *id = cur;
    return ERROR_SUCCESS;
}

std::string JoinFolded(const std::string &base, const std::vector<std::string_view> &parts)
{
    std::string path = base;
    for (std::string_view p : parts) {
        path += '\\';
        path += Fold(p);
    }
    return path;
}

// Common start of every operation: connection, injected fault, handle.
LONG Enter(RegistryOp op, HKEY key, Handle *h)
{
    LONG e = Connect();
    if (e != ERROR_SUCCESS) return e;
    if ((e = TakeFault(op)) != ERROR_SUCCESS) return e;
    return Resolve(key, h);
}

// The same, for an operation that needs `access` on the key.
LONG EnterWithAccess(RegistryOp op, HKEY key, REGSAM access, Handle *h)
{
    LONG e = Enter(op, key, h);
    if (e != ERROR_SUCCESS) return e;
    return (h->access & access) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

} // namespace

bool IsStringType(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ || type == REG_LINK;
}

LONG Open(HKEY parent, std::string_view subkey, REGSAM sam, bool create, DWORD *disposition, HKEY *result)
{
    std::lock_guard lock(g_mu);
    Handle h;
    LONG e = Enter(create ? RegistryOp::Create : RegistryOp::Open, parent, &h);
    if (e != ERROR_SUCCESS) return e;
    std::vector<std::string_view> parts;
    if ((e = SplitPath(subkey, &parts)) != ERROR_SUCCESS) return e;
    std::string path = JoinFolded(h.path, parts);
    sam &= ~REGSAM(KEY_WOW64_RES);
    if (sam & MAXIMUM_ALLOWED) sam = KEY_ALL_ACCESS;
    if (Denied(path, sam)) return ERROR_ACCESS_DENIED;

    Txn txn(create);
    if ((e = txn.Begin()) != ERROR_SUCCESS) return e;
    if ((e = KeyExists(h.id)) != ERROR_SUCCESS) return e;
    int64_t id = 0;
    bool created = false;
    e = Walk(h.id, parts, create, (h.access & KEY_CREATE_SUB_KEY) != 0, &id, &created);
    if (e != ERROR_SUCCESS) return e;
    if ((e = txn.Commit()) != ERROR_SUCCESS) return e;

    uintptr_t value = g_nextHandle;
    g_nextHandle += 8;
    g_handles.emplace(value, Handle{id, sam, std::move(path)});
    *result = reinterpret_cast<HKEY>(value);
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

LONG Close(HKEY key)
{
    std::lock_guard lock(g_mu);
    if (key == HKEY_LOCAL_MACHINE || key == HKEY_USERS || key == HKEY_CURRENT_USER || key == HKEY_CLASSES_ROOT)
        return ERROR_SUCCESS;
    return g_handles.erase(reinterpret_cast<uintptr_t>(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG Query(HKEY key, std::string_view name, Value *value)
{
    std::lock_guard lock(g_mu);
    Handle h;
    LONG e = EnterWithAccess(RegistryOp::Query, key, KEY_QUERY_VALUE, &h);
    if (e != ERROR_SUCCESS) return e;
    std::string fold = Fold(name);
    if (g_cache.Find(h.id, fold, &e, value)) return e;
    const ReadCache::Stamp stamp = g_cache.Before();
    // One statement, so one read transaction: the key's existence and the value together.
    sqlite3_stmt *st =
        Stmt("SELECT v.type, v.data FROM keys k LEFT JOIN vals v ON v.key=k.id AND v.fold=?2 WHERE k.id=?1");
    if (!st) return MapSqlite(sqlite3_errcode(g_db));
    sqlite3_bind_int64(st, 1, h.id);
    BindText(st, 2, fold);
    int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) {
        if (sqlite3_column_type(st, 0) == SQLITE_NULL) {
            e = ERROR_FILE_NOT_FOUND;
        } else {
            value->type = DWORD(sqlite3_column_int64(st, 0));
            value->data = ColumnBytes(st, 1);
        }
    } else {
        e = rc == SQLITE_DONE ? ERROR_KEY_DELETED : MapSqlite(rc);
    }
    sqlite3_reset(st);
    g_cache.Keep(stamp, h.id, fold, e, *value);
    return e;
}

LONG Set(HKEY key, std::string_view name, DWORD type, std::string_view data)
{
    std::lock_guard lock(g_mu);
    Handle h;
    LONG e = EnterWithAccess(RegistryOp::Set, key, KEY_SET_VALUE, &h);
    if (e != ERROR_SUCCESS) return e;
    if (Utf8Chars(name) > kMaxValueNameChars) return ERROR_INVALID_PARAMETER;
    Txn txn(true);
    if ((e = txn.Begin()) != ERROR_SUCCESS) return e;
    if ((e = Touch(h.id)) != ERROR_SUCCESS) return e;
    // The first spelling of a name is kept, as on Windows.
    sqlite3_stmt *st = Stmt("INSERT INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
                            "ON CONFLICT(key, fold) DO UPDATE SET type=excluded.type, data=excluded.data");
    if (!st) return MapSqlite(sqlite3_errcode(g_db));
    sqlite3_bind_int64(st, 1, h.id);
    BindText(st, 2, name);
    std::string fold = Fold(name);
    BindText(st, 3, fold);
    sqlite3_bind_int64(st, 4, type);
    BindBlob(st, 5, data);
    int rc = sqlite3_step(st);
    sqlite3_reset(st);
    if (rc != SQLITE_DONE) return MapSqlite(rc);
    return txn.Commit();
}

LONG DeleteValue(HKEY key, std::string_view name)
{
    std::lock_guard lock(g_mu);
    Handle h;
    LONG e = EnterWithAccess(RegistryOp::DeleteValue, key, KEY_SET_VALUE, &h);
    if (e != ERROR_SUCCESS) return e;
    Txn txn(true);
    if ((e = txn.Begin()) != ERROR_SUCCESS) return e;
    if ((e = Touch(h.id)) != ERROR_SUCCESS) return e;
    sqlite3_stmt *st = Stmt("DELETE FROM vals WHERE key=?1 AND fold=?2");
    if (!st) return MapSqlite(sqlite3_errcode(g_db));
    sqlite3_bind_int64(st, 1, h.id);
    std::string fold = Fold(name);
    BindText(st, 2, fold);
    int rc = sqlite3_step(st);
    sqlite3_reset(st);
    if (rc != SQLITE_DONE) return MapSqlite(rc);
    if (sqlite3_changes(g_db) == 0) return ERROR_FILE_NOT_FOUND;
    return txn.Commit();
}

LONG DeleteKey(HKEY parent, const std::string_view *subkey, bool tree)
{
    std::lock_guard lock(g_mu);
    Handle h;
    LONG e = Enter(RegistryOp::DeleteKey, parent, &h);
    if (e != ERROR_SUCCESS) return e;
    if (tree && (h.access & (DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE)) !=
                    (DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE))
        return ERROR_ACCESS_DENIED;
    std::vector<std::string_view> parts;
    if (subkey && (e = SplitPath(*subkey, &parts)) != ERROR_SUCCESS) return e;
    std::string path = JoinFolded(h.path, parts);
    if (Denied(path, DELETE)) return ERROR_ACCESS_DENIED;

    Txn txn(true);
    if ((e = txn.Begin()) != ERROR_SUCCESS) return e;
    if ((e = KeyExists(h.id)) != ERROR_SUCCESS) return e;
    int64_t id = 0;
    bool created = false;
    if ((e = Walk(h.id, parts, false, false, &id, &created)) != ERROR_SUCCESS) return e;
    int rc;
    if (tree && !subkey) {
        // Only the contents go; the key itself stays.
        sqlite3_stmt *st = Stmt("DELETE FROM keys WHERE parent=?1");
        if (!st) return MapSqlite(sqlite3_errcode(g_db));
        sqlite3_bind_int64(st, 1, id);
        rc = sqlite3_step(st);
        sqlite3_reset(st);
        if (rc != SQLITE_DONE) return MapSqlite(rc);
        st = Stmt("DELETE FROM vals WHERE key=?1");
        if (!st) return MapSqlite(sqlite3_errcode(g_db));
        sqlite3_bind_int64(st, 1, id);
        rc = sqlite3_step(st);
        sqlite3_reset(st);
        if (rc != SQLITE_DONE) return MapSqlite(rc);
        if ((e = Touch(id)) != ERROR_SUCCESS) return e;
        return txn.Commit();
    }
    if (IsRoot(id)) return ERROR_ACCESS_DENIED;
    if (!tree) {
        sqlite3_stmt *st = Stmt("SELECT 1 FROM keys WHERE parent=?1 LIMIT 1");
        if (!st) return MapSqlite(sqlite3_errcode(g_db));
        sqlite3_bind_int64(st, 1, id);
        rc = sqlite3_step(st);
        sqlite3_reset(st);
        if (rc == SQLITE_ROW) return ERROR_ACCESS_DENIED; // keys with subkeys are not deleted one by one
        if (rc != SQLITE_DONE) return MapSqlite(rc);
    }
    // Subkeys and values follow through the cascades.
    sqlite3_stmt *st = Stmt("DELETE FROM keys WHERE id=?1");
    if (!st) return MapSqlite(sqlite3_errcode(g_db));
    sqlite3_bind_int64(st, 1, id);
    rc = sqlite3_step(st);
    sqlite3_reset(st);
    if (rc != SQLITE_DONE) return MapSqlite(rc);
    return txn.Commit();
}

namespace
{

// The index-th row of an ordered listing under the key, read in one transaction;
// ERROR_NO_MORE_ITEMS past the end.
template <class Read> LONG EnumRow(HKEY key, REGSAM access, const char *sql, DWORD index, Read read)
{
    std::lock_guard lock(g_mu);
    Handle h;
    LONG e = EnterWithAccess(RegistryOp::Enum, key, access, &h);
    if (e != ERROR_SUCCESS) return e;
    Txn txn(false);
    if ((e = txn.Begin()) != ERROR_SUCCESS) return e;
    if ((e = KeyExists(h.id)) != ERROR_SUCCESS) return e;
    sqlite3_stmt *st = Stmt(sql);
    if (!st) return MapSqlite(sqlite3_errcode(g_db));
    sqlite3_bind_int64(st, 1, h.id);
    sqlite3_bind_int64(st, 2, index);
    int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) {
        read(st);
    } else {
        e = rc == SQLITE_DONE ? ERROR_NO_MORE_ITEMS : MapSqlite(rc);
    }
    sqlite3_reset(st);
    if (e != ERROR_SUCCESS) return e;
    return txn.Commit();
}

} // namespace

LONG EnumKey(HKEY key, DWORD index, std::string *name, int64_t *written)
{
    return EnumRow(key, KEY_ENUMERATE_SUB_KEYS,
                   "SELECT name, written FROM keys WHERE parent=?1 ORDER BY fold LIMIT 1 OFFSET ?2", index,
                   [&](sqlite3_stmt *st) {
                       *name = ColumnText(st, 0);
                       if (written) *written = sqlite3_column_int64(st, 1);
                   });
}

LONG EnumValue(HKEY key, DWORD index, std::string *name, Value *value)
{
    return EnumRow(key, KEY_QUERY_VALUE,
                   "SELECT name, type, data FROM vals WHERE key=?1 ORDER BY rowid LIMIT 1 OFFSET ?2", index,
                   [&](sqlite3_stmt *st) {
                       *name = ColumnText(st, 0);
                       value->type = DWORD(sqlite3_column_int64(st, 1));
                       value->data = ColumnBytes(st, 2);
                   });
}

LONG Info(HKEY key, KeyInfo *info)
{
    std::lock_guard lock(g_mu);
    Handle h;
    LONG e = EnterWithAccess(RegistryOp::Query, key, KEY_QUERY_VALUE, &h);
    if (e != ERROR_SUCCESS) return e;
    Txn txn(false);
    if ((e = txn.Begin()) != ERROR_SUCCESS) return e;
    sqlite3_stmt *st = Stmt("SELECT written FROM keys WHERE id=?1");
    if (!st) return MapSqlite(sqlite3_errcode(g_db));
    sqlite3_bind_int64(st, 1, h.id);
    int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) info->written = sqlite3_column_int64(st, 0);
    sqlite3_reset(st);
    if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? ERROR_KEY_DELETED : MapSqlite(rc);

    // Name lengths are counted here, as the wide calls hand the names out: SQLite's length()
    // counts malformed UTF-8 differently.
    st = Stmt("SELECT name FROM keys WHERE parent=?1");
    if (!st) return MapSqlite(sqlite3_errcode(g_db));
    sqlite3_bind_int64(st, 1, h.id);
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        ++info->subkeys;
        info->maxSubkeyChars = std::max(info->maxSubkeyChars, DWORD(Utf8Chars(ColumnText(st, 0))));
    }
    sqlite3_reset(st);
    if (rc != SQLITE_DONE) return MapSqlite(rc);

    st = Stmt("SELECT name, type, length(data) FROM vals WHERE key=?1");
    if (!st) return MapSqlite(sqlite3_errcode(g_db));
    sqlite3_bind_int64(st, 1, h.id);
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        ++info->values;
        info->maxValueNameChars = std::max(info->maxValueNameChars, DWORD(Utf8Chars(ColumnText(st, 0))));
        const DWORD bytes = DWORD(sqlite3_column_int64(st, 2));
        if (IsStringType(DWORD(sqlite3_column_int64(st, 1))))
            info->maxStringUnits = std::max(info->maxStringUnits, bytes / 2);
        else
            info->maxDataBytes = std::max(info->maxDataBytes, bytes);
    }
    sqlite3_reset(st);
    if (rc != SQLITE_DONE) return MapSqlite(rc);
    return txn.Commit();
}

// ---- text ----

bool WideToUtf16(const wchar_t *text, size_t count, std::string &bytes)
{
    bytes.clear();
    bytes.reserve(count * 2);
    auto put = [&](uint32_t u) {
        bytes.push_back(char(u & 0xFF));
        bytes.push_back(char(u >> 8));
    };
    for (size_t i = 0; i < count; ++i) {
        uint32_t c = static_cast<uint32_t>(text[i]);
        if (c < 0x10000) {
            put(c);
        } else if (c <= 0x10FFFF) {
            c -= 0x10000;
            put(0xD800 | (c >> 10));
            put(0xDC00 | (c & 0x3FF));
        } else {
            return false;
        }
    }
    return true;
}

std::wstring Utf16ToWide(std::string_view bytes)
{
    std::wstring out;
    size_t n = bytes.size() / 2;
    out.reserve(n);
    auto unit = [&](size_t i) { return uint32_t(uint8_t(bytes[2 * i])) | (uint32_t(uint8_t(bytes[2 * i + 1])) << 8); };
    for (size_t i = 0; i < n; ++i) {
        uint32_t u = unit(i);
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < n) {
            uint32_t lo = unit(i + 1);
            if (lo >= 0xDC00 && lo < 0xE000) {
                out.push_back(wchar_t(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00)));
                ++i;
                continue;
            }
        }
        out.push_back(wchar_t(u));
    }
    return out;
}

std::string WideToUtf8(std::wstring_view text)
{
    std::string out;
    out.reserve(text.size());
    platform::utf::AppendUtf8(text.data(), text.size(), out);
    return out;
}

std::wstring Utf8ToWide(std::string_view s)
{
    std::wstring out;
    out.reserve(s.size());
    const auto *bytes = reinterpret_cast<const unsigned char *>(s.data());
    for (size_t i = 0; i < s.size();) {
        uint32_t c = 0;
        size_t len = platform::utf::DecodeOne(bytes, s.size(), i, c);
        // Overlong forms, surrogates and values past U+10FFFF have no UTF-16 form of their own:
        // their bytes stand for themselves too, so nothing of the text is lost.
        static constexpr uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (len > 1 && (c < kShortest[len] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000))) len = 0;
        if (len == 0) { // a stray byte stands for itself
            out.push_back(wchar_t(bytes[i]));
            ++i;
            continue;
        }
        out.push_back(wchar_t(c));
        i += len;
    }
    return out;
}

std::string Utf16ToUtf8(std::string_view bytes)
{
    return WideToUtf8(Utf16ToWide(bytes));
}

std::string Utf8ToUtf16(std::string_view text)
{
    std::wstring w = Utf8ToWide(text);
    std::string out;
    WideToUtf16(w.data(), w.size(), out); // cannot fail: decoded UTF-8 stays below U+200000, checked below
    return out;
}

int LastFileError()
{
    std::lock_guard lock(g_mu);
    return g_lastFileError;
}

} // namespace reg

std::string DefaultRegistryPath()
{
    struct stat st {
    };
    if (stat("/var/lib/camlumen", &st) == 0) {
        if (S_ISDIR(st.st_mode) && access("/var/lib/camlumen", W_OK) == 0) return "/var/lib/camlumen/registry.db";
    } else if (access("/var/lib", W_OK) == 0) {
        return "/var/lib/camlumen/registry.db";
    }
    return reg::HomeStatePath();
}

void SetRegistryPath(const std::string &path)
{
    std::lock_guard lock(reg::g_mu);
    reg::g_overridePath = path;
    reg::g_resolvedPath.clear();
    if (reg::g_db) reg::DropConnection(reg::g_dbPid == getpid());
}

std::string GetRegistryPath()
{
    std::lock_guard lock(reg::g_mu);
    return reg::CurrentPathLocked();
}

LONG OpenRegistryStore()
{
    std::lock_guard lock(reg::g_mu);
    return reg::Connect();
}

void InjectRegistryFailure(RegistryOp op, LONG error, unsigned times, unsigned skip)
{
    if (times == 0) return;
    std::lock_guard lock(reg::g_mu);
    reg::g_faults.push_back({op, error, times, skip});
}

void DenyRegistryAccess(HKEY root, const std::wstring &path, REGSAM denied)
{
    std::lock_guard lock(reg::g_mu);
    reg::Handle h;
    if (reg::Resolve(root, &h) != ERROR_SUCCESS) return;
    std::string full = h.path;
    if (!path.empty()) {
        full += '\\';
        full += reg::Fold(reg::WideToUtf8(path));
    }
    std::erase_if(reg::g_denyRules, [&](const reg::DenyRule &r) { return r.path == full; });
    if (denied) reg::g_denyRules.push_back({full, denied});
}

void SetRegistryCommitHook(std::function<void()> hook)
{
    std::lock_guard lock(reg::g_mu);
    reg::g_commitHook = std::move(hook);
}

void ResetRegistryFaults()
{
    std::lock_guard lock(reg::g_mu);
    reg::g_faults.clear();
    reg::g_denyRules.clear();
    reg::g_commitHook = nullptr;
}

} // namespace platform
