/*
 * Turns a registry-store error code into one message: platform's own wording when it has one, else
 * the store's path and the raw code.
 */
#include "store_errors.h"

#include <platform/printable.h>
#include <platform/registry.h>

std::string RegistryStoreErrorText(LONG error)
{
    std::string problem = platform::RegistryStoreProblem(error, "--registry PATH or CAMLUMEN_REGISTRY");
    if (!problem.empty()) return problem;
    return "cannot use the registry store " + platform::Printable(platform::GetRegistryPath()) + " (error " +
           std::to_string(error) + ")";
}
