// camreg as a user runs it: a separate process on the same store.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <platform/registry.h>
#include <windows.h>

#include "camreg_process.h"
#include "support/registry_fixture.h"

using testsupport::TempRegistry;

using camreg_test::Camreg;
using camreg_test::Outcome;
using camreg_test::ReadFile;

TEST(Camreg, AddThenQueryEveryType)
{
    TempRegistry reg;
    reg.ExportToChildren();
    // The single quotes keep the shell from touching the backslashes, so camreg gets one backslash
    // between each part of the key.
    const char *key = "'HKLM\\SOFTWARE\\Zendari\\DMFT'";
    struct Case {
        // The fields are the value name, the /t type, the /d data and what query prints for that
        // data. For example, decimal 4294967295 is shown as 0xffffffff, 0x01050102 loses its
        // leading zero as 0x1050102, and hex 00ff10 comes back upper-case.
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
        // The data is single-quoted, so the Multi case reaches camreg as the two characters
        // backslash and zero, which separate its strings; the RegGetValueW check below shows this.
        // /f replaces a value that is already there without asking.
        Outcome add = Camreg(std::string("add ") + key + " /v " + c.name + " /t " + c.type + " /d '" + c.data + "' /f");
        ASSERT_EQ(add.code, 0) << add.out;
        Outcome q = Camreg(std::string("query ") + key + " /v " + c.name);
        ASSERT_EQ(q.code, 0) << q.out;
        // A query line is four spaces, the name, four spaces, the type, four spaces and the data.
        // find is used rather than equality because the output also holds the key's header line.
        std::string expect = std::string("    ") + c.name + "    " + c.type + "    " + c.shown + "\n";
        EXPECT_NE(q.out.find(expect), std::string::npos) << q.out << " / " << expect;
    }
    // The values are the registry's own: the library sees what camreg wrote.
    EXPECT_EQ(TempRegistry::GetDword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zendari\\DMFT", L"Dw"), 0x01050102u);
    // Sixteen wide characters leave room for the nine that are expected. size goes in as the
    // buffer's byte count and comes back as the bytes written.
    wchar_t multi[16] = {};
    DWORD size = sizeof(multi);
    ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zendari\\DMFT", L"Multi", RRF_RT_REG_MULTI_SZ, nullptr,
                           multi, &size),
              ERROR_SUCCESS);
    // The expected value is built with an explicit length of 9 because the literal holds NULs:
    // each string ends in a NUL, and one more NUL ends the list.
    EXPECT_EQ(std::wstring(multi, size / sizeof(wchar_t)), std::wstring(L"{A}\0{B}\0\0", 9));

    Outcome all = Camreg(std::string("query ") + key);
    EXPECT_EQ(all.code, 0);
    EXPECT_NE(all.out.find("HKEY_LOCAL_MACHINE\\SOFTWARE\\Zendari\\DMFT\n"), std::string::npos) << all.out;
    // This argument is not quoted, so the shell turns the two backslashes into one and camreg gets
    // HKLM\SOFTWARE. /s walks the subtree, which must reach the Sz value three levels down.
    Outcome tree = Camreg("query HKLM\\\\SOFTWARE /s");
    EXPECT_NE(tree.out.find("    Sz    REG_SZ    NV12"), std::string::npos) << tree.out;
}

