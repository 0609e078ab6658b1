// camreg: look at and change the registry store from a shell, in the manner of Windows' reg.exe.
//
//   camreg query  KEY [/v NAME | /ve] [/s]
//   camreg add    KEY [/v NAME | /ve] [/t TYPE] [/s SEP] [/d DATA] [/f]
//   camreg delete KEY [/v NAME | /ve | /va] [/f]
//   camreg export KEY FILE [/y]
//
// KEY starts with HKLM, HKU, HKCU or HKCR (or their long names). Exit code 0 on success, 1 on
// any error (the reason goes to stderr).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <string>
#include <vector>

#include <windows.h>

namespace
{

std::wstring Widen(const std::string &s)
{
    if (s.empty()) return {};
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

struct Failure {
    std::string message;
};

[[noreturn]] void Fail(const std::string &message)
{
    throw Failure{message};
}

std::string ErrorText(LONG e)
{
    switch (e) {
    case ERROR_FILE_NOT_FOUND:
        return "The system was unable to find the specified registry key or value.";
    case ERROR_ACCESS_DENIED:
        return "Access is denied.";
    case ERROR_BADDB:
        return "The registry store is not a valid database.";
    case ERROR_CANTOPEN:
        return "The registry store cannot be opened.";
    default:
        return "Registry error " + std::to_string(e) + ".";
    }
}

struct KeyPath {
    HKEY root = nullptr;
    std::wstring rootName; // long form, for output
    std::wstring sub;
    std::wstring Full() const { return sub.empty() ? rootName : rootName + L"\\" + sub; }
};

KeyPath ParseKey(const std::string &text)
{
    if (text.rfind("\\\\", 0) == 0) Fail("Remote registries are not supported.");
    std::wstring w = Widen(text);
    size_t slash = w.find(L'\\');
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
    if (!k.sub.empty() && (k.sub.front() == L'\\' || k.sub.find(L"\\\\") != std::wstring::npos))
        Fail("Invalid key name: \"" + text + "\" (empty key name).");
    return k;
}

struct Options {
    std::string command;
    std::vector<std::string> positional;
    bool hasValue = false; // /v or /ve
    std::wstring value;
    bool allValues = false; // /va
    bool recurse = false;   // /s on query
    std::string type = "REG_SZ";
    bool hasType = false;
    std::string separator = "\\0";
    bool hasData = false;
    std::string data;
    bool force = false;
    bool overwriteFile = false;
};

bool IsSwitch(const std::string &a, const char *name)
{
    return strcasecmp(a.c_str(), name) == 0;
}

Options ParseArgs(int argc, char **argv)
{
    if (argc < 2) Fail("Invalid syntax. Usage: camreg query|add|delete|export KEY ...");
    Options o;
    o.command = argv[1];
    for (char &c : o.command)
        c = char(tolower(c));
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&](const char *what) -> std::string {
            if (i + 1 >= argc) Fail(std::string("Invalid syntax: ") + a + " needs " + what + ".");
            return argv[++i];
        };
        if (a.size() > 1 && (a[0] == '/' || a[0] == '-') && !(o.command == "export" && o.positional.size() == 1)) {
            std::string s = "/" + a.substr(1);
            if (IsSwitch(s, "/v"))
                o.hasValue = true, o.value = Widen(next("a value name"));
            else if (IsSwitch(s, "/ve"))
                o.hasValue = true, o.value.clear();
            else if (IsSwitch(s, "/va"))
                o.allValues = true;
            else if (IsSwitch(s, "/t"))
                o.hasType = true, o.type = next("a type");
            else if (IsSwitch(s, "/d"))
                o.hasData = true, o.data = next("data");
            else if (IsSwitch(s, "/f"))
                o.force = true;
            else if (IsSwitch(s, "/y"))
                o.overwriteFile = true;
            else if (IsSwitch(s, "/s") && o.command == "add")
                o.separator = next("a separator");
            else if (IsSwitch(s, "/s"))
                o.recurse = true;
            else
                Fail("Invalid syntax: unknown switch " + a + ".");
        } else {
            o.positional.push_back(a);
        }
    }
    return o;
}

