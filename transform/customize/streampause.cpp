/*
 * Holds one picture to show while a stream is paused and copies it into incoming frames, resizing
 * it when the stream's size or format changes. CStreamPausePicture::Process keeps the first frame
 * it sees as both the saved and the working picture. It then copies the working picture over each
 * later frame of the same size and format. On a change it resizes the saved picture through
 * ResizeStreamPausePicture (source format to YUY2, bilinear scale, target format) and makes the
 * new frame the working picture. One mutex guards both pictures, and m_held lets Release return
 * early when nothing is held.
 */
#include "customize/streampause.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <libyuv.h>

#include "runtime/logging.h"
#include "runtime/formatcodes.h"
#include "processing/formatconversion.h"
#include "runtime/formatconverters.h"
#include "processing/privacypicture_fit.h"

namespace
{

constexpr UINT32 kMaxPauseSide = 16384;

// Every block below holds width x height x 3 bytes, which any converter's output fits in.
bool PictureSizeOk(UINT32 width, UINT32 height)
{
    // The width must be even because YUY2 packs two pixels into four bytes; the product is taken
    // in 64 bits so it cannot wrap before the comparison.
    return width && height && width % 2 == 0 && width <= kMaxPauseSide && height <= kMaxPauseSide &&
           uint64_t(width) * height * 3 <= kMaxReshapeFrameBytes;
}

// YUY2 scaled through planar 4:2:2; both widths even.
bool ScaleYuy2(const BYTE *src, UINT32 sw, UINT32 sh, BYTE *dst, UINT32 dw, UINT32 dh)
{
    // In 4:2:2 each chroma plane is half width and full height, so it holds half the luma bytes:
    // 640x480 gives 307200 luma bytes and 153600 per chroma plane. All six planes share one
    // allocation.
    const size_t sLuma = size_t(sw) * sh, sChroma = sLuma / 2, dLuma = size_t(dw) * dh, dChroma = dLuma / 2;
    std::vector<BYTE> planes(sLuma + 2 * sChroma + dLuma + 2 * dChroma);
    BYTE *sy = planes.data(), *su = sy + sLuma, *sv = su + sChroma;
    BYTE *dy = sv + sChroma, *du = dy + dLuma, *dv = du + dChroma;
    const int sc = int(sw / 2), dc = int(dw / 2);
    // Each libyuv call returns 0 on success, and && stops at the first failure; YUY2 rows are
    // width x 2 bytes.
    return libyuv::YUY2ToI422(src, int(sw) * 2, sy, int(sw), su, sc, sv, sc, int(sw), int(sh)) == 0 &&
           libyuv::I422Scale(sy, int(sw), su, sc, sv, sc, int(sw), int(sh), dy, int(dw), du, dc, dv, dc, int(dw),
                             int(dh), libyuv::kFilterBilinear) == 0 &&
           libyuv::I422ToYUY2(dy, int(dw), du, dc, dv, dc, dst, int(dw) * 2, int(dw), int(dh)) == 0;
}

} // namespace

bool ResizeStreamPausePicture(const StreamPauseImage &from, UINT32 width, UINT32 height, int32_t format,
                              StreamPauseImage *out)
{
    // On any failure *out is left as it was.
    if (!out || from.bytes.empty() || !PictureSizeOk(from.width, from.height) || !PictureSizeOk(width, height)) {
        LogPrint("<DMFT> Stream pause picture %ux%u cannot become %ux%u.\n", from.width, from.height, width, height);
        return false;
    }
    EnsureFormatConverters();
    try {
        const size_t fromBlock = size_t(from.width) * from.height * 3, toBlock = size_t(width) * height * 3;
        std::vector<BYTE> fromYuy2(fromBlock), toYuy2(toBlock), result(toBlock), work(std::max(fromBlock, toBlock));
        // Each call checks the bytes it reads against the length it is given.
        UINT32 size = UINT32(std::min<size_t>(from.bytes.size(), UINT32(-1)));
        // The first pass converts the source to YUY2 at its own size; size goes in as the source
        // length and comes back as the number of bytes written.
        if (!ResizeStreamPauseImage(from.bytes.data(), from.width, from.height, UINT32(from.format), fromYuy2.data(),
                                    fromBlock, from.width, from.height, FMT_YUY2, work.data(), work.size(), &size))
            return false;
        if (!ScaleYuy2(fromYuy2.data(), from.width, from.height, toYuy2.data(), width, height)) return false;
        // The scaled YUY2 picture holds width x height x 2 bytes; for example, 1280x720 gives
        // 1843200.
        size = width * height * 2;
        // A reported size above the result block counts as failure.
        if (!ResizeStreamPauseImage(toYuy2.data(), width, height, FMT_YUY2, result.data(), toBlock, width, height,
                                    UINT32(format), work.data(), work.size(), &size) ||
            size > result.size())
            return false;
        // Trims the result to the bytes the converter reported.
        result.resize(size);
        *out = {std::move(result), width, height, format};
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

CStreamPausePicture::Step CStreamPausePicture::Process(BYTE *frame, UINT32 length, UINT32 width, UINT32 height,
                                                       int32_t format)
{
    // A null or empty frame changes no state.
    if (!frame || !length) return Step::Empty;
    std::lock_guard<std::mutex> guard(m_lock);
    try {
        // The first frame is only remembered; the caller's frame is left untouched.
        if (m_saved.bytes.empty()) {
            LogPrint("Allocate Stream Pause Buffer\n");
            m_saved = {std::vector<BYTE>(frame, frame + length), width, height, format};
            m_working = m_saved;
            m_held.store(1);
            return Step::Kept;
        }
        if (width == m_working.width && height == m_working.height && format == m_working.format) {
            LogPrint("Use Stream Pause Buffer\n");
            // Copies no more than the shorter of the two lengths, so a short frame gets a
            // truncated picture.
            std::memcpy(frame, m_working.bytes.data(), std::min<size_t>(length, m_working.bytes.size()));
            return Step::Used;
        }
        LogPrint("Stream Pause Resolution Changed, Resize Image\n");
        LogPrint("Original Buffer Size:%dx%d, Target Buffer Size:%dx%d\n", int(m_saved.width), int(m_saved.height),
                 int(width), int(height));
        StreamPauseImage resized;
        // A failed resize keeps the old saved picture, so later resizes start from it again. A
        // success replaces it, so a further change resizes the already resized picture.
        if (ResizeStreamPausePicture(m_saved, width, height, format, &resized))
            m_saved = std::move(resized);
        else
            LogPrint("Stream Pause Resize image fail\n");
        // The paused picture continues from this frame, whatever became of the saved one.
        m_working = {std::vector<BYTE>(frame, frame + length), width, height, format};
        // Frames of the new size now receive this frame's bytes, not the resized saved picture,
        // which is kept for Saved() and for later resizes.
        return Step::SizeChanged;
    } catch (const std::bad_alloc &) {
        LogPrint("Stream Pause Resize image fail\n");
        return Step::NoMemory;
    }
}

void CStreamPausePicture::Release()
{
    // The unlocked check of m_held is only an early exit; the clearing happens under the lock.
    if (!m_held.load()) return;
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_saved.bytes.empty()) LogPrint("Release WEVO Stream Pause Buffer\n");
    if (!m_working.bytes.empty()) LogPrint("Release WEVO Stream Pause Process Buffer\n");
    m_saved = {};
    m_working = {};
    m_held.store(0);
}

StreamPauseImage CStreamPausePicture::Saved()
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Returns a copy taken under the lock, so callers never see a picture that Process is halfway
    // through writing.
    return m_saved;
}
