// What camreg export leaves at its FILE, and what camreg says when the store's own files meet a
// file-size limit: an export that fails (a file-size limit, a full disk, a file it may not
// replace) leaves the file that was there byte for byte, or no file, with nothing beside it; one it
// could write but not replace is refused before anything is written.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "support/append_only.h"
#include "support/private_mount.h"
#include "camreg_process.h"
#include "support/registry_fixture.h"

using camreg_test::Camreg;
using camreg_test::CamregWithFileLimit;
using camreg_test::Outcome;
using camreg_test::ReadFile;
using testsupport::TempRegistry;
namespace fs = std::filesystem;

namespace
{

const char kKey[] = "HKLM\\SOFTWARE\\Big";

// A key whose export takes about three bytes for each of `bytes` (REG_BINARY as "xx,").
void SeedBigKey(size_t bytes)
{
    std::vector<BYTE> data(bytes);
    for (size_t i = 0; i < bytes; ++i)
        data[i] = BYTE(i * 7);
    TempRegistry::SetBinary(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Big", L"Blob", data.data(), DWORD(bytes));
}

// Bytes no export writes: an earlier file that must come back byte for byte.
std::string Earlier(size_t bytes)
{
    std::string text = "an earlier file\n";
    for (size_t i = 0; text.size() < bytes; ++i)
        text += char(i * 13 + i / 251);
    return text;
}

// The names in `dir` that end in ".partial".
std::set<std::string> Partials(const std::string &dir)
{
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".partial") names.insert(entry.path().filename().string());
    return names;
}

std::string Quoted(const std::string &s)
{
    return "'" + s + "'";
}

// The export of kKey as camreg writes it into a new file.
std::string FreshExport(const TempRegistry &reg)
{
    const std::string file = reg.Dir() + "/fresh.reg";
    fs::remove(file);
    const Outcome r = Camreg("export 'HKLM\\SOFTWARE\\Big' " + Quoted(file));
    EXPECT_EQ(r.code, 0) << r.out;
    return ReadFile(file);
}

} // namespace

// A file-size limit (ulimit -f) inside the export: it fails with the reason on standard error, a
// new file is not made, and an earlier one (or the one a link names) is as it was.
TEST(CamregExport, AFileSizeLimitLeavesWhatWasThere)
{
    TempRegistry reg;
    reg.ExportToChildren();
    SeedBigKey(40000); // an export of some 120 KB
    constexpr rlim_t kLimit = 64 * 1024;
    const std::string dir = reg.Dir(), linked = dir + "/linked.reg";
    const struct {
        const char *name;
        std::string path;
        bool earlier;
    } cases[] = {
        {"a new file", dir + "/new.reg", false},
        {"an existing file", dir + "/old.reg", true},
        {"a link to an existing file", dir + "/link.reg", true},
    };
    fs::create_symlink("linked.reg", dir + "/link.reg");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = fs::is_symlink(c.path) ? linked : c.path;
        const std::string earlier = Earlier(5000);
        if (c.earlier) std::ofstream(file, std::ios::binary) << earlier;
        const auto r = CamregWithFileLimit({"export", kKey, c.path, "/y"}, kLimit);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "ERROR: Cannot write " + c.path + ": File too large; " +
                             (c.earlier ? c.path + " is as it was.\n" : std::string("nothing written.\n")));
        if (c.earlier)
            EXPECT_EQ(ReadFile(file), earlier);
        else
            EXPECT_FALSE(fs::exists(file));
        EXPECT_EQ(Partials(dir), std::set<std::string>{});
    }
    EXPECT_TRUE(fs::is_symlink(dir + "/link.reg"));
}

