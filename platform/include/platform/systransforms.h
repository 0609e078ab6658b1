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

// Registers the MJPEG decoder once more as a hardware decoder of the given adapter, as a graphics
// driver would; MFTEnum2 with that adapter's LUID finds it. Its class id is
// kHardwareMjpegDecoderClsid.
void RegisterHardwareMjpegDecoder(uint64_t adapterLuid);
// {6F8C3A50-2B1D-4E57-9A0C-53D1B7E4A2C1}
DEFINE_GUID(kHardwareMjpegDecoderClsid, 0x6f8c3a50, 0x2b1d, 0x4e57, 0x9a, 0x0c, 0x53, 0xd1, 0xb7, 0xe4, 0xa2, 0xc1);

} // namespace platform
