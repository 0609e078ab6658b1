// camhost capture's own options and the choice of the output type they describe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frameformat.h"

struct CaptureOptions {
    bool irCamera = false; // the simulated camera's IR interface instead of its colour one
    DWORD stream = 0;
    std::optional<GUID> format;
    std::optional<UINT32> width, height;
    std::optional<UINT32> fps;
    std::string output;   // .y4m file
    std::string snapshot; // .png file
    uint64_t frames = 300;
    std::optional<double> seconds; // instead of a frame count
    uint32_t cycles = 1;
    bool switchTypes = false;
    bool pull = false;         // feed frames as fast as the transform takes them
    bool reportMemory = false; // resident memory after 1,000 frames and at the end
};

// Parses the arguments after "capture" (host-wide options already taken out). False with a
// one-line `error` that names the offending argument and what is accepted.
bool ParseCaptureOptions(const std::vector<std::string> &args, CaptureOptions *options, std::string *error);

// The index of the first offered type that meets --format, --size and --fps (the first type when
// none is given). False with a one-line `error` naming what was asked and listing what is offered.
bool SelectOutputType(const std::vector<FrameFormat> &offered, const CaptureOptions &options, size_t *index,
                      std::string *error);

// The option lines of camhost's usage text for capture.
std::string CaptureUsage();

// "YUY2 640x480 30fps, NV12 1280x720 30fps, ..."
std::string OfferedText(const std::vector<FrameFormat> &offered);
