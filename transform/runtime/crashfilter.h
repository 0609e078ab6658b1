// Crash filter: turns a hardware exception raised inside a video processor into a counted crash
// of that processor in the crash-health store and decides whether the guard swallows it (the
// processor is then marked crashed) or lets it go on to the system's error reporting.
//
// Linux has no structured exceptions: the processors' guarded calls (runtime/crashguard.h) turn a
// fault signal into an exception record and ask this filter once they are back on their own stack.
#pragma once

#include <cstddef>
#include <string>

#include <windows.h>
#include <winbase.h>

class CrashDataManager;

class ExceptionHandler
{
  public:
    ExceptionHandler() = delete;

    // Records the crash and answers EXCEPTION_EXECUTE_HANDLER (swallow) or EXCEPTION_CONTINUE_SEARCH
    // (pass on): the first crash of a module and code and every tenth are passed on, the others
    // swallowed; a module with ten crashes over all its codes is disabled. A stack overflow or an
    // in-page error is never swallowed. Takes only the store's lock and allocates nothing itself.
    static LONG ModuleFilter(const EXCEPTION_POINTERS *info, const char *moduleName, CrashDataManager *store);

    // One line describing the exception ("ExceptionInfo is null or invalid" without a record).
    static std::string FormatExceptionInfo(const EXCEPTION_POINTERS *info);
    // The same into a caller's buffer, always terminated; answers the length written.
    static size_t FormatExceptionInfo(const EXCEPTION_POINTERS *info, char *out, size_t size);
    // File name of the loaded module holding the address, or "Unknown".
    static std::string GetModuleNameFromAddress(const void *address);
    static void GetModuleNameFromAddress(const void *address, char (&name)[MAX_PATH]);
    static const char *GetExceptionName(DWORD code);

    // Logs the exception and passes it on.
    static LONG GlobalUnhandledExceptionFilter(PEXCEPTION_POINTERS info);

    // Present for tools; nothing in the library calls them.
    static void SetGlobalExceptionHandler();
    static void PrintExceptionInfo(const EXCEPTION_POINTERS *info);
    static void LogCrashToEventViewer(const char *moduleName, const char *details);
};
