// System facts: SMBIOS OEM strings, OS and module versions, the VID/PID rewrite, dump files.
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <platform/sysfacts.h>
#include <windows.h>
#include <winver.h>

#include "support/registry_fixture.h"
#include "support/registry_log.h"
#include "runtime/systemfacts.h"

using platform::SmbiosBuilder;
using testsupport::RegistryLogCapture;
using testsupport::TempRegistry;

// The result comes from exact, case-sensitive matches among the strings of the first type-11
// structure: NO gives 1, EL gives 3, and "CAM_ST_NOX" or "CAM_ST" give 0. Only as many strings as
// the count field says are checked: with count 1, CAM_ST_EA after CAM_ST_NO is not read. ME alone
// gives 2 (see FirmwareTableCall), yet ME then EA gives 4, so the second string decides that case.
TEST(Smbios, PrivacyTypeFromOemStrings)
{
    std::vector<uint8_t> bios = {0x01, 0x02, 0x03, 0x04}; // formatted tail of a type-0 structure
    struct Case {
        const char *name;
        std::vector<uint8_t> table;
        UINT32 type;
    } cases[] = {
        {"ME then EA", SmbiosBuilder().OemStrings({"CAM_ST_ME", "CAM_ST_EA"}).Build(), 4},
        {"lower case", SmbiosBuilder().OemStrings({"cam_st_me"}).Build(), 0},
        {"each kind", SmbiosBuilder().OemStrings({"X", "CAM_ST_EL"}).Build(), 3},
        {"after other structures",
         SmbiosBuilder().Add(0, bios, {"Vendor", "1.0"}).Add(1, {}, {}).OemStrings({"CAM_ST_NO"}).Build(), 1},
        {"first type 11 only", SmbiosBuilder().OemStrings({"A"}).OemStrings({"CAM_ST_NO"}).Build(), 0},
        {"no type 11", SmbiosBuilder().Add(0, bios, {"Vendor"}).Build(), 0},
        {"count above strings", SmbiosBuilder().OemStrings({"CAM_ST_NO"}, 5).Build(), 1},
        {"count below strings", SmbiosBuilder().OemStrings({"CAM_ST_NO", "CAM_ST_EA"}, 1).Build(), 1},
        {"partial match", SmbiosBuilder().OemStrings({"CAM_ST_NOX", "CAM_ST"}).Build(), 0},
        {"header only", SmbiosBuilder().Build(), 0},
        {"empty", {}, 0},
        // Broken tables: the walk stops, nothing past the fault is read.
        {"truncated structure", SmbiosBuilder().Raw({11, 40, 0, 0, 1}).Build(), 0},
        {"formatted length below 4", SmbiosBuilder().Raw({1, 2, 0, 0, 0, 0}).OemStrings({"CAM_ST_NO"}).Build(), 0},
        {"type 11 without count", SmbiosBuilder().Raw({11, 4, 0, 0, 'C', 0, 0}).Build(), 0},
        {"unterminated strings", SmbiosBuilder().Raw({11, 5, 0, 0, 1, 'C', 'A', 'M'}).Build(), 0},
        {"unterminated before", SmbiosBuilder().Raw({1, 4, 0, 0, 'x'}).Build(), 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PrivacyTypeFromSmbiosTable(c.table.data(), c.table.size()), c.type) << c.name;
    // Cut anywhere, a table never reads past its end (ASan watches).
    std::vector<uint8_t> full = SmbiosBuilder().Add(0, bios, {"Vendor"}).OemStrings({"CAM_ST_ME", "CAM_ST_EA"}).Build();
    for (size_t n = 0; n < full.size(); ++n) {
        // Each prefix is copied into its own vector so the allocation ends at exactly n bytes, and
        // any read past it is reported.
        std::vector<uint8_t> cut(full.begin(), full.begin() + n);
        PrivacyTypeFromSmbiosTable(cut.data(), cut.size());
    }
}

// Without a table the call returns 0 and logs the size failure. With a table, a null or four-byte
// buffer both return the full size, and the short buffer also sets ERROR_INSUFFICIENT_BUFFER.
// Another provider signature returns 0. The OEM strings are logged numbered from 1.
TEST(Smbios, FirmwareTableCall)
{
    RegistryLogCapture log;
    platform::SetSmbiosTable(std::nullopt);
    EXPECT_EQ(GetPrivacyTypeFromSMBIOSType11Strings(), 0u);
    EXPECT_TRUE(log.Has("Failed to get SMBIOS table size."));
    std::vector<uint8_t> table = SmbiosBuilder().OemStrings({"Foo", "CAM_ST_ME"}).Build();
    platform::SetSmbiosTable(table);
    EXPECT_EQ(GetSystemFirmwareTable(RSMB_PROVIDER_SIGNATURE, 0, nullptr, 0), table.size());
    std::vector<uint8_t> small(4);
    EXPECT_EQ(GetSystemFirmwareTable(RSMB_PROVIDER_SIGNATURE, 0, small.data(), 4), table.size());
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(GetSystemFirmwareTable(0x41435049 /* 'ACPI' */, 0, nullptr, 0), 0u);
    EXPECT_EQ(GetPrivacyTypeFromSMBIOSType11Strings(), 2u);
    EXPECT_TRUE(log.Has("String 1: Foo"));
    EXPECT_TRUE(log.Has("String 2: CAM_ST_ME"));
    // The set table is dropped so later tests do not see it.
    platform::ResetSmbiosTable();
}

TEST(Smbios, KernelTablesWhenReadable)
{
    // CAMLUMEN_SYSFS points the platform layer at this tree. DMI gets the built table minus its
    // first 8 bytes, and smbios_entry_point supplies the bytes the result takes at index 1 and 2.
    TempRegistry dir; // a temporary folder standing in for /sys
    std::string tables = dir.Dir() + "/firmware/dmi/tables";
    std::filesystem::create_directories(tables);
    std::vector<uint8_t> rsmb = SmbiosBuilder().OemStrings({"CAM_ST_EL"}).Build();
    {
        std::ofstream(tables + "/DMI", std::ios::binary)
            .write(reinterpret_cast<const char *>(rsmb.data() + 8), std::streamsize(rsmb.size() - 8));
        const char entry[] = "_SM3_\x00\x18\x03\x04\x00";
        std::ofstream(tables + "/smbios_entry_point", std::ios::binary).write(entry, sizeof(entry) - 1);
    }
    setenv("CAMLUMEN_SYSFS", dir.Dir().c_str(), 1);
    // Any table held from earlier is dropped so the size query reads the files.
    platform::ResetSmbiosTable();
    std::vector<uint8_t> got(GetSystemFirmwareTable(RSMB_PROVIDER_SIGNATURE, 0, nullptr, 0));
    ASSERT_EQ(got.size(), rsmb.size());
    ASSERT_EQ(GetSystemFirmwareTable(RSMB_PROVIDER_SIGNATURE, 0, got.data(), DWORD(got.size())), got.size());
    EXPECT_EQ(got[1], 3) << "major version from the entry point";
    EXPECT_EQ(got[2], 4);
    // From index 4 on, the result matches the built table byte for byte.
    EXPECT_EQ(std::vector<uint8_t>(got.begin() + 4, got.end()), std::vector<uint8_t>(rsmb.begin() + 4, rsmb.end()));
    EXPECT_EQ(GetPrivacyTypeFromSMBIOSType11Strings(), 3u);
    std::filesystem::remove(tables + "/DMI");
    // With DMI removed, the size query returns 0.
    EXPECT_EQ(GetSystemFirmwareTable(RSMB_PROVIDER_SIGNATURE, 0, nullptr, 0), 0u);
    unsetenv("CAMLUMEN_SYSFS");
}

TEST(OsVersion, RegistryAndVersionCallAgree)
{
    TempRegistry reg;
    RegistryLogCapture log;
    // With no CurrentVersion key the read fails. After PublishOsVersion stores the set version,
    // GetOsVersion fills g_systemVersion.os and logs the build.
    EXPECT_FALSE(GetOsVersion()) << "no CurrentVersion key";
    platform::SetOsVersion({10, 0, 26100, 2314});
    ASSERT_EQ(platform::PublishOsVersion(), ERROR_SUCCESS);
    ASSERT_TRUE(GetOsVersion());
    EXPECT_EQ(g_systemVersion.os[0], 10u);
    EXPECT_EQ(g_systemVersion.os[2], 26100u);
    EXPECT_EQ(g_systemVersion.os[3], 2314u);
    EXPECT_TRUE(log.Has("OS Build: 10.0.26100.2314"));
    EXPECT_TRUE(log.Has("ReadRegistrySZ CurrentBuildNumber: 26100"));

    OSVERSIONINFOEXW ex = {};
    ex.dwOSVersionInfoSize = sizeof(ex);
    // GetVersionExW accepts OSVERSIONINFOEXW's size and rejects a size of 12.
    ASSERT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&ex)));
    EXPECT_EQ(ex.dwBuildNumber, 26100u);
    EXPECT_EQ(ex.dwPlatformId, DWORD(VER_PLATFORM_WIN32_NT));
    OSVERSIONINFOW bad = {};
    bad.dwOSVersionInfoSize = 12;
    EXPECT_FALSE(GetVersionExW(&bad));

    // The build text counts up to its first non-digit; a missing value fails the read.
    TempRegistry::SetString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                            L"CurrentBuildNumber", L"22631x7");
    ASSERT_TRUE(GetOsVersion());
    EXPECT_EQ(g_systemVersion.os[2], 22631u);
    HKEY key = nullptr;
    RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0, KEY_ALL_ACCESS, &key);
    // Only UBR is removed while CurrentBuildNumber stays, so one missing value is enough to fail
    // the whole read.
    RegDeleteValueW(key, L"UBR");
    RegCloseKey(key);
    g_systemVersion.os[2] = 1;
    EXPECT_FALSE(GetOsVersion());
    EXPECT_EQ(g_systemVersion.os[2], 1u) << "a failed read leaves the record";
    // After the reset, a plain OSVERSIONINFOW size is still accepted.
    platform::ResetOsVersion();
    OSVERSIONINFOW plain = {};
    plain.dwOSVersionInfoSize = sizeof(plain);
    ASSERT_TRUE(GetVersionExW(&plain));
}

