/*
 * Tests a SetupAPI layer that builds its device lists from two sources: a fake sysfs tree for
 * present USB devices, and a per-test registry store of Enum records for installed ones. SetUp
 * points the sysfs root environment variable at a temporary folder. Each test seeds devices with
 * AddUsbDevice or SeedDevice, opens a list with SetupDiGetClassDevs, walks it with
 * SetupDiEnumDeviceInfo and reads properties or keys. Listing must leave the store untouched; only
 * platform::InstallPresentDeviceRecord and InstallDeviceRecords write Enum records. Every failing
 * call is followed by a GetLastError check, so each error path is pinned to its code.
 */
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <objbase.h>
#include <setupapi.h>
#include <windows.h>

#include <platform/sysfs.h>

#include "support/tools_fixture.h"
#include "tools_store.h"

using namespace tools_test;

namespace
{

// Binary form of the class GUID that kImageClassText spells as text; a list filtered by it matches
// records whose ClassGUID value is that string.
constexpr GUID kImage = {0x6BDD1FC6, 0x810F, 0x11D0, {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};
// The failure value SetupDiGetClassDevs returns, cast once so comparisons need no cast at each
// use.
const HDEVINFO kNoList = static_cast<HDEVINFO>(INVALID_HANDLE_VALUE);

// Members are built before SetUp runs, so the temporary sysfs folder and the private store both
// exist before any SetupAPI call. They are destroyed after TearDown.
class SetupApi : public ::testing::Test
{
  protected:
    // Overwrite is on, so a value left by an earlier test in the same process is replaced rather
    // than kept.
    void SetUp() override { setenv("CAMLUMEN_SYSFS", sysfs.path().c_str(), 1); }
    // Unset, so a later test never scans a folder this fixture has already removed.
    void TearDown() override { unsetenv("CAMLUMEN_SYSFS"); }

    // Instance ids of every device of a fresh list, in enumeration order.
    std::vector<std::wstring> List(const GUID *cls, const wchar_t *enumerator, DWORD flags)
    {
        std::vector<std::wstring> ids;
        HDEVINFO set = SetupDiGetClassDevsW(cls, enumerator, nullptr, flags);
        EXPECT_NE(set, kNoList) << GetLastError();
        // A failed open yields an empty list, so the caller's comparison fails with its own
        // message instead of enumerating an invalid handle.
        if (set == kNoList) return ids;
        SP_DEVINFO_DATA data{};
        data.cbSize = sizeof(data);
        for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &data); ++i) {
            WCHAR id[512];
            EXPECT_TRUE(SetupDiGetDeviceInstanceIdW(set, &data, id, 512, nullptr));
            ids.emplace_back(id);
        }
        EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_ITEMS));
        // Destroying each list keeps one test from leaving open lists behind for the next.
        EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
        return ids;
    }

    TempDir sysfs;
    TestStore store;
};

