// camhost: the camera pipeline's stand-in. It loads the Camlumen library the way the pipeline
// does (class factory by class id) and drives the transform.
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>
#include <platform/registry.h>
#include <platform/sysfacts.h>

#include "command_line.h"
#include "commands.h"
#include "stop_signals.h"
#include "store_errors.h"
#include "transform_library.h"

namespace
{

// The host plays the machine: its store and its OS version are what the library sees.
int SetUpMachine(const HostOptions &options)
{
    if (!options.osVersion.empty()) {
        platform::OsVersionFacts facts;
        if (!platform::ParseOsVersion(options.osVersion, &facts)) {
            std::fprintf(stderr, "camhost: --os-version wants major.minor.build[.ubr], not '%s'\n",
                         options.osVersion.c_str());
            return 2;
        }
        platform::SetOsVersion(facts);
    }
    if (!options.registry.empty()) platform::SetRegistryPath(options.registry);
    if (LONG err = platform::PublishOsVersion(); err != ERROR_SUCCESS) {
        std::fprintf(stderr, "camhost: %s\n", RegistryStoreErrorText(err).c_str());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Past a file-size limit (ulimit -f) a write fails with EFBIG, which each writer reports,
    // instead of the signal ending camhost mid-frame with no word.
    signal(SIGXFSZ, SIG_IGN);
    CommandLine line;
    const CommandLineDefaults defaults{DefaultLibraryPath(), platform::DefaultRegistryPath()};
    if (const int code = ParseCommandLine(argc, argv, defaults, &line); code >= 0) return code;
    // The commands that run until stopped take a signal from here on, before anything is loaded.
    std::optional<CStopSignals> signals;
    if (line.command == "capture" || (line.command == "controls" && line.controls.verb == "events"))
        // A capture's reader that leaves (a FIFO, a pipe) makes the write fail, said as any failed
        // write is, instead of SIGPIPE ending camhost without a word.
        signals.emplace(line.command == "capture");
    if (const int code = SetUpMachine(line.host); code != 0) return code;
    if (line.command == "info") return RunInfo(line.host);
    if (line.command == "list") return RunList(line.host);
    if (line.command == "capture") return RunCapture(line.host, line.capture, line.processing);
    return RunControls(line.host, line.controls);
}
