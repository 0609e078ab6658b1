// camhost info as a user meets it: the customer data file it read (or why not) and a registry store
// it cannot use, each said in words; the built program and library run as a process.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/tools_fixture.h"

#ifndef CAMHOST_PATH
#error CAMHOST_PATH names the built camhost
#endif

using tools_test::RunProgram;
using tools_test::RunResult;
using tools_test::TempDir;

namespace
{

// True when text holds only printable ASCII and newlines; a tab, a carriage return or any byte
// from 0x7F up makes it false.
bool AllPrintable(const std::string &text)
{
    for (unsigned char c : text)
        if ((c < 0x20 && c != '\n') || c >= 0x7F) return false;
    return true;
}

// One run of camhost info with one customer-data setting, and what its standard output must say.
struct DataCase {
    const char *what;
    std::string file; // written to data.data; empty: `path` as it is
    std::string path; // CAMLUMEN_CUSTOMER_DATA
    int exitCode;
    std::vector<std::string> says; // each somewhere in standard output
};

TEST(CamhostInfoCustomerData, NamesTheFileTheEntriesAndEachSkippedLine)
{
    TempDir dir;
    // Every case writes to this one file, so it is removed before each run.
    const std::string data = dir.path() + "/data.data";
    const DataCase cases[] = {
        {"good",
         "device 04F2 B6CB ExpandTo1080p=1\n",
         data,
         0,
         {"customer data (read)", data + ", 1 entry taken, 0 lines skipped", "ExpandTo1080p=1", "camhost info: ok"}},
        {"bad value, misspelt switch, cut short",
         "device 04F2 B6CB NV12Output=banana\ndevice 04F2 B6CB NV12Outptu=1\ncustomer 04F2 B6",
         data,
         1,
         {data + ", 0 entries taken, 3 lines skipped", "line 1: switch NV12Output wants 0 or 1, not 'banana'",
          "line 2: unknown switch 'NV12Outptu'", "line 3: customer wants", "cut short?", "camhost info: FAILED"}},
        {"random bytes",
         std::string("\x89PNG\r\n\x1a\n\x00\x01\xff\xfe", 12) + "\n",
         data,
         1,
         {"line 1: not text (byte 0x89 at column 1)", "line 2: not text (byte 0x1A at column 1)",
          "camhost info: FAILED"}},
        {"empty", "", data, 0, {"no entries (empty, or comments only); built-in rows only", "camhost info: ok"}},
        {"missing",
         "",
         dir.path() + "/none.data",
         1,
         {"customer data (unreadable)", "(named by CAMLUMEN_CUSTOMER_DATA): No such file or directory",
          "camhost info: FAILED"}},
        {"a folder", "", dir.path(), 1, {"it is a folder, not a file; built-in rows only", "camhost info: FAILED"}},
    };
    for (const DataCase &c : cases) {
        std::filesystem::remove(data);
        // The file is written whenever the case names data.data, even when the text is empty, as
        // in the empty case; the other paths are used as they are.
        if (c.path == data) std::ofstream(data, std::ios::binary) << c.file;
        // The registry store is kept in the temporary folder, and the trace goes to stderr so that
        // standard output holds only the info report.
        RunResult r = RunProgram(CAMHOST_PATH,
                                 {{"CAMLUMEN_CUSTOMER_DATA", c.path},
                                  {"CAMLUMEN_REGISTRY", dir.path() + "/r.db"},
                                  {"CAMLUMEN_TRACE", "stderr"}},
                                 {"info"});
        // Exit code 0 goes with 'camhost info: ok' and exit code 1 with 'camhost info: FAILED'.
        EXPECT_EQ(r.exitCode, c.exitCode) << c.what << "\n" << r.out;
        for (const std::string &text : c.says)
            EXPECT_NE(r.out.find(text), std::string::npos) << c.what << ": no \"" << text << "\" in\n" << r.out;
        // Even for binary input, as in the random-bytes case, each bad byte must be named in hex
        // rather than copied to the output.
        EXPECT_TRUE(AllPrintable(r.out)) << c.what;
    }
}

TEST(CamhostInfoCustomerData, TheTransformLogGivesTheReasonToo)
{
    // The misspelt switch must be reported in the transform's own trace on stderr as well as by
    // camhost.
    TempDir dir;
    const std::string data = dir.path() + "/data.data";
    std::ofstream(data) << "device 04F2 B6CB Yuy2Frist=1\n";
    RunResult r = RunProgram(
        CAMHOST_PATH,
        {{"CAMLUMEN_CUSTOMER_DATA", data}, {"CAMLUMEN_REGISTRY", dir.path() + "/r.db"}, {"CAMLUMEN_TRACE", "stderr"}},
        {"info"});
    EXPECT_NE(r.err.find("<DMFT> Customer data line 1 skipped: unknown switch 'Yuy2Frist'"), std::string::npos)
        << r.err;
    // A single skipped line is counted in the singular: '1 line skipped'.
    EXPECT_NE(r.err.find("<DMFT> Customer data read: " + data + ", 0 entries taken, 1 line skipped"),
              std::string::npos);
}

TEST(CamhostStore, AStoreItCannotUseIsSaidInWords)
{
    TempDir dir;
    const std::string damaged = dir.path() + "/damaged.db";
    // 2048 bytes of 'x' make a file that exists but is not a store.
    std::ofstream(damaged) << std::string(2048, 'x');
    const struct {
        const char *what;
        std::string store;
        std::string says;
    } cases[] = {
        {"missing folder", dir.path() + "/missing/dir/r.db",
         "its folder " + dir.path() +
             "/missing/dir does not exist: create the folder first, or name a store in an "
             "existing folder with --registry PATH or CAMLUMEN_REGISTRY"},
        {"a folder", dir.path(), "this is a folder, not a store file"},
        {"damaged", damaged, "this file is not a registry store, or it is damaged"},
    };
    for (const auto &c : cases) {
        // No environment is set here; the store is named by --registry alone.
        RunResult r = RunProgram(CAMHOST_PATH, {}, {"info", "--registry", c.store});
        EXPECT_EQ(r.exitCode, 1) << c.what;
        // rfind from position 0 matches only at the start, so stderr must begin with the store
        // path and the reason.
        EXPECT_EQ(r.err.rfind("camhost: registry store " + c.store + ": " + c.says, 0), 0u) << c.what << ": " << r.err;
    }
    // After the missing-folder case, the folder must still not exist.
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/missing")) << "no folders made for a named store";
}

} // namespace
