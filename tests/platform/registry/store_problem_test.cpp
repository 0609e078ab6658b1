// A store that cannot be used is described in words, and a named store never makes its own folders.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <platform/registry.h>

#include "support/registry_fixture.h"

namespace
{

using testsupport::TempRegistry;

std::string ReadAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct StoreCase {
    const char *what;
    std::string path;
    const char *problem; // what the sentence says after "registry store PATH: "
};

TEST(RegistryStoreProblem, EachBrokenStoreIsDescribed)
{
    TempRegistry registry; // goes back to the previous store at the end
    const std::string dir = registry.Dir();
    const std::string damaged = dir + "/damaged.db";
    std::ofstream(damaged, std::ios::binary) << std::string(4096, '\x5A');
    const std::string before = ReadAll(damaged);
    const StoreCase cases[] = {
        {"missing folder", dir + "/missing/dir/r.db",
         "its folder DIR/missing/dir does not exist: create the folder first, or name a store in an existing folder "
         "with --registry"},
        {"a folder", dir,
         "this is a folder, not a store file: name a file in it (for example DIR/registry.db) with "
         "--registry"},
        {"a file as the folder", damaged + "/r.db",
         "DIR/damaged.db is not a folder: name a store in an existing "
         "folder with --registry"},
        {"damaged", damaged,
         "this file is not a registry store, or it is damaged (it was left untouched): move it "
         "aside, and a new store is made in its place, or restore it from a backup"},
    };
    for (const StoreCase &c : cases) {
        platform::SetRegistryPath(c.path);
        const LONG error = platform::OpenRegistryStore();
        EXPECT_NE(error, ERROR_SUCCESS) << c.what;
        std::string expected = c.problem;
        for (size_t at; (at = expected.find("DIR")) != std::string::npos;)
            expected.replace(at, 3, dir);
        EXPECT_EQ(platform::RegistryStoreProblem(error, "--registry"), "registry store " + c.path + ": " + expected)
            << c.what;
    }
    EXPECT_FALSE(std::filesystem::exists(dir + "/missing")) << "a named store makes no folders";
    EXPECT_EQ(ReadAll(damaged), before) << "a file that is not a store is left as it was";
}

TEST(RegistryStoreProblem, AUsableStoreHasNoProblem)
{
    TempRegistry registry;
    ASSERT_EQ(platform::OpenRegistryStore(), ERROR_SUCCESS);
    // A refusal by a key, not by the store, and errors of keys and values.
    for (LONG error : {LONG(ERROR_ACCESS_DENIED), LONG(ERROR_FILE_NOT_FOUND), LONG(ERROR_SUCCESS)})
        EXPECT_EQ(platform::RegistryStoreProblem(error), "") << error;
    // A store in a new file of an existing folder is made.
    platform::SetRegistryPath(registry.Dir() + "/second.db");
    EXPECT_EQ(platform::OpenRegistryStore(), ERROR_SUCCESS);
    EXPECT_TRUE(std::filesystem::exists(registry.Dir() + "/second.db"));
}

TEST(RegistryStoreProblem, AReadOnlyStoreIsNamed)
{
    if (geteuid() == 0) GTEST_SKIP() << "root writes read-only files";
    TempRegistry registry;
    ASSERT_EQ(platform::OpenRegistryStore(), ERROR_SUCCESS);
    ASSERT_EQ(chmod(registry.Path().c_str(), 0444), 0);
    const std::string problem = platform::RegistryStoreProblem(ERROR_ACCESS_DENIED);
    chmod(registry.Path().c_str(), 0600);
    EXPECT_EQ(problem, "registry store " + registry.Path() +
                           ": this user cannot write the file (Permission denied): make it writable for this user, run "
                           "as its owner, or name another store with CAMLUMEN_REGISTRY");
}

// A file-size limit (ulimit -f) met by the store's files is named as such, not as a failing disk;
// a later failure of another cause is not put down to it.
TEST(RegistryStoreProblem, AFileSizeLimitIsNamed)
{
    TempRegistry registry;
    ASSERT_EQ(platform::OpenRegistryStore(), ERROR_SUCCESS);
    HKEY key = TempRegistry::CreateKey(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Limit");
    const std::vector<BYTE> big(256 * 1024, 0x5A);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = 128 * 1024;
    auto previous = signal(SIGXFSZ, SIG_IGN); // the write then fails with EFBIG
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const LONG limited = RegSetValueExW(key, L"Big", 0, REG_BINARY, big.data(), DWORD(big.size()));
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, previous);
    const std::string first = platform::RegistryStoreProblem(limited);
    platform::InjectRegistryFailure(platform::RegistryOp::Set, ERROR_REGISTRY_IO_FAILED);
    const LONG injected = RegSetValueExW(key, L"Small", 0, REG_BINARY, big.data(), 4);
    const std::string second = platform::RegistryStoreProblem(injected);
    RegCloseKey(key);
    EXPECT_EQ(limited, ERROR_REGISTRY_IO_FAILED);
    EXPECT_EQ(first, "registry store " + registry.Path() +
                         ": writing it failed (the file-size limit was reached): raise the limit (ulimit -f), or name "
                         "another store with CAMLUMEN_REGISTRY");
    EXPECT_EQ(injected, ERROR_REGISTRY_IO_FAILED);
    EXPECT_EQ(second, "registry store " + registry.Path() +
                          ": reading or writing it failed (an I/O error): check the disk, or name another store with "
                          "CAMLUMEN_REGISTRY");
    EXPECT_FALSE(TempRegistry::ValueExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Limit", L"Big"));
}

// The change counter beside the store, made again by a new connection under a file-size limit it
// cannot take: reads go on (uncached), a write fails with the limit's words and changes nothing,
// and once the limit is lifted the next write makes the counter and goes through.
TEST(RegistryStoreProblem, ACounterWithNoRoomFailsWritesNotReads)
{
    TempRegistry registry;
    TempRegistry::SetDword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Counter", L"Kept", 7);
    HKEY key = TempRegistry::CreateKey(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Counter");
    // Another connection keeps the store's shared memory as it is: only the counter needs room.
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open_v2(registry.Path().c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr), SQLITE_OK);
    const std::string counter = registry.Path() + "-changes";
    ASSERT_EQ(unlink(counter.c_str()), 0);
    platform::SetRegistryPath(registry.Path()); // a new connection
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = 16; // the counter takes 64 bytes
    auto previous = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const DWORD kept = TempRegistry::GetDword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Counter", L"Kept");
    const DWORD value = 8;
    const LONG limited = RegSetValueExW(key, L"New", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), 4);
    const std::string problem = platform::RegistryStoreProblem(limited);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, previous);
    EXPECT_EQ(kept, 7u);
    EXPECT_EQ(limited, ERROR_REGISTRY_IO_FAILED);
    EXPECT_EQ(problem, "registry store " + registry.Path() +
                           ": writing it failed (the file-size limit was reached): raise the limit (ulimit -f), or "
                           "name another store with CAMLUMEN_REGISTRY");
    EXPECT_FALSE(TempRegistry::ValueExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Counter", L"New"));
    EXPECT_EQ(RegSetValueExW(key, L"New", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), 4), ERROR_SUCCESS);
    EXPECT_EQ(TempRegistry::GetDword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Counter", L"New"), 8u);
    struct stat made {
    };
    EXPECT_EQ(stat(counter.c_str(), &made), 0);
    EXPECT_EQ(made.st_size, 64);
    EXPECT_GT(made.st_blocks, 0);
    RegCloseKey(key);
    sqlite3_close_v2(other);
}

} // namespace
