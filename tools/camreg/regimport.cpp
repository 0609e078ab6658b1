// Import of .reg files: the whole file is read and checked first, then applied, so a file with a
// bad line changes nothing. The store applies each line on its own, so a write that fails half-way
// says which line it stopped at.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cwctype>
#include <string>
#include <vector>

#include "camreg_common.h"

namespace camreg
{
namespace
{

// This limit is checked after each read, so reading stops once the total passes 64 MiB (67,108,864
// bytes). At most one 64 KiB buffer beyond that is held before the failure.
constexpr size_t kMaxFileBytes = 64u << 20;

// One step of an import, made by Parse and carried out by Apply in file order. `key` holds the
// root handle and the subkey path, and `name` is empty for the default value (@). `type` and
// `data` matter only for SetValue.
struct Operation {
    enum Kind { CreateKey, DeleteKey, SetValue, DeleteValue } kind;
    KeyPath key;
    std::wstring name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    int line = 0; // where the file says it
};

// UTF-16LE code units to text; a surrogate pair becomes one character, a lone half stays as it is.
std::wstring FromUtf16(const std::vector<uint16_t> &units)
{
    std::wstring out;
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t u = units[i];
        // Example: units D83D DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, one character. A
        // D83D followed by 0041 stays as D83D, then A.
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000)
            u = 0x10000 + ((u - 0xD800) << 10) + (units[++i] - 0xDC00);
        out.push_back(wchar_t(u));
    }
    return out;
}

// Each pair of bytes is read low byte first, so bytes 41 00 give 0x0041. The caller passes a pair
// count, so an odd last byte is never read.
std::vector<uint16_t> Units(const BYTE *p, size_t count)
{
    std::vector<uint16_t> units(count);
    for (size_t i = 0; i < count; ++i)
        units[i] = uint16_t(p[2 * i] | (p[2 * i + 1] << 8));
    return units;
}

// Closes the file it holds.
struct FileHolder {
    // Negative when open failed, and the destructor then closes nothing.
    int fd;
    ~FileHolder()
    {
        if (fd >= 0) close(fd);
    }
};

// The file's text: UTF-16LE after an FF FE mark (regedit's form), UTF-8 otherwise.
std::wstring ReadText(const std::string &path)
{
    FileHolder file{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) Fail("Cannot read " + path + ": " + strerror(errno) + ".");
    // A folder opens like a file and reads as nothing: it would pass for an empty file.
    struct stat st {
    };
    if (fstat(file.fd, &st) == 0 && S_ISDIR(st.st_mode))
        Fail("Cannot import " + path + ": it is a folder, not a .reg file.");
    std::string bytes;
    char buf[65536];
    for (;;) {
        const ssize_t n = read(file.fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) Fail("Cannot read " + path + ": " + strerror(errno) + ".");
        if (n == 0) break;
        bytes.append(buf, size_t(n));
        if (bytes.size() > kMaxFileBytes) Fail("Cannot import " + path + ": the file is larger than 64 MiB.");
    }
    const auto *b = reinterpret_cast<const BYTE *>(bytes.data());
    // An FF FE mark makes the rest UTF-16LE, and halving the byte count drops an odd trailing
    // byte. A UTF-8 mark EF BB BF is removed so the header line compares equal.
    if (bytes.size() >= 2 && b[0] == 0xFF && b[1] == 0xFE) return FromUtf16(Units(b + 2, (bytes.size() - 2) / 2));
    if (bytes.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) bytes.erase(0, 3);
    return Widen(bytes);
}

// Lines with regedit's continuations ("\" at the end) joined; numbered by their first line.
std::vector<std::pair<int, std::wstring>> LogicalLines(const std::wstring &text)
{
    std::vector<std::pair<int, std::wstring>> lines;
    std::wstring current;
    int number = 0, first = 0;
    bool continuing = false;
    size_t pos = 0;
    // The loop runs once past the last newline, so text that ends in "\n" yields a final empty
    // line, which Parse skips.
    while (pos <= text.size()) {
        size_t end = text.find(L'\n', pos);
        if (end == std::wstring::npos) end = text.size();
        std::wstring line = text.substr(pos, end - pos);
        pos = end + 1;
        ++number;
        // Trailing blanks and CR are removed first, so a backslash followed by spaces still
        // continues the line.
        while (!line.empty() && (line.back() == L'\r' || line.back() == L' ' || line.back() == L'\t'))
            line.pop_back();
        if (continuing) {
            line.erase(0, line.find_first_not_of(L" \t"));
        } else {
            first = number;
            current.clear();
        }
        continuing = !line.empty() && line.back() == L'\\';
        if (continuing) line.pop_back();
        current += line;
        if (!continuing) lines.emplace_back(first, current);
    }
    // A file whose last line ends in a backslash still yields that joined entry.
    if (continuing) lines.emplace_back(first, current);
    return lines;
}

