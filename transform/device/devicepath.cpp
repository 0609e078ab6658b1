/*
 * Reads a camera's identity out of a device-interface path. Both parsers work on an upper-cased
 * copy. ParseVidPid takes the four hex digits after the first "VID_" and "PID_". ExtractHardwareId
 * cuts out the instance segment, so every interface of one device yields the same key.
 */
#include "device/devicepath.h"

#include <cwctype>

#include "runtime/logging.h"

namespace
{

std::wstring Upper(LPCWSTR path)
{
    std::wstring up(path);
    for (auto &c : up)
        c = wchar_t(std::towupper(c));
    return up;
}

} // namespace

bool FourHex(const std::wstring &text, size_t pos, USHORT *out)
{
    if (pos + 4 > text.size()) return false;
    unsigned value = 0;
    for (size_t i = pos; i < pos + 4; ++i) {
        const wchar_t c = text[i];
        unsigned digit;
        if (c >= L'0' && c <= L'9')
            digit = c - L'0';
        else if (c >= L'A' && c <= L'F')
            digit = c - L'A' + 10;
        else if (c >= L'a' && c <= L'f')
            digit = c - L'a' + 10;
        else
            return false;
        // Digits accumulate most significant first: "1a2B" gives 0x1A2B. Only four characters are
        // read, so "VID_12345" still yields 0x1234.
        value = value * 16 + digit;
    }
    *out = USHORT(value);
    return true;
}

void ParseVidPid(USHORT *vid, USHORT *pid, LPCWSTR path)
{
    LogPrintW(L"<DMFT> dev_path=%ls\n", path ? path : L"(null)");
    if (!path || !vid || !pid) return;
    const std::wstring up = Upper(path);
    // The first occurrence of each marker counts, in either order.
    const size_t v = up.find(L"VID_");
    const size_t p = up.find(L"PID_");
    if (v == std::wstring::npos || p == std::wstring::npos) return;
    USHORT newVid = 0, newPid = 0;
    if (!FourHex(up, v + 4, &newVid) || !FourHex(up, p + 4, &newPid)) {
        LogPrint("Invalid format for VID or PID.\n");
        return;
    }
    *vid = newVid;
    *pid = newPid;
    LogPrint("<DMFT> VID:0x%X, PID:0x%X", *vid, *pid);
}

std::wstring ExtractHardwareId(LPCWSTR path)
{
    if (!path || !*path) return {};
    const std::wstring up = Upper(path);
    // The key is the segment between the second and third '#', cut before its third '&'. For
    // \\?\USB#VID_1234&PID_5678&MI_00#7&2A3B&0&0000#{...} the segment is 7&2A3B&0&0000 and the
    // result 7&2A3B&0. A segment with fewer than three '&' gives empty text.
    const size_t first = up.find(L'#');
    if (first == std::wstring::npos || first + 1 >= up.size()) return {};
    const size_t second = up.find(L'#', first + 1);
    if (second == std::wstring::npos) return {};
    const size_t third = up.find(L'#', second + 1);
    const std::wstring segment =
        up.substr(second + 1, third == std::wstring::npos ? std::wstring::npos : third - second - 1);
    size_t amp = std::wstring::npos;
    size_t from = 0;
    for (int i = 0; i < 3; ++i) {
        amp = segment.find(L'&', from);
        if (amp == std::wstring::npos) return {};
        from = amp + 1;
    }
    return segment.substr(0, amp);
}