// Asks on a terminal; refuses without one.
bool Confirm(const std::string &question)
{
    if (!isatty(STDIN_FILENO)) return false;
    fprintf(stderr, "%s (Yes/No)? ", question.c_str());
    char line[16] = {};
    if (!fgets(line, sizeof(line), stdin)) return false;
    return line[0] == 'y' || line[0] == 'Y';
}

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

void Open(const KeyPath &k, REGSAM sam, Key &key)
{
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
    default:
        return "REG_UNKNOWN";
    }
}

bool IsText(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ || type == REG_LINK;
}

std::wstring AsText(const std::vector<BYTE> &data)
{
    std::wstring w(data.size() / sizeof(WCHAR), L'\0');
    if (!w.empty()) memcpy(w.data(), data.data(), w.size() * sizeof(WCHAR));
    return w;
}

std::string Hex(const std::vector<BYTE> &data, const char *sep)
{
    std::string out;
    char b[4];
    for (size_t i = 0; i < data.size(); ++i) {
        if (i && *sep) out += sep;
        snprintf(b, sizeof(b), "%02X", data[i]);
        out += b;
    }
    return out;
}

// A value's data in reg.exe's query notation.
std::string Show(DWORD type, const std::vector<BYTE> &data)
{
    char buf[32];
    if (type == REG_DWORD && data.size() == 4) {
        DWORD v;
        memcpy(&v, data.data(), 4);
        snprintf(buf, sizeof(buf), "0x%x", unsigned(v));
        return buf;
    }
    if (type == REG_QWORD && data.size() == 8) {
        ULONGLONG v;
        memcpy(&v, data.data(), 8);
        snprintf(buf, sizeof(buf), "0x%" PRIx64, uint64_t(v));
        return buf;
    }
    if (IsText(type)) {
        std::wstring w = AsText(data);
        while (!w.empty() && w.back() == 0)
            w.pop_back();
        std::string out;
        for (wchar_t c : w)
            out += c ? Narrow(std::wstring(1, c)) : std::string("\\0");
        return out;
    }
    return Hex(data, "");
}

struct NamedValue {
    std::wstring name;
    DWORD type;
    std::vector<BYTE> data;
};

std::vector<NamedValue> Values(HKEY key)
{
    std::vector<NamedValue> out;
    DWORD maxName = 0, maxData = 0;
    RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &maxName, &maxData, nullptr,
                     nullptr);
    for (DWORD i = 0;; ++i) {
        std::vector<wchar_t> name(maxName + 2);
        NamedValue v;
        v.data.resize(maxData + 1);
        DWORD chars = DWORD(name.size()), size = DWORD(v.data.size());
        LONG e = RegEnumValueW(key, i, name.data(), &chars, nullptr, &v.type, v.data.data(), &size);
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
        DWORD chars = 256;
        LONG e = RegEnumKeyExW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
        if (e == ERROR_NO_MORE_ITEMS) break;
        if (e != ERROR_SUCCESS) Fail(ErrorText(e));
        out.emplace_back(name, chars);
    }
    return out;
}

void PrintValue(const NamedValue &v)
{
    std::string name = v.name.empty() ? "(Default)" : Narrow(v.name);
    printf("    %s    %s    %s\n", name.c_str(), TypeName(v.type), Show(v.type, v.data).c_str());
}

