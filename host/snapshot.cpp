/*
 * Turns one captured frame into a PNG file. SnapshotPixels checks the frame's size and converts it
 * with libyuv into packed rows: grey for L8, and R, G, B bytes for every other supported format.
 * WriteSnapshot encodes those rows in memory with libpng's simplified API, then hands the whole
 * picture to COutputFile in one write and commits it. The SnapshotWrite it fills records how far
 * the write got. CanCreateFile checks a path before any frame exists, looking at its folder and
 * then at what is already at the path.
 */
#include "snapshot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <libyuv.h>
#include <mfapi.h>
#include <png.h>

#include "output_file.h"

bool CanCreateFile(const std::string &path, std::string *error)
{
    // The folder is what comes before the last slash: "shot.png" gives ".", "/shot.png" gives "/",
    // and "out/a.png" gives "out".
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat info {
    };
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        *error = path + ": the folder " + folder + " does not exist";
        return false;
    }
    if (access(folder.c_str(), W_OK) != 0) {
        *error = path + ": the folder " + folder + " is not writable: " + std::strerror(errno);
        return false;
    }
    // What is at the path: a folder, a read-only file, a FIFO or device that takes no writes.
    return COutputFile::CanOpen(path, error);
}

bool CanSnapshot(const GUID &subtype)
{
    return subtype == MFVideoFormat_NV12 || subtype == MFVideoFormat_I420 || subtype == MFVideoFormat_YUY2 ||
           subtype == MFVideoFormat_L8 || subtype == MFVideoFormat_RGB24 || subtype == MFVideoFormat_MJPG;
}

bool SnapshotPixels(const FrameFormat &format, const uint8_t *data, size_t size, std::vector<uint8_t> *pixels,
                    bool *grey, std::string *error)
{
    const GUID &s = format.subtype;
    const int w = int(format.width), h = int(format.height);
    if (!CanSnapshot(s)) {
        *error = "cannot take a snapshot of " + SubtypeName(s) + " frames";
        return false;
    }
    const size_t need = RawFrameBytes(format);
    // An MJPG frame's compressed length varies, so it is not held to RawFrameBytes. Every other
    // format must bring at least that many bytes.
    if (!data || (s != MFVideoFormat_MJPG && (need == 0 || size < need)) || w <= 0 || h <= 0 || w > 16384 ||
        h > 16384) {
        *error = "frame of " + std::to_string(size) + " bytes, " + std::to_string(need) + " expected";
        return false;
    }
    *grey = s == MFVideoFormat_L8;
    // One byte a pixel for grey and three for RGB: a 640x480 RGB picture takes 921600 bytes.
    pixels->resize(size_t(w) * h * (*grey ? 1 : 3));
    uint8_t *out = pixels->data();
    // The chroma width is rounded up, so an odd width of 641 gives 321 chroma columns.
    const int cw = (w + 1) / 2;
    int rc = 0;
    std::vector<uint8_t> argb; // formats libyuv turns into RGB bytes only by way of ARGB
    if (s == MFVideoFormat_L8) {
        std::memcpy(out, data, pixels->size());
    } else if (s == MFVideoFormat_NV12) {
        // NV12's interleaved UV plane starts right after the w*h luma plane and has the same
        // stride w. libyuv's RAW is R, G, B in memory, which is the order PNG_FORMAT_RGB wants.
        rc = libyuv::NV12ToRAW(data, w, data + size_t(w) * h, w, out, 3 * w, w, h);
    } else if (s == MFVideoFormat_I420) {
        // In I420, U follows Y and V follows U, each cw*ch bytes: at 640x480, U starts at 307200
        // and V at 384000.
        const uint8_t *u = data + size_t(w) * h, *v = u + size_t(cw) * ((h + 1) / 2);
        rc = libyuv::I420ToRAW(data, w, u, cw, v, cw, out, 3 * w, w, h);
    } else if (s == MFVideoFormat_RGB24) {
        rc = libyuv::RAWToRGB24(data, 3 * w, out, 3 * w, w, h); // B, G, R to R, G, B: the same swap
    } else {
        // The ARGB buffer holds 4 bytes a pixel between the two conversions.
        argb.resize(size_t(w) * h * 4);
        rc = s == MFVideoFormat_YUY2 ? libyuv::YUY2ToARGB(data, 2 * w, argb.data(), 4 * w, w, h)
                                     : libyuv::MJPGToARGB(data, size, argb.data(), 4 * w, w, h, w, h);
        if (rc == 0) rc = libyuv::ARGBToRAW(argb.data(), 4 * w, out, 3 * w, w, h);
    }
    if (rc != 0) *error = "cannot convert a " + SubtypeName(s) + " frame";
    return rc == 0;
}

bool WriteSnapshot(const std::string &path, const FrameFormat &format, const uint8_t *data, size_t size,
                   std::string *error, const std::atomic<bool> *stopFlag, int wakeFd, SnapshotWrite *outcome)
{
    SnapshotWrite ignored;
    // With no outcome given, the results go to a local value, and they are reset either way so no
    // earlier result survives any return.
    SnapshotWrite &done = outcome ? *outcome : ignored;
    done = {};
    std::vector<uint8_t> pixels;
    bool grey = false;
    if (!SnapshotPixels(format, data, size, &pixels, &grey, error)) return false;
    png_image image;
    // libpng's simplified API needs a zeroed png_image with its version set.
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    image.width = format.width;
    image.height = format.height;
    image.format = grey ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
    // Encoded in memory first: the file gets the whole picture or, on a failed write, is not put
    // in place at all, and what was at the path stays.
    png_alloc_size_t bytes = 0;
    // This first pass only measures the encoded size. A row stride of 0 lets libpng derive the
    // stride from the width and format.
    if (!png_image_write_get_memory_size(image, bytes, 0, pixels.data(), 0, nullptr)) {
        *error = path + ": cannot encode the PNG: " + image.message;
        png_image_free(&image);
        return false;
    }
    std::vector<uint8_t> png(bytes);
    // The second pass encodes into the buffer and sets bytes to the size actually used.
    if (!png_image_write_to_memory(&image, png.data(), &bytes, 0, pixels.data(), 0, nullptr)) {
        *error = path + ": cannot encode the PNG: " + image.message;
        png_image_free(&image);
        return false;
    }
    done.bytes = bytes;
    COutputFile file;
    file.SetStop(stopFlag, wakeFd);
    const bool opened = file.Open(path, error);
    // Recorded even when Open fails, so the summary can tell a FIFO or device from a file.
    done.direct = file.Direct();
    if (!opened) {
        done.interrupted = file.Interrupted();
        return false;
    }
    const bool written = file.Write(png.data(), bytes);
    // errno is saved at once, before later calls can change it.
    const int code = errno;
    done.bytesIn = file.Written();
    if (!written) {
        done.interrupted = file.Interrupted();
        if (file.Interrupted())
            *error = path + ": a stop came while the picture waited for the reader";
        else
            *error = path + ": cannot write: " + (code ? std::strerror(code) : "the write came up short") +
                     (!file.Direct()       ? " (what was at the path is as it was)"
                      : file.Written() > 0 ? " (the file is incomplete)"
                                           : " (nothing went in)");
        return false;
    }
    // Commit puts the finished file in place of the path.
    return file.Commit(error);
}
