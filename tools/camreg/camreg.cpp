// camreg: look at and change the registry store from a shell, in the manner of Windows' reg.exe.
// Usage text below (camreg /?, camreg -h). Exit code 0 on success, 1 on any error (the reason goes to stderr).
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <platform/sysfs.h>
#include <windows.h>

#include "camreg_common.h"

using namespace camreg;

namespace
{

// Everything ParseArgs gathers from the command line; the command functions only read it.
struct Options {
    std::string command;
    std::vector<std::string> positional;
    bool hasValue = false; // /v or /ve
    std::wstring value;
    bool allValues = false; // /va
    bool recurse = false;   // /s on query
    // Used when /t is absent; hasType records whether /t was given, since Add encodes data
    // whenever any of /v, /ve, /d or /t appears.
    std::string type = "REG_SZ";
    bool hasType = false;
    // Two characters, a backslash and a zero, not a NUL: with it, /d a\0b splits into the items a
    // and b.
    std::string separator = "\\0";
    bool hasData = false;
    std::string data;
    bool force = false;
    // Set by /y and passed to ExportRegFile as its overwrite argument.
    bool overwriteFile = false;
    bool help = false; // the usage was asked for
};

// The usage, one entry a command: all of it for camreg /?, one command's for camreg COMMAND /?.
const struct {
    // Each entry pairs a command word with its usage text, in the order the full usage prints
    // them.
    const char *command, *text;
} kUsage[] = {
    {"query", R"(  camreg query  KEY [/v NAME | /ve] [/s]
      Lists the key's values and subkeys (/s: the whole subtree). /v NAME shows one value;
      with /s every key of the subtree that has a value of that name.
)"},
    {"add", R"(  camreg add    KEY [/v NAME | /ve] [/t TYPE] [/s SEP] [/d DATA] [/f]
      Creates the key and sets a value. TYPE: REG_SZ (default), REG_EXPAND_SZ, REG_MULTI_SZ,
      REG_DWORD, REG_QWORD, REG_BINARY, REG_NONE. /s: REG_MULTI_SZ separator (default \0).
      /f overwrites without asking.
)"},
    {"delete", R"(  camreg delete KEY [/v NAME | /ve | /va] [/f]
      Deletes the key and its subtree, one value, or all values. /f: without asking.
)"},
    {"export", R"(  camreg export KEY FILE [/y]
      Writes the key's subtree as a .reg file. /y overwrites an existing file.
)"},
    {"import", R"(  camreg import FILE
      Applies a .reg file (what export writes, or regedit's UTF-16LE form). A file with a bad
      line changes nothing.
)"},
    {"installdevices", R"(  camreg installdevices
      Records the present USB devices in the store (their Enum keys), as an installed system
      has them. Listing devices never writes records.
)"},
};
const char kUsageHead[] = "camreg: the registry store from the command line, in the manner of reg.exe.\n\n";
const char kUsageHelp[] = "  camreg /?   (or -h)\n      This text; camreg COMMAND /? shows one command's.\n";
const char kUsageKeys[] = "\nKEY starts with HKLM, HKU, HKCU or HKCR (or their long names). The store is\n"
                          "$CAMLUMEN_REGISTRY, else the machine's store.\n";

// The usage of `command` (lower case), or all of it for any other word.
void PrintUsage(const std::string &command)
{
    for (const auto &u : kUsage)
        if (command == u.command) {
            std::fputs(u.text, stdout);
            // The import and installdevices texts contain no upper-case KEY, so they print without
            // the note on key names.
            if (std::strstr(u.text, "KEY")) std::fputs(kUsageKeys, stdout);
            return;
        }
    // Reached for camreg /? too, whose command word /? matches no entry.
    std::fputs(kUsageHead, stdout);
    for (const auto &u : kUsage)
        std::fputs(u.text, stdout);
    std::fputs(kUsageHelp, stdout);
    std::fputs(kUsageKeys, stdout);
}

// /?, -?, /h, -h (any case) and --help ask for the usage, as reg.exe's /? does.
bool IsHelp(const std::string &a)
{
    return a == "/?" || a == "-?" || a == "--help" || strcasecmp(a.c_str(), "/h") == 0 ||
           strcasecmp(a.c_str(), "-h") == 0;
}

bool IsSwitch(const std::string &a, const char *name)
{
    return strcasecmp(a.c_str(), name) == 0;
}

Options ParseArgs(int argc, char **argv)
{
    // No command word at all is a syntax error, not a request for the usage.
    if (argc < 2) Fail("Invalid syntax. Type \"camreg /?\" for usage.");
    Options o;
    o.command = argv[1];
    // Lower-cased so QUERY and query pick the same command.
    for (char &c : o.command)
        c = char(tolower(c));
    o.help = IsHelp(argv[1]);
    // Once help is set the remaining arguments are left unparsed, so camreg add /? /t BAD prints
    // the usage instead of failing on the type.
    for (int i = 2; i < argc && !o.help; ++i) {
        std::string a = argv[i];
        // A switch's value (/d -h) is data, not a request for the usage.
        if (IsHelp(a)) {
            o.help = true;
            break;
        }
        // Consumes the argument after a switch as its value by advancing i; a switch at the very
        // end, such as camreg add K /d, fails instead.
        auto next = [&](const char *what) -> std::string {
            if (i + 1 >= argc) Fail(std::string("Invalid syntax: ") + a + " needs " + what + ".");
            return argv[++i];
        };
        // Arguments led by / or - are switches, except export's FILE (the argument after KEY) and
        // every argument of import, so paths such as /tmp/a.reg stay positional. A lone / or - is
        // positional too.
        if (a.size() > 1 && (a[0] == '/' || a[0] == '-') &&
            !((o.command == "export" && o.positional.size() == 1) || o.command == "import")) {
            // Rewrites -v as /v so both prefixes match, and IsSwitch compares without regard to
            // case. /s takes a separator argument only for add; for any other command it is the
            // subtree flag.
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
                Fail("Invalid syntax: unknown switch " + a + ". Type \"camreg /?\" for usage.");
        } else {
            // Positionals keep their order: KEY first, then FILE for export.
            o.positional.push_back(a);
        }
    }
    return o;
}

// A value's data in reg.exe's query notation.
std::string Show(DWORD type, const std::vector<BYTE> &data)
{
    // Large enough for the longest hex form, 0x plus 16 digits and the terminator.
    char buf[32];
    // Numbers print only when the size matches the type; a 3-byte REG_DWORD falls through to the
    // hex form.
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
    // Trailing NULs are dropped and inner ones shown as \0, so REG_MULTI_SZ data a, NUL, b, NUL,
    // NUL reads a\0b, the same notation that add's default separator takes.
    if (IsText(type)) {
        std::wstring w = AsText(data);
        while (!w.empty() && w.back() == 0)
            w.pop_back();
        std::string out;
        for (wchar_t c : w)
            out += c ? Narrow(std::wstring(1, c)) : std::string("\\0");
        return out;
    }
    // Any other type prints as unseparated upper-case hex, e.g. bytes 01 AB give 01AB.
    return Hex(data, "");
}

void PrintValue(const NamedValue &v)
{
    std::string name = v.name.empty() ? "(Default)" : Narrow(v.name);
    printf("    %s    %s    %s\n", name.c_str(), TypeName(v.type), Show(v.type, v.data).c_str());
}

// Prints the key's path and values, then either lists its immediate subkeys as full paths or, with
// recurse, does the same for each subkey depth first, parent before children.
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
        // A child of a root key (empty sub) takes the bare name, so no leading backslash ends up
        // in the path.
        child.sub = k.sub.empty() ? s : k.sub + L"\\" + s;
        QueryTree(child, true, o);
    }
}

