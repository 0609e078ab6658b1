// camhost capture's processing options: pan/tilt/zoom, rotation, mirror and flip, privacy and the
// lens shutter, sent to the transform as an application sends camera controls; where each
// request went, the values the transform restored at start-up, and its processor chain.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <mfidl.h>
#include <windows.h>

#include "saved_values.h"

namespace CLI
{
class App;
}
namespace sim
{
class SimCamera;
}

struct ProcessingOptions {
    std::optional<LONG> zoom, pan, tilt;
    std::optional<LONG> rotate; // degrees: 0, 90, 180, 270
    bool mirror = false, flip = false;
    std::optional<bool> privacy;
    std::optional<bool> shutterClosed;
};

// Adds the processing options to `app`; a bad value is refused in one line naming it and what is
// accepted.
void AddProcessingOptions(CLI::App &app, ProcessingOptions *options);

// One control request and what became of it.
struct ControlOutcome {
    std::string option; // "--zoom 200"
    HRESULT hr = S_OK;
    std::string route; // "processor VP_PTZ", "the camera's driver", ...
};

// Sends each asked-for control as a KS property SET on the transform's IKsControl, in a fixed
// order, and tells from the camera's request log where each went. Stops at the first refused
// one (its outcome is the last); false then.
bool ApplyProcessingOptions(IMFDeviceTransform *transform, sim::SimCamera *camera, DWORD stream,
                            const ProcessingOptions &options, std::vector<ControlOutcome> *outcomes);

// The transform's trace lines of its start-up, read without changing the user's trace.
struct StartupTrace {
    std::vector<std::string> lines;
    // Empty when the lines that name the saved values and the customer data were sent; else why
    // not (the user's CAMLUMEN_TRACE_LEVEL or _FLAGS leave them out).
    std::string unseen;
};
// Runs `start` (the transform's initialisation) and returns its result; `trace` gets what the
// transform traced meanwhile. With CAMLUMEN_TRACE set, the provider keeps the user's level and
// flags throughout; without it, it is switched on for this reading alone and given back after.
HRESULT StartReadingTrace(const std::function<HRESULT()> &start, StartupTrace *trace);
// StartReadingTrace for the saved values alone; when the trace leaves them out, `restored` holds
// one entry saying so.
HRESULT StartReadingSavedValues(const std::function<HRESULT()> &start, SavedValues *restored);

// The output stream's processor chain ("VP_SwShutter/0, VP_Privacy/0, ..."), "none" without one.
std::string ProcessorChainText(IMFDeviceTransform *transform, DWORD stream);
// The frames the transform dropped, by reason: the output stream's pin ("no converter 30") and,
// after it, those dropped before any pin ("before the pin: gate 2"); empty without any.
std::string TransformDropText(IMFDeviceTransform *transform, DWORD stream);
