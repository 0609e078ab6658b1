// camhost's command line (CLI11): the global options, the commands and their own options, the
// usage each prints for --help, and errors in one line that name the offending argument.
#pragma once

#include <string>

#include "commands.h"

struct CommandLine {
    HostOptions host;
    std::string command; // info, list, capture or controls
    CaptureOptions capture;
    ProcessingOptions processing;
    ControlsRequest controls;
};

// What the usage names as the defaults of the global options.
struct CommandLineDefaults {
    std::string library, registry;
};

// Parses argv into `line`. -1 to go on and run `line->command`; otherwise the exit code, with the
// usage printed (0 after --help, on standard output) or the error (2, on standard error).
int ParseCommandLine(int argc, const char *const *argv, const CommandLineDefaults &defaults, CommandLine *line);
