// One frame as a PNG file (libpng): L8 as 8-bit grey, every other format as 8-bit RGB, converted
// with libyuv (BT.601 studio range, as the camera's YUV formats are).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "frameformat.h"

// True for the formats a snapshot can be taken of.
bool CanSnapshot(const GUID &subtype);
// The frame as PNG pixel rows: grey (one byte a pixel) for L8, else R, G, B. False with `error`.
bool SnapshotPixels(const FrameFormat &format, const uint8_t *data, size_t size, std::vector<uint8_t> *pixels,
                    bool *grey, std::string *error);
// Whether `path` can be written: its folder exists and takes new files, and what is at the path
// (if anything) can be replaced or written (COutputFile::CanOpen). False with `error`.
bool CanCreateFile(const std::string &path, std::string *error);
// How a snapshot's write went, for the summary.
struct SnapshotWrite {
    bool interrupted = false; // a stop (`stopFlag`, `wakeFd`) ended a wait for a FIFO's reader
    bool direct = false;      // written directly: a FIFO or a device
    uint64_t bytesIn = 0;     // what went in
    uint64_t bytes = 0;       // the whole picture (the PNG's size)
};
// Writes the frame to `path` as COutputFile does: a file beside it, renamed into place once the
// whole picture is in it (a FIFO or a device directly). False with `error` saying why.
bool WriteSnapshot(const std::string &path, const FrameFormat &format, const uint8_t *data, size_t size,
                   std::string *error, const std::atomic<bool> *stopFlag = nullptr, int wakeFd = -1,
                   SnapshotWrite *outcome = nullptr);
