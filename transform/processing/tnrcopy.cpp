/*
 * Copies the record whole; at level 8, tail[10] to tail[14] then take secondEnd, secondStart,
 * firstStart, firstEnd and value.
 */
#include "processing/tnrcopy.h"

void CopyTnrParams(TnrParams *dst, const TnrParamsSource *src)
{
    if (!dst || !src) return;
    *dst = src->params;
    if (src->level != 8) return;
    int32_t *last = dst->tail + 10;
    last[0] = src->region.secondEnd;
    last[1] = src->region.secondStart;
    last[2] = src->region.firstStart;
    last[3] = src->region.firstEnd;
    last[4] = src->region.value;
}
