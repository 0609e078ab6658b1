#include <string>

#include <windows.h>

namespace {

// Decodes UTF-8; returns false on a malformed sequence.
bool DecodeUtf8(const unsigned char *s, size_t n, std::wstring &out)
{
    for (size_t i = 0; i < n;) {
        uint32_t c = s[i];
        size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (len == 0 || i + len > n) return false;
        if (len > 1) {
            c &= 0xFF >> (len + 1);
            for (size_t k = 1; k < len; ++k) {
                if ((s[i + k] & 0xC0) != 0x80) return false;
                c = (c << 6) | (s[i + k] & 0x3F);
            }
        }
        out.push_back(static_cast<wchar_t>(c));
        i += len;
    }
    return true;
}

void EncodeUtf8(const wchar_t *s, size_t n, std::string &out)
{
    for (size_t i = 0; i < n; ++i) {
        uint32_t c = static_cast<uint32_t>(s[i]);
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
        w.clear();
        for (size_t i = 0; i < n; ++i) w.push_back(static_cast<unsigned char>(src[i]));
    }
    if (dstChars == 0) return int(w.size());
    if (int(w.size()) > dstChars) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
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
    EncodeUtf8(src, n, s);
    if (usedDefault) *usedDefault = FALSE;
    if (dstBytes == 0) return int(s.size());
    if (int(s.size()) > dstBytes) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    s.copy(dst, s.size());
    return int(s.size());
}
