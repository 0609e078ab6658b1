// camhost's command line: commands, --help on each, --name=value, the global options after the
// command, and the one-line errors (the unknown-option one names every option).
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_line.h"

namespace
{

// One parse's outcome: the code ParseCommandLine returned, the CommandLine it filled in, and all
// it printed to each stream.
struct Parsed {
    int code = 0;
    CommandLine line;
    std::string out, err;
};

// Runs ParseCommandLine as main would, with stdout and stderr captured, so a test can check the
// printed usage and errors as text. Each call starts from a default-built CommandLine.
Parsed Parse(std::vector<const char *> args)
{
    // ParseCommandLine takes argc and argv as main gets them, so the program name goes in front as
    // argv[0].
    args.insert(args.begin(), "camhost");
    Parsed p;
    // Both captures start before the parse and are read back after it, so every line the parse
    // prints lands in out or err.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The third argument holds defaults. The first one, the library path, is what host.library
    // keeps when no --library is given, as CommandsAndTheirOptions checks.
    p.code = ParseCommandLine(int(args.size()), args.data(), {"/lib/libCamlumen.so", "/store.db"}, &p.line);
    p.out = testing::internal::GetCapturedStdout();
    p.err = testing::internal::GetCapturedStderr();
    return p;
}

} // namespace

TEST(CommandLine, CommandsAndTheirOptions)
{
    // Mixes both option forms, --frames=5 and --zoom 200, and gives the global --os-version after
    // the command. A code of -1 means the line parsed and the command should run.
    Parsed p = Parse({"capture", "--frames=5", "--os-version=10.0.26100", "--zoom", "200", "--output", "-"});
    ASSERT_EQ(p.code, -1) << p.err;
    EXPECT_EQ(p.line.command, "capture");
    EXPECT_EQ(p.line.capture.frames, 5u);
    EXPECT_EQ(p.line.capture.output, "-");
    // zoom is read through *, so it holds a value only when --zoom was given.
    EXPECT_EQ(*p.line.processing.zoom, 200);
    EXPECT_EQ(p.line.host.osVersion, "10.0.26100");
    EXPECT_EQ(p.line.host.library, "/lib/libCamlumen.so");

    // Global options may also come before the command name.
    p = Parse({"--library=/other.so", "--registry", "/r.db", "list"});
    ASSERT_EQ(p.code, -1) << p.err;
    EXPECT_EQ(p.line.command, "list");
    EXPECT_EQ(p.line.host.library, "/other.so");
    EXPECT_EQ(p.line.host.registry, "/r.db");

    // After the events verb come the seconds; the remaining words are kept as written and in
    // order, including a comma inside a value.
    p = Parse({"controls", "events", "3", "zoom=2", "focusmode=2,120"});
    ASSERT_EQ(p.code, -1) << p.err;
    EXPECT_EQ(p.line.command, "controls");
    EXPECT_EQ(p.line.controls.verb, "events");
    EXPECT_EQ(p.line.controls.seconds, 3);
    EXPECT_EQ(p.line.controls.assignments, (std::vector<std::string>{"zoom=2", "focusmode=2,120"}));

    p = Parse({"controls", "set", "contrast=17"});
    ASSERT_EQ(p.code, -1) << p.err;
    EXPECT_EQ(p.line.controls.verb, "set");
    EXPECT_EQ(p.line.controls.assignments, (std::vector<std::string>{"contrast=17"}));
}

// Help anywhere ends the parse with code 0, the usage on stdout and nothing on stderr.
TEST(CommandLine, HelpOnEveryCommandPrintsItsUsageAndSucceeds)
{
    // shows is a piece of text that the printed usage must contain.
    const struct {
        std::vector<const char *> args;
        const char *shows;
    } cases[] = {
        {{"--help"}, "capture"},
        {{"info", "--help"}, "camhost info"},
        {{"list", "--help"}, "camhost list"},
        {{"capture", "--help"}, "--output FILE.y4m|FILE.mjpg|-"},
        {{"controls", "--help"}, "events"},
        {{"controls", "list", "--help"}, "camhost controls list"},
        {{"controls", "get", "--help"}, "NAME or SET:ID"},
        {{"controls", "set", "--help"}, "NAME=VALUE"},
        {{"controls", "events", "--help"}, "SECONDS"},
    };
    for (const auto &c : cases) {
        Parsed p = Parse(c.args);
        // The last argument and stderr are streamed with the failure so it says which case failed.
        EXPECT_EQ(p.code, 0) << c.args.back() << p.err;
        EXPECT_NE(p.out.find(c.shows), std::string::npos) << p.out;
        EXPECT_EQ(p.err, "");
    }
}