TEST(Camreg, BadInputFailsAndChangesNothing)
{
    TempRegistry reg;
    reg.ExportToChildren();
    // This value is the witness. Every bad command below must leave it at 7 and its key in place.
    TempRegistry::SetDword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\T", L"V", 7);
    // The failures cover an unknown root, an unknown type, a DWORD one past 2^32-1, a negative
    // DWORD and one with trailing letters. They also cover a bad hex digit, an odd count of hex
    // digits, and a replace without /f when stdin is /dev/null and so cannot answer a prompt. The
    // rest are missing names, a delete without /f, an unknown command, a query with no key, and a
    // key path with empty parts.
    for (const char *args :
         {"add 'HKXX\\SOFTWARE\\T' /v V /d 1 /f", "add 'HKLM\\SOFTWARE\\T' /v V /t REG_WORD /d 1 /f",
          "add 'HKLM\\SOFTWARE\\T' /v V /t REG_DWORD /d 4294967296 /f",
          "add 'HKLM\\SOFTWARE\\T' /v V /t REG_DWORD /d -1 /f", "add 'HKLM\\SOFTWARE\\T' /v V /t REG_DWORD /d 12abc /f",
          "add 'HKLM\\SOFTWARE\\T' /v V /t REG_BINARY /d 0g /f", "add 'HKLM\\SOFTWARE\\T' /v V /t REG_BINARY /d 123 /f",
          "add 'HKLM\\SOFTWARE\\T' /v V /t REG_DWORD /d 1", // exists, no /f, no terminal
          "query 'HKLM\\SOFTWARE\\Missing'", "query 'HKLM\\SOFTWARE\\T' /v Missing", "delete 'HKLM\\SOFTWARE\\T'",
          "frobnicate HKLM", "query", "add 'HKLM\\\\\\\\X' /f"}) {
        // Each command must exit with code 1, and its output must begin with "ERROR: ".
        Outcome r = Camreg(args);
        EXPECT_EQ(r.code, 1) << args << ": " << r.out;
        EXPECT_EQ(r.out.rfind("ERROR: ", 0), 0u) << args << ": " << r.out;
    }
    EXPECT_EQ(TempRegistry::GetDword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\T", L"V"), 7u);
    EXPECT_TRUE(TempRegistry::KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\T"));
}

TEST(Camreg, DeleteAndExport)
{
    TempRegistry reg;
    reg.ExportToChildren();
    // The export below starts at Zendari, above the values, so Zendari and DMFT must appear as
    // sections with no values in them.
    TempRegistry::SetDword(HKEY_USERS, L"S-1-5-19\\SOFTWARE\\Zendari\\DMFT\\Cam\\ZdrSaveProperty", L"CAMERA_ZOOM", 3);
    TempRegistry::SetString(HKEY_USERS, L"S-1-5-19\\SOFTWARE\\Zendari\\DMFT\\Cam", L"Name", L"a \"b\"");
    std::string file = reg.Dir() + "/out.reg";
    Outcome r = Camreg("export 'HKU\\S-1-5-19\\SOFTWARE\\Zendari' '" + file + "'");
    ASSERT_EQ(r.code, 0) << r.out;
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    // Parents come before children, and each section is preceded by a blank line. Quotes inside a
    // string are escaped with a backslash, and a DWORD is written as eight hex digits.
    EXPECT_EQ(text.str(), "Windows Registry Editor Version 5.00\n"
                          "\n[HKEY_USERS\\S-1-5-19\\SOFTWARE\\Zendari]\n"
                          "\n[HKEY_USERS\\S-1-5-19\\SOFTWARE\\Zendari\\DMFT]\n"
                          "\n[HKEY_USERS\\S-1-5-19\\SOFTWARE\\Zendari\\DMFT\\Cam]\n"
                          "\"Name\"=\"a \\\"b\\\"\"\n"
                          "\n[HKEY_USERS\\S-1-5-19\\SOFTWARE\\Zendari\\DMFT\\Cam\\ZdrSaveProperty]\n"
                          "\"CAMERA_ZOOM\"=dword:00000003\n");
    // The file now exists, so an export without /y must be refused, because stdin gives no way to
    // confirm. With /y the same export succeeds.
    EXPECT_EQ(Camreg("export 'HKU\\S-1-5-19' '" + file + "'").code, 1) << "no overwrite without /y";
    EXPECT_EQ(Camreg("export 'HKU\\S-1-5-19' '" + file + "' /y").code, 0);

    // Deleting with /v removes only that value. Deleting the key then takes Cam and its subkey
    // ZdrSaveProperty, but leaves the parent DMFT.
    EXPECT_EQ(Camreg("delete 'HKU\\S-1-5-19\\SOFTWARE\\Zendari\\DMFT\\Cam' /v Name /f").code, 0);
    EXPECT_FALSE(TempRegistry::ValueExists(HKEY_USERS, L"S-1-5-19\\SOFTWARE\\Zendari\\DMFT\\Cam", L"Name"));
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
    // Forty 0x80 bytes are not valid UTF-8 on their own. They are used as both a subkey name and a
    // value name through the narrow (A) calls.
    const std::string odd(40, '\x80');
    ASSERT_EQ(RegCreateKeyExA(key, odd.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr), ERROR_SUCCESS);
    RegCloseKey(sub);
    const DWORD one = 1;
    ASSERT_EQ(RegSetValueExA(key, odd.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE *>(&one), 4), ERROR_SUCCESS);
    RegCloseKey(key);
    // Only the exit codes are checked: query /s and export must both get through keys with these
    // names.
    Outcome q = Camreg("query 'HKCU\\Narrow' /s");
    EXPECT_EQ(q.code, 0) << q.out;
    const std::string file = reg.Dir() + "/narrow.reg";
    Outcome e = Camreg("export 'HKCU\\Narrow' '" + file + "'");
    EXPECT_EQ(e.code, 0) << e.out;
}

TEST(Camreg, QueryAsReg)
{
    TempRegistry reg;
    reg.ExportToChildren();
    TempRegistry::SetDword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Z\\A", L"Zoom", 3);
    TempRegistry::SetString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Z\\B\\C", L"Zoom", L"x");
    TempRegistry::SetDword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Z\\B", L"Other", 1);
    // Only keys holding a value named Zoom get a header and a line, so B, which holds just Other,
    // is not listed. The count line closes the search.
    const std::string searched = "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Z\\A\n    Zoom    REG_DWORD    0x3\n"
                                 "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Z\\B\\C\n    Zoom    REG_SZ    x\n"
                                 "End of search: 2 match(es) found.\n";
    const struct {
        const char *name;
        std::string args;
        int code;
        std::string out; // whole output, or the start of it when `prefix`
        bool prefix;
    } cases[] = {
        {"/v with /s searches the subtree", "query 'HKLM\\SOFTWARE\\Z' /v Zoom /s", 0, searched, false},
        {"a search without matches", "query 'HKLM\\SOFTWARE\\Z' /v None /s", 1, "End of search: 0 match(es) found.\n",
         false},
        {"/ve on a key without a default", "query 'HKLM\\SOFTWARE\\Z\\A' /ve", 0,
         "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Z\\A\n    (Default)    REG_SZ    (value not set)\n", false},
        {"/? prints the usage", "/?", 0, "camreg: the registry store from the command line", true},
        {"-h prints the usage too", "-h", 0, "camreg: the registry store from the command line", true},
        {"/H in any case", "/H", 0, "camreg: the registry store from the command line", true},
        {"/? after a command prints that command's usage", "query /?", 0, "  camreg query  KEY [/v NAME | /ve] [/s]\n",
         true},
        {"-h after a command too", "import -h", 0,
         "  camreg import FILE\n      Applies a .reg file (what export writes, or regedit's UTF-16LE form). A file "
         "with a bad\n      line changes nothing.\n",
         false},
        {"no arguments point to the usage", "", 1, "ERROR: Invalid syntax. Type \"camreg /?\" for usage.\n", false},
        {"a name too long says what is wrong", "query 'HKLM\\SOFTWARE\\" + std::string(300, 'x') + "'", 1,
         "ERROR: The parameter is incorrect (a key or value name that is too long or not valid).\n", false},
        {"a missing value", "query 'HKLM\\SOFTWARE\\Z\\A' /v None", 1,
         "ERROR: The system was unable to find the specified registry key or value.\n", false},
    };
    // Each case checks the exit code, then either the whole output or only its start. No case may
    // print the generic "Registry error" text.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Outcome r = Camreg(c.args);
        EXPECT_EQ(r.code, c.code) << r.out;
        if (c.prefix)
            EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
        else
            EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.out.find("Registry error"), std::string::npos) << r.out;
    }
}

