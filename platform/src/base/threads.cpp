/*
 * Provides per-thread last-error storage, thread and process identities, and thread creation on
 * detached std::threads. CreateThread waits until the new thread has stored its kernel thread id,
 * then returns a handle to its ThreadObject. The thread waits at the object's start gate until
 * resumed, runs the start routine, then records the exit code and done flag under RunLocked, after
 * which TryAcquire on the handle succeeds.
 */
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include <platform/kobject.h>
#include <windows.h>

using namespace platform;

namespace
{

// Each thread has its own last error, starting at 0.
thread_local DWORD t_lastError = 0;

class ThreadObject : public KObject
{
  public:
    // Succeeds once the start routine has returned, and on every later try.
    bool TryAcquire(DWORD, bool *) override { return m_done; }
    // Guarded by the table lock.
    bool m_done = false;
    DWORD m_exitCode = STILL_ACTIVE;
    // Start gate for CREATE_SUSPENDED.
    std::mutex m_gateLock;
    std::condition_variable m_gate;
    bool m_resumed = false;
    DWORD m_tid = 0;
};

} // namespace

DWORD GetLastError()
{
    return t_lastError;
}
void SetLastError(DWORD error)
{
    t_lastError = error;
}

LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter)
{
    static std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> current{nullptr};
    return current.exchange(filter);
}

DWORD GetCurrentThreadId()
{
    // Fetched on each thread's first call and cached; it is the Linux thread id, not the process
    // id.
    thread_local DWORD tid = static_cast<DWORD>(syscall(SYS_gettid));
    return tid;
}
DWORD GetCurrentProcessId()
{
    return static_cast<DWORD>(getpid());
}
HANDLE GetCurrentThread()
{
    // Pseudo-handles with the fixed values -2 for the thread and -1 for the process.
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));
}
HANDLE GetCurrentProcess()
{
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
}

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags,
                    LPDWORD threadId)
{
    if (!start) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto object = std::make_shared<ThreadObject>();
    // Set before the thread starts, so a thread created running passes the gate without waiting.
    object->m_resumed = !(flags & CREATE_SUSPENDED);
    // These live on the creator's stack; the new thread touches them only before the wait below
    // ends.
    std::mutex idLock;
    std::condition_variable idReady;
    bool haveId = false;
    try {
        std::thread t([object, start, parameter, &idLock, &idReady, &haveId] {
            {
                // Notified under the lock: the creator's wait, and with it these locals, may end as
                // soon as the lock is free.
                std::lock_guard lock(idLock);
                object->m_tid = GetCurrentThreadId();
                haveId = true;
                idReady.notify_one();
            }
            {
                std::unique_lock gate(object->m_gateLock);
                object->m_gate.wait(gate, [&] { return object->m_resumed; });
            }
            DWORD code = start(parameter);
            RunLocked([&] {
                object->m_exitCode = code;
                object->m_done = true;
            });
        });
        // The thread's life is tracked by its handle's signalled state, as on Windows.
        t.detach();
    } catch (const std::system_error &) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    std::unique_lock lock(idLock);
    // Waiting here makes *threadId valid on return and keeps the locals above alive while the
    // thread uses them.
    idReady.wait(lock, [&] { return haveId; });
    if (threadId) *threadId = object->m_tid;
    return InsertHandle(object);
}

DWORD ResumeThread(HANDLE thread)
{
    auto object = std::dynamic_pointer_cast<ThreadObject>(LookupHandle(thread));
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return static_cast<DWORD>(-1);
    }
    DWORD previous;
    {
        std::lock_guard gate(object->m_gateLock);
        // Answers the previous suspend count: 1 if the thread was held at the gate, otherwise 0,
        // so repeated calls answer 0.
        previous = object->m_resumed ? 0 : 1;
        object->m_resumed = true;
    }
    object->m_gate.notify_all();
    return previous;
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode)
{
    auto object = std::dynamic_pointer_cast<ThreadObject>(LookupHandle(thread));
    if (!object || !exitCode) {
        SetLastError(object ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Reads STILL_ACTIVE until the start routine has returned.
    RunLocked([&] { *exitCode = object->m_exitCode; });
    return TRUE;
}

DWORD GetThreadId(HANDLE thread)
{
    auto object = std::dynamic_pointer_cast<ThreadObject>(LookupHandle(thread));
    return object ? object->m_tid : 0;
}

BOOL SetThreadPriority(HANDLE, int)
{
    // Priorities are accepted and ignored.
    return TRUE;
}