// $CAMLUMEN_OS_VERSION is read as camhost's --os-version is: three or four whole numbers, else the
// defaults.
TEST(OsVersion, TheEnvironmentIsReadWhole)
{
    const struct {
        const char *text;
        DWORD major, minor, build, ubr;
    } cases[] = {
        {"10.0.26100.7", 10, 0, 26100, 7}, {"6.3.9600", 6, 3, 9600, 0},         {"10.0.26100x", 10, 0, 22631, 0},
        {"-1.0.26100", 10, 0, 22631, 0},   {"10.0.26100.1.2", 10, 0, 22631, 0}, {"garbage", 10, 0, 22631, 0},
    };
    // Four parts set ubr, and three parts leave it 0. Trailing text, a minus sign, five parts or
    // non-numbers all give the defaults 10.0.22631.0.
    for (const auto &c : cases) {
        setenv("CAMLUMEN_OS_VERSION", c.text, 1);
        // The reset after each setenv makes the facts come from the new text.
        platform::ResetOsVersion();
        const platform::OsVersionFacts f = platform::GetOsVersionFacts();
        EXPECT_EQ(f.major, c.major) << c.text;
        EXPECT_EQ(f.minor, c.minor) << c.text;
        EXPECT_EQ(f.build, c.build) << c.text;
        EXPECT_EQ(f.ubr, c.ubr) << c.text;
    }
    unsetenv("CAMLUMEN_OS_VERSION");
    platform::ResetOsVersion();
}