// A switch's value that reads like a request for the usage is the value.
TEST(Camreg, AHelpWordGivenAsDataIsStored)
{
    TempRegistry reg;
    reg.ExportToChildren();
    // The "-h" that follows /d is data and must be stored, not taken as a request for usage.
    Outcome r = Camreg("add 'HKLM\\SOFTWARE\\H' /v V /d -h /f");
    EXPECT_EQ(r.code, 0) << r.out;
    r = Camreg("query 'HKLM\\SOFTWARE\\H' /v V");
    EXPECT_EQ(r.out, "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\H\n    V    REG_SZ    -h\n");
}

TEST(Camreg, ExportOverAFileWithoutATerminalNamesSlashY)
{
    TempRegistry reg;
    reg.ExportToChildren();
    TempRegistry::SetDword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Z", L"Zoom", 3);
    const std::string file = reg.Dir() + "/out.reg";
    std::ofstream(file) << "keep";
    // With no /y and stdin at /dev/null there is no one to ask, so the existing file must stay
    // exactly "keep".
    Outcome r = Camreg("export 'HKLM\\SOFTWARE\\Z' '" + file + "'");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "ERROR: File " + file + " already exists; nothing written (use /y to overwrite it).\n");
    EXPECT_EQ(ReadFile(file), "keep");
}

