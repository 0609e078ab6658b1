// camhost capture's processing options: pan/tilt/zoom, rotation, mirror and flip, privacy and the
// lens shutter, sent to the transform as an application sends camera controls, and the
// transform's processor chain for the summary.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <mfidl.h>
#include <windows.h>

struct ProcessingOptions {
    std::optional<LONG> zoom, pan, tilt;
    std::optional<LONG> rotate; // degrees: 0, 90, 180, 270
    bool mirror = false, flip = false;
    std::optional<bool> privacy;
    std::optional<bool> shutterClosed;
};

// Takes the processing options (and their values) out of `args`. False with a one-line error
// naming the offending argument and what is accepted.
bool TakeProcessingOptions(std::vector<std::string> *args, ProcessingOptions *options, std::string *error);

// Sends each asked-for control as a KS property SET on the transform's IKsControl and prints one
// line per control with the transform's answer.
void ApplyProcessingOptions(IMFDeviceTransform *transform, const ProcessingOptions &options);

// The output stream's processor chain ("VP_SwShutter/0, VP_Privacy/0, ..."), "none" without one.
std::string ProcessorChainText(IMFDeviceTransform *transform, DWORD stream);

// The option lines of the usage text.
std::string ProcessingUsage();
