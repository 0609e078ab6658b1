/*
 * Writes captured frames either as YUV4MPEG2 or, for a .mjpg or .mjpeg path, as the MJPG frames
 * back to back, all through COutputFile. Calls go Open, then WriteFrame for each frame, then
 * Close. Open writes the header, and WriteFrame converts each frame into the reused m_planes
 * buffer before writing it. m_wholeBytes counts the header and the whole frames only, so a failed
 * write can cut the file back to that point. Close either commits the file or discards a file that
 * holds no frame.
 */
#include "y4m.h"

#include <strings.h>

#include <cerrno>
#include <cstring>

#include <libyuv.h>
#include <mfapi.h>

namespace
{

// The planar layout a frame takes in the file.
enum class Layout { P420, P422, Mono };

// YUY2 becomes 4:2:2 and L8 becomes mono. NV12, I420, RGB24 and MJPG all fall through to 4:2:0.
Layout LayoutOf(const GUID &subtype)
{
    if (subtype == MFVideoFormat_YUY2) return Layout::P422;
    if (subtype == MFVideoFormat_L8) return Layout::Mono;
    return Layout::P420;
}

size_t PlanesBytes(const FrameFormat &f)
{
    // At 640x480, 4:2:0 takes 307200+2*320*240=460800 bytes and 4:2:2 takes
    // 307200+2*320*480=614400. A 5x3 frame in 4:2:0 takes 15+2*3*2=27.
    const size_t w = f.width, h = f.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    switch (LayoutOf(f.subtype)) {
    case Layout::P422:
        return w * h + 2 * cw * h;
    case Layout::Mono:
        return w * h;
    default:
        return w * h + 2 * cw * ch;
    }
}

} // namespace

bool CY4mWriter::CanWrite(const GUID &subtype)
{
    return subtype == MFVideoFormat_NV12 || subtype == MFVideoFormat_I420 || subtype == MFVideoFormat_YUY2 ||
           subtype == MFVideoFormat_L8 || subtype == MFVideoFormat_RGB24 || subtype == MFVideoFormat_MJPG;
}

bool CY4mWriter::IsMjpegPath(const std::string &path)
{
    for (const char *ext : {".mjpg", ".mjpeg"}) {
        const size_t n = std::strlen(ext);
        // The comparison ignores case, so "A.MJPG" counts. The path must be longer than the
        // extension, so ".mjpg" alone does not.
        if (path.size() > n && !strcasecmp(path.c_str() + path.size() - n, ext)) return true;
    }
    return false;
}

bool CY4mWriter::CanWrite(const std::string &path, const GUID &subtype)
{
    // An MJPEG stream copies frames as they came, so only MJPG frames can go to one.
    return IsMjpegPath(path) ? subtype == MFVideoFormat_MJPG : CanWrite(subtype);
}

std::string CY4mWriter::Header(const FrameFormat &f)
{
    // C420jpeg means 4:2:0 with centred chroma, C422 means 4:2:2, and Cmono means luma only.
    const char *colour = LayoutOf(f.subtype) == Layout::P422   ? "422"
                         : LayoutOf(f.subtype) == Layout::Mono ? "mono"
                                                               : "420jpeg";
    // A type without a rate is written as 30 fps: the header must carry one.
    const UINT32 num = f.fpsNumerator ? f.fpsNumerator : 30, den = f.fpsNumerator ? f.fpsDenominator : 1;
    char text[128];
    // 1280x720 YUY2 at 30000:1001 gives "YUV4MPEG2 W1280 H720 F30000:1001 Ip A1:1 C422\n":
    // progressive, with square pixels.
    std::snprintf(text, sizeof(text), "YUV4MPEG2 W%u H%u F%u:%u Ip A1:1 C%s\n", f.width, f.height, num, den, colour);
    return text;
}

bool CY4mWriter::CanOpen(const std::string &path, std::string *error)
{
    return COutputFile::CanOpen(path, error);
}

bool CY4mWriter::Open(const std::string &path, const FrameFormat &format, std::string *error)
{
    m_raw = IsMjpegPath(path);
    if (!CanWrite(path, format.subtype)) {
        *error =
            "cannot write " + SubtypeName(format.subtype) + " frames to " + (m_raw ? "an MJPEG file" : "a Y4M file");
        return false;
    }
    if (format.width == 0 || format.height == 0 || format.width > 16384 || format.height > 16384) {
        *error = "no frame size to write";
        return false;
    }
    // "-": standard output, for a player reading a pipe.
    m_name = path == "-" ? "standard output" : path;
    // Every counter is reset, so a writer opened again starts clean. m_opened turns true only once
    // the file is open.
    m_placed = false;
    m_frames = 0;
    m_wholeBytes = 0;
    m_opened = false;
    if (!m_file.Open(path, error)) return false;
    m_opened = true;
    m_format = format;
    // A raw stream has no header and needs no conversion buffer.
    if (m_raw) return true;
    // Sized once per Open and reused for every frame.
    m_planes.resize(PlanesBytes(format));
    const std::string header = Header(format);
    if (!WriteAll(header.data(), header.size())) {
        *error = WriteFailed();
        return false;
    }
    // Set only after the whole header went in, which is what HeaderIn reports.
    m_wholeBytes = header.size();
    return true;
}

