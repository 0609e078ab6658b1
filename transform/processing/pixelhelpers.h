// Free functions over raw NV12, YUY2 and Y8 frame bytes, JPEG stream checks, region rescaling and
// the noise-reduction parameter presets. No state, no locks, no allocation; buffers are the
// caller's. Sizes are in pixels; NV12 and Y8 rows are packed to the width, YUY2 rows to twice it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "processing/roicontroldata.h"

// Copies a width x height YUY2 picture into the top-left corner of a frame dstWidth pixels wide;
// the rest of each destination row is left alone. Refuses (false, nothing copied) a destination
// narrower than the picture; a height of 0 or less copies nothing.
bool CopyYUY2Image(const uint8_t *src, int width, int height, uint8_t *dst, int dstWidth);

void FillNV12Black(uint8_t *buf, int width, int height);
void FillNV12Grey(uint8_t *buf, int width, int height);
void FillNV12White(uint8_t *buf, int width, int height);
void FillYUY2Black(uint8_t *buf, int width, int height);
void FillYUY2Grey(uint8_t *buf, int width, int height);
// Sets the chroma byte of each pixel of each row (rows stride bytes apart) to 128; returns 0.
int SetYUY2Grey(uint8_t *buf, int stride, int width, int height);

// Copies a packed NV12 frame into rows of dstPitch bytes; the destination's chroma plane starts
// after dstPlaneRows luma rows.
void CopyNV12ToPitchedBuffer(const uint8_t *src, int width, int height, uint8_t *dst, int dstPitch, int dstPlaneRows);
// A grey YUY2 picture from Y8: false when dstCapacity is below 2 x W x H.
bool Y8ToYUY2(const uint8_t *src, int width, int height, size_t dstCapacity, uint8_t *dst, size_t *outLength);
// Scales the chroma of a YUY2 picture towards 128 by gainPercent1 where luma > lumaThreshold1,
// else by gainPercent2 where luma > lumaThreshold2. False when dstCapacity is below 2 x W x H.
bool AdjustYUY2ChromaByLuma(const uint8_t *src, int width, int height, size_t dstCapacity, uint8_t *dst,
                            size_t *outLength, int lumaThreshold1, int lumaThreshold2, int gainPercent1,
                            int gainPercent2);

int ClampToByte(int x);
// BT.601 without head- or foot-room; only the low byte of each input is used.
void RgbToYuv(int r, int g, int b, uint8_t *outY, uint8_t *outU, uint8_t *outV);

void MirrorFlip_YUY2();
void MirrorFlip_NV12();

// A calibration pattern: background, red cross and centre square, optional green grid and blue
// edge ticks. Strides of 0 or less mean the width; the chroma plane follows height luma rows.
// False, with the broken condition logged and nothing drawn, for a null buffer or sizes that
// are not positive and even.
bool DrawNV12TestPattern(uint8_t *nv12, int width, int height, int yStride, int uvStride, int crossThickness,
                         uint8_t backgroundLuma, bool drawGrid, int gridStep, bool drawTicks, int tickSpacing,
                         int tickLength);

// True for a baseline JFIF stream: SOI, JFIF APP0, DQT, SOF0, DHT, DRI, SOS, entropy data, EOI.
bool CheckJpegHeader(const uint8_t *data, size_t length);
// The restart interval of the first DRI segment before the first SOS.
bool FindJpegRestartInterval(const uint8_t *data, size_t length, uint16_t *outInterval);
// True when an EOI marker starts within the last 4,096 bytes.
bool HasJpegEndMarker(const uint8_t *data, size_t length);

// The region rescaled from one frame size to another, with the top-edge rule of two modules.
RoiControlData ConvertRegion(int srcWidth, int srcHeight, int dstWidth, int dstHeight, const RoiControlData &region,
                             uint16_t vid, uint16_t pid);

// Noise-reduction parameters, in the order the denoise engine takes them.
struct TnrParams {
    int32_t reserved; // not written by the presets
    int32_t lead[4];
    double real0;
    int32_t group1[5];
    double real1;
    int32_t group2[3];
    double pair1[2];
    int32_t group3[5]; // group3[3]: the current noise-reduction level
    double pair2[2];
    int32_t tail[15]; // tail[10..14]: the region fields
};

// The noise-reduction region: a switch, a value, two ranges and a last word.
struct TnrRegion {
    int32_t enable;
    int32_t value;
    int32_t firstStart;
    int32_t firstEnd;
    int32_t secondStart;
    int32_t secondEnd;
    int32_t last;
};

// Presets 1 to 7; `level` is the transform's current noise-reduction level.
void InitTnrParamsPreset1(TnrParams *params, int32_t level);
void InitTnrParamsPreset2(TnrParams *params, int32_t level);
void InitTnrParamsPreset3(TnrParams *params, int32_t level);
void InitTnrParamsPreset4(TnrParams *params, int32_t level);
void InitTnrParamsPreset5(TnrParams *params, int32_t level);
void InitTnrParamsPreset6(TnrParams *params, int32_t level);
void InitTnrParamsPreset7(TnrParams *params, int32_t level);

// Fills the region with the preset values the noise reducer starts from.
void InitTnrRegionDefaults(TnrRegion *region);
// Both ranges non-empty (end above start).
bool IsTnrRegionValid(const TnrRegion &region);
