// camhost's command line as a user meets it, run as a process: errors in our words with the
// option's usage, the global options in a command's help, CAMLUMEN_OS_VERSION checked as
// --os-version is, the listing's counts, and scripts/run passing the arguments as given.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "camhost_process.h"
#include "support/registry_fixture.h"

#ifndef SCRIPTS_RUN_PATH
#error "SCRIPTS_RUN_PATH names the source tree's scripts/run"
#endif

namespace
{

class CamhostCommandLine : public ::testing::Test
{
  protected:
    void SetUp() override { m_registry.ExportToChildren(); }
    void TearDown() override { unsetenv("CAMLUMEN_OS_VERSION"); }
    testsupport::TempRegistry m_registry;
};

// Phrases of the command-line library that must never reach the user.
bool HasLibraryWording(const std::string &text)
{
    for (const char *phrase :
         {"At Most", "required but received", "disallowed flag override", "required", "not expected", "A subcommand"})
        if (text.find(phrase) != std::string::npos) return true;
    return false;
}

TEST_F(CamhostCommandLine, ErrorsAreInOurWordsWithTheOptionsUsage)
{
    const struct {
        const char *args;
        const char *out; // all camhost writes
    } cases[] = {
        {"capture --frames 3 --frames 4",
         "camhost capture: --frames is given more than once: give it once, --frames N\n"},
        {"capture --mirror=false", "camhost capture: --mirror takes no value: give --mirror alone, or leave it out\n"},
        {"capture --shutter", "camhost capture: --shutter needs a value: --shutter closed|open\n"},
        {"info -f 3",
         "camhost info: unexpected arguments: -f 3 (options: --help, --library, --registry, --os-version)\n"},
        {"controls", "camhost controls: a command is needed: list, get, set or events\n"},
        {"controls bogus", "camhost controls: unknown command 'bogus' (commands: list, get, set, events)\n"},
        {"controls set", "camhost controls set: NAME=VALUE is missing\n"},
    };
    for (const auto &c : cases) {
        CamhostResult r = RunCamhost(c.args);
        EXPECT_EQ(r.code, 2) << c.args << "\n" << r.out;
        const std::string where = std::string(c.out).substr(0, std::string(c.out).find(':'));
        EXPECT_EQ(r.out, c.out + where + " --help shows the usage.\n") << c.args;
        EXPECT_FALSE(HasLibraryWording(r.out)) << r.out;
    }
}

TEST_F(CamhostCommandLine, OsVersionFromTheEnvironmentIsRefusedAsTheOptionIs)
{
    setenv("CAMLUMEN_OS_VERSION", "garbage", 1);
    CamhostResult r = RunCamhost("list");
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out,
              "camhost: CAMLUMEN_OS_VERSION wants major.minor.build[.ubr], not 'garbage' (unset, it is 10.0.22631)\n");
    // The option names the version instead, so the variable is not read.
    r = RunCamhost("list --os-version 10.0.26100", "2>&1 >/dev/null");
    EXPECT_EQ(r.code, 0) << r.out;
    r = RunCamhost("list --os-version banana");
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "camhost: --os-version wants major.minor.build[.ubr], not 'banana'\n");
    // A good value is taken: build 26100 offers the camera's own YUY2 types too.
    setenv("CAMLUMEN_OS_VERSION", "10.0.26100", 1);
    r = RunCamhost("list", "2>/dev/null");
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("5 types offered"), std::string::npos) << r.out;
}

TEST_F(CamhostCommandLine, CaptureHelpListsTheGlobalOptionsItTakes)
{
    CamhostResult r = RunCamhost("capture --help", "2>/dev/null");
    EXPECT_EQ(r.code, 0);
    const size_t globals = r.out.find("\nGlobal options (before or after the command):\n");
    ASSERT_NE(globals, std::string::npos) << r.out;
    for (const char *usage : {"  --library PATH ", "  --registry PATH ", "  --os-version V "})
        EXPECT_NE(r.out.find(usage, globals), std::string::npos) << usage;
}

TEST_F(CamhostCommandLine, ListCountsOneTypeInTheSingular)
{
    CamhostResult r = RunCamhost("list", "2>/dev/null");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("  stream 0 (--stream 0): capture\n    1 type offered\n      L8\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("1 types"), std::string::npos) << r.out;
}

// scripts/run in a tree whose install and build steps do nothing and whose camhost prints the
// arguments it was given, one a line.
TEST(ScriptsRun, PassesTheArgumentsAsGiven)
{
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("scripts-run-" + std::to_string(getpid()));
    std::filesystem::create_directories(root / "scripts");
    std::filesystem::create_directories(root / "build" / "host");
    auto script = [](const std::filesystem::path &path, const std::string &text) {
        std::ofstream(path) << "#!/bin/sh\n" << text;
        chmod(path.c_str(), 0755);
    };
    std::filesystem::copy_file(SCRIPTS_RUN_PATH, root / "scripts" / "run");
    script(root / "scripts" / "setup-deps", "exit 0\n");
    script(root / "scripts" / "build", "exit 0\n");
    script(root / "build" / "host" / "camhost", "printf '%s\\n' \"$@\"\n");
    const std::string command = "BUILD_DIR='" + (root / "build").string() + "' '" +
                                (root / "scripts" / "run").string() +
                                "' capture --library /other/libCamlumen.so --frames 2 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::string out;
    char line[256];
    while (std::fgets(line, sizeof(line), pipe))
        out += line;
    EXPECT_EQ(pclose(pipe), 0) << out;
    EXPECT_EQ(out, "capture\n--library\n/other/libCamlumen.so\n--frames\n2\n");
    std::filesystem::remove_all(root);
}

} // namespace
