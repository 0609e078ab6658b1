/*
 * Builds camhost's CLI11 command line into a CommandLine: the global options, the info, list and
 * capture commands, and the controls command with its list, get, set and events verbs.
 * ParseCommandLine first checks the first command word, and the second one under controls, so that
 * a word naming no command is reported by name. It then lets CLI11 parse, while the controls
 * option callbacks check each NAME=VALUE against the controls table and record the chosen verb.
 * After the parse it checks CAMLUMEN_OS_VERSION and the capture options. Every parse error is
 * printed by one failure message that names the deepest chosen command, and a custom formatter
 * adds the global options to each command's help.
 */
#include "command_line.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <platform/printable.h>
#include <platform/sysfacts.h>

#include "controls_table.h"

namespace
{

// A NAME=VALUE whose control is known and whose value reads; the error otherwise.
std::string CheckAssignment(const std::string &text)
{
    // A missing '=' leaves c null, so the text is refused before any value is read. Only the part
    // before the first '=' names the control: 'zoom=1=2' looks up zoom and hands '1=2' to
    // ParseValue, which refuses it.
    const size_t eq = text.find('=');
    const HostControl *c = eq == std::string::npos ? nullptr : FindHostControl(text.substr(0, eq));
    if (!c) return "'" + text + "' is not NAME=VALUE with a known control (camhost controls list)";
    // The parsed parts are thrown away; only whether the value reads matters here, and the callers
    // keep the original text.
    long long first = 0, second = 0;
    bool hasSecond = false, automatic = false;
    if (!ParseValue(text.substr(eq + 1), &first, &second, &hasSecond, &automatic))
        return "'" + text + "': '" + text.substr(eq + 1) + "' is not a value";
    // An empty string means the assignment is valid; callers test for emptiness.
    return "";
}

void AddControls(CLI::App &app, ControlsRequest *request)
{
    // Each verb's callback runs only when that verb is parsed, so request->verb names the verb the
    // line chose. require_subcommand(1) makes 'camhost controls' alone an error.
    CLI::App *controls = app.add_subcommand(
        "controls", "list, get and set the camera controls on the simulated camera; wait for KS events");
    controls->require_subcommand(1);
    controls->footer("standard controls take VALUE[,auto]; extended ones FLAGS[,VALUE]; sets: camera, procamp, ext, "
                     "custom");
    controls->add_subcommand("list", "every control: kind, range, step, default, current value, flags")
        ->callback([request] { request->verb = "list"; });
    CLI::App *get = controls->add_subcommand("get", "one control, as list shows it");
    get->add_option("control", request->name, "NAME or SET:ID")->type_name("NAME|SET:ID")->required();
    get->callback([request] { request->verb = "get"; });
    CLI::App *set = controls->add_subcommand("set", "set one control");
    set->add_option_function<std::string>(
           "assignment",
           [request](const std::string &text) {
               // The assignment is checked while CLI11 reads it. A bad control or value therefore
               // fails the parse with a ValidationError and is printed through the failure message
               // like any other argument error.
               if (const std::string error = CheckAssignment(text); !error.empty()) throw CLI::ValidationError(error);
               // set keeps exactly one assignment and replaces the list instead of appending to
               // it.
               request->assignments = {text};
           },
           "NAME=VALUE")
        ->type_name("NAME=VALUE")
        ->required();
    set->callback([request] { request->verb = "set"; });
    CLI::App *events = controls->add_subcommand("events", "listen for KS events; the SETs given are sent meanwhile");
    events
        ->add_option_function<std::vector<std::string>>(
            "args",
            [request](const std::vector<std::string> &args) {
                // The first word counts as a duration only when it has no '='. For example,
                // 'events 10 zoom=100' sets seconds to 10 and sends zoom=100, while 'events
                // zoom=100' keeps the default of 5.
                size_t first = 0;
                if (!args.empty() && args[0].find('=') == std::string::npos) {
                    const std::string &s = args[0];
                    // The check allows at most four digits and no sign, so atol cannot overflow. 0
                    // passes, and 3601 to 9999 are refused.
                    if (s.empty() || s.size() > 4 || s.find_first_not_of("0123456789") != std::string::npos ||
                        std::atol(s.c_str()) > 3600)
                        throw CLI::ValidationError("events " + s + ": not a number of seconds 0-3600");
                    request->seconds = std::atol(s.c_str());
                    first = 1;
                }
                // Every word after the duration must be a valid assignment, and the assignments
                // are kept in the order given.
                for (size_t i = first; i < args.size(); ++i) {
                    if (const std::string error = CheckAssignment(args[i]); !error.empty())
                        throw CLI::ValidationError(error);
                    request->assignments.push_back(args[i]);
                }
            },
            "[SECONDS (default 5)] [NAME=VALUE ...]")
        ->type_name("[SECONDS] [NAME=VALUE ...]");
    events->callback([request] { request->verb = "events"; });
}

// The first `n` words that are neither options nor a global option's value: the command, then
// its own command (controls list).
std::vector<std::string> CommandWords(int argc, const char *const *argv, size_t n)
{
    std::vector<std::string> words;
    // Stops once n words are found. For example, 'camhost --library x.so controls bogus' yields
    // controls and bogus, because x.so is skipped as the value of --library.
    for (int i = 1; i < argc && words.size() < n; ++i) {
        const std::string word = argv[i];
        // Only the space-separated form of these three value-taking options consumes the next
        // word. '--library=x.so' starts with '-' and is dropped by the check below.
        if (word == "--library" || word == "--registry" || word == "--os-version") {
            ++i;
            continue;
        }
        // An empty argument counts as a word, so it is reported as an unknown command.
        if (word.empty() || word[0] != '-') words.push_back(word);
    }
    return words;
}

// "" when `word` is one of `known`, else the line that names it: "camhost controls: unknown
// command 'bogus' (commands: list, get, set, events)".
std::string UnknownCommandText(const std::string &where, const std::string &word,
                               std::initializer_list<const char *> known)
{
    // The list is built during the search, but a match returns before the list is used, so the
    // list is complete whenever it is printed.
    std::string list;
    for (const char *k : known) {
        if (word == k) return "";
        list += (list.empty() ? "" : ", ") + std::string(k);
    }
    return where + ": unknown command '" + platform::Printable(word) + "' (commands: " + list + ")\n" + where +
           " --help shows the usage.\n";
}

// The command whose options were being read: the deepest one the line chose.
const CLI::App *Chosen(const CLI::App &app)
{
    const CLI::App *at = &app;
    // After a parse, get_subcommands() holds the subcommands the line used, and the first one is
    // followed down, e.g. camhost, then controls, then set.
    while (!at->get_subcommands().empty())
        at = at->get_subcommands().front();
    return at;
}

// "camhost controls set": the command as the user typed it.
std::string Where(const CLI::App *chosen)
{
    std::string where;
    // Walks up to the root, prepending each name. The root has no parent, so it gets no leading
    // space, and the text starts with the root's name 'camhost'.
    for (const CLI::App *at = chosen; at; at = at->get_parent())
        where.insert(0, (at->get_parent() ? " " : "") + at->get_name());
    return where;
}

// The help of a command lists the global options too, since they are taken after it.
class Formatter : public CLI::Formatter
{
  public:
    std::string make_footer(const CLI::App *app) const override
    {
        const CLI::App *root = app;
        while (root->get_parent())
            root = root->get_parent();
        std::string globals;
        // For the root's own help, root equals app and no group is added, since the usage already
        // lists the root's options.
        if (root != app) {
            std::vector<const CLI::Option *> options;
            // Every root option except its help flag goes into the group.
            for (const CLI::Option *o : root->get_options())
                if (o != root->get_help_ptr()) options.push_back(o);
            // make_group starts with a blank line; the usage has one before the footer already.
            globals = make_group("Global options (before or after the command)", false, options).substr(1) + "\n";
        }
        return globals + CLI::Formatter::make_footer(app);
    }
};

} // namespace

