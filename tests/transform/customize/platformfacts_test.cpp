// Platform facts: crafted EDID and SMBIOS bytes, the display keys they become, and the
// certification-run folders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>

#include <platform/display.h>
#include <platform/sysfacts.h>

#include "core/ZdDMFT.h"
#include "customize/platformfacts.h"
#include "customize_fakes.h"
#include "support/registry_fixture.h"
#include "runtime/systemfacts.h"

namespace
{

// A base EDID block of maker "QRV", product 0x41B5, preferred mode w x h, checksum fixed up.
std::vector<uint8_t> CraftEdid(uint32_t w, uint32_t h, const char *maker = "QRV")
{
    // 128 bytes as in an EDID base block, beginning with its fixed 8-byte header.
    std::vector<uint8_t> e(128, 0);
    const uint8_t header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::copy(header, header + 8, e.begin());
    // Packs each letter as 5 bits with A as 1; QRV gives 17, 18 and 22, so (17 << 10) | (18 << 5)
    // | 22 = 0x4656, stored high byte first in bytes 8 and 9.
    const uint16_t packed = uint16_t(((maker[0] - 'A' + 1) << 10) | ((maker[1] - 'A' + 1) << 5) | (maker[2] - 'A' + 1));
    e[8] = uint8_t(packed >> 8);
    e[9] = uint8_t(packed);
    // The product code is little-endian: 0xB5 then 0x41 read back as 0x41B5.
    e[10] = 0xB5;
    e[11] = 0x41;
    e[54] = 0x01; // pixel clock, non-zero
    // The first detailed timing descriptor holds the low 8 bits of the active width and height and
    // their high 4 bits in the upper nibble of bytes 58 and 61; 1920 (0x780) gives 0x80 and 0x70.
    e[56] = uint8_t(w);
    e[58] = uint8_t((w >> 8) << 4);
    e[59] = uint8_t(h);
    e[61] = uint8_t((h >> 8) << 4);
    // Sums bytes 0 to 126 mod 256 and stores the negation in byte 127, so all 128 bytes sum to 0.
    uint8_t sum = 0;
    for (int i = 0; i < 127; ++i)
        sum = uint8_t(sum + e[i]);
    e[127] = uint8_t(-sum);
    return e;
}

TEST(Edid, ParsesMakerProductAndPreferredMode)
{
    const auto edid = CraftEdid(1920, 1200);
    const auto info = platform::ParseEdid(edid.data(), edid.size());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->maker, "QRV");
    EXPECT_EQ(info->product, 0x41B5);
    EXPECT_EQ(info->KeyName(), L"QRV41B5");
    EXPECT_EQ(info->width, 1920u);
    EXPECT_EQ(info->height, 1200u);
}

TEST(Edid, RefusesBrokenBlocks)
{
    auto badSum = CraftEdid(1920, 1080);
    // Flipping one bit leaves the checksum wrong.
    badSum[100] ^= 1;
    auto badHeader = CraftEdid(1920, 1080);
    badHeader[0] = 1;
    auto badLetter = CraftEdid(1920, 1080);
    // Zeroed letter bits fall outside A to Z; adding the removed byte values back into byte 127
    // keeps the sum at 0, so only the letters can make the parse fail.
    badLetter[8] = 0x00;
    badLetter[9] = 0x00;
    badLetter[127] = uint8_t(badLetter[127] + CraftEdid(1920, 1080)[8] + CraftEdid(1920, 1080)[9]);
    const auto good = CraftEdid(1920, 1080);
    EXPECT_FALSE(platform::ParseEdid(badSum.data(), badSum.size()));
    EXPECT_FALSE(platform::ParseEdid(badHeader.data(), badHeader.size()));
    EXPECT_FALSE(platform::ParseEdid(badLetter.data(), badLetter.size()));
    EXPECT_FALSE(platform::ParseEdid(good.data(), 127)); // truncated: byte 127 never read
    EXPECT_FALSE(platform::ParseEdid(nullptr, 128));
}

class TempDir
{
  public:
    TempDir()
    {
        // mkdtemp replaces the XXXXXX in place and returns the same buffer, which m_path copies
        // before the array goes out of scope.
        char pattern[] = "/tmp/camlumen-custom-XXXXXX";
        m_path = mkdtemp(pattern);
    }
    // Removes the folder together with everything a test wrote in it.
    ~TempDir() { std::filesystem::remove_all(m_path); }
    const std::string &Path() const { return m_path; }

