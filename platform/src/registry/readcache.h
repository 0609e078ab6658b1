// The per-process cache of value reads, and the change counter every process of a store shares.
//
// The counter lives in a small file beside the database ("<store>-changes"), mapped by every
// process. A writer marks itself pending and bumps the counter inside its write transaction just
// before COMMIT, and bumps it again and clears the mark right after. A reader answers from its
// cache only while the counter is where it was when the cache was filled; a value read from the
// database is kept only when the counter did not move during the read and no writer was pending.
// So another process's write is seen by the next read, and a writer killed between its COMMIT and
// its second bump leaves nothing stale (its first bump already moved the counter; its pending mark
// keeps readers from caching until the dead writer is noticed and the mark cleared).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <unordered_map>

#include "registry/store.h"

namespace platform::reg
{

class ReadCache
{
  public:
    ReadCache();
    ~ReadCache();
    ReadCache(const ReadCache &) = delete;
    ReadCache &operator=(const ReadCache &) = delete;

    // Maps the counter of the store at `dbPath` (creating it with the database file's mode).
    // Without a counter nothing is cached and every read goes to the database. Answers the errno
    // of reserving the counter's bytes on the disk (ENOSPC, EFBIG), 0 when that did not fail.
    int Attach(const std::string &dbPath);
    void Detach();
    bool Active() const { return m_shared != nullptr; }
    // Why the last Attach found no room for the counter, 0 when it did not fail so. A writer then
    // writes nothing: another process may have found room since, and cache by the counter.
    int ReserveError() const { return m_reserveError; }

    struct Stamp {
        uint64_t count = 0;
        bool cacheable = false;
    };
    // Taken before a database read; the read's result may be kept only under this stamp.
    Stamp Before();
    // A cached answer for value `fold` of key `key`: ERROR_SUCCESS with the value, or
    // ERROR_FILE_NOT_FOUND. False when there is none still valid.
    bool Find(int64_t key, const std::string &fold, LONG *result, Value *value);
    // Keeps a database answer (ERROR_SUCCESS or ERROR_FILE_NOT_FOUND) read under `before`.
    void Keep(const Stamp &before, int64_t key, const std::string &fold, LONG result, const Value &value);

    // Writers: inside the write transaction just before COMMIT, and right after it (whatever
    // COMMIT answered).
    void BeginCommit();
    void EndCommit();

  private:
    struct Shared; // the mapped counter file
    struct Entry {
        LONG result;
        Value value;
    };
    uint64_t Count() const;
    void ClearDeadWriter(pid_t writer);

    Shared *m_shared = nullptr;
    int m_reserveError = 0;
    uint64_t m_filledAt = 0; // the counter the entries belong to
    std::unordered_map<std::string, Entry> m_entries;
};

} // namespace platform::reg
