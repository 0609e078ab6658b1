// Removal of a registry key with everything below it.
#pragma once

#include <windows.h>

// Limits of one removal: keys deeper than the registry allows, or more deletions than any saved-value
// tree holds (a tree that keeps growing while it is removed), end it with ERROR_CAN_NOT_COMPLETE.
struct DeleteLimits {
    unsigned maxDepth = 512;
    unsigned long maxDeletes = 100000;
};

// Deletes `subKey` of `parent` and all its subkeys, children first. Keys are opened without following
// registry links, so a link inside the tree is removed itself and its target is left alone.
// Returns ERROR_SUCCESS or the first Windows error; ERROR_BADKEY for a null or empty name.
LONG DeleteKeyRecursive(HKEY parent, LPCSTR subKey);
LONG DeleteKeyRecursive(HKEY parent, LPCSTR subKey, const DeleteLimits &limits);