// One value of an open key; false when the key has no value of that name.
bool ReadNamed(HKEY key, const std::wstring &name, NamedValue *v)
{
    DWORD size = 0;
    // The first query passes no buffer and only learns the type and size; a value not found ends
    // here with false.
    LONG e = RegQueryValueExW(key, name.c_str(), nullptr, &v->type, nullptr, &size);
    if (e == ERROR_FILE_NOT_FOUND) return false;
    v->data.resize(size);
    // The second query runs only when the first succeeded; any other error from either call
    // reaches Fail, including a value that grew between the two calls.
    if (e == ERROR_SUCCESS) e = RegQueryValueExW(key, name.c_str(), nullptr, &v->type, v->data.data(), &size);
    if (e != ERROR_SUCCESS) Fail(ErrorText(e));
    // Shrinks to the size actually returned, which can be smaller than the first answer.
    v->data.resize(size);
    v->name = name;
    return true;
}

// Every key of the subtree holding the named value; returns the number of matches.
size_t SearchTree(const KeyPath &k, const std::wstring &name)
{
    Key key;
    Open(k, KEY_READ, key);
    size_t found = 0;
    NamedValue v;
    // A match prints its key path above the value; subkeys are searched afterwards, so the output
    // runs parent before children.
    if (ReadNamed(key.h, name, &v)) {
        printf("\n%s\n", Narrow(k.Full()).c_str());
        PrintValue(v);
        ++found;
    }
    for (const std::wstring &s : Subkeys(key.h)) {
        KeyPath child = k;
        child.sub = k.sub.empty() ? s : k.sub + L"\\" + s;
        found += SearchTree(child, name);
    }
    return found;
}

