// Critical sections, events, mutexes, waits and the process-wide handle table.
#pragma once

#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "windef.h"

// A recursive lock; the owner fields exist for lock-order checks and diagnostics.
typedef struct _RTL_CRITICAL_SECTION {
    // A recursive mutex lets the owning thread enter again; each Enter needs a matching Leave
    // before another thread can take the lock.
    std::recursive_mutex Lock;
    // Atomic so another thread can read the owner id without holding Lock; it starts at 0.
    std::atomic<DWORD> OwningThread{0};
    // Not atomic, so it is only consistent when read by the thread that holds Lock.
    LONG RecursionCount = 0;
} CRITICAL_SECTION, *PCRITICAL_SECTION, *LPCRITICAL_SECTION;

// The struct holds a std::recursive_mutex, which cannot be copied or moved, so a CRITICAL_SECTION
// must stay at one address from Initialize to Delete.
void InitializeCriticalSection(LPCRITICAL_SECTION cs);
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD spin);
BOOL InitializeCriticalSectionEx(LPCRITICAL_SECTION cs, DWORD spin, DWORD flags);
void DeleteCriticalSection(LPCRITICAL_SECTION cs);
void EnterCriticalSection(LPCRITICAL_SECTION cs);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs);
void LeaveCriticalSection(LPCRITICAL_SECTION cs);

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES sa, BOOL manualReset, BOOL initialState, LPCWSTR name);
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES sa, BOOL manualReset, BOOL initialState, LPCSTR name);
#define CreateEvent CreateEventW
BOOL SetEvent(HANDLE h);
BOOL ResetEvent(HANDLE h);

// Unnamed mutexes live in the handle table; named ones are shared with other processes
// through the named-lock backing.
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES sa, BOOL initialOwner, LPCWSTR name);
HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES sa, BOOL initialOwner, LPCSTR name);
HANDLE OpenMutexW(DWORD access, BOOL inherit, LPCWSTR name);
#define CreateMutex CreateMutexW
BOOL ReleaseMutex(HANDLE h);

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES sa, LONG initialCount, LONG maximumCount, LPCWSTR name);
BOOL ReleaseSemaphore(HANDLE h, LONG releaseCount, LPLONG previousCount);

// INFINITE (0xFFFFFFFF) as milliseconds waits with no timeout.
DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds);
DWORD WaitForSingleObjectEx(HANDLE h, DWORD milliseconds, BOOL alertable);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE *handles, BOOL waitAll, DWORD milliseconds);

BOOL CloseHandle(HANDLE h);
BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, LPHANDLE target, DWORD access,
                     BOOL inherit, DWORD options);
#define DUPLICATE_CLOSE_SOURCE 0x00000001
#define DUPLICATE_SAME_ACCESS 0x00000002

// The full-access masks contain the narrower rights: MUTEX_ALL_ACCESS 0x1F0001 and
// EVENT_ALL_ACCESS 0x1F0003 both include SYNCHRONIZE 0x00100000, and the event mask also includes
// EVENT_MODIFY_STATE 0x0002.
#define SYNCHRONIZE 0x00100000L
#define MUTEX_ALL_ACCESS 0x1F0001
#define EVENT_ALL_ACCESS 0x1F0003
#define EVENT_MODIFY_STATE 0x0002

// Slim reader/writer lock.
typedef struct _RTL_SRWLOCK {
    // Exclusive acquisition excludes every other holder, shared acquisition admits any number of
    // readers; std::shared_mutex is not recursive, so a thread must not acquire it again while
    // holding it.
    std::shared_mutex Lock;
} SRWLOCK, *PSRWLOCK;
// Expands to an empty brace initializer, so SRWLOCK lock = SRWLOCK_INIT; constructs the
// shared_mutex in place.
#define SRWLOCK_INIT                                                                                                   \
    {                                                                                                                  \
    }
void InitializeSRWLock(PSRWLOCK lock);
void AcquireSRWLockExclusive(PSRWLOCK lock);
void ReleaseSRWLockExclusive(PSRWLOCK lock);
void AcquireSRWLockShared(PSRWLOCK lock);
void ReleaseSRWLockShared(PSRWLOCK lock);

void Sleep(DWORD milliseconds);
DWORD SleepEx(DWORD milliseconds, BOOL alertable);
