// Where the registry store lives, and the hooks tests use to break it on purpose.
//
// The store is one SQLite database shared by every process of the machine. Its path is, in order:
// the path given to SetRegistryPath, $CAMLUMEN_REGISTRY, /var/lib/camlumen/registry.db when that
// folder is writable (or can be made), else $XDG_STATE_HOME/camlumen/registry.db, else
// ~/.local/state/camlumen/registry.db. The environment is read at the first registry call (and
// again after SetRegistryPath("")); a host that takes a store path on its command line calls
// SetRegistryPath before anything touches the registry, or sets CAMLUMEN_REGISTRY for it.
#pragma once

#include <functional>
#include <string>

#include <windows.h>

namespace platform
{

// Points this process at another store file (empty: back to the default above). The current
// connection is closed; open key handles stay usable (they name keys, not connections).
void SetRegistryPath(const std::string &path);
// The path the next registry call uses.
std::string GetRegistryPath();
// The per-machine default path (ignores SetRegistryPath and $CAMLUMEN_REGISTRY).
std::string DefaultRegistryPath();
// Opens the store now (creating it when missing); ERROR_SUCCESS or the error every call would get.
// Only the default path gets missing folders made; a named store's folder must exist. A store this
// user can read but not write (file or folder read-only) is opened read-only: reads work, and every
// write answers ERROR_ACCESS_DENIED.
LONG OpenRegistryStore();
// When `error`, answered by a registry call, comes from the store file itself (it cannot be made,
// opened, read or written), what is wrong and what to do, in words for a user, naming the current
// store path; `renamer` is how the program's user names another store. Empty for errors of keys
// and values (a missing key, a key-level refusal).
std::string RegistryStoreProblem(LONG error, const std::string &renamer = "CAMLUMEN_REGISTRY");

// Operations that failure injection can target.
enum class RegistryOp { Any, Open, Create, Query, Set, DeleteValue, DeleteKey, Enum };

// The next `times` calls of `op` after `skip` matching calls fail with `error`, touching nothing.
void InjectRegistryFailure(RegistryOp op, LONG error, unsigned times = 1, unsigned skip = 0);
// Opening or creating this key (root + path, case-insensitive) with any of `denied` rights
// answers ERROR_ACCESS_DENIED. `denied` 0 lifts the rule.
void DenyRegistryAccess(HKEY root, const std::wstring &path, REGSAM denied);
// Runs inside every write transaction just before it commits (null removes it). Crash tests
// kill the process from here.
void SetRegistryCommitHook(std::function<void()> hook);
// Drops injected failures, access rules and the hook.
void ResetRegistryFaults();

} // namespace platform
