// UTF-8 coding shared by the string conversions, the registry store and the trace sink.
// Wide characters are UTF-32 here (wchar_t is four bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::utf
{

// Decodes the sequence at s[i] (of n bytes) into `c`; answers its length, or 0 when it is malformed or
// cut short. Lead and continuation bytes are checked, nothing more.
inline size_t DecodeOne(const unsigned char *s, size_t n, size_t i, uint32_t &c)
{
    c = s[i];
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || len > n - i) return 0;
    if (len > 1) {
        c &= 0xFF >> (len + 1);
        for (size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return 0;
            c = (c << 6) | (s[i + k] & 0x3F);
        }
    }
    return len;
}

// Appends `c` as UTF-8; a value beyond U+1FFFFF keeps its low 21 bits.
inline void AppendUtf8(uint32_t c, std::string &out)
{
    if (c < 0x80) {
        out.push_back(char(c));
    } else if (c < 0x800) {
        out.push_back(char(0xC0 | (c >> 6)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(char(0xE0 | (c >> 12)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else {
        out.push_back(char(0xF0 | ((c >> 18) & 0x07)));
        out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    }
}

inline void AppendUtf8(const wchar_t *s, size_t n, std::string &out)
{
    for (size_t i = 0; i < n; ++i)
        AppendUtf8(static_cast<uint32_t>(s[i]), out);
}

} // namespace platform::utf
