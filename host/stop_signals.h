// SIGINT and SIGTERM for the commands that run until stopped (capture, controls events): the first
// asks the command to stop at its next safe point (and makes WakeFd readable, which ends a wait
// in poll whichever thread the signal reached); repeats that come before the command has acted
// on it are the same interrupt (a wrapper such as timeout passes one Ctrl-C on twice); one that
// comes after ends the process at once by its default action.
#pragma once

#include <atomic>
#include <signal.h>

class CStopSignals
{
  public:
    // Installs the handler, except for a signal the parent left ignored (a background job keeps
    // ignoring it). `ignorePipe`: a closed reader makes writes fail instead of killing camhost.
    explicit CStopSignals(bool ignorePipe);
    // Puts the previous actions back.
    ~CStopSignals();
    CStopSignals(const CStopSignals &) = delete;
    CStopSignals &operator=(const CStopSignals &) = delete;

    // Set by the first signal; the signal's number (0 before one came).
    static const std::atomic<bool> &Flag();
    static const std::atomic<int> &Signal();
    // Readable once the first signal came (a pipe the handler writes to), for a poll that waits on
    // something else; -1 when no handler was ever installed.
    static int WakeFd();
    // The command has acted on the stop (its files are closed): a further signal ends it at once.
    static void MarkActedOn();
    // "SIGINT", "SIGTERM", or "signal N".
    static const char *Name(int signal);

  private:
    struct sigaction m_int {
    }, m_term{}, m_pipe{};
    bool m_handledInt = false, m_handledTerm = false, m_ignoredPipe = false;
};
