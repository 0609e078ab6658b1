// Resources of a data-only library: the data-file module calls and ReadLibraryResource, against the
// built resource pack and broken files.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "support/registry_fixture.h"
#include "support/registry_log.h"
#include "runtime/systemfacts.h"

namespace
{

// Tests ReadLibraryResource, which loads a file with LoadLibraryEx, finds one resource with
// FindResource, and copies its bytes into a vector. It runs against a built resource pack, whose
// source files are staged in a data folder beside it, and against broken inputs. Each failure must
// log the failing call with its GetLastError code and leave the vector empty. A third test checks
// the Windows data-file module calls directly on the same pack. kPack comes from a build-time
// definition.
const std::filesystem::path kPack = CAMLUMEN_ASSETS_DLL;

std::vector<BYTE> ReadFile(const std::filesystem::path &path)
{
    // Opening at the end lets tellg report the size. A missing file gives a zero-length vector and
    // the read copies nothing.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<BYTE> bytes(in ? size_t(in.tellg()) : 0);
    in.seekg(0);
    in.read(reinterpret_cast<char *>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
}

// The bytes the pack was built from.
std::vector<BYTE> Staged(const char *type, int id)
{
    // For example, ("WEIGHTS", 103) reads the file named WEIGHTS_103 in the staged data folder
    // next to the pack.
    return ReadFile(kPack.parent_path() / "data" / "Camlumen_Assets" / (std::string(type) + "_" + std::to_string(id)));
}

void WriteFile(const std::filesystem::path &path, const std::vector<BYTE> &bytes)
{
    // trunc makes a rerun replace the earlier file rather than extend it.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

} // namespace

TEST(LibraryResource, ReadsEachKindFromThePack)
{
    // size is the exact byte count expected, and the bytes are also compared to the staged source.
    struct Case {
        const wchar_t *type;
        const char *stagedType;
        WORD id;
        DWORD size;
    } cases[] = {
        {L"CFG", "CFG", 102, 18718},
        {L"MPG", "MPG", 104, 690176},
        {L"XML", "XML", 113, 81875},
        {L"BIN", "BIN", 114, 68086},
        {L"cfg", "CFG", 111, 24265}, // type names ignore case
        {L"WEIGHTS", "WEIGHTS", 112, 19223496},
    };
    for (const Case &c : cases) {
        std::vector<BYTE> data;
        ASSERT_TRUE(ReadLibraryResource(kPack.wstring().c_str(), c.id, c.type, &data)) << c.id;
        EXPECT_EQ(data.size(), c.size) << c.id;
        EXPECT_TRUE(data == Staged(c.stagedType, c.id)) << c.id;
    }
    // A numeric type: the version resource.
    std::vector<BYTE> version;
    // RT_VERSION is a numeric type, so this row exercises the integer form of the type argument
    // rather than a string.
    ASSERT_TRUE(ReadLibraryResource(kPack.wstring().c_str(), 1, RT_VERSION, &version));
    EXPECT_GT(version.size(), 52u);
}

TEST(LibraryResource, FailuresAreClearAndLeaveNothing)
{
    testsupport::TempRegistry dir;
    testsupport::RegistryLogCapture log;
    const std::filesystem::path text = std::filesystem::path(dir.Dir()) / "notes.dll";
    // 4096 'x' bytes named .dll give a file that is not a PE image.
    WriteFile(text, std::vector<BYTE>(4096, 'x'));
    // The pack cut short: its resource data would lie past the end of the file.
    std::vector<BYTE> whole = ReadFile(kPack);
    const std::filesystem::path cut = std::filesystem::path(dir.Dir()) / "cut.dll";
    WriteFile(cut, std::vector<BYTE>(whole.begin(), whole.begin() + whole.size() / 2));
    const std::filesystem::path missing = std::filesystem::path(dir.Dir()) / "missing.dll";

    struct Case {
        const char *what;
        std::wstring path;
        WORD id;
        const wchar_t *type;
        std::string line;
    } cases[] = {
        {"missing file", missing.wstring(), 102, L"CFG",
         "LoadLibraryEx " + missing.string() + " failed, GetLastError:" + std::to_string(ERROR_FILE_NOT_FOUND)},
        {"not a PE file", text.wstring(), 102, L"CFG",
         "LoadLibraryEx " + text.string() + " failed, GetLastError:" + std::to_string(ERROR_BAD_EXE_FORMAT)},
        {"truncated PE file", cut.wstring(), 102, L"CFG",
         "LoadLibraryEx " + cut.string() + " failed, GetLastError:" + std::to_string(ERROR_BAD_EXE_FORMAT)},
        {"a folder", std::filesystem::path(dir.Dir()).wstring(), 102, L"CFG",
         "LoadLibraryEx " + dir.Dir() + " failed, GetLastError:" + std::to_string(ERROR_ACCESS_DENIED)},
        {"missing id", kPack.wstring(), 999, L"CFG",
         "FindResource 999 failed, GetLastError:" + std::to_string(ERROR_RESOURCE_NAME_NOT_FOUND)},
        {"missing type", kPack.wstring(), 102, L"PNG",
         "FindResource 102 failed, GetLastError:" + std::to_string(ERROR_RESOURCE_TYPE_NOT_FOUND)},
        {"id of another type", kPack.wstring(), 104, L"CFG",
         "FindResource 104 failed, GetLastError:" + std::to_string(ERROR_RESOURCE_NAME_NOT_FOUND)},
    };
    for (const Case &c : cases) {
        log.Clear();
        // The vector is prefilled so the test proves a failed read clears it.
        std::vector<BYTE> data = {1, 2, 3};
        EXPECT_FALSE(ReadLibraryResource(c.path.c_str(), c.id, c.type, &data)) << c.what;
        EXPECT_TRUE(data.empty()) << c.what;
        // On a mismatch, the last captured line is printed to show what was logged instead.
        EXPECT_TRUE(log.Has(c.line)) << c.what << ": " << (log.Lines().empty() ? "" : log.Lines().back());
    }
}

TEST(DataModule, WindowsCallsOnThePack)
{
    HMODULE pack = LoadLibraryExW(kPack.wstring().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(pack, nullptr);
    EXPECT_TRUE(LDR_IS_DATAFILE(pack));
    // "#<number>" names, string types and FindResourceExW with the resources' own language (zh-TW).
    HRSRC byText = FindResourceW(pack, L"#103", L"WEIGHTS");
    HRSRC byNumber = FindResourceExW(pack, L"WEIGHTS", MAKEINTRESOURCEW(103), 0x0404);
    ASSERT_NE(byText, nullptr);
    // The "#103" text name and MAKEINTRESOURCEW(103) with the resource's language resolve to the
    // same handle.
    EXPECT_EQ(byText, byNumber);
    EXPECT_EQ(SizeofResource(pack, byText), 5206708u);
    const BYTE *bytes = static_cast<const BYTE *>(LockResource(LoadResource(pack, byText)));
    ASSERT_NE(bytes, nullptr);
    std::vector<BYTE> staged = Staged("WEIGHTS", 103);
    ASSERT_EQ(staged.size(), 5206708u);
    EXPECT_TRUE(std::equal(staged.begin(), staged.end(), bytes));

    // No copy exists in language 0x0409, so the lookup reports ERROR_RESOURCE_LANG_NOT_FOUND
    // rather than a missing name.
    EXPECT_EQ(FindResourceExW(pack, L"WEIGHTS", MAKEINTRESOURCEW(103), 0x0409), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_LANG_NOT_FOUND));
    EXPECT_EQ(FindResourceW(pack, L"#70000", L"WEIGHTS"), nullptr);
    // A data module has no code: no exports, no file name.
    EXPECT_EQ(GetProcAddress(pack, "PackEntry"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    WCHAR name[8];
    EXPECT_EQ(GetModuleFileNameW(pack, name, 8), 0u);

    // A resource of one module is no resource of another.
    HMODULE image = LoadLibraryExW(kPack.wstring().c_str(), nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(LDR_IS_IMAGEMAPPING(image));
    // A handle found in the datafile module is rejected by the image-resource module: size 0 and
    // no data.
    EXPECT_EQ(SizeofResource(image, byText), 0u);
    EXPECT_EQ(LoadResource(image, byText), nullptr);
    // A handle moved one byte from a real one is also rejected, with size 0.
    EXPECT_EQ(SizeofResource(pack, reinterpret_cast<HRSRC>(reinterpret_cast<BYTE *>(byText) + 1)), 0u);
    EXPECT_TRUE(FreeLibrary(image));

    EXPECT_TRUE(FreeLibrary(pack));
    // The module is already freed, so a second FreeLibrary fails with ERROR_INVALID_HANDLE and
    // later lookups find nothing.
    EXPECT_FALSE(FreeLibrary(pack));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_EQ(FindResourceW(pack, L"#103", L"WEIGHTS"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_DATA_NOT_FOUND));
}
