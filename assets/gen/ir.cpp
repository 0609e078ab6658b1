// Stand-in IR v11 graphs: Parameter, an optional depth-to-space upscaler, a chain of constant additions and a
// last addition of the mean of one large constant that fills the rest of the blob, so the blob ends exactly at
// the end of its last constant.
#include "assetgen.h"

#include <sstream>
#include <stdexcept>
#include <vector>

namespace assetgen
{
namespace
{

using Dims = std::vector<long long>; // -1 is a dynamic dimension

// An empty dims vector is written as a self-closing port, which is how the scalar mean output
// appears.
struct Port {
    std::string precision;
    Dims dims;
};

// Layer ids are positions in the graph, and ports are numbered across inputs then outputs, so a
// layer with two inputs has its first output at port 2.
struct Layer {
    std::string type;
    std::string data; // attributes of <data>, empty for none
    std::vector<Port> inputs;
    std::vector<Port> outputs;
};

// Port numbers here are already in the numbering Xml writes, not indices into the inputs or
// outputs lists.
struct Edge {
    size_t from, fromPort, to, toPort;
};

std::string PortXml(size_t id, const Port &port)
{
    std::string s = "<port id=\"" + std::to_string(id) + "\" precision=\"" + port.precision + "\"";
    if (port.dims.empty()) return s + " />";
    s += ">";
    for (long long d : port.dims)
        s += "<dim>" + std::to_string(d) + "</dim>";
    return s + "</port>";
}

class Graph
{
  public:
    size_t Add(Layer layer)
    {
        m_layers.push_back(std::move(layer));
        return m_layers.size() - 1;
    }
    // Connects output 'port' of 'from' to input 'input' of 'to'.
    void Connect(size_t from, size_t port, size_t to, size_t input)
    {
        // The from-port is offset by the source layer's input count to match Xml's numbering, so
        // 'from' must already be added with its final inputs; for an Add, output 0 becomes port 2.
        m_edges.push_back({from, m_layers[from].inputs.size() + port, to, input});
    }
    // Only the first output is ever read; every layer built here has at most one.
    const Port &Out(size_t layer) const { return m_layers[layer].outputs[0]; }
    size_t Count() const { return m_layers.size(); }

    // 'padding' goes just before the closing tag, so rendering twice with different padding
    // changes the length by exactly the padding's length.
    std::string Xml(const std::string &name, const std::string &padding) const
    {
        std::string s = "<?xml version=\"1.0\"?>\n"
                        "<!-- Camlumen stand-in graph, made at build time; not the real network -->\n"
                        "<net name=\"" +
                        name + "\" version=\"11\">\n\t<layers>\n";
        for (size_t i = 0; i < m_layers.size(); ++i) {
            const Layer &l = m_layers[i];
            // Names join type and id, which keeps them unique because ids are.
            s += "\t\t<layer id=\"" + std::to_string(i) + "\" name=\"" + l.type + "_" + std::to_string(i) +
                 "\" type=\"" + l.type + "\" version=\"opset1\">";
            if (!l.data.empty()) s += "<data " + l.data + " />";
            // One counter for both lists: output port numbers continue from the last input port.
            size_t port = 0;
            if (!l.inputs.empty()) {
                s += "<input>";
                for (const Port &p : l.inputs)
                    s += PortXml(port++, p);
                s += "</input>";
            }
            if (!l.outputs.empty()) {
                s += "<output>";
                for (const Port &p : l.outputs)
                    s += PortXml(port++, p);
                s += "</output>";
            }
            s += "</layer>\n";
        }
        s += "\t</layers>\n\t<edges>\n";
        for (const Edge &e : m_edges)
            s += "\t\t<edge from-layer=\"" + std::to_string(e.from) + "\" from-port=\"" + std::to_string(e.fromPort) +
                 "\" to-layer=\"" + std::to_string(e.to) + "\" to-port=\"" + std::to_string(e.toPort) + "\" />\n";
        return s + "\t</edges>\n\t<rt_info />\n" + padding + "</net>\n";
    }

