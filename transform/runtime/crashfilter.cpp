/*
 * Builds the text and the verdict for a hardware exception. The module holding the faulting
 * address is found through dladdr, and the record is formatted into fixed stack buffers.
 * ModuleFilter then counts the crash in the crash-health store, may disable the module, saves the
 * store and answers swallow or pass on. The crash guard hands it the record it built from a fault
 * signal. The other members only log the exception, install a process-wide filter or write an
 * event-log entry.
 */
#include "runtime/crashfilter.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/crashhealth.h"
#include "runtime/logging.h"

namespace
{

// Turns the first access-violation parameter into a word. 0, 1 and 8 are the values the crash
// guard stores for read, write and execute, and the ~0 default of a record without parameters
// lands on Unknown.
const char *AccessKind(ULONG_PTR kind)
{
    switch (kind) {
    case 0:
        return "Read";
    case 1:
        return "Write";
    case 8:
        return "Execute";
    default:
        return "Unknown";
    }
}

bool HasRecord(const EXCEPTION_POINTERS *info)
{
    return info && info->ExceptionRecord;
}

// The access violation's parameters, when the record carries them.
ULONG_PTR Parameter(const EXCEPTION_RECORD &r, DWORD index, ULONG_PTR missing)
{
    // Both bounds are checked, so a record claiming more parameters than the fixed array holds is
    // still read inside it; a missing parameter yields the caller's default.
    return index < r.NumberParameters && index < EXCEPTION_MAXIMUM_PARAMETERS ? r.ExceptionInformation[index] : missing;
}

// Codes whose handling in place is never safe: the stack or the code pages themselves are gone.
bool NeverSwallowed(DWORD code)
{
    return code == EXCEPTION_STACK_OVERFLOW || code == EXCEPTION_IN_PAGE_ERROR;
}

// The narrow module name widened byte by byte into a fixed buffer (the filter allocates nothing).
void Widen(const char *name, WCHAR (&out)[kCrashModuleNameUnits])
{
    // Each byte becomes one code unit as it stands, so a multi-byte UTF-8 name is not decoded. At
    // most kCrashModuleNameUnits - 1 units are copied, and a null name yields an empty, terminated
    // string.
    size_t i = 0;
    for (; name && name[i] && i + 1 < kCrashModuleNameUnits; ++i)
        out[i] = WCHAR(static_cast<unsigned char>(name[i]));
    out[i] = 0;
}

} // namespace

const char *ExceptionHandler::GetExceptionName(DWORD code)
{
    return ExceptionCodeName(code);
}

void ExceptionHandler::GetModuleNameFromAddress(const void *address, char (&name)[MAX_PATH])
{
    // A null address, a failed lookup or an empty file name all give Unknown.
    Dl_info dl{};
    const char *file = address && dladdr(address, &dl) && dl.dli_fname && *dl.dli_fname ? dl.dli_fname : nullptr;
    if (!file) {
        std::snprintf(name, sizeof(name), "%s", "Unknown");
        return;
    }
    const char *slash = std::strrchr(file, '/');
    const char *backslash = std::strrchr(file, '\\');
    const char *last = slash > backslash ? slash : backslash;
    std::snprintf(name, sizeof(name), "%s", last ? last + 1 : file);
}

std::string ExceptionHandler::GetModuleNameFromAddress(const void *address)
{
    char name[MAX_PATH];
    GetModuleNameFromAddress(address, name);
    return name;
}

size_t ExceptionHandler::FormatExceptionInfo(const EXCEPTION_POINTERS *info, char *out, size_t size)
{
    // A null or zero-sized buffer gets nothing written, not even a terminator.
    if (!out || size == 0) return 0;
    int n;
    if (!HasRecord(info)) {
        n = std::snprintf(out, size, "%s", "ExceptionInfo is null or invalid");
    } else {
        const EXCEPTION_RECORD &r = *info->ExceptionRecord;
        char module[MAX_PATH];
        GetModuleNameFromAddress(r.ExceptionAddress, module);
        n = std::snprintf(out, size, "ExceptionCode: 0x%08X (%s) ExceptionAddress: 0x%016llX ExceptionModule: %s ",
                          unsigned(r.ExceptionCode), GetExceptionName(r.ExceptionCode),
                          static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(r.ExceptionAddress)), module);
        // snprintf returns the length it wanted, so n can exceed the buffer. The access-violation
        // part is appended only when the first part fitted, and it starts right after it.
        if (r.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && n >= 0 && size_t(n) < size)
            n += std::snprintf(
                out + n, size - size_t(n), "ACCESS_VIOLATION Type: %s ACCESS_VIOLATION Virtual Address: 0x%016llX",
                AccessKind(Parameter(r, 0, ~ULONG_PTR{0})), static_cast<unsigned long long>(Parameter(r, 1, 0)));
    }
    // Clamping to size - 1 turns a truncated result into the length really in the buffer: with
    // size 1024 and 1100 characters wanted, 1023 is returned. An encoding error gives 0.
    return n < 0 ? 0 : std::min(size - 1, size_t(n));
}

std::string ExceptionHandler::FormatExceptionInfo(const EXCEPTION_POINTERS *info)
{
    char text[1024];
    const size_t n = FormatExceptionInfo(info, text, sizeof(text));
    return std::string(text, n);
}

