// Registry values of any type and size, written by anyone: the wide and narrow Reg* calls with
// caller buffers of every size, key information against the names it describes, and the
// library's typed readers. Buffers are exactly the size the call is told, so a write past one
// is seen.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <windows.h>

#include "fuzz_support.h"
#include "runtime/registry.h"

namespace
{

using fuzzsupport::Bytes;
using fuzzsupport::Input;

// The operation byte is taken modulo kOps, so kOps must stay last. The seeds write these values
// directly, so reordering the enumerators changes what every seed does.
enum Op : uint8_t { SetWide, SetNarrow, QueryWide, QueryNarrow, GetValue, EnumValues, CreateNarrowKey, Typed, kOps };

// RunOp picks the value type by input byte modulo this array's length. The seeds index it
// directly, so its order matters to them: index 4 is REG_DWORD, 1 is REG_SZ and 5 is REG_MULTI_SZ.
const DWORD kTypes[] = {REG_NONE, REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ, REG_QWORD, 0xFFFF};

std::wstring WideName(const std::string &bytes)
{
    // Bytes pair up little-endian into UTF-16 units and zero units are dropped, so the name never
    // holds an embedded terminator. For example, "D\0W\0" gives L"DW".
    std::wstring w;
    // The bound i + 1 < size skips an odd trailing byte instead of reading past the string.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        if (wchar_t c = wchar_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8)) w.push_back(c);
    return w;
}

std::string NarrowName(std::string s)
{
    // Every NUL is removed so c_str() hands the A calls the whole name. The same bytes also feed
    // WideName, so the narrow and wide names usually differ.
    s.erase(std::remove(s.begin(), s.end(), '\0'), s.end());
    return s;
}

// A heap buffer of exactly `size` bytes (null for 0 when asked), so overruns are caught.
std::unique_ptr<BYTE[]> Buffer(DWORD size)
{
    // A zero size still allocates one byte, so get() is non-null while the size the call is told
    // stays 0.
    return std::unique_ptr<BYTE[]>(new BYTE[size ? size : 1]);
}

// A narrow string written and read back narrow comes back whole: malformed bytes may widen, nothing shrinks.
void NarrowRoundTrip(HKEY key, const std::string &name, DWORD type, const Bytes &data)
{
    // Only string types are checked, because the check is about string data not shrinking. Other
    // types return before any write.
    if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) return;
    // A refused write is not a finding; the checks below apply only to values the store accepted.
    if (RegSetValueExA(key, name.c_str(), 0, type, data.data(), DWORD(data.size())) != ERROR_SUCCESS) return;
    // The first query passes no data buffer, so it only reports the size a full read needs.
    DWORD size = 0;
    fuzzsupport::Check(RegQueryValueExA(key, name.c_str(), nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS,
                       "narrow value written but not readable");
    auto out = Buffer(size);
    // got starts at exactly the reported size, so this read must fit a buffer of precisely that
    // many bytes.
    DWORD got = size;
    fuzzsupport::Check(RegQueryValueExA(key, name.c_str(), nullptr, nullptr, out.get(), &got) == ERROR_SUCCESS,
                       "narrow value not read with the size it reported");
    // The read-back size may exceed what was written, but it must never be less than data.size().
    fuzzsupport::Check(got >= data.size(), "narrow string shortened on the way through the store");
}

// Every name and value enumerates into buffers of the sizes the key information reports.
void KeyInfoHolds(HKEY key)
{
    // The reported maximum name lengths are in characters without the terminator, which is why
    // each name buffer below gets one extra.
    DWORD subkeys = 0, maxSub = 0, values = 0, maxName = 0, maxData = 0;
    if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, &maxSub, nullptr, &values, &maxName, &maxData,
                         nullptr, nullptr) != ERROR_SUCCESS)
        return;
    // Each listed subkey must fit the reported maximum and must reopen under the name it was
    // listed by.
    for (DWORD i = 0; i < subkeys; ++i) {
        std::vector<wchar_t> name(maxSub + 1);
        DWORD chars = DWORD(name.size());
        fuzzsupport::Check(RegEnumKeyExW(key, i, name.data(), &chars, nullptr, nullptr, nullptr, nullptr) ==
                               ERROR_SUCCESS,
                           "subkey name longer than the key information says");
        HKEY sub = nullptr;
        fuzzsupport::Check(RegOpenKeyExW(key, name.data(), 0, KEY_READ, &sub) == ERROR_SUCCESS,
                           "subkey not found under the name it is listed by");
        RegCloseKey(sub);
    }
    for (DWORD i = 0; i < values; ++i) {
        std::vector<wchar_t> name(maxName + 1);
        // The data buffer is exactly maxData bytes, so a value larger than the key information
        // reported fails the enumeration and the check.
        auto data = Buffer(maxData);
        // chars and size are reset for each value because RegEnumValueW overwrites them with the
        // lengths it returned.
        DWORD chars = DWORD(name.size()), size = maxData, type = 0;
        fuzzsupport::Check(RegEnumValueW(key, i, name.data(), &chars, nullptr, &type, data.get(), &size) ==
                               ERROR_SUCCESS,
                           "value name or data longer than the key information says");
    }
}

