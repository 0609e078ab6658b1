#include <platform/kobject.h>

#include <condition_variable>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <platform/clock.h>
#include <windows.h>

namespace platform
{
namespace
{

// The table, its lock and its condition are made once and never destroyed: a thread the process
// left running (one still inside a driver call when the process exits) may close a handle or
// signal an event while exit destroys the static objects.
std::mutex &TableLock()
{
    static auto *lock = new std::mutex();
    return *lock;
}
std::condition_variable &TableChanged()
{
    static auto *changed = new std::condition_variable();
    return *changed;
}
uintptr_t g_nextHandle = 0x1000; // guarded by TableLock()

std::unordered_map<uintptr_t, std::shared_ptr<KObject>> &Table()
{
    static auto *table = new std::unordered_map<uintptr_t, std::shared_ptr<KObject>>();
    return *table;
}

} // namespace

void LockTable()
{
    TableLock().lock();
}
void UnlockTable()
{
    TableLock().unlock();
}
void NotifyWaiters()
{
    TableChanged().notify_all();
}

HANDLE InsertHandle(std::shared_ptr<KObject> object)
{
    std::lock_guard lock(TableLock());
    uintptr_t id = g_nextHandle;
    g_nextHandle += 4;
    Table().emplace(id, std::move(object));
    return reinterpret_cast<HANDLE>(id);
}

std::shared_ptr<KObject> LookupHandle(HANDLE handle)
{
    std::lock_guard lock(TableLock());
    auto it = Table().find(reinterpret_cast<uintptr_t>(handle));
    return it == Table().end() ? nullptr : it->second;
}

} // namespace platform

using namespace platform;

BOOL CloseHandle(HANDLE h)
{
    std::shared_ptr<KObject> doomed;
    {
        std::lock_guard lock(TableLock());
        auto it = Table().find(reinterpret_cast<uintptr_t>(h));
        if (it == Table().end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        doomed = std::move(it->second);
        Table().erase(it);
    }
    // The object dies outside the table lock: destructors may take other locks.
    doomed.reset();
    return TRUE;
}

BOOL DuplicateHandle(HANDLE, HANDLE source, HANDLE, LPHANDLE target, DWORD, BOOL, DWORD options)
{
    auto object = LookupHandle(source);
    if (!object || !target) {
        SetLastError(object ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *target = InsertHandle(object);
    if (options & DUPLICATE_CLOSE_SOURCE) CloseHandle(source);
    return TRUE;
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL waitAll, DWORD milliseconds)
{
    if (count == 0 || !handles || count > 64) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // Objects can only be taken one by one here, so a wait for all of several could take some and
    // then time out with them gone; it is refused rather than done wrong.
    if (waitAll && count > 1) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return WAIT_FAILED;
    }
    std::vector<std::shared_ptr<KObject>> objects;
    bool polling = false;
    for (DWORD i = 0; i < count; ++i) {
        auto o = LookupHandle(handles[i]);
        if (!o) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        polling |= o->NeedsPolling();
        objects.push_back(std::move(o));
    }
    const DWORD tid = GetCurrentThreadId();
    const int64_t deadline =
        milliseconds == INFINITE ? INT64_MAX : GetClock().MonotonicNs() + int64_t(milliseconds) * 1000000;

    std::unique_lock lock(TableLock());
    for (;;) {
        for (DWORD i = 0; i < count; ++i) {
            bool abandoned = false;
            if (objects[i]->TryAcquire(tid, &abandoned)) return (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
        }
        const int64_t now = GetClock().MonotonicNs();
        if (now >= deadline) return WAIT_TIMEOUT;
        int64_t slice = deadline - now;
        if (polling && slice > 2000000) slice = 2000000;
        // Re-checked now and then: a test clock moves without notifying.
        slice = std::min<int64_t>(slice, int64_t(GetClock().RecheckMs()) * 1000000);
        TableChanged().wait_for(lock, std::chrono::nanoseconds(slice));
    }
}

DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds)
{
    return WaitForMultipleObjects(1, &h, FALSE, milliseconds);
}

DWORD WaitForSingleObjectEx(HANDLE h, DWORD milliseconds, BOOL)
{
    return WaitForSingleObject(h, milliseconds);
}
