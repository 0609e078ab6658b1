// Reads a YUV4MPEG2 file back for the tests: the header's fields and each frame's planes.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

struct Y4mFile {
    std::string header;                 // the header line without its newline
    std::map<char, std::string> fields; // 'W' -> "640", 'C' -> "420jpeg", ...
    uint32_t width = 0, height = 0;
    std::vector<std::vector<uint8_t>> frames; // each frame's planes back to back
    std::string error;
};

inline size_t Y4mFrameBytes(const Y4mFile &f)
{
    const size_t w = f.width, h = f.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    const std::string c = f.fields.count('C') ? f.fields.at('C') : "420jpeg";
    if (c == "mono") return w * h;
    if (c == "422") return w * h + 2 * cw * h;
    return w * h + 2 * cw * ch;
}

inline Y4mFile ReadY4m(const std::string &path)
{
    Y4mFile out;
    std::ifstream in(path, std::ios::binary);
    if (!in || !std::getline(in, out.header)) {
        out.error = "cannot read " + path;
        return out;
    }
    std::istringstream words(out.header);
    std::string word;
    words >> word;
    if (word != "YUV4MPEG2") {
        out.error = "no YUV4MPEG2 signature";
        return out;
    }
    while (words >> word)
        out.fields[word[0]] = word.substr(1);
    out.width = uint32_t(std::stoul(out.fields['W']));
    out.height = uint32_t(std::stoul(out.fields['H']));
    const size_t bytes = Y4mFrameBytes(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line != "FRAME") {
            out.error = "frame " + std::to_string(out.frames.size()) + " starts with '" + line + "'";
            return out;
        }
        std::vector<uint8_t> frame(bytes);
        if (!in.read(reinterpret_cast<char *>(frame.data()), std::streamsize(bytes))) {
            out.error = "frame " + std::to_string(out.frames.size()) + " is short";
            return out;
        }
        out.frames.push_back(std::move(frame));
    }
    return out;
}

// "" when the planes are equal, else where they first differ: " differs at byte N: A instead of B"
// (a size difference counts as differing at the shorter end).
inline std::string FirstDifference(const std::vector<uint8_t> &got, const std::vector<uint8_t> &expected)
{
    if (got == expected) return "";
    size_t at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at])
        ++at;
    if (at == got.size() || at == expected.size())
        return " differs in size: " + std::to_string(got.size()) + " bytes instead of " +
               std::to_string(expected.size());
    return " differs at byte " + std::to_string(at) + ": " + std::to_string(int(got[at])) + " instead of " +
           std::to_string(int(expected[at]));
}