// A full disk: a small tmpfs of its own (in a mount namespace: unshare), filled up after the
// earlier file was put on it. The export fails with "No space left on device" and the disk holds
// what it held before, nothing beside it.
TEST(CamregExport, AFullDiskLeavesWhatWasThere)
{
    TempRegistry reg;
    reg.ExportToChildren();
    SeedBigKey(100);
    const std::string dir = reg.Dir(), disk = dir + "/disk";
    fs::create_directory(disk);
    // Mounts the disk, puts the earlier file on it (when there is one), fills the rest, exports and
    // copies out what it left: its output, exit code, the disk's listing and the file at the path.
    std::ofstream(dir + "/disk.sh")
        << "D=\"$1\"; name=\"$2\"; camreg=\"$3\"\n"
           "mount -t tmpfs -o size=256k camreg-test \"$D/disk\" || exit 97\n"
           "if [ -f \"$D/earlier\" ]; then cp \"$D/earlier\" \"$D/disk/$name\" || exit 98; fi\n"
           "cat /dev/zero > \"$D/disk/fill\" 2>/dev/null\n"
           "\"$camreg\" export 'HKLM\\SOFTWARE\\Big' \"$D/disk/$name\" /y > \"$D/out\" "
           "2> \"$D/err\" </dev/null\n"
           "echo $? > \"$D/code\"\n"
           "ls -A \"$D/disk\" > \"$D/listing\"\n"
           "if [ -f \"$D/disk/$name\" ]; then cp \"$D/disk/$name\" \"$D/after\"; fi\n";
    const std::string unshare = testsupport::PrivateMountCommand(disk);
    if (unshare.empty()) GTEST_SKIP() << "no small tmpfs can be mounted here (unshare -Urm, unshare -m)";
    const struct {
        const char *name;
        bool earlier;
    } cases[] = {{"an existing file", true}, {"a new file", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string earlier = Earlier(64 * 1024);
        fs::remove(dir + "/earlier");
        fs::remove(dir + "/after");
        if (c.earlier) std::ofstream(dir + "/earlier", std::ios::binary) << earlier;
        const int status = std::system(
            (unshare + " sh " + Quoted(dir + "/disk.sh") + " " + Quoted(dir) + " x.reg " + Quoted(CAMREG_PATH))
                .c_str());
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        const std::string path = disk + "/x.reg";
        EXPECT_EQ(ReadFile(dir + "/code"), "1\n");
        EXPECT_EQ(ReadFile(dir + "/out"), "");
        EXPECT_EQ(ReadFile(dir + "/err"),
                  "ERROR: Cannot write " + path + ": No space left on device; " +
                      (c.earlier ? path + " is as it was.\n" : std::string("nothing written.\n")));
        EXPECT_EQ(ReadFile(dir + "/listing"), c.earlier ? "fill\nx.reg\n" : "fill\n");
        if (c.earlier)
            EXPECT_EQ(ReadFile(dir + "/after"), earlier);
        else
            EXPECT_FALSE(fs::exists(dir + "/after"));
    }
}

// Replaced through a link: the link stays, and the file it names takes the export with the old
// file's permission bits (and, as root, its owner); nothing is left beside it.
TEST(CamregExport, AReplacedFileKeepsItsPlaceAndPermissions)
{
    TempRegistry reg;
    reg.ExportToChildren();
    SeedBigKey(300);
    const std::string dir = reg.Dir(), file = dir + "/kept.reg", link = dir + "/link.reg";
    std::ofstream(file) << Earlier(100);
    fs::permissions(file, fs::perms(0640));
    const bool root = geteuid() == 0;
    if (root) ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
    fs::create_symlink("kept.reg", link);
    const Outcome r = Camreg("export 'HKLM\\SOFTWARE\\Big' " + Quoted(link) + " /y");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), "kept.reg");
    EXPECT_EQ(ReadFile(file), FreshExport(reg));
    struct stat info {
    };
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    if (root) EXPECT_EQ(info.st_uid, 65534u);
    if (root) EXPECT_EQ(info.st_gid, 65534u);
    EXPECT_EQ(Partials(dir), std::set<std::string>{});
}

