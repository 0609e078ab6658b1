// Tiltwatch as a user meets it: the command line, install and uninstall said in words, and the README's
// sensor feed giving the reports it promises. The built program runs as a process.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <platform/service.h>

#include "support/tools_fixture.h"
#include "support/bounded_wait.h"

#ifndef TILTWATCH_PATH
#error TILTWATCH_PATH names the built tiltwatch
#endif

using tools_test::RunProgram;
using tools_test::RunResult;
using tools_test::TempDir;

namespace
{

const std::string kUsage = "usage: tiltwatch [-install | -uninstall]";

TEST(TiltwatchCommandLine, OnlyTheDocumentedOptionsAct)
{
    const struct {
        const char *what;
        std::vector<std::string> args;
        int exitCode;
        std::string out, err; // starts
    } cases[] = {
        {"help", {"--help"}, 0, kUsage, ""},
        {"short help", {"-h"}, 0, kUsage, ""},
        {"stray option", {"--foreground"}, 2, "", "tiltwatch: unexpected argument '--foreground'\n" + kUsage},
        {"words after an option", {"-Install", "now"}, 2, "", "tiltwatch: unexpected argument 'now'\n"},
        {"misspelt option", {"-instal"}, 2, "", "tiltwatch: unexpected argument '-instal'\n"},
        {"control bytes", {"\x1b]0;x\x07"}, 2, "", "tiltwatch: unexpected argument '\\x1B]0;x\\x07'\n"},
    };
    for (const auto &c : cases) {
        TempDir dir;
        RunResult r =
            RunProgram(TILTWATCH_PATH,
                       {{"CAMLUMEN_REGISTRY", dir.path() + "/r.db"}, {"CAMLUMEN_SYSTEMD_DIR", dir.path()}}, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.what;
        EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << c.what << ": " << r.out;
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << c.what << ": " << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir.path() + "/TiltwatchService.service"))
            << c.what << ": nothing installed";
    }
}

TEST(TiltwatchCommandLine, InstallAndUninstallSayWhatHappened)
{
    if (platform::CheckServiceProgramPath(TILTWATCH_PATH) != 0)
        GTEST_SKIP() << "the build tree can be written by others: -install refuses it";
    TempDir dir;
    const std::map<std::string, std::string> env = {{"CAMLUMEN_REGISTRY", dir.path() + "/r.db"},
                                                    {"CAMLUMEN_SYSTEMD_DIR", dir.path() + "/units"}};
    const struct {
        const char *option;
        int exitCode;
        std::string out, err;
    } steps[] = {
        {"-install", 1, "", "Tiltwatch: -install failed: the unit folder " + dir.path() + "/units does not exist"},
        {"-INSTALL", 0, "Tiltwatch: TiltwatchService installed\n", ""},
        {"-Install", 0, "Tiltwatch: TiltwatchService is installed already; nothing changed\n", ""},
        {"-uninstall", 0, "Tiltwatch: TiltwatchService removed\n", ""},
        {"-UnInstall", 0, "Tiltwatch: TiltwatchService is not installed; nothing to remove\n", ""},
    };
    // A file where the unit folder should be is said to be one.
    std::ofstream(dir.path() + "/units") << "x";
    RunResult file = RunProgram(TILTWATCH_PATH, env, {"-install"});
    EXPECT_EQ(file.exitCode, 1);
    EXPECT_EQ(file.err.rfind("Tiltwatch: -install failed: the unit folder " + dir.path() +
                                 "/units is a file, not a "
                                 "folder (set CAMLUMEN_SYSTEMD_DIR to an existing folder",
                             0),
              0u)
        << file.err;
    EXPECT_EQ(file.err.find("(error"), std::string::npos) << file.err;
    std::filesystem::remove(dir.path() + "/units");
    for (const auto &s : steps) {
        if (std::string(s.option) == "-INSTALL") std::filesystem::create_directory(dir.path() + "/units");
        RunResult r = RunProgram(TILTWATCH_PATH, env, {s.option});
        EXPECT_EQ(r.exitCode, s.exitCode) << s.option;
        EXPECT_EQ(r.out, s.out) << s.option;
        EXPECT_EQ(r.err.rfind(s.err, 0), 0u) << s.option << ": " << r.err;
        EXPECT_EQ(r.err.find("run it as root"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("(error"), std::string::npos) << "the words say it, no code after them: " << r.err;
    }
}

TEST(TiltwatchStore, AStoreItCannotUseIsNamed)
{
    TempDir dir;
    RunResult r = RunProgram(TILTWATCH_PATH, {{"CAMLUMEN_REGISTRY", dir.path()}, {"CAMLUMEN_SYSTEMD_DIR", dir.path()}},
                             {"-uninstall"});
    EXPECT_EQ(r.err.rfind("Tiltwatch: registry store " + dir.path() +
                              ": this is a folder, not a store file: name a file in it",
                          0),
              0u)
        << r.err;
    EXPECT_NE(r.err.find("(the trace switch and the version stamp are not kept)\n"), std::string::npos) << r.err;
}

// A file-size limit (ulimit -f) that keeps the store from being made is named as such, with what to do.
TEST(TiltwatchStore, AFileSizeLimitMetByTheStoreIsNamed)
{
    TempDir dir;
    const std::string store = dir.path() + "/r.db";
    const RunResult r = tools_test::RunProgramWithFileLimit(
        TILTWATCH_PATH, {{"CAMLUMEN_REGISTRY", store}, {"CAMLUMEN_SYSTEMD_DIR", dir.path()}}, {"-uninstall"},
        tools_test::kBelowANewStore);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "Tiltwatch: registry store " + store +
                         ": writing it failed (the file-size limit was reached): raise the limit (ulimit -f), or "
                         "name another store with CAMLUMEN_REGISTRY (the trace switch and the version stamp are not "
                         "kept)\n");
}

