/*
 * Works on raw frame bytes owned by the caller: fills and copies of NV12, YUY2 and Y8 pictures,
 * chroma adjustment, RGB to YUV conversion, an NV12 calibration pattern, JPEG marker checks and
 * noise-reduction presets. Bulk fills and copies go through SetRows and CopyRows, which hand whole
 * planes to libyuv when the sizes fit its int arguments and otherwise make one call per row. The
 * test pattern draws through Nv12Canvas, whose Plot keeps every write inside the picture. JpegWalk
 * does the marker walk behind CheckJpegHeader. Each TNR preset is one kPresets column written out
 * by ApplyPreset.
 */
#include "processing/pixelhelpers.h"

#include "processing/roicontroldata.h"

#include <climits>
#include <cmath>

#include <libyuv/planar_functions.h>

#include "runtime/logging.h"

namespace
{

// One pixel's colour as NV12 stores it: a luma byte and the U, V pair.
struct Colour {
    uint8_t y, u, v;
};
// Each equals RgbToYuv of the pure primary: (255, 0, 0) gives Y 76.245 to 76, U 84.92 to 85 and V
// 255.45 to 255 after rounding and clamping.
constexpr Colour kRed{76, 85, 255};
constexpr Colour kGreen{150, 43, 21};
constexpr Colour kBlue{29, 255, 107};

// libyuv takes int sizes and merges packed rows into one of rowBytes x rows; rows go one by
// one whenever that product would not fit.
void SetRows(uint8_t *dst, int64_t stride, int64_t rowBytes, int64_t rows, uint8_t value)
{
    if (!dst || rowBytes <= 0 || rows <= 0 || rowBytes > INT_MAX) return;
    // A packed 1920 x 1080 luma plane (stride 1920) is 2,073,600 bytes, well within int, so it
    // goes as one call; a padded stride goes row by row at dst + r * stride.
    if (stride == rowBytes && rowBytes * rows <= INT_MAX) {
        libyuv::SetPlane(dst, int(rowBytes), int(rowBytes), int(rows), value);
        return;
    }
    for (int64_t r = 0; r < rows; ++r)
        libyuv::SetPlane(dst + r * stride, int(rowBytes), int(rowBytes), 1, value);
}

void CopyRows(const uint8_t *src, int64_t srcStride, uint8_t *dst, int64_t dstStride, int64_t rowBytes, int64_t rows)
{
    if (!src || !dst || rowBytes <= 0 || rows <= 0 || rowBytes > INT_MAX) return;
    // The single call needs both strides and every stride-times-rows span to fit int; otherwise
    // each row is copied alone with rowBytes as its stride, so only rowBytes must fit, which the
    // first check ensures.
    if (srcStride <= INT_MAX && dstStride <= INT_MAX && rowBytes * rows <= INT_MAX && (srcStride * rows <= INT_MAX) &&
        (dstStride * rows <= INT_MAX)) {
        libyuv::CopyPlane(src, int(srcStride), dst, int(dstStride), int(rowBytes), int(rows));
        return;
    }
    for (int64_t r = 0; r < rows; ++r)
        libyuv::CopyPlane(src + r * srcStride, int(rowBytes), dst + r * dstStride, int(rowBytes), int(rowBytes), 1);
}

void FillNV12(uint8_t *buf, int width, int height, uint8_t luma)
{
    if (!buf || width <= 0 || height <= 0) return;
    const int64_t w = width, h = height;
    // The luma plane is width x height bytes; the interleaved UV plane follows with height / 2
    // rows of width bytes set to neutral 128, so only the luma value tells black, grey and white
    // apart. An odd height rounds down: 5 rows give 2 chroma rows.
    SetRows(buf, w, w, h, luma);
    SetRows(buf + w * h, w, w, h / 2, 128);
}

// A YUY2 byte count of 2 x W x H, or -1 for sizes that give no picture.
int64_t Yuy2Bytes(int width, int height)
{
    if (width <= 0 || height <= 0) return -1;
    return int64_t(width) * height * 2;
}

} // namespace

