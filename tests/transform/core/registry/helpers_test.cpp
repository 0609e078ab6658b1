// Registry value helpers and the per-camera keys.
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <platform/registry.h>
#include <platform/handles.h>
#include <windows.h>

#include "runtime/registry.h"
#include "support/registry_fixture.h"
#include "support/registry_log.h"

using testsupport::RegistryLogCapture;
using testsupport::TempRegistry;

namespace
{

// Tests the registry helpers that cut a camera device path into hardware and instance segments,
// build per-camera keys for the camera and its companion interface, and read and write typed
// values with a log line for each. Each test opens a TempRegistry and a RegistryLogCapture first,
// so keys land in a scratch store and log text can be matched by substring through Has, Count or
// Lines. DeleteCrashDetectKey takes no path and works from the path last given to InitSoftwareKey,
// so the call order in the crash-detect test matters. kRoot is the HKEY_USERS subpath below which
// InitSoftwareKey builds keys. It ends in a separator so segments can be appended directly.
const wchar_t kRoot[] = L"S-1-5-19\\SOFTWARE\\Zendari\\DMFT\\";

// Builds the expected save-property key path for one camera. For example, VID_04F2&PID_B6CB&MI_00
// and 6&1A2B3C4D&0&0000 give kRoot, then those two segments, then Device Parameters and
// ZdrSaveProperty.
std::wstring SaveKeyPath(const std::wstring &vidPid, const std::wstring &instance)
{
    return kRoot + vidPid + L"\\" + instance + L"\\Device Parameters\\ZdrSaveProperty";
}

using Key = platform::UniqueKey;

} // namespace

TEST(CameraKeySegments, CutFromDevicePaths)
{
    // ok says whether the cut should succeed. The four expected strings are read only when it is
    // true, so failure rows leave them null.
    struct Case {
        const wchar_t *path;
        bool ok;
        const wchar_t *vidPid = nullptr, *instance = nullptr, *vidPid2 = nullptr, *instance2 = nullptr;
    } cases[] = {
        {L"\\\\?\\USB#VID_04F2&PID_B6CB&MI_00#6&1A2B3C4D&0&0000#{E5323777-F976-4F5B-9B55-B94699C46E44}\\GLOBAL", true,
         L"VID_04F2&PID_B6CB&MI_00", L"6&1A2B3C4D&0&0000", L"VID_04F2&PID_B6CB&MI_02", L"6&1A2B3C4D&0&0002"},
        {L"\\\\?\\USB#VID_04F2&PID_B6CB&MI_02#6&1A2B3C4D&0&0002#{X}\\GLOBAL", true, L"VID_04F2&PID_B6CB&MI_02",
         L"6&1A2B3C4D&0&0002", L"VID_04F2&PID_B6CB&MI_00", L"6&1A2B3C4D&0&0000"},
        {L"\\\\?\\USB#VID_04F2&PID_B6CB&MI_03#6&1A2B3C4D&0&0007#{X}\\GLOBAL", true, L"VID_04F2&PID_B6CB&MI_03",
         L"6&1A2B3C4D&0&0007", L"VID_04F2&PID_B6CB&MI_00", L"6&1A2B3C4D&0&0000"},
        // No MI_ part: the hardware segment runs on into '#' and the instance.
        {L"\\\\?\\USB#VID_04F2&PID_B6CB#5&ABC&0&3#{X}\\GLOBAL", true, L"VID_04F2&PID_B6CB#5&ABC", L"5&ABC&0&3",
         L"VID_04F2&PID_B6CB#5&AB0", L"5&ABC&0&0"},
        // Malformed: no key at all.
        {L"\\\\?\\ROOT#CAMERA#0000#{X}", false},
        {L"\\\\?\\USB#VID_04F2&PID_B6CB&MI_00#6&1A2B", false},
        {L"\\\\?\\USB#VID_04F2&PID_B6CB&MI_00#6&1A2B#", true, L"VID_04F2&PID_B6CB&MI_00", L"6&1A2B",
         L"VID_04F2&PID_B6CB&MI_00", L"6&1A20"},
        {L"\\\\?\\USB#VID_04F2&PID_B6CB&MI_00##{X}", false},
        {L"VID_#", false},
        {L"VID_###", false},
        {L"\\\\?\\USB#VID_04F2\\..\\X#6&1#{X}", false},
        {L"", false},
    };
    for (const Case &c : cases) {
        CameraKeySegments seg;
        // ASSERT stops the loop at the first wrong result. Without it, a row expected to succeed
        // but failing would go on to compare empty segments.
        ASSERT_EQ(CutCameraKeySegments(c.path, &seg), c.ok) << c.path;
        if (!c.ok) continue;
        EXPECT_EQ(seg.vidPid, c.vidPid) << c.path;
        EXPECT_EQ(seg.instance, c.instance) << c.path;
        // In the first three rows MI_00 pairs with MI_02 and an instance ending in 2, and any
        // other MI_ pairs with MI_00 and an instance ending in 0. For example, MI_03 with ...0007
        // gives MI_00 with ...0000.
        EXPECT_EQ(seg.vidPid2, c.vidPid2) << c.path;
        EXPECT_EQ(seg.instance2, c.instance2) << c.path;
    }
    // A short hardware part has no index 22: no companion rather than a write past it.
    CameraKeySegments seg;
    // Here the hardware segment takes the rest of the string, separators included, so it comes out
    // as only 8 characters.
    ASSERT_TRUE(CutCameraKeySegments(L"USB#VID_1#I#", &seg));
    EXPECT_EQ(seg.vidPid, L"VID_1#I#");
    EXPECT_TRUE(seg.vidPid2.empty());
    // A 400-character instance is not refused; the cut returns an instance exactly 259 characters
    // long.
    std::wstring longInstance = L"USB#VID_04F2&PID_B6CB&MI_00#" + std::wstring(400, L'A') + L"#";
    ASSERT_TRUE(CutCameraKeySegments(longInstance, &seg));
    EXPECT_EQ(seg.instance.size(), 259u);
}

