/*
 * Fills raw frames of a moving test pattern in YUY2, NV12 or L8 layout. PatternFrameBytes returns
 * zero for an unsupported subtype or size, and FillPatternFrame refuses any buffer whose size
 * differs from that result. Luma rows are slices copied from one precomputed ramp, offset by row
 * and frame number so the picture shifts two steps per frame. Chroma comes from PatternU and
 * PatternV.
 */
#include <sim/pattern.h>

#include <cstring>
#include <vector>

#include <mfapi.h>

namespace sim
{

namespace
{

constexpr uint32_t kMaxSide = 8192;
constexpr uint32_t kLumaPeriod = 220;

// Row y of the luma plane starts `(y + 2n) % 220` into this ramp; rows are copied, not computed,
// so a 1080p frame costs about as much as a frame copy.
std::vector<uint8_t> LumaRamp(uint32_t width)
{
    // The extra width bytes let any start offset up to 219 still read a full row; values run from
    // 16 to 235.
    std::vector<uint8_t> ramp(kLumaPeriod + width);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = uint8_t(16 + i % kLumaPeriod);
    return ramp;
}

void FillLuma(const std::vector<uint8_t> &ramp, uint32_t w, uint32_t h, uint64_t n, uint8_t *out)
{
    for (uint32_t r = 0; r < h; ++r)
        std::memcpy(out + size_t(r) * w, ramp.data() + (r + 2 * n) % kLumaPeriod, w);
}

void FillNv12Chroma(uint32_t w, uint32_t h, uint64_t n, uint8_t *uv)
{
    for (uint32_t r = 0; r < h / 2; ++r) {
        uint8_t *row = uv + size_t(r) * w;
        // V is taken once per row at column 0, so it is constant along a row, while U varies by
        // column.
        const uint8_t v = PatternV(0, 2 * r, n);
        for (uint32_t c = 0; c < w; c += 2) {
            row[c] = PatternU(c, 2 * r, n);
            row[c + 1] = v;
        }
    }
}

void FillYuy2(const std::vector<uint8_t> &ramp, uint32_t w, uint32_t h, uint64_t n, uint8_t *out)
{
    // U depends only on the column here: it is computed once from row 0 and reused on every row.
    std::vector<uint8_t> u(w / 2);
    for (uint32_t k = 0; k < w / 2; ++k)
        u[k] = PatternU(2 * k, 0, n);
    for (uint32_t r = 0; r < h; ++r) {
        const uint8_t *y = ramp.data() + (r + 2 * n) % kLumaPeriod;
        const uint8_t v = PatternV(0, r, n);
        uint8_t *row = out + size_t(r) * w * 2;
        for (uint32_t k = 0; k < w / 2; ++k) {
            // Each pixel pair is stored as Y0, U, Y1, V.
            row[4 * k] = y[2 * k];
            row[4 * k + 1] = u[k];
            row[4 * k + 2] = y[2 * k + 1];
            row[4 * k + 3] = v;
        }
    }
}

} // namespace

size_t PatternFrameBytes(const GUID &subtype, uint32_t width, uint32_t height)
{
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return 0;
    const size_t pixels = size_t(width) * height;
    if (subtype == MFVideoFormat_YUY2) return width % 2 ? 0 : pixels * 2;
    // NV12 needs even sides; 1920x1080 gives 2,073,600 luma bytes plus 1,036,800 interleaved
    // chroma bytes.
    if (subtype == MFVideoFormat_NV12) return width % 2 || height % 2 ? 0 : pixels * 3 / 2;
    if (subtype == MFVideoFormat_L8) return pixels;
    return 0;
}

bool FillPatternFrame(const GUID &subtype, uint32_t width, uint32_t height, uint64_t n, uint8_t *out, size_t size)
{
    const size_t bytes = PatternFrameBytes(subtype, width, height);
    if (bytes == 0 || size != bytes || !out) return false;
    const std::vector<uint8_t> ramp = LumaRamp(width);
    if (subtype == MFVideoFormat_YUY2) {
        FillYuy2(ramp, width, height, n, out);
        return true;
    }
    FillLuma(ramp, width, height, n, out);
    if (subtype == MFVideoFormat_NV12) FillNv12Chroma(width, height, n, out + size_t(width) * height);
    return true;
}

} // namespace sim