bool CopyYUY2Image(const uint8_t *src, int width, int height, uint8_t *dst, int dstWidth)
{
    // An empty size succeeds before the pointers are looked at, so null buffers pass when nothing
    // is to be copied.
    if (height <= 0 || width <= 0) return true;
    if (!src || !dst || dstWidth < width) return false;
    // Each row is width x 2 bytes; width 640 into dstWidth 1280 copies 1,280 bytes per row into
    // rows 2,560 bytes apart.
    CopyRows(src, int64_t(width) * 2, dst, int64_t(dstWidth) * 2, int64_t(width) * 2, height);
    return true;
}

void FillNV12Black(uint8_t *buf, int width, int height)
{
    FillNV12(buf, width, height, 0);
}

void FillNV12Grey(uint8_t *buf, int width, int height)
{
    FillNV12(buf, width, height, 128);
}

void FillNV12White(uint8_t *buf, int width, int height)
{
    FillNV12(buf, width, height, 255);
}

void FillYUY2Black(uint8_t *buf, int width, int height)
{
    const int64_t bytes = Yuy2Bytes(width, height);
    if (!buf || bytes < 0) return;
    // YUY2 stores Y, U, Y, V, so even bytes are luma (set to 0) and odd bytes chroma (set to 128);
    // the loop steps one pixel at a time.
    for (int64_t i = 0; i < bytes; i += 2) {
        buf[i] = 0;
        buf[i + 1] = 128;
    }
}

void FillYUY2Grey(uint8_t *buf, int width, int height)
{
    if (!buf || width <= 0 || height <= 0) return;
    // Luma and chroma are both 128 here, so one byte fill of width x 2 per row does it.
    SetRows(buf, int64_t(width) * 2, int64_t(width) * 2, height, 128);
}

int SetYUY2Grey(uint8_t *buf, int stride, int width, int height)
{
    if (!buf || width <= 0 || height <= 0) return 0;
    // Only the odd (chroma) bytes are set and luma is kept, which leaves a grey-scale picture; the
    // row offset is computed in 64 bits so large strides do not overflow.
    for (int64_t r = 0; r < height; ++r) {
        uint8_t *row = buf + r * stride;
        for (int64_t j = 0; j < width; ++j)
            row[2 * j + 1] = 128;
    }
    return 0;
}

void CopyNV12ToPitchedBuffer(const uint8_t *src, int width, int height, uint8_t *dst, int dstPitch, int dstPlaneRows)
{
    if (!src || !dst || width <= 0 || height <= 0) return;
    const int64_t w = width, h = height;
    // The source is packed, so its chroma starts w x h bytes in; the destination chroma starts at
    // dstPitch x dstPlaneRows, so pitch 2048 with 1088 plane rows puts it at byte 2,228,224. Both
    // planes copy width bytes per row, leaving row padding untouched.
    CopyRows(src, w, dst, dstPitch, w, h);
    CopyRows(src + w * h, w, dst + int64_t(dstPitch) * dstPlaneRows, dstPitch, w, h / 2);
}

bool Y8ToYUY2(const uint8_t *src, int width, int height, size_t dstCapacity, uint8_t *dst, size_t *outLength)
{
    // A size that gives no picture counts as 0 bytes: the call then succeeds, writes an outLength
    // of 0 and allows null buffers.
    const int64_t bytes = Yuy2Bytes(width, height) < 0 ? 0 : Yuy2Bytes(width, height);
    if (uint64_t(dstCapacity) < uint64_t(bytes)) return false;
    if (bytes > 0 && (!src || !dst)) return false;
    // bytes / 2 is the pixel count; Y8 byte i becomes luma byte 2i and its chroma byte is set to
    // neutral 128.
    for (int64_t i = 0; i < bytes / 2; ++i) {
        dst[2 * i] = src[i];
        dst[2 * i + 1] = 128;
    }
    if (outLength) *outLength = size_t(bytes);
    return true;
}

