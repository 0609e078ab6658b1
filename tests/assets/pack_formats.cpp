/*
 * Test assertions that check packed asset files byte by byte and return a gtest failure naming the
 * first mismatch. Each function walks the raw bytes with direct offset arithmetic or plain string
 * searches rather than a full parser, so only the exact spellings and layouts searched for are
 * accepted. Results stop at the first problem, reporting the offset or value found and the one
 * expected. ReadClip also fills a ClipInfo with what it read from the stream.
 */
#include "pack_formats.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string_view>

namespace packcheck
{
namespace
{

uint32_t Le32(Span d, size_t at)
{
    // Reads a little-endian 32-bit value from bytes at through at+3; the caller must check that
    // they exist.
    return static_cast<uint32_t>(d[at]) | static_cast<uint32_t>(d[at + 1]) << 8 |
           static_cast<uint32_t>(d[at + 2]) << 16 | static_cast<uint32_t>(d[at + 3]) << 24;
}

std::string Trim(std::string_view s)
{
    // Everything from '#' on is a comment; after that, spaces and tabs are trimmed at both ends.
    const auto hash = s.find('#');
    if (hash != std::string_view::npos) s = s.substr(0, hash);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return std::string(s);
}

// The value of attribute 'name' inside one tag's text, or "" when absent.
std::string Attr(std::string_view tag, const std::string &name)
{
    // The leading space and the opening quote stop "name" from matching the tail of a longer
    // attribute name; the value runs to the next double quote.
    const std::string needle = " " + name + "=\"";
    const auto at = tag.find(needle);
    if (at == std::string_view::npos) return "";
    const auto start = at + needle.size();
    const auto end = tag.find('"', start);
    return end == std::string_view::npos ? "" : std::string(tag.substr(start, end - start));
}

bool ToU64(const std::string &text, uint64_t &value)
{
    // At most 19 digits always fits in 64 bits, so stoull cannot overflow; empty text or a sign
    // fails.
    if (text.empty() || text.size() > 19 || !std::all_of(text.begin(), text.end(), ::isdigit)) return false;
    value = std::stoull(text);
    return true;
}

} // namespace

testing::AssertionResult IsWeights(Span data, uint64_t values)
{
    if (data.size() < 20) return testing::AssertionFailure() << "weights of " << data.size() << " bytes have no header";
    // The header holds three 32-bit version fields, expected to be 0, 2 and 0, followed by a
    // 64-bit little-endian count in bytes 12 to 19.
    if (Le32(data, 0) != 0 || Le32(data, 4) != 2 || Le32(data, 8) != 0)
        return testing::AssertionFailure() << "weights version " << Le32(data, 0) << "." << Le32(data, 4) << "."
                                           << Le32(data, 8) << ", expected 0.2.0";
    const uint64_t seen = Le32(data, 12) | uint64_t{Le32(data, 16)} << 32;
    if (seen != 320000) return testing::AssertionFailure() << "images seen " << seen << ", expected 320000";
    // The rest must be whole 4-byte values, exactly as many as asked for: 4,020 bytes hold 1,000.
    if ((data.size() - 20) % 4 != 0 || (data.size() - 20) / 4 != values)
        return testing::AssertionFailure() << "weights of " << data.size() << " bytes hold " << (data.size() - 20) / 4.0
                                           << " values, expected " << values;
    return testing::AssertionSuccess();
}

testing::AssertionResult IsNetwork(Span data, unsigned sections, const std::vector<CfgInput> &inputs)
{
    const std::string_view text(reinterpret_cast<const char *>(data.data()), data.size());
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        // The last line may end without a line end.
        auto lf = text.find('\n', start);
        // A last line without a line end is treated as ending one byte past the text, so the
        // substr below keeps its final character.
        if (lf == std::string_view::npos)
            lf = text.size() + 1;
        else if (lf == start || text[lf - 1] != '\r')
            return testing::AssertionFailure() << "line at offset " << start << " does not end with CR LF";
        const std::string_view line = text.substr(start, lf - 1 - start);
        if (line.find('\r') != std::string_view::npos || line.find('\0') != std::string_view::npos)
            return testing::AssertionFailure() << "stray CR or NUL in line at offset " << start;
        // Trimmed lines lose comments, so blank and comment-only lines become empty and are
        // skipped below.
        lines.emplace_back(Trim(line));
        start = lf + 1;
    }

