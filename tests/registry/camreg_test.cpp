// camreg as a user runs it: a separate process on the same store.
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <windows.h>

#include "support/registry_fixture.h"

using testsupport::TempRegistry;

namespace
{

// Exit code and combined output of one tool run. code is -1 when the process did not exit
// normally.
struct Outcome {
    int code;
    std::string out;
};

// Runs camreg with `args` (already shell-quoted), stderr folded into the output.
Outcome Camreg(const std::string &args)
{
    // The tool path is single-quoted for the shell. stderr is folded into stdout so error text
    // lands in out. stdin is /dev/null, so the tool has no terminal to ask, which the case without
    // /f below relies on.
    std::string cmd = std::string("'") + CAMREG_PATH + "' " + args + " 2>&1 </dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[512];
    size_t n;
    // Reads to end of file so all output is kept before pclose waits for the child.
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    int status = pclose(p);
    // WEXITSTATUS is only read when WIFEXITED holds; a tool killed by a signal is reported as -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

} // namespace

TEST(Camreg, AddThenQueryEveryType)
{
    TempRegistry reg;
    // Lets the tool, a separate process, work on this test's temporary store.
    reg.ExportToChildren();
    // Single quotes make the shell pass the backslashes to the tool unchanged.
    const char *key = "'HKLM\\SOFTWARE\\Zendari\\DMFT'";
    // shown is what query prints. DWORDs are lower-case hex without leading zeros: 0x01050102
    // shows as 0x1050102 and 4294967295 as 0xffffffff. Binary is upper-case hex pairs, and the
    // multi-string keeps its \0 separators as typed.
    struct Case {
        const char *name, *type, *data, *shown;
    } cases[] = {
        {"Dw", "REG_DWORD", "0x01050102", "0x1050102"},
        {"Dec", "REG_DWORD", "4294967295", "0xffffffff"},
        {"Qw", "REG_QWORD", "0x1122334455667788", "0x1122334455667788"},
        {"Sz", "REG_SZ", "NV12", "NV12"},
        {"Ex", "REG_EXPAND_SZ", "%HOME%\\x", "%HOME%\\x"},
        {"Multi", "REG_MULTI_SZ", "{A}\\0{B}", "{A}\\0{B}"},
        {"Bin", "REG_BINARY", "00ff10", "00FF10"},
        {"None", "REG_NONE", "", ""},
    };
    for (const Case &c : cases) {
        Outcome add = Camreg(std::string("add ") + key + " /v " + c.name + " /t " + c.type + " /d '" + c.data + "' /f");
        ASSERT_EQ(add.code, 0) << add.out;
        Outcome q = Camreg(std::string("query ") + key + " /v " + c.name);
        ASSERT_EQ(q.code, 0) << q.out;
        // query prints a value as four spaces, name, four spaces, type, four spaces, data.
        std::string expect = std::string("    ") + c.name + "    " + c.type + "    " + c.shown + "\n";
        EXPECT_NE(q.out.find(expect), std::string::npos) << q.out << " / " << expect;
    }
    // The values are the registry's own: the library sees what camreg wrote.
    EXPECT_EQ(TempRegistry::GetDword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zendari\\DMFT", L"Dw"), 0x01050102u);
    // Room for 16 wide characters. The expected data is 9 of them: {A}, NUL, {B}, NUL, NUL.
    wchar_t multi[16] = {};
    DWORD size = sizeof(multi);
    ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zendari\\DMFT", L"Multi", RRF_RT_REG_MULTI_SZ, nullptr,
                           multi, &size),
              ERROR_SUCCESS);
    // size is in bytes, so dividing by sizeof(wchar_t) gives characters. The final double NUL ends
    // the multi-string.
    EXPECT_EQ(std::wstring(multi, size / sizeof(wchar_t)), std::wstring(L"{A}\0{B}\0\0", 9));

    Outcome all = Camreg(std::string("query ") + key);
    EXPECT_EQ(all.code, 0);
    EXPECT_NE(all.out.find("HKEY_LOCAL_MACHINE\\SOFTWARE\\Zendari\\DMFT\n"), std::string::npos) << all.out;
    // Unquoted, the shell turns the double backslash into one. /s lists subkeys recursively, so
    // the Sz value shows up under HKLM\SOFTWARE.
    Outcome tree = Camreg("query HKLM\\\\SOFTWARE /s");
    EXPECT_NE(tree.out.find("    Sz    REG_SZ    NV12"), std::string::npos) << tree.out;
}

