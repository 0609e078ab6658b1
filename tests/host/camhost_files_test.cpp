// What camhost leaves at --output and --snapshot, run as a process as a user runs it: a run that
// fails before a whole frame (a file-size limit, a full disk) leaves the earlier file byte for
// byte; a run with frames puts its file in place whole; two captures onto one path each write a
// file of their own; a SIGKILL leaves a file that says what it is; a read-only file is refused
// for every user, and so is a file that cannot be replaced (another user's in a folder with the
// sticky bit, an append-only one); a FIFO with no reader, or a reader that stops reading or
// leaves, ends the run with a summary that says how much went in.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "support/append_only.h"
#include "support/private_mount.h"
#include "camhost_process.h"
#include "stop_signals.h"
#include "support/bounded_wait.h"
#include "support/registry_fixture.h"
#include "y4m_reader.h"

using testsupport::TempRegistry;

namespace
{

constexpr size_t kHeaderBytes = 44;                        // "YUV4MPEG2 W1280 H720 F30:1 Ip A1:1 C420jpeg\n"
constexpr size_t kNv12FrameBytes = 6 + 1280 * 720 * 3 / 2; // "FRAME\n" and the planes

class CamhostFiles : public ::testing::Test
{
  protected:
    void SetUp() override { m_registry.ExportToChildren(); }
    void TearDown() override { unsetenv("CAMLUMEN_TRACE"); }
    std::string File(const std::string &name) const { return m_registry.Dir() + "/" + name; }
    // The names in the test's folder that end in ".partial".
    std::set<std::string> Partials() const
    {
        std::set<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(m_registry.Dir()))
            if (entry.path().extension() == ".partial") names.insert(entry.path().filename().string());
        return names;
    }
    TempRegistry m_registry;
};

// Bytes no capture writes: an earlier file that must come back byte for byte.
std::string Earlier(const std::string &what, size_t bytes)
{
    std::string text = "an earlier " + what + "\n";
    for (size_t i = 0; text.size() < bytes; ++i)
        text += char(i * 7 + i / 251);
    return text;
}

// The exit code of a process that exited, 1000 + the signal of one a signal ended; -1 when it did
// not end within the bound (it is killed then).
int WaitExitBounded(pid_t pid)
{
    int status = 0;
    if (!testsupport::WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; })) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

// The run's summary line that starts with `key`, without the key; "" when there is none.
std::string SummaryLine(const std::string &out, const std::string &key)
{
    std::smatch m;
    return std::regex_search(out, m, std::regex("(^|\n)" + key + " +([^\n]*)\n")) ? m[2].str() : "";
}

// The bytes an output line says went into a FIFO or pipe, the header and 1280x720 NV12 frames
// counted ("NAME, 2 frames; the write error cut frame 3 short after 500 bytes"); -1 when the line
// does not read so.
int64_t Nv12BytesWentIn(const std::string &line, const std::string &name)
{
    std::smatch m;
    const std::string rest = line.rfind(name + ", ", 0) == 0 ? line.substr(name.size() + 2) : "";
    if (!std::regex_match(rest, m,
                          std::regex("(\\d+) frames?(; the write error cut frame (\\d+) short after (\\d+) bytes)?")))
        return -1;
    const int64_t frames = std::stoll(m[1]);
    if (m[2].matched && std::stoll(m[3]) != frames + 1) return -1;
    return int64_t(kHeaderBytes + size_t(frames) * kNv12FrameBytes) + (m[2].matched ? std::stoll(m[4]) : 0);
}

std::string Quoted(const std::string &s)
{
    return "'" + s + "'";
}

} // namespace