TEST(PerCameraKeys, SoftwareKeyAndTwinFromLowerCasePath)
{
    TempRegistry reg;
    RegistryLogCapture log;
    // The path is passed through data() because InitSoftwareKey rewrites it in place. The check
    // below expects it upper-cased, while the dev_path log line still holds the lower-case text,
    // so logging comes before the rewrite.
    std::wstring path = L"\\\\?\\usb#vid_04f2&pid_b6cb&mi_00#6&1a2b3c4d&0&0000#{e5323777-f976-4f5b-9b55-"
                        L"b94699c46e44}\\global";
    Key save, save2;
    ASSERT_TRUE(InitSoftwareKey(path.data(), save.Put(), save2.Put()));
    ASSERT_NE(save.Get(), nullptr);
    ASSERT_NE(save2.Get(), nullptr);
    EXPECT_EQ(path, L"\\\\?\\USB#VID_04F2&PID_B6CB&MI_00#6&1A2B3C4D&0&0000#{E5323777-F976-4F5B-9B55-"
                    L"B94699C46E44}\\GLOBAL");
    // One call builds both chains. The companion is derived as MI_02 with an instance ending in
    // 0002.
    EXPECT_TRUE(
        TempRegistry::KeyExists(HKEY_USERS, SaveKeyPath(L"VID_04F2&PID_B6CB&MI_00", L"6&1A2B3C4D&0&0000").c_str()));
    EXPECT_TRUE(
        TempRegistry::KeyExists(HKEY_USERS, SaveKeyPath(L"VID_04F2&PID_B6CB&MI_02", L"6&1A2B3C4D&0&0002").c_str()));
    EXPECT_TRUE(log.Has("<DMFT> dev_path=\\\\?\\usb#vid_04f2&pid_b6cb&mi_00#6&1a2b3c4d&0&0000#{e5323777-f976-4f5b-"
                        "9b55-b94699c46e44}\\global"));
    EXPECT_TRUE(log.Has("wszVIDPID  = VID_04F2&PID_B6CB&MI_00  "));
    EXPECT_TRUE(log.Has("wszVIDPID2 = VID_04F2&PID_B6CB&MI_02  "));
    // Each expected line ends in a space, so "create key VIDPID " cannot be satisfied by the
    // VIDPID2 line when Has matches substrings.
    for (const char *line :
         {"create key SOFTWARE\\Zendari ", "create key SOFTWARE\\Zendari\\DMFT ", "create key VIDPID ",
          "create key VIDPID2 ", "create key InstanceID ", "create key InstanceID2 ", "create Parameters ",
          "create Parameters2 ", "create SaveProperty ", "create SaveProperty2 "})
        EXPECT_TRUE(log.Has(line)) << line;

    // Values written through the key land in the store and are visible to a fresh open.
    WriterRegistryWord(save.Get(), L"CAMERA_ZOOM", 3);
    // The value is read back through a separate open of the full path, not through the handle that
    // wrote it.
    EXPECT_EQ(TempRegistry::GetDword(HKEY_USERS, SaveKeyPath(L"VID_04F2&PID_B6CB&MI_00", L"6&1A2B3C4D&0&0000").c_str(),
                                     L"CAMERA_ZOOM"),
              3u);

    // The second start opens what exists and creates nothing.
    log.Clear();
    Key again, again2;
    ASSERT_TRUE(InitSoftwareKey(path.data(), again.Put(), again2.Put()));
    // Every key now exists, so no log line containing "create" appears; existing keys are opened
    // rather than created.
    EXPECT_EQ(log.Count("create"), 0u);
}

