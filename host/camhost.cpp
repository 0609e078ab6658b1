// camhost: the camera pipeline's stand-in. It loads the Camlumen library the way the pipeline
// does (class factory by class id) and drives the transform.
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"
#include "transform_library.h"

namespace
{

struct Command {
    const char *name;
    const char *help;
    int (*run)(const HostOptions &);
};

const Command kCommands[] = {
    {"info", "load the library, create and release the transform, unload", RunInfo},
};

void Usage(FILE *out)
{
    std::fprintf(out, "usage: camhost <command> [--library PATH]\n\ncommands:\n");
    for (const auto &c : kCommands)
        std::fprintf(out, "  %-10s %s\n", c.name, c.help);
    std::fprintf(out, "\n  --library PATH  the transform library (default: %s)\n", DefaultLibraryPath().c_str());
    std::fprintf(out, "\nCAMLUMEN_TRACE=stderr|FILE shows the library's trace lines (CAMLUMEN_TRACE_LEVEL, "
                      "CAMLUMEN_TRACE_FLAGS narrow them).\n");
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
        } else {
            options.rest.push_back(arg);
        }
    }
    if (options.library.empty()) options.library = DefaultLibraryPath();
    return command->run(options);
}