// A file-size limit (ulimit -f) inside the first frame or the first picture: the run fails with
// the reason, and the file that was at the path is as it was, byte for byte, with nothing left
// beside it. A limit after three frames puts those three whole frames in the path's place.
TEST_F(CamhostFiles, AFileSizeLimitLeavesTheEarlierFileOrPutsWholeFramesInItsPlace)
{
    const std::string y4m = File("h.y4m"), png = File("h.png");
    const std::string earlierY4m = Earlier("capture", 30000), earlierPng = Earlier("picture", 3000);
    const struct {
        const char *name;
        std::string path, earlier, args;
        rlim_t limit;
        size_t frames; // whole frames put in place; 0: the earlier file stays
    } cases[] = {
        // The limit holds for the registry store too, which takes some hundred KiB: the 1080p
        // picture is larger than that (about 1.2 MB).
        {"--snapshot, the limit inside the picture", png, earlierPng, "--size 1920x1080 --frames 3 --pull --snapshot ",
         1000 * 1000, 0},
        {"--output, the limit inside the first frame", y4m, earlierY4m, "--format NV12 --frames 3 --pull --output ",
         kHeaderBytes + kNv12FrameBytes / 2, 0},
        {"--output, the limit inside the fourth frame", y4m, earlierY4m, "--format NV12 --frames 10 --pull --output ",
         kHeaderBytes + 3 * kNv12FrameBytes + kNv12FrameBytes / 2, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(c.path, std::ios::binary) << c.earlier;
        const CamhostResult r = RunCamhostWithFileLimit("capture " + c.args + c.path, c.limit);
        EXPECT_EQ(r.signal, 0) << r.out;
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_NE(r.out.find("\nwrite error      " + c.path + ": cannot write: File too large"), std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("\nshutdown         clean\ncamhost capture: FAILED\n"), std::string::npos) << r.out;
        EXPECT_EQ(Partials(), std::set<std::string>{});
        if (c.frames == 0) {
            EXPECT_EQ(ReadText(c.path), c.earlier);
            if (c.path == y4m)
                EXPECT_EQ(SummaryLine(r.out, "output"),
                          y4m + " not written: a frame came out, but the run ended at a write error");
            else
                EXPECT_EQ(SummaryLine(r.out, "snapshot"), png + " (not written)");
            continue;
        }
        EXPECT_EQ(SummaryLine(r.out, "output"), y4m + ", " + std::to_string(c.frames) + " frames");
        const Y4mFile file = ReadY4m(y4m);
        EXPECT_EQ(file.error, "");
        EXPECT_EQ(file.frames.size(), c.frames);
        EXPECT_EQ(std::filesystem::file_size(y4m), kHeaderBytes + c.frames * kNv12FrameBytes);
    }
}

// A full disk: a small tmpfs of its own (in a mount namespace: unshare), filled up after the
// earlier file was put on it. The capture and the snapshot fail with "No space left on device" and
// the earlier file stays byte for byte, nothing left beside it.
TEST_F(CamhostFiles, AFullDiskLeavesTheEarlierFile)
{
    const std::string dir = m_registry.Dir(), disk = File("disk");
    std::filesystem::create_directory(disk);
    // Mounts the disk, puts the earlier file on it, fills the rest, runs camhost and copies out
    // what it left: its output, exit code, the disk's listing and the file at the path.
    std::ofstream(File("disk.sh")) << "D=\"$1\"; name=\"$2\"; camhost=\"$3\"; shift 3\n"
                                      "mount -t tmpfs -o size=1m camhost-test \"$D/disk\" || exit 97\n"
                                      "cp \"$D/earlier\" \"$D/disk/$name\" || exit 98\n"
                                      "cat /dev/zero > \"$D/disk/fill\" 2>/dev/null\n"
                                      "\"$camhost\" capture \"$@\" \"$D/disk/$name\" > \"$D/out.txt\" 2>&1\n"
                                      "echo $? > \"$D/code\"\n"
                                      "ls -A \"$D/disk\" > \"$D/listing\"\n"
                                      "cp \"$D/disk/$name\" \"$D/after\"\n";
    const std::string unshare = testsupport::PrivateMountCommand(disk);
    if (unshare.empty()) GTEST_SKIP() << "no small tmpfs can be mounted here (unshare -Urm, unshare -m)";
    const struct {
        const char *name, *args;
        std::string earlier;
    } cases[] = {
        {"x.y4m", "--format NV12 --frames 3 --pull --output", Earlier("capture", 64 * 1024)},
        {"x.mjpg", "--stream 1 --format MJPG --frames 3 --pull --output", Earlier("capture", 64 * 1024)},
        // A smaller earlier picture: the new one is larger than the space it frees.
        {"x.png", "--format NV12 --frames 3 --pull --snapshot", Earlier("picture", 4096)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(File("earlier"), std::ios::binary) << c.earlier;
        std::filesystem::remove(File("after"));
        const int status = std::system((unshare + " sh " + Quoted(File("disk.sh")) + " " + Quoted(dir) + " " + c.name +
                                        " " + Quoted(CAMHOST_PATH) + " " + c.args)
                                           .c_str());
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        const std::string out = ReadText(File("out.txt")), path = disk + "/" + c.name;
        EXPECT_EQ(ReadText(File("code")), "1\n") << out;
        EXPECT_NE(out.find("\nwrite error      " + path + ": cannot write: No space left on device"), std::string::npos)
            << out;
        EXPECT_NE(out.find("\nshutdown         clean\ncamhost capture: FAILED\n"), std::string::npos) << out;
        EXPECT_EQ(ReadText(File("listing")), std::string("fill\n") + c.name + "\n");
        EXPECT_EQ(ReadText(File("after")), c.earlier);
    }
}

// Two captures onto one --output at once each write a file of their own beside it: the one that
// ends first puts its three frames in place while the other still writes, and the other, stopped
// later, puts its own whole frames there. Each summary is true when it is printed.
TEST_F(CamhostFiles, TwoCapturesOntoOnePathEachPutAWholeCaptureThere)
{
    const std::string y4m = File("both.y4m"), out = File("long.txt"), err = File("long.err");
    std::ofstream(y4m, std::ios::binary) << Earlier("capture", 5000);
    std::filesystem::permissions(y4m, std::filesystem::perms(0640));
    const pid_t pid = Spawn("capture --format NV12 --frames 100000 --output " + y4m, out, err);
    ASSERT_GT(pid, 0);
    const std::string partial = y4m + ".camhost-" + std::to_string(pid) + ".partial";
    ASSERT_TRUE(WaitForBytes(partial, kHeaderBytes + 2 * kNv12FrameBytes)) << ReadText(err);

    const CamhostResult shortRun = RunCamhost("capture --format NV12 --frames 3 --pull --output " + y4m);
    EXPECT_EQ(shortRun.code, 0) << shortRun.out;
    EXPECT_EQ(SummaryLine(shortRun.out, "output"), y4m + ", 3 frames");
    Y4mFile file = ReadY4m(y4m);
    EXPECT_EQ(file.error, "");
    EXPECT_EQ(file.frames.size(), 3u);
    EXPECT_TRUE(std::filesystem::exists(partial)); // the long run goes on in its own file
    // The new file takes the earlier one's permissions.
    EXPECT_EQ(std::filesystem::status(y4m).permissions(), std::filesystem::perms(0640));

    kill(pid, SIGTERM);
    EXPECT_EQ(WaitExitBounded(pid), 128 + SIGTERM) << ReadText(out) << ReadText(err);
    const std::string summary = ReadText(out);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(summary, m, std::regex("\nstopped +interrupted after (\\d+) frames \\(SIGTERM\\)")))
        << summary;
    EXPECT_EQ(SummaryLine(summary, "output"), y4m + ", " + m[1].str() + " frames");
    file = ReadY4m(y4m);
    EXPECT_EQ(file.error, "");
    EXPECT_EQ(file.frames.size(), std::stoul(m[1]));
    EXPECT_EQ(Partials(), std::set<std::string>{});
}

// A capture killed with SIGKILL cannot clean up: the earlier file is as it was, and its frames
// so far are in a file beside it that says whose and what it is.
TEST_F(CamhostFiles, ASigkillLeavesTheEarlierFileAndANamedPartialOne)
{
    const std::string y4m = File("k.y4m"), earlier = Earlier("capture", 5000);
    std::ofstream(y4m, std::ios::binary) << earlier;
    const pid_t pid = Spawn("capture --format NV12 --frames 100000 --output " + y4m, File("out.txt"), File("err.txt"));
    ASSERT_GT(pid, 0);
    const std::string partial = "k.y4m.camhost-" + std::to_string(pid) + ".partial";
    ASSERT_TRUE(WaitForBytes(File(partial), kHeaderBytes + kNv12FrameBytes)) << ReadText(File("err.txt"));
    kill(pid, SIGKILL);
    EXPECT_EQ(WaitExitBounded(pid), 1000 + SIGKILL);
    EXPECT_EQ(ReadText(y4m), earlier);
    EXPECT_EQ(Partials(), std::set<std::string>{partial});
    EXPECT_GE(ReadY4m(File(partial)).frames.size(), 1u);
}

// A file nobody may write is refused before streaming for every user, root included, as
// --output and as --snapshot; through a link, the link's file is the one written and the link
// stays.
TEST_F(CamhostFiles, AReadOnlyFileIsRefusedForEveryUserAndALinkIsFollowed)
{
    const std::string earlier = Earlier("capture", 5000);
    for (const char *option : {"--output", "--snapshot"}) {
        SCOPED_TRACE(option);
        const std::string path = File(std::string("ro") + (std::string(option) == "--output" ? ".y4m" : ".png"));
        std::ofstream(path, std::ios::binary) << earlier;
        std::filesystem::permissions(path, std::filesystem::perms(0444));
        const CamhostResult r = RunCamhost("capture --frames 2 --pull " + std::string(option) + " " + path);
        EXPECT_EQ(r.code, 2) << r.out;
        const std::string said = "camhost capture: " + std::string(option) + " " + path + ": Permission denied";
        EXPECT_EQ(r.out.rfind(said, 0), 0u) << r.out;
        EXPECT_EQ(r.out.find("frames asked"), std::string::npos) << r.out; // no summary, nothing streamed
        EXPECT_EQ(ReadText(path), earlier);
    }

    const std::string target = File("target.y4m"), link = File("link.y4m");
    std::ofstream(target, std::ios::binary) << earlier;
    ASSERT_EQ(symlink("target.y4m", link.c_str()), 0);
    const CamhostResult r = RunCamhost("capture --format NV12 --frames 2 --pull --output " + link);
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadY4m(target).frames.size(), 2u);
    EXPECT_EQ(Partials(), std::set<std::string>{});
}