void QueryTree(const KeyPath &k, bool recurse, const Options &o)
{
    Key key;
    Open(k, KEY_READ, key);
    printf("\n%s\n", Narrow(k.Full()).c_str());
    for (const NamedValue &v : Values(key.h))
        PrintValue(v);
    std::vector<std::wstring> subs = Subkeys(key.h);
    if (!recurse) {
        if (!subs.empty()) printf("\n");
        for (const std::wstring &s : subs)
            printf("%s\n", Narrow(k.Full() + L"\\" + s).c_str());
        return;
    }
    for (const std::wstring &s : subs) {
        KeyPath child = k;
        child.sub = k.sub.empty() ? s : k.sub + L"\\" + s;
        QueryTree(child, true, o);
    }
}

int Query(const Options &o)
{
    if (o.positional.size() != 1) Fail("Invalid syntax: camreg query KEY [/v NAME | /ve] [/s]");
    KeyPath k = ParseKey(o.positional[0]);
    if (!o.hasValue) {
        QueryTree(k, o.recurse, o);
        return 0;
    }
    Key key;
    Open(k, KEY_READ, key);
    DWORD type = 0, size = 0;
    LONG e = RegQueryValueExW(key.h, o.value.c_str(), nullptr, &type, nullptr, &size);
    std::vector<BYTE> data(size);
    if (e == ERROR_SUCCESS) e = RegQueryValueExW(key.h, o.value.c_str(), nullptr, &type, data.data(), &size);
    if (e != ERROR_SUCCESS) Fail(ErrorText(e));
    data.resize(size);
    printf("\n%s\n", Narrow(k.Full()).c_str());
    PrintValue({o.value, type, data});
    return 0;
}

DWORD ParseType(const std::string &text)
{
    std::string t = text;
    for (char &c : t)
        c = char(toupper(c));
    for (DWORD type : {REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD, REG_BINARY, REG_NONE})
        if (t == TypeName(type)) return type;
    Fail("Invalid type \"" + text +
         "\" (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD, REG_BINARY or "
         "REG_NONE).");
}