// Each bad line gives code 2 and a one-line reason that starts with the command path, such as
// 'camhost controls set'.
TEST(CommandLine, ErrorsNameTheArgumentAndExitTwo)
{
    const struct {
        std::vector<const char *> args;
        const char *first; // the first line on stderr
    } cases[] = {
        {{"nothing"}, "camhost: unknown command 'nothing' (commands: info, list, capture, controls)"},
        {{"controls", "list", "extra"},
         "camhost controls list: unexpected argument: extra (options: --help, --library, --registry, --os-version)"},
        {{"info", "extra"},
         "camhost info: unexpected argument: extra (options: --help, --library, --registry, --os-version)"},
        {{"controls", "events", "3", "bogus=1"},
         "camhost controls events: 'bogus=1' is not NAME=VALUE with a known control (camhost controls list)"},
        {{"controls", "events", "4000"}, "camhost controls events: events 4000: not a number of seconds 0-3600"},
        {{"controls", "set", "zoom=x"}, "camhost controls set: 'zoom=x': 'x' is not a value"},
        {{"controls", "set", "zoom=1", "zoom=2"},
         "camhost controls set: unexpected argument: zoom=2 (options: --help, --library, --registry, --os-version)"},
        {{"controls"}, "camhost controls: a command is needed: list, get, set or events"},
        {{"capture", "--frames", "0"}, "camhost capture: --frames 0: not a frame count 1-1000000000"},
        {{"capture", "--rotate", "45"}, "camhost capture: --rotate 45: not 0, 90, 180 or 270"},
        {{"capture", "--frames", "5", "--seconds", "1"}, "camhost capture: --frames and --seconds: give one of them"},
    };
    for (const auto &c : cases) {
        Parsed p = Parse(c.args);
        EXPECT_EQ(p.code, 2) << c.first;
        // Only the first line is compared; the usage hint that follows it is checked in
        // LibraryPhrasesAreSaidInOurWords.
        EXPECT_EQ(p.err.substr(0, p.err.find('\n')), c.first);
    }
    // The unknown-option error lists every option the command takes and the global ones.
    Parsed p = Parse({"capture", "--colour"});
    EXPECT_EQ(p.code, 2);
    // The options are listed in a fixed order: --help first, then the command's own options, then
    // the three global ones.
    EXPECT_EQ(p.err.substr(0, p.err.find('\n')),
              "camhost capture: unexpected argument: --colour (options: --help, --camera, "
              "--stream, --format, --size, --fps, --output, --snapshot, --frames, --seconds, --cycles, "
              "--switch-types, --pull, --report-memory, --zoom, --pan, --tilt, --rotate, --privacy, --shutter, "
              "--mirror, --flip, --library, --registry, --os-version)");
}

