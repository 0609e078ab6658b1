// camhost's subcommands. Each takes the parsed options and returns the process exit code.
#pragma once

#include <string>
#include <vector>

#include "capture_options.h"
#include "capture_processing.h"

struct HostOptions {
    std::string library;   // path of libCamlumen.so
    std::string registry;  // registry store file (empty: the default store)
    std::string osVersion; // "major.minor.build[.ubr]" the host reports (empty: the default)
};

// camhost controls VERB ...: what the command line asked for.
struct ControlsRequest {
    std::string verb;                     // list, get, set or events
    std::string name;                     // get: NAME or SET:ID
    std::vector<std::string> assignments; // set: one NAME=VALUE; events: the SETs sent while listening
    long seconds = 5;                     // events: how long to listen
};

int RunInfo(const HostOptions &options);
int RunList(const HostOptions &options);
int RunCapture(const HostOptions &options, const CaptureOptions &capture, const ProcessingOptions &processing);
int RunControls(const HostOptions &options, const ControlsRequest &request);

struct IUnknown;
// Lists the transform's interfaces and its attribute store; false when a face is missing.
bool PrintTransformFaces(IUnknown *transform);
