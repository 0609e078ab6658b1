// The table's MJPG converters of this build: TurboJPEG decodes the frame, libyuv lays it out as
// NV12 or YUY2. A frame whose own size is not the stream's, or that does not decode, fails.
#include <new>
#include <vector>

#include <libyuv.h>
#include <turbojpeg.h>

#include "runtime/formatconverters.h"
#include "processing/formatconversion.h"

namespace
{

// One decompressor and one plane block per frame thread, kept: no allocation per frame.
struct CJpegThreadState {
    tjhandle tj = tjInitDecompress();
    std::vector<BYTE> planes;
    ~CJpegThreadState()
    {
        if (tj) tjDestroy(tj);
    }
};

CJpegThreadState &ThreadState()
{
    thread_local CJpegThreadState state;
    return state;
}

// Decodes to I420 (4:2:0 and 4:2:2 sources); the planes stay in the thread's block.
bool DecodeI420(const BYTE *jpeg, UINT32 length, UINT32 w, UINT32 h, BYTE **y, BYTE **u, BYTE **v)
{
    CJpegThreadState &state = ThreadState();
    if (!state.tj || !jpeg || length < 4) return false;
    int jw = 0, jh = 0, sub = 0, cs = 0;
    if (tjDecompressHeader3(state.tj, jpeg, length, &jw, &jh, &sub, &cs) != 0) return false;
    // An unannounced size change is refused, never written as the stream's size.
    if (UINT32(jw) != w || UINT32(jh) != h || (sub != TJSAMP_420 && sub != TJSAMP_422)) return false;
    const size_t cw = (w + 1) / 2, ch420 = (h + 1) / 2, ch = sub == TJSAMP_422 ? h : ch420;
    const size_t need = size_t(w) * h + cw * ch * 2 + cw * ch420 * 2;
    try {
        if (state.planes.size() < need) state.planes.resize(need);
    } catch (const std::bad_alloc &) {
        return false;
    }
    BYTE *p[3] = {state.planes.data(), state.planes.data() + size_t(w) * h,
                  state.planes.data() + size_t(w) * h + cw * ch};
    int strides[3] = {int(w), int(cw), int(cw)};
    if (tjDecompressToYUVPlanes(state.tj, jpeg, length, p, int(w), strides, int(h), TJFLAG_STOPONWARNING) != 0) {
        tjDestroy(state.tj); // a failed decode may leave error state behind
        state.tj = tjInitDecompress();
        return false;
    }
    *y = p[0];
    if (sub == TJSAMP_420) {
        *u = p[1];
        *v = p[2];
        return true;
    }
    BYTE *u420 = p[2] + cw * ch, *v420 = u420 + cw * ch420;
    if (libyuv::I422ToI420(p[0], strides[0], p[1], strides[1], p[2], strides[2], nullptr, int(w), u420, int(cw), v420,
                           int(cw), int(w), int(h)) != 0)
        return false;
    *u = u420;
    *v = v420;
    return true;
}

int MjpgToNv12(const BYTE *src, UINT32 w, UINT32 h, UINT32 srcLength, BYTE *dst, UINT32 *dstLength, UINT32, UINT64)
{
    BYTE *y = nullptr, *u = nullptr, *v = nullptr;
    if (!DecodeI420(src, srcLength, w, h, &y, &u, &v)) return 0;
    const int cw = int((w + 1) / 2);
    if (libyuv::I420ToNV12(y, int(w), u, cw, v, cw, dst, int(w), dst + size_t(w) * h, int(w), int(w), int(h)) != 0)
        return 0;
    *dstLength = UINT32(uint64_t(w) * h * 3 / 2);
    return 1;
}

int MjpgToYuy2(const BYTE *src, UINT32 w, UINT32 h, UINT32 srcLength, BYTE *dst, UINT32 *dstLength, UINT32, UINT64)
{
    BYTE *y = nullptr, *u = nullptr, *v = nullptr;
    if (!DecodeI420(src, srcLength, w, h, &y, &u, &v)) return 0;
    const int cw = int((w + 1) / 2);
    if (libyuv::I420ToYUY2(y, int(w), u, cw, v, cw, dst, int(w) * 2, int(w), int(h)) != 0) return 0;
    *dstLength = w * h * 2;
    return 1;
}

} // namespace

void InstallJpegConverters()
{
    g_FormatConverterTable[size_t(FMT_MJPG - FMT_YUY2) * kFormatConverterColumns + size_t(FMT_NV12 - FMT_YUY2)] =
        MjpgToNv12;
    g_FormatConverterTable[size_t(FMT_MJPG - FMT_YUY2) * kFormatConverterColumns + size_t(FMT_YUY2 - FMT_YUY2)] =
        MjpgToYuy2;
}
