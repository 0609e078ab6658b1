#include "capture_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <strings.h>

namespace
{

// A plain decimal number in [minimum, maximum]; no sign, no trailing text.
bool ParseCount(const std::string &text, uint64_t minimum, uint64_t maximum, uint64_t *value)
{
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    const uint64_t v = std::strtoull(text.c_str(), nullptr, 10);
    if (v < minimum || v > maximum) return false;
    *value = v;
    return true;
}

bool ParseSize(const std::string &text, UINT32 *w, UINT32 *h)
{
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
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
    char *end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    if (errno || !end || *end || !std::isfinite(v) || v <= 0 || v > 86400) return false;
    *seconds = v;
    return true;
}

std::string FormatList()
{
    std::string out;
    for (size_t i = 0; i < kFormatNameCount; ++i)
        out += (i ? ", " : "") + std::string(kFormatNames[i].name);
    return out;
}

struct ValueOption {
    const char *name;
    const char *wants; // what the error names as accepted
    bool (*apply)(const std::string &value, CaptureOptions *options);
};

const ValueOption kValueOptions[] = {
    {"--camera", "colour or ir",
     [](const std::string &v, CaptureOptions *o) {
         if (v != "colour" && v != "ir") return false;
         o->irCamera = v == "ir";
         return true;
     }},
    {"--stream", "a stream number 0-63",
     [](const std::string &v, CaptureOptions *o) {
         uint64_t n = 0;
         return ParseCount(v, 0, 63, &n) ? (o->stream = DWORD(n), true) : false;
     }},
    {"--format", nullptr,
     [](const std::string &v, CaptureOptions *o) {
         for (size_t i = 0; i < kFormatNameCount; ++i)
             if (!strcasecmp(v.c_str(), kFormatNames[i].name)) return o->format = *kFormatNames[i].subtype, true;
         return false;
     }},
    {"--size", "WIDTHxHEIGHT, each 1-16384",
     [](const std::string &v, CaptureOptions *o) {
         UINT32 w = 0, h = 0;
         return ParseSize(v, &w, &h) ? (o->width = w, o->height = h, true) : false;
     }},
    {"--fps", "a whole frame rate 1-1000",
     [](const std::string &v, CaptureOptions *o) {
         uint64_t n = 0;
         return ParseCount(v, 1, 1000, &n) ? (o->fps = UINT32(n), true) : false;
     }},
    {"--output", "a FILE.y4m",
     [](const std::string &v, CaptureOptions *o) {
         return v.size() > 4 && !strcasecmp(v.c_str() + v.size() - 4, ".y4m") ? (o->output = v, true) : false;
     }},
    {"--snapshot", "a FILE.png",
     [](const std::string &v, CaptureOptions *o) {
         return v.size() > 4 && !strcasecmp(v.c_str() + v.size() - 4, ".png") ? (o->snapshot = v, true) : false;
     }},
    {"--frames", "a frame count 1-1000000000",
     [](const std::string &v, CaptureOptions *o) {
         uint64_t n = 0;
         return ParseCount(v, 1, 1'000'000'000, &n) ? (o->frames = n, true) : false;
     }},
    {"--seconds", "a number of seconds above 0, at most 86400",
     [](const std::string &v, CaptureOptions *o) {
         double s = 0;
         return ParseSeconds(v, &s) ? (o->seconds = s, true) : false;
     }},
    {"--cycles", "a cycle count 1-100000",
     [](const std::string &v, CaptureOptions *o) {
         uint64_t n = 0;
         return ParseCount(v, 1, 100000, &n) ? (o->cycles = uint32_t(n), true) : false;
     }},
};

struct FlagOption {
    const char *name;
    bool CaptureOptions::*flag;
};

const FlagOption kFlagOptions[] = {
    {"--switch-types", &CaptureOptions::switchTypes},
    {"--pull", &CaptureOptions::pull},
    {"--report-memory", &CaptureOptions::reportMemory},
};

std::string KnownOptions()
{
    std::string out;
    for (const ValueOption &o : kValueOptions)
        out += std::string(out.empty() ? "" : ", ") + o.name;
    for (const FlagOption &o : kFlagOptions)
        out += std::string(", ") + o.name;
    return out;
}

} // namespace

bool ParseCaptureOptions(const std::vector<std::string> &args, CaptureOptions *options, std::string *error)
{
    CaptureOptions o;
    bool framesGiven = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i], value;
        bool inlineValue = false;
        if (const size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
            inlineValue = true;
        }
        bool known = false;
        for (const FlagOption &f : kFlagOptions)
            if (name == f.name) {
                if (inlineValue) {
                    *error = std::string(f.name) + " takes no value, not '" + value + "'";
                    return false;
                }
                o.*(f.flag) = known = true;
            }
        if (known) continue;
        for (const ValueOption &v : kValueOptions) {
            if (name != v.name) continue;
            known = true;
            if (!inlineValue) {
                if (i + 1 >= args.size()) {
                    *error = std::string(v.name) + " needs " + (v.wants ? v.wants : "one of " + FormatList());
                    return false;
                }
                value = args[++i];
            }
            if (!v.apply(value, &o)) {
                *error = std::string(v.name) + " " + value + ": not " + (v.wants ? v.wants : "one of " + FormatList());
                return false;
            }
            framesGiven |= name == "--frames";
        }
        if (!known) {
            *error = "unknown option '" + args[i] + "' (options: " + KnownOptions() + ")";
            return false;
        }
    }
    if (framesGiven && o.seconds) {
        *error = "--frames and --seconds: give one of them";
        return false;
    }
    if (o.switchTypes && !o.output.empty()) {
        *error = "--switch-types with --output " + o.output + ": one Y4M file holds one type";
        return false;
    }
    *options = o;
    return true;
}

std::string OfferedText(const std::vector<FrameFormat> &offered)
{
    std::string out;
    for (const FrameFormat &f : offered)
        out += (out.empty() ? "" : ", ") + FormatText(f);
    return out.empty() ? "nothing" : out;
}

bool SelectOutputType(const std::vector<FrameFormat> &offered, const CaptureOptions &options, size_t *index,
                      std::string *error)
{
    for (size_t i = 0; i < offered.size(); ++i) {
        const FrameFormat &f = offered[i];
        if (options.format && f.subtype != *options.format) continue;
        if (options.width && (f.width != *options.width || f.height != *options.height)) continue;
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

std::string CaptureUsage()
{
    return "capture options:\n"
           "  --camera colour|ir   the simulated camera's colour (default) or IR interface\n"
           "  --stream N           output stream (default 0)\n"
           "  --format F           " + FormatList() + " (default: the stream's first type)\n"
           "  --size WxH, --fps N  narrow the type further\n"
           "  --output FILE.y4m    write every frame (YUV4MPEG2)\n"
           "  --snapshot FILE.png  write the first frame\n"
           "  --frames N           frames per cycle (default 300), or --seconds S\n"
           "  --cycles K           start/stop cycles (default 1); --switch-types changes the type each cycle\n"
           "  --pull               feed frames as fast as the transform takes them, not at the camera's rate\n"
           "  --report-memory      resident memory after 1000 frames and at the end\n";
}
