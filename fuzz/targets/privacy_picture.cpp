// Privacy pictures: a JPEG (or raw YUY2) fitted to a stream's size and format. The picture's
// size is either what its own header claims, as for a picture read from outside, or given.
#include <memory>
#include <vector>

#include <turbojpeg.h>
#include <windows.h>

#include "fuzz_support.h"
#include "processing/privacypicture_fit.h"

namespace
{

// Format codes handed to the fit functions. Bits of the mode byte choose among them.
constexpr UINT32 kNv12 = 263, kYuy2 = 264, kJpeg = 257, kRawYuy2 = 256;

void Seeds(const fuzzsupport::SeedSink &add)
{
    const auto jpeg = MakeStandInPrivacyJpeg(64, 36);
    fuzzsupport::Output same, cut, stretch;
    same.U8(1).U16(0).U16(0).U8(0).U16(64).U16(36).Raw(jpeg);
    add("same-size-nv12", same.Get());
    cut.U8(1).U16(0).U16(0).U8(1).U16(64).U16(20).Raw(jpeg);
    add("cut-yuy2", cut.Get());
    stretch.U8(0).U16(64).U16(36).U8(2).U16(128).U16(72).Raw(jpeg);
    add("stretch-given-size", stretch.Get());
}

// Overwrites w and h only when the header decodes, so otherwise the sizes read from the input
// remain.
void HeaderSize(const fuzzsupport::Bytes &jpeg, UINT32 *w, UINT32 *h)
{
    tjhandle tj = tjInitDecompress();
    int iw = 0, ih = 0, s = 0, c = 0;
    if (tj && !jpeg.empty() && tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &iw, &ih, &s, &c) == 0) {
        *w = UINT32(iw);
        *h = UINT32(ih);
    }
    if (tj) tjDestroy(tj);
}

} // namespace

CAMLUMEN_FUZZ_SEEDS(Seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::Input in(data, size);
    const bool fromHeader = in.Bool();
    // Source sizes run to 65535 unless the header replaces them.
    UINT32 srcW = in.U16(), srcH = in.U16();
    const uint8_t mode = in.U8();
    // Destination sizes run 0 to 639 by 0 to 479, and either may be zero.
    const UINT32 dstW = in.U16() % 640, dstH = in.U16() % 480;
    const fuzzsupport::Bytes picture = in.Rest();
    if (fromHeader) HeaderSize(picture, &srcW, &srcH);
    // Bit 0 picks the destination format and bit 1 the source format. For example, the "cut"
    // seed's mode of 1 gives YUY2 from JPEG.
    const UINT32 dstFormat = mode & 1 ? kYuy2 : kNv12;
    const UINT32 srcFormat = mode & 2 ? kRawYuy2 : kJpeg;

    const UINT32 out = PrivacyOutputSize(dstW, dstH, dstFormat);
    // At least one byte is allocated, so a zero output size still passes a valid pointer.
    std::unique_ptr<BYTE[]> dst(new BYTE[out ? out : 1]);
    UINT32 length = UINT32(picture.size());
    ResizePrivacyImage(picture.data(), srcW, srcH, srcFormat, dst.get(), out, dstW, dstH, dstFormat, 0, &length, 0, 0,
                       0);
    UINT32 written = 0;
    // The same picture is decoded again into the same destination, with its own written count.
    PrivacyJpegToYUV(picture.data(), picture.size(), srcW, srcH, dstFormat, dst.get(), out, &written, dstW, dstH);
    return 0;
}