TEST(ModuleVersion, ProductVersionParts)
{
    RegistryLogCapture log;
    platform::SetModuleVersion(L"/opt/camlumen/Camlumenb.so", platform::MakeVersion(1, 2, 3, 4),
                               platform::MakeVersion(10, 0, 22621, 1));
    ASSERT_TRUE(ReadModuleProductVersion(L"/opt/camlumen/Camlumenb.so"));
    EXPECT_EQ(g_systemVersion.driver[0], 10u);
    EXPECT_EQ(g_systemVersion.driver[1], 0u);
    EXPECT_EQ(g_systemVersion.driver[2], 22621u);
    EXPECT_EQ(g_systemVersion.driver[3], 1u);
    EXPECT_TRUE(log.Has("Driver Version: 10.0.22621.1"));
    EXPECT_FALSE(ReadModuleProductVersion(L"/nowhere.so"));
    EXPECT_TRUE(log.Has("Get File Version Info Size Fail. GetLastError:1813"));
    EXPECT_EQ(g_systemVersion.driver[2], 22621u);
    BYTE junk[64] = {};
    LPVOID p = nullptr;
    UINT len = 0;
    // A zeroed block yields no root value.
    EXPECT_FALSE(VerQueryValueW(junk, L"\\", &p, &len));
    platform::ClearModuleVersions();
}