bool AdjustYUY2ChromaByLuma(const uint8_t *src, int width, int height, size_t dstCapacity, uint8_t *dst,
                            size_t *outLength, int lumaThreshold1, int lumaThreshold2, int gainPercent1,
                            int gainPercent2)
{
    const int64_t bytes = Yuy2Bytes(width, height) < 0 ? 0 : Yuy2Bytes(width, height);
    if (uint64_t(dstCapacity) < uint64_t(bytes)) return false;
    if (bytes > 0 && (!src || !dst)) return false;
    for (int64_t i = 0; i < bytes; i += 2) {
        const int luma = src[i];
        const int c = src[i + 1];
        int out = c;
        // The first threshold is tested first, so with thresholds 180 and 100 a luma of 200 takes
        // gainPercent1. Gain 50 on chroma 201: 73 x 0.5 + 128 = 164.5, truncated to 164; chroma
        // 100 gives -14 + 128 = 114. Luma at or below both thresholds keeps its chroma.
        if (luma > lumaThreshold1)
            out = int(std::trunc((c - 128) * double(gainPercent1) / 100.0 + 128.0));
        else if (luma > lumaThreshold2)
            out = int(std::trunc((c - 128) * double(gainPercent2) / 100.0 + 128.0));
        // Luma is copied unchanged; only the odd byte of each pair is adjusted.
        dst[i] = uint8_t(luma);
        // Gains outside 0..100 would leave the byte range.
        dst[i + 1] = uint8_t(ClampToByte(out));
    }
    if (outLength) *outLength = size_t(bytes);
    return true;
}

// Saturates to 0..255: -3 gives 0, 300 gives 255, 77 stays 77.
int ClampToByte(int x)
{
    return x < 0 ? 0 : (x > 255 ? 255 : x);
}

void RgbToYuv(int r, int g, int b, uint8_t *outY, uint8_t *outU, uint8_t *outV)
{
    // The & 0xFF keeps only the low byte, so 256 reads as 0 and -1 as 255.
    const double R = r & 0xFF, G = g & 0xFF, B = b & 0xFF;
    const double y = 0.299 * R + 0.587 * G + 0.114 * B;
    const double u = (B - y) * 0.565 + 128.0;
    const double v = (R - y) * 0.713 + 128.0;
    // Within -0.5..255.5+ for any byte input, so the int conversion is always defined.
    if (outY) *outY = uint8_t(ClampToByte(int(std::trunc(y + 0.5))));
    // U can pass the byte range: pure blue gives 255.65, plus 0.5 truncates to 256, which is
    // clamped to 255.
    if (outU) *outU = uint8_t(ClampToByte(int(std::trunc(u + 0.5))));
    if (outV) *outV = uint8_t(ClampToByte(int(std::trunc(v + 0.5))));
}

void MirrorFlip_YUY2()
{
    FunctionTrace trace("MirrorFlip_YUY2");
}

void MirrorFlip_NV12()
{
    FunctionTrace trace("MirrorFlip_NV12");
}

namespace
{

// Draws onto an NV12 frame one pixel at a time; since one U, V pair serves each 2 x 2 pixel block,
// a later plot's colour replaces the earlier one across that whole block.
struct Nv12Canvas {
    uint8_t *luma;
    uint8_t *chroma;
    int64_t width, height, yStride, uvStride;

    void Plot(int64_t x, int64_t y, Colour c) const
    {
        if (x < 0 || y < 0 || x >= width || y >= height) return;
        luma[y * yStride + x] = c.y;
        // Chroma row y / 2 and the even column x & ~1 locate the pair: pixel (5, 7) writes luma at
        // 7 x yStride + 5 and U, V at chroma row 3, columns 4 and 5. The clamps keep the pair
        // inside the last chroma row and column pair.
        int64_t cr = y / 2, cx = x & ~int64_t(1);
        if (cr > height / 2 - 1) cr = height / 2 - 1;
        if (cx > width - 2) cx = width - 2;
        chroma[cr * uvStride + cx] = c.u;
        chroma[cr * uvStride + cx + 1] = c.v;
    }
    // Both ends are inclusive; points outside the picture are dropped by Plot, so callers may pass
    // ranges that run off an edge.
    void Column(int64_t x, int64_t y0, int64_t y1, Colour c) const
    {
        for (int64_t y = y0; y <= y1; ++y)
            Plot(x, y, c);
    }
    void Row(int64_t y, int64_t x0, int64_t x1, Colour c) const
    {
        for (int64_t x = x0; x <= x1; ++x)
            Plot(x, y, c);
    }
};

} // namespace