// A FIFO nobody opens to read: a stop signal ends the wait for a reader at once, with a summary
// that says so, the transform shut down and 128 + the signal. The FIFO stays.
TEST_F(CamhostFiles, AStopEndsTheWaitForAFifoReader)
{
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        const std::string fifo = File("noreader.y4m"), trace = File("trace.txt"), out = File("out.txt");
        std::filesystem::remove(fifo);
        std::filesystem::remove(trace);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        // The trace says when the first frame came out: camhost then opens the FIFO.
        setenv("CAMLUMEN_TRACE", trace.c_str(), 1);
        const pid_t pid = Spawn("capture --format NV12 --frames 30 --pull --output " + fifo, out, File("err.txt"));
        unsetenv("CAMLUMEN_TRACE");
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(testsupport::WaitUntil([&] {
            return ReadText(trace).find("<-- CZdDMFT::ProcessOutput") != std::string::npos;
        })) << ReadText(File("err.txt"));
        kill(pid, signal);
        const int code = WaitExitBounded(pid);
        const std::string summary = ReadText(out);
        EXPECT_EQ(code, 128 + signal) << summary << ReadText(File("err.txt"));
        const std::string name = CStopSignals::Name(signal);
        EXPECT_EQ(SummaryLine(summary, "output"),
                  fifo + " not written: " + name + " came while it waited for a reader to open it");
        EXPECT_EQ(SummaryLine(summary, "stopped"), "interrupted after 1 frame (" + name + ")");
        EXPECT_EQ(summary.find("the run had finished"), std::string::npos) << summary;
        EXPECT_NE(summary.find("\nshutdown         clean\ncamhost capture: FAILED\n"), std::string::npos) << summary;
        EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    }
}