// Thrown by the parsing helpers. Parse turns it into a Failure that names the file and line.
struct LineError {
    std::string what;
};

// A quoted string at `pos` (\\ and \" escaped); `pos` ends after the closing quote.
std::wstring QuotedAt(const std::wstring &line, size_t &pos)
{
    if (pos >= line.size() || line[pos] != L'"') throw LineError{"a quoted name or string was expected"};
    std::wstring out;
    for (++pos; pos < line.size(); ++pos) {
        wchar_t c = line[pos];
        if (c == L'"') {
            ++pos;
            return out;
        }
        // Any escaped character stands for itself, so \" gives " and \n gives n. A backslash as
        // the last character is kept as it is, and the missing closing quote is then reported.
        if (c == L'\\' && pos + 1 < line.size()) c = line[++pos];
        out.push_back(c);
    }
    throw LineError{"a closing quote is missing"};
}

// Takes comma-separated tokens of exactly two hex digits, with blanks allowed around each. A
// trailing comma just ends the list, while "01,,02" fails on the empty token.
std::vector<BYTE> HexBytes(const std::wstring &text)
{
    std::vector<BYTE> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find(L',', pos);
        if (end == std::wstring::npos) end = text.size();
        std::wstring token = text.substr(pos, end - pos);
        token.erase(0, token.find_first_not_of(L" \t"));
        token.erase(token.find_last_not_of(L" \t") + 1);
        pos = end + 1;
        if (token.empty() && end == text.size() && out.empty()) break; // "hex:" with no bytes
        if (token.size() != 2 || !iswxdigit(token[0]) || !iswxdigit(token[1]))
            throw LineError{"\"" + Narrow(token) + "\" is not a hex byte"};
        out.push_back(BYTE(std::stoul(token, nullptr, 16)));
    }
    return out;
}

std::vector<BYTE> TextBytes(const std::wstring &text)
{
    // Copies the string's units as raw bytes, sizeof(WCHAR) each. Callers add the terminating NUL
    // themselves when it must be stored.
    const BYTE *p = reinterpret_cast<const BYTE *>(text.data());
    return std::vector<BYTE>(p, p + text.size() * sizeof(WCHAR));
}

// Sets op->kind here: "-" means DeleteValue, and anything else means SetValue with the type and
// bytes taken from the notation.
void ParseData(const std::wstring &data, Operation *op)
{
    if (data == L"-") {
        op->kind = Operation::DeleteValue;
        return;
    }
    op->kind = Operation::SetValue;
    if (!data.empty() && data[0] == L'"') {
        size_t pos = 0;
        std::wstring text = QuotedAt(data, pos);
        if (pos != data.size()) throw LineError{"text after the closing quote"};
        op->type = REG_SZ;
        // The REG_SZ data keeps its terminating NUL, which ExportTree requires before it writes a
        // value back as a quoted string.
        op->data = TextBytes(text + L'\0');
        return;
    }
    if (data.rfind(L"dword:", 0) == 0) {
        std::wstring digits = data.substr(6);
        // At most 8 digits, so the value fits in 32 bits: "dword:2a" gives 42, copied as the four
        // bytes of the DWORD in memory order.
        if (digits.empty() || digits.size() > 8 ||
            digits.find_first_not_of(L"0123456789abcdefABCDEF") != std::wstring::npos)
            throw LineError{"dword: takes up to 8 hex digits"};
        DWORD v = DWORD(std::stoul(digits, nullptr, 16));
        op->type = REG_DWORD;
        op->data.assign(reinterpret_cast<BYTE *>(&v), reinterpret_cast<BYTE *>(&v) + 4);
        return;
    }
    size_t colon = data.find(L':');
    std::wstring head = colon == std::wstring::npos ? data : data.substr(0, colon);
    if (head == L"hex") {
        op->type = REG_BINARY;
    } else if (head.size() > 5 && head.rfind(L"hex(", 0) == 0 && head.back() == L')') {
        std::wstring t = head.substr(4, head.size() - 5);
        if (t.empty() || t.size() > 8 || t.find_first_not_of(L"0123456789abcdefABCDEF") != std::wstring::npos)
            throw LineError{"hex(TYPE) takes a hex type number"};
        op->type = DWORD(std::stoul(t, nullptr, 16));
    } else {
        throw LineError{"unknown data \"" + Narrow(data) + "\" (\"text\", dword:, hex: or hex(N):)"};
    }
    op->data = HexBytes(data.substr(colon + 1));
    if (IsText(op->type)) {
        // Strings in hex notation are UTF-16LE on every system; stored as this system's WCHARs.
        if (op->data.size() % 2) throw LineError{"string bytes must come in pairs (UTF-16LE)"};
        // Decoding and re-encoding turns each surrogate pair into one character before the text is
        // stored as WCHARs.
        op->data = TextBytes(FromUtf16(Units(op->data.data(), op->data.size() / 2)));
    }
}

