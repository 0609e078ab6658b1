/*
 * Emulates the Windows synchronization calls. Critical sections and SRW locks wrap the Lock member
 * of the caller's struct, while events, unnamed mutexes and semaphores are KObjects put in the
 * shared handle table with InsertHandle. Each such object answers TryAcquire with the acquire rule
 * of its kind, and the Set, Reset and Release calls change the same fields inside RunLocked. Named
 * events are shared through a process-wide name map, named mutexes go to their own implementation,
 * and Sleep defers to the replaceable clock.
 */
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include <platform/clock.h>
#include <platform/kobject.h>
#include <platform/namedmutex.h>
#include <windows.h>

using namespace platform;

void InitializeCriticalSection(LPCRITICAL_SECTION cs)
{
    cs->OwningThread = 0;
    cs->RecursionCount = 0;
}
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD)
{
    InitializeCriticalSection(cs);
    return TRUE;
}
BOOL InitializeCriticalSectionEx(LPCRITICAL_SECTION cs, DWORD, DWORD)
{
    InitializeCriticalSection(cs);
    return TRUE;
}
void DeleteCriticalSection(LPCRITICAL_SECTION) {}
void EnterCriticalSection(LPCRITICAL_SECTION cs)
{
    cs->Lock.lock();
    cs->OwningThread = GetCurrentThreadId();
    ++cs->RecursionCount;
}
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs)
{
    if (!cs->Lock.try_lock()) return FALSE;
    cs->OwningThread = GetCurrentThreadId();
    ++cs->RecursionCount;
    return TRUE;
}
void LeaveCriticalSection(LPCRITICAL_SECTION cs)
{
    // The owner is cleared only when the outermost Leave brings the count to zero, e.g. after two
    // Enters and two Leaves.
    if (--cs->RecursionCount == 0) cs->OwningThread = 0;
    cs->Lock.unlock();
}

namespace
{

class EventObject : public KObject
{
  public:
    EventObject(bool manual, bool initial) : m_manual(manual), m_signalled(initial) {}
    // An auto-reset event is consumed by the acquire that finds it set, so one acquire passes per
    // SetEvent; a manual-reset event stays set until ResetEvent.
    bool TryAcquire(DWORD, bool *) override
    {
        if (!m_signalled) return false;
        if (!m_manual) m_signalled = false;
        return true;
    }
    bool m_manual;
    bool m_signalled;
};

class MutexObject : public KObject
{
  public:
    // Recursive: the owner may acquire again and each acquire is counted, while any other thread
    // is refused until the count is back to zero.
    bool TryAcquire(DWORD tid, bool *) override
    {
        if (m_count != 0 && m_owner != tid) return false;
        m_owner = tid;
        ++m_count;
        return true;
    }
    DWORD m_owner = 0;
    LONG m_count = 0;
};

class SemaphoreObject : public KObject
{
  public:
    SemaphoreObject(LONG initial, LONG maximum) : m_count(initial), m_max(maximum) {}
    // Each acquire takes one unit; m_max is checked only on release.
    bool TryAcquire(DWORD, bool *) override
    {
        if (m_count <= 0) return false;
        --m_count;
        return true;
    }
    LONG m_count;
    LONG m_max;
};

// Answers null with ERROR_INVALID_HANDLE both for unknown handles and for handles of another kind,
// e.g. a mutex passed to SetEvent.
template <class T> std::shared_ptr<T> Lookup(HANDLE h)
{
    auto o = std::dynamic_pointer_cast<T>(LookupHandle(h));
    if (!o) SetLastError(ERROR_INVALID_HANDLE);
    return o;
}

// Named objects of this process, by name; kept alive while any handle refers to them.
std::mutex g_namesLock;
// Allocated once and never destroyed, so the map outlives static destruction.
std::unordered_map<std::wstring, std::weak_ptr<KObject>> &Names()
{
    static auto *names = new std::unordered_map<std::wstring, std::weak_ptr<KObject>>();
    return *names;
}

// Each byte becomes one wide character of the same value, e.g. 0xE9 becomes U+00E9; a null pointer
// gives an empty string.
std::wstring Widen(LPCSTR s)
{
    std::wstring w;
    for (; s && *s; ++s)
        w.push_back(static_cast<unsigned char>(*s));
    return w;
}

} // namespace

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name)
{
    if (name && *name) {
        std::lock_guard lock(g_namesLock);
        // operator[] makes an empty slot for a new name; a slot whose object has died, or that
        // holds another kind of object, fails the cast below and is replaced.
        auto &slot = Names()[name];
        if (auto existing = std::dynamic_pointer_cast<EventObject>(slot.lock())) {
            HANDLE h = InsertHandle(existing);
            // An existing event is opened, not recreated: its reset mode and state stay as first
            // created, whatever this call asked for.
            SetLastError(ERROR_ALREADY_EXISTS);
            return h;
        }
        auto object = std::make_shared<EventObject>(manualReset, initialState);
        slot = object;
        SetLastError(ERROR_SUCCESS);
        return InsertHandle(object);
    }
    SetLastError(ERROR_SUCCESS);
    return InsertHandle(std::make_shared<EventObject>(manualReset, initialState));
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES sa, BOOL manualReset, BOOL initialState, LPCSTR name)
{
    std::wstring w = Widen(name);
    return CreateEventW(sa, manualReset, initialState, name ? w.c_str() : nullptr);
}

