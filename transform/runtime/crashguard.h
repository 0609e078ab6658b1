// Crash guard for calls into video processors: a hardware fault (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL) raised by the calling thread while the guarded call runs returns to the guard instead
// of ending the process, and the crash filter then decides: counted and swallowed (the caller
// switches the processor off), or passed on (the fault ends the process as it would have).
//
// The recovery point is per thread and armed only around the guarded call. A fault anywhere
// else, or on another thread, goes to whatever handled that signal before (a sanitizer's handler,
// or the default action). The handlers are installed by the first guarded call, so a process that
// never runs one keeps its own. Destructors of the frames the fault leaves are not run: what the
// faulting call held stays held (its locks too), which is why the caller never calls that
// processor again and never destroys it (a destructor would wait for those locks): the processor
// is left allocated for the life of the process.
#pragma once

#include <functional>

#include <windows.h>

class CrashDataManager;

// Runs `call` guarded. Without a fault: its result, *crashed false. A fault the filter swallows:
// E_UNEXPECTED, *crashed true. A fault the filter passes on does not return.
HRESULT RunCrashGuarded(const char *moduleName, CrashDataManager *store, const std::function<HRESULT()> &call,
                        bool *crashed);

// The exception code a fault signal stands for (its si_code tells the kind).
DWORD ExceptionCodeForSignal(int signo, int code);