  private:
    std::vector<Layer> m_layers;
    std::vector<Edge> m_edges;
};

// Any negative dimension prints as "?", so {1,3,-1,-1} gives "1,3,?,?".
std::string ShapeText(const Dims &dims)
{
    std::string s;
    for (size_t i = 0; i < dims.size(); ++i)
        s += (i ? "," : "") + (dims[i] < 0 ? std::string("?") : std::to_string(dims[i]));
    return s;
}

Dims ParseShape(const std::string &text)
{
    Dims dims;
    std::stringstream list(text);
    std::string item;
    while (std::getline(list, item, ','))
        dims.push_back(item == "?" ? -1 : std::stoll(item));
    if (dims.size() != 4) throw std::runtime_error("graph input \"" + text + "\" is not N,C,H,W");
    return dims;
}

// Little-endian: the low byte is written first.
void Put(Bytes &blob, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        blob.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

} // namespace

IrPair MakeIr(uint64_t xmlSize, uint64_t binSize, const std::string &graphName, unsigned layers,
              const std::string &input, bool depthToSpace)
{
    const Dims inputDims = ParseShape(input);
    // The fixed layers are Parameter, the axes and large constants, Convert, ReduceMean, the final
    // Add and Result; depth-to-space adds its repeats constant, Tile and two DepthToSpace.
    const unsigned fixed = 7 + (depthToSpace ? 4 : 0);
    if (layers < fixed)
        throw std::runtime_error("a stand-in graph needs at least " + std::to_string(fixed) + " layers");
    // Each block is a constant, a Convert and an Add; the leftover zero to two layers become
    // Relus. For 20 layers without depth-to-space, 13 remain: four blocks and one Relu.
    const unsigned blocks = (layers - fixed) / 3, relus = (layers - fixed) % 3;

    Graph g;
    IrPair out;
    Bytes &blob = out.bin;
    auto constant = [&](const char *type, const char *precision, const Dims &dims, uint64_t bytes) {
        // The offset is the blob's current end, so each constant's bytes must be appended right
        // after it is added and before the next constant.
        const uint64_t offset = blob.size();
        return g.Add({"Const",
                      "element_type=\"" + std::string(type) + "\" shape=\"" + ShapeText(dims) + "\" offset=\"" +
                          std::to_string(offset) + "\" size=\"" + std::to_string(bytes) + "\"",
                      {},
                      {{precision, dims}}});
    };
    auto binary = [&](const std::string &type, const std::string &data, size_t a, size_t b, const Dims &result) {
        const size_t id = g.Add({type, data, {g.Out(a), g.Out(b)}, {{"FP32", result}}});
        g.Connect(a, 0, id, 0);
        g.Connect(b, 0, id, 1);
        return id;
    };
    auto unary = [&](const std::string &type, const std::string &data, size_t a, const Port &result) {
        const size_t id = g.Add({type, data, {g.Out(a)}, {result}});
        g.Connect(a, 0, id, 0);
        return id;
    };

    size_t x =
        g.Add({"Parameter", "shape=\"" + ShapeText(inputDims) + "\" element_type=\"f32\"", {}, {{"FP32", inputDims}}});
    Dims dims = inputDims;
    if (depthToSpace) {
        const size_t repeats = constant("i64", "I64", {4}, 32);
        for (uint64_t r : {1, 16, 1, 1})
            Put(blob, r, 8);
        Dims tiled = dims;
        // Channels are tiled 16 times and each stage divides them by 4 and doubles height and
        // width, so 1,3,160,256 becomes 1,48,160,256, then 1,12,320,512, then 1,3,640,1024.
        tiled[1] *= 16;
        x = binary("Tile", "", x, repeats, tiled);
        dims = tiled;
        for (int stage = 0; stage < 2; ++stage) {
            dims[1] /= 4;
            for (int d = 2; d < 4; ++d)
                dims[d] = dims[d] < 0 ? -1 : dims[d] * 2;
            x = unary("DepthToSpace", "block_size=\"2\" mode=\"depth_first\"", x, {"FP32", dims});
        }
    }
    // A single zero axis: ReduceMean averages the large 1-D constant along its only dimension.
    const size_t axes = constant("i64", "I64", {1}, 8);
    Put(blob, 0, 8);
    for (unsigned b = 0; b < blocks; ++b) {
        const size_t c = constant("f16", "FP16", {1, dims[1], 1, 1}, 2ull * dims[1]);
        blob.resize(blob.size() + 2ull * dims[1], 0); // adds zero: the chain passes the picture through
        const size_t f = unary("Convert", "destination_type=\"f32\"", c, {"FP32", {1, dims[1], 1, 1}});
        x = binary("Add", "auto_broadcast=\"numpy\"", x, f, dims);
    }
    for (unsigned r = 0; r < relus; ++r)
        x = unary("Relu", "", x, {"FP32", dims});
    // At least one half must remain for the large constant, and the remainder must be even so its
    // halves end exactly at binSize.
    if (binSize < blob.size() + 2 || (binSize - blob.size()) % 2 != 0)
        throw std::runtime_error("constants blob of " + std::to_string(binSize) + " bytes cannot hold the graph");
    const long long count = static_cast<long long>((binSize - blob.size()) / 2);
    const size_t big = constant("f16", "FP16", {count}, binSize - blob.size());
    // Fixed seed, so the same arguments always yield the same blob.
    uint32_t state = 12345;
    while (blob.size() < binSize) {
        state = state * 1664525u + 1013904223u;
        // small finite halves: exponents 8..15, either sign
        Put(blob, (state >> 31) << 15 | (8 + (state >> 20 & 7)) << 10 | (state >> 8 & 0x3FF), 2);
    }
    const size_t wide = unary("Convert", "destination_type=\"f32\"", big, {"FP32", {count}});
    // keep_dims false with an empty result shape makes the mean a scalar, which numpy broadcasting
    // then adds to every element of the picture.
    const size_t mean = binary("ReduceMean", "keep_dims=\"false\"", wide, axes, {});
    x = binary("Add", "auto_broadcast=\"numpy\"", x, mean, dims);
    const size_t result = g.Add({"Result", "", {g.Out(x)}, {}});
    g.Connect(x, 0, result, 0);
    // Catches any mismatch between the layer arithmetic above and the layers actually added.
    if (g.Count() != layers)
        throw std::runtime_error("graph has " + std::to_string(g.Count()) + " layers, expected " +
                                 std::to_string(layers));

    // Rendered once without padding only to measure it.
    std::string xml = g.Xml(graphName, "");
    if (xml.size() > xmlSize)
        throw std::runtime_error("graph of " + std::to_string(layers) + " layers needs " + std::to_string(xml.size()) +
                                 " bytes, more than " + std::to_string(xmlSize));
    const uint64_t rest = xmlSize - xml.size();
    // The comment form costs 11 bytes of markup ("\t<!-- " and " -->\n") plus rest - 11 dots, so
    // rest = 20 gives nine dots; below 11, plain newlines fill the gap.
    const std::string padding =
        rest < 11 ? std::string(rest, '\n') : "\t<!-- " + std::string(rest - 11, '.') + " -->\n";
    // Padding sits before </net> and nothing else changes, so this render is exactly xmlSize
    // bytes.
    xml = g.Xml(graphName, padding);
    out.xml.assign(xml.begin(), xml.end());
    return out;
}

} // namespace assetgen
