/*
 * Tests IsListedCamera, which takes a hardware-id property as raw bytes plus a byte count and says
 * whether the device is in the camera table. The table cases show the rules: only the first id of
 * the multi-string counts, its leading 21 characters must equal a table entry exactly and
 * case-sensitively, anything after them is ignored, and no terminator is needed. The other tests
 * check that the byte count bounds the read, that unaligned buffers work, what shape the built-in
 * table has, and that an injected table replaces it.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "camera_table.h"

namespace
{

// Property bytes as the call returns them: the strings, each terminated, then the closing empty string.
std::vector<BYTE> MultiSz(std::initializer_list<std::wstring> ids)
{
    // Each id keeps its own terminator, so {L"AB"} becomes "AB\0" and then "AB\0\0" after the
    // closing one: 4 WCHARs, 4 * sizeof(WCHAR) bytes.
    std::wstring all;
    for (const auto &id : ids)
        all += id + L'\0';
    // With no ids only this terminator remains, which is the "empty multi-string" case.
    all += L'\0';
    std::vector<BYTE> bytes(all.size() * sizeof(WCHAR));
    std::memcpy(bytes.data(), all.data(), bytes.size());
    return bytes;
}

// Raw characters with no terminator at all.
std::vector<BYTE> Unterminated(const std::wstring &chars)
{
    // With no terminator in the bytes, the matcher can only stop at the byte count it is given.
    std::vector<BYTE> bytes(chars.size() * sizeof(WCHAR));
    std::memcpy(bytes.data(), chars.data(), bytes.size());
    return bytes;
}

struct Case {
    const char *what;
    std::vector<BYTE> property;
    bool listed;
};

TEST(CamscoutMatcher, Table)
{
    // The 20-character and prefix cases show that a shorter first id never matches, even when it
    // is the start of a listed one.
    const Case cases[] = {
        {"first entry, exact", MultiSz({L"USB\\VID_04F2&PID_B5E2"}), true},
        {"revision and interface suffix", MultiSz({L"USB\\VID_04F2&PID_B5E2&REV_0001&MI_00"}), true},
        {"last entry", MultiSz({L"USB\\VID_0408&PID_5456&REV_0100"}), true},
        {"range start", MultiSz({L"USB\\VID_064E&PID_3400"}), true},
        {"range end", MultiSz({L"USB\\VID_064E&PID_340F&REV_0002"}), true},
        {"just past the range", MultiSz({L"USB\\VID_064E&PID_3410"}), false},
        {"lower case", MultiSz({L"usb\\vid_04f2&pid_b5e2"}), false},
        {"lower-case hex only", MultiSz({L"USB\\VID_04f2&PID_b5e2"}), false},
        {"20 characters", MultiSz({L"USB\\VID_04F2&PID_B5E"}), false},
        {"21 characters, one off", MultiSz({L"USB\\VID_04F2&PID_B5E3"}), false},
        {"only the second id listed", MultiSz({L"USB\\VID_1234&PID_0001", L"USB\\VID_04F2&PID_B5E2"}), false},
        {"other device", MultiSz({L"USB\\VID_1D6B&PID_0002&REV_0606"}), false},
        {"empty multi-string", MultiSz({}), false},
        {"no bytes", {}, false},
        {"unterminated, 21 characters", Unterminated(L"USB\\VID_04F2&PID_B5E2"), true},
        {"unterminated, 20 characters", Unterminated(L"USB\\VID_04F2&PID_B5E"), false},
        {"prefix of another's", MultiSz({L"USB\\VID_04F2&PID_B5"}), false},
    };
    for (const Case &c : cases) {
        // An empty vector is passed as nullptr with size 0, so the "no bytes" case always meets a
        // null pointer.
        EXPECT_EQ(IsListedCamera(c.property.empty() ? nullptr : c.property.data(), c.property.size()), c.listed)
            << c.what;
    }
}

TEST(CamscoutMatcher, ReadsOnlyTheReturnedSize)
{
    // A 21-character id of which the call returned only 20 characters (and half of the 21st) does
    // not match, whatever lies in the buffer beyond.
    std::vector<BYTE> full = MultiSz({L"USB\\VID_04F2&PID_B5E2"});
    EXPECT_TRUE(IsListedCamera(full.data(), 21 * sizeof(WCHAR)));
    // 20 whole characters are one short of the 21 that are compared.
    EXPECT_FALSE(IsListedCamera(full.data(), 20 * sizeof(WCHAR)));
    // One byte short leaves the 21st character half read, and it does not count as a character.
    EXPECT_FALSE(IsListedCamera(full.data(), 21 * sizeof(WCHAR) - 1));
    // An unaligned buffer is read byte-wise.
    std::vector<BYTE> shifted(full.size() + 1);
    // Shifting the bytes by one gives the id an odd start address.
    std::memcpy(shifted.data() + 1, full.data(), full.size());
    EXPECT_TRUE(IsListedCamera(shifted.data() + 1, full.size()));
}

TEST(CamscoutMatcher, TableShape)
{
    // The table has 22 entries, each exactly kCameraIdChars long and each starting with USB\VID_.
    ASSERT_EQ(std::size(g_cameraHardwareIds), 22u);
    for (const WCHAR *id : g_cameraHardwareIds) {
        ASSERT_EQ(std::wcslen(id), kCameraIdChars) << id;
        EXPECT_EQ(std::wstring(id).substr(0, 8), L"USB\\VID_");
    }
    // An injected table is used as given.
    const WCHAR *const table[] = {L"USB\\VID_FFFF&PID_0001"};
    std::vector<BYTE> id = MultiSz({L"USB\\VID_FFFF&PID_0001&MI_02"});
    EXPECT_TRUE(IsListedCamera(id.data(), id.size(), table));
    // The built-in table does not list VID_FFFF, so this result depends only on the injected
    // table.
    EXPECT_FALSE(IsListedCamera(id.data(), id.size()));
}

} // namespace
