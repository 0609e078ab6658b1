// camhost capture: the live picture. Plays the camera pipeline against the transform on the
// simulated camera, writes what comes out (Y4M, PNG) and prints a summary.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <mfapi.h>
#include <sim/camera.h>
#include <sim/streaming.h>

#include "capture_options.h"
#include "capture_run.h"
#include "commands.h"
#include "transform_library.h"

namespace
{

DEFINE_GUID(CLSID_ZdDMFT_Capture, 0x9DF42396, 0x2789, 0x44F7, 0x80, 0x3B, 0x10, 0x29, 0x97, 0x88, 0xAF, 0x04);

int UsageError(const std::string &error)
{
    std::fprintf(stderr, "camhost capture: %s\n", error.c_str());
    return 2;
}

// Everything that needs the library loaded; the library is unloaded after it returns.
int CaptureWithLibrary(TransformLibrary &library, const CaptureOptions &options)
{
    Microsoft::WRL::ComPtr<IClassFactory> factory;
    HRESULT hr = library.DllGetClassObject(CLSID_ZdDMFT_Capture, IID_IClassFactory,
                                           reinterpret_cast<void **>(factory.GetAddressOf()));
    if (FAILED(hr)) {
        std::fprintf(stderr, "camhost capture: DllGetClassObject failed, hr = %s\n", HrText(hr).c_str());
        return 1;
    }
    CCaptureRun run(options);
    const int code = run.Execute(factory.Get());
    factory.Reset();
    return code;
}

} // namespace

int RunCapture(const HostOptions &host)
{
    CaptureOptions options;
    std::string error;
    if (!ParseCaptureOptions(host.rest, &options, &error)) return UsageError(error);

    TransformLibrary library;
    if (!library.Load(host.library, error)) {
        std::fprintf(stderr, "camhost: cannot use library %s: %s\n", host.library.c_str(), error.c_str());
        return 1;
    }
    int code = CaptureWithLibrary(library, options);
    // Everything was released: anything but S_OK means the library still holds something.
    const HRESULT unload = library.DllCanUnloadNow();
    if (unload != S_OK) {
        std::printf("%-16s DllCanUnloadNow hr = %s\n", "shutdown", HrText(unload).c_str());
        if (code == 0) code = 1;
    }
    library.Unload();
    if (code != 2) std::printf("camhost capture: %s\n", code == 0 ? "ok" : "FAILED");
    std::fflush(stdout);
    return code;
}
