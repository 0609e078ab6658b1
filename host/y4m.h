// YUV4MPEG2 output: one header, then "FRAME" and the planes of each frame. NV12, I420, RGB24 and
// MJPG frames are written as planar 4:2:0 (C420jpeg), YUY2 as planar 4:2:2 (C422), L8 as Cmono;
// the conversion (libyuv) is for the file only and loses nothing for NV12, I420, YUY2 and L8.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "frameformat.h"

class CY4mWriter
{
  public:
    CY4mWriter() = default;
    ~CY4mWriter();
    CY4mWriter(const CY4mWriter &) = delete;
    CY4mWriter &operator=(const CY4mWriter &) = delete;

    // True for the formats a frame of which can be written.
    static bool CanWrite(const GUID &subtype);
    // A FILE.mjpg or FILE.mjpeg: MJPG frames are written as they came, back to back (an MJPEG
    // stream), instead of as YUV4MPEG2.
    static bool IsMjpegPath(const std::string &path);
    // Whether frames of `subtype` can go to `path`.
    static bool CanWrite(const std::string &path, const GUID &subtype);
    // The header line for `format`, newline included.
    static std::string Header(const FrameFormat &format);

    // Creates (or truncates) `path` ("-": standard output) and writes the header; false with
    // `error` saying why.
    bool Open(const std::string &path, const FrameFormat &format, std::string *error);
    // One frame as the transform handed it out (contiguous, no row padding).
    bool WriteFrame(const uint8_t *data, size_t size, std::string *error);
    // Flushes and closes; false when a write failed on the way.
    bool Close(std::string *error);
    uint64_t Frames() const { return m_frames; }

  private:
    bool Convert(const uint8_t *data, size_t size, std::string *error);
    // "FILE: cannot write: REASON", the reason from errno as the failed call left it.
    std::string WriteError() const;

    FILE *m_file = nullptr;
    std::string m_name;     // the file as messages name it
    bool m_ownsFile = true; // false for standard output
    bool m_raw = false;     // the frames as they came (MJPEG stream), no Y4M framing
    FrameFormat m_format;
    std::vector<uint8_t> m_planes; // the converted frame, reused
    uint64_t m_frames = 0;
};
