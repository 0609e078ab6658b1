// .reg files: export writes regedit's notation (UTF-8 text); import reads it back, and also the
// UTF-16LE form regedit writes, so an export round-trips.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "camreg_common.h"
#include "export_target.h"

namespace camreg
{
namespace
{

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

std::string HexNumber(unsigned n, int width)
{
    char text[16];
    snprintf(text, sizeof(text), "%0*x", width, n);
    return text;
}

void ExportTree(std::string &out, const KeyPath &k)
{
    Key key;
    Open(k, KEY_READ, key);
    out += "\n[" + Narrow(k.Full()) + "]\n";
    for (const NamedValue &v : Values(key.h)) {
        std::string name = v.name.empty() ? "@" : Quote(v.name);
        std::wstring text = AsText(v.data);
        bool plain = v.type == REG_SZ && !text.empty() && text.back() == 0 && text.find(L'\0') == text.size() - 1;
        for (wchar_t c : text)
            if (c && c < 0x20) plain = false; // a line break would end the entry: hex form instead
        if (plain) {
            text.pop_back();
            out += name + "=" + Quote(text) + "\n";
        } else if (v.type == REG_DWORD && v.data.size() == 4) {
            DWORD d;
            memcpy(&d, v.data.data(), 4);
            out += name + "=dword:" + HexNumber(unsigned(d), 8) + "\n";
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
            const std::string kind = v.type == REG_BINARY ? "hex" : "hex(" + HexNumber(unsigned(v.type), 0) + ")";
            out += name + "=" + kind + ":" + hex + "\n";
        }
    }
    for (const std::wstring &s : Subkeys(key.h)) {
        KeyPath child = k;
        child.sub = k.sub.empty() ? s : k.sub + L"\\" + s;
        ExportTree(out, child);
    }
}

} // namespace

void ExportRegFile(const KeyPath &k, const std::string &path, bool overwrite)
{
    {
        Key probe;
        Open(k, KEY_READ, probe);
    }
    const ExportTarget target(path);
    // Asked only on a terminal; elsewhere the answer is no and the way out is named.
    if (target.Exists() && !overwrite && !Confirm("File " + path + " already exists. Overwrite"))
        Fail("File " + path + " already exists; nothing written (use /y to overwrite it).");
    // The whole tree is read before anything is written: a key that cannot be read writes nothing.
    std::string text = "Windows Registry Editor Version 5.00\n";
    ExportTree(text, k);
    target.Put(text);
}

} // namespace camreg