TEST(PerCameraKeys, PathWithoutVidGivesNothing)
{
    TempRegistry reg;
    RegistryLogCapture log;
    std::wstring path = L"\\\\?\\root#camera#0000#{x}";
    // Both outputs start as a non-null value so the test can prove a failed call writes nullptr to
    // each.
    HKEY save = reinterpret_cast<HKEY>(1), save2 = reinterpret_cast<HKEY>(1);
    EXPECT_FALSE(InitSoftwareKey(path.data(), &save, &save2));
    EXPECT_EQ(save, nullptr);
    EXPECT_EQ(save2, nullptr);
    // The dev_path line is the only log output, so the path is rejected before any registry call.
    // The next line confirms that not even the root key was made.
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"<DMFT> dev_path=\\\\?\\root#camera#0000#{x}"});
    EXPECT_FALSE(TempRegistry::KeyExists(HKEY_USERS, L"S-1-5-19"));
    // This path ends without the '#' after the instance, like the failing row in the cut table.
    std::wstring shortPath = L"\\\\?\\USB#VID_04F2&PID_B6CB&MI_00#6&1A2B";
    EXPECT_FALSE(InitSoftwareKey(shortPath.data(), &save, &save2));
    EXPECT_FALSE(TempRegistry::KeyExists(HKEY_USERS, L"S-1-5-19"));
}

TEST(PerCameraKeys, FailedTwinLeavesMainKey)
{
    TempRegistry reg;
    RegistryLogCapture log;
    std::wstring path = L"\\\\?\\USB#VID_04F2&PID_B6CB&MI_00#6&1A2B3C4D&0&0000#{X}\\GLOBAL";
    // Creates: Zendari, DMFT, VIDPID succeed; VIDPID2 fails.
    platform::InjectRegistryFailure(platform::RegistryOp::Create, ERROR_ACCESS_DENIED, 1, 3);
    Key save, save2;
    // The companion chain failing does not fail the call: the main key comes back and only save2
    // is null.
    EXPECT_TRUE(InitSoftwareKey(path.data(), save.Put(), save2.Put()));
    EXPECT_NE(save.Get(), nullptr);
    EXPECT_EQ(save2.Get(), nullptr);
    EXPECT_TRUE(log.Has("create key VIDPID2 failed ,error code is 5  "));
    EXPECT_TRUE(log.Has("create key InstanceID2 failed ,error code is 6  ")) << "parent missing";
    EXPECT_TRUE(log.Has("create SaveProperty2 failed ,error code is 6  "));

    // A main-chain failure ends with FALSE and no key.
    std::wstring other = L"\\\\?\\USB#VID_1234&PID_5678&MI_00#7&1&0&0000#{X}\\GLOBAL";
    // The two top keys under SOFTWARE already exist from the first call and are only opened, so
    // with no creates skipped the first create to fail is the new VIDPID key.
    platform::InjectRegistryFailure(platform::RegistryOp::Create, ERROR_ACCESS_DENIED, 1, 0);
    Key s, s2;
    EXPECT_FALSE(InitSoftwareKey(other.data(), s.Put(), s2.Put()));
    EXPECT_EQ(s.Get(), nullptr);
    EXPECT_TRUE(log.Has("create key VIDPID failed ,error code is 5  "));
}

