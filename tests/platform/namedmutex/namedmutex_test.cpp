/*
 * Tests named mutexes backed by lock files in a per-user directory. It checks that a name is one
 * object, that ownership is recursive for the owning thread, and that a mutex is abandoned when
 * its owner thread ends. It also checks sharing between processes, and refusal of lock directories
 * or lock files that others could enter or redirect. Each test first opens a SimLockDir, and the
 * lock files it inspects are found under dir.Path(). Ownership belongs to a thread, not to a
 * handle, which the cross-thread and forked-child checks depend on.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <platform/namedmutex.h>

#include "support/sim_fixture.h"
#include "support/bounded_wait.h"

TEST(NamedMutex, SameNameIsOneObjectRecursiveForItsOwner)
{
    SimLockDir dir;
    HANDLE a = CreateMutexW(nullptr, FALSE, L"ZdDMFT_04F2_B6CB_6&2B8F1234&0");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    HANDLE b = CreateMutexW(nullptr, FALSE, L"ZdDMFT_04F2_B6CB_6&2B8F1234&0");
    ASSERT_NE(b, nullptr);
    // A second create of the same name opens the existing object and reports this through
    // GetLastError.
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);

    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0); // same owner, through the other handle
    DWORD otherWait = 0;
    BOOL otherRelease = TRUE;
    std::thread([&] {
        // The main thread owns the mutex, so another thread times out after 20 ms and cannot
        // release it.
        otherWait = WaitForSingleObject(b, 20);
        otherRelease = ReleaseMutex(a);
    }).join();
    EXPECT_EQ(otherWait, WAIT_TIMEOUT);
    EXPECT_FALSE(otherRelease);
    // Two acquisitions need two releases, through either handle; a third release fails with
    // ERROR_NOT_OWNER.
    EXPECT_TRUE(ReleaseMutex(a));
    EXPECT_TRUE(ReleaseMutex(b));
    EXPECT_FALSE(ReleaseMutex(a));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    std::thread([&] {
        // Once fully released, the mutex is free for another thread to take.
        otherWait = WaitForSingleObject(b, testsupport::kFailBoundMs);
        ReleaseMutex(b);
    }).join();
    EXPECT_EQ(otherWait, WAIT_OBJECT_0);

    HANDLE opened = OpenMutexW(SYNCHRONIZE, FALSE, L"ZdDMFT_04F2_B6CB_6&2B8F1234&0");
    EXPECT_NE(opened, nullptr);
    CloseHandle(opened);
    EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, L"never_created"), nullptr);
    // Opening a name that was never created fails with ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    // Other names are other objects.
    HANDLE c = CreateMutexW(nullptr, TRUE, L"ZdDMFT_04F2_B6CB");
    // c is created already owned, yet another thread still takes a, because c's name differs.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    std::thread([&] {
        otherWait = WaitForSingleObject(a, testsupport::kFailBoundMs);
        ReleaseMutex(a);
    }).join();
    EXPECT_EQ(otherWait, WAIT_OBJECT_0);
    ReleaseMutex(c);
    CloseHandle(a);
    CloseHandle(b);
    CloseHandle(c);
    // The lock file is private to the user.
    for (auto &entry : std::filesystem::directory_iterator(dir.Path())) {
        struct stat st {
        };
        ASSERT_EQ(lstat(entry.path().c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // Only the owner may read or write the file: the permission bits must be exactly 0600.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

TEST(NamedMutex, AnOwnerThreadThatEndsLeavesItAbandoned)
{
    SimLockDir dir;
    HANDLE h = CreateMutexW(nullptr, FALSE, L"abandoned");
    ASSERT_NE(h, nullptr);
    // The thread takes ownership and ends without releasing it.
    std::thread([&] { EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0); }).join();
    // The next waiter gets WAIT_ABANDONED and becomes the owner, which is why ReleaseMutex then
    // succeeds.
    EXPECT_EQ(WaitForSingleObject(h, testsupport::kFailBoundMs), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(h));
    CloseHandle(h);
}

TEST(NamedMutex, LockDirectoryThatOthersCanEnterIsRefused)
{
    SimLockDir dir;
    const std::string open = dir.Path() + "/open";
    ASSERT_EQ(mkdir(open.c_str(), 0755), 0);
    const std::string link = dir.Path() + "/link";
    const std::string target = dir.Path() + "/private";
    ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    // A world-enterable 0755 directory and a symlink, even one pointing to a 0700 directory, are
    // both refused with ERROR_ACCESS_DENIED.
    for (const std::string &bad : {open, link}) {
        setenv("CAMLUMEN_LOCKDIR", bad.c_str(), 1);
        EXPECT_EQ(CreateMutexW(nullptr, FALSE, L"refused"), nullptr) << bad;
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
    // A directory of another user (only root can make one here).
    if (geteuid() == 0) {
        const std::string foreign = dir.Path() + "/foreign";
        ASSERT_EQ(mkdir(foreign.c_str(), 0700), 0);
        // Handing the directory to another owner needs root; other runs skip this case.
        ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
        setenv("CAMLUMEN_LOCKDIR", foreign.c_str(), 1);
        EXPECT_EQ(CreateMutexW(nullptr, FALSE, L"refused"), nullptr);
    }
    // A lock file replaced by a link is refused too.
    setenv("CAMLUMEN_LOCKDIR", target.c_str(), 1);
    // A name maps to a file called after it with .lock added, so linked.lock is what the name
    // linked would open.
    ASSERT_EQ(symlink("/etc/passwd", (target + "/linked.lock").c_str()), 0);
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, L"linked"), nullptr);
    HANDLE ok = CreateMutexW(nullptr, FALSE, L"fine");
    EXPECT_NE(ok, nullptr);
    CloseHandle(ok);
    // The directory reported is the one last set through CAMLUMEN_LOCKDIR.
    EXPECT_EQ(platform::NamedMutexDirectory(), target);
}

TEST(NamedMutex, SharedWithAnotherProcess)
{
    SimLockDir dir;
    HANDLE mine = CreateMutexW(nullptr, FALSE, L"shared_across");
    ASSERT_NE(mine, nullptr);
    // up carries bytes from child to parent, and down carries them from parent to child.
    int up[2], down[2];
    ASSERT_EQ(pipe(up), 0);
    ASSERT_EQ(pipe(down), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(up[0]);
        close(down[1]);
        HANDLE childOnly = CreateMutexW(nullptr, FALSE, L"child_only");
        (void)childOnly;
        // The inherited handle must not share the parent's ownership.
        char c = WaitForSingleObject(mine, testsupport::kFailBoundMs) == WAIT_OBJECT_0 ? 'y' : 'n';
        // The child reports whether it got the mutex, then waits for the parent's go before
        // releasing; exit codes 2 to 5 tell which pipe step failed.
        if (write(up[1], &c, 1) != 1) _exit(2);
        if (read(down[0], &c, 1) != 1) _exit(3);
        ReleaseMutex(mine);
        c = 'r';
        if (write(up[1], &c, 1) != 1) _exit(4);
        // Waits for end-of-file on down, which keeps the child and its child_only handle alive
        // until the parent closes its end.
        if (read(down[0], &c, 1) < 0) _exit(5);
        // _exit skips the exit handlers that the forked copy inherited from the test process.
        _exit(0);
    }
    close(up[1]);
    close(down[0]);
    char c = 0;
    ASSERT_EQ(read(up[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    // The child owns the mutex now, so the parent times out through either handle to the same
    // name.
    EXPECT_EQ(WaitForSingleObject(mine, 30), WAIT_TIMEOUT);
    HANDLE second = CreateMutexW(nullptr, FALSE, L"shared_across");
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_TIMEOUT);
    // The child has it open: a file name that another process holds opens here too.
    HANDLE other = OpenMutexW(SYNCHRONIZE, FALSE, L"child_only");
    EXPECT_NE(other, nullptr);
    CloseHandle(other);
    c = 'g';
    ASSERT_EQ(write(down[1], &c, 1), 1);
    ASSERT_EQ(read(up[0], &c, 1), 1);
    // After the child's 'r' has arrived, its release is visible here and the parent acquires the
    // mutex.
    EXPECT_EQ(WaitForSingleObject(mine, testsupport::kFailBoundMs), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mine));
    // Closing down gives the child end-of-file, letting it exit with 0.
    close(down[1]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Its file is left behind, but nobody has the mutex open any more.
    EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, L"child_only"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    close(up[0]);
    CloseHandle(second);
    CloseHandle(mine);
}
