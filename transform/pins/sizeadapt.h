// Size adaptation: frames of a larger output type made from the input frame (the input picture
// in a grey frame, an input that already holds the larger picture, a 12 MP test frame).
#pragma once

#include <mutex>

#include "pins/samplerecreate.h"

class YUVFileReader;
class CFrameBufferPool;

// Which adaptation the frame step takes for a pair of sizes; None when the pair has none or
// its switch is off.
enum class SizeAdaptation { None, Expand, TwelveMP, Resolution };
struct CSizeSwitches {
    UINT32 expandTo1080p = 0;
    UINT32 offer12MP = 0;
    UINT32 superResolution = 0;
};
SizeAdaptation ChooseSizeAdaptation(UINT32 inW, UINT32 inH, UINT32 outW, UINT32 outH, const CSizeSwitches &switches);

// Enlarges a frame by padding: the picture keeps its size at the origin and the rest of the
// `outFormat` frame (NV12 or YUY2) is grey.
// New memory buffers come from `pPool` when given (2-D inputs get 2-D buffers of their own).
HRESULT ExpandSampleByResolution(SampleSlot &slot, UINT32 inW, UINT32 inH, UINT32 outW, UINT32 outH,
                                 VideoFormatCode outFormat, CFrameBufferPool *pPool = nullptr);
// The input buffer already holds an output-size picture; a shorter input is refused.
HRESULT RecreateSampleByResolution(SampleSlot &slot, UINT32 inW, UINT32 inH, UINT32 outW, UINT32 outH,
                                   VideoFormatCode outFormat, CFrameBufferPool *pPool = nullptr);

// The pin's test-frame reader and the lock that keeps its reads apart.
struct CTestFrameSource {
    YUVFileReader *pReader = nullptr;
    std::mutex *pLock = nullptr;
};
// A 4000 x 3000 frame whose picture is frame n of the test file (n from the trace record).
HRESULT RecreateSampleFor12MP(SampleSlot &slot, UINT32 width, UINT32 height, VideoFormatCode outFormat,
                              const CTestFrameSource &source, CFrameBufferPool *pPool = nullptr);

// The expansion without the grey fill (an NV12 input copied as one block); not on the frame path.
HRESULT ExpandSampleByResolutionForAIDeblur(SampleSlot &slot, UINT32 inW, UINT32 inH, UINT32 outW, UINT32 outH,
                                            VideoFormatCode outFormat);

// Runs the chosen adaptation; S_FALSE when none applies.
HRESULT AdaptSampleSize(SampleSlot &slot, UINT32 inW, UINT32 inH, UINT32 outW, UINT32 outH, VideoFormatCode outFormat,
                        const CSizeSwitches &switches, const CTestFrameSource &source,
                        CFrameBufferPool *pPool = nullptr);
