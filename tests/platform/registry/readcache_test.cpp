// Value reads answered from the per-process cache stay correct: every write, delete and key
// removal, in this process or another, is seen by the next read.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <platform/registry.h>
#include <platform/handles.h>
#include <windows.h>

#include "support/registry_fixture.h"

using testsupport::TempRegistry;

namespace
{

const wchar_t kKey[] = L"SOFTWARE\\Zendari\\DMFT\\Cache";

struct OpenKey : platform::UniqueKey {
    OpenKey() { RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, Put(), nullptr); }
};

// The result of a DWORD read on the held handle, value in `out`.
LONG Read(HKEY key, const wchar_t *name, DWORD *out)
{
    DWORD size = sizeof(*out);
    *out = 0;
    return RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE *>(out), &size);
}

void Write(HKEY key, const wchar_t *name, DWORD value)
{
    ASSERT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<BYTE *>(&value), sizeof(value)), ERROR_SUCCESS);
}

// Runs `body` in a child process of its own and waits for it.
void InChild(const std::function<int()> &body)
{
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The counter file as every process maps it: count at 8, pending writer's pid at 16.
struct CounterFile {
    explicit CounterFile(const std::string &db)
    {
        int fd = open((db + "-changes").c_str(), O_RDWR);
        if (fd >= 0) map = static_cast<uint8_t *>(mmap(nullptr, 64, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
        if (fd >= 0) close(fd);
    }
    ~CounterFile()
    {
        if (map && map != MAP_FAILED) munmap(map, 64);
    }
    bool Mapped() const { return map && map != MAP_FAILED; }
    std::atomic_ref<uint64_t> Count() { return std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t *>(map + 8)); }
    std::atomic_ref<uint32_t> Pending() { return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t *>(map + 16)); }
    uint8_t *map = nullptr;
};

} // namespace

TEST(RegistryReadCache, ReadsFollowThisProcessesWritesAndDeletes)
{
    TempRegistry reg;
    OpenKey key;
    DWORD v = 0;
    EXPECT_EQ(Read(key.Get(), L"CAMERA_ZOOM", &v), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Read(key.Get(), L"CAMERA_ZOOM", &v), ERROR_FILE_NOT_FOUND); // a cached absence
    Write(key.Get(), L"CAMERA_ZOOM", 100);
    EXPECT_EQ(Read(key.Get(), L"camera_zoom", &v), ERROR_SUCCESS);
    EXPECT_EQ(v, 100u);
    EXPECT_EQ(Read(key.Get(), L"CAMERA_ZOOM", &v), ERROR_SUCCESS);
    EXPECT_EQ(v, 100u);
    Write(key.Get(), L"Camera_Zoom", 150);
    EXPECT_EQ(Read(key.Get(), L"CAMERA_ZOOM", &v), ERROR_SUCCESS);
    EXPECT_EQ(v, 150u);
    EXPECT_EQ(RegDeleteValueW(key.Get(), L"CAMERA_ZOOM"), ERROR_SUCCESS);
    EXPECT_EQ(Read(key.Get(), L"CAMERA_ZOOM", &v), ERROR_FILE_NOT_FOUND);

    // Text keeps its form through the cache, for the wide and the narrow calls alike.
    TempRegistry::SetString(HKEY_LOCAL_MACHINE, kKey, L"Name", L"Zo\u00e9");
    for (int pass = 0; pass < 2; ++pass) {
        char narrow[16] = {};
        DWORD size = sizeof(narrow);
        EXPECT_EQ(RegQueryValueExA(key.Get(), "NAME", nullptr, nullptr, reinterpret_cast<BYTE *>(narrow), &size),
                  ERROR_SUCCESS);
        EXPECT_STREQ(narrow, "Zo\xc3\xa9");
        wchar_t wide[16] = {};
        size = sizeof(wide);
        EXPECT_EQ(RegQueryValueExW(key.Get(), L"name", nullptr, nullptr, reinterpret_cast<BYTE *>(wide), &size),
                  ERROR_SUCCESS);
        EXPECT_STREQ(wide, L"Zo\u00e9");
    }

    EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, kKey), ERROR_SUCCESS);
    EXPECT_EQ(Read(key.Get(), L"Name", &v), ERROR_KEY_DELETED);

    // The counter sits beside the store with the store's own mode.
    struct stat db {
    }, counter{};
    ASSERT_EQ(stat(reg.Path().c_str(), &db), 0);
    ASSERT_EQ(stat((reg.Path() + "-changes").c_str(), &counter), 0);
    EXPECT_EQ(counter.st_mode & 0777, db.st_mode & 0666);
}

