// One frame as a PNG file (libpng): L8 as 8-bit grey, every other format as 8-bit RGB, converted
// with libyuv (BT.601 studio range, as the camera's YUV formats are).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frameformat.h"

// True for the formats a snapshot can be taken of.
bool CanSnapshot(const GUID &subtype);
// The frame as PNG pixel rows: grey (one byte a pixel) for L8, else R, G, B. False with `error`.
bool SnapshotPixels(const FrameFormat &format, const uint8_t *data, size_t size, std::vector<uint8_t> *pixels,
                    bool *grey, std::string *error);
// Whether `path` can be created: its folder exists and takes new files. False with `error`.
bool CanCreateFile(const std::string &path, std::string *error);
// Writes the frame to `path`; false with `error` saying why.
bool WriteSnapshot(const std::string &path, const FrameFormat &format, const uint8_t *data, size_t size,
                   std::string *error);