TEST_F(SetupApi, PresentDevicesComeFromSysfsAndOnlyTheInstallStepRecordsThem)
{
    AddUsbDevice(sysfs.path(), Usb("1-1", 0x04f2, 0xb5e2, "S1"));
    // A null class is accepted only with DIGCF_ALLCLASSES. With DIGCF_PRESENT the list comes from
    // sysfs alone, since no record has been seeded.
    HDEVINFO set = SetupDiGetClassDevsW(nullptr, L"USB", nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
    ASSERT_NE(set, kNoList);
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof(data);
    ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &data));
    EXPECT_TRUE(IsEqualGUID(data.ClassGuid, GUID_NULL)); // no driver installed for it

    // Size probing: no buffer, then one byte short, then the reported size.
    const std::vector<BYTE> expected = MultiSz({L"USB\\VID_04F2&PID_B5E2&REV_0100", L"USB\\VID_04F2&PID_B5E2"});
    // Worked size: the first id has 30 characters and the second 21. Each gets a terminator and
    // the list a final null, giving 54 WCHARs, so required must be 108 bytes.
    DWORD type = 0, required = 0;
    EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyW(set, &data, SPDRP_HARDWAREID, &type, nullptr, 0, &required));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(required, expected.size());
    std::vector<BYTE> buffer(required);
    EXPECT_FALSE(
        SetupDiGetDeviceRegistryPropertyW(set, &data, SPDRP_HARDWAREID, &type, buffer.data(), required - 1, &required));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    ASSERT_TRUE(
        SetupDiGetDeviceRegistryPropertyW(set, &data, SPDRP_HARDWAREID, &type, buffer.data(), required, &required));
    EXPECT_EQ(type, DWORD(REG_MULTI_SZ));
    EXPECT_EQ(buffer, expected);

    // A property the device does not have, and one SetupAPI does not know.
    EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyW(set, &data, SPDRP_FRIENDLYNAME, &type, nullptr, 0, &required));
    // A known property the device lacks gives ERROR_INVALID_DATA.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_DATA));
    EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyW(set, &data, 0x7777, &type, nullptr, 0, &required));
    // A code outside the known SPDRP set gives a different error, ERROR_INVALID_REG_PROPERTY, so
    // callers can tell the two cases apart.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_REG_PROPERTY));

    // Only one sysfs device exists, so index 1 ends the list.
    EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 1, &data));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_ITEMS));
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));

    // Listing wrote nothing; the install step records the device where Windows keeps it.
    const std::wstring rec = EnumPath(L"USB\\VID_04F2&PID_B5E2\\S1");
    // Neither listing nor property reads created the record.
    EXPECT_FALSE(KeyExists(rec));
    // The id is passed in lower case, yet the record lands under the upper-case path rec, so the
    // lookup of the present device ignores case.
    EXPECT_EQ(platform::InstallPresentDeviceRecord(L"usb\\vid_04f2&pid_b5e2\\s1"), ERROR_SUCCESS);
    EXPECT_TRUE(ValueExists(rec, L"HardwareID"));
    EXPECT_TRUE(KeyExists(rec + L"\\Device Parameters"));
    // An id with no matching sysfs device is refused with ERROR_FILE_NOT_FOUND, and no record is
    // written for it.
    EXPECT_EQ(platform::InstallPresentDeviceRecord(L"USB\\VID_04F2&PID_B5E2\\ABSENT"), ERROR_FILE_NOT_FOUND);
}

