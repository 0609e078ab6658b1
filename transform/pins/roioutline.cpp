/*
 * Draws a rectangle outline with fixed colour values straight into the bytes of one raw frame,
 * picking NV12 or YUY2 from the buffer length. Every write goes through Canvas, which drops pixels
 * outside the frame and bytes beyond the buffer, so a box partly off the picture is clipped rather
 * than rejected.
 */
#include "pins/roioutline.h"

namespace
{

// One frame's planes with bounds: a write outside the frame or the bytes present is skipped.
struct Canvas {
    BYTE *data;
    uint64_t length;
    int64_t width, height;

    void Put(uint64_t offset, BYTE value) const
    {
        if (offset < length) data[offset] = value;
    }
    bool RowInside(int64_t row) const { return row >= 0 && row < height; }
    bool ColumnInside(int64_t column) const { return column >= 0 && column < width; }
};

constexpr BYTE kYuy2Luma = 76, kYuy2U = 84, kYuy2V = 255;
constexpr BYTE kNv12Luma = 128, kNv12U = 0, kNv12V = 255;

void Yuy2Pixel(const Canvas &c, uint64_t stride, int64_t row, int64_t column)
{
    if (!c.RowInside(row) || !c.ColumnInside(column)) return;
    const uint64_t line = uint64_t(row) * stride;
    // Each four-byte YUY2 group holds two pixels as luma, U, luma, V: column 5 has its luma at
    // byte 10 and shares U at 9 and V at 11 with column 4.
    const uint64_t group = uint64_t(column / 2) * 4;
    c.Put(line + uint64_t(column) * 2, kYuy2Luma);
    c.Put(line + group + 1, kYuy2U);
    c.Put(line + group + 3, kYuy2V);
}

void DrawYuy2(const Canvas &c, uint64_t stride, const RoiControlData &b)
{
    // Horizontal edges are two rows thick: top, top + 1, bottom - 1 and bottom.
    for (int64_t row : {int64_t(b.top), int64_t(b.top) + 1, int64_t(b.bottom) - 1, int64_t(b.bottom)})
        for (int64_t column = b.left; column < b.right; ++column)
            Yuy2Pixel(c, stride, row, column);
    for (int64_t row = b.top; row < b.bottom; ++row) {
        for (int64_t edge : {int64_t(b.left), int64_t(b.right)}) {
            // Both pixels of the two-pixel group that holds the edge column.
            Yuy2Pixel(c, stride, row, edge & ~int64_t(1));
            Yuy2Pixel(c, stride, row, edge | 1);
        }
    }
}

void Nv12Chroma(const Canvas &c, int64_t chromaRow, int64_t column)
{
    if (!c.RowInside(chromaRow * 2) || !c.ColumnInside(column)) return;
    const uint64_t plane = uint64_t(c.width) * uint64_t(c.height);
    // The chroma plane follows the width x height luma bytes with one interleaved row per two luma
    // rows and width as its stride; even bytes get U, odd bytes V.
    c.Put(plane + uint64_t(chromaRow) * uint64_t(c.width) + uint64_t(column), (column & 1) ? kNv12V : kNv12U);
}

void Nv12Luma(const Canvas &c, int64_t row, int64_t column)
{
    if (!c.RowInside(row) || !c.ColumnInside(column)) return;
    c.Put(uint64_t(row) * uint64_t(c.width) + uint64_t(column), kNv12Luma);
}

void DrawNv12(const Canvas &c, const RoiControlData &b)
{
    for (int64_t column = b.left; column < b.right; ++column) {
        for (int64_t row : {int64_t(b.top), int64_t(b.bottom)}) {
            Nv12Luma(c, row, column);
            Nv12Chroma(c, row / 2, column);
        }
    }
    for (int64_t row = b.top; row < b.bottom; ++row) {
        for (int64_t edge : {int64_t(b.left), int64_t(b.right)}) {
            Nv12Luma(c, row, edge);
            // The chroma pair that holds the edge column.
            Nv12Chroma(c, row / 2, edge & ~int64_t(1));
            Nv12Chroma(c, row / 2, edge | 1);
        }
    }
}

} // namespace

void DrawRoiOutline(BYTE *data, DWORD length, UINT32 width, UINT32 height, UINT32 yuy2Stride, const RoiControlData &box)
{
    if (!data || width == 0 || height == 0) return;
    if (box.bottom >= height || box.right >= width) return;
    const Canvas canvas{data, length, width, height};
    // A YUY2 frame needs 2 bytes per pixel, so a shorter buffer is taken as NV12; NV12 uses width
    // as its stride and yuy2Stride is then ignored.
    if (uint64_t(length) < uint64_t(width) * height * 2)
        DrawNv12(canvas, box);
    else
        DrawYuy2(canvas, yuy2Stride, box);
}
