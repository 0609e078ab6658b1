// Checks of the packs' data formats: weights, network descriptions, IR graphs and the clip.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace packcheck
{

using Span = std::span<const uint8_t>;

testing::AssertionResult IsWeights(Span data, uint64_t values);

struct CfgInput {
    int index; // 0 for the single-input form
    unsigned height, width, channels;
};
// CR LF text, "[net]" first, 'sections' sections, and the [net] inputs as given.
testing::AssertionResult IsNetwork(Span data, unsigned sections, const std::vector<CfgInput> &inputs);

struct IrExpect {
    std::string name;
    unsigned layers;
    std::string inputShape; // Parameter shape, "?" for a dynamic dimension; empty: channels only
    unsigned channels;
    unsigned depthToSpace; // DepthToSpace layers
};
// IR v11 XML whose constants all lie in 'bin' and end exactly at its end.
testing::AssertionResult IsIrGraph(Span xml, Span bin, const IrExpect &expect);

struct ClipInfo {
    unsigned width = 0, height = 0, rateCode = 0, pictures = 0;
    unsigned videoStreams = 0, audioStreams = 0;
};
// Walks an MPEG-1 system stream pack by pack to its end code; the error text names the offset.
testing::AssertionResult ReadClip(Span data, ClipInfo &info);

} // namespace packcheck