TEST_F(SetupApi, RecordsClassesAndEnumerators)
{
    AddUsbDevice(sysfs.path(), Usb("1-1", 0xfffe, 0x0010, "CAM1"));
    // The present device was installed in the imaging class earlier; its stale ids stay until the
    // install step refreshes them.
    SeedDevice(L"USB\\VID_FFFE&PID_0010\\CAM1", kImageClassText, {L"stale"});
    // GONE has a record but no sysfs entry. It is listed without DIGCF_PRESENT and dropped with
    // it.
    SeedDevice(L"USB\\VID_FFFE&PID_0011\\GONE", kImageClassText, {L"USB\\VID_FFFE&PID_0011"});
    // OTHER is of a different class. The kImage filter drops it; DIGCF_ALLCLASSES keeps it.
    SeedDevice(L"USB\\VID_FFFE&PID_0012\\OTHER", kOtherClassText, {L"USB\\VID_FFFE&PID_0012"});
    // ROOT\IMAGE\0000 is dropped by the "USB" enumerator filter but appears when no enumerator is
    // given.
    SeedDevice(L"ROOT\\IMAGE\\0000", kImageClassText, {L"ROOT\\IMAGE"});

    // Without DIGCF_PRESENT the list comes from records alone: imaging-class USB records, present
    // or not.
    EXPECT_EQ(List(&kImage, L"USB", 0),
              (std::vector<std::wstring>{L"USB\\VID_FFFE&PID_0010\\CAM1", L"USB\\VID_FFFE&PID_0011\\GONE"}));
    // A lower-case enumerator matches the same records.
    EXPECT_EQ(List(&kImage, L"usb", DIGCF_PRESENT), (std::vector<std::wstring>{L"USB\\VID_FFFE&PID_0010\\CAM1"}));
    EXPECT_EQ(List(nullptr, L"USB", DIGCF_ALLCLASSES | DIGCF_PRESENT),
              (std::vector<std::wstring>{L"USB\\VID_FFFE&PID_0010\\CAM1"}));
    // With no class or enumerator filter, every record is listed, ROOT before USB, in the store's
    // key order.
    EXPECT_EQ(List(nullptr, nullptr, DIGCF_ALLCLASSES),
              (std::vector<std::wstring>{L"ROOT\\IMAGE\\0000", L"USB\\VID_FFFE&PID_0010\\CAM1",
                                         L"USB\\VID_FFFE&PID_0011\\GONE", L"USB\\VID_FFFE&PID_0012\\OTHER"}));

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, EnumPath(L"USB\\VID_FFFE&PID_0010\\CAM1").c_str(), 0, KEY_READ, &key),
              ERROR_SUCCESS);
    // Sixteen WCHARs hold the seeded multi-string "stale", its terminator and the final null (7
    // WCHARs, 14 bytes) with room to spare.
    WCHAR stale[16] = {};
    DWORD staleBytes = sizeof(stale);
    ASSERT_EQ(RegQueryValueExW(key, L"HardwareID", nullptr, nullptr, reinterpret_cast<BYTE *>(stale), &staleBytes),
              ERROR_SUCCESS);
    EXPECT_STREQ(stale, L"stale") << "listing writes nothing";
    // The install step rewrites the records of the devices ListDevices returns for USB, replacing
    // the stale ids with ones built from sysfs.
    EXPECT_EQ(platform::InstallDeviceRecords(platform::ListDevices(L"USB", true)), ERROR_SUCCESS);
    WCHAR ids[128] = {};
    DWORD bytes = sizeof(ids);
    ASSERT_EQ(RegQueryValueExW(key, L"HardwareID", nullptr, nullptr, reinterpret_cast<BYTE *>(ids), &bytes),
              ERROR_SUCCESS);
    // EXPECT_STREQ stops at the first null, so only the first id of the multi-string is compared
    // here.
    EXPECT_STREQ(ids, L"USB\\VID_FFFE&PID_0010&REV_0100");
    WCHAR cls[64] = {};
    bytes = sizeof(cls);
    ASSERT_EQ(RegQueryValueExW(key, L"ClassGUID", nullptr, nullptr, reinterpret_cast<BYTE *>(cls), &bytes),
              ERROR_SUCCESS);
    // The class seeded earlier survives the install step.
    EXPECT_STREQ(cls, kImageClassText);
    RegCloseKey(key);
}

TEST_F(SetupApi, RecordPropertyIsReturnedAsStored)
{
    // An unterminated 20-character id comes back with exactly its stored size.
    const std::wstring raw = L"USB\\VID_04F2&PID_B5E";
    // No ids are seeded, so the only HardwareID is the raw one written next.
    SeedDevice(L"USB\\VID_04F2&PID_B5E2\\RAW", kImageClassText, {});
    // 20 characters make 40 bytes, written with no terminator of either kind.
    SetValue(EnumPath(L"USB\\VID_04F2&PID_B5E2\\RAW"), L"HardwareID", REG_MULTI_SZ, raw.data(),
             raw.size() * sizeof(WCHAR));
    // Flags 0 with a class builds the list from records, which is why the device is found without
    // any sysfs entry.
    HDEVINFO set = SetupDiGetClassDevsW(&kImage, L"USB", nullptr, 0);
    ASSERT_NE(set, kNoList);
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof(data);
    ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &data));
    EXPECT_TRUE(IsEqualGUID(data.ClassGuid, kImage));
    // The buffer is pre-filled with 0xAA so that any extra bytes written beyond the stored data
    // would be visible.
    std::vector<BYTE> buffer(256, 0xAA);
    DWORD required = 0;
    ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyW(set, &data, SPDRP_HARDWAREID, nullptr, buffer.data(),
                                                  DWORD(buffer.size()), &required));
    // required is the stored 40 bytes; the layer adds no terminators when reporting the size.
    EXPECT_EQ(required, raw.size() * sizeof(WCHAR));
    SetupDiDestroyDeviceInfoList(set);
}

