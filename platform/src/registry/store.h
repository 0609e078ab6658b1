// The registry store behind winreg.h: keys and values in one SQLite database. Names cross this
// interface as UTF-8; string data is kept as UTF-16LE bytes, whatever the width of wchar_t.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <platform/registry.h>
#include <windows.h>

namespace platform::reg
{

struct Value {
    DWORD type = REG_NONE;
    std::string data; // as stored
};

struct KeyInfo {
    DWORD subkeys = 0;
    DWORD maxSubkeyChars = 0;
    DWORD values = 0;
    DWORD maxValueNameChars = 0;
    DWORD maxDataBytes = 0;   // largest non-string value
    DWORD maxStringUnits = 0; // largest string value, in UTF-16 code units
    int64_t written = 0;      // 100-ns units since 1601
};

LONG Open(HKEY parent, std::string_view subkey, REGSAM sam, bool create, DWORD *disposition, HKEY *result);
LONG Close(HKEY key);
LONG Query(HKEY key, std::string_view name, Value *value);
LONG Set(HKEY key, std::string_view name, DWORD type, std::string_view data);
LONG DeleteValue(HKEY key, std::string_view name);
// tree=false: deletes one empty key (subkey "" = the key itself). tree=true: the subkey and all
// below it, or with subkey null only the key's contents.
LONG DeleteKey(HKEY parent, const std::string_view *subkey, bool tree);
LONG EnumKey(HKEY key, DWORD index, std::string *name, int64_t *written);
LONG EnumValue(HKEY key, DWORD index, std::string *name, Value *value);
LONG Info(HKEY key, KeyInfo *info);

bool IsStringType(DWORD type);

// The system's error number (errno) behind the last failure that was the store's files failing to
// be read or written; 0 when the last failure was another (or an injected one).
int LastFileError();

// Text conversions used at the API edge. Wide text that has no UTF-16 form (above U+10FFFF)
// fails; malformed UTF-8 is taken byte by byte, as MultiByteToWideChar does here.
bool WideToUtf16(const wchar_t *text, size_t count, std::string &bytes);
std::wstring Utf16ToWide(std::string_view bytes);
std::string WideToUtf8(std::wstring_view text);
std::wstring Utf8ToWide(std::string_view text);
std::string Utf16ToUtf8(std::string_view bytes);
std::string Utf8ToUtf16(std::string_view text);

} // namespace platform::reg
