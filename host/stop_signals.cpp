#include "stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace
{

std::atomic<bool> g_stop{false};
std::atomic<int> g_signal{0};
std::atomic<bool> g_actedOn{false};
std::atomic<int> g_wakeRead{-1}, g_wakeWrite{-1};

void DefaultAction(int signal)
{
    struct sigaction fallback {
    };
    fallback.sa_handler = SIG_DFL;
    sigaction(signal, &fallback, nullptr);
}

// The handler stays installed for the repeats: a runtime that delivers signals late (the thread
// checker's) would drop one whose handler had meanwhile gone back to the default.
extern "C" void OnStopSignal(int signal)
{
    if (!g_stop.exchange(true)) {
        g_signal.store(signal);
        // A wait in poll (a FIFO's reader) ends now, on whatever thread the signal came to.
        if (const int fd = g_wakeWrite.load(); fd >= 0) {
            const int saved = errno;
            [[maybe_unused]] const ssize_t n = write(fd, "!", 1);
            errno = saved;
        }
        return;
    }
    if (!g_actedOn.load()) return; // the same interrupt, passed on again
    DefaultAction(signal);
    raise(signal);
}

// Installs the stop handler for `signal` unless it is ignored; true when installed.
bool Handle(int signal, struct sigaction *previous)
{
    if (sigaction(signal, nullptr, previous) != 0 || previous->sa_handler == SIG_IGN) return false;
    struct sigaction action {
    };
    action.sa_handler = OnStopSignal;
    // Writes and waits go on after the handler: the command itself notices the flag.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    return sigaction(signal, &action, nullptr) == 0;
}

} // namespace

CStopSignals::CStopSignals(bool ignorePipe)
{
    // Made before the handlers, so the first signal finds it, and once per process: it is never
    // closed, since a handler still running on another thread may write to it after the handlers
    // are put back, and a closed descriptor's number could by then name another file.
    int wake[2] = {-1, -1};
    if (g_wakeWrite.load() < 0 && pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0) {
        g_wakeRead.store(wake[0]);
        g_wakeWrite.store(wake[1]);
    }
    m_handledInt = Handle(SIGINT, &m_int);
    m_handledTerm = Handle(SIGTERM, &m_term);
    if (ignorePipe) {
        struct sigaction ignore {
        };
        ignore.sa_handler = SIG_IGN;
        m_ignoredPipe = sigaction(SIGPIPE, &ignore, &m_pipe) == 0;
    }
}

CStopSignals::~CStopSignals()
{
    if (m_handledInt) sigaction(SIGINT, &m_int, nullptr);
    if (m_handledTerm) sigaction(SIGTERM, &m_term, nullptr);
    if (m_ignoredPipe) sigaction(SIGPIPE, &m_pipe, nullptr);
}

const std::atomic<bool> &CStopSignals::Flag()
{
    return g_stop;
}

const std::atomic<int> &CStopSignals::Signal()
{
    return g_signal;
}

int CStopSignals::WakeFd()
{
    return g_wakeRead.load();
}

void CStopSignals::MarkActedOn()
{
    g_actedOn.store(true);
}

const char *CStopSignals::Name(int signal)
{
    if (signal == SIGINT) return "SIGINT";
    if (signal == SIGTERM) return "SIGTERM";
    static thread_local char text[24];
    std::snprintf(text, sizeof(text), "signal %d", signal);
    return text;
}
