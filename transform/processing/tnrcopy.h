// Copying a noise-reduction parameter record out of the denoise engine's larger record.
#pragma once

#include <cstdint>

#include "processing/pixelhelpers.h"

// The engine's record: the parameters first, then the 8-bit level and its region.
struct TnrParamsSource {
    TnrParams params;
    uint8_t level;
    TnrRegion region;
};

// Copies the parameters; at level 8 the region fields come from the source's region instead.
void CopyTnrParams(TnrParams *dst, const TnrParamsSource *src);
