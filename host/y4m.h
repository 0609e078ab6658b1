// YUV4MPEG2 output: one header, then "FRAME" and the planes of each frame. NV12, I420, RGB24 and
// MJPG frames are written as planar 4:2:0 (C420jpeg), YUY2 as planar 4:2:2 (C422), L8 as Cmono;
// the conversion (libyuv) is for the file only and loses nothing for NV12, I420, YUY2 and L8.
#pragma once

#include <cstdint>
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

    // Whether `path` can be opened later without touching it now: "-", an existing file (or FIFO,
    // or device) that takes writes, or a new file in a folder that takes new files. False with
    // `error` ("PATH: REASON").
    static bool CanOpen(const std::string &path, std::string *error);

    // Creates (or truncates) `path` ("-": standard output) and writes the header; false with
    // `error` saying why.
    bool Open(const std::string &path, const FrameFormat &format, std::string *error);
    bool IsOpen() const { return m_fd >= 0; }
    // One frame as the transform handed it out (contiguous, no row padding). A write that fails
    // cuts a regular file back to its last whole frame.
    bool WriteFrame(const uint8_t *data, size_t size, std::string *error);
    // Closes; false when the close failed.
    bool Close(std::string *error);
    uint64_t Frames() const { return m_frames; }
    // Open made the file: nothing was at its path before.
    bool Created() const { return m_created; }

  private:
    bool Convert(const uint8_t *data, size_t size, std::string *error);
    // Writes all of `size`, or fails with errno set.
    bool WriteAll(const void *data, size_t size);
    // The write failed: a regular file loses the part of the frame it got. "FILE: cannot write:
    // REASON", the reason from errno as the failed call left it.
    std::string WriteFailed();

    int m_fd = -1;
    std::string m_name;     // the file as messages name it
    bool m_ownsFile = true; // false for standard output
    bool m_created = false;
    bool m_regular = false;    // a regular file: it can be cut back
    uint64_t m_wholeBytes = 0; // the header and every whole frame
    bool m_raw = false;        // the frames as they came (MJPEG stream), no Y4M framing
    FrameFormat m_format;
    std::vector<uint8_t> m_planes; // the converted frame, reused
    uint64_t m_frames = 0;
};
