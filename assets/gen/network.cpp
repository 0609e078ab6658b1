// Stand-in weights and network descriptions.
#include "assetgen.h"

#include <cstring>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace assetgen
{
namespace
{

// Little-endian: low byte first.
void Put32(Bytes &out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Without an "idx:" prefix the index stays 0.
struct Input {
    int index = 0;
    unsigned shape[3] = {}; // height, width, channels
};

std::vector<Input> ParseNet(const std::string &net)
{
    std::vector<Input> inputs;
    std::stringstream list(net);
    std::string item;
    // Items are comma-separated; "0:160x256x3,1:160x256x1" gives two inputs with indices 0 and 1.
    while (std::getline(list, item, ',')) {
        Input in;
        const auto colon = item.find(':');
        if (colon != std::string::npos) {
            in.index = std::stoi(item.substr(0, colon));
            item = item.substr(colon + 1);
        }
        // sscanf needs all three numbers; text after the third is not checked.
        if (std::sscanf(item.c_str(), "%ux%ux%u", &in.shape[0], &in.shape[1], &in.shape[2]) != 3)
            throw std::runtime_error("bad network input \"" + item + "\"");
        inputs.push_back(in);
    }
    // An empty string yields no items and so ends here.
    if (inputs.empty()) throw std::runtime_error("network without inputs");
    return inputs;
}

std::string Line(const std::string &key, const std::string &value)
{
    // Lines end in CR LF, and every size counted in MakeCfg includes both bytes.
    return key + " = " + value + "\r\n";
}

std::string Pads(unsigned pad)
{
    const std::string p = std::to_string(pad);
    return Line("data_format", "0") + Line("top_pad", p) + Line("bottom_pad", p) + Line("left_pad", p) +
           Line("right_pad", p);
}

// Depthwise sections leave out the filter count; every other key matches the plain convolution.
std::string Convolution(unsigned index, int input, bool depthwise)
{
    std::string s = depthwise ? "[depthwise_conv]\r\n" : "[convolutional]\r\n";
    s += Line("layer_index", std::to_string(index)) + Line("input_layer_index", std::to_string(input));
    if (!depthwise) s += Line("filters", "16");
    s += Line("size", "3") + Line("stride", "1") + Line("pad", "1") + Line("pad_method", "0") + Line("dilation", "1") +
         Line("batch_normalize", "1") + Line("epsilon", "0.001") + Line("use_bias", "0") + Line("activation", "relu") +
         Pads(1);
    return s;
}

std::string Relu(unsigned index, int input)
{
    return "[relu]\r\n" + Line("layer_index", std::to_string(index)) +
           Line("input_layer_index", std::to_string(input)) + Pads(0);
}

std::string Upsample(unsigned index, int input)
{
    return "[upsample]\r\n" + Line("layer_index", std::to_string(index)) +
           Line("input_layer_index", std::to_string(input)) + Line("upsample_factor_h", "2") +
           Line("upsample_factor_w", "2") + Line("interpolation", "nearest") + Line("align_corners", "0") + Pads(0);
}

std::string Concat(const std::vector<Input> &inputs)
{
    // The concat is always layer 0 and reads the parsed input indices, in order, along axis 2.
    std::string s = "[concat]\r\n" + Line("layer_index", "0");
    for (size_t i = 0; i < inputs.size(); ++i)
        s += Line("input_layer_index" + std::to_string(i), std::to_string(inputs[i].index));
    return s + Line("nconcat", std::to_string(inputs.size())) + Line("axis", "2");
}

std::string NetSection(const std::vector<Input> &inputs)
{
    std::string s = "[net]\r\n";
    // One input uses height, width and channels keys; several use num_input and per-input idx and
    // shape keys, with no pad lines.
    if (inputs.size() == 1) {
        return s + Line("height", std::to_string(inputs[0].shape[0])) +
               Line("width", std::to_string(inputs[0].shape[1])) +
               Line("channels", std::to_string(inputs[0].shape[2])) + Pads(0);
    }
    s += Line("num_input", std::to_string(inputs.size()));
    for (size_t n = 0; n < inputs.size(); ++n) {
        const std::string p = "input" + std::to_string(n);
        s += Line(p + "_idx", std::to_string(inputs[n].index)) + Line(p + "_shapelen", "3");
        for (int d = 0; d < 3; ++d)
            s += Line(p + "_shape_" + std::to_string(d), std::to_string(inputs[n].shape[d]));
    }
    return s;
}

} // namespace

Bytes MakeWeights(uint64_t size, uint32_t seed)
{
    if (size < 20 || (size - 20) % 4 != 0)
        throw std::runtime_error("weights size " + std::to_string(size) + " is not 20 + 4 * values");
    Bytes out;
    out.reserve(size);
    Put32(out, 0);
    Put32(out, 2);
    Put32(out, 0);
    // The image count is a 64-bit field, written as this low word and the zero high word that
    // follows.
    Put32(out, 320000); // images seen, 64-bit
    Put32(out, 0);
    // Seeded once, so a given seed always gives the same values.
    uint32_t state = seed * 2654435761u + 1;
    // Each round adds four bytes and the check above makes size - 20 a multiple of four, so the
    // loop stops exactly at size.
    while (out.size() < size) {
        state = state * 1664525u + 1013904223u;
        // The top 24 bits scaled to [0, 1), shifted down by a half and scaled by a quarter, give
        // values in [-0.125, 0.125).
        const float value = (static_cast<float>(state >> 8) / 16777216.0f - 0.5f) * 0.25f;
        uint32_t bits;
        // The float's bit pattern is copied unchanged and written as one 32-bit word.
        std::memcpy(&bits, &value, sizeof(bits));
        Put32(out, bits);
    }
    return out;
}

Bytes MakeCfg(uint64_t size, unsigned sections, const std::string &net, bool upsample)
{
    if (sections < 2) throw std::runtime_error("a network needs [net] and at least one layer");
    const std::vector<Input> inputs = ParseNet(net);
    // [net] is one of the sections; the rest are layers.
    const unsigned layers = sections - 1;
    // With one input, layer 0 reads -1, the net input itself; with several, layer 0 is their
    // concat.
    const int firstInput = inputs.size() == 1 ? -1 : 0;

    // Each layer starts as the smallest section of its place; convolutions replace relus while the size allows.
    enum Kind { kConcat, kUpsample, kRelu, kConv, kDepthwise };
    std::vector<Kind> kinds(layers, kRelu);
    if (inputs.size() > 1) kinds[0] = kConcat;
    // Starting at 1 keeps the concat in place; upsamples land at layers 9, 19, 29 and so on.
    for (unsigned i = 1; upsample && i < layers; ++i)
        if (i % 10 == 9) kinds[i] = kUpsample;
    auto text = [&](unsigned i) {
        // Every later layer reads the one before it.
        const int input = i == 0 ? firstInput : static_cast<int>(i) - 1;
        switch (kinds[i]) {
        case kConcat:
            return Concat(inputs);
        case kUpsample:
            return Upsample(i, input);
        case kConv:
            return Convolution(i, input, false);
        case kDepthwise:
            return Convolution(i, input, true);
        default:
            return Relu(i, input);
        }
    };
    const std::string head = "# Camlumen stand-in network description, made at build time; not the real network\r\n";
    // Sized from the real section text, so the count matches the output built below.
    uint64_t total = head.size() + NetSection(inputs).size();
    for (unsigned i = 0; i < layers; ++i)
        total += text(i).size();
    // A remainder of 1 or 2 bytes cannot be filled, since the shortest padding line is 3 bytes.
    auto fits = [&](uint64_t t) { return t == size || t + 3 <= size; }; // padding lines are at least "#\r\n"
    if (!fits(total))
        throw std::runtime_error("network of " + std::to_string(sections) + " sections does not fit in " +
                                 std::to_string(size) + " bytes");
    // Greedy from the front: each relu becomes a convolution (even index) or depthwise convolution
    // (odd) and is kept only if the total still fits, so earlier layers grow first.
    for (unsigned i = 0; i < layers; ++i) {
        if (kinds[i] != kRelu) continue;
        const uint64_t before = text(i).size();
        kinds[i] = i % 2 == 0 ? kConv : kDepthwise;
        const uint64_t grown = total - before + text(i).size();
        if (fits(grown))
            total = grown;
        else
            kinds[i] = kRelu;
    }

    std::string out = head + NetSection(inputs);
    for (unsigned i = 0; i < layers; ++i)
        out += text(i);
    // fits has left rest either 0 or at least 3.
    uint64_t rest = size - out.size();
    while (rest > 0) {
        uint64_t length = rest < 80 ? rest : 80;
        // Never leave 1 or 2 bytes: with rest 82 a full line would leave 2, so this line takes 79
        // and a 3-byte "#\r\n" follows.
        if (rest - length == 1 || rest - length == 2) length = rest - 3;
        // The "#" and CR LF take 3 of each line's length bytes.
        out += "#" + std::string(length - 3, '-') + "\r\n";
        rest -= length;
    }
    return Bytes(out.begin(), out.end());
}

} // namespace assetgen