// A FIFO is written as it is: its reader gets the whole export, and a reader that leaves early
// makes the export fail with how much went in (not a silent end by SIGPIPE).
TEST(CamregExport, AFifoIsWrittenDirectly)
{
    TempRegistry reg;
    reg.ExportToChildren();
    SeedBigKey(100000); // some 300 KB: more than a pipe holds
    const std::string expected = FreshExport(reg), fifo = reg.Dir() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        const char *name;
        size_t takes; // what the reader reads before it leaves; all of it when larger
    } cases[] = {{"a reader that takes all", size_t(-1)}, {"a reader that leaves after 10 bytes", 10}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string got;
        std::thread reader([&] {
            const int fd = open(fifo.c_str(), O_RDONLY);
            char buffer[4096];
            while (fd >= 0 && got.size() < c.takes) {
                const ssize_t n = read(fd, buffer, std::min(sizeof(buffer), c.takes - got.size()));
                if (n <= 0) break;
                got.append(buffer, size_t(n));
            }
            if (fd >= 0) close(fd);
        });
        const Outcome r = Camreg("export 'HKLM\\SOFTWARE\\Big' " + Quoted(fifo) + " /y");
        // A reader still waiting for a writer (camreg failed before it opened the FIFO) sees an end.
        if (const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK); writer >= 0) close(writer);
        reader.join();
        EXPECT_TRUE(fs::is_fifo(fifo));
        if (c.takes > expected.size()) {
            EXPECT_EQ(r.code, 0) << r.out;
            EXPECT_EQ(got, expected);
            continue;
        }
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(got, expected.substr(0, c.takes));
        const std::string head = "ERROR: Cannot write " + fifo + ": Broken pipe (";
        const std::string tail = " of " + std::to_string(expected.size()) + " bytes went in).\n";
        ASSERT_EQ(r.out.rfind(head, 0), 0u) << r.out;
        ASSERT_GT(r.out.size(), head.size() + tail.size()) << r.out;
        EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
        const std::string count = r.out.substr(head.size(), r.out.size() - head.size() - tail.size());
        EXPECT_GE(std::stoul(count), c.takes) << r.out;
        EXPECT_LT(std::stoul(count), expected.size()) << r.out;
    }
}