void RunOp(HKEY key, Input &in)
{
    // Every field is read in one fixed order before the switch, so each operation consumes the
    // same layout (op, type index, name, buffer size, flags, data). The seeds are written in that
    // layout, and EnumValues reads one byte more.
    const uint8_t op = in.U8() % kOps;
    const DWORD type = kTypes[in.U8() % std::size(kTypes)];
    const std::string nameBytes = in.Text(600);
    // The buffer stays under 1024 bytes and size is exactly that, so queries often meet data
    // larger than the buffer.
    const DWORD bufferSize = in.U16() % 1024;
    const DWORD flags = in.U32();
    const Bytes data = in.Block(4096);
    const std::string narrow = NarrowName(nameBytes);
    const std::wstring wide = WideName(nameBytes);
    auto buffer = Buffer(bufferSize);
    // got receives the value type that each query reports.
    DWORD size = bufferSize, got = 0;
    switch (op) {
    case SetWide:
        RegSetValueExW(key, wide.c_str(), 0, type, data.data(), DWORD(data.size()));
        break;
    case SetNarrow:
        NarrowRoundTrip(key, narrow, type, data);
        break;
    case QueryWide:
        RegQueryValueExW(key, wide.c_str(), nullptr, &got, buffer.get(), &size);
        break;
    case QueryNarrow:
        RegQueryValueExA(key, narrow.c_str(), nullptr, &got, buffer.get(), &size);
        break;
    case GetValue:
        RegGetValueW(key, nullptr, wide.c_str(), flags & 0x3001FFFF, &got, buffer.get(), &size);
        break;
    case EnumValues: {
        // The name buffer holds 1 to 256 characters, taken from the input. The enumeration index
        // is flags % 8.
        std::vector<char> name(in.U8() + 1);
        DWORD chars = DWORD(name.size());
        RegEnumValueA(key, flags % 8, name.data(), &chars, nullptr, &got, buffer.get(), &size);
        break;
    }
    case CreateNarrowKey: {
        HKEY sub = nullptr;
        if (RegCreateKeyExA(key, narrow.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr) ==
            ERROR_SUCCESS)
            RegCloseKey(sub);
        break;
    }
    case Typed: {
        DWORD word = 0;
        ULONGLONG qword = 0;
        // The text buffer is sized in WCHARs with one to spare, from the same input byte count as
        // the binary buffer.
        std::vector<WCHAR> text(bufferSize / sizeof(WCHAR) + 1);
        ReadRegistryWord(key, wide.c_str(), &word);
        ReadRegistryQWord(key, wide.c_str(), &qword);
        ReadRegistrySZ(key, wide.c_str(), text.data(), DWORD(text.size()));
        ReadRegistryBinary(key, wide.c_str(), buffer.get(), &size);
        GetRegistryBinarySize(key, wide.c_str(), &size);
        break;
    }
    }
}

void Seeds(const fuzzsupport::SeedSink &add)
{
    // Each seed is a sequence of RunOp records. The "dword" seed writes "DW" as REG_DWORD (type
    // index 4) holding 4 bytes of 7, then runs the typed readers on it with an 8-byte buffer.
    fuzzsupport::Output dword, text, narrow, multi, key;
    const DWORD seven = 7;
    dword.U8(SetWide).U8(4).Text(std::string("D\0W\0", 4)).U16(4).U32(0).Block(&seven, 4);
    dword.U8(Typed).U8(4).Text(std::string("D\0W\0", 4)).U16(8).U32(0).Block(nullptr, 0);
    add("dword", dword.Get());
    const wchar_t hello[] = L"hello";
    Bytes utf16;
    // All six elements of hello are encoded, including the terminator, each as its low byte
    // followed by three zeros, which gives 24 bytes.
    for (wchar_t c : hello)
        utf16.insert(utf16.end(), {uint8_t(c), 0, 0, 0});
    text.U8(SetWide).U8(1).Text(std::string("S\0", 2)).U16(0).U32(0).Block(utf16);
    // GetValue reads the 24-byte string into an 8-byte buffer.
    text.U8(GetValue).U8(1).Text(std::string("S\0", 2)).U16(8).U32(0x1000FFFF).Block(nullptr, 0);
    add("string-short-buffer", text.Get());
    narrow.U8(SetNarrow).U8(1).Text("n").U16(0).U32(0).Text(std::string("caf\xC3\xA9 \xF0\x9F\x93\xB7", 10));
    narrow.U8(QueryNarrow).U8(1).Text("n").U16(3).U32(0).Block(nullptr, 0);
    add("narrow-string", narrow.Get());
    multi.U8(SetNarrow).U8(5).Text("m").U16(0).U32(0).Text(std::string("a\0bc\0\0", 6));
    // The trailing U8(4) gives the EnumValues name buffer 5 characters; flags 0 makes the index 0.
    multi.U8(EnumValues).U8(5).Text("").U16(2).U32(0).Block(nullptr, 0).U8(4);
    add("multi-string", multi.Get());
    key.U8(CreateNarrowKey).U8(0).Text("Sub\xC3\xA9").U16(0).U32(0).Block(nullptr, 0);
    add("narrow-key", key.Get());
}

} // namespace

CAMLUMEN_FUZZ_SEEDS(Seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A fresh key for every input; the reset is skipped when the last input wrote nothing.
    static fuzzsupport::StoreWatch watch;
    HKEY key = nullptr;
    // The tree is deleted and recreated only when the watch reports a change. It is then reopened
    // at the next step, so both paths open the key the same way.
    if (watch.Dirty()) {
        RegDeleteTreeW(HKEY_CURRENT_USER, L"Fuzz");
        if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Fuzz", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
            ERROR_SUCCESS)
            return 0;
        RegCloseKey(key);
        watch.Clean();
    }
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Fuzz", 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return 0;
    Input in(data, size);
    // The stamp is taken before the operations so the check after them can tell whether anything
    // was written.
    const std::string before = fuzzsupport::RegistryChangeStamp();
    // At most six operations run per input, fewer when the input runs out.
    for (int i = 0; i < 6 && in.Left(); ++i)
        RunOp(key, in);
    // The key changes only through writes: after an input that wrote nothing it is empty or as
    // the last check left it.
    if (before.empty() || fuzzsupport::RegistryChangeStamp() != before) KeyInfoHolds(key);
    RegCloseKey(key);
    return 0;
}