int ParseCommandLine(int argc, const char *const *argv, const CommandLineDefaults &defaults, CommandLine *line)
{
    CLI::App app("camhost: the camera pipeline's stand-in; loads the transform library and drives it on the "
                 "simulated camera",
                 "camhost");
    // Exactly one command is required, so a line with only global options is a parse error.
    app.require_subcommand(1);
    // The global options are taken after the command too.
    app.fallthrough();
    app.formatter(std::make_shared<Formatter>());
    // Every parse error is printed as two lines: first the chosen command with ParseErrorText's
    // text, then a pointer to that command's --help, e.g. 'camhost controls set: ...'.
    app.failure_message([](const CLI::App *root, const CLI::Error &e) {
        const CLI::App *chosen = Chosen(*root);
        return Where(chosen) + ": " + ParseErrorText(chosen, e) + "\n" + Where(chosen) + " --help shows the usage.\n";
    });
    // The default is stored before the option binds the variable, so it stays when --library is
    // not given. registry and osVersion stay empty when their options are absent.
    line->host.library = defaults.library;
    app.add_option("--library", line->host.library, "the transform library (default: " + defaults.library + ")")
        ->type_name("PATH");
    app.add_option("--registry", line->host.registry,
                   "the registry store file (default: $CAMLUMEN_REGISTRY, else " + defaults.registry + ")")
        ->type_name("PATH");
    app.add_option("--os-version", line->host.osVersion,
                   "the Windows version the host reports, major.minor.build[.ubr] (default: "
                   "$CAMLUMEN_OS_VERSION, else 10.0.22631)")
        ->type_name("V");
    app.footer("CAMLUMEN_TRACE=stderr|FILE shows the library's trace lines (CAMLUMEN_TRACE_LEVEL, "
               "CAMLUMEN_TRACE_FLAGS narrow them).");
    app.add_subcommand("info", "load the library, create the transform, start it on a simulated camera, release it, "
                               "unload");
    app.add_subcommand("list", "the simulated cameras, their streams and every type each stream offers");
    CLI::App *capture =
        app.add_subcommand("capture", "stream the simulated camera's frames through the transform and write them");
    AddCaptureOptions(*capture, &line->capture);
    AddProcessingOptions(*capture, &line->processing);
    AddControls(app, &line->controls);

    // With no arguments at all, the usage goes to standard error and the exit code is 2, the same
    // as for an error.
    if (argc < 2) {
        std::fputs(app.help().c_str(), stderr);
        return 2;
    }
    // A word in a command's place that names none is said as such, before the library's own check.
    const std::vector<std::string> words = CommandWords(argc, argv, 2);
    std::string unknown;
    if (!words.empty()) unknown = UnknownCommandText("camhost", words[0], {"info", "list", "capture", "controls"});
    if (unknown.empty() && words.size() == 2 && words[0] == "controls")
        unknown = UnknownCommandText("camhost controls", words[1], {"list", "get", "set", "events"});
    if (!unknown.empty()) {
        std::fputs(unknown.c_str(), stderr);
        return 2;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        // exit prints the help and returns CLI11's exit code for a help request.
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        // exit prints through the failure message set above, and the return code is then forced to
        // 2.
        app.exit(e, std::cout, std::cerr);
        return 2;
    }
    // The variable stands in for --os-version: a value the option would refuse is refused too.
    platform::OsVersionFacts facts;
    // The check runs only when --os-version was not given and the variable is set and non-empty;
    // an empty variable is treated like an unset one. facts is only the target of the check.
    if (const char *os = std::getenv("CAMLUMEN_OS_VERSION");
        line->host.osVersion.empty() && os && *os && !platform::ParseOsVersion(os, &facts)) {
        std::fprintf(stderr,
                     "camhost: CAMLUMEN_OS_VERSION wants major.minor.build[.ubr], not '%s' (unset, it is 10.0.22631)\n",
                     platform::Printable(os).c_str());
        return 2;
    }
    std::string error;
    // Capture options are cross-checked only when capture was the command chosen.
    if (capture->parsed() && !CheckCaptureOptions(*capture, line->capture, &error)) {
        std::fprintf(stderr, "camhost capture: %s\n", error.c_str());
        return 2;
    }
    // The top-level command's name, or empty when no command was chosen; -1 then tells the caller
    // to run it.
    line->command = Chosen(app) == &app ? "" : app.get_subcommands().front()->get_name();
    return -1;
}
