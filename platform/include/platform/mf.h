// Test seams of the Media Foundation stand-in.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <mfobjects.h>
#include <mftransform.h>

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

// The platform's transform table, as MFTEnumEx and MFTEnum2 see it. Registrations are process-wide
// and stay until removed.
struct MftRegistration {
    CLSID clsid;
    GUID category;
    UINT32 flags; // MFT_ENUM_FLAG_SYNCMFT, _ASYNCMFT or _HARDWARE
    std::vector<MFT_REGISTER_TYPE_INFO> inputs;
    std::vector<MFT_REGISTER_TYPE_INFO> outputs;
    std::wstring friendlyName;
    uint64_t adapterLuid = 0; // hardware transforms: the adapter they run on
    std::function<HRESULT(REFIID riid, void **ppv)> create;
};
void RegisterMft(const MftRegistration &registration);
void UnregisterMft(REFCLSID clsid);
void ClearMfts();

} // namespace platform
