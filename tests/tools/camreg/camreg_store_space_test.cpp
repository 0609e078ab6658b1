// The store's own files meet a full disk or a file-size limit: camreg says so with the store's words
// and exit 1, never ends by a signal, and what it reads is still read; an import that stops there
// says at which line.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include <gtest/gtest.h>
#include <windows.h>

#include "camreg_process.h"
#include "support/private_mount.h"
#include "support/registry_fixture.h"

using camreg_test::CamregWithFileLimit;
using camreg_test::ReadFile;
using testsupport::TempRegistry;
namespace fs = std::filesystem;

namespace
{

std::string Quoted(const std::string &s)
{
    return "'" + s + "'";
}

std::string FullWords(const std::string &store)
{
    return "ERROR: registry store " + store + ": the disk holding it is full: free some space.\n";
}

const char kNotFound[] = "ERROR: The system was unable to find the specified registry key or value.\n";

// A small tmpfs of its own at DIR/disk, in a private mount namespace, for each run of a script.
class SmallDisk
{
  public:
    explicit SmallDisk(const std::string &dir) : m_dir(dir), m_disk(dir + "/disk")
    {
        fs::create_directory(m_disk);
        m_unshare = testsupport::PrivateMountCommand(m_disk);
    }
    bool Usable() const { return !m_unshare.empty(); }
    const std::string &Disk() const { return m_disk; }
    // Runs `body` (sh, with $D the test's folder, $camreg the program and the store on the disk) on
    // a new disk of `size`; false when the disk could not be made.
    bool Run(const std::string &size, const std::string &body) const
    {
        const std::string script = m_dir + "/disk.sh";
        std::ofstream(script) << "D=\"$1\"; camreg=\"$2\"\n"
                                 "mount -t tmpfs -o size="
                              << size
                              << " camreg-test \"$D/disk\" || exit 97\n"
                                 "export CAMLUMEN_REGISTRY=\"$D/disk/r.db\"\n"
                              << body;
        const int status = std::system(
            (m_unshare + " sh " + Quoted(script) + " " + Quoted(m_dir) + " " + Quoted(CAMREG_PATH)).c_str());
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

  private:
    std::string m_dir, m_disk, m_unshare;
};

// Runs camreg with the rest of the line, its exit code, standard output and error into $D/NAME.*
std::string Step(const std::string &name, const std::string &args)
{
    return "\"$camreg\" " + args + " > \"$D/" + name + ".out\" 2> \"$D/" + name + ".err\" </dev/null\necho $? > \"$D/" +
           name + ".code\"\n";
}

} // namespace

// A new store on disks of every size from one that takes nothing to one that takes all but the
// value: each of the store's files (the database, its shared memory, its journal, its change
// counter) is the one that meets the full disk at some size. Every add fails with the disk-full
// words, and a query after it reads what is there.
TEST(CamregStoreSpace, AFullDiskIsNamedAtEverySize)
{
    TempRegistry reg;
    SmallDisk disk(reg.Dir());
    if (!disk.Usable()) GTEST_SKIP() << "no small tmpfs can be mounted here (unshare -Urm, unshare -m)";
    const std::string value(3000, 'v');
    const std::string body = Step("add", "add 'HKLM\\SOFTWARE\\Full' /v a /d " + value + " /f") +
                             Step("query", "query 'HKLM\\SOFTWARE\\Full' /v a");
    const std::string store = disk.Disk() + "/r.db";
    for (const char *size : {"8k", "16k", "24k", "32k", "40k", "48k", "56k", "64k", "72k", "80k", "88k", "96k"}) {
        SCOPED_TRACE(size);
        ASSERT_TRUE(disk.Run(size, body));
        EXPECT_EQ(ReadFile(reg.Dir() + "/add.code"), "1\n");
        EXPECT_EQ(ReadFile(reg.Dir() + "/add.out"), "");
        EXPECT_EQ(ReadFile(reg.Dir() + "/add.err"), FullWords(store));
        // The store may not have been made at all, or hold the key without the value.
        EXPECT_EQ(ReadFile(reg.Dir() + "/query.code"), "1\n");
        const std::string queried = ReadFile(reg.Dir() + "/query.err");
        EXPECT_TRUE(queried == FullWords(store) || queried == kNotFound) << queried;
    }
}

// A store whose change counter has no room on a full disk (missing, cut short, or long enough but
// with no bytes behind it): a write fails with the disk-full words and changes nothing, a read
// still reads.
TEST(CamregStoreSpace, ACounterWithNoRoomFailsWritesNotReads)
{
    TempRegistry reg;
    SmallDisk disk(reg.Dir());
    if (!disk.Usable()) GTEST_SKIP() << "no small tmpfs can be mounted here (unshare -Urm, unshare -m)";
    const struct {
        const char *name, *counter; // the shell command that leaves the counter so
    } cases[] = {
        {"missing", "rm -f \"$D/disk/r.db-changes\""},
        {"cut short", "truncate -s 8 \"$D/disk/r.db-changes\""},
        {"sparse", "rm -f \"$D/disk/r.db-changes\"; truncate -s 64 \"$D/disk/r.db-changes\""},
    };
    const std::string store = disk.Disk() + "/r.db";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string body = Step("seed", "add 'HKLM\\SOFTWARE\\Full' /v a /d kept /f") + c.counter +
                                 "\ncat /dev/zero > \"$D/disk/fill\" 2>/dev/null\n" +
                                 Step("add", "add 'HKLM\\SOFTWARE\\Full' /v b /d new /f") +
                                 Step("query", "query 'HKLM\\SOFTWARE\\Full'");
        ASSERT_TRUE(disk.Run("256k", body));
        ASSERT_EQ(ReadFile(reg.Dir() + "/seed.code"), "0\n");
        EXPECT_EQ(ReadFile(reg.Dir() + "/add.code"), "1\n");
        EXPECT_EQ(ReadFile(reg.Dir() + "/add.err"), FullWords(store));
        EXPECT_EQ(ReadFile(reg.Dir() + "/query.code"), "0\n");
        EXPECT_EQ(ReadFile(reg.Dir() + "/query.out"),
                  "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Full\n    a    REG_SZ    kept\n");
    }
}

