// camhost and SIGINT/SIGTERM at any moment, run as a process: before the library has loaded,
// before the first frame (an earlier output left as it was), during the frames, after the last
// frame, passed on twice by a wrapper, ignored by the parent, and while
// `controls events` listens.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "camhost_process.h"
#include "stop_signals.h"
#include "support/bounded_wait.h"
#include "support/registry_fixture.h"
#include "y4m_reader.h"

namespace
{

constexpr uintmax_t kNv12FrameBytes = 6 + 1280 * 720 * 3 / 2; // "FRAME\n" and the planes

class CamhostSignals : public ::testing::Test
{
  protected:
    void SetUp() override { m_registry.ExportToChildren(); }
    void TearDown() override { unsetenv("CAMLUMEN_TRACE"); }
    std::string File(const char *name) const { return m_registry.Dir() + "/" + name; }
    testsupport::TempRegistry m_registry;
};

// Whether the process has a handler for `signal` (its /proc status mask of caught signals).
bool Catches(pid_t pid, int signal)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

// Whether a thread of the process waits in a write to a full pipe (its kernel wait channel).
bool WritingToAFullPipe(pid_t pid)
{
    std::error_code ec;
    for (const auto &task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
        if (ReadText(task.path().string() + "/wchan").find("pipe_write") != std::string::npos) return true;
    return false;
}

// Reads whatever comes into `fd` on a thread of its own until stopped, so the writer never blocks.
class CDrain
{
  public:
    explicit CDrain(int fd)
        : m_thread([this, fd] {
              char buffer[4096];
              while (!m_stop.load()) {
                  pollfd p{fd, POLLIN, 0};
                  if (poll(&p, 1, 20) > 0 && read(fd, buffer, sizeof(buffer)) <= 0) break;
              }
          })
    {
    }
    ~CDrain()
    {
        m_stop.store(true);
        m_thread.join();
    }

  private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The exit code of a process that exited, 1000 + the signal of one a signal ended.
int WaitExit(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

// camhost ARGS with its trace going into the small FIFO `trace`, read here line by line up to the
// first line holding `marker`. Then the reading stops: camhost fills the pipe and waits in its
// write, gets `signal` there and is let go on. Its exit code as WaitExit gives it; -1 when the
// line never came or camhost never waited.
int SignalAtTraceLine(const std::string &trace, const std::string &marker, int signal, const std::string &args,
                      const std::string &out, const std::string &err)
{
    if (mkfifo(trace.c_str(), 0600) != 0) return -1;
    // Read and write ends both here: camhost's open never waits, and the pipe is made small first.
    const int fd = open(trace.c_str(), O_RDWR);
    if (fd < 0 || fcntl(fd, F_SETPIPE_SZ, 4096) <= 0) return -1;
    setenv("CAMLUMEN_TRACE", trace.c_str(), 1);
    const pid_t pid = Spawn(args, out, err);
    if (pid <= 0) return -1;
    // A byte at a time, so nothing after the line is taken.
    std::string line;
    const bool reached = testsupport::WaitUntil([&] {
        pollfd p{fd, POLLIN, 0};
        char c = 0;
        while (poll(&p, 1, 0) > 0 && read(fd, &c, 1) == 1) {
            if (c != '\n') {
                line += c;
                continue;
            }
            if (line.find(marker) != std::string::npos) return true;
            line.clear();
        }
        return false;
    });
    const bool waiting = reached && testsupport::WaitUntil([&] { return WritingToAFullPipe(pid); });
    kill(pid, waiting ? signal : SIGKILL);
    int code = 0;
    {
        CDrain drain(fd);
        code = WaitExit(pid);
    }
    close(fd);
    return waiting ? code : -1;
}

} // namespace

// The trace file is a FIFO nobody reads yet: camhost blocks while its library loads. A signal
// then stops the run before its first frame: a summary, no file, 128 + the signal.
TEST_F(CamhostSignals, ASignalWhileTheLibraryLoadsStopsBeforeTheFirstFrame)
{
    const std::string fifo = File("trace.fifo"), y4m = File("a.y4m"), out = File("out.txt"), err = File("err.txt");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    setenv("CAMLUMEN_TRACE", fifo.c_str(), 1);
    const pid_t pid = Spawn("capture --frames 30 --pull --output " + y4m, out, err);
    ASSERT_GT(pid, 0);
    if (!testsupport::WaitUntil([&] { return Catches(pid, SIGINT); })) {
        kill(pid, SIGKILL);
        WaitExit(pid);
        FAIL() << "no SIGINT handler while the library loads\n" << ReadText(err);
    }
    kill(pid, SIGINT);
    const int fd = open(fifo.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    int code = 0;
    {
        CDrain drain(fd);
        code = WaitExit(pid);
    }
    close(fd);
    const std::string summary = ReadText(out);
    EXPECT_EQ(code, 128 + SIGINT) << summary;
    EXPECT_NE(summary.find("stopped          interrupted after 0 frames (SIGINT)\n"), std::string::npos) << summary;
    EXPECT_NE(summary.find("output           " + y4m + " not written: no frame came out\n"), std::string::npos)
        << summary;
    EXPECT_NE(summary.find("shutdown         clean\n"), std::string::npos) << summary;
    EXPECT_FALSE(std::filesystem::exists(y4m));
}

// The trace of the stop and the shut-down is more than the pipe holds: camhost waits there after
// the last frame, is signalled, and the signal is said and counted.
TEST_F(CamhostSignals, ASignalAfterTheLastFrameIsSaidAndCounted)
{
    const std::string fifo = File("trace.fifo"), y4m = File("b.y4m"), out = File("out.txt"), err = File("err.txt");
    const int code = SignalAtTraceLine(fifo, "SetOutputStreamState to 0", SIGTERM,
                                       "capture --format NV12 --frames 3 --pull --output " + y4m, out, err);
    ASSERT_NE(code, -1) << "camhost did not wait in the trace of the stop\n" << ReadText(out) << ReadText(err);
    const std::string summary = ReadText(out);
    EXPECT_EQ(code, 128 + SIGTERM) << summary;
    EXPECT_NE(summary.find("frames out       3\n"), std::string::npos) << summary;
    EXPECT_NE(summary.find("stopped          SIGTERM came after the last frame; the run had finished\n"),
              std::string::npos)
        << summary;
    EXPECT_NE(summary.find("camhost capture: FAILED\n"), std::string::npos) << summary;
    EXPECT_EQ(ReadY4m(y4m).frames.size(), 3u);
}

// The trace of the stream's start, before the first frame, is more than the pipe holds: camhost
// waits there with the controls sent and is signalled. What was at --output stays as it was,
// byte for byte.
TEST_F(CamhostSignals, ASignalBeforeTheFirstFrameLeavesAnEarlierOutputAsItWas)
{
    const std::string fifo = File("trace.fifo"), y4m = File("keep.y4m"), out = File("out.txt"), err = File("err.txt");
    std::string earlier = "an earlier capture\n";
    for (int i = 0; i < 4096; ++i)
        earlier += char(i * 7);
    std::ofstream(y4m, std::ios::binary) << earlier;
    const int code = SignalAtTraceLine(fifo, "MFT_MESSAGE_NOTIFY_BEGIN_STREAMING", SIGINT,
                                       "capture --format NV12 --frames 30 --pull --zoom 20 --output " + y4m, out, err);
    ASSERT_NE(code, -1) << "camhost did not wait in the trace of the start\n" << ReadText(out) << ReadText(err);
    const std::string summary = ReadText(out);
    EXPECT_EQ(code, 128 + SIGINT) << summary;
    EXPECT_NE(summary.find("\ncontrol          --zoom 20: ok, "), std::string::npos) << summary;
    EXPECT_NE(summary.find("\nstopped          interrupted after 0 frames (SIGINT)\n"), std::string::npos) << summary;
    EXPECT_NE(summary.find("\noutput           " + y4m + " not written: no frame came out\n"), std::string::npos)
        << summary;
    EXPECT_EQ(ReadText(y4m), earlier);
}

// One interrupt that reaches camhost twice before it acted on the first, straight or through
// timeout (which passes it to its child and to its process group), stops the run once: a summary
// and only whole frames.
TEST_F(CamhostSignals, ARepeatBeforeTheStopWasActedOnIsTheSameInterrupt)
{
    const std::string y4m = File("r.y4m"), out = File("out.txt"), err = File("err.txt");
    const std::string capture = "capture --format NV12 --frames 100000 --output " + y4m;
    for (int round = 0; round < 3; ++round) {
        for (const bool wrapped : {false, true}) {
            std::filesystem::remove(y4m);
            const pid_t pid = wrapped ? SpawnProgram({"timeout", "120", CAMHOST_PATH, "capture", "--format", "NV12",
                                                      "--frames", "100000", "--output", y4m},
                                                     out, err)
                                      : Spawn(capture, out, err);
            ASSERT_GT(pid, 0);
            ASSERT_TRUE(WaitForCaptureBytes(y4m, 60 + 2 * kNv12FrameBytes)) << ReadText(err);
            kill(pid, SIGINT);
            if (!wrapped) kill(pid, SIGINT);
            const int code = WaitExit(pid);
            const std::string summary = ReadText(out);
            EXPECT_EQ(code, 128 + SIGINT) << (wrapped ? "through timeout\n" : "straight\n") << summary << ReadText(err);
            std::smatch m;
            ASSERT_TRUE(
                std::regex_search(summary, m, std::regex("stopped +interrupted after (\\d+) frames \\(SIGINT\\)")))
                << summary;
            const Y4mFile file = ReadY4m(y4m);
            EXPECT_EQ(file.error, "");
            EXPECT_EQ(file.frames.size(), std::stoul(m[1]));
        }
    }
}

// A background job of a shell starts with SIGINT ignored: camhost keeps ignoring it and still
// stops on SIGTERM.
TEST_F(CamhostSignals, AnInheritedIgnoreOfSigintIsKept)
{
    const std::string y4m = File("d.y4m"), out = File("out.txt"), err = File("err.txt");
    const pid_t pid = SpawnProgram({"/bin/sh", "-c",
                                    std::string("trap '' INT; exec '") + CAMHOST_PATH +
                                        "' capture --format NV12 --frames 100000 --output '" + y4m + "'"},
                                   out, err);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitForCaptureBytes(y4m, 60 + 2 * kNv12FrameBytes)) << ReadText(err);
    kill(pid, SIGINT);
    kill(pid, SIGTERM);
    const int code = WaitExit(pid);
    const std::string summary = ReadText(out);
    EXPECT_EQ(code, 128 + SIGTERM) << summary << ReadText(err);
    EXPECT_TRUE(std::regex_search(summary, std::regex("stopped +interrupted after \\d+ frames \\(SIGTERM\\)")))
        << summary;
}

TEST_F(CamhostSignals, ControlsEventsEndsItsListenWithALine)
{
    const std::string out = File("out.txt"), err = File("err.txt");
    const pid_t pid = Spawn("controls events 120", out, err);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return ReadText(out).find("listening for 120 s") != std::string::npos; }))
        << ReadText(err);
    kill(pid, SIGINT);
    const int code = WaitExit(pid);
    const std::string said = ReadText(out);
    EXPECT_EQ(code, 128 + SIGINT) << said << ReadText(err);
    EXPECT_TRUE(std::regex_search(said, std::regex("\nlistening stopped by SIGINT after \\d+ s\n$"))) << said;
}

// Once the command has acted on the stop (its files are whole), a further signal ends it at once.
TEST(StopSignals, ARepeatAfterTheStopWasActedOnEndsTheProcessAtOnce)
{
    EXPECT_EXIT(
        {
            // The default stop signals, whatever this test process inherited: a job started in the
            // background of a script ignores SIGINT, and the handler leaves an ignored signal alone.
            signal(SIGINT, SIG_DFL);
            signal(SIGTERM, SIG_DFL);
            CStopSignals signals(false);
            raise(SIGINT);
            raise(SIGTERM); // not acted on yet: the same interrupt
            if (!CStopSignals::Flag().load() || CStopSignals::Signal().load() != SIGINT) _exit(3);
            CStopSignals::MarkActedOn();
            raise(SIGTERM);
            _exit(4);
        },
        testing::KilledBySignal(SIGTERM), "");
}