bool CY4mWriter::Convert(const uint8_t *data, size_t size, std::string *error)
{
    const int w = int(m_format.width), h = int(m_format.height), cw = (w + 1) / 2, ch = (h + 1) / 2;
    uint8_t *y = m_planes.data();
    const GUID &s = m_format.subtype;
    const size_t need = RawFrameBytes(m_format);
    // Compressed MJPG has no fixed size to check.
    if (s != MFVideoFormat_MJPG && (need == 0 || size < need)) {
        *error = "frame of " + std::to_string(size) + " bytes, " + std::to_string(need) + " expected";
        return false;
    }
    int rc = 0;
    if (s == MFVideoFormat_NV12) {
        // The interleaved UV plane of NV12 is split into separate U and V planes.
        rc = libyuv::NV12ToI420(data, w, data + size_t(w) * h, w, y, w, y + size_t(w) * h, cw,
                                y + size_t(w) * h + size_t(cw) * ch, cw, w, h);
    } else if (s == MFVideoFormat_I420) {
        // I420 already has the file's layout, so its planes are copied as they are. L8 below is
        // copied the same way.
        std::memcpy(y, data, m_planes.size());
    } else if (s == MFVideoFormat_YUY2) {
        // In 4:2:2 the chroma planes keep the full height: each is cw*h bytes.
        rc = libyuv::YUY2ToI422(data, 2 * w, y, w, y + size_t(w) * h, cw, y + size_t(w) * h + size_t(cw) * h, cw, w, h);
    } else if (s == MFVideoFormat_L8) {
        std::memcpy(y, data, m_planes.size());
    } else if (s == MFVideoFormat_RGB24) {
        // Windows' RGB24 is B, G, R in memory: libyuv's RGB24.
        rc = libyuv::RGB24ToI420(data, 3 * w, y, w, y + size_t(w) * h, cw, y + size_t(w) * h + size_t(cw) * ch, cw, w,
                                 h);
    } else if (s == MFVideoFormat_MJPG) {
        rc = libyuv::MJPGToI420(data, size, y, w, y + size_t(w) * h, cw, y + size_t(w) * h + size_t(cw) * ch, cw, w, h,
                                w, h);
    }
    if (rc != 0) *error = "cannot convert a " + SubtypeName(s) + " frame";
    return rc == 0;
}

bool CY4mWriter::WriteFrame(const uint8_t *data, size_t size, std::string *error)
{
    if (!m_file.IsOpen()) {
        *error = "not open";
        return false;
    }
    if (m_raw) {
        if (!data || size == 0) {
            *error = m_name + ": an empty frame";
            return false;
        }
        if (!WriteAll(data, size)) {
            *error = WriteFailed();
            return false;
        }
        // A raw frame counts as whole only after all of it went in.
        m_wholeBytes += size;
        ++m_frames;
        return true;
    }
    if (!data || !Convert(data, size, error)) return false;
    // A frame header carries no parameters: exactly the 6 bytes of "FRAME\n".
    static const char kFrame[] = "FRAME\n";
    if (!WriteAll(kFrame, 6) || !WriteAll(m_planes.data(), m_planes.size())) {
        *error = WriteFailed();
        return false;
    }
    // m_wholeBytes moves only after both the marker and the planes are in.
    m_wholeBytes += 6 + m_planes.size();
    ++m_frames;
    return true;
}

bool CY4mWriter::WriteAll(const void *data, size_t size)
{
    return m_file.Write(data, size);
}

std::string CY4mWriter::WriteFailed()
{
    // A write that failed without saying why (errno 0) is still a failed write.
    const int code = errno;
    // An interrupted wait gives an empty text. The caller learns of the stop from Interrupted().
    if (m_file.Interrupted()) return "";
    std::string text = m_name + ": cannot write: " + (code ? std::strerror(code) : "the write came up short");
    // Only whole frames stay: a player reads the file to its end. What went down a pipe or to a
    // device cannot be taken back.
    if (!m_file.CutBack(m_wholeBytes))
        text += " (a part of a frame is left at its end: " + std::string(std::strerror(errno)) + ")";
    return text;
}

bool CY4mWriter::Close(std::string *error)
{
    if (!m_file.IsOpen()) return true;
    // No whole frame: no video (a bare header no player opens). What was at the path stays.
    if (m_frames == 0 && !m_file.Direct()) {
        m_file.Discard();
        return true;
    }
    // Any part of a frame left after the last whole one is cut off before the file is put in
    // place.
    m_file.CutBack(m_wholeBytes);
    m_placed = m_file.Commit(error);
    return m_placed;
}
