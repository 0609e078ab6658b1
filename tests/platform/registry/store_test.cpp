// The registry API over its shared store: Windows results, text forms, and crash/process safety.
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <platform/registry.h>
#include <platform/handles.h>
#include <windows.h>

#include "support/registry_fixture.h"

using testsupport::TempRegistry;

namespace
{

using Key = platform::UniqueKey;

// Creates or opens `path` under `root` and stores the handle through `k.Put()`. The Win32 result
// is returned unchanged so tests can compare it directly. `disp`, when given, receives
// `REG_CREATED_NEW_KEY` or `REG_OPENED_EXISTING_KEY`. The default mask is `KEY_ALL_ACCESS`, so
// callers pass a narrower `sam` only when testing access rules.
LONG Create(HKEY root, const wchar_t *path, Key &k, DWORD *disp = nullptr, REGSAM sam = KEY_ALL_ACCESS)
{
    return RegCreateKeyExW(root, path, 0, nullptr, 0, sam, nullptr, k.Put(), disp);
}

// Reads the whole file in binary mode so no byte is translated. Tests compare the result before
// and after a call to show that a file was left exactly as it was.
std::string ReadFile(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Raw bytes of a value as the database holds them.
std::string StoredBytes(const std::string &db, const char *valueName)
{
    // Opens the database read-only so the check itself cannot change the store, and looks the
    // value up in the `vals` table by its `name` column.
    sqlite3 *conn = nullptr;
    sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(conn, "SELECT data FROM vals WHERE name=?1", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, valueName, -1, SQLITE_STATIC);
    std::string out;
    // Only the first matching row is copied. With no row `out` stays empty, so the size checks in
    // the callers fail instead of reading stale data.
    if (sqlite3_step(st) == SQLITE_ROW)
        out.assign(static_cast<const char *>(sqlite3_column_blob(st, 0)), size_t(sqlite3_column_bytes(st, 0)));
    sqlite3_finalize(st);
    sqlite3_close(conn);
    return out;
}

} // namespace

// Key paths ignore case and accept a trailing backslash. A leading backslash or an empty component
// is a bad path, the roots do not share keys, and a handle that was never handed out is rejected.
TEST(RegistryStore, CreateOpenAndDisposition)
{
    TempRegistry reg;
    Key a, b, c;
    DWORD disp = 0;
    // The first call reports a new key. The second call spells every component in other cases and
    // reports an existing key, which shows that path lookup ignores case.
    ASSERT_EQ(Create(HKEY_USERS, L"S-1-5-19\\SOFTWARE\\Zendari\\DMFT", a, &disp), ERROR_SUCCESS);
    EXPECT_EQ(disp, DWORD(REG_CREATED_NEW_KEY));
    ASSERT_EQ(Create(HKEY_USERS, L"s-1-5-19\\software\\ZENDARI\\dmft", b, &disp), ERROR_SUCCESS);
    EXPECT_EQ(disp, DWORD(REG_OPENED_EXISTING_KEY));
    // The trailing backslash is accepted here, while a leading one and a doubled one below give
    // `ERROR_BAD_PATHNAME`.
    ASSERT_EQ(RegOpenKeyExW(HKEY_USERS, L"S-1-5-19\\Software\\Zendari\\Dmft\\", 0, KEY_READ, c.Put()), ERROR_SUCCESS);
    Key missing;
    EXPECT_EQ(RegOpenKeyExW(HKEY_USERS, L"S-1-5-19\\Nope", 0, KEY_READ, missing.Put()), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zendari", 0, KEY_READ, missing.Put()), ERROR_FILE_NOT_FOUND)
        << "roots are separate";
    EXPECT_EQ(RegOpenKeyExW(HKEY_USERS, L"\\S-1-5-19", 0, KEY_READ, missing.Put()), ERROR_BAD_PATHNAME);
    EXPECT_EQ(RegOpenKeyExW(HKEY_USERS, L"S-1-5-19\\\\SOFTWARE", 0, KEY_READ, missing.Put()), ERROR_BAD_PATHNAME);
    // 256 characters is one past the name limit; the hostile-values test shows 255 is accepted.
    std::wstring longName(256, L'x');
    EXPECT_EQ(Create(HKEY_USERS, longName.c_str(), missing), ERROR_INVALID_PARAMETER);
    // `0x1234` never came from this API, so both open and close refuse it with
    // `ERROR_INVALID_HANDLE` instead of touching the store.
    EXPECT_EQ(RegOpenKeyExW(reinterpret_cast<HKEY>(0x1234), L"", 0, KEY_READ, missing.Put()), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(0x1234)), ERROR_INVALID_HANDLE);
}

TEST(RegistryStore, TypedValuesRoundTripAndStoreUtf16)
{
    TempRegistry reg;
    Key k;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Test", k), ERROR_SUCCESS);
    // Each type is written once and later read back under a name in a different case, so the round
    // trip and case-insensitive value lookup are checked together.
    DWORD dw = 0x01050102;
    ULONGLONG qw = 0x1122334455667788ull;
    const wchar_t sz[] = L"ZdDMFT";
    const wchar_t multi[] = L"{A}\0{B}\0";
    const BYTE bin[] = {0, 1, 2, 0xFF};
    ASSERT_EQ(RegSetValueExW(k.Get(), L"Dword", 0, REG_DWORD, reinterpret_cast<BYTE *>(&dw), 4), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(k.Get(), L"Qword", 0, REG_QWORD, reinterpret_cast<BYTE *>(&qw), 8), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(k.Get(), L"Sz", 0, REG_SZ, reinterpret_cast<const BYTE *>(sz), sizeof(sz)), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(k.Get(), L"Multi", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE *>(multi), sizeof(multi)),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(k.Get(), L"Bin", 0, REG_BINARY, bin, sizeof(bin)), ERROR_SUCCESS);
    // A null name writes the key's default value, which is read back further down under the empty
    // name.
    ASSERT_EQ(RegSetValueExW(k.Get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE *>(sz), sizeof(sz)),
              ERROR_SUCCESS);

    // The file keeps UTF-16LE: "ZdDMFT" plus terminator is 14 bytes whatever wchar_t is.
    std::string stored = StoredBytes(reg.Path(), "Sz");
    // 14 bytes is 7 UTF-16 units (six letters plus the terminator) times 2. The first four bytes
    // `Z\0d\0` show little-endian order, whatever the width of `wchar_t`.
    ASSERT_EQ(stored.size(), 14u);
    EXPECT_EQ(stored.substr(0, 4), std::string("Z\0d\0", 4));

    DWORD type = 0, size = 0;
    BYTE buf[64];
    size = sizeof(buf);
    // Written as "Dword" and read as "DWORD": value names match without regard to case.
    ASSERT_EQ(RegQueryValueExW(k.Get(), L"DWORD", nullptr, &type, buf, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD(REG_DWORD));
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(*reinterpret_cast<DWORD *>(buf), dw);
    size = sizeof(buf);
    ASSERT_EQ(RegQueryValueExW(k.Get(), L"qword", nullptr, &type, buf, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD(REG_QWORD));
    EXPECT_EQ(std::memcmp(buf, &qw, 8), 0);
    size = sizeof(buf);
    ASSERT_EQ(RegQueryValueExW(k.Get(), L"sz", nullptr, &type, buf, &size), ERROR_SUCCESS);
    // The reported size is in the caller's `wchar_t` units. Where `wchar_t` is four bytes,
    // `sizeof(sz)` is 28 even though the file holds 14, so the API widens on read.
    EXPECT_EQ(size, sizeof(sz));
    EXPECT_STREQ(reinterpret_cast<wchar_t *>(buf), L"ZdDMFT");
    size = sizeof(buf);
    ASSERT_EQ(RegQueryValueExW(k.Get(), L"Multi", nullptr, &type, buf, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD(REG_MULTI_SZ));
    EXPECT_EQ(std::memcmp(buf, multi, sizeof(multi)), 0);
    size = sizeof(buf);
    ASSERT_EQ(RegQueryValueExW(k.Get(), L"Bin", nullptr, &type, buf, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(std::memcmp(buf, bin, 4), 0);
    size = sizeof(buf);
    // The empty name reaches the value written with a null name above.
    ASSERT_EQ(RegQueryValueExW(k.Get(), L"", nullptr, &type, buf, &size), ERROR_SUCCESS) << "default value";

    // The narrow API sees the same strings in UTF-8.
    char text[32];
    size = sizeof(text);
    // The narrow read reports 7 bytes of UTF-8: the six ASCII letters plus the terminating NUL.
    ASSERT_EQ(RegQueryValueExA(k.Get(), "Sz", nullptr, &type, reinterpret_cast<BYTE *>(text), &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 7u);
    EXPECT_STREQ(text, "ZdDMFT");
    // UTF-8 bytes written through the narrow call must come back through the wide call as the same
    // two accented characters, so both APIs share one stored UTF-16 form.
    const char umlaut[] = "Gr\xC3\xBC\xC3\x9F";
    ASSERT_EQ(RegSetValueExA(k.Get(), "Narrow", 0, REG_SZ, reinterpret_cast<const BYTE *>(umlaut), sizeof(umlaut)),
              ERROR_SUCCESS);
    wchar_t wide[16];
    size = sizeof(wide);
    ASSERT_EQ(RegQueryValueExW(k.Get(), L"Narrow", nullptr, &type, reinterpret_cast<BYTE *>(wide), &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(wide, L"Gr\u00FC\u00DF");

    // A character beyond the BMP survives as a surrogate pair in the file.
    const wchar_t astral[] = L"\U0001F600";
    ASSERT_EQ(RegSetValueExW(k.Get(), L"Astral", 0, REG_SZ, reinterpret_cast<const BYTE *>(astral), sizeof(astral)),
              ERROR_SUCCESS);
    // 6 bytes is a surrogate pair (two units, 4 bytes) plus a 2-byte terminator, although the
    // native array holds one 4-byte character plus terminator where `wchar_t` is 32 bits.
    EXPECT_EQ(StoredBytes(reg.Path(), "Astral").size(), 6u);
    size = sizeof(wide);
    ASSERT_EQ(RegQueryValueExW(k.Get(), L"Astral", nullptr, &type, reinterpret_cast<BYTE *>(wide), &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(wide, astral);
}

// Buffer-size probing, too-small buffers, missing values, bad argument combinations and empty
// values return the same codes as the Windows registry.
TEST(RegistryStore, QueryResultsAsWindows)
{
    TempRegistry reg;
    Key k;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Test", k), ERROR_SUCCESS);
    const wchar_t sz[] = L"0123456789";
    ASSERT_EQ(RegSetValueExW(k.Get(), L"S", 0, REG_SZ, reinterpret_cast<const BYTE *>(sz), sizeof(sz)), ERROR_SUCCESS);

    DWORD type = 0, size = 0;
    // Null data with a size pointer is a size probe: the call succeeds and writes the needed byte
    // count.
    ASSERT_EQ(RegQueryValueExW(k.Get(), L"S", nullptr, &type, nullptr, &size), ERROR_SUCCESS) << "size probe";
    EXPECT_EQ(size, sizeof(sz));
    BYTE small[8] = {};
    size = sizeof(small);
    // 8 bytes cannot hold eleven wide characters, so the call gives `ERROR_MORE_DATA`. It still
    // overwrites `size` with the full need and fills `type`.
    EXPECT_EQ(RegQueryValueExW(k.Get(), L"S", nullptr, &type, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, sizeof(sz)) << "needed size reported";
    EXPECT_EQ(type, DWORD(REG_SZ));
    EXPECT_EQ(RegQueryValueExW(k.Get(), L"Missing", nullptr, &type, small, &size), ERROR_FILE_NOT_FOUND);
    // A data buffer without a size pointer is refused, because the call cannot know how much room
    // it has.
    EXPECT_EQ(RegQueryValueExW(k.Get(), L"S", nullptr, &type, small, nullptr), ERROR_INVALID_PARAMETER);

    // A REG_SZ of four bytes reads as a DWORD: types are labels, not checked.
    const wchar_t one[] = L"\x31";
    // One `WCHAR` is stored under the `REG_SZ` label. Read into a 4-byte `DWORD` it yields the
    // character code `0x31`, because reads copy the bytes without checking the type.
    ASSERT_EQ(RegSetValueExW(k.Get(), L"Short", 0, REG_SZ, reinterpret_cast<const BYTE *>(one), sizeof(WCHAR)),
              ERROR_SUCCESS);
    DWORD dw = 0;
    size = 4;
    ASSERT_EQ(RegQueryValueExW(k.Get(), L"Short", nullptr, &type, reinterpret_cast<BYTE *>(&dw), &size), ERROR_SUCCESS);
    EXPECT_EQ(dw, 0x31u);

    // A partial wide character cannot be stored.
    EXPECT_EQ(RegSetValueExW(k.Get(), L"Odd", 0, REG_SZ, reinterpret_cast<const BYTE *>(sz), 5),
              ERROR_INVALID_PARAMETER);
    // Null data with a nonzero size gives `ERROR_NOACCESS`. Null with size 0 stores an empty
    // value, which reads back with size 0.
    EXPECT_EQ(RegSetValueExW(k.Get(), L"Null", 0, REG_BINARY, nullptr, 4), ERROR_NOACCESS);
    EXPECT_EQ(RegSetValueExW(k.Get(), L"Empty", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
    size = 4;
    EXPECT_EQ(RegQueryValueExW(k.Get(), L"Empty", nullptr, &type, small, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 0u);

    // Deletion also ignores case. The second delete finds nothing because "s" already removed "S".
    EXPECT_EQ(RegDeleteValueW(k.Get(), L"s"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(k.Get(), L"S"), ERROR_FILE_NOT_FOUND);
}

// Exercises `RegGetValueW`'s type-restriction flags, the terminator it adds to unterminated
// strings, environment expansion of `REG_EXPAND_SZ`, and `RRF_ZEROONFAILURE`.
TEST(RegistryStore, GetValueRestrictionsAndTermination)
{
    TempRegistry reg;
    Key k;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Test", k), ERROR_SUCCESS);
    DWORD dw = 7;
    const BYTE bin3[] = {1, 2, 3};
    const wchar_t unterminated[] = {L'a', L'b'};
    RegSetValueExW(k.Get(), L"D", 0, REG_DWORD, reinterpret_cast<BYTE *>(&dw), 4);
    RegSetValueExW(k.Get(), L"B3", 0, REG_BINARY, bin3, 3);
    RegSetValueExW(k.Get(), L"B4", 0, REG_BINARY, reinterpret_cast<BYTE *>(&dw), 4);
    RegSetValueExW(k.Get(), L"U", 0, REG_SZ, reinterpret_cast<const BYTE *>(unterminated), sizeof(unterminated));
    // The variable set here is substituted inside "E". `%NOPE_X%` is left undefined, so the
    // expected text keeps it literally.
    setenv("CAMLUMEN_REG_TEST", "xyz", 1);
    TempRegistry::SetString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Test", L"E", L"a%CAMLUMEN_REG_TEST%b%NOPE_X%",
                            REG_EXPAND_SZ);

    // One expected outcome per read. A 4-byte binary passes `RRF_RT_DWORD` and a 3-byte one gives
    // `ERROR_DATATYPE_MISMATCH`. "U" gains a terminator (3 `WCHAR`s), and "E" comes back expanded
    // and labelled `REG_SZ`. Asking for `REG_EXPAND_SZ` without `RRF_NOEXPAND` is an invalid
    // parameter.
    struct Case {
        const wchar_t *value;
        DWORD flags;
        LONG result;
        DWORD type;
        DWORD size;               // 0: not checked
        const wchar_t *text = {}; // the string read, when checked
    } cases[] = {
        {L"D", RRF_RT_REG_DWORD, ERROR_SUCCESS, REG_DWORD, 4},
        {L"D", RRF_RT_DWORD, ERROR_SUCCESS, REG_DWORD, 4},
        {L"D", RRF_RT_REG_SZ, ERROR_UNSUPPORTED_TYPE, 0, 0},
        {L"B4", RRF_RT_DWORD, ERROR_SUCCESS, REG_BINARY, 4},
        {L"B3", RRF_RT_DWORD, ERROR_DATATYPE_MISMATCH, 0, 0},
        {L"B3", RRF_RT_ANY, ERROR_SUCCESS, REG_BINARY, 3},
        {L"U", RRF_RT_REG_SZ, ERROR_SUCCESS, REG_SZ, 3 * sizeof(WCHAR), L"ab"}, // terminator added
        {L"E", RRF_RT_REG_SZ, ERROR_SUCCESS, REG_SZ, 0, L"axyzb%NOPE_X%"},      // expanded
        {L"E", RRF_RT_REG_EXPAND_SZ, ERROR_INVALID_PARAMETER, 0, 0},
        {L"E", RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, ERROR_SUCCESS, REG_EXPAND_SZ, 0},
        {L"Missing", RRF_RT_ANY, ERROR_FILE_NOT_FOUND, 0, 0},
    };
    for (const Case &c : cases) {
        BYTE buf[128];
        DWORD type = 0, size = sizeof(buf);
        // The root plus subkey path is passed instead of the open handle, so the call does its own
        // open on every case.
        LONG e = RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Test", c.value, c.flags, &type, buf, &size);
        EXPECT_EQ(e, c.result) << c.value << " " << c.flags;
        // Failed cases check only the result; the buffer holds nothing defined after a failure.
        if (e != ERROR_SUCCESS) continue;
        EXPECT_EQ(type, c.type) << c.value;
        if (c.size) {
            EXPECT_EQ(size, c.size) << c.value;
        }
        if (c.text) {
            EXPECT_STREQ(reinterpret_cast<wchar_t *>(buf), c.text) << c.value;
        }
    }
    // `out` starts as all ones so the effect of `RRF_ZEROONFAILURE` is visible: the missing value
    // leaves it 0.
    DWORD out = 0xFFFFFFFF, size = sizeof(out);
    EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Test", L"Missing", RRF_RT_DWORD | RRF_ZEROONFAILURE, nullptr,
                           &out, &size),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(out, 0u);
    // A missing subkey is reported as not found even with null type, data and size pointers.
    EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Nope", L"D", RRF_RT_ANY, nullptr, nullptr, nullptr),
              ERROR_FILE_NOT_FOUND);
}

// Access is checked against the handle's mask for each operation. A key can also be denied a
// right, so that opens asking for that right fail.
TEST(RegistryStore, AccessMasksAndRules)
{
    TempRegistry reg;
    Key rw, ro, sub;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Test", rw), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Test", 0, KEY_READ, ro.Put()), ERROR_SUCCESS);
    DWORD dw = 1, size = 4;
    // A `KEY_READ` handle refuses set, delete and subkey creation with `ERROR_ACCESS_DENIED`.
    EXPECT_EQ(RegSetValueExW(ro.Get(), L"X", 0, REG_DWORD, reinterpret_cast<BYTE *>(&dw), 4), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueW(ro.Get(), L"X"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Create(ro.Get(), L"Child", sub), ERROR_ACCESS_DENIED) << "creating needs KEY_CREATE_SUB_KEY";
    Key wo;
    // The reverse case: a handle opened with only `KEY_SET_VALUE` can write "X" but not read it
    // back.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Test", 0, KEY_SET_VALUE, wo.Put()), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(wo.Get(), L"X", 0, REG_DWORD, reinterpret_cast<BYTE *>(&dw), 4), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExW(wo.Get(), L"X", nullptr, nullptr, reinterpret_cast<BYTE *>(&dw), &size),
              ERROR_ACCESS_DENIED);

    // The lowercase path still matches the key. After the denial, opening with `KEY_ALL_ACCESS`
    // (which includes `KEY_SET_VALUE`) fails, while `KEY_READ` (which lacks it) still opens.
    platform::DenyRegistryAccess(HKEY_LOCAL_MACHINE, L"software\\test", KEY_SET_VALUE);
    Key denied, allowed;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Test", 0, KEY_ALL_ACCESS, denied.Put()),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Test", 0, KEY_READ, allowed.Put()), ERROR_SUCCESS);
}

// `RegDeleteKeyW` removes only leaf keys and never a root. Open handles to a removed key report
// `ERROR_KEY_DELETED`, and `RegDeleteTreeW` with and without a subkey name is compared.
TEST(RegistryStore, DeleteKeysAndDeletedHandles)
{
    TempRegistry reg;
    Key parent, child, grand;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Test", parent), ERROR_SUCCESS);
    ASSERT_EQ(Create(parent.Get(), L"Child\\Grand", grand), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExW(parent.Get(), L"Child", 0, KEY_ALL_ACCESS, child.Put()), ERROR_SUCCESS);
    DWORD dw = 5;
    ASSERT_EQ(RegSetValueExW(grand.Get(), L"V", 0, REG_DWORD, reinterpret_cast<BYTE *>(&dw), 4), ERROR_SUCCESS);

    // "Child" still holds "Grand", so the plain delete is refused. A missing name gives not found,
    // and the empty path on a root is refused.
    EXPECT_EQ(RegDeleteKeyW(parent.Get(), L"Child"), ERROR_ACCESS_DENIED) << "has a subkey";
    EXPECT_EQ(RegDeleteKeyW(parent.Get(), L"Nope"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, L""), ERROR_ACCESS_DENIED) << "roots stay";
    // A two-level relative path in lower case removes the leaf. The still-open `grand` handle then
    // fails reads, writes and creates with `ERROR_KEY_DELETED`.
    EXPECT_EQ(RegDeleteKeyW(parent.Get(), L"child\\grand"), ERROR_SUCCESS);
    DWORD size = 4;
    EXPECT_EQ(RegQueryValueExW(grand.Get(), L"V", nullptr, nullptr, reinterpret_cast<BYTE *>(&dw), &size),
              ERROR_KEY_DELETED);
    EXPECT_EQ(RegSetValueExW(grand.Get(), L"V", 0, REG_DWORD, reinterpret_cast<BYTE *>(&dw), 4), ERROR_KEY_DELETED);
    Key again;
    EXPECT_EQ(Create(grand.Get(), L"X", again), ERROR_KEY_DELETED);

    // A tree goes in one call; with no subkey only the contents go.
    Key deep;
    ASSERT_EQ(Create(child.Get(), L"A\\B\\C", deep), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(child.Get(), L"W", 0, REG_DWORD, reinterpret_cast<BYTE *>(&dw), 4), ERROR_SUCCESS);
    // With a null subkey only the contents of `child` go: its whole subtree and its values, while
    // `child` itself stays.
    EXPECT_EQ(RegDeleteTreeW(child.Get(), nullptr), ERROR_SUCCESS);
    EXPECT_TRUE(TempRegistry::KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Test\\Child"));
    EXPECT_FALSE(TempRegistry::KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Test\\Child\\A"));
    EXPECT_FALSE(TempRegistry::ValueExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Test\\Child", L"W"));
    ASSERT_EQ(Create(child.Get(), L"A\\B", deep), ERROR_SUCCESS);
    // Given a path, the named key goes with its subtree while its parent SOFTWARE stays. Repeating
    // the call then finds nothing.
    EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\TEST"), ERROR_SUCCESS);
    EXPECT_FALSE(TempRegistry::KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Test"));
    EXPECT_TRUE(TempRegistry::KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE"));
    EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\TEST"), ERROR_FILE_NOT_FOUND);
}

// Subkeys are listed in name order and values in creation order. Too-small buffers give
// `ERROR_MORE_DATA`, and `RegQueryInfoKeyW` reports the counts and maximum lengths.
TEST(RegistryStore, EnumerationAndInfo)
{
    TempRegistry reg;
    Key k, s;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SYSTEM\\Enum", k), ERROR_SUCCESS);
    // Created out of order, so the listing below shows the store's own ordering.
    for (const wchar_t *name : {L"b_key", L"A", L"BKey", L"a_b"}) {
        Key c;
        ASSERT_EQ(Create(k.Get(), name, c), ERROR_SUCCESS);
    }
    // Sorted by the upper-cased name: '_' (0x5F) after the letters, spelling kept.
    std::vector<std::wstring> names;
    wchar_t name[64];
    // Enumerates until `ERROR_NO_MORE_ITEMS`. `chars` must be reset on every pass because the call
    // replaces the capacity with the name length, which excludes the terminator.
    for (DWORD i = 0;; ++i) {
        DWORD chars = 64;
        LONG e = RegEnumKeyExW(k.Get(), i, name, &chars, nullptr, nullptr, nullptr, nullptr);
        if (e == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(e, ERROR_SUCCESS);
        EXPECT_EQ(chars, wcslen(name));
        names.push_back(name);
    }
    // Upper-cased keys compare as "A" < "A_B" (prefix) and "BKEY" < "B_KEY", since 'K' is `0x4B`
    // and '_' is `0x5F`, while each name keeps its own spelling.
    EXPECT_EQ(names, (std::vector<std::wstring>{L"A", L"a_b", L"BKey", L"b_key"}));
    // Index 3 is "b_key", 5 characters; room for 3 cannot hold it with a terminator.
    DWORD chars = 3;
    EXPECT_EQ(RegEnumKeyExW(k.Get(), 3, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    char narrow[8];
    chars = 8;
    // The narrow enumeration uses the same order, so index 2 gives "BKey".
    ASSERT_EQ(RegEnumKeyExA(k.Get(), 2, narrow, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_STREQ(narrow, "BKey");

    DWORD dw = 1;
    const wchar_t text[] = L"twelve chars";
    RegSetValueExW(k.Get(), L"Zeta", 0, REG_DWORD, reinterpret_cast<BYTE *>(&dw), 4);
    RegSetValueExW(k.Get(), L"Alpha", 0, REG_SZ, reinterpret_cast<const BYTE *>(text), sizeof(text));
    DWORD type = 0, size = 0;
    BYTE data[64];
    chars = 64;
    size = sizeof(data);
    // Zeta was written first and comes first, unlike subkeys, which are sorted.
    ASSERT_EQ(RegEnumValueW(k.Get(), 0, name, &chars, nullptr, &type, data, &size), ERROR_SUCCESS);
    EXPECT_STREQ(name, L"Zeta") << "values keep their order of creation";
    chars = 64;
    size = 4;
    // 4 bytes of data room is too little for the string, so the call gives `ERROR_MORE_DATA` and
    // `size` becomes `sizeof(text)`.
    EXPECT_EQ(RegEnumValueW(k.Get(), 1, name, &chars, nullptr, &type, data, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, sizeof(text));
    chars = 64;
    // Only two values exist, so index 2 is past the end even with null data pointers.
    EXPECT_EQ(RegEnumValueW(k.Get(), 2, name, &chars, nullptr, &type, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

    DWORD subkeys = 0, maxSub = 0, values = 0, maxName = 0, maxData = 0;
    ASSERT_EQ(RegQueryInfoKeyW(k.Get(), nullptr, nullptr, nullptr, &subkeys, &maxSub, nullptr, &values, &maxName,
                               &maxData, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subkeys, 4u);
    // 5 is the longest subkey name ("b_key") and the longest value name ("Alpha", against "Zeta"
    // at 4).
    EXPECT_EQ(maxSub, 5u);
    EXPECT_EQ(values, 2u);
    EXPECT_EQ(maxName, 5u);
    EXPECT_GE(maxData, DWORD(sizeof(text)));
}

// An injected failure returns its error without changing the store, and stops once it has fired.
TEST(RegistryStore, InjectedFailuresTouchNothing)
{
    TempRegistry reg;
    TempRegistry::SetDword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Test", L"V", 1);
    Key k;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Test", 0, KEY_ALL_ACCESS, k.Put()), ERROR_SUCCESS);
    // As the next two calls show, the first Set after this passes and the second fails with
    // `ERROR_WRITE_FAULT`.
    platform::InjectRegistryFailure(platform::RegistryOp::Set, ERROR_WRITE_FAULT, 1, 1);
    DWORD two = 2, three = 3;
    EXPECT_EQ(RegSetValueExW(k.Get(), L"Other", 0, REG_DWORD, reinterpret_cast<BYTE *>(&two), 4), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(k.Get(), L"V", 0, REG_DWORD, reinterpret_cast<BYTE *>(&three), 4), ERROR_WRITE_FAULT);
    // The failed write leaves the earlier value 1 in place.
    EXPECT_EQ(TempRegistry::GetDword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Test", L"V"), 1u);
    platform::InjectRegistryFailure(platform::RegistryOp::Create, ERROR_ACCESS_DENIED);
    Key c;
    // The failed Create leaves no key behind, and the retry succeeds because this injection fails
    // only one call.
    EXPECT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Test\\New", c), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(TempRegistry::KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Test\\New"));
    EXPECT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Test\\New", c), ERROR_SUCCESS) << "one failure only";
}

// A file that is not a registry store is refused with `ERROR_BADDB` and never written. An
// uncreatable path fails, and pointing back at a good store works again.
TEST(RegistryStore, FileThatIsNotOursIsLeftAlone)
{
    TempRegistry reg;
    // Two foreign files are tried: plain bytes, and a real SQLite database holding only an
    // unrelated table.
    std::string junk = reg.Dir() + "/junk.db";
    {
        std::ofstream f(junk, std::ios::binary);
        f << std::string(4096, 'x');
    }
    std::string other = reg.Dir() + "/other.db";
    {
        sqlite3 *db = nullptr;
        sqlite3_open(other.c_str(), &db);
        sqlite3_exec(db, "CREATE TABLE t(x)", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    for (const std::string &path : {junk, other}) {
        std::string before = ReadFile(path);
        platform::SetRegistryPath(path);
        EXPECT_EQ(platform::OpenRegistryStore(), ERROR_BADDB) << path;
        Key k;
        // Key operations give the same `ERROR_BADDB` as the explicit open, and the file's bytes
        // stay identical.
        EXPECT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Test", k), ERROR_BADDB);
        EXPECT_EQ(ReadFile(path), before) << path;
    }
    // A store under a missing folder in /proc cannot be made; only failure is checked, not the
    // exact code.
    platform::SetRegistryPath("/proc/camlumen-no-such-dir/registry.db");
    EXPECT_NE(platform::OpenRegistryStore(), ERROR_SUCCESS);
    // The earlier failures do not stick: the next good path opens normally.
    platform::SetRegistryPath(reg.Path());
    EXPECT_EQ(platform::OpenRegistryStore(), ERROR_SUCCESS);
}

// Four threads each write their own value 50 times. Each must end at 49, the last `i` it wrote, so
// no write is lost or reordered within a thread.
TEST(RegistryStore, ThreadsShareOneStore)
{
    TempRegistry reg;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (DWORD i = 0; i < 50; ++i) {
                std::wstring name = L"T" + std::to_wstring(t);
                TempRegistry::SetDword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Threads", name.c_str(), i);
            }
        });
    for (auto &t : threads)
        t.join();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(TempRegistry::GetDword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Threads", (L"T" + std::to_wstring(t)).c_str()),
                  49u);
}

// The pipes make the order strict: child reads 11 and writes 22, the parent sees 22 and writes 33,
// then the child must see 33 after having read the old value.
TEST(RegistryStore, ProcessesSeeEachOthersWrites)
{
    TempRegistry reg;
    TempRegistry::SetDword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Shared", L"FromParent", 11);
    int toChild[2], toParent[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(toParent), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child reads the parent's value, writes its own, then waits for the parent's next one.
        char c;
        // A forked child's gtest failures are not reported, so its checks go into `ok` and out
        // through the exit status.
        int ok = TempRegistry::GetDword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Shared", L"FromParent") == 11;
        TempRegistry::SetDword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Shared", L"FromChild", 22);
        (void)!write(toParent[1], "x", 1);
        (void)!read(toChild[0], &c, 1);
        ok &= TempRegistry::GetDword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Shared", L"FromParent") == 33;
        // `_exit` keeps the child from running the parent's exit handlers and test teardown.
        _exit(ok ? 0 : 1);
    }
    char c;
    ASSERT_EQ(read(toParent[0], &c, 1), 1);
    EXPECT_EQ(TempRegistry::GetDword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Shared", L"FromChild"), 22u);
    TempRegistry::SetDword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Shared", L"FromParent", 33);
    ASSERT_EQ(write(toChild[1], "x", 1), 1);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]})
        close(fd);
}

// Four processes create the same deep key and write 40 times each at once. Exit code 1 marks a
// failed create and 2 a failed write, and every value must end at 40.
TEST(RegistryStore, ProcessesWritingAtOnce)
{
    TempRegistry reg;
    std::vector<pid_t> children;
    for (int c = 0; c < 4; ++c) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Each creates the same deep key and writes its own value many times.
            std::wstring name = L"P" + std::to_wstring(c);
            for (DWORD i = 1; i <= 40; ++i) {
                HKEY k = nullptr;
                // The key is opened and closed on every pass, so creates of the same path race as
                // well as the writes.
                if (RegCreateKeyExW(HKEY_USERS, L"S-1-5-19\\SOFTWARE\\Zendari\\DMFT\\Cam", 0, nullptr, 0,
                                    KEY_ALL_ACCESS, nullptr, &k, nullptr) != ERROR_SUCCESS)
                    _exit(1);
                LONG e = RegSetValueExW(k, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE *>(&i), 4);
                RegCloseKey(k);
                if (e != ERROR_SUCCESS) _exit(2);
            }
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(TempRegistry::GetDword(HKEY_USERS, L"S-1-5-19\\SOFTWARE\\Zendari\\DMFT\\Cam",
                                         (L"P" + std::to_wstring(c)).c_str()),
                  40u);
}

// A writer killed before or during its commit leaves every value whole and the database passing
// SQLite's integrity check.
TEST(RegistryStore, WriterKilledMidTransactionLeavesStoreIntact)
{
    TempRegistry reg;
    std::string before(4096, 'a');
    TempRegistry::SetBinary(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Crash", L"Blob", before.data(), DWORD(before.size()));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Dies after the new bytes are written into the transaction, before it commits.
        platform::SetRegistryCommitHook([] { raise(SIGKILL); });
        std::string after(4096, 'b');
        TempRegistry::SetBinary(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Crash", L"Blob", after.data(), DWORD(after.size()));
        _exit(3);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    // A killed writer in a loop: whatever it managed, each value is whole.
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Writes 4096 copies of one letter per pass ('c' plus i mod 20) until it is killed after
        // about 50 ms, at an arbitrary point.
        for (int i = 0;; ++i) {
            std::string fill(4096, char('c' + i % 20));
            TempRegistry::SetBinary(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Crash", L"Loop", fill.data(), DWORD(fill.size()));
        }
    }
    usleep(50000);
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);

    BYTE buf[8192];
    DWORD size = sizeof(buf);
    ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Crash", L"Blob", RRF_RT_ANY, nullptr, buf, &size),
              ERROR_SUCCESS);
    // The first child never committed, so Blob still holds its original 'a's.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), size), before);
    size = sizeof(buf);
    // Loop may not exist if the kill came before any commit. If it does, all 4096 bytes must equal
    // the first, so no value mixes two writes.
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Crash", L"Loop", RRF_RT_ANY, nullptr, buf, &size) ==
        ERROR_SUCCESS) {
        ASSERT_EQ(size, 4096u);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), size), std::string(4096, char(buf[0])));
    }
    // Writes still succeed after the kills, so the dead writers left nothing that blocks the
    // store.
    TempRegistry::SetDword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Crash", L"After", 1);
    EXPECT_EQ(TempRegistry::GetDword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Crash", L"After"), 1u);

    sqlite3 *db = nullptr;
    sqlite3_open(reg.Path().c_str(), &db);
    sqlite3_stmt *st = nullptr;
    // `integrity_check` answers with a single row "ok" when the database is consistent.
    sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)), "ok");
    sqlite3_finalize(st);
    sqlite3_close(db);
}

TEST(RegistryStore, DefaultPathIsPerMachineOrPerUser)
{
    // The default is either the fixed machine-wide path or a path ending in the same folder and
    // file name; only that suffix is checked.
    std::string path = platform::DefaultRegistryPath();
    EXPECT_TRUE(path == "/var/lib/camlumen/registry.db" || path.find("/camlumen/registry.db") != std::string::npos)
        << path;
    TempRegistry reg;
    // While a `TempRegistry` exists, the current registry path is its own file.
    EXPECT_EQ(platform::GetRegistryPath(), reg.Path());
}
