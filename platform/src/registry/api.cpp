// The Win32 registry calls over the store: argument rules, text conversions and buffer sizes.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "registry/store.h"

using namespace platform::reg;

namespace
{

// Which call family a value passes through: Wide for the W functions, whose strings travel as
// wchar_t, and Ansi for the A functions, whose strings travel as UTF-8 bytes.
enum class Codec { Wide, Ansi };

// A null name becomes the empty string, so a null value name and an empty one reach the same value
// in the store.
std::string NameW(LPCWSTR s)
{
    return s ? WideToUtf8(s) : std::string();
}

// Narrow names are kept in the form the wide calls hand back (malformed bytes as the characters
// they stand for), so a key made through either kind of call is found again through the other.
std::string NameA(LPCSTR s)
{
    return s ? WideToUtf8(Utf8ToWide(s)) : std::string();
}

// Stored bytes as the caller's API sees them.
std::string ToApi(Codec codec, const Value &v)
{
    // Only string types are re-encoded; every other type comes back byte for byte as stored.
    if (!IsStringType(v.type)) return v.data;
    // The A calls get the stored UTF-16 as UTF-8, so their byte counts are UTF-8 lengths.
    if (codec == Codec::Ansi) return Utf16ToUtf8(v.data);
    std::wstring w = Utf16ToWide(v.data);
    // The wide form is handed out as raw bytes, w.size() * sizeof(WCHAR) of them; with a 2-byte
    // WCHAR, 3 characters give 6 bytes.
    return std::string(reinterpret_cast<const char *>(w.data()), w.size() * sizeof(WCHAR));
}

// The caller's bytes as stored.
LONG FromApi(Codec codec, DWORD type, const BYTE *data, DWORD size, std::string &out)
{
    // A null buffer is allowed only with size 0, which stores an empty value.
    if (!data && size) return ERROR_NOACCESS;
    const char *p = reinterpret_cast<const char *>(data);
    if (!IsStringType(type)) {
        out.assign(p ? p : "", size);
        return ERROR_SUCCESS;
    }
    if (codec == Codec::Ansi) {
        // A-call strings are read as UTF-8 and stored as UTF-16; all size bytes are converted, so
        // a terminating NUL the caller counted is stored too.
        out = Utf8ToUtf16(std::string_view(p ? p : "", size));
        return ERROR_SUCCESS;
    }
    // Whole characters only: a partial wchar_t has no UTF-16 form.
    if (size % sizeof(WCHAR)) return ERROR_INVALID_PARAMETER;
    // Copied into a wchar_t vector because the caller's buffer need not be aligned for wchar_t;
    // with a 2-byte WCHAR, size 10 gives 5 characters.
    std::vector<wchar_t> w(size / sizeof(WCHAR));
    if (size) std::memcpy(w.data(), data, size);
    // A character with no UTF-16 form fails the whole call before anything reaches the store.
    return WideToUtf16(w.data(), w.size(), out) ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
}

// Hands `bytes` to a (data, in/out size) pair the way RegQueryValueEx does.
LONG CopyOut(const std::string &bytes, LPBYTE data, LPDWORD size)
{
    // A buffer without a size is refused; with neither, the caller wanted only the result and
    // type, so success is returned at once.
    if (data && !size) return ERROR_INVALID_PARAMETER;
    if (!size) return ERROR_SUCCESS;
    // A value too long for a DWORD count answers ERROR_MORE_DATA with *size left as it was.
    if (bytes.size() > 0xFFFFFFFFu) return ERROR_MORE_DATA;
    // A buffer too small gets nothing copied and learns the size it needs: 6 bytes given for a
    // 12-byte value sets *size to 12 and answers ERROR_MORE_DATA.
    if (data && *size < bytes.size()) {
        *size = DWORD(bytes.size());
        return ERROR_MORE_DATA;
    }
    // A null buffer with a size pointer is a size probe: only *size is set.
    if (data && !bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
    *size = DWORD(bytes.size());
    return ERROR_SUCCESS;
}

// Arguments are checked before the store is read, so a bad reserved pointer fails even for a
// missing value; *type is written before the copy, so it is filled even when the copy answers
// ERROR_MORE_DATA.
LONG QueryValue(Codec codec, HKEY key, const std::string &name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                LPDWORD size)
{
    if (reserved || (data && !size)) return ERROR_INVALID_PARAMETER;
    Value v;
    LONG e = Query(key, name, &v);
    if (e != ERROR_SUCCESS) return e;
    if (type) *type = v.type;
    return CopyOut(ToApi(codec, v), data, size);
}

// The caller's bytes are converted before Set, so data that fails to convert leaves any stored
// value as it was.
LONG SetValue(Codec codec, HKEY key, const std::string &name, DWORD reserved, DWORD type, const BYTE *data, DWORD size)
{
    if (reserved) return ERROR_INVALID_PARAMETER;
    std::string stored;
    LONG e = FromApi(codec, type, data, size, stored);
    if (e != ERROR_SUCCESS) return e;
    return Set(key, name, type, stored);
}

// Counts are in Char units and need room for the terminator: the name "Run" needs *chars of at
// least 4 and comes back with *chars 3; when short, ERROR_MORE_DATA leaves *chars unchanged.
template <class Char> LONG CopyName(const std::string &utf8, Codec codec, Char *out, LPDWORD chars)
{
    std::basic_string<Char> text;
    // The W calls get the name widened; the A calls get the stored UTF-8 bytes as they are.
    if constexpr (sizeof(Char) == sizeof(wchar_t))
        text = Utf8ToWide(utf8);
    else
        text = utf8;
    (void)codec;
    if (!out || !chars) return ERROR_INVALID_PARAMETER;
    if (*chars < text.size() + 1) return ERROR_MORE_DATA;
    std::copy(text.begin(), text.end(), out);
    out[text.size()] = 0;
    *chars = DWORD(text.size());
    return ERROR_SUCCESS;
}

// The name is copied before anything else is written, so a name buffer that is too small leaves
// the class and time outputs untouched.
template <class Char>
LONG EnumKeyT(Codec codec, HKEY key, DWORD index, Char *name, LPDWORD nameChars, LPDWORD reserved, Char *cls,
              LPDWORD clsChars, PFILETIME written)
{
    if (reserved || !name || !nameChars) return ERROR_INVALID_PARAMETER;
    std::string n;
    int64_t t = 0;
    LONG e = EnumKey(key, index, &n, &t);
    if (e != ERROR_SUCCESS) return e;
    if ((e = CopyName(n, codec, name, nameChars)) != ERROR_SUCCESS) return e;
    // No class is reported: a class buffer gets an empty string and its count 0.
    if (cls && clsChars && *clsChars) cls[0] = 0;
    if (clsChars) *clsChars = 0;
    if (written) {
        // The store's 64-bit time is split into FILETIME halves: 0x0000000100000002 gives low 2
        // and high 1.
        written->dwLowDateTime = DWORD(uint64_t(t));
        written->dwHighDateTime = DWORD(uint64_t(t) >> 32);
    }
    return ERROR_SUCCESS;
}

// As in EnumKeyT, a short name buffer stops the call before type and data are written; data
// follows the RegQueryValueEx size rules.
template <class Char>
LONG EnumValueT(Codec codec, HKEY key, DWORD index, Char *name, LPDWORD nameChars, LPDWORD reserved, LPDWORD type,
                LPBYTE data, LPDWORD size)
{
    if (reserved || !name || !nameChars || (data && !size)) return ERROR_INVALID_PARAMETER;
    std::string n;
    Value v;
    LONG e = EnumValue(key, index, &n, &v);
    if (e != ERROR_SUCCESS) return e;
    if ((e = CopyName(n, codec, name, nameChars)) != ERROR_SUCCESS) return e;
    if (type) *type = v.type;
    return CopyOut(ToApi(codec, v), data, size);
}

LONG CreateKey(HKEY key, const std::string &sub, DWORD reserved, DWORD options, REGSAM sam, PHKEY result,
               LPDWORD disposition)
{
    // Only the reserved word, result pointer and three option bits are checked here; unlike
    // RegOpenKeyEx, Open is given true and the disposition pointer.
    if (reserved || !result) return ERROR_INVALID_PARAMETER;
    if (options & ~DWORD(REG_OPTION_VOLATILE | REG_OPTION_BACKUP_RESTORE | REG_OPTION_DONT_VIRTUALIZE))
        return ERROR_INVALID_PARAMETER; // links are not supported by this store
    // Volatile keys are kept like any other: the store has no notion of a boot.
    return Open(key, sub, sam, true, disposition, result);
}

// "%NAME%" replaced from the environment; unknown names stay as written.
std::wstring ExpandEnvironment(const std::wstring &in)
{
    std::wstring out;
    for (size_t i = 0; i < in.size();) {
        // A '%' opens a name only when a later '%' follows with at least one character between;
        // otherwise it is copied as a single character.
        size_t end = in[i] == L'%' ? in.find(L'%', i + 1) : std::wstring::npos;
        if (end == std::wstring::npos || end == i + 1) {
            out.push_back(in[i++]);
            continue;
        }
        // Names are looked up with getenv in UTF-8 and their values widened.
        std::string name = WideToUtf8(in.substr(i + 1, end - i - 1));
        const char *v = getenv(name.c_str());
        if (v) {
            out += Utf8ToWide(v);
            i = end + 1;
        } else {
            // An unset name is copied without its closing '%', which is scanned again and may open
            // the next name: with A unset and B set to "b", "%A%B%" becomes "%Ab".
            out.append(in, i, end - i);
            i = end;
        }
    }
    return out;
}

} // namespace

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD /*ulOptions*/, REGSAM samDesired, PHKEY phkResult)
{
    // Only the result pointer is checked here; ulOptions is ignored, and a null sub-key reaches
    // Open as the empty name.
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    // The store keeps no links: every open opens the key itself, as REG_OPTION_OPEN_LINK asks.
    return Open(hKey, NameW(lpSubKey), samDesired, false, nullptr, phkResult);
}

LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD /*ulOptions*/, REGSAM samDesired, PHKEY phkResult)
{
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    // The store keeps no links: every open opens the key itself, as REG_OPTION_OPEN_LINK asks.
    return Open(hKey, NameA(lpSubKey), samDesired, false, nullptr, phkResult);
}

LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR, DWORD dwOptions, REGSAM samDesired,
                        const SECURITY_ATTRIBUTES *, PHKEY phkResult, LPDWORD lpdwDisposition)
{
    // A null sub-key answers ERROR_BADKEY before any other check; the class and security
    // attributes are ignored.
    if (!lpSubKey) return ERROR_BADKEY;
    return CreateKey(hKey, NameW(lpSubKey), Reserved, dwOptions, samDesired, phkResult, lpdwDisposition);
}

LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR, DWORD dwOptions, REGSAM samDesired,
                        const SECURITY_ATTRIBUTES *, PHKEY phkResult, LPDWORD lpdwDisposition)
{
    if (!lpSubKey) return ERROR_BADKEY;
    return CreateKey(hKey, NameA(lpSubKey), Reserved, dwOptions, samDesired, phkResult, lpdwDisposition);
}

LSTATUS RegCloseKey(HKEY hKey)
{
    return Close(hKey);
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData)
{
    return QueryValue(Codec::Wide, hKey, NameW(lpValueName), lpReserved, lpType, lpData, lpcbData);
}

LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData)
{
    return QueryValue(Codec::Ansi, hKey, NameA(lpValueName), lpReserved, lpType, lpData, lpcbData);
}

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE *lpData, DWORD cbData)
{
    return SetValue(Codec::Wide, hKey, NameW(lpValueName), Reserved, dwType, lpData, cbData);
}

LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE *lpData, DWORD cbData)
{
    return SetValue(Codec::Ansi, hKey, NameA(lpValueName), Reserved, dwType, lpData, cbData);
}

LSTATUS RegGetValueW(HKEY hkey, LPCWSTR lpSubKey, LPCWSTR lpValue, DWORD dwFlags, LPDWORD pdwType, PVOID pvData,
                     LPDWORD pcbData)
{
    // The caller's buffer size, taken before a failed copy replaces *pcbData with the size needed.
    const DWORD given = pcbData ? *pcbData : 0;
    // Failures from the key open onward pass through fail, which zeroes as many bytes as the
    // caller said the buffer holds, never the size the value needs.
    auto fail = [&](LONG e) {
        if ((dwFlags & RRF_ZEROONFAILURE) && pvData) std::memset(pvData, 0, given);
        return e;
    };
    // At least one RRF_RT_ bit must be asked for, and a buffer needs a size.
    if ((pvData && !pcbData) || !(dwFlags & RRF_RT_ANY)) return ERROR_INVALID_PARAMETER;
    if ((dwFlags & RRF_RT_REG_EXPAND_SZ) && !(dwFlags & RRF_NOEXPAND) && (dwFlags & RRF_RT_ANY) != RRF_RT_ANY)
        return ERROR_INVALID_PARAMETER; // an unexpanded string must be asked for as such

    HKEY key = hkey;
    bool opened = false;
    // A null or empty sub-key reads hkey itself; a named one is opened for querying and closed
    // straight after the read.
    if (lpSubKey && *lpSubKey) {
        LONG e = RegOpenKeyExW(hkey, lpSubKey, 0, KEY_QUERY_VALUE, &key);
        if (e != ERROR_SUCCESS) return fail(e);
        opened = true;
    }
    Value v;
    LONG e = Query(key, NameW(lpValue), &v);
    // Closed before the result is checked, so a failed read does not leave the sub-key open.
    if (opened) RegCloseKey(key);
    if (e != ERROR_SUCCESS) return fail(e);

    DWORD type = v.type;
    std::string bytes;
    if (IsStringType(type)) {
        std::wstring w = Utf16ToWide(v.data);
        if (type == REG_EXPAND_SZ && !(dwFlags & RRF_NOEXPAND)) {
            // The c_str copy cuts the string at its first NUL before expanding; the result gets
            // one terminator and counts as REG_SZ, so the flags must allow RRF_RT_REG_SZ.
            w = ExpandEnvironment(std::wstring(w.c_str()));
            w.push_back(0);
            type = REG_SZ;
        }
        // Strings come back terminated (twice for REG_MULTI_SZ).
        if (w.empty() || w.back() != 0) w.push_back(0);
        // A REG_MULTI_SZ stored as "a\0b" becomes "a\0b\0" above and "a\0b\0\0" here; one already
        // ending in two NULs is left alone.
        if (type == REG_MULTI_SZ && (w.size() < 2 || w[w.size() - 2] != 0)) w.push_back(0);
        bytes.assign(reinterpret_cast<const char *>(w.data()), w.size() * sizeof(WCHAR));
    } else {
        bytes = v.data;
    }
    DWORD allowed = 0;
    switch (type) {
    case REG_NONE:
        allowed = RRF_RT_REG_NONE;
        break;
    case REG_SZ:
        allowed = RRF_RT_REG_SZ;
        break;
    case REG_EXPAND_SZ:
        allowed = RRF_RT_REG_EXPAND_SZ;
        break;
    case REG_BINARY:
        allowed = RRF_RT_REG_BINARY;
        break;
    case REG_DWORD:
        allowed = RRF_RT_REG_DWORD;
        break;
    case REG_MULTI_SZ:
        allowed = RRF_RT_REG_MULTI_SZ;
        break;
    case REG_QWORD:
        allowed = RRF_RT_REG_QWORD;
        break;
    default:
        allowed = RRF_RT_ANY;
        break;
    }
    // The value's type must be among the types asked for, else ERROR_UNSUPPORTED_TYPE; types
    // outside the switch pass for any bit.
    if (!(dwFlags & allowed & RRF_RT_ANY)) return fail(ERROR_UNSUPPORTED_TYPE);
    // A binary value read as a number must have the number's size.
    DWORD rt = dwFlags & RRF_RT_ANY;
    // Applies only when REG_BINARY is allowed with a number type: under RRF_RT_REG_BINARY |
    // RRF_RT_REG_DWORD an 8-byte binary value answers ERROR_DATATYPE_MISMATCH; DWORD wins when
    // both number bits are set.
    if (type == REG_BINARY && rt != RRF_RT_ANY && (rt & (RRF_RT_REG_DWORD | RRF_RT_REG_QWORD))) {
        size_t want = (rt & RRF_RT_REG_DWORD) ? 4 : 8;
        if (bytes.size() != want) return fail(ERROR_DATATYPE_MISMATCH);
    }
    // The type is reported even when the copy then answers ERROR_MORE_DATA.
    if (pdwType) *pdwType = type;
    e = CopyOut(bytes, static_cast<LPBYTE>(pvData), pcbData);
    return e == ERROR_SUCCESS ? e : fail(e);
}

LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName)
{
    return DeleteValue(hKey, NameW(lpValueName));
}
LSTATUS RegDeleteValueA(HKEY hKey, LPCSTR lpValueName)
{
    return DeleteValue(hKey, NameA(lpValueName));
}

LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey)
{
    // A null sub-key is refused here, while RegDeleteTree accepts one.
    if (!lpSubKey) return ERROR_INVALID_PARAMETER;
    std::string sub = NameW(lpSubKey);
    std::string_view view(sub);
    return DeleteKey(hKey, &view, false);
}

LSTATUS RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey)
{
    if (!lpSubKey) return ERROR_INVALID_PARAMETER;
    std::string sub = NameA(lpSubKey);
    std::string_view view(sub);
    return DeleteKey(hKey, &view, false);
}

LSTATUS RegDeleteKeyExW(HKEY hKey, LPCWSTR lpSubKey, REGSAM, DWORD Reserved)
{
    // The REGSAM argument is ignored; only Reserved is checked before the plain delete.
    if (Reserved) return ERROR_INVALID_PARAMETER;
    return RegDeleteKeyW(hKey, lpSubKey);
}

LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey)
{
    // With no sub-key, DeleteKey is given a null view rather than an empty name.
    if (!lpSubKey) return DeleteKey(hKey, nullptr, true);
    std::string sub = NameW(lpSubKey);
    std::string_view view(sub);
    return DeleteKey(hKey, &view, true);
}

