/*
 * Helpers shared by the camreg commands: UTF-8 to UTF-16 conversion and back, parsing of key text
 * into a root handle and subkey, opening keys, naming and formatting value types, listing a key's
 * values and subkeys, and asking for confirmation. Every failure goes through Fail, which throws a
 * Failure carrying the message. ErrorText turns registry error codes into those messages. The
 * listing helpers return complete vectors, so callers can change the key while walking the
 * results.
 */
#include "camreg_common.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cwctype>

#include <platform/registry.h>

namespace camreg
{

std::wstring Widen(const std::string &s)
{
    // Empty input returns early, since a zero-length conversion is an error for these calls.
    if (s.empty()) return {};
    // The first call only measures; the second fills a string of exactly that many characters.
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
    std::wstring w(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
    return w;
}

std::string Narrow(const std::wstring &w)
{
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

[[noreturn]] void Fail(const std::string &message)
{
    // Callers rely on this never returning: ParseType and the command functions have no path after
    // it.
    throw Failure{message};
}

std::string ErrorText(LONG e)
{
    // The store file's own trouble (a folder, damaged, read-only) says more than the code.
    if (std::string problem = platform::RegistryStoreProblem(e); !problem.empty()) return problem + ".";
    static const struct {
        LONG code;
        const char *text;
    } kTexts[] = {
        {ERROR_FILE_NOT_FOUND, "The system was unable to find the specified registry key or value."},
        {ERROR_PATH_NOT_FOUND, "The system was unable to find the specified registry key or value."},
        {ERROR_ACCESS_DENIED, "Access is denied."},
        {ERROR_INVALID_HANDLE, "The key handle is not valid."},
        {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory."},
        {ERROR_OUTOFMEMORY, "Not enough memory."},
        {ERROR_INVALID_PARAMETER, "The parameter is incorrect (a key or value name that is too long or not valid)."},
        {ERROR_MORE_DATA, "The value changed while it was being read; try again."},
        {ERROR_BADDB, "The registry store is not a valid database."},
        {ERROR_BADKEY, "The key name is not valid."},
        {ERROR_CANTOPEN, "The registry store cannot be opened."},
        {ERROR_CANTREAD, "The registry store cannot be read."},
        {ERROR_CANTWRITE, "The registry store cannot be written."},
        {ERROR_KEY_DELETED, "The key was deleted while it was in use."},
        {ERROR_CHILD_MUST_BE_VOLATILE, "A key under a volatile key must be volatile too."},
    };
    for (const auto &t : kTexts)
        if (t.code == e) return t.text;
    // Codes not listed get the generic text with the number, e.g. an unlisted code 1234 gives
    // "(error 1234)".
    return "The registry operation failed (error " + std::to_string(e) + ").";
}

KeyPath ParseKey(const std::string &text)
{
    // A leading double backslash is refused before any parsing.
    if (text.rfind("\\\\", 0) == 0) Fail("Remote registries are not supported.");
    std::wstring w = Widen(text);
    size_t slash = w.find(L'\\');
    // head is the text before the first backslash, or all of it; it is upper-cased so hklm and
    // HKLM match.
    std::wstring head = w.substr(0, slash);
    for (wchar_t &c : head)
        c = wchar_t(towupper(c));
    KeyPath k;
    if (head == L"HKLM" || head == L"HKEY_LOCAL_MACHINE")
        k.root = HKEY_LOCAL_MACHINE, k.rootName = L"HKEY_LOCAL_MACHINE";
    else if (head == L"HKU" || head == L"HKEY_USERS")
        k.root = HKEY_USERS, k.rootName = L"HKEY_USERS";
    else if (head == L"HKCU" || head == L"HKEY_CURRENT_USER")
        k.root = HKEY_CURRENT_USER, k.rootName = L"HKEY_CURRENT_USER";
    else if (head == L"HKCR" || head == L"HKEY_CLASSES_ROOT")
        k.root = HKEY_CLASSES_ROOT, k.rootName = L"HKEY_CLASSES_ROOT";
    else
        Fail("Invalid key name: \"" + text + "\" (the key starts with HKLM, HKU, HKCU or HKCR).");
    if (slash != std::wstring::npos) k.sub = w.substr(slash + 1);
    while (!k.sub.empty() && k.sub.back() == L'\\')
        k.sub.pop_back();
    // A backslash at the start of sub, or two in a row, would be an empty key name: HKLM\\X fails.
    if (!k.sub.empty() && (k.sub.front() == L'\\' || k.sub.find(L"\\\\") != std::wstring::npos))
        Fail("Invalid key name: \"" + text + "\" (empty key name).");
    return k;
}

void Open(const KeyPath &k, REGSAM sam, Key &key)
{
    // On success key.h holds the opened handle; any error becomes a Failure.
    LONG e = RegOpenKeyExW(k.root, k.sub.c_str(), 0, sam, &key.h);
    if (e != ERROR_SUCCESS) Fail(ErrorText(e));
}

const char *TypeName(DWORD type)
{
    switch (type) {
    case REG_NONE:
        return "REG_NONE";
    case REG_SZ:
        return "REG_SZ";
    case REG_EXPAND_SZ:
        return "REG_EXPAND_SZ";
    case REG_BINARY:
        return "REG_BINARY";
    case REG_DWORD:
        return "REG_DWORD";
    case REG_DWORD_BIG_ENDIAN:
        return "REG_DWORD_BIG_ENDIAN";
    case REG_LINK:
        return "REG_LINK";
    case REG_MULTI_SZ:
        return "REG_MULTI_SZ";
    case REG_QWORD:
        return "REG_QWORD";
    // ParseType relies on these exact spellings to recognise /t.
    default:
        return "REG_UNKNOWN";
    }
}

bool IsText(DWORD type)
{
    // Types whose data is shown as UTF-16 text.
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ || type == REG_LINK;
}

std::wstring AsText(const std::vector<BYTE> &data)
{
    // An odd trailing byte is dropped; empty data gives an empty string and skips the copy.
    std::wstring w(data.size() / sizeof(WCHAR), L'\0');
    if (!w.empty()) memcpy(w.data(), data.data(), w.size() * sizeof(WCHAR));
    return w;
}

std::string Hex(const std::vector<BYTE> &data, const char *sep)
{
    std::string out;
    char b[4];
    for (size_t i = 0; i < data.size(); ++i) {
        // The separator goes only between bytes: 01 AB with "," give 01,AB, and an empty separator
        // gives 01AB.
        if (i && *sep) out += sep;
        snprintf(b, sizeof(b), "%02X", data[i]);
        out += b;
    }
    return out;
}

std::vector<NamedValue> Values(HKEY key)
{
    std::vector<NamedValue> out;
    DWORD maxName = 0, maxData = 0;
    // Buffers are sized once from the key's longest value name and data, with room for the name's
    // terminator.
    RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &maxName, &maxData, nullptr,
                     nullptr);
    for (DWORD i = 0;; ++i) {
        std::vector<wchar_t> name(maxName + 2);
        NamedValue v;
        v.data.resize(maxData + 1);
        // chars and size go in as capacities and come back as the name's length without terminator
        // and the data's byte count.
        DWORD chars = DWORD(name.size()), size = DWORD(v.data.size());
        LONG e = RegEnumValueW(key, i, name.data(), &chars, nullptr, &v.type, v.data.data(), &size);
        // Indexes run from 0 until the registry reports no more items.
        if (e == ERROR_NO_MORE_ITEMS) break;
        if (e != ERROR_SUCCESS) Fail(ErrorText(e));
        v.name.assign(name.data(), chars);
        v.data.resize(size);
        out.push_back(std::move(v));
    }
    return out;
}

std::vector<std::wstring> Subkeys(HKEY key)
{
    std::vector<std::wstring> out;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        // A registry key name has at most 255 characters plus its terminator.
        DWORD chars = 256;
        LONG e = RegEnumKeyExW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
        if (e == ERROR_NO_MORE_ITEMS) break;
        if (e != ERROR_SUCCESS) Fail(ErrorText(e));
        out.emplace_back(name, chars);
    }
    return out;
}

// Asks on a terminal; refuses without one.
bool Confirm(const std::string &question)
{
    // Without a terminal on stdin the answer is no, so unattended runs need /f.
    if (!isatty(STDIN_FILENO)) return false;
    // The question goes to stderr, keeping stdout for results.
    fprintf(stderr, "%s (Yes/No)? ", question.c_str());
    char line[16] = {};
    if (!fgets(line, sizeof(line), stdin)) return false;
    // Only a first character of y or Y counts as yes; end of input counts as no.
    return line[0] == 'y' || line[0] == 'Y';
}

} // namespace camreg