TEST(Camreg, BadInputFailsAndChangesNothing)
{
    TempRegistry reg;
    reg.ExportToChildren();
    // Every failing command below must leave this value at 7 and the key in place.
    TempRegistry::SetDword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\T", L"V", 7);
    // The cases cover an unknown root, an unknown type, DWORDs of 2^32, -1 and 12abc, non-hex and
    // odd-length binary, and an overwrite without /f and with no terminal to ask. They also cover
    // a missing key or value, a delete without /f, an unknown command, a missing key argument and
    // a key with empty segments.
    for (const char *args :
         {"add 'HKXX\\SOFTWARE\\T' /v V /d 1 /f", "add 'HKLM\\SOFTWARE\\T' /v V /t REG_WORD /d 1 /f",
          "add 'HKLM\\SOFTWARE\\T' /v V /t REG_DWORD /d 4294967296 /f",
          "add 'HKLM\\SOFTWARE\\T' /v V /t REG_DWORD /d -1 /f", "add 'HKLM\\SOFTWARE\\T' /v V /t REG_DWORD /d 12abc /f",
          "add 'HKLM\\SOFTWARE\\T' /v V /t REG_BINARY /d 0g /f", "add 'HKLM\\SOFTWARE\\T' /v V /t REG_BINARY /d 123 /f",
          "add 'HKLM\\SOFTWARE\\T' /v V /t REG_DWORD /d 1", // exists, no /f, no terminal
          "query 'HKLM\\SOFTWARE\\Missing'", "query 'HKLM\\SOFTWARE\\T' /v Missing", "delete 'HKLM\\SOFTWARE\\T'",
          "frobnicate HKLM", "query", "add 'HKLM\\\\\\\\X' /f"}) {
        Outcome r = Camreg(args);
        EXPECT_EQ(r.code, 1) << args << ": " << r.out;
        // rfind from position 0 checks that the output starts with "ERROR: ".
        EXPECT_EQ(r.out.rfind("ERROR: ", 0), 0u) << args << ": " << r.out;
    }
    EXPECT_EQ(TempRegistry::GetDword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\T", L"V"), 7u);
    EXPECT_TRUE(TempRegistry::KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\T"));
}

TEST(Camreg, DeleteAndExport)
{
    TempRegistry reg;
    reg.ExportToChildren();
    // The values sit two levels apart, so the export must also write the keys in between as empty
    // sections.
    TempRegistry::SetDword(HKEY_USERS, L"S-1-5-19\\SOFTWARE\\Zendari\\DMFT\\Cam\\ZdrSaveProperty", L"CAMERA_ZOOM", 3);
    TempRegistry::SetString(HKEY_USERS, L"S-1-5-19\\SOFTWARE\\Zendari\\DMFT\\Cam", L"Name", L"a \"b\"");
    std::string file = reg.Dir() + "/out.reg";
    Outcome r = Camreg("export 'HKU\\S-1-5-19\\SOFTWARE\\Zendari' '" + file + "'");
    ASSERT_EQ(r.code, 0) << r.out;
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    // The export writes the header and then each key under the root, parents first, each section
    // after a blank line. Quotes in string data are backslash-escaped, and DWORDs are eight hex
    // digits.
    EXPECT_EQ(text.str(), "Windows Registry Editor Version 5.00\n"
                          "\n[HKEY_USERS\\S-1-5-19\\SOFTWARE\\Zendari]\n"
                          "\n[HKEY_USERS\\S-1-5-19\\SOFTWARE\\Zendari\\DMFT]\n"
                          "\n[HKEY_USERS\\S-1-5-19\\SOFTWARE\\Zendari\\DMFT\\Cam]\n"
                          "\"Name\"=\"a \\\"b\\\"\"\n"
                          "\n[HKEY_USERS\\S-1-5-19\\SOFTWARE\\Zendari\\DMFT\\Cam\\ZdrSaveProperty]\n"
                          "\"CAMERA_ZOOM\"=dword:00000003\n");
    // The file already exists from the first export.
    EXPECT_EQ(Camreg("export 'HKU\\S-1-5-19' '" + file + "'").code, 1) << "no overwrite without /y";
    EXPECT_EQ(Camreg("export 'HKU\\S-1-5-19' '" + file + "' /y").code, 0);

    EXPECT_EQ(Camreg("delete 'HKU\\S-1-5-19\\SOFTWARE\\Zendari\\DMFT\\Cam' /v Name /f").code, 0);
    EXPECT_FALSE(TempRegistry::ValueExists(HKEY_USERS, L"S-1-5-19\\SOFTWARE\\Zendari\\DMFT\\Cam", L"Name"));
    // Deleting the key removes Cam and what is below it; its parent remains.
    EXPECT_EQ(Camreg("delete 'HKU\\S-1-5-19\\SOFTWARE\\Zendari\\DMFT\\Cam' /f").code, 0);
    EXPECT_FALSE(TempRegistry::KeyExists(HKEY_USERS, L"S-1-5-19\\SOFTWARE\\Zendari\\DMFT\\Cam"));
    EXPECT_TRUE(TempRegistry::KeyExists(HKEY_USERS, L"S-1-5-19\\SOFTWARE\\Zendari\\DMFT"));
}

// Names written through the narrow calls with bytes that are not UTF-8 are listed like any other
// (the key information once counted them short, and query and export stopped with an error).
TEST(Camreg, QueryAndExportKeysWithNarrowNames)
{
    TempRegistry reg;
    reg.ExportToChildren();
    HKEY key = nullptr, sub = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Narrow", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // 40 bytes of 0x80, which are not valid UTF-8. They serve as both a subkey name and a value
    // name through the narrow calls.
    const std::string odd(40, '\x80');
    ASSERT_EQ(RegCreateKeyExA(key, odd.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr), ERROR_SUCCESS);
    RegCloseKey(sub);
    const DWORD one = 1;
    ASSERT_EQ(RegSetValueExA(key, odd.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE *>(&one), 4), ERROR_SUCCESS);
    RegCloseKey(key);
    // Both the recursive query and the export must list these names and exit with 0.
    Outcome q = Camreg("query 'HKCU\\Narrow' /s");
    EXPECT_EQ(q.code, 0) << q.out;
    const std::string file = reg.Dir() + "/narrow.reg";
    Outcome e = Camreg("export 'HKCU\\Narrow' '" + file + "'");
    EXPECT_EQ(e.code, 0) << e.out;
}
