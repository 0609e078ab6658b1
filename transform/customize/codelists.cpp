/*
 * Matches and joins code lists without regard to ASCII case. Each entry is cut to its stated
 * length or its terminator, whichever comes first, and compared with ASCII-only folding. Lists are
 * joined with commas, either into a string or into a bounded buffer.
 */
#include "customize/codelists.h"

#include <cwchar>

namespace
{

// ASCII folding only: the result must not depend on the process locale.
wchar_t Fold(wchar_t c)
{
    return (c >= L'A' && c <= L'Z') ? wchar_t(c - L'A' + L'a') : c;
}

// The entry's usable length: its stated length, but never past its terminator.
size_t EntryLength(const CodeListEntry &e)
{
    // A null text counts as length 0, and a stated length past the terminator is cut: {L"VTR", 5}
    // gives 3.
    return e.text ? wcsnlen(e.text, size_t(e.length)) : 0;
}

} // namespace

bool EqualsPrefixNoCase(const wchar_t *a, size_t n, const wchar_t *b)
{
    // Two null pointers compare equal and one null never matches; with n of 0 any two texts match.
    if (!a || !b) return a == b;
    for (size_t i = 0; i < n; ++i) {
        if (Fold(a[i]) != Fold(b[i])) return false;
        // The folded characters were just found equal, so both texts end here together and nothing
        // past the terminator is read.
        if (a[i] == 0) break;
    }
    return true;
}

bool EqualsCountedNoCase(const wchar_t *a, size_t na, const wchar_t *b, size_t nb)
{
    return na == nb && EqualsPrefixNoCase(a, na, b);
}

bool ListHasVendor(const wchar_t *vendor, const CodeListEntry *list, size_t count)
{
    if (!vendor || !list) return false;
    size_t vendorLength = wcslen(vendor);
    for (size_t i = 0; i < count; ++i) {
        size_t n = EntryLength(list[i]);
        // The lengths must agree, so "Tamsel" matches "tamsel" but not "Tamsel2"; entries of
        // length 0 are skipped.
        if (n && EqualsCountedNoCase(list[i].text, n, vendor, vendorLength)) return true;
    }
    return false;
}

bool ListHasPrefixOf(const CodeListEntry *list, size_t count, const wchar_t *text)
{
    if (!list || !count || !text) return false;
    size_t textLength = wcslen(text);
    for (size_t i = 0; i < count; ++i) {
        size_t n = EntryLength(list[i]);
        // Checking n against the text length first keeps the compare inside the text.
        if (n && n <= textLength && EqualsPrefixNoCase(list[i].text, n, text)) return true;
    }
    return false;
}

std::wstring JoinCodeList(const CodeListEntry *list, size_t count)
{
    std::wstring out;
    if (!list) return out;
    for (size_t i = 0; i < count; ++i) {
        if (i) out += L',';
        out.append(list[i].text ? list[i].text : L"", EntryLength(list[i]));
    }
    return out;
}

size_t JoinCodeListText(const CodeListEntry *list, size_t count, wchar_t *dest, size_t destChars)
{
    if (!dest || !destChars) return 0;
    // One character is kept for the terminator. With destChars 8 and the entries Tamsel and VTR,
    // Tamsel fills 6 places and the comma the 7th. VTR is then cut to 0, so the buffer holds
    // "Tamsel," and 7 is returned.
    const size_t limit = destChars - 1;
    size_t pos = 0;
    for (size_t i = 0; list && i < count && pos < limit; ++i) {
        if (i) {
            if (pos + 1 > limit) break;
            dest[pos++] = L',';
        }
        size_t n = EntryLength(list[i]);
        if (n > limit - pos) n = limit - pos;
        if (n) wmemcpy(dest + pos, list[i].text, n);
        pos += n;
    }
    dest[pos] = 0;
    return pos;
}

void StringArray_to_StringList(const wchar_t *source, size_t count, wchar_t *dest, size_t destChars)
{
    if (!dest || !destChars) return;
    if (count >= destChars) {
        static const wchar_t kOverflow[] = L"ERROR: StringArray_to_StringList dest buffer overflow";
        size_t n = wcsnlen(kOverflow, destChars - 1);
        wmemcpy(dest, kOverflow, n);
        dest[n] = 0;
        return;
    }
    if (!source) count = 0;
    for (size_t i = 0; i < count; ++i)
        dest[i] = source[i] ? source[i] : L',';
    dest[count] = 0;
}

const CodeListEntry kVendorListV4[4] = {{L"Tamsel", 6}, {L"VTR", 3}, {L"TOLVEN", 6}, {L"Brinquel", 8}};
const CodeListEntry kVendorListVtr[1] = {{L"VTR", 3}};
const CodeListEntry kVendorListTolven[1] = {{L"TOLVEN", 6}};
const CodeListEntry kCodeListL190[1] = {{L"DOUBLE", 6}};
const CodeListEntry kTamselVendor[1] = {{L"Tamsel", 6}};
