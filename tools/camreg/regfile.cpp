// .reg files: export writes regedit's notation (UTF-8 text); import reads it back, and also the
// UTF-16LE form regedit writes, so an export round-trips.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "camreg_common.h"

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


} // namespace

void ExportRegFile(const KeyPath &k, const std::string &path, bool overwrite)
{
    {
        Key probe;
        Open(k, KEY_READ, probe);
    }
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (overwrite ? O_TRUNC : O_EXCL);
    int fd = open(path.c_str(), flags, 0600);
    if (fd < 0 && errno == EEXIST) {
        // Asked only on a terminal; elsewhere the answer is no and the way out is named.
        if (!Confirm("File " + path + " already exists. Overwrite"))
            Fail("File " + path + " already exists; nothing written (use /y to overwrite it).");
        fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) Fail("Cannot write " + path + ": " + strerror(errno) + ".");
    FILE *f = fdopen(fd, "w");
    if (!f) {
        close(fd);
        Fail("Cannot write " + path + ": " + strerror(errno) + ".");
    }
    fprintf(f, "Windows Registry Editor Version 5.00\n");
    try {
        ExportTree(f, k);
    } catch (...) {
        fclose(f);
        throw;
    }
    if (fclose(f) != 0) Fail("Cannot write " + path + ": " + strerror(errno) + ".");
}

} // namespace camreg
