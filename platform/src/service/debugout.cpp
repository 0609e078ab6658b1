#include <cstdio>
#include <mutex>
#include <string>

#include <debugapi.h>
#include <platform/debugout.h>
#include <stringapiset.h>

namespace
{
std::mutex g_sinkLock;
platform::DebugOutputSink g_sink;

std::string ToUtf8(const std::wstring &text)
{
    if (text.empty()) return {};
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return {};
    std::string out(size_t(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), int(text.size()), out.data(), bytes, nullptr, nullptr);
    return out;
}
} // namespace

void platform::SetDebugOutputSink(DebugOutputSink sink)
{
    std::lock_guard lock(g_sinkLock);
    g_sink = std::move(sink);
}

void OutputDebugStringW(LPCWSTR text)
{
    if (!text) return;
    std::wstring line(text);
    std::lock_guard lock(g_sinkLock);
    if (g_sink) {
        g_sink(line);
        return;
    }
    // One write per call so lines of different threads do not interleave; each call's text
    // ends a line here, or the next call's text would run on after it.
    std::string bytes = ToUtf8(line);
    if (bytes.empty()) return;
    if (bytes.back() != '\n') bytes += '\n';
    fwrite(bytes.data(), 1, bytes.size(), stderr);
    fflush(stderr);
}

void OutputDebugStringA(LPCSTR text)
{
    if (!text) return;
    int chars = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (chars <= 0) return;
    std::wstring wide(size_t(chars), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), chars);
    OutputDebugStringW(wide.c_str());
}
