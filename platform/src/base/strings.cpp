/*
 * Provides the Windows code-page conversion calls for UTF-8 only: the code page is ignored and
 * both directions go through the shared UTF-8 helpers. Each function builds the whole result
 * first, then either answers its length when the destination size is zero or copies it when it
 * fits. A count of -1 takes the string up to and including its terminator.
 */
#include <string>

#include <windows.h>

#include "base/utf.h"

namespace
{

// Decodes UTF-8; returns false on a malformed sequence.
bool DecodeUtf8(const unsigned char *s, size_t n, std::wstring &out)
{
    for (size_t i = 0; i < n;) {
        uint32_t c = 0;
        size_t len = platform::utf::DecodeOne(s, n, i, c);
        if (len == 0) return false;
        out.push_back(static_cast<wchar_t>(c));
        i += len;
    }
    return true;
}

} // namespace

int MultiByteToWideChar(UINT, DWORD flags, LPCSTR src, int srcBytes, LPWSTR dst, int dstChars)
{
    if (!src || srcBytes == 0 || srcBytes < -1 || dstChars < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t n = srcBytes == -1 ? std::char_traits<char>::length(src) + 1 : size_t(srcBytes);
    std::wstring w;
    if (!DecodeUtf8(reinterpret_cast<const unsigned char *>(src), n, w)) {
        if (flags & MB_ERR_INVALID_CHARS) {
            SetLastError(1113 /* ERROR_NO_UNICODE_TRANSLATION */);
            return 0;
        }
        // Without MB_ERR_INVALID_CHARS, malformed input falls back to one wide character per byte,
        // e.g. byte 0xE9 becomes U+00E9.
        w.clear();
        for (size_t i = 0; i < n; ++i)
            w.push_back(static_cast<unsigned char>(src[i]));
    }
    if (dstChars == 0) return int(w.size());
    if (int(w.size()) > dstChars) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // No terminator is added; with a -1 count it is already part of w.
    w.copy(dst, w.size());
    return int(w.size());
}

int WideCharToMultiByte(UINT, DWORD, LPCWSTR src, int srcChars, LPSTR dst, int dstBytes, LPCSTR, LPBOOL usedDefault)
{
    if (!src || srcChars == 0 || srcChars < -1 || dstBytes < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t n = srcChars == -1 ? std::char_traits<wchar_t>::length(src) + 1 : size_t(srcChars);
    std::string s;
    platform::utf::AppendUtf8(src, n, s);
    if (usedDefault) *usedDefault = FALSE;
    if (dstBytes == 0) return int(s.size());
    if (int(s.size()) > dstBytes) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    s.copy(dst, s.size());
    return int(s.size());
}