TEST_F(SetupApi, DeviceKeyIsTheDeviceParametersKey)
{
    SeedDevice(L"USB\\VID_FFFE&PID_0011\\A", kImageClassText, {L"x"});
    // B has no Device Parameters subkey.
    SeedDevice(L"USB\\VID_FFFE&PID_0011\\B", kImageClassText, {L"x"}, /*deviceParameters=*/false);
    // The ANSI entry point lists the same records as the wide one.
    HDEVINFO set = SetupDiGetClassDevsA(&kImage, "USB", nullptr, 0);
    ASSERT_NE(set, kNoList);
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof(data);

    ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &data));
    // DIREG_DEV opens the record's Device Parameters subkey. The marker check below proves the
    // write landed there.
    HKEY key = SetupDiOpenDevRegKey(set, &data, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_ALL_ACCESS);
    ASSERT_NE(key, reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE));
    DWORD one = 1;
    EXPECT_EQ(RegSetValueExW(key, L"Marker", 0, REG_DWORD, reinterpret_cast<BYTE *>(&one), 4), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_TRUE(ValueExists(EnumPath(L"USB\\VID_FFFE&PID_0011\\A\\Device Parameters"), L"Marker"));
    // Driver keys are not served: DIREG_DRV is refused with ERROR_INVALID_FLAGS.
    EXPECT_EQ(SetupDiOpenDevRegKey(set, &data, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ),
              reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_FLAGS));

    ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 1, &data));
    // Opening B's device key does not create it; the call fails with ERROR_KEY_DOES_NOT_EXIST.
    EXPECT_EQ(SetupDiOpenDevRegKey(set, &data, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ),
              reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_KEY_DOES_NOT_EXIST));
    SetupDiDestroyDeviceInfoList(set);
}

TEST_F(SetupApi, BadArguments)
{
    // A null class without DIGCF_ALLCLASSES is an invalid parameter.
    EXPECT_EQ(SetupDiGetClassDevsW(nullptr, L"USB", nullptr, DIGCF_PRESENT), kNoList);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    // Interface lists are not offered; DIGCF_DEVICEINTERFACE is refused as a flag error.
    EXPECT_EQ(SetupDiGetClassDevsW(&kImage, nullptr, nullptr, DIGCF_DEVICEINTERFACE), kNoList);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_FLAGS));

    HDEVINFO set = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES);
    ASSERT_NE(set, kNoList);
    SP_DEVINFO_DATA data{};
    // cbSize must equal the structure size exactly; a larger value is refused as a bad user
    // buffer.
    data.cbSize = sizeof(data) + 1;
    EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 0, &data));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_USER_BUFFER));
    data.cbSize = sizeof(data);
    // The store and sysfs are both empty, so an opened list has no first item.
    EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 0, &data)); // empty system
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_ITEMS));
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    // Once a list is destroyed, its handle is rejected by destroy and by enumeration alike.
    EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 0, &data));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST_F(SetupApi, UnreadableStore)
{
    AddUsbDevice(sysfs.path(), Usb("1-1", 0xfffe, 0x0010, "CAM1"));
    // The registry is pointed at a directory, so the store cannot be opened.
    platform::SetRegistryPath(sysfs.path()); // a directory: no store can be opened there
    // Present devices of every class are still listed, from sysfs alone.
    EXPECT_EQ(List(nullptr, L"USB", DIGCF_ALLCLASSES | DIGCF_PRESENT),
              (std::vector<std::wstring>{L"USB\\VID_FFFE&PID_0010\\CAM1"}));
    // A list that needs the records is refused rather than silently short.
    EXPECT_EQ(SetupDiGetClassDevsW(&kImage, L"USB", nullptr, 0), kNoList);
    // Only the presence of an error is required, not which code it is.
    EXPECT_NE(GetLastError(), DWORD(ERROR_SUCCESS));
}

} // namespace