// A FIFO whose reader stops reading: a stop signal ends the write waiting on it (within the
// grace a reading reader gets), the summary says how much of the cut frame the FIFO took, and that
// is what the FIFO holds after the header.
TEST_F(CamhostFiles, AStopEndsAWriteToAFifoWhoseReaderStopped)
{
    const std::string fifo = File("stalled.y4m"), out = File("out.txt"), err = File("err.txt");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const int capacity = fcntl(reader, F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    const pid_t pid = Spawn("capture --format NV12 --frames 30 --pull --output " + fifo, out, err);
    ASSERT_GT(pid, 0);
    // Nothing is read: the header and the first frame fill the FIFO, and camhost waits.
    const bool full = testsupport::WaitUntil([&] {
        int held = 0;
        return ioctl(reader, FIONREAD, &held) == 0 && held >= capacity - 4096;
    });
    kill(pid, full ? SIGINT : SIGKILL);
    const int code = WaitExitBounded(pid);
    ASSERT_TRUE(full) << ReadText(err);
    std::string bytes;
    char buffer[65536];
    for (ssize_t n; (n = read(reader, buffer, sizeof(buffer))) > 0;)
        bytes.append(buffer, size_t(n));
    close(reader);
    const std::string summary = ReadText(out);
    EXPECT_EQ(code, 128 + SIGINT) << summary << ReadText(err);
    EXPECT_EQ(SummaryLine(summary, "stopped"), "interrupted after 1 frame (SIGINT)");
    EXPECT_EQ(SummaryLine(summary, "output"), fifo + ", 0 frames; SIGINT cut frame 1 short after " +
                                                  std::to_string(bytes.size() - kHeaderBytes) +
                                                  " bytes (the reader took nothing more)");
    EXPECT_EQ(bytes.substr(0, kHeaderBytes), "YUV4MPEG2 W1280 H720 F30:1 Ip A1:1 C420jpeg\n");
    EXPECT_NE(summary.find("\nshutdown         clean\ncamhost capture: FAILED\n"), std::string::npos) << summary;
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

// A FIFO's reader that leaves makes the next write fail, as any failed write: "Broken pipe", the
// summary with the whole frames it took, the transform shut down and exit code 1 (no SIGPIPE).
TEST_F(CamhostFiles, AFifoReaderThatLeavesIsAFailedWrite)
{
    const std::string fifo = File("leaving.y4m"), out = File("out.txt"), err = File("err.txt");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const int capacity = fcntl(reader, F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    const pid_t pid = Spawn("capture --format NV12 --frames 100000 --pull --output " + fifo, out, err);
    ASSERT_GT(pid, 0);
    size_t taken = 0;
    const bool tookFrames = testsupport::WaitUntil([&] {
        char buffer[65536];
        for (ssize_t n; (n = read(reader, buffer, sizeof(buffer))) > 0;)
            taken += size_t(n);
        return taken >= kHeaderBytes + 2 * kNv12FrameBytes;
    });
    close(reader);
    const int code = WaitExitBounded(pid);
    ASSERT_TRUE(tookFrames) << ReadText(err);
    const std::string summary = ReadText(out);
    EXPECT_EQ(code, 1) << summary << ReadText(err);
    EXPECT_NE(summary.find("\nwrite error      " + fifo + ": cannot write: Broken pipe\n"), std::string::npos)
        << summary;
    EXPECT_NE(summary.find("\nerror            writing the frames: 0x80004004 E_ABORT ("), std::string::npos)
        << summary;
    // What went in: at least what the reader took, at most a full FIFO more (what it left unread).
    const int64_t wentIn = Nv12BytesWentIn(SummaryLine(summary, "output"), fifo);
    EXPECT_GE(wentIn, int64_t(taken)) << summary;
    EXPECT_LE(wentIn, int64_t(taken) + capacity) << summary;
    EXPECT_NE(summary.find("\nshutdown         clean\ncamhost capture: FAILED\n"), std::string::npos) << summary;
}

// A reader that leaves inside the first frame or the picture: a FIFO or a pipe keeps what went
// in, and the summary says how much that was instead of "not written". What went in is at least
// what the reader took and at most a full FIFO more.
TEST_F(CamhostFiles, AReaderThatLeavesInsideTheFirstFrameIsToldHowMuchWentIn)
{
    constexpr size_t kTaken = 100000; // inside the first frame, past the header
    const struct {
        const char *name, *args;
        size_t take;
    } cases[] = {
        {"x.y4m", "--format NV12 --frames 3 --pull --output", kTaken},
        // The 1080p picture is about 1.2 MB.
        {"x.png", "--size 1920x1080 --frames 3 --pull --snapshot", 1000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string fifo = File(c.name), out = File("out.txt"), err = File("err.txt");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        const int capacity = fcntl(reader, F_GETPIPE_SZ);
        const pid_t pid = Spawn(std::string("capture ") + c.args + " " + fifo, out, err);
        ASSERT_GT(pid, 0);
        size_t taken = 0;
        const bool took = testsupport::WaitUntil([&] {
            char buffer[4096];
            for (ssize_t n; taken < c.take && (n = read(reader, buffer, std::min(sizeof(buffer), c.take - taken))) > 0;)
                taken += size_t(n);
            return taken == c.take;
        });
        close(reader);
        const int code = WaitExitBounded(pid);
        ASSERT_TRUE(took) << ReadText(err);
        const std::string summary = ReadText(out);
        EXPECT_EQ(code, 1) << summary << ReadText(err);
        EXPECT_NE(summary.find("\nwrite error      " + fifo + ": cannot write: Broken pipe"), std::string::npos)
            << summary;
        EXPECT_EQ(summary.find("not written"), std::string::npos) << summary;
        std::smatch m;
        const std::string snapshot = SummaryLine(summary, "snapshot");
        int64_t wentIn = -1;
        if (std::regex_match(snapshot, m, std::regex(".*, cut short: (\\d+) of (\\d+) bytes went in"))) {
            wentIn = std::stoll(m[1]);
            EXPECT_LT(wentIn, std::stoll(m[2])) << summary;
        } else {
            wentIn = Nv12BytesWentIn(SummaryLine(summary, "output"), fifo);
        }
        EXPECT_GE(wentIn, int64_t(taken)) << summary;
        EXPECT_LE(wentIn, int64_t(taken) + capacity) << summary;
        EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    }

    // A reader that leaves with only the header in the FIFO: the FIFO is filled first so that the
    // header fits and the first frame waits, then the reader leaves.
    {
        const std::string fifo = File("header.y4m"), out = File("out.txt"), err = File("err.txt");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        const int capacity = fcntl(reader, F_GETPIPE_SZ);
        const int filler = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(filler, 0);
        const std::string fill(size_t(capacity) - kHeaderBytes, 'x');
        ASSERT_EQ(write(filler, fill.data(), fill.size()), ssize_t(fill.size()));
        close(filler);
        const pid_t pid = Spawn("capture --format NV12 --frames 3 --pull --output " + fifo, out, err);
        ASSERT_GT(pid, 0);
        const bool headerIn = testsupport::WaitUntil([&] {
            int held = 0;
            return ioctl(reader, FIONREAD, &held) == 0 && held == capacity;
        });
        close(reader);
        const int code = WaitExitBounded(pid);
        ASSERT_TRUE(headerIn) << ReadText(err);
        const std::string summary = ReadText(out);
        EXPECT_EQ(code, 1) << summary << ReadText(err);
        EXPECT_EQ(SummaryLine(summary, "output"),
                  fifo + ", 0 frames: only the header went in (" + std::to_string(kHeaderBytes) + " bytes)")
            << summary;
        EXPECT_NE(summary.find("\nwrite error      " + fifo + ": cannot write: Broken pipe"), std::string::npos)
            << summary;
    }

    // Standard output into a pipe whose reader (head) leaves: the summary goes to standard error.
    int probe[2];
    ASSERT_EQ(pipe(probe), 0);
    const int capacity = fcntl(probe[0], F_GETPIPE_SZ); // a new pipe's, as the shell's will be
    close(probe[0]);
    close(probe[1]);
    const std::string err = File("err.txt"), code = File("code.txt");
    const int status = std::system(
        ("{ " + Quoted(CAMHOST_PATH) + " capture --format NV12 --frames 3 --pull --output - 2>" + Quoted(err) +
         "; echo $? >" + Quoted(code) + "; } | head -c " + std::to_string(kTaken) + " >/dev/null")
            .c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string summary = ReadText(err);
    EXPECT_EQ(ReadText(code), "1\n") << summary;
    EXPECT_NE(summary.find("\nwrite error      standard output: cannot write: Broken pipe"), std::string::npos)
        << summary;
    const int64_t wentIn = Nv12BytesWentIn(SummaryLine(summary, "output"), "standard output");
    EXPECT_GE(wentIn, int64_t(kTaken)) << summary;
    EXPECT_LE(wentIn, int64_t(kTaken) + capacity) << summary;
}

namespace
{

// The users of the tests on who may replace a file: the file's owner, the user who runs camhost,
// and a group they share.
constexpr uid_t kOwner = 65534; // nobody
constexpr uid_t kRunner = 65533;
constexpr gid_t kShared = 65532;

std::string UserName(uid_t uid)
{
    const passwd *entry = getpwuid(uid);
    return entry ? entry->pw_name : "uid " + std::to_string(uid);
}

// The names in `folder`.
std::set<std::string> Names(const std::string &folder)
{
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Runs camhost as kRunner, with a registry store of its own; skipped where the files cannot be
// given to other users (not root) or camhost cannot run as another user.
class CamhostFilesOfOtherUsers : public CamhostFiles
{
  protected:
    void SetUp() override
    {
        CamhostFiles::SetUp();
        if (geteuid() != 0) GTEST_SKIP() << "needs root: the test's files belong to other users";
        if (std::system("setpriv --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no setpriv to run as another user";
        // The runner reaches its folders in here.
        ASSERT_EQ(chmod(m_registry.Dir().c_str(), 0711), 0);
        std::filesystem::create_directory(Home());
        ASSERT_EQ(chown(Home().c_str(), kRunner, kRunner), 0);
        const CamhostResult probe = RunCamhostAs(Runner(), "list");
        if (probe.code != 0) GTEST_SKIP() << "camhost does not run as uid " << kRunner << " here: " << probe.out;
    }
    std::string Home() const { return File("runner"); }
    // The prefix that runs camhost as kRunner, in kShared too when `member`.
    std::string Runner(bool member = false) const
    {
        return "CAMLUMEN_REGISTRY=" + Quoted(Home() + "/registry.db") + " setpriv --reuid=" + std::to_string(kRunner) +
               " --regid=" + std::to_string(kRunner) +
               (member ? " --groups=" + std::to_string(kShared) : " --clear-groups");
    }
    // A file of `earlier` at `path`, with its owner, group and mode.
    static void Put(const std::string &path, const std::string &earlier, uid_t owner, gid_t group, mode_t mode)
    {
        std::ofstream(path, std::ios::binary) << earlier;
        ASSERT_EQ(chown(path.c_str(), owner, group), 0);
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    }
    // camhost's line refusing `path` (a file of kOwner's in `folder`) given as `option`.
    static std::string StickyRefusal(const std::string &option, const std::string &path, const std::string &folder)
    {
        return "camhost capture: " + option + " " + path + ": Operation not permitted (the file belongs to another " +
               "user, " + UserName(kOwner) + ", in " + folder + ", a folder with the sticky bit: there only the " +
               "file's owner or the folder's owner may replace it, and camhost writes a new file beside it and " +
               "renames it into its place)\n";
    }
};

} // namespace

// In a folder with the sticky bit (as /tmp) only the file's owner, the folder's owner or a user
// with CAP_FOWNER may rename a file onto another user's: camhost refuses such a path before
// streaming, even when this user may write the file, and leaves nothing behind. Where it may,
// the new file takes the old one's place and permission bits, and is the runner's own (root
// gives it the old owner and group).
TEST_F(CamhostFilesOfOtherUsers, AnotherUsersFileInAStickyFolderIsRefusedBeforeStreaming)
{
    const std::string runner = Runner(), member = Runner(true), noFowner = "setpriv --bounding-set=-fowner";
    const bool canDropFowner = std::system((noFowner + " true >/dev/null 2>&1").c_str()) == 0;
    const struct {
        const char *name;
        uid_t folderOwner;
        mode_t folderMode;
        uid_t fileOwner;
        gid_t fileGroup;
        mode_t fileMode;
        std::string as; // how camhost runs: "" as this test's root
        bool refused;
        uid_t ownerAfter; // of the new file, where it replaced the old one
        gid_t groupAfter;
    } cases[] = {
        {"another user's file anyone may write", 0, 01777, kOwner, kOwner, 0666, runner, true, 0, 0},
        {"another user's file its group may write, run by a member", 0, 01777, kOwner, kShared, 0664, member, true, 0,
         0},
        {"another user's file in another user's folder, as root without CAP_FOWNER", kRunner, 01777, kOwner, kShared,
         0664, noFowner, true, 0, 0},
        {"the runner's own file", 0, 01777, kRunner, kRunner, 0640, runner, false, kRunner, kRunner},
        {"another user's file in the runner's folder", kRunner, 01777, kOwner, kOwner, 0666, runner, false, kRunner,
         kRunner},
        {"another user's file in another user's folder, as root", kRunner, 01777, kOwner, kShared, 0664, "", false,
         kOwner, kShared},
        // Without the sticky bit whoever may write in the folder may replace its files: the file
        // becomes the runner's, in the runner's group, with the old permission bits.
        {"another user's file its group may write, no sticky bit", 0, 0777, kOwner, kShared, 0664, member, false,
         kRunner, kRunner},
    };
    const std::string earlier = Earlier("capture", 5000);
    int row = 0;
    for (const auto &c : cases) {
        if (c.as == noFowner && !canDropFowner) {
            std::printf("[  SKIP    ] %s: setpriv cannot drop CAP_FOWNER here\n", c.name);
            continue;
        }
        for (const std::string option : {"--output", "--snapshot"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + option);
            const std::string folder = File("shared" + std::to_string(row++));
            const std::string name = option == "--output" ? "x.y4m" : "x.png", path = folder + "/" + name;
            std::filesystem::create_directory(folder);
            ASSERT_EQ(chown(folder.c_str(), c.folderOwner, c.folderOwner), 0);
            ASSERT_EQ(chmod(folder.c_str(), c.folderMode), 0);
            Put(path, earlier, c.fileOwner, c.fileGroup, c.fileMode);
            const CamhostResult r =
                RunCamhostAs(c.as, "capture --format NV12 --frames 2 --pull " + option + " " + path);
            struct stat after {
            };
            ASSERT_EQ(stat(path.c_str(), &after), 0);
            EXPECT_EQ(Names(folder), std::set<std::string>{name}); // nothing left beside it
            EXPECT_EQ(after.st_mode & 07777, c.fileMode);
            if (c.refused) {
                EXPECT_EQ(r.code, 2) << r.out;
                EXPECT_EQ(r.out, StickyRefusal(option, path, folder));
                EXPECT_EQ(ReadText(path), earlier);
                EXPECT_EQ(after.st_uid, c.fileOwner);
                continue;
            }
            EXPECT_EQ(r.code, 0) << r.out;
            if (name == "x.y4m") EXPECT_EQ(ReadY4m(path).frames.size(), 2u);
            if (name == "x.png") EXPECT_EQ(ReadText(path).substr(0, 4), "\x89PNG");
            EXPECT_EQ(after.st_uid, c.ownerAfter);
            EXPECT_EQ(after.st_gid, c.groupAfter);
        }
    }
}

// A link elsewhere to such a file: the file it names is the one that would be replaced, so the
// rule of that file's folder holds, wherever the link is.
TEST_F(CamhostFilesOfOtherUsers, ALinkToAnotherUsersFileInAStickyFolderIsRefused)
{
    const std::string shared = File("shared"), target = shared + "/x.y4m", link = Home() + "/link.y4m";
    std::filesystem::create_directory(shared);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::string earlier = Earlier("capture", 5000);
    Put(target, earlier, kOwner, kOwner, 0666);
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    const CamhostResult r = RunCamhostAs(Runner(), "capture --format NV12 --frames 2 --pull --output " + link);
    EXPECT_EQ(r.code, 2) << r.out;
    EXPECT_EQ(r.out, StickyRefusal("--output", link, shared));
    EXPECT_EQ(ReadText(target), earlier);
    EXPECT_EQ(Names(shared), std::set<std::string>{"x.y4m"});
    EXPECT_TRUE(std::filesystem::is_symlink(link));
}

// An append-only file or folder (chattr +a) lets no name be renamed onto or out of it, whoever
// asks: the file, and a new file in that folder, are refused before streaming for root too, and
// nothing is left behind.
TEST_F(CamhostFiles, AnAppendOnlyFileOrFolderIsRefusedBeforeStreaming)
{
    const std::string folder = File("appending"), kept = File("kept"), earlier = Earlier("capture", 5000);
    std::filesystem::create_directory(folder);
    std::filesystem::create_directory(kept);
    std::ofstream(folder + "/old.y4m", std::ios::binary) << earlier;
    std::ofstream(kept + "/x.y4m", std::ios::binary) << earlier;
    std::ofstream(kept + "/x.png", std::ios::binary) << earlier;
    const std::string paths = Quoted(folder) + " " + Quoted(kept + "/x.y4m") + " " + Quoted(kept + "/x.png");
    const testsupport::CAppendOnly appendOnly(paths);
    if (!appendOnly.Set())
        GTEST_SKIP() << "chattr +a does not work here (it needs root and a file system that keeps the flag)";
    const std::string renamed = "camhost writes a new file beside it and renames it into its place)\n";
    const struct {
        std::string option, path, why;
    } cases[] = {
        {"--output", kept + "/x.y4m", "the file is append-only (chattr +a): it cannot be replaced, and "},
        {"--snapshot", kept + "/x.png", "the file is append-only (chattr +a): it cannot be replaced, and "},
        {"--output", folder + "/new.y4m",
         "the folder " + folder + " is append-only (chattr +a): no name in it can be replaced or renamed, and "},
        {"--snapshot", folder + "/old.y4m.png",
         "the folder " + folder + " is append-only (chattr +a): no name in it can be replaced or renamed, and "},
        {"--output", folder + "/old.y4m",
         "the folder " + folder + " is append-only (chattr +a): no name in it can be replaced or renamed, and "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.option + " " + c.path);
        const CamhostResult r = RunCamhost("capture --format NV12 --frames 2 --pull " + c.option + " " + c.path);
        EXPECT_EQ(r.code, 2) << r.out;
        EXPECT_EQ(r.out,
                  "camhost capture: " + c.option + " " + c.path + ": Operation not permitted (" + c.why + renamed);
    }
    EXPECT_EQ(Names(folder), std::set<std::string>{"old.y4m"});
    EXPECT_EQ(Names(kept), (std::set<std::string>{"x.y4m", "x.png"}));
    EXPECT_EQ(ReadText(folder + "/old.y4m"), earlier);
    EXPECT_EQ(ReadText(kept + "/x.y4m"), earlier);
}