TEST(PerCameraKeys, CrashDetectKeyCreatedAndDeleted)
{
    TempRegistry reg;
    RegistryLogCapture log;
    std::wstring path = L"\\\\?\\USB#VID_04F2&PID_B6CB&MI_00#6&1A2B3C4D&0&0000#{X}\\GLOBAL";
    Key health;
    // The health key is created in the same Device Parameters key that holds ZdrSaveProperty.
    ASSERT_TRUE(InitCrashDetectKey(path.data(), health.Put()));
    EXPECT_TRUE(log.Has("create ZdrHealth "));
    const std::wstring healthPath = std::wstring(kRoot) + L"VID_04F2&PID_B6CB&MI_00\\6&1A2B3C4D&0&0000\\Device "
                                                          L"Parameters\\ZdrHealth";
    EXPECT_TRUE(TempRegistry::KeyExists(HKEY_USERS, healthPath.c_str()));

    // Deletion follows the last path InitSoftwareKey saw.
    Key save, save2;
    ASSERT_TRUE(InitSoftwareKey(path.data(), save.Put(), save2.Put()));
    EXPECT_TRUE(DeleteCrashDetectKey());
    EXPECT_TRUE(log.Has("Successfully deleted ZdrHealth key"));
    EXPECT_FALSE(TempRegistry::KeyExists(HKEY_USERS, healthPath.c_str()));
    // Deleting a key that is already gone still returns TRUE and logs it as success, so repeated
    // cleanup is harmless.
    EXPECT_TRUE(DeleteCrashDetectKey());
    EXPECT_TRUE(log.Has("ZdrHealth key not found, considering as success"));
}

TEST(PerCameraKeys, HardwareKeyOnlyUnderExistingEnumTree)
{
    TempRegistry reg;
    RegistryLogCapture log;
    std::wstring path = L"\\\\?\\USB#VID_04F2&PID_B6CB&MI_00#6&1A2B3C4D&0&0000#{X}\\GLOBAL";
    Key save, save2;
    // The Enum\USB root is missing, and this call opens that root rather than creating it, so it
    // fails at the first step.
    EXPECT_FALSE(InitHardwareKey(path.data(), save.Put(), save2.Put()));
    EXPECT_TRUE(log.Has("open key SYSTEM\\CurrentControlSet\\Enum\\USB fail "));
    // The companion is only opened, never created.
    TempRegistry::SetDword(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Enum\\USB", L"X", 1);
    // Now that Enum\USB exists, the main chain is created down to ZdrSaveProperty, while the
    // absent MI_02 key leaves save2 null.
    ASSERT_TRUE(InitHardwareKey(path.data(), save.Put(), save2.Put()));
    EXPECT_EQ(save2.Get(), nullptr);
    EXPECT_TRUE(log.Has("Open key VIDPID2 fail"));
    EXPECT_TRUE(TempRegistry::KeyExists(HKEY_LOCAL_MACHINE,
                                        L"SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_04F2&PID_B6CB&"
                                        L"MI_00\\6&1A2B3C4D&0&0000\\Device Parameters\\ZdrSaveProperty"));
    save.Reset();
    Key twin;
    // Creating the MI_02 hardware key is enough for the next call to open a companion handle.
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_04F2&PID_B6CB&MI_02", 0, nullptr, 0,
                    KEY_ALL_ACCESS, nullptr, twin.Put(), nullptr);
    ASSERT_TRUE(InitHardwareKey(path.data(), save.Put(), save2.Put()));
    EXPECT_NE(save2.Get(), nullptr);
    // LastDevicePath returns the path exactly as last passed, which is already upper-case here.
    EXPECT_EQ(LastDevicePath(), path);
}

