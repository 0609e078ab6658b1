// Test seam for OutputDebugStringW/A: capture the debug lines instead of writing them to stderr.
#pragma once

#include <functional>
#include <string>

namespace platform
{

using DebugOutputSink = std::function<void(const std::wstring &text)>;
// nullptr restores the stderr sink. Not to be called while other threads write lines.
void SetDebugOutputSink(DebugOutputSink sink);

} // namespace platform
