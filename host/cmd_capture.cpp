// camhost capture: the live picture. Plays the camera pipeline against the transform on the
// simulated camera, writes what comes out (Y4M, PNG) and prints a summary.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include <mfapi.h>
#include <sim/camera.h>
#include <sim/streaming.h>

#include "capture_options.h"
#include "capture_processing.h"
#include "capture_run.h"
#include "commands.h"
#include "transform_library.h"

namespace
{

DEFINE_GUID(CLSID_ZdDMFT_Capture, 0x9DF42396, 0x2789, 0x44F7, 0x80, 0x3B, 0x10, 0x29, 0x97, 0x88, 0xAF, 0x04);

std::atomic<bool> g_stop{false};
std::atomic<int> g_signal{0};

void DefaultAction(int signal)
{
    struct sigaction fallback {
    };
    fallback.sa_handler = SIG_DFL;
    sigaction(signal, &fallback, nullptr);
}

// The first SIGINT or SIGTERM asks the run to stop at the next frame boundary; a second one, also
// one that arrives while this handler still runs, ends the process at once by its default action.
// The handler stays installed for the second: a runtime that delivers signals late (the thread
// checker's) would drop one whose handler had meanwhile gone back to the default.
extern "C" void OnStopSignal(int signal)
{
    if (g_stop.exchange(true)) {
        DefaultAction(signal);
        raise(signal);
        return;
    }
    g_signal.store(signal);
}

// The stop handler for the run's life; the previous actions come back after it.
class CStopSignals
{
  public:
    explicit CStopSignals(bool ignorePipe)
    {
        struct sigaction action {
        };
        action.sa_handler = OnStopSignal;
        // Writes and waits go on after the handler: the run itself notices the flag.
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &m_int);
        sigaction(SIGTERM, &action, &m_term);
        // A reader that closes the pipe early makes the write fail, reported, instead of killing us.
        struct sigaction ignore {
        };
        ignore.sa_handler = SIG_IGN;
        if (ignorePipe) sigaction(SIGPIPE, &ignore, &m_pipe);
        m_ignoredPipe = ignorePipe;
    }
    ~CStopSignals()
    {
        sigaction(SIGINT, &m_int, nullptr);
        sigaction(SIGTERM, &m_term, nullptr);
        if (m_ignoredPipe) sigaction(SIGPIPE, &m_pipe, nullptr);
    }

  private:
    struct sigaction m_int {
    }, m_term{}, m_pipe{};
    bool m_ignoredPipe = false;
};

// Everything that needs the library loaded; the library is unloaded after it returns.
int CaptureWithLibrary(TransformLibrary &library, const CaptureOptions &options, const ProcessingOptions &processing)
{
    Microsoft::WRL::ComPtr<IClassFactory> factory;
    HRESULT hr = library.DllGetClassObject(CLSID_ZdDMFT_Capture, IID_IClassFactory,
                                           reinterpret_cast<void **>(factory.GetAddressOf()));
    if (FAILED(hr)) {
        std::fprintf(stderr, "camhost capture: DllGetClassObject failed, hr = %s\n", HrText(hr).c_str());
        return 1;
    }
    CCaptureRun run(options);
    run.SetProcessing(processing);
    run.SetStopFlag(&g_stop, &g_signal);
    const int code = run.Execute(factory.Get());
    factory.Reset();
    return code;
}

} // namespace

int RunCapture(const HostOptions &host, const CaptureOptions &options, const ProcessingOptions &processing)
{
    // With the frames on standard output, every line of ours goes to standard error.
    FILE *report = options.output == "-" ? stderr : stdout;
    TransformLibrary library;
    if (!library.LoadOrSay(host.library)) return 1;
    int code = 0;
    {
        CStopSignals signals(options.output == "-");
        code = CaptureWithLibrary(library, options, processing);
    }
    // Everything was released: anything but S_OK means the library still holds something.
    const HRESULT unload = library.DllCanUnloadNow();
    if (unload != S_OK) {
        std::fprintf(report, "%-16s DllCanUnloadNow hr = %s\n", "shutdown", HrText(unload).c_str());
        if (code == 0) code = 1;
    }
    library.Unload();
    if (code != 2) std::fprintf(report, "camhost capture: %s\n", code == 0 ? "ok" : "FAILED");
    std::fflush(report);
    return code;
}
