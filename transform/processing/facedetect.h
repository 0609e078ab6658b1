// Face detection on one frame through the platform's face detector (grey software bitmaps): the
// face rectangles come back in the frame's own pixels. Big frames are shrunk to an 800-pixel-wide
// copy first, which keeps detection cheap, and the boxes are scaled back up.
#pragma once

#include <vector>

#include <winrt/Windows.Media.FaceAnalysis.h>
#include <windows.h>

#include "processing/roicontroldata.h"

using winrt::Windows::Media::FaceAnalysis::FaceDetector;

// YUY2 frame: empties `faces` and refills it under g_RoiStateLock. FALSE, faces untouched, for a
// frame shorter than width x height x 2 or a zero size; platform failures raise hresult_error, as
// does a frame so much wider than tall that its cut-down picture would have no rows (more than
// 800 times as wide as tall: it is not examined, faces untouched).
BOOL winrt_FaceDetect(FaceDetector detector, const BYTE *frame, UINT32 frameLength, UINT32 width, UINT32 height,
                      std::vector<RECT> &faces);
// The same for an NV12 frame (width x height x 3 / 2 bytes).
BOOL winrt_FaceDetect_NV12(FaceDetector detector, const BYTE *frame, UINT32 frameLength, UINT32 width, UINT32 height,
                           std::vector<RECT> &faces);
// The single-face form: the last face found is written to roi (without a lock); no face leaves it.
BOOL winrt_FaceDetect(FaceDetector detector, const BYTE *frame, UINT32 frameLength, UINT32 width, UINT32 height,
                      ROICoordinate &roi);
// width x height x 2 bytes of YUY2 from a packed NV12 frame (even sizes).
void ConvertNV12ToYUY2(const BYTE *src, BYTE *dst, UINT32 width, UINT32 height);