  private:
    std::string m_path;
};

class ScopedEnv
{
  public:
    // Remembers any earlier value so the destructor can put it back, or unset the variable if
    // there was none. m_name keeps only the pointer, so the name must outlive the object; each
    // caller passes a literal.
    ScopedEnv(const char *name, const std::string &value) : m_name(name)
    {
        if (const char *old = getenv(name)) m_old = old, m_had = true;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() { m_had ? setenv(m_name, m_old.c_str(), 1) : unsetenv(m_name); }

  private:
    const char *m_name;
    std::string m_old;
    bool m_had = false;
};

void WriteFile(const std::filesystem::path &path, const std::vector<uint8_t> &bytes)
{
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // next line reads it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
}

void WriteText(const std::filesystem::path &path, const std::string &text)
{
    // Adds a newline, as text read from sysfs ends with one.
    std::ofstream(path) << text << "\n";
}

TEST(DisplayFacts, SysfsEdidBecomesPanelTypeAndOrientation)
{
    testsupport::TempRegistry registry;
    TempDir sysfs;
    // Points the sysfs scan at the temporary folder.
    ScopedEnv env("CAMLUMEN_SYSFS", sysfs.Path());
    const std::filesystem::path drm = sysfs.Path() + "/class/drm";
    // An empty EDID and no status file: this connector drops out, so only eDP-1 is counted.
    WriteFile(drm / "card0-HDMI-A-1" / "edid", {}); // nothing plugged in
    // 1200 wide and 1920 high, taller than wide, which the orientation read below reports as 1.
    WriteFile(drm / "card0-eDP-1" / "edid", CraftEdid(1200, 1920));
    WriteText(drm / "card0-eDP-1" / "status", "connected");
    WriteText(drm / "card0-eDP-1" / "enabled", "enabled");
    const auto displays = platform::ScanDisplays();
    ASSERT_EQ(displays.size(), 1u);
    EXPECT_TRUE(displays[0].attached);
    ASSERT_EQ(platform::PublishDisplayFacts(displays), ERROR_SUCCESS);

    DWORD panel = 0;
    EXPECT_TRUE(FindPanelType(&panel));
    EXPECT_EQ(panel, 0x41B5u);
    EXPECT_EQ(GetDisplayOrientation(), 1); // portrait panel
    RecordingUnit unit;
    WritePanelType(&unit);
    // The unit records one value, the product code, under id 26.
    EXPECT_EQ(unit.values, (std::vector<std::pair<ULONG, LONGLONG>>{{26, 0x41B5}}));
}

TEST(DisplayFacts, RegistryEdgeCases)
{
    testsupport::TempRegistry registry;
    using R = testsupport::TempRegistry;
    // No video map: orientation 0; a display name without digits after QRV writes nothing.
    EXPECT_EQ(GetDisplayOrientation(), 0);
    R::SetDword(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Enum\\DISPLAY\\QRVXYZ\\1", L"x", 1);
    RecordingUnit unit;
    WritePanelType(&unit);
    EXPECT_TRUE(unit.values.empty());
    // Five hex digits: only four are taken.
    R::SetDword(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Enum\\DISPLAY\\QRV123456\\1", L"x", 1);
    DWORD panel = 0;
    EXPECT_TRUE(FindPanelType(&panel));
    EXPECT_EQ(panel, 0x1234u);
    // A map value that climbs out of the video key is refused; an orientation above 3 reads 0.
    const wchar_t *map = L"HARDWARE\\DEVICEMAP\\VIDEO";
    R::SetString(HKEY_LOCAL_MACHINE, map, L"\\Device\\Video0", L"\\Registry\\Machine\\X\\{..\\..\\SOFTWARE}");
    EXPECT_EQ(GetDisplayOrientation(), 0);
    // The map names {G1} while the key below is written with {g1}; the reads that follow still
    // reach it.
    R::SetString(HKEY_LOCAL_MACHINE, map, L"\\Device\\Video0", L"\\Registry\\Machine\\X\\Video\\{G1}\\0000");
    const wchar_t *dev = L"SYSTEM\\CurrentControlSet\\Control\\UnitedVideo\\CONTROL\\VIDEO\\{g1}\\0000";
    R::SetDword(HKEY_LOCAL_MACHINE, dev, L"Attach.ToDesktop", 1);
    R::SetDword(HKEY_LOCAL_MACHINE, dev, L"DefaultSettings.Orientation", 7);
    EXPECT_EQ(GetDisplayOrientation(), 0);
    R::SetDword(HKEY_LOCAL_MACHINE, dev, L"DefaultSettings.Orientation", 2);
    EXPECT_EQ(GetDisplayOrientation(), 2);
    // Only Video0, not attached: 0.
    R::SetDword(HKEY_LOCAL_MACHINE, dev, L"Attach.ToDesktop", 0);
    EXPECT_EQ(GetDisplayOrientation(), 0);
}

TEST(SmbiosFacts, CraftedTablesGiveDefinedResults)
{
    struct Case {
        const char *name;
        std::vector<uint8_t> table;
        UINT32 type;
    };
    // Type 11 is the SMBIOS OEM strings structure. Of CAM_ST_ME and CAM_ST_EA the later one
    // decides; unknown strings give 0, and a count of 9 over one string still finds it. Each Raw
    // table breaks one bound: a length of 40 past the bytes given, a string without its
    // terminating zero, and a length of 2 below the 4-byte header.
    const Case cases[] = {
        {"LastMatchWins", platform::SmbiosBuilder().OemStrings({"CAM_ST_ME", "x", "CAM_ST_EA"}).Build(), 4},
        {"NoType11", platform::SmbiosBuilder().Add(0, {1, 2, 0, 0}, {"BIOS"}).Build(), 0},
        {"UnknownStrings", platform::SmbiosBuilder().OemStrings({"CAM_ST_X"}).Build(), 0},
        {"CountLargerThanStrings", platform::SmbiosBuilder().OemStrings({"CAM_ST_NO"}, 9).Build(), 1},
        {"TruncatedStructure", platform::SmbiosBuilder().Raw({11, 40, 0, 0, 1, 'C', 'A'}).Build(), 0},
        {"UnterminatedString", platform::SmbiosBuilder().Raw({11, 5, 0, 0, 1, 'C', 'A', 'M'}).Build(), 0},
        {"LengthBelowHeader", platform::SmbiosBuilder().Raw({11, 2, 0, 0}).Build(), 0},
        {"HeaderOnly", std::vector<uint8_t>{0, 3, 4, 0}, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PrivacyTypeFromSmbiosTable(c.table.data(), c.table.size()), c.type) << c.name;
}

TEST(HlkFacts, FolderWithAndWithoutEntries)
{
    TempDir dir;
    const std::string folder = dir.Path() + "/JobRuns";
    // A missing folder and an empty one both answer false; a single entry is enough for true.
    EXPECT_FALSE(FolderHasHlkRun(folder, L"C:\\HLK")); // missing
    mkdir(folder.c_str(), 0755);
    EXPECT_FALSE(FolderHasHlkRun(folder, L"C:\\HLK")); // empty
    WriteText(folder + "/job1", "x");
    EXPECT_TRUE(FolderHasHlkRun(folder, L"C:\\HLK"));
    chmod(folder.c_str(), 0777); // anyone could have dropped that entry
    EXPECT_FALSE(FolderHasHlkRun(folder, L"C:\\HLK"));
}

// The plain certification-run answer looks at the same folder.
TEST(HlkFacts, CheckIfHLKRunningAnswersFromTheJobFolder)
{
    TempDir dir;
    const std::string folder = dir.Path() + "/JobRuns";
    mkdir(folder.c_str(), 0755);
    // Points the job-run folder at the temporary one, so CheckIfHLKRunning answers from it.
    ScopedEnv x86("CAMLUMEN_HLK_JOBRUNS", folder);
    EXPECT_FALSE(CheckIfHLKRunning());
    WriteText(folder + "/job1", "x");
    EXPECT_TRUE(CheckIfHLKRunning());
}

TEST(HlkFacts, ConfiguredFolders)
{
    ScopedEnv x86("CAMLUMEN_HLK_JOBRUNS", "/srv/hlk");
    ScopedEnv drive("CAMLUMEN_DRIVE_C", "/mnt/c");
    EXPECT_EQ(HlkJobFolder(false), "/srv/hlk");
    // With the ARM variable unset, the ARM folder is built from the drive variable and a fixed
    // path under it.
    unsetenv("CAMLUMEN_HLK_ARM_JOBRUNS");
    EXPECT_EQ(HlkJobFolder(true), "/mnt/c/Data/Test/Bin/WTT/JobsWorkingDir/JobRuns");
}

} // namespace
