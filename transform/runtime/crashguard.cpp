#include "runtime/crashguard.h"

#include <setjmp.h>
#include <signal.h>
#include <ucontext.h>

#include <cstdlib>
#include <iterator>
#include <mutex>

#include "runtime/crashfilter.h"
#include "runtime/logging.h"

namespace
{

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr size_t kSignalCount = std::size(kFaultSignals);

// What handled each fault signal before the guard: the guard hands every fault that is not its
// own back to it.
struct sigaction g_previous[kSignalCount];
std::once_flag g_installOnce;

struct RecoveryPoint {
    sigjmp_buf env;
    volatile sig_atomic_t armed = 0;
    volatile int signo = 0;
    volatile int code = 0;
    void *volatile address = nullptr; // the faulting data address
    void *volatile pc = nullptr;      // the faulting instruction
    volatile ULONG_PTR access = 0xFF; // 0 read, 1 write, 8 execute, other unknown
};

// The innermost guarded call of this thread. Static TLS: the handler reads it on any faulting
// thread, and a dynamic TLS block could be allocated right there.
__attribute__((tls_model("initial-exec"))) thread_local RecoveryPoint *t_point = nullptr;

size_t IndexOf(int signo)
{
    for (size_t i = 0; i < kSignalCount; ++i)
        if (kFaultSignals[i] == signo) return i;
    return 0;
}

void ReadContext(void *context, RecoveryPoint *point)
{
#if defined(__x86_64__)
    const auto *uc = static_cast<const ucontext_t *>(context);
    if (!uc) return;
    point->pc = reinterpret_cast<void *>(uc->uc_mcontext.gregs[REG_RIP]);
    const greg_t err = uc->uc_mcontext.gregs[REG_ERR];
    point->access = (err & 0x10) ? 8 : (err & 0x2) ? 1 : 0;
#elif defined(__aarch64__)
    const auto *uc = static_cast<const ucontext_t *>(context);
    if (uc) point->pc = reinterpret_cast<void *>(uc->uc_mcontext.pc);
#else
    (void)context;
    (void)point;
#endif
}

// Not ours: the handler that was there before runs, or the default action ends the process.
void Chain(int signo, siginfo_t *info, void *context)
{
    const struct sigaction &previous = g_previous[IndexOf(signo)];
    if ((previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction) {
        previous.sa_sigaction(signo, info, context);
        return;
    }
    if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signo);
        return;
    }
    // Default action back in place: a fault happens again when the instruction reruns, a sent
    // signal is sent again (it is blocked until this handler returns).
    struct sigaction standard = {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(signo, &standard, nullptr);
    if (!info || info->si_code <= 0) raise(signo);
}

void OnFault(int signo, siginfo_t *info, void *context)
{
    RecoveryPoint *point = t_point;
    // Only a fault the kernel raised on this thread inside its guarded call returns there.
    if (point && point->armed && info && info->si_code > 0) {
        point->armed = 0;
        point->signo = signo;
        point->code = info->si_code;
        point->address = info->si_addr;
        ReadContext(context, point);
        siglongjmp(point->env, 1);
    }
    Chain(signo, info, context);
}

void Install()
{
    struct sigaction action = {};
    action.sa_sigaction = OnFault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < kSignalCount; ++i)
        sigaction(kFaultSignals[i], &action, &g_previous[i]);
}

// The filter let the fault go: it ends the process the way it would have without the guard.
[[noreturn]] void PassOn(int signo)
{
    sigaction(signo, &g_previous[IndexOf(signo)], nullptr);
    raise(signo);
    signal(signo, SIG_DFL);
    raise(signo);
    std::abort();
}

} // namespace

DWORD ExceptionCodeForSignal(int signo, int code)
{
    switch (signo) {
    case SIGSEGV:
        return EXCEPTION_ACCESS_VIOLATION;
    case SIGBUS:
        return code == BUS_ADRALN ? 0x80000002u /* DATATYPE_MISALIGNMENT */ : EXCEPTION_IN_PAGE_ERROR;
    case SIGILL:
        return (code == ILL_PRVOPC || code == ILL_PRVREG) ? 0xC0000096u /* PRIV_INSTRUCTION */
                                                          : 0xC000001Du /* ILLEGAL_INSTRUCTION */;
    case SIGFPE:
        switch (code) {
        case FPE_INTDIV:
            return 0xC0000094u;
        case FPE_INTOVF:
            return 0xC0000095u;
        case FPE_FLTDIV:
            return 0xC000008Eu;
        case FPE_FLTOVF:
            return 0xC0000091u;
        case FPE_FLTUND:
            return 0xC0000093u;
        case FPE_FLTRES:
            return 0xC000008Fu;
        case FPE_FLTSUB:
            return 0xC000008Cu;
        default:
            return 0xC0000090u; // FLT_INVALID_OPERATION
        }
    default:
        return 0;
    }
}

HRESULT RunCrashGuarded(const char *moduleName, CrashDataManager *store, const std::function<HRESULT()> &call,
                        bool *crashed)
{
    if (crashed) *crashed = false;
    std::call_once(g_installOnce, Install);
    RecoveryPoint point;
    RecoveryPoint *const outer = t_point;
    t_point = &point;
    if (sigsetjmp(point.env, 1) == 0) {
        point.armed = 1;
        HRESULT hr = E_UNEXPECTED;
        try {
            hr = call();
        } catch (...) {
            point.armed = 0;
            t_point = outer;
            throw;
        }
        point.armed = 0;
        t_point = outer;
        return hr;
    }
    // Back from the handler, on this thread's own stack with the signal mask restored.
    t_point = outer;
    EXCEPTION_RECORD record = {};
    record.ExceptionCode = ExceptionCodeForSignal(point.signo, point.code);
    record.ExceptionAddress = point.pc;
    if (point.signo == SIGSEGV) {
        record.NumberParameters = 2;
        record.ExceptionInformation[0] = point.access;
        record.ExceptionInformation[1] = reinterpret_cast<ULONG_PTR>(point.address);
    }
    EXCEPTION_POINTERS pointers = {&record, nullptr};
    if (ExceptionHandler::ModuleFilter(&pointers, moduleName, store) != EXCEPTION_EXECUTE_HANDLER) PassOn(point.signo);
    if (crashed) *crashed = true;
    return E_UNEXPECTED;
}