TEST(Camreg, ExportThenImportRoundTrips)
{
    TempRegistry reg;
    reg.ExportToChildren();
    const char *key = "'HKLM\\SOFTWARE\\Zendari\\RT'";
    const struct {
        const char *name, *type, *data;
    } values[] = {
        {"Dw", "REG_DWORD", "0x01050102"},
        {"Qw", "REG_QWORD", "0x1122334455667788"},
        {"Sz", "REG_SZ", "a \"q\" \\ b"},
        {"Ex", "REG_EXPAND_SZ", "%HOME%\\x"},
        {"Multi", "REG_MULTI_SZ", "{A}\\0{B}"},
        {"Bin", "REG_BINARY", "00ff10"},
        {"None", "REG_NONE", ""},
        {"Wide", "REG_SZ", "caf\xC3\xA9 \xF0\x9F\x93\xB7"},
    };
    // The values include every type plus a REG_SZ of multibyte UTF-8, so the round trip covers
    // escaping and non-ASCII text.
    for (const auto &v : values)
        ASSERT_EQ(
            Camreg(std::string("add ") + key + " /v " + v.name + " /t " + v.type + " /d '" + v.data + "' /f").code, 0);
    // The quoted key and \\Sub join into one shell word, and the shell reduces the two backslashes
    // to one. This gives the subkey Sub, whose default value (/ve) is set to deflt.
    ASSERT_EQ(Camreg(std::string("add ") + key + "\\\\Sub /ve /d deflt /f").code, 0);
    const std::string first = reg.Dir() + "/first.reg", second = reg.Dir() + "/second.reg";
    ASSERT_EQ(Camreg(std::string("export ") + key + " '" + first + "'").code, 0);
    // Deleting the key removes all the values and Sub, so everything the second export shows must
    // have come back through the import.
    ASSERT_EQ(Camreg(std::string("delete ") + key + " /f").code, 0);
    Outcome imported = Camreg("import '" + first + "'");
    ASSERT_EQ(imported.code, 0) << imported.out;
    ASSERT_EQ(Camreg(std::string("export ") + key + " '" + second + "'").code, 0);
    // The second file must match the first byte for byte, which means the import restored every
    // value, its type and the subkey.
    EXPECT_EQ(ReadFile(second), ReadFile(first));
    EXPECT_EQ(TempRegistry::GetDword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zendari\\RT", L"Dw"), 0x01050102u);
}

TEST(Camreg, ImportReadsRegeditsUtf16FormAndRefusesBadFilesWhole)
{
    TempRegistry reg;
    reg.ExportToChildren();
    // The import file must remove both of these: the Old key through a [-...] section and the Drop
    // value through "Drop"=-.
    TempRegistry::SetDword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Old", L"Gone", 1);
    TempRegistry::SetDword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Keep", L"Drop", 1);
    // As regedit writes it: UTF-16LE with a byte-order mark, CRLF, hex lines continued with "\".
    const std::u16string text = u"Windows Registry Editor Version 5.00\r\n\r\n"
                                u"; a comment\r\n"
                                u"[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Old]\r\n\r\n"
                                u"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Keep]\r\n"
                                u"\"Drop\"=-\r\n"
                                u"@=\"d\u00e9faut\"\r\n"
                                u"\"Bin\"=hex:01,02,\\\r\n"
                                u"  03\r\n"
                                u"\"Exp\"=hex(2):25,00,48,00,00,00\r\n";
    const std::string file = reg.Dir() + "/regedit.reg";
    {
        std::ofstream out(file, std::ios::binary);
        // The byte-order mark FF FE comes first. Then each UTF-16 unit is written low byte first,
        // and each character in this text fits in one unit.
        out.write("\xFF\xFE", 2);
        for (char16_t c : text)
            out.put(char(c & 0xFF)).put(char(c >> 8));
    }
    Outcome r = Camreg("import '" + file + "'");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_FALSE(TempRegistry::KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Old"));
    EXPECT_FALSE(TempRegistry::ValueExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Keep", L"Drop"));
    Outcome q = Camreg("query 'HKLM\\SOFTWARE\\Keep'");
    // The Bin line continued with "\" joins into 010203. The hex(2) bytes are UTF-16LE text with
    // its terminator, so query prints them as %H.
    EXPECT_EQ(q.out, "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Keep\n"
                     "    (Default)    REG_SZ    d\xC3\xA9"
                     "faut\n"
                     "    Bin    REG_BINARY    010203\n"
                     "    Exp    REG_EXPAND_SZ    %H\n");

    // A bad line anywhere: nothing of the file is applied.
    const struct {
        const char *name, *body, *error;
    } bad[] = {
        {"unknown data", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\New]\n\"A\"=dword:1\n\"B\"=word:2\n",
         "line 4: unknown data \"word:2\""},
        {"value before a key", "\"A\"=dword:1\n", "line 2: a value comes before any key"},
        {"odd string bytes", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\New]\n\"S\"=hex(1):41\n", "line 3: string bytes"},
        {"not a .reg file", nullptr, "line 1: not a .reg file"},
    };
    for (const auto &c : bad) {
        SCOPED_TRACE(c.name);
        std::ofstream(file) << (c.body ? std::string("Windows Registry Editor Version 5.00\n") + c.body : "hello\n");
        Outcome b = Camreg("import '" + file + "'");
        EXPECT_EQ(b.code, 1);
        EXPECT_NE(b.out.find(c.error), std::string::npos) << b.out;
        EXPECT_NE(b.out.find("nothing imported"), std::string::npos) << b.out;
        // The New key comes before the bad line in some files, yet it must not exist: a bad line
        // anywhere stops the whole file.
        EXPECT_FALSE(TempRegistry::KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\New"));
    }
}

// What import is given in place of a .reg file is named for what it is.
TEST(Camreg, ImportSaysWhatItWasGivenInPlaceOfAFile)
{
    TempRegistry reg;
    reg.ExportToChildren();
    const std::string empty = reg.Dir() + "/empty.reg";
    // The braces make a temporary stream that creates the empty file. With parentheses, the line
    // would declare a variable named empty instead.
    std::ofstream{empty};
    const struct {
        const char *what;
        std::string path, error;
    } cases[] = {
        {"a folder", reg.Dir(), "ERROR: Cannot import " + reg.Dir() + ": it is a folder, not a .reg file.\n"},
        {"an empty file", empty, "ERROR: " + empty + " is empty; nothing imported.\n"},
        {"a missing file", reg.Dir() + "/none.reg",
         "ERROR: Cannot read " + reg.Dir() + "/none.reg: No such file or directory.\n"},
    };
    for (const auto &c : cases) {
        Outcome r = Camreg("import '" + c.path + "'");
        EXPECT_EQ(r.code, 1) << c.what;
        EXPECT_EQ(r.out, c.error) << c.what;
    }
}

TEST(Camreg, AStoreItCannotUseIsSaidInWords)
{
    TempRegistry reg;
    const std::string damaged = reg.Dir() + "/damaged.db";
    std::ofstream(damaged) << std::string(2048, 'q');
    const struct {
        const char *what;
        std::string store, says;
    } cases[] = {
        {"a folder", reg.Dir(), "this is a folder, not a store file: name a file in it"},
        {"missing folder", reg.Dir() + "/none/r.db", "its folder " + reg.Dir() + "/none does not exist"},
        {"damaged", damaged, "this file is not a registry store, or it is damaged"},
    };
    for (const auto &c : cases) {
        // The store is chosen by CAMLUMEN_REGISTRY in front of the command: a folder, a path under
        // a folder that does not exist, and 2048 bytes that are not a store. Only the start of the
        // message is checked.
        Outcome r = Camreg("add 'HKLM\\SOFTWARE\\X' /v V /t REG_DWORD /d 1 /f", "CAMLUMEN_REGISTRY='" + c.store + "' ");
        EXPECT_EQ(r.code, 1) << c.what;
        EXPECT_EQ(r.out.rfind("ERROR: registry store " + c.store + ": " + c.says, 0), 0u) << c.what << ": " << r.out;
    }
}

// A store this user may read but not write (file and folder read-only, the journal files gone with
// the last writer, as a clean shutdown leaves them) answers queries; a write is refused as before
// and changes nothing.
TEST(Camreg, AQueryWorksOnAStoreThisUserCannotWrite)
{
    // Root writes whatever the modes say: camreg then runs as the unprivileged "nobody".
    std::string asOtherUser;
    // As root, camreg runs under setpriv as uid and gid 65534 with no extra groups. Without
    // setpriv the modes set below would not stop a write, so the test is skipped.
    if (geteuid() == 0) {
        if (std::system("setpriv --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "root, and no setpriv";
        asOtherUser = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    }
    TempRegistry reg;
    TempRegistry::SetDword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\ReadOnly", L"Kept", 7);
    platform::SetRegistryPath(reg.Dir() + "/elsewhere.db"); // the last connection closes
    // With no -wal file, a reader has no journal to replay. That is why the test can use a
    // read-only file in a read-only folder.
    ASSERT_FALSE(std::filesystem::exists(reg.Path() + "-wal"));
    ASSERT_EQ(chmod(reg.Path().c_str(), 0444), 0);
    ASSERT_EQ(chmod(reg.Dir().c_str(), 0555), 0);
    const std::string env = "CAMLUMEN_REGISTRY='" + reg.Path() + "' " + asOtherUser;
    const Outcome one = Camreg("query 'HKLM\\SOFTWARE\\ReadOnly' /v Kept", env);
    const Outcome tree = Camreg("query 'HKLM\\SOFTWARE' /s", env);
    const Outcome add = Camreg("add 'HKLM\\SOFTWARE\\ReadOnly' /v Kept /t REG_DWORD /d 8 /f", env);
    // The modes and the store path are put back before any check, so the GetDword at the end reads
    // the test store and the folder can be cleaned up.
    chmod(reg.Dir().c_str(), 0700);
    chmod(reg.Path().c_str(), 0600);
    platform::SetRegistryPath(reg.Path());
    EXPECT_EQ(one.code, 0) << one.out;
    EXPECT_EQ(one.out, "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\ReadOnly\n    Kept    REG_DWORD    0x7\n");
    EXPECT_EQ(tree.code, 0) << tree.out;
    EXPECT_NE(tree.out.find("    Kept    REG_DWORD    0x7\n"), std::string::npos) << tree.out;
    EXPECT_EQ(add.code, 1);
    // Only the start of the message is checked. It must name the store and say that this user
    // cannot write it.
    EXPECT_EQ(add.out.rfind("ERROR: registry store " + reg.Path() + ": this user cannot write the file", 0), 0u)
        << add.out;
    // The refused add changed nothing: Kept is still 7 and not the 8 it tried to write.
    EXPECT_EQ(TempRegistry::GetDword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\ReadOnly", L"Kept"), 7u);
}
