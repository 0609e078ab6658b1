// Stand-in data for the resource packs, made at build time when the real data files are not given.
// Every generator returns exactly the requested number of bytes or throws std::runtime_error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace assetgen
{

using Bytes = std::vector<uint8_t>;

// Weights: the 20-byte header (0, 2, 0, images seen 320000) and (size - 20) / 4 float values.
Bytes MakeWeights(uint64_t size, uint32_t seed);

// Network description text. 'net' is "HxWxC" for one input or "idx:HxWxC,idx:HxWxC,..." for several.
Bytes MakeCfg(uint64_t size, unsigned sections, const std::string &net, bool upsample);

// An IR v11 graph and its constants blob; 'input' is "1,3,160,256" or "?,3,?,?"; with 'depthToSpace' the
// graph upscales by two depth-to-space stages.
struct IrPair {
    Bytes xml;
    Bytes bin;
};
IrPair MakeIr(uint64_t xmlSize, uint64_t binSize, const std::string &graphName, unsigned layers,
              const std::string &input, bool depthToSpace);

// An MPEG-1 system stream of 2048-byte packs: one video stream (grey I picture, then P pictures) and one
// silent MPEG-1 Layer II audio stream, padded to the size with padding packets.
Bytes MakeMpeg(uint64_t size, unsigned width, unsigned height, unsigned pictures);

} // namespace assetgen
