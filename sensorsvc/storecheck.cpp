#include "storecheck.h"

#include <atomic>
#include <cstdio>

#include <platform/registry.h>
#include <windows.h>

namespace
{
// Set once a store problem has been named: one line a run is enough.
std::atomic<bool> g_storeProblemNamed{false};
} // namespace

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
    if (!line.empty() && !g_storeProblemNamed.exchange(true)) std::fputs(line.c_str(), stderr);
}

void ReportRefusedStoreWrite(LONG status, const char *what)
{
    if (status == ERROR_SUCCESS) return;
    const std::string problem = platform::RegistryStoreProblem(status);
    if (problem.empty() || g_storeProblemNamed.exchange(true)) return;
    std::fprintf(stderr, "Tiltwatch: %s (%s is not kept)\n", problem.c_str(), what);
}
