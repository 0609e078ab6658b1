#include <sim/jpegframes.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

namespace sim
{

namespace
{
// libjpeg reports errors through this manager: a jump back instead of leaving the process.
struct ErrorManager {
    jpeg_error_mgr base;
    jmp_buf jump;
};

void OnError(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<ErrorManager *>(info->err)->jump, 1);
}

void Silent(j_common_ptr, int) {}

// Rows of one plane for a raw-data write of 16 luma rows (8 chroma rows) at a time; rows past
// the picture repeat its last row.
void PointRows(const uint8_t *plane, uint32_t stride, uint32_t rows, uint32_t first, uint32_t count, JSAMPROW *out)
{
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t r = first + i < rows ? first + i : rows - 1;
        out[i] = const_cast<JSAMPROW>(plane + size_t(r) * stride);
    }
}
} // namespace

std::vector<uint8_t> EncodeJpeg420(const uint8_t *y, const uint8_t *u, const uint8_t *v, uint32_t w, uint32_t h,
                                   int quality, uint16_t restartInterval)
{
    if (!y || !u || !v || w == 0 || h == 0 || w > 8192 || h > 8192) return {};
    const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    // Raw data rows must cover whole MCUs: pad the planes to 16 columns.
    jpeg_compress_struct info{};
    ErrorManager error{};
    info.err = jpeg_std_error(&error.base);
    error.base.error_exit = OnError;
    error.base.emit_message = Silent;
    unsigned char *out = nullptr;
    unsigned long size = 0;
    // Made before the jump point, so an error return finds them as they were.
    std::vector<uint8_t> padded[3];
    const uint32_t pw = (w + 15) & ~15u, pcw = pw / 2;
    const uint8_t *src[3] = {y, u, v};
    const uint32_t sw[3] = {w, cw, cw}, sh[3] = {h, ch, ch}, dw[3] = {pw, pcw, pcw};
    for (int p = 0; p < 3; ++p) {
        padded[p].resize(size_t(dw[p]) * sh[p]);
        for (uint32_t r = 0; r < sh[p]; ++r) {
            uint8_t *row = padded[p].data() + size_t(r) * dw[p];
            std::memcpy(row, src[p] + size_t(r) * sw[p], sw[p]);
            std::memset(row + sw[p], row[sw[p] - 1], dw[p] - sw[p]);
        }
    }
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&info);
        std::free(out);
        return {};
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = w;
    info.image_height = h;
    info.input_components = 3;
    info.in_color_space = JCS_YCbCr;
    jpeg_set_defaults(&info);
    jpeg_set_colorspace(&info, JCS_YCbCr);
    jpeg_set_quality(&info, quality, TRUE);
    info.raw_data_in = TRUE;
    info.comp_info[0].h_samp_factor = 2;
    info.comp_info[0].v_samp_factor = 2;
    info.comp_info[1].h_samp_factor = info.comp_info[1].v_samp_factor = 1;
    info.comp_info[2].h_samp_factor = info.comp_info[2].v_samp_factor = 1;
    info.restart_interval = restartInterval;
    info.dct_method = JDCT_ISLOW;
    jpeg_start_compress(&info, TRUE);
    JSAMPROW rows[3][16];
    JSAMPARRAY planes[3] = {rows[0], rows[1], rows[2]};
    while (info.next_scanline < info.image_height) {
        const uint32_t line = info.next_scanline;
        PointRows(padded[0].data(), pw, h, line, 16, rows[0]);
        PointRows(padded[1].data(), pcw, ch, line / 2, 8, rows[1]);
        PointRows(padded[2].data(), pcw, ch, line / 2, 8, rows[2]);
        jpeg_write_raw_data(&info, planes, 16);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<uint8_t> jpeg(out, out + size);
    std::free(out);
    return jpeg;
}

void DamageJpeg(std::vector<uint8_t> &jpeg, JpegDamage damage)
{
    if (jpeg.size() < 4) return;
    if (damage == JpegDamage::Truncated) {
        // The headers stay; half of the entropy-coded data and the end of image go.
        size_t scan = jpeg.size() / 2;
        for (size_t i = 2; i + 1 < jpeg.size(); ++i)
            if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) {
                scan = i + (jpeg.size() - i) / 2;
                break;
            }
        jpeg.resize(scan);
    } else if (damage == JpegDamage::BadMarker) {
        // The baseline frame header becomes a lossless one (0xFFC3), which no decoder here takes.
        for (size_t i = 2; i + 1 < jpeg.size(); ++i)
            if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
                jpeg[i + 1] = 0xC3;
                break;
            }
    }
}

} // namespace sim
