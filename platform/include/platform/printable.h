// Outside text (file contents, paths, arguments) made safe to put on a terminal line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform
{

// Printable ASCII is kept; every other byte becomes \xNN and a backslash becomes "\\". Text
// longer than `maxBytes` input bytes is cut there and ends in "...".
std::string Printable(std::string_view text, size_t maxBytes = 120);

} // namespace platform
