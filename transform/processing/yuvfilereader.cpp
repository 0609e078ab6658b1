#include "processing/yuvfilereader.h"

#include <algorithm>
#include <exception>

#include "runtime/logging.h"
#include "runtime/systemfacts.h"

std::string GetTestFramePath()
{
    try {
        return GetDumpFolder() + "/output_nv12.yuv";
    } catch (const std::exception &e) {
        LogPrint("<YUVFileReader> no test frame folder: %s\n", e.what());
        return std::string();
    }
}

YUVFileReader::YUVFileReader(const char *path, uint64_t frameSize)
    : m_frameSize(frameSize), m_fileSize(0), m_frameCount(0)
{
    try {
        if (path) open(path, std::ios::in | std::ios::binary | std::ios::ate);
        if (!path || fail()) {
            setstate(std::ios::failbit);
            LogPrint("<YUVFileReader> open file fail\n");
            return;
        }
        const std::streampos fileEnd = tellg();
        if (fileEnd == std::streampos(-1)) {
            // Not measurable (not a plain file): ready, but with no frames.
            clear();
        } else {
            m_fileSize = uint64_t(std::streamoff(fileEnd));
        }
        LogPrint("<YUVFileReader> filesize:%zu\n", size_t(m_fileSize));
        // A frame size of 0 gives no frames rather than a division by zero.
        m_frameCount = m_frameSize ? m_fileSize / m_frameSize : 0;
        LogPrint("<YUVFileReader> frameCount:%zu\n", size_t(m_frameCount));
        seekg(0, std::ios::beg);
    } catch (const std::exception &e) {
        LogPrint("<YUVFileReader> IO error: %s\n", e.what());
        m_frameCount = 0;
        m_fileSize = 0;
    } catch (...) {
        LogPrint("<YUVFileReader> IO error: %s\n", "unknown");
        m_frameCount = 0;
        m_fileSize = 0;
    }
}

YUVFileReader::~YUVFileReader()
{
    try {
        if (is_open()) close();
    } catch (const std::exception &e) {
        LogPrint("<YUVFileReader> file close threw exception: %s\n", e.what());
    } catch (...) {
        LogPrint("<YUVFileReader> file close threw exception: %s\n", "unknown");
    }
}

bool YUVFileReader::ReadAt(uint64_t offset, char *buffer, uint64_t length)
{
    // Both were checked against the measured file size; a file cut short since then fails the read.
    seekg(std::streamoff(offset), std::ios::beg);
    if (fail()) return false;
    read(buffer, std::streamsize(length));
    return !fail() && uint64_t(gcount()) == length;
}

bool YUVFileReader::readFrame(uint64_t idx, void *buffer, uint64_t length)
{
    FunctionTrace trace("YUVFileReader::readFrame");
    try {
        if (fail() || !buffer || m_frameCount == 0 || m_frameSize == 0) return false;
        if (idx >= m_frameCount) idx %= m_frameCount;
        LogPrint("<YUVFileReader> readFrame idx:%zu\n", size_t(idx));
        // Frames are addressed in frame-size steps and never read past their frame, so a frame
        // always lies inside the measured file (idx < count, count x size <= file size).
        const uint64_t bytes = std::min(length, m_frameSize);
        char *dest = static_cast<char *>(buffer);
        if (ReadAt(idx * m_frameSize, dest, bytes)) return true;
        LogPrint("<YUVFileReader> readFrame failed at idx:%zu\n", size_t(idx));
        clear();
        if (ReadAt(0, dest, bytes)) return true;
        LogPrint("<YUVFileReader> readFrame failed at idx:%zu again\n", size_t(idx));
        return false;
    } catch (const std::exception &e) {
        LogPrint("<YUVFileReader> Exception caught: %s\n", e.what());
        return false;
    } catch (...) {
        LogPrint("<YUVFileReader> Exception caught: %s\n", "unknown");
        return false;
    }
}