// Starts tiltwatch in the foreground on this feed, with the reports appended to `record` and its
// standard error written to `errors`.
pid_t StartWithFeed(const std::string &dir, const std::string &feed, const std::string &record,
                    const std::string &errors)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        env.emplace_back(*e);
    env.push_back("CAMLUMEN_REGISTRY=" + dir + "/tw.db");
    env.push_back("CAMLUMEN_SENSOR_FEED=" + feed);
    env.push_back("CAMLUMEN_HID_RECORD=" + record);
    std::vector<char *> envp;
    for (auto &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = TILTWATCH_PATH;
    char *argv[] = {program.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Ends it as the service's stop request does; true when it exited with 0.
bool Stop(pid_t pid)
{
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The lines of a file, each cut to `width` characters.
std::vector<std::string> Lines(const std::string &path, size_t width = std::string::npos)
{
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        out.push_back(line.substr(0, width));
    return out;
}

// A folder of its own for one feed run: the feed, the record of the reports and the service's
// standard error.
struct FeedRun {
    TempDir dir;
    const std::string feed = dir.path() + "/feed.txt", record = dir.path() + "/reports.txt",
                      errors = dir.path() + "/errors.txt";
    pid_t Start() const { return StartWithFeed(dir.path(), feed, record, errors); }
    // How the service names a line of the feed.
    std::string Said() const { return "sensor feed " + feed + ": line "; }
};

// The README's feed, run as the README says; the reports are read from the record file.
TEST(TiltwatchReadme, TheSensorFeedGivesThreeReports)
{
    TempDir dir;
    const std::string feed = dir.path() + "/feed.txt", record = dir.path() + "/reports.txt";
    std::ofstream(feed) << "lid lid0\n"
                           "hinge hinge0\n"
                           "sleep 500\n"
                           "reading lid0 161=i32:1\n"
                           "reading hinge0 162=f64:100\n"
                           "sleep 1500\n"
                           "reading hinge0 162=i32:150\n";
    const pid_t pid = StartWithFeed(dir.path(), feed, record, "/dev/null");
    ASSERT_NE(pid, 0);
    // Bounded wait for the third report (the feed ends after about two seconds).
    testsupport::WaitUntil([&] { return Lines(record).size() >= 3; });
    EXPECT_TRUE(Stop(pid));
    EXPECT_EQ(Lines(record, 20),
              (std::vector<std::string>{"E0 07 07 00 00 01 00", "E0 07 07 00 00 01 00", "E0 07 07 00 00 02 00"}));
}

// The lines of a file that start with `prefix`.
std::vector<std::string> LinesStarting(const std::string &path, const std::string &prefix)
{
    std::vector<std::string> out;
    for (const std::string &line : Lines(path))
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
}

// Values out of their type's range, unknown sensors and readings without the property the service
// reads are each named with their line and skipped: no report carries them. The record file is
// named once, not as a device with ids 0x0000.
TEST(TiltwatchFeed, BadLinesAreNamedAndSkipped)
{
    const FeedRun run;
    const std::string &feed = run.feed, &record = run.record, &errors = run.errors;
    std::ofstream(feed) << "lid lid0\n"
                           "sleep 500\n"
                           "reading lid0 161=u32:-1\n"
                           "reading lid0 161=i32:99999999999\n"
                           "reading lid0 161=f64:1e999\n"
                           "reading lid0 999=i32:2\n"
                           "reading lid9 161=i32:2\n"
                           "reading lid0 161=i32:1\n"
                           "sleep 300\n"
                           "reading lid0 161=i32:2\n"
                           "sleep 300\n"
                           "remove lid9\n";
    const pid_t pid = run.Start();
    ASSERT_NE(pid, 0);
    const std::string said = run.Said();
    const std::vector<std::string> expected = {
        said + "3: 161=u32:-1: u32 takes a decimal whole number 0..4294967295",
        said + "4: 161=i32:99999999999: i32 takes a decimal whole number -2147483648..2147483647",
        said + "5: 161=f64:1e999: f64 takes a finite decimal number",
        said + "6: lid sensor lid0 is read by property 161 (the lid mode); this reading has none",
        said + "7: no sensor lid9 (a lid, hinge or custom line adds it)",
        said + "12: no sensor lid9",
    };
    auto feedLines = [&] { return LinesStarting(errors, "sensor feed "); };
    testsupport::WaitUntil([&] { return feedLines().size() >= expected.size() && Lines(record).size() >= 2; });
    EXPECT_TRUE(Stop(pid));
    EXPECT_EQ(feedLines(), expected);
    // The two good readings' reports (and the start-up one, when it came before the stop): no mode FF.
    const std::vector<std::string> reports = Lines(record, 20);
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports[0], "E0 07 07 00 00 01 00");
    for (const std::string &report : reports)
        EXPECT_TRUE(report == "E0 07 07 00 00 01 00" || report == "E0 07 07 00 00 02 00") << report;
    const std::vector<std::string> all = Lines(errors);
    EXPECT_EQ(std::count(all.begin(), all.end(), "HID reports are appended to the record file " + record + "\r"), 1);
    for (const std::string &line : all)
        EXPECT_EQ(line.find("found: "), std::string::npos) << line;
}

// A reading of a type the service cannot take as the lid mode or the hinge angle, or of a number
// no 32-bit one can be (which the service would drop without a word), and a line far longer than
// the feed reads, are each named once with their line and give no report: after a hinge of 100
// degrees, the next report is the lid's change to 3, not a made-up posture. A sensor of another
// interface takes readings of any type, by any key, with no line.
TEST(TiltwatchFeed, ReadingsTheServiceCannotUseAndOverlongLinesGiveNoReport)
{
    const FeedRun run;
    const std::string &feed = run.feed, &record = run.record, &errors = run.errors;
    std::ofstream(feed) << "lid lid0\n"
                           "hinge hinge0\n"
                           "custom {11111111-2222-3333-4444-555555555555} c0\n"
                           "sleep 500\n"
                           "reading lid0 161=i32:1\n"
                           "reading hinge0 162=f64:100\n"
                           "sleep 1500\n"
                           "reading hinge0 162=str:abc\n"
                           "reading hinge0 162=bool:true\n"
                           "reading lid0 161=str:3\n"
                           "reading hinge0 162=f64:1e300\n"
                           "reading hinge0 162=i64:4294967296\n"
                           "reading lid0 161=i64:-99999999999\n"
                           "reading c0 foo=str:bar\n"
                           "reading c0 162=bool:true 7=u64:18446744073709551615\n"
                           // Cut anywhere, this would still be a hinge reading of 150 degrees.
                           "reading hinge0 162=i32:150 x=str:"
                        << std::string(100 * 1024, 'A')
                        << "\n"
                           "sleep 300\n"
                           "reading lid0 161=i32:3\n";
    const pid_t pid = run.Start();
    ASSERT_NE(pid, 0);
    const std::string said = run.Said(), range = " must be within -2147483648..2147483647";
    const std::vector<std::string> expected = {
        said + "8: 162=str:abc: property 162 (the hinge angle) takes i32, u32, i64 or f64",
        said + "9: 162=bool:true: property 162 (the hinge angle) takes i32, u32, i64 or f64",
        said + "10: 161=str:3: property 161 (the lid mode) takes i32, u32, i64 or f64",
        said + "11: 162=f64:1e300: property 162 (the hinge angle)" + range + " (its fraction cut off)",
        said + "12: 162=i64:4294967296: property 162 (the hinge angle)" + range,
        said + "13: 161=i64:-99999999999: property 161 (the lid mode)" + range,
        said + "16: longer than 65536 bytes, skipped",
    };
    testsupport::WaitUntil([&] { return Lines(record).size() >= 3; });
    EXPECT_TRUE(Stop(pid));
    EXPECT_EQ(LinesStarting(errors, "sensor feed "), expected);
    EXPECT_EQ(Lines(record, 20),
              (std::vector<std::string>{"E0 07 07 00 00 01 00", "E0 07 07 00 00 01 00", "E0 07 07 00 00 03 00"}));
}

// Whole numbers are decimal with any leading zeros: a hinge of 0150 degrees is 150 (mode 2), not
// octal 104 (mode 1); 0190 is taken (mode 2 still: no report, no line); 0100 is 100 (mode 1), not 64.
// A hexadecimal one, in a reading or as a sleep's milliseconds, and a word after a command's own
// are named with their line and give no report.
TEST(TiltwatchFeed, WholeNumbersAreDecimal)
{
    const FeedRun run;
    std::ofstream(run.feed) << "lid lid0\n"
                               "hinge hinge0\n"
                               "sleep 500\n"
                               "reading lid0 161=i32:1\n"
                               "reading hinge0 162=f64:100\n"
                               "sleep 1500\n"
                               "sleep 0x10\n"
                               "lid lid1 extra\n"
                               "reading hinge0 162=i32:0x96\n"
                               "reading hinge0 162=i32:0150\n"
                               "sleep 300\n"
                               "reading hinge0 162=i32:0190\n"
                               "sleep 300\n"
                               "reading hinge0 162=i32:0100\n";
    const pid_t pid = run.Start();
    ASSERT_NE(pid, 0);
    testsupport::WaitUntil([&] { return Lines(run.record).size() >= 4; });
    EXPECT_TRUE(Stop(pid));
    EXPECT_EQ(LinesStarting(run.errors, "sensor feed "),
              (std::vector<std::string>{
                  run.Said() + "7: 0x10: sleep takes milliseconds, a decimal whole number 0..600000",
                  run.Said() + "8: extra words after lid ID: extra",
                  run.Said() + "9: 162=i32:0x96: i32 takes a decimal whole number -2147483648..2147483647"}));
    EXPECT_EQ(Lines(run.record, 20), (std::vector<std::string>{"E0 07 07 00 00 01 00", "E0 07 07 00 00 01 00",
                                                               "E0 07 07 00 00 02 00", "E0 07 07 00 00 01 00"}));
}

// A record file that takes no bytes (a full disk) is named with the reason, after the line that
// says a report was not sent.
TEST(TiltwatchHid, ARecordFileThatCannotBeWrittenSaysWhy)
{
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
    TempDir dir;
    const std::string feed = dir.path() + "/feed.txt", errors = dir.path() + "/errors.txt";
    std::ofstream(feed) << "lid lid0\nreading lid0 161=i32:1\n";
    const pid_t pid = StartWithFeed(dir.path(), feed, "/dev/full", errors);
    ASSERT_NE(pid, 0);
    const std::string why = "HID path /dev/full: " + std::string(std::strerror(ENOSPC)) + "\r";
    testsupport::WaitUntil([&] { return !LinesStarting(errors, "HID path ").empty(); });
    EXPECT_TRUE(Stop(pid));
    const std::vector<std::string> all = Lines(errors);
    const auto unable = std::find(all.begin(), all.end(), "Unable to send a feature report.\r");
    ASSERT_NE(unable, all.end()) << "no failed send said";
    ASSERT_NE(unable + 1, all.end());
    EXPECT_EQ(unable[1], why);
}

} // namespace
