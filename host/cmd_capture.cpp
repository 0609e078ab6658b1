// camhost capture: the live picture. Plays the camera pipeline against the transform on the
// simulated camera, writes what comes out (Y4M, PNG) and prints a summary.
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
#include "stop_signals.h"
#include "transform_library.h"

namespace
{

DEFINE_GUID(CLSID_ZdDMFT_Capture, 0x9DF42396, 0x2789, 0x44F7, 0x80, 0x3B, 0x10, 0x29, 0x97, 0x88, 0xAF, 0x04);

// Everything that needs the library loaded; the library is unloaded after it returns.
// `*summary`: a summary was printed, which the verdict line ends.
int CaptureWithLibrary(TransformLibrary &library, const CaptureOptions &options, const ProcessingOptions &processing,
                       bool *stopSaid, bool *summary)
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
    run.SetStopFlag(&CStopSignals::Flag(), &CStopSignals::Signal());
    const int code = run.Execute(factory.Get());
    *stopSaid = run.StopSaid();
    *summary = run.SummaryPrinted();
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
    bool stopSaid = false, said = false;
    int code = CaptureWithLibrary(library, options, processing, &stopSaid, &said);
    // Everything was released: anything but S_OK means the library still holds something.
    const HRESULT unload = library.DllCanUnloadNow();
    if (unload != S_OK) {
        std::fprintf(report, "%-16s DllCanUnloadNow hr = %s\n", "shutdown", HrText(unload).c_str());
        if (code == 0) code = 1;
        said = true;
    }
    library.Unload();
    if (code == 2) return 2;
    // A signal after the summary: the run had finished, but the user asked it to stop.
    if (!stopSaid && CStopSignals::Flag().load()) {
        const int signal = CStopSignals::Signal().load();
        std::fprintf(report, "%-16s %s\n", "stopped", StopAfterTheRunText(signal).c_str());
        code = 128 + signal;
        said = true;
    }
    // The verdict ends what was said on the report's stream; a run refused before streaming
    // said why in its one line on standard error.
    if (!said) return code;
    std::fprintf(report, "camhost capture: %s\n", code == 0 ? "ok" : "FAILED");
    std::fflush(report);
    return code;
}