int Query(const Options &o)
{
    if (o.positional.size() != 1) Fail("Invalid syntax: camreg query KEY [/v NAME | /ve] [/s]");
    KeyPath k = ParseKey(o.positional[0]);
    if (!o.hasValue) {
        QueryTree(k, o.recurse, o);
        return 0;
    }
    // /s with /v searches the subtree; no match gives exit code 1 after the summary line.
    if (o.recurse) {
        size_t found = SearchTree(k, o.value);
        printf("End of search: %zu match(es) found.\n", found);
        return found ? 0 : 1;
    }
    Key key;
    Open(k, KEY_READ, key);
    NamedValue v;
    if (!ReadNamed(key.h, o.value, &v)) {
        // Only a missing named value is an error; the unnamed one falls through to the unset line
        // below.
        if (!o.value.empty()) Fail(ErrorText(ERROR_FILE_NOT_FOUND));
        // As reg.exe: a key always has a default entry, shown unset when it holds nothing.
        printf("\n%s\n    (Default)    REG_SZ    (value not set)\n", Narrow(k.Full()).c_str());
        return 0;
    }
    printf("\n%s\n", Narrow(k.Full()).c_str());
    PrintValue(v);
    return 0;
}

DWORD ParseType(const std::string &text)
{
    // Upper-cased so /t reg_dword is accepted; only the seven listed types match, so REG_LINK is
    // refused.
    std::string t = text;
    for (char &c : t)
        c = char(toupper(c));
    for (DWORD type : {REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD, REG_BINARY, REG_NONE})
        if (t == TypeName(type)) return type;
    // No return follows because Fail always throws.
    Fail("Invalid type \"" + text +
         "\" (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD, REG_BINARY or "
         "REG_NONE).");
}

