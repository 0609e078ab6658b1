/*
 * Runs the propsweep program against a temporary sysfs tree and a test registry store, both named
 * through environment variables. It checks that propsweep removes the whole ZdrSaveProperty
 * subtree under Device Parameters for each recorded USB imaging-class device, whether or not the
 * device is present. It also checks what propsweep leaves alone, what it prints on stdout and
 * stderr, and its exit codes. The DeleteKey fixture tests DeleteKeyRecursive directly on keys
 * below a root opened in SetUp: its result codes, its depth and key-count limits, and how far it
 * gets when a child refuses deletion.
 */
#include <string>

#include <gtest/gtest.h>

#include "delete_key.h"
#include "support/tools_fixture.h"
#include "tools_store.h"

using namespace tools_test;

namespace
{

// Matches the sysfs device added by the first test (fffe:0010, serial CAM1), so this is the one
// present device.
const std::wstring kPresent = L"USB\\VID_FFFE&PID_0010\\CAM1";
// Shares its product id with the next two, and no sysfs device is made for any of them.
const std::wstring kAbsent = L"USB\\VID_FFFE&PID_0011\\CAM2";
const std::wstring kNoSaved = L"USB\\VID_FFFE&PID_0011\\CAM3";
// Seeded with false as the last argument, and the expected output has no line for it.
const std::wstring kNoParams = L"USB\\VID_FFFE&PID_0011\\CAM4";
const std::wstring kOtherClass = L"USB\\VID_FFFE&PID_0012\\OTHER";
// Imaging class, but not under the USB enumerator, so its saved values stay.
const std::wstring kNotUsb = L"ROOT\\IMAGE\\0000";

std::wstring Params(const std::wstring &id)
{
    return EnumPath(id) + L"\\Device Parameters";
}

// Saved values two levels deep below "ZdrSaveProperty", with values on the way.
void SeedSaved(const std::wstring &params)
{
    // Three levels of keys, two of them with no values, so an empty subkey that is left behind
    // would show up as a failure.
    const std::wstring saved = params + L"\\ZdrSaveProperty";
    SetDword(saved, L"Zoom", 3);
    SetDword(saved + L"\\Stream0", L"Pan", 1);
    SetDword(saved + L"\\Stream0\\Inner", L"Tilt", 2);
    CreateKey(saved + L"\\Stream0\\Inner2");
    CreateKey(saved + L"\\Stream1");
}

RunResult Propsweep(const std::string &sysfs, const std::string &store)
{
    return RunProgram(PROPSWEEP_PATH, {{"CAMLUMEN_SYSFS", sysfs}, {"CAMLUMEN_REGISTRY", store}});
}

TEST(Propsweep, RemovesSavedValuesOfUsbImagingDevicesOnly)
{
    TempDir sysfs;
    TestStore store;
    AddUsbDevice(sysfs.path(), Usb("1-1", 0xfffe, 0x0010, "CAM1"));
    for (const auto &id : {kPresent, kAbsent, kNoSaved})
        SeedDevice(id, kImageClassText, {L"USB\\VID_FFFE"});
    SeedDevice(kNoParams, kImageClassText, {L"USB\\VID_FFFE"}, false);
    SeedDevice(kOtherClass, kOtherClassText, {L"USB\\VID_FFFE"});
    SeedDevice(kNotUsb, kImageClassText, {L"ROOT\\IMAGE"});
    for (const auto &id : {kPresent, kAbsent, kOtherClass, kNotUsb}) {
        SeedSaved(Params(id));
        SetDword(Params(id), L"Keep", 7);
        SetDword(Params(id) + L"\\Sibling", L"Keep", 8);
    }
    // Outside the hardware key: the instance key's own subkey of that name stays.
    SetDword(EnumPath(kPresent) + L"\\ZdrSaveProperty", L"Keep", 9);

    RunResult r = Propsweep(sysfs.path(), store.path());
    // The sweep exits 1 even when it succeeds, and an empty store gives 1 as well.
    EXPECT_EQ(r.exitCode, 1);
    // One line per opened device key: the present, the absent and the one without saved values.
    EXPECT_EQ(r.out, "Deleting...\nDeleting...\nDeleting...\n");
    EXPECT_EQ(r.err, "");

    for (const auto &id : {kPresent, kAbsent}) {
        // The whole subtree is gone, while sibling values and sibling keys under Device Parameters
        // stay.
        EXPECT_FALSE(KeyExists(Params(id) + L"\\ZdrSaveProperty"));
        EXPECT_TRUE(ValueExists(Params(id), L"Keep"));
        EXPECT_TRUE(ValueExists(Params(id) + L"\\Sibling", L"Keep"));
    }
    // A device with no saved values keeps its parameters key.
    EXPECT_TRUE(KeyExists(Params(kNoSaved)));
    EXPECT_TRUE(ValueExists(EnumPath(kPresent) + L"\\ZdrSaveProperty", L"Keep"));
    for (const auto &id : {kOtherClass, kNotUsb}) {
        // The deepest value and an empty subkey both survive for the excluded devices.
        EXPECT_TRUE(ValueExists(Params(id) + L"\\ZdrSaveProperty\\Stream0\\Inner", L"Tilt"));
        EXPECT_TRUE(KeyExists(Params(id) + L"\\ZdrSaveProperty\\Stream1"));
    }
}

TEST(Propsweep, EmptySystem)
{
    TempDir sysfs;
    TestStore store;
    RunResult r = Propsweep(sysfs.path(), store.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
}

TEST(Propsweep, NoDeviceList)
{
    TempDir sysfs;
    // The store path is a directory: the installed devices cannot be listed.
    RunResult r = Propsweep(sysfs.path(), sysfs.path());
    // Exit code 2 is kept for the case where the installed devices cannot be listed at all.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("no device list: registry store " + sysfs.path() + ": this is a folder, not a store file"),
              std::string::npos)
        << r.err;
}

// A CAMLUMEN_SYSFS that is not there, or is a file, is said as camscout says it; the recorded devices'
// saved values are removed all the same.
TEST(Propsweep, AMissingSysfsFolderIsSaid)
{
    TempDir dir;
    const std::string missing = dir.path() + "/no-such-sysfs", file = dir.path() + "/a-file";
    WriteFile(file, "not a folder\n");
    const struct {
        const char *what;
        std::string root, why;
    } cases[] = {{"missing", missing, "No such file or directory"}, {"a file", file, "it is not a folder"}};
    for (const auto &c : cases) {
        // Each case gets a fresh store holding only the absent device.
        TestStore store;
        SeedDevice(kAbsent, kImageClassText, {L"USB\\VID_FFFE"});
        SeedSaved(Params(kAbsent));
        RunResult r = Propsweep(c.root, store.path());
        EXPECT_EQ(r.exitCode, 1) << c.what;
        EXPECT_EQ(r.out, "Deleting...\n") << c.what;
        EXPECT_EQ(r.err, "propsweep: CAMLUMEN_SYSFS names " + c.root + ": " + c.why + "; no USB device is seen there\n")
            << c.what;
        EXPECT_FALSE(KeyExists(Params(kAbsent) + L"\\ZdrSaveProperty")) << c.what;
    }
}

// A removal that meets a file-size limit (ulimit -f) in the store names the limit, and the sweep goes on
// to its end; the store stays readable.
TEST(Propsweep, AFileSizeLimitMetByTheStoreIsNamed)
{
    TempDir sysfs;
    TestStore store;
    SeedDevice(kAbsent, kImageClassText, {L"USB\\VID_FFFE"});
    // Every key removed is a write of its own: together far more than the limit.
    for (int i = 0; i < 64; ++i)
        SetDword(Params(kAbsent) + L"\\ZdrSaveProperty\\Stream" + std::to_wstring(i), L"Pan", DWORD(i));
    const RunResult r = RunProgramWithFileLimit(
        PROPSWEEP_PATH, {{"CAMLUMEN_SYSFS", sysfs.path()}, {"CAMLUMEN_REGISTRY", store.path()}}, {}, 64 * 1024);
    // Meeting the limit ends the run through an exit, not a signal.
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "Deleting...\n");
    EXPECT_EQ(r.err, "propsweep: saved values of USB\\VID_FFFE&PID_0011\\CAM2 not removed: registry store " +
                         store.path() +
                         ": writing it failed (the file-size limit was reached): raise the limit (ulimit -f), or "
                         "name another store with CAMLUMEN_REGISTRY\n");
    // The subtree is still there after the removal was cut short.
    EXPECT_TRUE(KeyExists(Params(kAbsent) + L"\\ZdrSaveProperty"));
}

