// Camscout and Propsweep take no arguments: any argument is answered with the usage and nothing
// is done (least of all deleting saved values); --help is a request, not a mistake.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/tools_fixture.h"
#include "tools_store.h"

using namespace tools_test;

namespace
{

const std::wstring kCamera = L"USB\\VID_FFFE&PID_0010\\CAM1";
// The key a bare propsweep run deletes, as BareRunsStillWork shows; every argument case checks
// that it survives.
const std::wstring kSaved = EnumPath(kCamera) + L"\\Device Parameters\\ZdrSaveProperty";

// out and err are expected prefixes, checked with rfind at position 0, so an empty one matches any
// output.
struct ArgumentCase {
    const char *what;
    const char *program;
    std::vector<std::string> args;
    int exitCode;
    std::string out; // start of standard output
    std::string err; // start of standard error
};

// Each case gets a fresh sysfs tree and store, seeded with the camera and its saved Zoom value, so
// a run that went on to act would show in the exit code or in the missing value.
TEST(ToolArguments, AnythingButABareRunIsAnsweredWithTheUsage)
{
    const std::string propsweepUsage = "usage: propsweep   (no arguments;";
    const std::string camscoutUsage = "usage: camscout   (no arguments;";
    const ArgumentCase cases[] = {
        {"propsweep help", PROPSWEEP_PATH, {"--help"}, 0, propsweepUsage, ""},
        {"propsweep short help", PROPSWEEP_PATH, {"-h"}, 0, propsweepUsage, ""},
        {"propsweep stray option",
         PROPSWEEP_PATH,
         {"--all"},
         2,
         "",
         "propsweep: unexpected argument '--all'\n" + propsweepUsage},
        {"propsweep help and more",
         PROPSWEEP_PATH,
         {"--help", "x"},
         2,
         "",
         "propsweep: unexpected argument 'x'\n" + propsweepUsage},
        {"propsweep empty argument", PROPSWEEP_PATH, {""}, 2, "", "propsweep: unexpected argument ''\n"},
        {"camscout help", CAMSCOUT_PATH, {"--help"}, 0, camscoutUsage, ""},
        {"camscout stray word", CAMSCOUT_PATH, {"now"}, 2, "", "camscout: unexpected argument 'now'\n" + camscoutUsage},
        {"camscout help and more",
         CAMSCOUT_PATH,
         {"--help", "extra"},
         2,
         "",
         "camscout: unexpected argument 'extra'\n" + camscoutUsage},
        {"camscout word then help", CAMSCOUT_PATH, {"now", "-h"}, 2, "", "camscout: unexpected argument 'now'\n"},
        {"camscout bytes",
         CAMSCOUT_PATH,
         {"\x01\x1b[2J\xff"},
         2,
         "",
         "camscout: unexpected argument '\\x01\\x1B[2J\\xFF'\n"},
    };
    for (const ArgumentCase &c : cases) {
        TempDir sysfs;
        TestStore store;
        AddUsbDevice(sysfs.path(), Usb("1-1", 0x04f2, 0xb5e2, "S1")); // a listed camera: exit 1 if it looked
        SeedDevice(kCamera, kImageClassText, {L"USB\\VID_FFFE"});
        SetDword(kSaved, L"Zoom", 3);
        RunResult r =
            RunProgram(c.program, {{"CAMLUMEN_SYSFS", sysfs.path()}, {"CAMLUMEN_REGISTRY", store.path()}}, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.what;
        // rfind(prefix, 0) returns 0 only when the output starts with the prefix.
        EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << c.what << ": " << r.out;
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << c.what << ": " << r.err;
        EXPECT_TRUE(ValueExists(kSaved, L"Zoom")) << c.what << ": saved values must survive";
    }
}

// With an empty sysfs tree, a bare run deletes the saved key, prints only its progress line and
// exits 1.
TEST(ToolArguments, BareRunsStillWork)
{
    TempDir sysfs;
    TestStore store;
    SeedDevice(kCamera, kImageClassText, {L"USB\\VID_FFFE"});
    SetDword(kSaved, L"Zoom", 3);
    RunResult r = RunProgram(PROPSWEEP_PATH, {{"CAMLUMEN_SYSFS", sysfs.path()}, {"CAMLUMEN_REGISTRY", store.path()}});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "Deleting...\n");
    EXPECT_FALSE(KeyExists(kSaved));
}

// Neither store path is usable: one is the sysfs directory itself, the other lies in a folder that
// does not exist. Each must end with exit 2 and a message naming the path and the reason.
TEST(ToolStore, PropsweepSaysWhatIsWrongWithTheStore)
{
    TempDir sysfs;
    const struct {
        const char *what;
        std::string store;
        std::string says;
    } cases[] = {
        {"a folder", sysfs.path(), "this is a folder, not a store file: name a file in it"},
        {"missing folder", sysfs.path() + "/none/r.db", "its folder " + sysfs.path() + "/none does not exist"},
    };
    for (const auto &c : cases) {
        RunResult r = RunProgram(PROPSWEEP_PATH, {{"CAMLUMEN_SYSFS", sysfs.path()}, {"CAMLUMEN_REGISTRY", c.store}});
        EXPECT_EQ(r.exitCode, 2) << c.what;
        EXPECT_EQ(r.err.rfind("propsweep: no device list: registry store " + c.store + ": " + c.says, 0), 0u)
            << c.what << ": " << r.err;
        // The reason must be given in words: any occurrence of "error" in standard error fails the
        // case.
        EXPECT_EQ(r.err.find("error"), std::string::npos) << "no bare numbers: " << r.err;
    }
}

} // namespace