bool DrawNV12TestPattern(uint8_t *nv12, int width, int height, int yStride, int uvStride, int crossThickness,
                         uint8_t backgroundLuma, bool drawGrid, int gridStep, bool drawTicks, int tickSpacing,
                         int tickLength)
{
    // The first failed condition is logged as its own source text, and the call returns false
    // before any write.
    const char *broken = nullptr;
    if (!nv12)
        broken = "nv12";
    else if (!(width > 0 && height > 0))
        broken = "width > 0 && height > 0";
    else if (!((width % 2) == 0 && (height % 2) == 0))
        broken = "(width % 2) == 0 && (height % 2) == 0";
    if (broken) {
        LogPrint("%s\n", broken);
        return false;
    }
    Nv12Canvas f{};
    f.width = width;
    f.height = height;
    // A stride of 0 or less means rows packed to the width; the chroma plane is then placed at
    // yStride x height bytes from the start.
    f.yStride = yStride > 0 ? yStride : width;
    f.uvStride = uvStride > 0 ? uvStride : width;
    f.luma = nv12;
    f.chroma = nv12 + f.yStride * f.height;
    const int64_t W = f.width, H = f.height;

    // Only W bytes per row are filled, so row padding past the width keeps its bytes.
    SetRows(f.luma, f.yStride, W, H, backgroundLuma);
    SetRows(f.chroma, f.uvStride, W, H / 2, 128);

    // Each cross band spans W/2 - h to W/2 + h inclusive, 2h + 1 lines: a thickness of 4 or 5
    // gives 5 lines, 0 or 1 gives one.
    const int64_t h = crossThickness / 2;
    for (int64_t x = W / 2 - h; x <= W / 2 + h; ++x)
        if (x >= 0 && x < W) f.Column(x, 0, H - 1, kRed);
    for (int64_t y = H / 2 - h; y <= H / 2 + h; ++y)
        if (y >= 0 && y < H) f.Row(y, 0, W - 1, kRed);

    // A 7 x 7 red square marks the centre whatever the cross thickness.
    for (int64_t y = H / 2 - 3; y <= H / 2 + 3; ++y)
        f.Row(y, W / 2 - 3, W / 2 + 3, kRed);

    // The grid starts at 0 and is drawn after the cross, so green wins where they meet; the ticks
    // come last and win over both.
    if (drawGrid && gridStep > 0) {
        for (int64_t x = 0; x < W; x += gridStep)
            f.Column(x, 0, H - 1, kGreen);
        for (int64_t y = 0; y < H; y += gridStep)
            f.Row(y, 0, W - 1, kGreen);
    }

    if (drawTicks && tickSpacing > 0 && tickLength > 0) {
        // Tick length is capped at the height here and at the width below, so ticks never start
        // outside the picture; tickLength 40 on a 32-row picture draws full-height columns at each
        // step.
        const int64_t down = tickLength < H ? tickLength : H;
        for (int64_t x = 0; x < W; x += tickSpacing) {
            f.Column(x, 0, down - 1, kBlue);
            f.Column(x, H - down, H - 1, kBlue);
        }
        const int64_t across = tickLength < W ? tickLength : W;
        for (int64_t y = 0; y < H; y += tickSpacing) {
            f.Row(y, 0, across - 1, kBlue);
            f.Row(y, W - across, W - 1, kBlue);
        }
    }
    return true;
}