// Reads and checks the whole file, and any LineError ends the import before anything is applied.
// `current` is the key that later value lines attach to.
std::vector<Operation> Parse(const std::string &path)
{
    std::vector<Operation> ops;
    bool header = false, haveKey = false;
    KeyPath current;
    for (auto &[number, line] : LogicalLines(ReadText(path))) {
        try {
            // Blank lines and lines starting with ';' are skipped anywhere, even before the
            // header.
            if (line.empty() || line[0] == L';') continue;
            if (!header) {
                if (line != L"Windows Registry Editor Version 5.00" && line != L"REGEDIT4")
                    throw LineError{"not a .reg file (it starts with \"Windows Registry Editor Version 5.00\")"};
                header = true;
                continue;
            }
            if (line[0] == L'[') {
                if (line.back() != L']') throw LineError{"a key line ends with ]"};
                // "[-KEY]" yields DeleteKey with the text between "[-" and "]", and "[KEY]" yields
                // CreateKey.
                const bool remove = line.size() > 1 && line[1] == L'-';
                Operation op{remove ? Operation::DeleteKey : Operation::CreateKey, {}, {}, REG_NONE, {}};
                try {
                    op.key = ParseKey(Narrow(line.substr(remove ? 2 : 1, line.size() - (remove ? 3 : 2))));
                } catch (const Failure &f) {
                    throw LineError{f.message};
                }
                if (op.key.sub.empty()) throw LineError{"a root key cannot be created or deleted"};
                // After a deletion there is no current key, so value lines must follow a new [KEY]
                // line.
                haveKey = !remove;
                current = op.key;
                op.line = number;
                ops.push_back(std::move(op));
                continue;
            }
            if (!haveKey) throw LineError{"a value comes before any key"};
            Operation op{Operation::SetValue, current, {}, REG_NONE, {}};
            size_t pos = 0;
            // "@=" names the default value, which keeps an empty name.
            if (line[0] == L'@')
                pos = 1;
            else
                op.name = QuotedAt(line, pos);
            if (pos >= line.size() || line[pos] != L'=') throw LineError{"= is missing"};
            ParseData(line.substr(pos + 1), &op);
            op.line = number;
            ops.push_back(std::move(op));
        } catch (const LineError &e) {
            Fail(path + " line " + std::to_string(number) + ": " + e.what + "; nothing imported.");
        }
    }
    // Reached when the file held only blank or comment lines, so the header was never seen.
    if (!header) Fail(path + " is empty; nothing imported.");
    return ops;
}

// Each operation opens its own key handle, which the Key holder closes on return. Any error
// becomes a Failure worded by ErrorText.
void Apply(const Operation &op)
{
    if (op.kind == Operation::DeleteKey) {
        LONG e = RegDeleteTreeW(op.key.root, op.key.sub.c_str());
        // Deleting a key that is not there counts as done.
        if (e != ERROR_SUCCESS && e != ERROR_FILE_NOT_FOUND) Fail(ErrorText(e));
        return;
    }
    Key key;
    // Creates the key, or opens it when it already exists. A CreateKey step needs nothing more, so
    // e stays ERROR_SUCCESS.
    LONG e = RegCreateKeyExW(op.key.root, op.key.sub.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                             nullptr, &key.h, nullptr);
    if (e != ERROR_SUCCESS) Fail(ErrorText(e));
    if (op.kind == Operation::SetValue)
        e = RegSetValueExW(key.h, op.name.c_str(), 0, op.type, op.data.data(), DWORD(op.data.size()));
    else if (op.kind == Operation::DeleteValue)
        e = RegDeleteValueW(key.h, op.name.c_str());
    // A missing value to delete is not an error either.
    if (e != ERROR_SUCCESS && !(op.kind == Operation::DeleteValue && e == ERROR_FILE_NOT_FOUND)) Fail(ErrorText(e));
}

} // namespace

void ImportRegFile(const std::string &path)
{
    const std::vector<Operation> ops = Parse(path);
    // Operations run in file order, so each line sees the keys that earlier lines created. The
    // first failure stops the import.
    for (size_t i = 0; i < ops.size(); ++i) {
        try {
            Apply(ops[i]);
        } catch (const Failure &f) {
            const std::string where = "Import of " + path + " stopped at line " + std::to_string(ops[i].line);
            Fail(f.message + " " + where +
                 (i == 0 ? ": nothing was applied." : ": the lines before it were applied, the rest were not."));
        }
    }
}

} // namespace camreg