ULONGLONG ParseNumber(const std::string &text, ULONGLONG max, const char *type)
{
    const char *s = text.c_str();
    int base = 10;
    // The 0x prefix counts only when something follows it, so the text 0x alone is parsed as
    // decimal and fails on the x.
    if (text.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s += 2, base = 16;
    // strtoull would skip leading spaces and accept a sign, wrapping -1 to the largest value, so
    // such text is refused first.
    if (!*s || *s == '-' || *s == '+' || isspace(static_cast<unsigned char>(*s)))
        Fail(std::string("Invalid data for ") + type + ": \"" + text + "\".");
    errno = 0;
    char *end = nullptr;
    unsigned long long v = strtoull(s, &end, base);
    // errno catches overflow, *end catches trailing characters, and max enforces the type's range:
    // 0x100000000 fails for REG_DWORD.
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
        // Without /d the number is 0; the value is stored in the machine's byte order.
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
        // Each pair of hex digits becomes one byte: 0aFF gives 0A FF. Empty data gives zero bytes.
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
        // Splits the data on the separator. With the default separator, a\0b gives a, NUL, b, NUL,
        // then the final NUL added below. A trailing separator leaves an empty last item that is
        // skipped, but an empty item anywhere else fails. Empty data gives a single NUL.
        for (size_t pos = 0; pos <= all.size();) {
            size_t end = all.find(sep, pos);
            if (end == std::wstring::npos) end = all.size();
            std::wstring item = all.substr(pos, end - pos);
            if (item.empty() && end != all.size()) Fail("Invalid data for REG_MULTI_SZ: empty string in the list.");
            if (!item.empty()) text += item + L'\0';
            // Steps past the separator; after the last item pos exceeds the size and the loop
            // ends.
            pos = end + sep.size();
        }
        text += L'\0';
        append(text.data(), text.size() * sizeof(WCHAR));
        break;
    }
    default: { // REG_SZ, REG_EXPAND_SZ
        std::wstring text = Widen(o.data);
        if (text.find(L'\0') != std::wstring::npos) Fail("Invalid data: embedded NUL.");
        // The terminating NUL is stored too: ab takes 3 characters.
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
    // An empty sub means the key named only a root.
    if (k.sub.empty()) Fail("Invalid key name: values cannot be set on a root key.");
    // Bad types and data are refused before anything is written.
    DWORD type = ParseType(o.type);
    std::vector<BYTE> data;
    // Data is encoded only when a value switch appears; add with a key alone creates the key and
    // sets no value.
    if (o.hasValue || o.hasData || o.hasType) data = Encode(type, o);
    Key key;
    LONG e = RegCreateKeyExW(k.root, k.sub.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                             &key.h, nullptr);
    if (e != ERROR_SUCCESS) Fail(ErrorText(e));
    if (o.hasValue || o.hasData || o.hasType) {
        // An existing value needs /f or a yes on the terminal; Confirm says no without a terminal,
        // so scripts must pass /f.
        if (!o.force && RegQueryValueExW(key.h, o.value.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
            !Confirm("Value " + (o.value.empty() ? std::string("(Default)") : Narrow(o.value)) +
                     " exists, overwrite")) {
            Fail("Value exists; nothing changed (use /f to overwrite).");
        }
        // With /t alone, data holds Encode's default for the type, such as an empty string or 0.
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
    // Without /v, /ve or /va, the whole key and its subtree are removed.
    if (!o.hasValue && !o.allValues) {
        if (k.sub.empty()) Fail("Invalid key name: a root key cannot be deleted.");
        if (!o.force && !Confirm("Permanently delete the registry key " + Narrow(k.Full())))
            Fail("Not deleted (use /f to delete without asking).");
        LONG e = RegDeleteTreeW(k.root, k.sub.c_str());
        if (e != ERROR_SUCCESS) Fail(ErrorText(e));
    } else {
        Key key;
        Open(k, KEY_ALL_ACCESS, key);
        // /va takes precedence over /v when both are given.
        std::string what = o.allValues ? "all values under " + Narrow(k.Full())
                                       : "the registry value " + (o.value.empty() ? "(Default)" : Narrow(o.value));
        if (!o.force && !Confirm("Delete " + what)) Fail("Not deleted (use /f to delete without asking).");
        if (o.allValues) {
            // Values returns a complete list first, so deleting by name while walking it skips
            // nothing.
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

int Export(const Options &o)
{
    if (o.positional.size() != 2) Fail("Invalid syntax: camreg export KEY FILE [/y]");
    ExportRegFile(ParseKey(o.positional[0]), o.positional[1], o.overwriteFile);
    printf("The operation completed successfully.\n");
    return 0;
}

int Import(const Options &o)
{
    if (o.positional.size() != 1) Fail("Invalid syntax: camreg import FILE");
    ImportRegFile(o.positional[0]);
    printf("The operation completed successfully.\n");
    return 0;
}

int InstallDevices(const Options &o)
{
    if (!o.positional.empty()) Fail("Invalid syntax: camreg installdevices");
    // The count printed is the number of devices listed, which are all passed to
    // InstallDeviceRecords at once.
    std::vector<platform::DeviceNode> present = platform::ListDevices(L"USB", true);
    LONG e = platform::InstallDeviceRecords(present);
    if (e != ERROR_SUCCESS) Fail(ErrorText(e));
    printf("%zu device record(s) written.\n", present.size());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // At a file-size limit (ulimit -f) a write fails with EFBIG, which the error names, instead of
    // the signal ending camreg without a word.
    signal(SIGXFSZ, SIG_IGN);
    try {
        // Every Fail in parsing or in a command throws a Failure, which becomes the ERROR line and
        // exit code 1 below.
        Options o = ParseArgs(argc, argv);
        if (o.help) {
            PrintUsage(o.command);
            return 0;
        }
        // o.command is already lower case here.
        if (o.command == "query") return Query(o);
        if (o.command == "add") return Add(o);
        if (o.command == "delete") return Delete(o);
        if (o.command == "export") return Export(o);
        if (o.command == "import") return Import(o);
        if (o.command == "installdevices") return InstallDevices(o);
        // Fail throws, so control never leaves the try block without a return.
        Fail("Invalid syntax: unknown command \"" + o.command + "\". Type \"camreg /?\" for usage.");
    } catch (const Failure &f) {
        fprintf(stderr, "ERROR: %s\n", f.message.c_str());
        return 1;
    } catch (const std::exception &e) {
        fprintf(stderr, "ERROR: %s\n", e.what());
        return 1;
    }
}