    unsigned count = 0;
    std::string section;
    std::map<std::string, std::string> net;
    for (const std::string &line : lines) {
        if (line.empty()) continue;
        if (line.front() == '[') {
            if (line.back() != ']') return testing::AssertionFailure() << "bad section line \"" << line << "\"";
            section = line;
            // The first section counted must be exactly "[net]" after trimming.
            if (count++ == 0 && section != "[net]")
                return testing::AssertionFailure() << "first section is " << section << ", not [net]";
            continue;
        }
        // Key and value must be split by exactly " = ". An empty key fails, as does any line
        // before the first section.
        const auto eq = line.find(" = ");
        if (count == 0 || eq == std::string::npos || eq == 0)
            return testing::AssertionFailure() << "line \"" << line << "\" is not \"key = value\" in a section";
        // Only keys from the first section are kept, and a repeated key keeps its last value;
        // later sections are checked for syntax alone.
        if (count == 1) net[line.substr(0, eq)] = line.substr(eq + 3);
    }
    if (count != sections) return testing::AssertionFailure() << count << " sections, expected " << sections;

    auto key = [&](const std::string &k) { return net.count(k) ? net[k] : std::string("<none>"); };
    // A single input at index 0 is described by plain height, width and channels keys. Any other
    // list of inputs uses num_input and per-input keys.
    if (inputs.size() == 1 && inputs[0].index == 0) {
        const CfgInput &in = inputs[0];
        if (key("height") != std::to_string(in.height) || key("width") != std::to_string(in.width) ||
            key("channels") != std::to_string(in.channels))
            return testing::AssertionFailure()
                   << "[net] input " << key("height") << " x " << key("width") << " x " << key("channels")
                   << ", expected " << in.height << " x " << in.width << " x " << in.channels;
        return testing::AssertionSuccess();
    }
    if (key("num_input") != std::to_string(inputs.size()))
        return testing::AssertionFailure() << "num_input " << key("num_input") << ", expected " << inputs.size();
    for (size_t n = 0; n < inputs.size(); ++n) {
        const std::string p = "input" + std::to_string(n);
        if (key(p + "_idx") != std::to_string(inputs[n].index))
            return testing::AssertionFailure() << p << "_idx " << key(p + "_idx") << ", expected " << inputs[n].index;
        // The order of the shape keys is the network's; compare the dimensions as a set.
        std::multiset<std::string> got, want;
        for (int d = 0; d < 3; ++d)
            got.insert(key(p + "_shape_" + std::to_string(d)));
        // Height 416, width 416 and channels 3 match shape keys 3, 416 and 416 in any order.
        for (unsigned v : {inputs[n].height, inputs[n].width, inputs[n].channels})
            want.insert(std::to_string(v));
        if (got != want)
            return testing::AssertionFailure() << p << " shape differs from " << inputs[n].height << " x "
                                               << inputs[n].width << " x " << inputs[n].channels;
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult IsIrGraph(Span xmlBytes, Span bin, const IrExpect &expect)
{
    const std::string_view xml(reinterpret_cast<const char *>(xmlBytes.data()), xmlBytes.size());
    if (xml.substr(0, 5) != "<?xml") return testing::AssertionFailure() << "no XML declaration";
    const auto netAt = xml.find("<net ");
    if (netAt == std::string_view::npos) return testing::AssertionFailure() << "no <net> element";
    // The net element is read only up to its first '>', so only the opening tag's attributes
    // count.
    const std::string_view netTag = xml.substr(netAt, xml.find('>', netAt) - netAt);
    if (Attr(netTag, "name") != expect.name || Attr(netTag, "version") != "11")
        return testing::AssertionFailure() << "graph \"" << Attr(netTag, "name") << "\" version "
                                           << Attr(netTag, "version") << ", expected \"" << expect.name << "\" 11";
    if (xml.find("</net>") == std::string_view::npos) return testing::AssertionFailure() << "no </net>";

    unsigned layers = 0, depthToSpace = 0;
    uint64_t end = 0;
    std::string inputShape, inputType;
    // The opening tag of each layer supplies its type. Its body, up to the next "</layer>",
    // supplies the first <data> element.
    for (size_t at = xml.find("<layer "); at != std::string_view::npos; at = xml.find("<layer ", at + 1)) {
        ++layers;
        const auto close = xml.find("</layer>", at);
        const auto tagEnd = xml.find('>', at);
        if (close == std::string_view::npos || tagEnd == std::string_view::npos)
            return testing::AssertionFailure() << "unterminated layer at offset " << at;
        const std::string_view tag = xml.substr(at, tagEnd - at);
        const std::string_view body = xml.substr(at, close - at);
        const auto dataAt = body.find("<data ");
        const std::string_view data = dataAt == std::string_view::npos
                                          ? std::string_view()
                                          : body.substr(dataAt, body.find('>', dataAt) - dataAt);
        const std::string type = Attr(tag, "type");
        if (type == "DepthToSpace") ++depthToSpace;
        // Only the first Parameter layer defines the input shape and element type.
        if (type == "Parameter" && inputShape.empty()) {
            inputShape = Attr(data, "shape");
            inputType = Attr(data, "element_type");
        }
        if (type != "Const") continue;
        uint64_t offset = 0, size = 0;
        if (!ToU64(Attr(data, "offset"), offset) || !ToU64(Attr(data, "size"), size))
            return testing::AssertionFailure() << "constant at offset " << at << " has no offset and size";
        // Size is compared with the room left after offset, so offset + size is never formed
        // unless it fits.
        if (offset > bin.size() || size > bin.size() - offset)
            return testing::AssertionFailure() << "constant at " << offset << " (" << size
                                               << " bytes) lies outside the " << bin.size() << "-byte blob";
        end = std::max(end, offset + size);
    }
    if (layers != expect.layers) return testing::AssertionFailure() << layers << " layers, expected " << expect.layers;
    // The furthest constant end must equal the blob size, so no trailing bytes remain; gaps or
    // overlaps between constants pass.
    if (end != bin.size())
        return testing::AssertionFailure() << "last constant ends at " << end << ", the blob at " << bin.size();
    if (depthToSpace != expect.depthToSpace)
        return testing::AssertionFailure()
               << depthToSpace << " depth-to-space layers, expected " << expect.depthToSpace;
    if (inputType != "f32")
        return testing::AssertionFailure() << "input element type \"" << inputType << "\", expected f32";
    if (!expect.inputShape.empty() && inputShape != expect.inputShape)
        return testing::AssertionFailure() << "input shape \"" << inputShape << "\", expected " << expect.inputShape;
    const auto comma = inputShape.find(',');
    // The channel count is the second comma-separated field: shape "1,3,224,224" gives "3".
    if (comma == std::string::npos ||
        inputShape.substr(comma + 1, inputShape.find(',', comma + 1) - comma - 1) != std::to_string(expect.channels))
        return testing::AssertionFailure()
               << "input shape \"" << inputShape << "\" has not " << expect.channels << " channels";
    return testing::AssertionSuccess();
}

testing::AssertionResult ReadClip(Span d, ClipInfo &info)
{
    auto fail = [](size_t at, const std::string &what) {
        return testing::AssertionFailure() << "clip offset " << at << ": " << what;
    };
    auto startCode = [&](size_t at) -> int {
        // A start code is 00 00 01 followed by a code byte. Here -1 marks no start code or too few
        // bytes, and it is below every code tested.
        if (at + 4 > d.size() || d[at] != 0 || d[at + 1] != 0 || d[at + 2] != 1) return -1;
        return d[at + 3];
    };
    std::map<int, std::vector<uint8_t>> streams;
    size_t pos = 0;
    for (;;) {
        if (startCode(pos) != 0xBA) return fail(pos, "no pack start code");
        // An MPEG-1 pack header is 12 bytes: the start code, then the clock reference and mux
        // rate. These masks check the 0010 prefix and each fixed marker bit.
        if (pos + 12 > d.size() || (d[pos + 4] & 0xF1) != 0x21 || (d[pos + 6] & 1) != 1 || (d[pos + 8] & 1) != 1 ||
            (d[pos + 9] & 0x80) != 0x80 || (d[pos + 11] & 1) != 1)
            return fail(pos, "bad MPEG-1 pack header");
        pos += 12;
        int code;
        // Codes from 0xBB upward are packets, each with a 16-bit big-endian length after the code.
        // Each packet is skipped whole, and only audio and video payloads are kept.
        while ((code = startCode(pos)) >= 0xBB) {
            if (pos + 6 > d.size()) return fail(pos, "truncated packet header");
            const size_t length = static_cast<size_t>(d[pos + 4]) << 8 | d[pos + 5];
            const size_t body = pos + 6, end = body + length;
            if (end > d.size()) return fail(pos, "packet runs past the end");
            const bool video = code >= 0xE0 && code <= 0xEF, audio = code >= 0xC0 && code <= 0xDF;
            if (video || audio) {
                size_t p = body;
                // Up to 16 stuffing bytes of 0xFF pass; a 17th fails.
                for (int n = 0; p < end && d[p] == 0xFF; ++n, ++p)
                    if (n == 16) return fail(p, "more than 16 stuffing bytes");
                // The bits 01 open a 2-byte buffer size field.
                if (p < end && (d[p] & 0xC0) == 0x40) p += 2;
                if (p >= end) return fail(pos, "packet header runs past the packet");
                // A 0010 nibble means a PTS (5 bytes), 0011 means a PTS and DTS (10 bytes), and
                // 0x0F means no time stamps (1 byte).
                if ((d[p] & 0xF0) == 0x20)
                    p += 5;
                else if ((d[p] & 0xF0) == 0x30)
                    p += 10;
                else if (d[p] == 0x0F)
                    p += 1;
                else
                    return fail(p, "bad time stamp field");
                if (p > end) return fail(pos, "time stamps run past the packet");
                // Payloads are concatenated per stream id, in file order.
                auto &es = streams[code];
                es.insert(es.end(), d.begin() + static_cast<std::ptrdiff_t>(p),
                          d.begin() + static_cast<std::ptrdiff_t>(end));
            }
            pos = end;
        }
        // After a pack's packets, the next code must be another pack or the end code, and the end
        // code's four bytes must close the file.
        if (code == 0xB9) {
            if (pos + 4 != d.size()) return fail(pos, "end code before the end of the file");
            break;
        }
        if (code != 0xBA) return fail(pos, "expected a packet, a pack or the end code");
    }

    for (const auto &[id, es] : streams) {
        // Only ids from 0xC0 to 0xEF are stored, so ids from 0xE0 upward are video and the rest
        // audio. Counts are added to info as given, since nothing clears it first.
        if (id >= 0xE0) {
            ++info.videoStreams;
            if (es.size() < 12 || es[0] != 0 || es[1] != 0 || es[2] != 1 || es[3] != 0xB3)
                return testing::AssertionFailure() << "video stream does not open with a sequence header";
            // Width and height are 12-bit fields: bytes 16 00 F0 give 0x160 = 352 and 0x0F0 = 240.
            info.width = static_cast<unsigned>(es[4] << 4 | es[5] >> 4);
            info.height = static_cast<unsigned>((es[5] & 0x0F) << 8 | es[6]);
            info.rateCode = es[7] & 0x0F;
            // Pictures are counted by their start code 00 00 01 00 anywhere in the payload.
            for (size_t i = 0; i + 3 < es.size(); ++i)
                if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0x00) ++info.pictures;
        } else {
            ++info.audioStreams;
            // sync word and the MPEG-1 id bit
            if (es.size() < 4 || es[0] != 0xFF || (es[1] & 0xF8) != 0xF8)
                return testing::AssertionFailure() << "audio stream does not open with an MPEG-1 frame header";
        }
    }
    return testing::AssertionSuccess();
}

} // namespace packcheck