// A file this user may not replace is refused before anything is written, and left byte for byte
// with nothing beside it: a read-only file, and (as root, run as another user) another user's file
// in a folder with the sticky bit, which this user may write but not rename a file onto.
TEST(CamregExport, AFileThisUserMayNotReplaceIsLeft)
{
    // Root writes whatever the modes say: camreg then runs as the unprivileged "nobody".
    const bool root = geteuid() == 0;
    std::string asOtherUser;
    if (root) {
        if (std::system("setpriv --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "root, and no setpriv";
        asOtherUser = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    }
    TempRegistry reg;
    // The runner's own store, in a folder of its own, and a shared folder like /tmp.
    const std::string shared = reg.Dir() + "/shared", own = shared + "/own";
    fs::create_directories(own);
    fs::permissions(reg.Dir(), fs::perms(0711));
    fs::permissions(shared, fs::perms(01777));
    if (root) ASSERT_EQ(chown(own.c_str(), 65534, 65534), 0);
    const std::string env = "CAMLUMEN_REGISTRY=" + Quoted(own + "/r.db") + " " + asOtherUser;
    const Outcome add = Camreg("add 'HKLM\\SOFTWARE\\Big' /v V /t REG_DWORD /d 1 /f", env);
    ASSERT_EQ(add.code, 0) << add.out;
    const struct {
        const char *name;
        std::string path;
        int mode;
        bool needsRoot; // the file must be another user's
        std::string error;
    } cases[] = {
        {"a read-only file", own + "/readonly.reg", 0444, false, "Permission denied."},
        {"another user's file in a sticky folder", shared + "/theirs.reg", 0666, true,
         "Operation not permitted (the file belongs to another user, root, in " + shared +
             ", a folder with the sticky bit: there only the file's owner or the folder's owner may replace it, "
             "and camreg writes the export beside it and renames it into its place)."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !root) continue;
        const std::string earlier = Earlier(3000);
        std::ofstream(c.path, std::ios::binary) << earlier;
        ASSERT_EQ(chmod(c.path.c_str(), mode_t(c.mode)), 0);
        if (root && !c.needsRoot) ASSERT_EQ(chown(c.path.c_str(), 65534, 65534), 0);
        // Any file made in the folders, even one removed again, would move their times from here.
        const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
        for (const std::string &dir : {shared, own})
            ASSERT_EQ(utimensat(AT_FDCWD, dir.c_str(), past, 0), 0);
        const Outcome r = Camreg("export 'HKLM\\SOFTWARE\\Big' " + Quoted(c.path) + " /y", env);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "ERROR: Cannot write " + c.path + ": " + c.error + "\n");
        for (const std::string &dir : {shared, own}) {
            struct stat info {
            };
            ASSERT_EQ(stat(dir.c_str(), &info), 0);
            EXPECT_EQ(info.st_mtim.tv_sec, past[1].tv_sec) << dir << ": nothing was to be written there";
        }
        EXPECT_EQ(ReadFile(c.path), earlier);
        EXPECT_EQ(Partials(shared), std::set<std::string>{});
        EXPECT_EQ(Partials(own), std::set<std::string>{});
    }
    fs::permissions(reg.Dir(), fs::perms(0700));
}

// An append-only file, or a file new or old in an append-only folder, could not take a renamed
// export: refused before anything is written, with why, and left as it was.
TEST(CamregExport, AnAppendOnlyFileOrFolderIsRefusedBeforeWriting)
{
    TempRegistry reg;
    reg.ExportToChildren();
    SeedBigKey(100);
    const std::string folder = reg.Dir() + "/appending", kept = reg.Dir() + "/kept", earlier = Earlier(3000);
    fs::create_directory(folder);
    fs::create_directory(kept);
    std::ofstream(folder + "/old.reg", std::ios::binary) << earlier;
    std::ofstream(kept + "/x.reg", std::ios::binary) << earlier;
    const std::string paths = Quoted(folder) + " " + Quoted(kept + "/x.reg");
    const testsupport::CAppendOnly appendOnly(paths);
    if (!appendOnly.Set())
        GTEST_SKIP() << "chattr +a does not work here (it needs root and a file system that keeps the flag)";
    const std::string inFolder =
        "the folder " + folder + " is append-only (chattr +a): no name in it can be replaced or renamed, and ";
    const struct {
        std::string path, why;
    } cases[] = {
        {kept + "/x.reg", "the file is append-only (chattr +a): it cannot be replaced, and "},
        {folder + "/new.reg", inFolder},
        {folder + "/old.reg", inFolder},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        const Outcome r = Camreg("export 'HKLM\\SOFTWARE\\Big' " + Quoted(c.path) + " /y");
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "ERROR: Cannot write " + c.path + ": Operation not permitted (" + c.why +
                             "camreg writes the export beside it and renames it into its place).\n");
    }
    for (const std::string &dir : {folder, kept})
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << dir;
    EXPECT_EQ(ReadFile(folder + "/old.reg"), earlier);
    EXPECT_EQ(ReadFile(kept + "/x.reg"), earlier);
}

// The store's own files meet a file-size limit: camreg names the limit, not a failing disk, and
// the store is as it was.
TEST(CamregExport, AFileSizeLimitMetByTheStoreIsNamed)
{
    TempRegistry reg;
    reg.ExportToChildren();
    TempRegistry::SetDword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Big", L"Kept", 7);
    const std::string big(100000, 'a'); // 200 KB in the store, as UTF-16
    const auto r = CamregWithFileLimit({"add", kKey, "/v", "Large", "/d", big, "/f"}, 64 * 1024);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "ERROR: registry store " + reg.Path() +
                         ": writing it failed (the file-size limit was reached): raise the limit (ulimit -f), or "
                         "name another store with CAMLUMEN_REGISTRY.\n");
    EXPECT_FALSE(TempRegistry::ValueExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Big", L"Large"));
    EXPECT_EQ(TempRegistry::GetDword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Big", L"Kept"), 7u);
}
