// Code lists of BIOS vendors, BIOS-version prefixes and model codes, and the string functions
// that match them. Every comparison ignores ASCII case; none allocates except JoinCodeList.
#pragma once

#include <cstddef>
#include <string>

#include <windows.h>

// A list entry carries its own length, so entries may be prefixes without terminators; an
// empty or missing text is kept out of every match.
struct CodeListEntry {
    const wchar_t *text;
    ULONGLONG length;
};

// Size in characters of the buffers the list texts and StringArray_to_StringList write.
constexpr size_t CODE_LIST_TEXT_CHARS = 1024;

// Counted compare, ASCII case ignored: texts of different lengths never match.
bool EqualsCountedNoCase(const wchar_t *a, size_t na, const wchar_t *b, size_t nb);
// Prefix compare, ASCII case ignored; stops early at a terminator in either text.
bool EqualsPrefixNoCase(const wchar_t *a, size_t n, const wchar_t *b);

// True when some entry equals the whole vendor string; a null vendor or list gives false.
bool ListHasVendor(const wchar_t *vendor, const CodeListEntry *list, size_t count);
// Whether `text` starts with one of the entries (an entry longer than the text cannot match);
// missing inputs simply match nothing.
bool ListHasPrefixOf(const CodeListEntry *list, size_t count, const wchar_t *text);
// The entries joined with "," (for the logging of a match).
std::wstring JoinCodeList(const CodeListEntry *list, size_t count);
// The entries joined with "," into dest of destChars characters (CODE_LIST_TEXT_CHARS for the
// list texts), cut so that text and terminator fit; returns the characters written.
size_t JoinCodeListText(const CodeListEntry *list, size_t count, wchar_t *dest, size_t destChars);

// Copies count characters of a zero-separated multi-string into dest, each zero turned into
// ",", and terminates. When count characters and the terminator do not fit in destChars, the
// overflow message is written instead, cut to fit.
void StringArray_to_StringList(const wchar_t *source, size_t count, wchar_t *dest, size_t destChars);

// The lists whose entries are given: the privacy decision's vendor lists V4, V-VTR and
// V-TOLVEN, and L190.
extern const CodeListEntry kVendorListV4[4];
extern const CodeListEntry kVendorListVtr[1];
extern const CodeListEntry kVendorListTolven[1];
extern const CodeListEntry kCodeListL190[1];
// The vendor every BIOS customization row and BIOS-id check names.
extern const CodeListEntry kTamselVendor[1];