namespace
{

// Walks the stream marker by marker from the SOI at offset 0 and succeeds only on reaching an EOI.
// Before the first SOS only the listed segments and bare RST markers are allowed, and any other
// byte fails. After SOS, bytes are skipped one at a time, so entropy data, stuffed 0xFF 0x00 pairs
// and RST markers pass, while a listed segment marker is still parsed as a segment.
bool JpegWalk(const uint8_t *d, size_t n)
{
    if (!d || n <= 2 || d[0] != 0xFF || d[1] != 0xD8) return false;
    size_t pos = 2;
    bool scan = false;
    while (pos < n) {
        if (d[pos] == 0xFF && pos + 1 < n) {
            const uint8_t marker = d[pos + 1];
            if (marker == 0xD9) return true;
            // APP0, DQT, SOF0, DHT, SOS and DRI are the only segments read by their length.
            const bool segment = marker == 0xE0 || marker == 0xDB || marker == 0xC0 || marker == 0xC4 ||
                                 marker == 0xDA || marker == 0xDD;
            if (segment) {
                if (pos + 3 >= n) return false; // length cut off
                // The big-endian length counts its own two bytes but not the marker, hence L + 2
                // to the next marker: FF DB 00 43 moves on 69 bytes.
                const size_t L = (size_t(d[pos + 2]) << 8) | d[pos + 3];
                if (marker == 0xE0) {
                    // APP0 needs a length of at least 16 and the five-byte JFIF identifier right
                    // after the length; pos + 9 <= n makes those bytes readable.
                    if (L < 16 || pos + 9 > n) return false;
                    static const uint8_t jfif[5] = {'J', 'F', 'I', 'F', 0};
                    for (int i = 0; i < 5; ++i)
                        if (d[pos + 4 + i] != jfif[i]) return false;
                }
                if (marker == 0xDD && L < 4) return false;
                if (marker == 0xDA) scan = true;
                pos += L + 2;
                continue;
            }
        }
        if (scan) {
            ++pos;
        } else if (d[pos] == 0xFF && pos + 1 < n && d[pos + 1] >= 0xD0 && d[pos + 1] <= 0xD7) {
            pos += 2;
        } else {
            return false;
        }
    }
    // Running off the end without an EOI fails.
    return false;
}

} // namespace

bool CheckJpegHeader(const uint8_t *data, size_t length)
{
    if (JpegWalk(data, length)) return true;
    LogPrint("<DMFT> ----: CheckJpegHeader failed.\n");
    return false;
}

bool FindJpegRestartInterval(const uint8_t *data, size_t length, uint16_t *outInterval)
{
    if (!data || length < 6) return false;
    // Any 0xFF 0xDD pair counts wherever it sits, and the first 0xFF 0xDA ends the search. The
    // interval is the two bytes after the length field, so FF DD 00 04 00 10 gives 16; stopping at
    // length - 6 keeps those bytes in range.
    for (size_t p = 0; p <= length - 6; ++p) {
        if (data[p] != 0xFF) continue;
        if (data[p + 1] == 0xDD) {
            if (outInterval) *outInterval = uint16_t((data[p + 4] << 8) | data[p + 5]);
            return true;
        }
        if (data[p + 1] == 0xDA) return false;
    }
    return false;
}

bool HasJpegEndMarker(const uint8_t *data, size_t length)
{
    if (!data || length < 2) return false;
    // Only the last 4,096 bytes are searched: a 10,000-byte buffer is scanned from offset 5,904,
    // shorter ones from 0.
    const size_t start = length > 4096 ? length - 4096 : 0;
    for (size_t p = start; p + 2 <= length; ++p)
        if (data[p] == 0xFF && data[p + 1] == 0xD9) return true;
    return false;
}

// The value-returning form of the transform's one region conversion.
RoiControlData ConvertRegion(int srcWidth, int srcHeight, int dstWidth, int dstHeight, const RoiControlData &region,
                             uint16_t vid, uint16_t pid)
{
    // Negative sizes become 0 rather than wrapping to large unsigned values.
    auto dim = [](int v) { return uint32_t(v < 0 ? 0 : v); };
    return ConvertRegionValue(region, dim(srcWidth), dim(srcHeight), dim(dstWidth), dim(dstHeight), vid, pid);
}

