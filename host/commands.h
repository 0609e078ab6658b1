// camhost's subcommands. Each takes the parsed options and returns the process exit code.
#pragma once

#include <string>
#include <vector>

struct HostOptions {
    std::string library;           // path of libCamlumen.so
    std::string registry;          // registry store file (empty: the default store)
    std::string osVersion;         // "major.minor.build[.ubr]" the host reports (empty: the default)
    std::vector<std::string> rest; // arguments the subcommand reads itself
};

int RunInfo(const HostOptions &options);
int RunCapture(const HostOptions &options);

struct IUnknown;
// Lists the transform's interfaces and its attribute store; false when a face is missing.
bool PrintTransformFaces(IUnknown *transform);