class DeleteKey : public ::testing::Test
{
  protected:
    // Members are built before SetUp runs, so the store already exists when kRoot is created and
    // opened.
    void SetUp() override
    {
        CreateKey(kRoot);
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRoot.c_str(), 0, KEY_ALL_ACCESS, &root), ERROR_SUCCESS);
    }
    // Closing the handle here means it is released before the store member is destroyed.
    void TearDown() override { RegCloseKey(root); }

    // A chain a\b\c\... `depth` keys deep below `name`.
    void Chain(const std::wstring &name, int depth)
    {
        // Chain(L"Deep", 6) gives Deep\k\k\k\k\k\k: six levels below Deep, seven keys in all.
        std::wstring path = kRoot + L"\\" + name;
        for (int i = 0; i < depth; ++i)
            path += L"\\k";
        CreateKey(path);
    }

    const std::wstring kRoot = L"SOFTWARE\\ToolsTest";
    TestStore store;
    HKEY root = nullptr;
};

TEST_F(DeleteKey, Results)
{
    SeedSaved(kRoot + L"\\Tree");
    CreateKey(kRoot + L"\\Leaf");
    SetDword(kRoot, L"Value", 1);
    CreateKey(kRoot + L"\\Sibling");
    Chain(L"Deep", 6);
    Chain(L"Wide", 1);
    // Wide ends up with seven children (k and c0 to c5), eight keys counting itself.
    for (int i = 0; i < 6; ++i)
        CreateKey(kRoot + L"\\Wide\\c" + std::to_wstring(i));

    struct Case {
        const char *what;
        const char *name;
        // The cases fill the first field with a depth limit and the second with a key-count limit.
        DeleteLimits limits;
        LONG result;
        bool gone;
    };
    // Order matters: "deeper than allowed" must run while Deep is still whole, before "deep
    // enough" removes it. A limit of 4 fails on Deep's 6 levels, and 6 succeeds. Wide's eight keys
    // break a limit of 3.
    const Case cases[] = {
        {"null name", nullptr, {}, ERROR_BADKEY, false},
        {"empty name", "", {}, ERROR_BADKEY, false},
        {"missing", "Missing", {}, ERROR_FILE_NOT_FOUND, true},
        {"leaf", "Leaf", {}, ERROR_SUCCESS, true},
        {"nested tree", "Tree", {}, ERROR_SUCCESS, true},
        {"deeper than allowed", "Deep", {4, 100000}, ERROR_CAN_NOT_COMPLETE, false},
        {"more keys than allowed", "Wide", {512, 3}, ERROR_CAN_NOT_COMPLETE, false},
        {"deep enough", "Deep", {6, 100000}, ERROR_SUCCESS, true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(DeleteKeyRecursive(root, c.name, c.limits), c.result) << c.what;
        // Null and empty names are refused with ERROR_BADKEY, and there is no path to check for
        // them.
        if (c.name && *c.name) {
            // Each char of the ASCII name is widened to one wchar_t.
            std::wstring path = kRoot + L"\\" + std::wstring(c.name, c.name + std::strlen(c.name));
            EXPECT_EQ(KeyExists(path), !c.gone) << c.what;
        }
    }
    EXPECT_TRUE(ValueExists(kRoot, L"Value"));
    EXPECT_TRUE(KeyExists(kRoot + L"\\Sibling"));
    EXPECT_TRUE(KeyExists(kRoot + L"\\Wide")); // stopped part-way, the rest stays
}

TEST_F(DeleteKey, ChildThatCannotBeDeletedStopsTheRemoval)
{
    SeedSaved(kRoot);
    const std::wstring saved = kRoot + L"\\ZdrSaveProperty";
    // Only Stream1 refuses DELETE. Stream0 is removed before it, and the parent, with its Zoom
    // value, stays because the removal stops at the refusal.
    platform::DenyRegistryAccess(HKEY_LOCAL_MACHINE, saved + L"\\Stream1", DELETE);
    EXPECT_EQ(DeleteKeyRecursive(root, "ZdrSaveProperty"), ERROR_ACCESS_DENIED);
    // Faults are cleared before the checks so that the checks themselves are not denied.
    platform::ResetRegistryFaults();
    EXPECT_FALSE(KeyExists(saved + L"\\Stream0")); // removed before the refusal
    EXPECT_TRUE(KeyExists(saved + L"\\Stream1"));
    EXPECT_TRUE(ValueExists(saved, L"Zoom"));
}

} // namespace