namespace
{

// The values that differ between presets; ApplyPreset writes every other TnrParams field from
// constants. kPresets[i] serves preset i + 1.
struct PresetColumn {
    int32_t lead[4];
    int32_t group1Tail[2];
    double pair1Second;
    int32_t tail4, tail6, tail10;
    int32_t region[4];
};

constexpr PresetColumn kPresets[7] = {
    {{20, 8, 4, 8}, {2, 2}, 1.0, 64, 0, 64, {255, 196, 128, 256}},
    {{25, 12, 0, 1}, {0, 1}, 3.0, 64, 0, 0, {255, 196, 128, 256}},
    {{25, 12, 0, 1}, {0, 1}, 3.0, 64, 0, 0, {255, 196, 128, 256}},
    {{20, 8, 10, 10}, {2, 2}, 5.0, 40, 1, 64, {196, 128, 208, 316}},
    {{20, 8, 10, 10}, {2, 2}, 1.5, 64, 1, 64, {255, 128, 64, 232}},
    {{20, 8, 10, 10}, {2, 2}, 1.5, 64, 1, 64, {255, 128, 64, 232}},
    {{20, 8, 10, 10}, {2, 2}, 1.5, 64, 1, 64, {255, 128, 120, 480}},
};

void ApplyPreset(TnrParams *p, const PresetColumn &c, int32_t level)
{
    if (!p) return;
    for (int i = 0; i < 4; ++i)
        p->lead[i] = c.lead[i];
    p->real0 = 1.0;
    p->group1[0] = 0;
    p->group1[1] = 255;
    p->group1[2] = 30;
    p->group1[3] = c.group1Tail[0];
    p->group1[4] = c.group1Tail[1];
    p->real1 = 0.4;
    p->group2[0] = 3;
    p->group2[1] = 500;
    p->group2[2] = 700;
    p->pair1[0] = 1.0;
    p->pair1[1] = c.pair1Second;
    p->group3[0] = 50;
    p->group3[1] = 10;
    p->group3[2] = 1;
    p->group3[3] = level;
    p->group3[4] = 1;
    p->pair2[0] = 1.0;
    p->pair2[1] = 1.0;
    // The column's values land at tail[3], tail[5], tail[9] and, for the region, tail[10..13];
    // reserved is never written.
    const int32_t tail[15] = {6, 8,        8,           c.tail4,     30,          c.tail6,     0, 1,
                              1, c.tail10, c.region[0], c.region[1], c.region[2], c.region[3], 30};
    for (int i = 0; i < 15; ++i)
        p->tail[i] = tail[i];
}

} // namespace

void InitTnrParamsPreset1(TnrParams *params, int32_t level)
{
    ApplyPreset(params, kPresets[0], level);
}
void InitTnrParamsPreset2(TnrParams *params, int32_t level)
{
    ApplyPreset(params, kPresets[1], level);
}
void InitTnrParamsPreset3(TnrParams *params, int32_t level)
{
    ApplyPreset(params, kPresets[2], level);
}
void InitTnrParamsPreset4(TnrParams *params, int32_t level)
{
    ApplyPreset(params, kPresets[3], level);
}
void InitTnrParamsPreset5(TnrParams *params, int32_t level)
{
    ApplyPreset(params, kPresets[4], level);
}
void InitTnrParamsPreset6(TnrParams *params, int32_t level)
{
    ApplyPreset(params, kPresets[5], level);
}
void InitTnrParamsPreset7(TnrParams *params, int32_t level)
{
    ApplyPreset(params, kPresets[6], level);
}

void InitTnrRegionDefaults(TnrRegion *region)
{
    // In field order: enable 1, value 30, first range 208..316, second 128..196, last 0; both
    // ranges are non-empty, so IsTnrRegionValid accepts it.
    if (region) *region = TnrRegion{1, 30, 208, 316, 128, 196, 0};
}

bool IsTnrRegionValid(const TnrRegion &region)
{
    // Equal start and end count as empty, so a range of 128..128 fails.
    return region.firstEnd > region.firstStart && region.secondEnd > region.secondStart;
}