ULONGLONG ParseNumber(const std::string &text, ULONGLONG max, const char *type)
{
    const char *s = text.c_str();
    int base = 10;
    if (text.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s += 2, base = 16;
    if (!*s || *s == '-' || *s == '+' || isspace(static_cast<unsigned char>(*s)))
        Fail(std::string("Invalid data for ") + type + ": \"" + text + "\".");
    errno = 0;
    char *end = nullptr;
    unsigned long long v = strtoull(s, &end, base);
    if (errno || *end || v > max) Fail(std::string("Invalid data for ") + type + ": \"" + text + "\".");
    return v;
}

std::vector<BYTE> Encode(DWORD type, const Options &o)
{
    std::vector<BYTE> out;
    auto append = [&](const void *p, size_t n) {
        const BYTE *b = static_cast<const BYTE *>(p);
        out.insert(out.end(), b, b + n);
    };
    switch (type) {
    case REG_DWORD: {
        DWORD v = DWORD(ParseNumber(o.hasData ? o.data : "0", 0xFFFFFFFFull, "REG_DWORD"));
        append(&v, 4);
        break;
    }
    case REG_QWORD: {
        ULONGLONG v = ParseNumber(o.hasData ? o.data : "0", ~0ull, "REG_QWORD");
        append(&v, 8);
        break;
    }
    case REG_BINARY:
    case REG_NONE: {
        const std::string &d = o.data;
        if (d.size() % 2) Fail("Invalid data for " + std::string(TypeName(type)) + ": an even number of hex digits.");
        for (size_t i = 0; i < d.size(); i += 2) {
            if (!isxdigit(static_cast<unsigned char>(d[i])) || !isxdigit(static_cast<unsigned char>(d[i + 1])))
                Fail("Invalid data for " + std::string(TypeName(type)) + ": \"" + d + "\" is not hexadecimal.");
            out.push_back(BYTE(std::stoul(d.substr(i, 2), nullptr, 16)));
        }
        break;
    }
    case REG_MULTI_SZ: {
        if (o.separator.empty()) Fail("Invalid separator.");
        std::wstring all = Widen(o.data), sep = Widen(o.separator);
        std::wstring text;
        for (size_t pos = 0; pos <= all.size();) {
            size_t end = all.find(sep, pos);
            if (end == std::wstring::npos) end = all.size();
            std::wstring item = all.substr(pos, end - pos);
            if (item.empty() && end != all.size()) Fail("Invalid data for REG_MULTI_SZ: empty string in the list.");
            if (!item.empty()) text += item + L'\0';
            pos = end + sep.size();
        }
        text += L'\0';
        append(text.data(), text.size() * sizeof(WCHAR));
        break;
    }
    default: { // REG_SZ, REG_EXPAND_SZ
        std::wstring text = Widen(o.data);
        if (text.find(L'\0') != std::wstring::npos) Fail("Invalid data: embedded NUL.");
        append(text.c_str(), (text.size() + 1) * sizeof(WCHAR));
        break;
    }
    }
    return out;
}

int Add(const Options &o)
{
    if (o.positional.size() != 1) Fail("Invalid syntax: camreg add KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f]");
    KeyPath k = ParseKey(o.positional[0]);
    if (k.sub.empty()) Fail("Invalid key name: values cannot be set on a root key.");
    // Bad types and data are refused before anything is written.
    DWORD type = ParseType(o.type);
    std::vector<BYTE> data;
    if (o.hasValue || o.hasData || o.hasType) data = Encode(type, o);
    Key key;
    LONG e = RegCreateKeyExW(k.root, k.sub.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                             &key.h, nullptr);
    if (e != ERROR_SUCCESS) Fail(ErrorText(e));
    if (o.hasValue || o.hasData || o.hasType) {
        if (!o.force && RegQueryValueExW(key.h, o.value.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
            !Confirm("Value " + (o.value.empty() ? std::string("(Default)") : Narrow(o.value)) +
                     " exists, overwrite")) {
            Fail("Value exists; nothing changed (use /f to overwrite).");
        }
        e = RegSetValueExW(key.h, o.value.c_str(), 0, type, data.data(), DWORD(data.size()));
        if (e != ERROR_SUCCESS) Fail(ErrorText(e));
    }
    printf("The operation completed successfully.\n");
    return 0;
}

int Delete(const Options &o)
{
    if (o.positional.size() != 1) Fail("Invalid syntax: camreg delete KEY [/v NAME | /ve | /va] [/f]");
    KeyPath k = ParseKey(o.positional[0]);
    if (!o.hasValue && !o.allValues) {
        if (k.sub.empty()) Fail("Invalid key name: a root key cannot be deleted.");
        if (!o.force && !Confirm("Permanently delete the registry key " + Narrow(k.Full())))
            Fail("Not deleted (use /f to delete without asking).");
        LONG e = RegDeleteTreeW(k.root, k.sub.c_str());
        if (e != ERROR_SUCCESS) Fail(ErrorText(e));
    } else {
        Key key;
        Open(k, KEY_ALL_ACCESS, key);
        std::string what = o.allValues ? "all values under " + Narrow(k.Full())
                                       : "the registry value " + (o.value.empty() ? "(Default)" : Narrow(o.value));
        if (!o.force && !Confirm("Delete " + what)) Fail("Not deleted (use /f to delete without asking).");
        if (o.allValues) {
            for (const NamedValue &v : Values(key.h)) {
                LONG e = RegDeleteValueW(key.h, v.name.c_str());
                if (e != ERROR_SUCCESS) Fail(ErrorText(e));
            }
        } else {
            LONG e = RegDeleteValueW(key.h, o.value.c_str());
            if (e != ERROR_SUCCESS) Fail(ErrorText(e));
        }
    }
    printf("The operation completed successfully.\n");
    return 0;
}

// .reg notation: quotes and backslashes escaped in names and strings.
std::string Quote(const std::wstring &w)
{
    std::string out = "\"";
    for (char c : Narrow(w)) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

void ExportTree(FILE *f, const KeyPath &k)
{
    Key key;
    Open(k, KEY_READ, key);
    fprintf(f, "\n[%s]\n", Narrow(k.Full()).c_str());
    for (const NamedValue &v : Values(key.h)) {
        std::string name = v.name.empty() ? "@" : Quote(v.name);
        std::wstring text = AsText(v.data);
        bool plain = v.type == REG_SZ && !text.empty() && text.back() == 0 && text.find(L'\0') == text.size() - 1;
        for (wchar_t c : text)
            if (c && c < 0x20) plain = false; // a line break would end the entry: hex form instead
        if (plain) {
            text.pop_back();
            fprintf(f, "%s=%s\n", name.c_str(), Quote(text).c_str());
        } else if (v.type == REG_DWORD && v.data.size() == 4) {
            DWORD d;
            memcpy(&d, v.data.data(), 4);
            fprintf(f, "%s=dword:%08x\n", name.c_str(), unsigned(d));
        } else {
            // Strings in hex notation carry UTF-16LE bytes, as on Windows.
            std::vector<BYTE> bytes = v.data;
            if (IsText(v.type)) {
                bytes.clear();
                for (wchar_t c : text) {
                    uint32_t u = uint32_t(c);
                    if (u >= 0x10000) {
                        u -= 0x10000;
                        uint32_t hi = 0xD800 | (u >> 10), lo = 0xDC00 | (u & 0x3FF);
                        for (uint32_t unit : {hi, lo})
                            bytes.push_back(BYTE(unit)), bytes.push_back(BYTE(unit >> 8));
                    } else {
                        bytes.push_back(BYTE(u));
                        bytes.push_back(BYTE(u >> 8));
                    }
                }
            }
            std::string hex = Hex(bytes, ",");
            for (char &c : hex)
                c = char(tolower(c));
            if (v.type == REG_BINARY)
                fprintf(f, "%s=hex:%s\n", name.c_str(), hex.c_str());
            else
                fprintf(f, "%s=hex(%x):%s\n", name.c_str(), unsigned(v.type), hex.c_str());
        }
    }
    for (const std::wstring &s : Subkeys(key.h)) {
        KeyPath child = k;
        child.sub = k.sub.empty() ? s : k.sub + L"\\" + s;
        ExportTree(f, child);
    }
}

int Export(const Options &o)
{
    if (o.positional.size() != 2) Fail("Invalid syntax: camreg export KEY FILE [/y]");
    KeyPath k = ParseKey(o.positional[0]);
    {
        Key probe;
        Open(k, KEY_READ, probe);
    }
    const std::string &path = o.positional[1];
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (o.overwriteFile ? O_TRUNC : O_EXCL);
    int fd = open(path.c_str(), flags, 0600);
    if (fd < 0 && errno == EEXIST && Confirm("File " + path + " already exists. Overwrite"))
        fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        Fail("Cannot write " + path + ": " + strerror(errno) + (errno == EEXIST ? " (use /y to overwrite)" : ""));
    FILE *f = fdopen(fd, "w");
    fprintf(f, "Windows Registry Editor Version 5.00\n");
    try {
        ExportTree(f, k);
    } catch (...) {
        fclose(f);
        throw;
    }
    if (fclose(f) != 0) Fail("Cannot write " + path + ": " + strerror(errno));
    printf("The operation completed successfully.\n");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    try {
        Options o = ParseArgs(argc, argv);
        if (o.command == "query") return Query(o);
        if (o.command == "add") return Add(o);
        if (o.command == "delete") return Delete(o);
        if (o.command == "export") return Export(o);
        Fail("Invalid syntax: unknown command \"" + o.command + "\" (query, add, delete or export).");
    } catch (const Failure &f) {
        fprintf(stderr, "ERROR: %s\n", f.message.c_str());
        return 1;
    } catch (const std::exception &e) {
        fprintf(stderr, "ERROR: %s\n", e.what());
        return 1;
    }
}