// An import the store stops on a write (a file-size limit) says at which line it stopped: every
// line before it is in the store, none from it on. A limit the store meets at once applies nothing.
TEST(CamregImport, AFailedWriteSaysWhereTheImportStopped)
{
    TempRegistry reg;
    reg.ExportToChildren();
    constexpr int kKeys = 60;
    const std::string file = reg.Dir() + "/big.reg";
    {
        std::ofstream out(file);
        out << "Windows Registry Editor Version 5.00\n\n";
        for (int i = 0; i < kKeys; ++i) // key i on line 3 + 3i, its value on the next
            out << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Imp\\K" << i << "]\n\"v\"=\"" << std::string(5000, 'a' + i % 26)
                << "\"\n\n";
    }
    const std::string limited = "ERROR: registry store " + reg.Path() +
                                ": writing it failed (the file-size limit was reached): raise the limit (ulimit -f), "
                                "or name another store with CAMLUMEN_REGISTRY. Import of " +
                                file + " stopped at line ";
    const auto first = CamregWithFileLimit({"import", file}, 2 * 1024);
    EXPECT_EQ(first.signal, 0);
    EXPECT_EQ(first.code, 1);
    EXPECT_EQ(first.err, limited + "3: nothing was applied.\n");
    EXPECT_FALSE(TempRegistry::KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Imp"));

    const auto r = CamregWithFileLimit({"import", file}, 200 * 1024);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.code, 1);
    std::smatch m;
    const std::regex words(std::regex_replace(limited, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                           R"(([0-9]+): the lines before it were applied, the rest were not\.\n)");
    ASSERT_TRUE(std::regex_match(r.err, m, words)) << r.err;
    const int stopped = std::stoi(m[1]);
    EXPECT_GT(stopped, 3);
    EXPECT_LT(stopped, 3 + 3 * kKeys);
    for (int i = 0; i < kKeys; ++i) {
        const std::wstring key = L"SOFTWARE\\Imp\\K" + std::to_wstring(i);
        EXPECT_EQ(TempRegistry::KeyExists(HKEY_LOCAL_MACHINE, key.c_str()), 3 + 3 * i < stopped) << i;
        EXPECT_EQ(TempRegistry::ValueExists(HKEY_LOCAL_MACHINE, key.c_str(), L"v"), 4 + 3 * i < stopped) << i;
    }
}
