/*
 * Deletes a registry key together with everything below it, children before the parent, because a
 * key with subkeys cannot be deleted. DeleteBelow recurses once per level and shares one Budget
 * for the whole removal, so the deletion cap covers the entire tree and not each branch.
 */
#include "delete_key.h"

namespace
{

struct Budget {
    const DeleteLimits &limits;
    unsigned long deletes = 0;
};

LONG DeleteBelow(HKEY parent, LPCSTR subKey, unsigned depth, Budget &budget)
{
    if (!subKey || !*subKey) return ERROR_BADKEY;
    // The root call is at depth 0, so maxDepth + 1 levels can be opened before the removal gives
    // up.
    if (depth > budget.limits.maxDepth) return ERROR_CAN_NOT_COMPLETE;
    HKEY key = nullptr;
    // REG_OPTION_OPEN_LINK opens a link key itself instead of its target, so only the link is
    // deleted.
    LONG rc = RegOpenKeyExA(parent, subKey, REG_OPTION_OPEN_LINK, DELETE | KEY_ENUMERATE_SUB_KEYS, &key);
    if (rc != ERROR_SUCCESS) return rc;
    for (;;) {
        // Each pass removes the first child, so the loop ends when the key is empty; the budget
        // ends it when children keep appearing.
        if (budget.deletes >= budget.limits.maxDeletes) {
            RegCloseKey(key);
            return ERROR_CAN_NOT_COMPLETE;
        }
        char child[256];
        DWORD len = 255;
        rc = RegEnumKeyExA(key, 0, child, &len, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc != ERROR_SUCCESS) {
            RegCloseKey(key);
            return rc;
        }
        // The name is terminated at the returned length and clamped to the last slot of the
        // buffer.
        child[len < 255 ? len : 255] = '\0';
        rc = DeleteBelow(key, child, depth + 1, budget);
        if (rc != ERROR_SUCCESS) {
            RegCloseKey(key);
            return rc;
        }
    }
    // The deletion is counted before it is attempted, so a failed delete still uses up budget.
    ++budget.deletes;
    rc = RegDeleteKeyA(parent, subKey);
    RegCloseKey(key);
    return rc;
}

} // namespace

LONG DeleteKeyRecursive(HKEY parent, LPCSTR subKey, const DeleteLimits &limits)
{
    Budget budget{limits};
    return DeleteBelow(parent, subKey, 0, budget);
}

LONG DeleteKeyRecursive(HKEY parent, LPCSTR subKey)
{
    return DeleteKeyRecursive(parent, subKey, DeleteLimits{});
}