// The four digits after VID_ and PID_ are replaced with upper-case hex, zero-padded to four, and
// the prefixes keep their own case. Without a PID_ following the VID_, as with XID_ or the
// reversed short text, the string stays as it was.
TEST(VidPidRewrite, Table)
{
    struct Case {
        const wchar_t *in;
        const wchar_t *out;
    } cases[] = {
        {L"\\\\?\\USB#VID_1234&PID_5678&MI_00#6&1#{X}", L"\\\\?\\USB#VID_04F2&PID_B6CB&MI_00#6&1#{X}"},
        {L"\\\\?\\usb#vid_1234&pid_5678#x", L"\\\\?\\usb#vid_04F2&pid_B6CB#x"},
        {L"\\\\?\\USB#VID_1234&XID_5678", L"\\\\?\\USB#VID_1234&XID_5678"},
        {L"PID_5678 VID_12", L"PID_5678 VID_12"},
        {L"", L""},
    };
    for (const Case &c : cases) {
        std::wstring text = c.in;
        ReplaceVidPidInPath(text.data(), 0x4F2, 0xB6CB);
        EXPECT_EQ(text, c.out) << c.in;
    }
}

TEST(DumpFiles, NamesAndPrivateFolder)
{
    // The four characters are packed with the first in the lowest byte, so "NV12" gives 'N' |
    // 'V'<<8 | '1'<<16 | '2'<<24.
    auto fourcc = [](const char *s) { return DWORD(s[0]) | DWORD(s[1]) << 8 | DWORD(s[2]) << 16 | DWORD(s[3]) << 24; };
    // Names are prefix_format_WxH_counter, and a negative counter is printed with its sign. NV12
    // and YUY2 keep their code and end in .yuv. MJPG is written as MJPEG and other formats as
    // Image, both ending in .bmp.
    EXPECT_EQ(BuildDumpFileName("Input", fourcc("NV12"), 1280, 720, 1234567), "Input_NV12_1280x720_1234567.yuv");
    EXPECT_EQ(BuildDumpFileName("Output", fourcc("YUY2"), 640, 480, -5), "Output_YUY2_640x480_-5.yuv");
    EXPECT_EQ(BuildDumpFileName("Input", fourcc("MJPG"), 0, 0, 1), "Input_MJPEG_0x0_1.bmp");
    EXPECT_EQ(BuildDumpFileName("Input", fourcc("RGB3"), 2, 2, 0), "Input_Image_2x2_0.bmp");

    RegistryLogCapture log;
    TempRegistry reg; // a private temporary folder
    std::string folder = reg.Dir() + "/ZdDMFT";
    SetDumpFolder(folder);
    const BYTE data[] = {1, 2, 3};
    // The first save creates the folder with mode 0700 and the file with 0600, holding exactly the
    // three bytes.
    SaveImageDataToFile(data, 3, "Input_NV12_2x2_0.yuv");
    struct stat st {
    };
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((folder + "/Input_NV12_2x2_0.yuv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 3);
    EXPECT_TRUE(log.Has("save Input_NV12_2x2_0.yuv success."));

    // Names that are paths and folders others can enter are refused.
    SaveImageDataToFile(data, 3, "../escape.yuv");
    EXPECT_FALSE(std::filesystem::exists(reg.Dir() + "/escape.yuv"));
    // Once the folder is loosened to 0755, the next save is refused. Both refusals log the
    // exception line, hence a count of 2. Mode 0700 is restored so the later writes can succeed.
    chmod(folder.c_str(), 0755);
    SaveImageDataToFile(data, 3, "Second.yuv");
    EXPECT_FALSE(std::filesystem::exists(folder + "/Second.yuv"));
    EXPECT_EQ(log.Count("SaveImageDataToFile Exception: "), 2u);
    chmod(folder.c_str(), 0700);

    // The uncalled writers keep to the same folder.
    EXPECT_EQ(WriteBufferToFile("raw.bin", data, 3), 1);
    EXPECT_EQ(std::filesystem::file_size(folder + "/raw.bin"), 3u);
    EXPECT_EQ(WriteBufferToFile("/tmp/raw.bin", data, 3), 0);
    // Each call appends a line to log.txt whose first 21 characters are a bracketed timestamp.
    // Only the length and the text after it are checked, so the clock does not matter.
    AppendPrivacyStatusLog(1);
    AppendPrivacyStatusLog(0);
    std::ifstream in(folder + "/log.txt");
    std::string first, second;
    std::getline(in, first);
    std::getline(in, second);
    EXPECT_EQ(first.size(), std::string("[2026-01-01 00:00:00] read privacy status=1").size()) << first;
    EXPECT_EQ(first.substr(21), " read privacy status=1");
    EXPECT_EQ(second.substr(21), " read privacy status=0");
    LogDriverAlgLibVersion();
    EXPECT_TRUE(log.Has("Driver AlgLib Version: 2.4.4"));
    // An empty folder name unsets the dump folder for later tests.
    SetDumpFolder("");
}

// A write the file system refuses part-way is not reported as written.
TEST(DumpFiles, FailedWriteIsNotReportedAsWritten)
{
    TempRegistry reg;
    SetDumpFolder(reg.Dir() + "/ZdDMFT");
    struct rlimit old {
    };
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit small = old;
    small.rlim_cur = 2;
    // SIGXFSZ is ignored so exceeding the two-byte limit makes the write fail instead of ending
    // the process. The write of four bytes must then return 0.
    auto previous = signal(SIGXFSZ, SIG_IGN); // the write then fails with EFBIG
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const BYTE data[] = {1, 2, 3, 4};
    int written = WriteBufferToFile("raw.bin", data, sizeof(data));
    // The old limit and handler come back before the checks, so the second write of the same name
    // can succeed and return 1.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, previous);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(WriteBufferToFile("raw.bin", data, sizeof(data)), 1);
    SetDumpFolder("");
}

TEST(DumpFiles, JpegMarkers)
{
    RegistryLogCapture log;
    // Only an FF directly followed by D8 or D9 counts. In frame the FF 00 D9 in the middle is
    // skipped, leaving one SOI and one EOI. In stuffed, FF 00 D8 gives none.
    const BYTE frame[] = {0xFF, 0xD8, 0x00, 0xFF, 0x00, 0xD9, 0xFF, 0xD9};
    CountJpegMarkers(frame, sizeof(frame));
    EXPECT_TRUE(log.Has("SOI(FFD8) Count:1, EOI(FFD9) Count:1"));
    const BYTE stuffed[] = {0xFF, 0x00, 0xD8};
    CountJpegMarkers(stuffed, sizeof(stuffed));
    EXPECT_TRUE(log.Has("SOI(FFD8) Count:0, EOI(FFD9) Count:0"));
}
