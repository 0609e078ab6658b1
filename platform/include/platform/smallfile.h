// A small data file (settings, customer data) read whole by more than one program.
#pragma once

#include <cstddef>
#include <string>

namespace platform
{

// Reads the file at `path` into `text`; empty on success, else why it cannot be used (text left
// empty). Only a regular file of at most `maxBytes` is taken: a folder, a device or a FIFO would
// read as nothing or never end. `missing` (optional) tells a file that is not there.
std::string ReadSmallFile(const std::string &path, size_t maxBytes, std::string *text, bool *missing = nullptr);

} // namespace platform
