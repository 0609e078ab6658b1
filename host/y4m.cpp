#include "y4m.h"

#include <cerrno>
#include <cstring>
#include <strings.h>

#include <libyuv.h>
#include <mfapi.h>

namespace
{

enum class Layout { P420, P422, Mono };

Layout LayoutOf(const GUID &subtype)
{
    if (subtype == MFVideoFormat_YUY2) return Layout::P422;
    if (subtype == MFVideoFormat_L8) return Layout::Mono;
    return Layout::P420;
}

size_t PlanesBytes(const FrameFormat &f)
{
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

CY4mWriter::~CY4mWriter()
{
    if (m_file && m_ownsFile) std::fclose(m_file);
}

bool CY4mWriter::CanWrite(const GUID &subtype)
{
    return subtype == MFVideoFormat_NV12 || subtype == MFVideoFormat_I420 || subtype == MFVideoFormat_YUY2 ||
           subtype == MFVideoFormat_L8 || subtype == MFVideoFormat_RGB24 || subtype == MFVideoFormat_MJPG;
}

bool CY4mWriter::IsMjpegPath(const std::string &path)
{
    for (const char *ext : {".mjpg", ".mjpeg"}) {
        const size_t n = std::strlen(ext);
        if (path.size() > n && !strcasecmp(path.c_str() + path.size() - n, ext)) return true;
    }
    return false;
}

bool CY4mWriter::CanWrite(const std::string &path, const GUID &subtype)
{
    return IsMjpegPath(path) ? subtype == MFVideoFormat_MJPG : CanWrite(subtype);
}

std::string CY4mWriter::Header(const FrameFormat &f)
{
    const char *colour = LayoutOf(f.subtype) == Layout::P422   ? "422"
                         : LayoutOf(f.subtype) == Layout::Mono ? "mono"
                                                               : "420jpeg";
    // A type without a rate is written as 30 fps: the header must carry one.
    const UINT32 num = f.fpsNumerator ? f.fpsNumerator : 30, den = f.fpsNumerator ? f.fpsDenominator : 1;
    char text[128];
    std::snprintf(text, sizeof(text), "YUV4MPEG2 W%u H%u F%u:%u Ip A1:1 C%s\n", f.width, f.height, num, den, colour);
    return text;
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
    m_ownsFile = path != "-";
    m_name = m_ownsFile ? path : "standard output";
    m_file = m_ownsFile ? std::fopen(path.c_str(), "wb") : stdout;
    if (!m_file) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    m_format = format;
    if (m_raw) return true;
    m_planes.resize(PlanesBytes(format));
    const std::string header = Header(format);
    if (std::fwrite(header.data(), 1, header.size(), m_file) != header.size()) {
        *error = WriteError();
        return false;
    }
    return true;
}

bool CY4mWriter::Convert(const uint8_t *data, size_t size, std::string *error)
{
    const int w = int(m_format.width), h = int(m_format.height), cw = (w + 1) / 2, ch = (h + 1) / 2;
    uint8_t *y = m_planes.data();
    const GUID &s = m_format.subtype;
    const size_t need = RawFrameBytes(m_format);
    if (s != MFVideoFormat_MJPG && (need == 0 || size < need)) {
        *error = "frame of " + std::to_string(size) + " bytes, " + std::to_string(need) + " expected";
        return false;
    }
    int rc = 0;
    if (s == MFVideoFormat_NV12) {
        rc = libyuv::NV12ToI420(data, w, data + size_t(w) * h, w, y, w, y + size_t(w) * h, cw,
                                y + size_t(w) * h + size_t(cw) * ch, cw, w, h);
    } else if (s == MFVideoFormat_I420) {
        std::memcpy(y, data, m_planes.size());
    } else if (s == MFVideoFormat_YUY2) {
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
    if (!m_file) {
        *error = "not open";
        return false;
    }
    if (m_raw) {
        if (!data || size == 0 || std::fwrite(data, 1, size, m_file) != size) {
            *error = WriteError();
            return false;
        }
        ++m_frames;
        return true;
    }
    if (!data || !Convert(data, size, error)) return false;
    static const char kFrame[] = "FRAME\n";
    if (std::fwrite(kFrame, 1, 6, m_file) != 6 ||
        std::fwrite(m_planes.data(), 1, m_planes.size(), m_file) != m_planes.size()) {
        *error = WriteError();
        return false;
    }
    ++m_frames;
    return true;
}

std::string CY4mWriter::WriteError() const
{
    // A write that failed without saying why (errno 0) is still a failed write.
    const int code = errno;
    return m_name + ": cannot write: " + (code ? std::strerror(code) : "the write came up short");
}

bool CY4mWriter::Close(std::string *error)
{
    if (!m_file) return true;
    errno = 0;
    bool ok = std::fflush(m_file) == 0 && !std::ferror(m_file);
    if (!ok) *error = WriteError();
    if (m_ownsFile && std::fclose(m_file) != 0 && ok) {
        ok = false;
        *error = WriteError();
    }
    m_file = nullptr;
    return ok;
}
