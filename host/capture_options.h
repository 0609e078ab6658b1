// camhost capture's own options and the choice of the output type they describe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frameformat.h"

namespace CLI
{
class App;
class Error;
} // namespace CLI

struct CaptureOptions {
    bool irCamera = false; // the simulated camera's IR interface instead of its colour one
    DWORD stream = 0;
    std::optional<GUID> format;
    std::optional<UINT32> width, height;
    std::optional<UINT32> fps;
    std::string output;   // .y4m file, "-" for standard output
    std::string snapshot; // .png file
    uint64_t frames = 300;
    std::optional<double> seconds; // instead of a frame count
    uint32_t cycles = 1;
    bool switchTypes = false;
    bool pull = false;         // feed frames as fast as the transform takes them
    bool reportMemory = false; // resident memory after 1,000 frames and at the end
};

// Adds capture's options to `app`; each fills `options` as it is parsed and refuses a bad value in
// one line that names it and what is accepted.
void AddCaptureOptions(CLI::App &app, CaptureOptions *options);
// What the single options cannot check alone (--frames with --seconds, --switch-types with
// --output); false with a one-line `error`.
bool CheckCaptureOptions(const CLI::App &app, const CaptureOptions &options, std::string *error);
// "--camera, --stream, ...": the long options of `app`, for an unknown-option error.
std::string OptionList(const CLI::App &app);
// A parse error of `chosen` (the command whose arguments were read) in one line of our words, with
// the option's usage; extra arguments in the order given, with every option the command takes.
std::string ParseErrorText(const CLI::App *chosen, const CLI::Error &e);

// Parses capture's arguments alone (host-wide options already taken out). False with a one-line
// `error` that names the offending argument and what is accepted.
bool ParseCaptureOptions(const std::vector<std::string> &args, CaptureOptions *options, std::string *error);

// The index of the first offered type that meets --format, --size and --fps (the first type when
// none is given). False with a one-line `error` naming what was asked and listing what is offered.
bool SelectOutputType(const std::vector<FrameFormat> &offered, const CaptureOptions &options, size_t *index,
                      std::string *error);

// "YUY2 640x480 30fps, NV12 1280x720 30fps, ..."
std::string OfferedText(const std::vector<FrameFormat> &offered);
