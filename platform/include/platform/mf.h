// Test seams of the Media Foundation stand-in.
#pragma once

#include <cstddef>

#include <mfobjects.h>

namespace platform
{

// Row alignment of newly created 2-D buffers in bytes (1 = rows packed, the default).
// Tests raise it to drive the pitch-aware roads of the frame path.
void SetMf2DPitchAlignment(DWORD bytes);
DWORD GetMf2DPitchAlignment();

// A 2-D buffer with an explicit row pitch and Y-plane row count (planeRows >= height), as
// decoders in video memory hand out (for example 1920x1080 NV12 in a texture of 1088 rows with
// pitch 2048: the chroma plane starts after all 1088 rows). pitch 0 uses the default alignment.
HRESULT CreateMf2DBufferWithLayout(DWORD width, DWORD height, DWORD fourcc, DWORD pitch, DWORD planeRows,
                                   IMFMediaBuffer **out);

// Blocks until every work item queued so far (and any item those items queue) has run.
void DrainWorkQueues();

// Number of threads behind the shared platform queues.
size_t WorkQueueThreadCount();

} // namespace platform
