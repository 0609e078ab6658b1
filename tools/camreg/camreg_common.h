// Helpers shared by camreg's commands: text conversion, failures, key names and handles,
// value listing.
#pragma once

#include <string>
#include <vector>

#include <windows.h>

namespace camreg
{

std::wstring Widen(const std::string &s);
std::string Narrow(const std::wstring &w);

// A command's failure: the message goes to stderr and camreg exits with 1.
struct Failure {
    std::string message;
};
[[noreturn]] void Fail(const std::string &message);
// A registry error in words.
std::string ErrorText(LONG e);

struct KeyPath {
    HKEY root = nullptr;
    std::wstring rootName; // long form, for output
    std::wstring sub;
    std::wstring Full() const { return sub.empty() ? rootName : rootName + L"\\" + sub; }
};
KeyPath ParseKey(const std::string &text);

class Key
{
  public:
    Key() = default;
    ~Key()
    {
        if (h) RegCloseKey(h);
    }
    Key(const Key &) = delete;
    Key &operator=(const Key &) = delete;
    HKEY h = nullptr;
};
void Open(const KeyPath &k, REGSAM sam, Key &key);

const char *TypeName(DWORD type);
bool IsText(DWORD type);
// Registry string bytes (WCHAR units) as text.
std::wstring AsText(const std::vector<BYTE> &data);
std::string Hex(const std::vector<BYTE> &data, const char *sep);

struct NamedValue {
    std::wstring name;
    DWORD type;
    std::vector<BYTE> data;
};
std::vector<NamedValue> Values(HKEY key);
std::vector<std::wstring> Subkeys(HKEY key);

// Asks on a terminal; false without one.
bool Confirm(const std::string &question);

// .reg files: export of a key's tree, import of what export (or regedit) writes.
void ExportRegFile(const KeyPath &k, const std::string &path, bool overwrite);
// Checks the whole file, then applies it (keys, values, "[-KEY]" and "NAME"=- removals).
void ImportRegFile(const std::string &path);

} // namespace camreg