// What CLI11 says in its own phrases reaches the user in ours, with the option's usage, and extra
// arguments in the order given.
TEST(CommandLine, LibraryPhrasesAreSaidInOurWords)
{
    // Each case pairs a line that the parser refuses with the reworded first line camhost must
    // print instead.
    const struct {
        std::vector<const char *> args;
        const char *first; // the first line on stderr
    } cases[] = {
        {{"capture", "--frames", "3", "--frames", "4"},
         "camhost capture: --frames is given more than once: give it once, --frames N"},
        {{"capture", "--library", "a.so", "--library", "b.so"},
         "camhost capture: --library is given more than once: give it once, --library PATH"},
        {{"capture", "--mirror=false"},
         "camhost capture: --mirror takes no value: give --mirror alone, or leave it out"},
        {{"capture", "--shutter"}, "camhost capture: --shutter needs a value: --shutter closed|open"},
        {{"--registry"}, "camhost: --registry needs a value: --registry PATH"},
        {{"--library", "x.so"}, "camhost: a command is needed: info, list, capture or controls"},
        {{"info", "-f", "3"},
         "camhost info: unexpected arguments: -f 3 (options: --help, --library, --registry, "
         "--os-version)"},
        {{"list", "3", "-f"},
         "camhost list: unexpected arguments: 3 -f (options: --help, --library, --registry, "
         "--os-version)"},
        {{"controls", "set"}, "camhost controls set: NAME=VALUE is missing"},
        {{"controls", "get"}, "camhost controls get: NAME|SET:ID is missing"},
    };
    for (const auto &c : cases) {
        Parsed p = Parse(c.args);
        EXPECT_EQ(p.code, 2) << c.first;
        EXPECT_EQ(p.err.substr(0, p.err.find('\n')), c.first);
        // where is the first line up to its first colon: 'camhost capture' for the --frames case,
        // and just 'camhost' for the bare --registry case.
        const std::string where = std::string(c.first).substr(0, std::string(c.first).find(':'));
        // The second line must be the help hint and must end stderr, e.g. 'camhost capture --help
        // shows the usage.' and a newline.
        EXPECT_EQ(p.err.substr(p.err.find('\n') + 1), where + " --help shows the usage.\n") << c.first;
    }
}

// A command's help ends with the global options, in a section of their own.
TEST(CommandLine, HelpOfACommandListsTheGlobalOptions)
{
    for (std::vector<const char *> args :
         {std::vector<const char *>{"capture", "--help"}, std::vector<const char *>{"info", "--help"},
          std::vector<const char *>{"controls", "set", "--help"}}) {
        Parsed p = Parse(args);
        EXPECT_EQ(p.code, 0);
        // The usages are searched from this heading on, so each one must sit inside the global
        // section and not merely somewhere above it.
        const size_t globals = p.out.find("\nGlobal options (before or after the command):\n");
        ASSERT_NE(globals, std::string::npos) << p.out;
        for (const char *usage : {"  --library PATH ", "  --registry PATH ", "  --os-version V "})
            EXPECT_NE(p.out.find(usage, globals), std::string::npos) << usage << "\n" << p.out;
    }
    // camhost's own help lists them once, as its options.
    Parsed p = Parse({"--help"});
    // At the top level the globals are ordinary options, so the separate heading must not appear.
    EXPECT_EQ(p.out.find("Global options"), std::string::npos) << p.out;
}

// The variable stands in for --os-version and is refused as the option is; the option wins.
TEST(CommandLine, OsVersionFromTheEnvironmentIsChecked)
{
    // value goes into CAMLUMEN_OS_VERSION; code is the expected result, 2 for a refusal and -1 for
    // a line that parses.
    const struct {
        const char *value;
        std::vector<const char *> args;
        int code;
    } cases[] = {
        {"garbage", {"info"}, 2},       {"10.0", {"info"}, 2}, {"10.0.22631x", {"info"}, 2},
        {"10.0.26100.1", {"info"}, -1}, {"", {"info"}, -1},    {"garbage", {"info", "--os-version", "10.0.26100"}, -1},
    };
    for (const auto &c : cases) {
        // The last argument, 1, overwrites any value already set in the environment.
        setenv("CAMLUMEN_OS_VERSION", c.value, 1);
        Parsed p = Parse(c.args);
        // Unset at once, before any check, so no case's value reaches the next case or a later
        // test.
        unsetenv("CAMLUMEN_OS_VERSION");
        EXPECT_EQ(p.code, c.code) << c.value << ": " << p.err;
        // A refused value is quoted back in full, and this message must be the whole of stderr.
        if (c.code == 2) {
            EXPECT_EQ(p.err, "camhost: CAMLUMEN_OS_VERSION wants major.minor.build[.ubr], not '" +
                                 std::string(c.value) + "' (unset, it is 10.0.22631)\n");
        }
    }
}