TEST(RegistryReadCache, AnotherProcessesChangeIsSeenByTheNextRead)
{
    TempRegistry reg;
    OpenKey key;
    Write(key.Get(), L"Value", 1);
    struct Step {
        const char *name;
        std::function<int()> child;
        LONG result;
        DWORD value;
    } steps[] = {
        {"write", [&] { return TempRegistry::SetDword(HKEY_LOCAL_MACHINE, kKey, L"Value", 2), 0; }, ERROR_SUCCESS, 2},
        {"delete value",
         [&] {
             OpenKey own;
             return int(RegDeleteValueW(own.Get(), L"Value") != ERROR_SUCCESS);
         },
         ERROR_FILE_NOT_FOUND, 0},
        {"write again", [&] { return TempRegistry::SetDword(HKEY_LOCAL_MACHINE, kKey, L"value", 5), 0; }, ERROR_SUCCESS,
         5},
        {"delete key", [&] { return int(RegDeleteTreeW(HKEY_LOCAL_MACHINE, kKey) != ERROR_SUCCESS); },
         ERROR_KEY_DELETED, 0},
    };
    for (const Step &step : steps) {
        DWORD v = 0;
        Read(key.Get(), L"Value", &v); // fills this process's cache with the value before the change
        Read(key.Get(), L"Value", &v);
        InChild(step.child);
        EXPECT_EQ(Read(key.Get(), L"Value", &v), step.result) << step.name;
        EXPECT_EQ(v, step.value) << step.name;
    }
}

TEST(RegistryReadCache, WriterThatDiedBetweenItsBumpsLeavesNothingStale)
{
    TempRegistry reg;
    OpenKey key;
    Write(key.Get(), L"Value", 1);
    DWORD v = 0;
    ASSERT_EQ(Read(key.Get(), L"Value", &v), ERROR_SUCCESS);
    ASSERT_EQ(Read(key.Get(), L"Value", &v), ERROR_SUCCESS); // cached

    pid_t dead = fork();
    ASSERT_GE(dead, 0);
    if (dead == 0) _exit(0);
    waitpid(dead, nullptr, 0);

    // What a writer killed after its COMMIT leaves: its pending mark, one bump, the new value.
    CounterFile counter(reg.Path());
    ASSERT_TRUE(counter.Mapped());
    counter.Pending().store(uint32_t(dead));
    counter.Count().fetch_add(1);
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(reg.Path().c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    ASSERT_EQ(sqlite3_exec(db, "UPDATE vals SET data=X'07000000' WHERE fold='VALUE'", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);

    EXPECT_EQ(Read(key.Get(), L"Value", &v), ERROR_SUCCESS);
    EXPECT_EQ(v, 7u);
    EXPECT_EQ(counter.Pending().load(), 0u); // the dead writer's mark is cleared by the next reader
    EXPECT_EQ(Read(key.Get(), L"Value", &v), ERROR_SUCCESS);
    EXPECT_EQ(v, 7u);

    // While a live writer is pending nothing read is kept: its COMMIT may land at any moment.
    counter.Pending().store(uint32_t(getppid()));
    counter.Count().fetch_add(1);
    ASSERT_EQ(sqlite3_open(reg.Path().c_str(), &db), SQLITE_OK);
    EXPECT_EQ(Read(key.Get(), L"Value", &v), ERROR_SUCCESS);
    ASSERT_EQ(sqlite3_exec(db, "UPDATE vals SET data=X'08000000' WHERE fold='VALUE'", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    EXPECT_EQ(Read(key.Get(), L"Value", &v), ERROR_SUCCESS);
    EXPECT_EQ(v, 8u);
    counter.Pending().store(0);
}
