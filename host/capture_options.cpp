/*
 * Parses camhost capture's arguments with CLI11 from two tables: each value option carries a
 * validator that fills a CaptureOptions, and each flag binds a bool member. ParseCaptureOptions
 * builds a private app, parses into a local copy, then applies CheckCaptureOptions' cross-option
 * rules before copying out. ParseErrorText rewrites CLI11's error messages into one-line messages
 * built from the option's usage. SelectOutputType then picks the first offered format that meets
 * whichever of --format, --size and --fps were given.
 */
#include "capture_options.h"

#include "y4m.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <strings.h>

#include <CLI/CLI.hpp>

namespace
{

// A plain decimal number in [minimum, maximum]; no sign, no trailing text.
bool ParseCount(const std::string &text, uint64_t minimum, uint64_t maximum, uint64_t *value)
{
    // Digits only means no sign, spaces or hex prefix. At most 19 digits keeps the value below
    // 10^19, under the uint64 maximum, so strtoull cannot overflow. For example, "0063" parses as
    // 63.
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    const uint64_t v = std::strtoull(text.c_str(), nullptr, 10);
    // Both bounds are inclusive.
    if (v < minimum || v > maximum) return false;
    *value = v;
    return true;
}

bool ParseSize(const std::string &text, UINT32 *w, UINT32 *h)
{
    // The text splits at the first x or X. "640x480" gives 640 and 480, while "640x" and "1x2x3"
    // fail because one side is empty or not all digits.
    const size_t x = text.find_first_of("xX");
    uint64_t a = 0, b = 0;
    if (x == std::string::npos || !ParseCount(text.substr(0, x), 1, 16384, &a) ||
        !ParseCount(text.substr(x + 1), 1, 16384, &b))
        return false;
    *w = UINT32(a);
    *h = UINT32(b);
    return true;
}

bool ParseSeconds(const std::string &text, double *seconds)
{
    // Only digits and dots pass, which excludes signs, exponents, "inf" and "nan".
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
    char *end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    // errno is cleared first so ERANGE comes from this call. *end rejects "1.2.3", where strtod
    // stops at the second dot, and "." which consumes nothing. v <= 0 rejects "0" and "0.0".
    if (errno || !end || *end || !std::isfinite(v) || v <= 0 || v > 86400) return false;
    *seconds = v;
    return true;
}

std::string FormatList()
{
    std::string out;
    // The ", " list is for help text and errors; FormatChoices builds the "|" form used as the
    // usage type name.
    for (size_t i = 0; i < kFormatNameCount; ++i)
        out += (i ? ", " : "") + std::string(kFormatNames[i].name);
    return out;
}

// "NV12|YUY2|...": --format's value as usage and errors show it.
std::string FormatChoices()
{
    std::string out;
    for (size_t i = 0; i < kFormatNameCount; ++i)
        out += (i ? "|" : "") + std::string(kFormatNames[i].name);
    return out;
}

// One row per value-taking option; apply returns false to refuse a value. A null wants makes both
// the help text and the error use the format list, and the usage type name then comes from
// FormatChoices.
struct ValueOption {
    const char *name;
    const char *typeName; // the value as the usage shows it
    const char *help;
    const char *wants; // what the error names as accepted (null: the format list)
    bool (*apply)(const std::string &value, CaptureOptions *options);
};

const ValueOption kValueOptions[] = {
    {"--camera", "colour|ir", "the simulated camera's colour interface (default) or its IR interface", "colour or ir",
     [](const std::string &v, CaptureOptions *o) {
         if (v != "colour" && v != "ir") return false;
         o->irCamera = v == "ir";
         return true;
     }},
    {"--stream", "N", "output stream (default 0)", "a stream number 0-63",
     [](const std::string &v, CaptureOptions *o) {
         uint64_t n = 0;
         // The comma operator stores the stream number and then yields true.
         return ParseCount(v, 0, 63, &n) ? (o->stream = DWORD(n), true) : false;
     }},
    {"--format", nullptr, "the output type's format (default: the stream's first type)", nullptr,
     [](const std::string &v, CaptureOptions *o) {
         // Names match case-insensitively and the first match wins; the option stores the GUID
         // that the table entry's subtype points to.
         for (size_t i = 0; i < kFormatNameCount; ++i)
             if (!strcasecmp(v.c_str(), kFormatNames[i].name)) return o->format = *kFormatNames[i].subtype, true;
         return false;
     }},
    {"--size", "WxH", "the output type's frame size", "WIDTHxHEIGHT, each 1-16384",
     [](const std::string &v, CaptureOptions *o) {
         UINT32 w = 0, h = 0;
         return ParseSize(v, &w, &h) ? (o->width = w, o->height = h, true) : false;
     }},
    {"--fps", "N", "the output type's frame rate", "a whole frame rate 1-1000",
     [](const std::string &v, CaptureOptions *o) {
         uint64_t n = 0;
         return ParseCount(v, 1, 1000, &n) ? (o->fps = UINT32(n), true) : false;
     }},
    {"--output", "FILE.y4m|FILE.mjpg|-",
     "write every frame as YUV4MPEG2 (- for standard output), or MJPG frames as they came to FILE.mjpg",
     "a FILE.y4m, a FILE.mjpg or -",
     [](const std::string &v, CaptureOptions *o) {
         // "-" is accepted, and so is any name longer than four characters ending in .y4m in any
         // case, which refuses a bare ".y4m". Anything else must pass CY4mWriter::IsMjpegPath.
         const bool y4m = v == "-" || (v.size() > 4 && !strcasecmp(v.c_str() + v.size() - 4, ".y4m"));
         return y4m || CY4mWriter::IsMjpegPath(v) ? (o->output = v, true) : false;
     }},
    {"--snapshot", "FILE.png", "write the first frame as PNG", "a FILE.png",
     [](const std::string &v, CaptureOptions *o) {
         // As with --output, the name must be longer than its ".png" suffix.
         return v.size() > 4 && !strcasecmp(v.c_str() + v.size() - 4, ".png") ? (o->snapshot = v, true) : false;
     }},
    {"--frames", "N", "frames per cycle (default 300)", "a frame count 1-1000000000",
     [](const std::string &v, CaptureOptions *o) {
         uint64_t n = 0;
         return ParseCount(v, 1, 1'000'000'000, &n) ? (o->frames = n, true) : false;
     }},
    {"--seconds", "S", "stream for S seconds per cycle instead of a frame count",
     "a number of seconds above 0, at most 86400",
     [](const std::string &v, CaptureOptions *o) {
         double s = 0;
         return ParseSeconds(v, &s) ? (o->seconds = s, true) : false;
     }},
    {"--cycles", "K", "start/stop cycles (default 1)", "a cycle count 1-100000",
     [](const std::string &v, CaptureOptions *o) {
         uint64_t n = 0;
         return ParseCount(v, 1, 100000, &n) ? (o->cycles = uint32_t(n), true) : false;
     }},
};

struct FlagOption {
    const char *name;
    const char *help;
    // A member pointer lets one loop bind each flag to its own bool in CaptureOptions.
    bool CaptureOptions::*flag;
};

const FlagOption kFlagOptions[] = {
    {"--switch-types", "take the stream's next offered type each cycle", &CaptureOptions::switchTypes},
    {"--pull", "feed frames as fast as the transform takes them, not at the camera's rate", &CaptureOptions::pull},
    {"--report-memory", "resident memory after 1000 frames and at the end", &CaptureOptions::reportMemory},
};

// The option or argument an error names ("--frames", "mirror", "assignment"), looked for from the
// command being read up to camhost itself.
const CLI::Option *NamedOption(const CLI::App *at, const std::string &name)
{
    // The search walks from the command being read up to the root. Each level tries the name as
    // given and then with "--", so positional names such as "assignment" and long option names
    // both resolve.
    for (; at; at = at->get_parent())
        for (const std::string &n : {name, "--" + name})
            if (const CLI::Option *o = at->get_option_no_throw(n)) return o;
    return nullptr;
}

// "--frames N", "--mirror", "NAME=VALUE": how the usage shows the option.
std::string UsageOf(const CLI::Option *o)
{
    // A positional shows only its type name, for example "NAME=VALUE".
    if (o->get_positional()) return o->get_type_name();
    const std::string type = o->get_type_name();
    return o->get_name(false, false) + (type.empty() ? "" : " " + type);
}

// "info, list, capture or controls"
std::string CommandChoices(const CLI::App *app)
{
    const std::vector<const CLI::App *> subs = app->get_subcommands([](const CLI::App *) { return true; });
    std::string out;
    for (size_t i = 0; i < subs.size(); ++i)
        out += (i == 0 ? "" : i + 1 == subs.size() ? " or " : ", ") + subs[i]->get_name();
    return out;
}

} // namespace

void AddCaptureOptions(CLI::App &app, CaptureOptions *options)
{
    for (const ValueOption &v : kValueOptions) {
        // Options with a wants text keep their help unchanged; --format's help gets ": " and the
        // format list appended.
        const std::string help = v.wants ? v.help : std::string(v.help) + ": " + FormatList();
        app.add_option_function<std::string>(
               v.name,
               [&v, options](const std::string &value) {
                   // This message is not one of the types ParseErrorText rewrites, so it reaches
                   // the user unchanged.
                   if (!v.apply(value, options))
                       throw CLI::ValidationError(std::string(v.name) + " " + value + ": not " +
                                                  (v.wants ? v.wants : "one of " + FormatList()));
               },
               help)
            ->type_name(v.wants ? v.typeName : FormatChoices());
    }
    for (const FlagOption &f : kFlagOptions)
        app.add_flag(f.name, options->*(f.flag), f.help)->disable_flag_override();
}

bool CheckCaptureOptions(const CLI::App &app, const CaptureOptions &o, std::string *error)
{
    // frames has a default of 300, so only app.count tells whether it was given; seconds is
    // optional, so testing whether it holds a value is enough.
    if (app.count("--frames") && o.seconds) {
        *error = "--frames and --seconds: give one of them";
        return false;
    }
    if (o.switchTypes && !o.output.empty()) {
        *error = "--switch-types with --output " + o.output + ": one Y4M file holds one type";
        return false;
    }
    return true;
}

std::string OptionList(const CLI::App &app)
{
    std::string out;
    for (const CLI::Option *o : app.get_options()) {
        const std::string name = o->get_name(false, false);
        // Only long names are kept, so positionals and short names stay out of the list.
        if (name.rfind("--", 0) != 0) continue;
        out += (out.empty() ? "" : ", ") + name;
    }
    return out;
}

// CLI11 names an option and what went wrong in its own phrases; these say it in ours, with the
// option's usage. Our own refusals (bad values) pass as they are.
std::string ParseErrorText(const CLI::App *chosen, const CLI::Error &e)
{
    const std::string what = e.what();
    if (dynamic_cast<const CLI::ExtrasError *>(&e)) {
        const CLI::App *root = chosen;
        while (root->get_parent())
            root = root->get_parent();
        // In the order given (the library's own message reverses them).
        const std::vector<std::string> extras = root->remaining(true);
        std::string given;
        for (const std::string &a : extras)
            given += (given.empty() ? "" : " ") + a;
        std::string options = OptionList(*chosen);
        // The global options are taken after the command too; --help is listed once.
        if (root != chosen) options += ", " + OptionList(*root).substr(std::string("--help, ").size());
        return std::string(extras.size() > 1 ? "unexpected arguments: " : "unexpected argument: ") + given +
               " (options: " + options + ")";
    }
    if (dynamic_cast<const CLI::RequiredError *>(&e)) {
        // A missing subcommand is told apart by the message's opening words; otherwise the
        // message's first word names the option.
        if (what.rfind("A subcommand", 0) == 0) return "a command is needed: " + CommandChoices(chosen);
        const CLI::Option *o = NamedOption(chosen, what.substr(0, what.find(' ')));
        if (o) return UsageOf(o) + " is missing";
    }
    if (dynamic_cast<const CLI::ArgumentMismatch *>(&e)) {
        // The option name in the message ends at the first colon or space.
        const size_t end = what.find_first_of(": ");
        const CLI::Option *o = NamedOption(chosen, what.substr(0, end));
        // The three cases are told apart by phrases in CLI11's message. Any other mismatch falls
        // through unchanged.
        if (o && what.find("flag override") != std::string::npos)
            return UsageOf(o) + " takes no value: give " + UsageOf(o) + " alone, or leave it out";
        if (o && what.find(" At Most ") != std::string::npos)
            return o->get_name(false, false) + " is given more than once: give it once, " + UsageOf(o);
        if (o && what.find(" missing") != std::string::npos)
            return o->get_name(false, false) + " needs a value: " + UsageOf(o);
    }
    // Every other error, including the validators' own messages, passes through as CLI11 gave it.
    return what;
}

bool ParseCaptureOptions(const std::vector<std::string> &args, CaptureOptions *options, std::string *error)
{
    // Parsing into a local means a failure leaves the caller's options untouched.
    CaptureOptions o;
    CLI::App app("camhost capture", "capture");
    // set_help_flag() with no name removes the help flag, so --help counts as an unexpected
    // argument here.
    app.set_help_flag();
    AddCaptureOptions(app, &o);
    // CLI11's vector overload consumes arguments from the back, so they are reversed to be read
    // front to back.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError &e) {
        *error = ParseErrorText(&app, e);
        return false;
    }
    if (!CheckCaptureOptions(app, o, error)) return false;
    *options = o;
    return true;
}

