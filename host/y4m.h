// YUV4MPEG2 output: one header, then "FRAME" and the planes of each frame. NV12, I420, RGB24 and
// MJPG frames are written as planar 4:2:0 (C420jpeg), YUY2 as planar 4:2:2 (C422), L8 as Cmono;
// the conversion (libyuv) is for the file only and loses nothing for NV12, I420, YUY2 and L8.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "frameformat.h"
#include "output_file.h"

class CY4mWriter
{
  public:
    CY4mWriter() = default;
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

    // Whether `path` can be opened later without touching it now (COutputFile::CanOpen). False
    // with `error` ("PATH: REASON").
    static bool CanOpen(const std::string &path, std::string *error);

    // A stop signal ends a wait for a FIFO's reader (COutputFile::SetStop).
    void SetStop(const std::atomic<bool> *flag, int wakeFd) { m_file.SetStop(flag, wakeFd); }
    // Makes the file beside `path` (or opens the FIFO, the device, standard output for "-") and
    // writes the header; false with `error` saying why, or with Interrupted() when a stop came
    // while a FIFO waited for its reader.
    bool Open(const std::string &path, const FrameFormat &format, std::string *error);
    bool IsOpen() const { return m_file.IsOpen(); }
    // Open succeeded (the file may be closed again since).
    bool Opened() const { return m_opened; }
    // One frame as the transform handed it out (contiguous, no row padding). A write that fails
    // cuts the file back to its last whole frame (a FIFO or a device keeps what it took).
    bool WriteFrame(const uint8_t *data, size_t size, std::string *error);
    // Ends the file: with a whole frame in it, it is put in its place (renamed onto the path);
    // without one, the file beside the path is removed and the path keeps what it held. False
    // when the file could not be put in place (`error` says why).
    bool Close(std::string *error);
    uint64_t Frames() const { return m_frames; }
    // A stop signal ended a wait for the reader of a FIFO (or a pipe, or a device).
    bool Interrupted() const { return m_file.Interrupted(); }
    // Bytes of the frame the stop or the failure cut short that a FIFO or a device took.
    uint64_t CutBytes() const { return m_file.Written() - m_wholeBytes; }
    // Every byte that went in since Open.
    uint64_t BytesIn() const { return m_file.Written(); }
    // The Y4M header went in whole (an MJPEG stream has none).
    bool HeaderIn() const { return m_raw || m_wholeBytes > 0; }
    // Written directly (a FIFO, a device, standard output), not beside its path.
    bool Direct() const { return m_file.Direct(); }
    // The file is at its path: written directly, or renamed into place by Close.
    bool Placed() const { return m_placed; }

  private:
    bool Convert(const uint8_t *data, size_t size, std::string *error);
    // Writes all of `size`, or fails with errno set.
    bool WriteAll(const void *data, size_t size);
    // The write failed: a regular file loses the part of the frame it got. "FILE: cannot write:
    // REASON", the reason from errno as the failed call left it.
    std::string WriteFailed();

    COutputFile m_file;
    std::string m_name; // the file as messages name it
    bool m_placed = false;
    bool m_opened = false;
    uint64_t m_wholeBytes = 0; // the header and every whole frame
    bool m_raw = false;        // the frames as they came (MJPEG stream), no Y4M framing
    FrameFormat m_format;
    std::vector<uint8_t> m_planes; // the converted frame, reused
    uint64_t m_frames = 0;
};
