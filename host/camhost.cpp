// camhost: the camera pipeline's stand-in. It loads the Camlumen library the way the pipeline
// does (class factory by class id) and drives the transform.
#include <cstdio>
#include <cstring>
#include <string>

#include <platform/registry.h>
#include <platform/sysfacts.h>

#include "capture_options.h"
#include "capture_processing.h"
#include "commands.h"
#include "store_errors.h"
#include "transform_library.h"

namespace
{

struct Command {
    const char *name;
    const char *help;
    int (*run)(const HostOptions &);
};

const Command kCommands[] = {
    {"info", "load the library, create the transform, start it on a simulated camera, release it, unload", RunInfo},
    {"capture", "stream the simulated camera's frames through the transform and write them", RunCapture},
    {"controls", "list, get and set the camera controls on the simulated camera; wait for KS events", RunControls},
};

void Usage(FILE *out)
{
    std::fprintf(
        out, "usage: camhost <command> [--library PATH] [--registry PATH] [--os-version V] [options]\n\ncommands:\n");
    for (const auto &c : kCommands)
        std::fprintf(out, "  %-10s %s\n", c.name, c.help);
    std::fprintf(out, "\n  --library PATH  the transform library (default: %s)\n", DefaultLibraryPath().c_str());
    std::fprintf(out, "  --registry PATH the registry store file (default: $CAMLUMEN_REGISTRY, else %s)\n",
                 platform::DefaultRegistryPath().c_str());
    std::fprintf(out, "  --os-version V  the Windows version the host reports, major.minor.build[.ubr] "
                      "(default: $CAMLUMEN_OS_VERSION, else 10.0.22631)\n");
    std::fprintf(out, "\n%s%s", CaptureUsage().c_str(), ProcessingUsage().c_str());
    std::fprintf(out, "\nCAMLUMEN_TRACE=stderr|FILE shows the library's trace lines (CAMLUMEN_TRACE_LEVEL, "
                      "CAMLUMEN_TRACE_FLAGS narrow them).\n");
}

// "major.minor.build[.ubr]": three or four plain decimal numbers of 32 bits, nothing else.
bool ParseOsVersion(const std::string &text, platform::OsVersionFacts *facts)
{
    DWORD parts[4] = {};
    size_t count = 0, pos = 0;
    for (;;) {
        size_t end = text.find('.', pos);
        std::string part = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (count == 4 || part.empty() || part.size() > 10 || part.find_first_not_of("0123456789") != std::string::npos)
            return false;
        unsigned long long value = std::stoull(part);
        if (value > 0xFFFFFFFFull) return false;
        parts[count++] = DWORD(value);
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    if (count < 3) return false;
    *facts = {parts[0], parts[1], parts[2], parts[3]};
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
        Usage(argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    const Command *command = nullptr;
    for (const auto &c : kCommands)
        if (!std::strcmp(argv[1], c.name)) command = &c;
    if (!command) {
        std::fprintf(stderr, "camhost: unknown command '%s'\n", argv[1]);
        Usage(stderr);
        return 2;
    }

    HostOptions options;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--library") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "camhost: --library needs a path\n");
                return 2;
            }
            options.library = argv[++i];
        } else if (arg.rfind("--library=", 0) == 0) {
            options.library = arg.substr(10);
        } else if (arg == "--registry" || arg == "--os-version") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "camhost: %s needs a value\n", arg.c_str());
                return 2;
            }
            (arg == "--registry" ? options.registry : options.osVersion) = argv[++i];
        } else {
            options.rest.push_back(arg);
        }
    }
    if (options.library.empty()) options.library = DefaultLibraryPath();
    if (!options.osVersion.empty()) {
        platform::OsVersionFacts facts;
        if (!ParseOsVersion(options.osVersion, &facts)) {
            std::fprintf(stderr, "camhost: --os-version wants major.minor.build[.ubr], not '%s'\n",
                         options.osVersion.c_str());
            return 2;
        }
        platform::SetOsVersion(facts);
    }
    // The host plays the machine: its store and its OS version are what the library sees.
    if (!options.registry.empty()) platform::SetRegistryPath(options.registry);
    if (LONG err = platform::PublishOsVersion(); err != ERROR_SUCCESS) {
        std::fprintf(stderr, "camhost: %s\n", RegistryStoreErrorText(err).c_str());
        return 1;
    }
    return command->run(options);
}