LSTATUS RegDeleteTreeA(HKEY hKey, LPCSTR lpSubKey)
{
    if (!lpSubKey) return DeleteKey(hKey, nullptr, true);
    std::string sub = NameA(lpSubKey);
    std::string_view view(sub);
    return DeleteKey(hKey, &view, true);
}

LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPWSTR lpClass,
                      LPDWORD lpcchClass, PFILETIME lpftLastWriteTime)
{
    return EnumKeyT(Codec::Wide, hKey, dwIndex, lpName, lpcchName, lpReserved, lpClass, lpcchClass, lpftLastWriteTime);
}

LSTATUS RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPSTR lpClass,
                      LPDWORD lpcchClass, PFILETIME lpftLastWriteTime)
{
    return EnumKeyT(Codec::Ansi, hKey, dwIndex, lpName, lpcchName, lpReserved, lpClass, lpcchClass, lpftLastWriteTime);
}

LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                      LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    return EnumValueT(Codec::Wide, hKey, dwIndex, lpValueName, lpcchValueName, lpReserved, lpType, lpData, lpcbData);
}

LSTATUS RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                      LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    return EnumValueT(Codec::Ansi, hKey, dwIndex, lpValueName, lpcchValueName, lpReserved, lpType, lpData, lpcbData);
}

LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                         LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                         LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                         PFILETIME lpftLastWriteTime)
{
    if (lpReserved) return ERROR_INVALID_PARAMETER;
    KeyInfo info;
    LONG e = Info(hKey, &info);
    if (e != ERROR_SUCCESS) return e;
    // No class or security descriptor is reported: the class buffer is emptied and their sizes set
    // to 0.
    if (lpClass && lpcchClass && *lpcchClass) lpClass[0] = 0;
    if (lpcchClass) *lpcchClass = 0;
    if (lpcSubKeys) *lpcSubKeys = info.subkeys;
    if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = info.maxSubkeyChars;
    if (lpcbMaxClassLen) *lpcbMaxClassLen = 0;
    if (lpcValues) *lpcValues = info.values;
    if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = info.maxValueNameChars;
    // A string's wide form takes at most one wchar_t per UTF-16 unit.
    if (lpcbMaxValueLen)
        *lpcbMaxValueLen = std::max<DWORD>(info.maxDataBytes, DWORD(info.maxStringUnits * sizeof(WCHAR)));
    if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
    if (lpftLastWriteTime) {
        lpftLastWriteTime->dwLowDateTime = DWORD(uint64_t(info.written));
        lpftLastWriteTime->dwHighDateTime = DWORD(uint64_t(info.written) >> 32);
    }
    return ERROR_SUCCESS;
}
