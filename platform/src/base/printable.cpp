/*
 * Makes text fit for one log line: backslashes are doubled, bytes outside printable ASCII become
 * \xHH, and text past maxBytes is cut and ends in three dots.
 */
#include <platform/printable.h>

#include <cstdio>

namespace platform
{

std::string Printable(std::string_view text, size_t maxBytes)
{
    std::string out;
    const bool cut = text.size() > maxBytes;
    if (cut) text = text.substr(0, maxBytes);
    for (unsigned char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c >= 0x20 && c < 0x7F) {
            out += char(c);
        } else {
            // Four characters plus the terminator, e.g. byte 0x0A gives \x0A.
            char hex[5];
            std::snprintf(hex, sizeof(hex), "\\x%02X", c);
            out += hex;
        }
    }
    if (cut) out += "...";
    return out;
}

} // namespace platform