BOOL SetEvent(HANDLE h)
{
    auto e = Lookup<EventObject>(h);
    if (!e) return FALSE;
    RunLocked([&] { e->m_signalled = true; });
    return TRUE;
}

BOOL ResetEvent(HANDLE h)
{
    auto e = Lookup<EventObject>(h);
    if (!e) return FALSE;
    RunLocked([&] { e->m_signalled = false; });
    return TRUE;
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR name)
{
    // Named mutexes are made elsewhere and never become a MutexObject here.
    if (name && *name) return platform::CreateNamedMutex(name, initialOwner);
    auto m = std::make_shared<MutexObject>();
    if (initialOwner) {
        m->m_owner = GetCurrentThreadId();
        m->m_count = 1;
    }
    SetLastError(ERROR_SUCCESS);
    return InsertHandle(m);
}

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES sa, BOOL initialOwner, LPCSTR name)
{
    std::wstring w = Widen(name);
    return CreateMutexW(sa, initialOwner, name ? w.c_str() : nullptr);
}

BOOL ReleaseMutex(HANDLE h)
{
    // Named mutexes are their own kind (platform/src/namedmutex).
    if (int named = platform::ReleaseNamedMutex(h); named >= 0) return named;
    auto m = Lookup<MutexObject>(h);
    if (!m) return FALSE;
    BOOL ok = TRUE;
    RunLocked([&] {
        // Only the owning thread may release, once for each acquire.
        if (m->m_count == 0 || m->m_owner != GetCurrentThreadId()) {
            ok = FALSE;
            return;
        }
        if (--m->m_count == 0) m->m_owner = 0;
    });
    if (!ok) SetLastError(ERROR_NOT_OWNER);
    return ok;
}

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCWSTR)
{
    // The name argument is ignored, so each call makes a separate semaphore.
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return InsertHandle(std::make_shared<SemaphoreObject>(initialCount, maximumCount));
}

BOOL ReleaseSemaphore(HANDLE h, LONG releaseCount, LPLONG previousCount)
{
    auto s = Lookup<SemaphoreObject>(h);
    if (!s) return FALSE;
    BOOL ok = TRUE;
    RunLocked([&] {
        // A release that would pass the maximum is refused whole, e.g. count 2, maximum 3, release
        // 2 fails and leaves the count at 2.
        if (releaseCount <= 0 || s->m_count + releaseCount > s->m_max) {
            ok = FALSE;
            return;
        }
        if (previousCount) *previousCount = s->m_count;
        s->m_count += releaseCount;
    });
    if (!ok) SetLastError(ERROR_TOO_MANY_POSTS);
    return ok;
}

// The Lock member of the struct needs no setup here.
void InitializeSRWLock(PSRWLOCK) {}
void AcquireSRWLockExclusive(PSRWLOCK lock)
{
    lock->Lock.lock();
}
void ReleaseSRWLockExclusive(PSRWLOCK lock)
{
    lock->Lock.unlock();
}
void AcquireSRWLockShared(PSRWLOCK lock)
{
    lock->Lock.lock_shared();
}
void ReleaseSRWLockShared(PSRWLOCK lock)
{
    lock->Lock.unlock_shared();
}

void Sleep(DWORD milliseconds)
{
    GetClock().Sleep(milliseconds);
}
DWORD SleepEx(DWORD milliseconds, BOOL)
{
    // The alertable flag changes nothing: the sleep runs its full length and answers 0.
    GetClock().Sleep(milliseconds);
    return 0;
}