std::string OfferedText(const std::vector<FrameFormat> &offered)
{
    std::string out;
    for (const FrameFormat &f : offered)
        out += (out.empty() ? "" : ", ") + FormatText(f);
    // With no types the list reads "nothing", so the error ends "offered: nothing".
    return out.empty() ? "nothing" : out;
}

bool SelectOutputType(const std::vector<FrameFormat> &offered, const CaptureOptions &options, size_t *index,
                      std::string *error)
{
    for (size_t i = 0; i < offered.size(); ++i) {
        const FrameFormat &f = offered[i];
        if (options.format && f.subtype != *options.format) continue;
        // --size always sets width and height together, so having width implies having height.
        if (options.width && (f.width != *options.width || f.height != *options.height)) continue;
        // A whole rate must equal numerator / denominator exactly: 60/2 matches --fps 30, and
        // 30000/1001 matches no value. A zero numerator is skipped.
        if (options.fps && (f.fpsNumerator == 0 || uint64_t(*options.fps) * f.fpsDenominator != f.fpsNumerator))
            continue;
        *index = i;
        return true;
    }
    std::string asked;
    if (options.format) asked += " --format " + SubtypeName(*options.format);
    if (options.width) asked += " --size " + std::to_string(*options.width) + "x" + std::to_string(*options.height);
    if (options.fps) asked += " --fps " + std::to_string(*options.fps);
    *error = "stream " + std::to_string(options.stream) + " offers no type for" + (asked.empty() ? " capture" : asked) +
             "; offered: " + OfferedText(offered);
    return false;
}
