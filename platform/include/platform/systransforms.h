// Test and host seams of the system transforms (MJPEG decoder, video processor, colour
// converter, sample copier).
#pragma once

#include <cstdint>

#include <mftransform.h>

namespace platform
{

// Adds the system transforms to the transform table (they are there from the start; call this
// again after ClearMfts). Adding twice lists them twice.
void RegisterSystemTransforms();

// Registers an MJPEG decoder as a hardware decoder of the given adapter, as a graphics driver
// would; MFTEnum2 with that adapter's LUID finds it. Unlike the software one it is asynchronous
// (MF_TRANSFORM_ASYNC, events through IMFMediaEventGenerator, locked until
// MF_TRANSFORM_ASYNC_UNLOCK is set), gives NV12 or YUY2 only and provides its output samples:
// texture buffers (IMFDXGIBuffer) with rows padded to 256 bytes and planes to 16 rows. Its class
// id is kHardwareMjpegDecoderClsid.
void RegisterHardwareMjpegDecoder(uint64_t adapterLuid);
// {6F8C3A50-2B1D-4E57-9A0C-53D1B7E4A2C1}
DEFINE_GUID(kHardwareMjpegDecoderClsid, 0x6f8c3a50, 0x2b1d, 0x4e57, 0x9a, 0x0c, 0x53, 0xd1, 0xb7, 0xe4, 0xa2, 0xc1);

} // namespace platform