TEST(ValueHelpers, TypedReadsAndWritesWithTheirLogs)
{
    TempRegistry reg;
    RegistryLogCapture log;
    Key k;
    ASSERT_EQ(RegCreateKeyExW(HKEY_USERS, L"Test", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, k.Put(), nullptr),
              ERROR_SUCCESS);

    // The log prints the DWORD as signed, so 0xFFFFFFFE shows as -2.
    WriterRegistryWord(k.Get(), L"W", 0xFFFFFFFE);
    DWORD dw = 0;
    // The value was written as "W" and is read as "w"; registry value names are case-insensitive.
    EXPECT_TRUE(ReadRegistryWord(k.Get(), L"w", &dw));
    EXPECT_EQ(dw, 0xFFFFFFFEu);
    EXPECT_TRUE(log.Has("WriterRegistryWord W: -2"));
    EXPECT_TRUE(log.Has("ReadRegistryWord w: -2"));
    dw = 77;
    // On failure the reader leaves the output alone, so a caller can preload a default such as 77.
    EXPECT_FALSE(ReadRegistryWord(k.Get(), L"Missing", &dw));
    EXPECT_EQ(dw, 77u) << "a failed read leaves the caller's default";
    EXPECT_FALSE(ReadRegistryWord(nullptr, L"W", &dw));
    EXPECT_FALSE(ReadRegistryWord(k.Get(), nullptr, &dw));

    // The QWORD log shows only the low 32 bits: 0x0000000300000005 logs as 5.
    WriterRegistryQWord(k.Get(), L"Q", 0x0000000300000005ull);
    ULONGLONG qw = 0;
    EXPECT_TRUE(ReadRegistryQWord(k.Get(), L"Q", &qw));
    EXPECT_EQ(qw, 0x0000000300000005ull);
    EXPECT_TRUE(log.Has("WriterRegistryQWord Q: 5")) << "low 32 bits";
    EXPECT_TRUE(log.Has("ReadRegistryQWord Q: 5"));
    // A DWORD read through the QWORD reader is zero-extended.
    EXPECT_TRUE(ReadRegistryQWord(k.Get(), L"W", &qw));
    EXPECT_EQ(qw, 0xFFFFFFFEull);
    EXPECT_FALSE(ReadRegistryWord(k.Get(), L"Q", &dw)) << "8 bytes do not fit 4";

    WriteRegistrySZ(k.Get(), L"S", L"NV12");
    EXPECT_TRUE(log.Has("WriteRegistrySZ S: NV12"));
    DWORD size = 0, type = 0;
    ASSERT_EQ(RegQueryValueExW(k.Get(), L"S", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    // WriteRegistrySZ stores the terminator: 4 characters plus the terminator make 5 WCHARs, or 10
    // bytes.
    EXPECT_EQ(size, 5 * sizeof(WCHAR));
    WCHAR text[8];
    EXPECT_TRUE(ReadRegistrySZ(k.Get(), L"S", text, 8));
    EXPECT_STREQ(text, L"NV12");
    EXPECT_TRUE(log.Has("ReadRegistrySZ S: NV12"));
    WCHAR tiny[4] = {L'x', L'x', L'x', L'x'};
    // tiny holds 4 WCHARs but the value needs 5, so the read fails with 234 (ERROR_MORE_DATA). It
    // reports 10 bytes and zeroes tiny[0], so the caller never sees stale text.
    EXPECT_FALSE(ReadRegistrySZ(k.Get(), L"S", tiny, 4)) << "oversized value";
    EXPECT_EQ(tiny[0], 0);
    EXPECT_TRUE(log.Has("<DMFT> ReadRegistrySZ failed.Error code: 234,data len: " + std::to_string(5 * sizeof(WCHAR))));
    // Unterminated text: terminated when it fits, refused when it fills the buffer.
    const WCHAR raw[] = {L'A', L'B', L'C', L'D'};
    ASSERT_EQ(RegSetValueExW(k.Get(), L"Raw", 0, REG_SZ, reinterpret_cast<const BYTE *>(raw), sizeof(raw)),
              ERROR_SUCCESS);
    // The raw value has 4 characters and no terminator. An 8-character buffer leaves room for the
    // reader to append one; a 4-character buffer does not, so that read is refused.
    EXPECT_TRUE(ReadRegistrySZ(k.Get(), L"Raw", text, 8));
    EXPECT_STREQ(text, L"ABCD");
    EXPECT_FALSE(ReadRegistrySZ(k.Get(), L"Raw", tiny, 4));
    EXPECT_EQ(tiny[0], 0);
    // A null name addresses the key's default value, both for the write and for the read.
    WriteRegistrySZ(k.Get(), nullptr, L"default");
    EXPECT_TRUE(ReadRegistrySZ(k.Get(), nullptr, text, 8));
    EXPECT_STREQ(text, L"default");

    const BYTE blob[] = {1, 2, 3, 4, 5, 6};
    WriteRegistryBinary(k.Get(), L"HealthData", blob, sizeof(blob));
    EXPECT_TRUE(log.Has("WriteRegistryBinary HealthData: Success, Size=6"));
    // With null data nothing is stored, even though a size of 3 is given.
    WriteRegistryBinary(k.Get(), L"Never", nullptr, 3);
    EXPECT_FALSE(TempRegistry::ValueExists(HKEY_USERS, L"Test", L"Never"));
    DWORD binSize = 0;
    EXPECT_TRUE(GetRegistryBinarySize(k.Get(), L"HealthData", &binSize));
    EXPECT_EQ(binSize, 6u);
    EXPECT_TRUE(log.Has("GetRegistryBinarySize HealthData: Size=6"));
    EXPECT_FALSE(GetRegistryBinarySize(k.Get(), L"Nope", &binSize));
    EXPECT_TRUE(log.Has("GetRegistryBinarySize Nope failed, Error:2"));
    BYTE buf[8] = {};
    binSize = 4;
    // A 4-byte buffer is too small for 6 bytes. The call returns FALSE and updates binSize to 6,
    // which the retry below relies on.
    EXPECT_FALSE(ReadRegistryBinary(k.Get(), L"HealthData", buf, &binSize));
    EXPECT_EQ(binSize, 6u);
    EXPECT_TRUE(log.Has("ReadRegistryBinary HealthData: Buffer too small, Required size=6"));
    binSize = sizeof(buf);
    EXPECT_TRUE(ReadRegistryBinary(k.Get(), L"HealthData", buf, &binSize));
    EXPECT_EQ(std::memcmp(buf, blob, 6), 0);
    EXPECT_TRUE(log.Has("ReadRegistryBinary HealthData: Success, Size=6"));
    EXPECT_FALSE(ReadRegistryBinary(k.Get(), L"Nope", buf, &binSize));
    // Error 2 is ERROR_FILE_NOT_FOUND for a value that does not exist.
    EXPECT_TRUE(log.Has("ReadRegistryBinary Nope failed, Error:2"));

    // Failures of the store are logged with their code and change nothing.
    platform::InjectRegistryFailure(platform::RegistryOp::Set, ERROR_ACCESS_DENIED);
    WriterRegistryWord(k.Get(), L"W", 1);
    EXPECT_TRUE(log.Has("WriterRegistryWord W Fail, Error:5"));
    // The refused write leaves the earlier 0xFFFFFFFE in place.
    EXPECT_EQ(TempRegistry::GetDword(HKEY_USERS, L"Test", L"W"), 0xFFFFFFFEu);

    // Null keys and names do nothing.
    log.Clear();
    WriterRegistryWord(nullptr, L"W", 1);
    WriterRegistryWord(k.Get(), nullptr, 1);
    WriterRegistryQWord(nullptr, L"Q", 1);
    WriteRegistrySZ(nullptr, L"S", L"x");
    WriteRegistryBinary(nullptr, L"B", blob, 1);
    // Null keys and names return before any log call, so the capture stays completely empty.
    EXPECT_TRUE(log.Lines().empty());
}

TEST(ValueHelpers, ShortStringReadsAsWord)
{
    TempRegistry reg;
    Key k;
    ASSERT_EQ(RegCreateKeyExW(HKEY_USERS, L"Test", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, k.Put(), nullptr),
              ERROR_SUCCESS);
    const WCHAR one = L'7';
    // The value is stored as a REG_SZ of 2 bytes with no terminator.
    ASSERT_EQ(RegSetValueExW(k.Get(), L"S", 0, REG_SZ, reinterpret_cast<const BYTE *>(&one), sizeof(one)),
              ERROR_SUCCESS);
    DWORD dw = 0;
    // ReadRegistryWord accepts these 2 bytes because they fit in 4. The result is the character
    // code of '7', which is 55.
    EXPECT_TRUE(ReadRegistryWord(k.Get(), L"S", &dw));
    EXPECT_EQ(dw, DWORD(L'7'));
}

TEST(DebugSwitches, ReadDebugRegistryWord)
{
    TempRegistry reg;
    RegistryLogCapture log;
    DWORD v = 123;
    // Debug switches are read from the DMFT key under HKEY_LOCAL_MACHINE SOFTWARE. With no key,
    // the output is left untouched.
    EXPECT_FALSE(ReadDebugRegistryWord(L"DelayPreview", &v));
    EXPECT_EQ(v, 123u) << "no key: untouched";
    TempRegistry::SetDword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zendari\\DMFT", L"Other", 1);
    EXPECT_FALSE(ReadDebugRegistryWord(L"DelayPreview", &v));
    EXPECT_EQ(v, 0u) << "key without value: 0";
    TempRegistry::SetDword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zendari\\DMFT", L"DelayPreview", 0);
    // A stored 0 also returns FALSE, so TRUE means the switch holds a nonzero value.
    EXPECT_FALSE(ReadDebugRegistryWord(L"DelayPreview", &v));
    TempRegistry::SetDword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Zendari\\DMFT", L"DelayPreview", 250);
    EXPECT_TRUE(ReadDebugRegistryWord(L"DelayPreview", &v));
    EXPECT_EQ(v, 250u);
    EXPECT_TRUE(log.Has("ReadRegistryWord DelayPreview: 250"));
}