LONG ExceptionHandler::ModuleFilter(const EXCEPTION_POINTERS *info, const char *moduleName, CrashDataManager *store)
{
    char text[1024];
    FormatExceptionInfo(info, text, sizeof(text));
    const char *module = moduleName ? moduleName : "";
    LOG_PREFIXED("HW Exception caught in module %s\n", module);
    LOG_PREFIXED("%s\n", text);

    // Without a record the code is 0, and the crash is still counted under that code.
    const DWORD code = HasRecord(info) ? info->ExceptionRecord->ExceptionCode : 0;
    WCHAR wide[kCrashModuleNameUnits];
    Widen(module, wide);
    // cnt stays 0 when there is no store or the name is empty, because AddExceptionRecord refuses
    // an empty name. 0 is not 1 and 0 % 10 is 0, so such a crash is passed on.
    DWORD cnt = 0;
    if (store) {
        // cnt counts this module and code only, while total sums every code of the module, so
        // mixed codes can reach the disable threshold while each of their own counts is still
        // small.
        cnt = store->AddExceptionRecord(wide, code);
        const DWORD total = store->GetModuleCrashCount(wide);
        if (total >= kModuleCrashThreshold) {
            LOG_PREFIXED("Total crash count for module %s has reached threshold %d", module,
                         int(kModuleCrashThreshold));
            store->SetModuleDisabled(wide);
        }
        // Only the save runs under the lock taken here; the store calls above each take the lock
        // themselves.
        CAutoLock lock(store->m_lock);
        store->SaveCrashDataToRegistryInternal();
    }

    // This is checked after recording, so a stack overflow or in-page error still adds to the
    // module's total and can disable it.
    if (NeverSwallowed(code)) {
        LOG_PREFIXED("%s (0x%08X) for module %s is never handled internally, passing to WER", GetExceptionName(code),
                     unsigned(code), module);
        return EXCEPTION_CONTINUE_SEARCH;
    }
    // Trace of cnt for one module and code: 1 passes on, 2 to 9 are swallowed, 10 passes on, 11 to
    // 19 are swallowed, 20 passes on, and so on.
    if (cnt == 1) {
        LOG_PREFIXED("First crash (0x%08X) for module %s, passing to WER", unsigned(code), module);
        return EXCEPTION_CONTINUE_SEARCH;
    }
    if (cnt % 10 != 0) {
        LOG_PREFIXED("Handling crash internally");
        return EXCEPTION_EXECUTE_HANDLER;
    }
    LOG_PREFIXED("Modulus condition met (cnt=%d), passing to WER", int(cnt));
    return EXCEPTION_CONTINUE_SEARCH;
}

LONG ExceptionHandler::GlobalUnhandledExceptionFilter(PEXCEPTION_POINTERS info)
{
    char text[1024];
    FormatExceptionInfo(info, text, sizeof(text));
    LOG_PREFIXED("HW Exception caught in global filter\n");
    LOG_PREFIXED("%s\n", text);
    return EXCEPTION_CONTINUE_SEARCH;
}

void ExceptionHandler::SetGlobalExceptionHandler()
{
    SetUnhandledExceptionFilter(&ExceptionHandler::GlobalUnhandledExceptionFilter);
    LOG_PREFIXED("Set Global Unhandled Exception Filter\n");
}

void ExceptionHandler::PrintExceptionInfo(const EXCEPTION_POINTERS *info)
{
    if (!HasRecord(info)) {
        LOG_PREFIXED("%s\n", "ExceptionInfo is null or invalid");
        return;
    }
    const EXCEPTION_RECORD &r = *info->ExceptionRecord;
    char module[MAX_PATH];
    GetModuleNameFromAddress(r.ExceptionAddress, module);
    LOG_PREFIXED("ExceptionCode: 0x%08X (%s)\n", unsigned(r.ExceptionCode), GetExceptionName(r.ExceptionCode));
    LOG_PREFIXED("ExceptionAddress: 0x%p\n", r.ExceptionAddress);
    LOG_PREFIXED("ExceptionModule: %s\n", module);
    if (r.ExceptionCode == EXCEPTION_ACCESS_VIOLATION) {
        LOG_PREFIXED("ACCESS_VIOLATION Type: %s\n", AccessKind(Parameter(r, 0, ~ULONG_PTR{0})));
        LOG_PREFIXED("ACCESS_VIOLATION Virtual Address: 0x%p\n", reinterpret_cast<void *>(Parameter(r, 1, 0)));
    }
}

void ExceptionHandler::LogCrashToEventViewer(const char *moduleName, const char *details)
{
    // The source is registered on each call and deregistered before returning, even when the
    // report fails.
    HANDLE source = RegisterEventSourceW(nullptr, L"ZdDMFT_Crash");
    if (!source) {
        LOG_PREFIXED("failed to Register Event %d", int(GetLastError()));
        return;
    }
    std::string text =
        std::string("Crash caught in module: ") + (moduleName ? moduleName : "") + "\n" + (details ? details : "");
    std::wstring wide;
    // Bytes are widened one to one, as in Widen, so non-ASCII text is not decoded.
    for (unsigned char c : text)
        wide.push_back(WCHAR(c));
    LPCWSTR strings[] = {wide.c_str()};
    // One insertion string under event id 1000, with no raw data attached.
    if (!ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, 1000, nullptr, 1, 0, strings, nullptr))
        LOG_PREFIXED("failed to Report Event %d", int(GetLastError()));
    DeregisterEventSource(source);
}
