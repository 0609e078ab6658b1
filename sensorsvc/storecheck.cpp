#include "storecheck.h"

#include <cstdio>

#include <platform/registry.h>
#include <windows.h>

std::string UnusableStoreLine()
{
    LONG error = platform::OpenRegistryStore();
    // An open store may still be read-only: asking about a refused write checks the file and folder.
    std::string problem = platform::RegistryStoreProblem(error != ERROR_SUCCESS ? error : ERROR_ACCESS_DENIED);
    if (problem.empty()) return {};
    return "Tiltwatch: " + problem + " (the trace switch and the version stamp are not kept)\n";
}

void ReportUnusableStore()
{
    const std::string line = UnusableStoreLine();
    if (!line.empty()) std::fputs(line.c_str(), stderr);
}
