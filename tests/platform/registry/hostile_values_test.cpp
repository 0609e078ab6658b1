// Registry values and names that fuzzing found mishandled: each case is the smallest input that
// showed the fault.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "support/registry_fixture.h"

using testsupport::TempRegistry;

namespace
{

class HostileValues : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Hostile", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override
    {
        if (key) RegCloseKey(key);
    }
    std::string ReadNarrow(const char *name)
    {
        DWORD size = 0;
        EXPECT_EQ(RegQueryValueExA(key, name, nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
        std::string out(size, '\0');
        EXPECT_EQ(RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE *>(out.data()), &size),
                  ERROR_SUCCESS);
        out.resize(size);
        return out;
    }
    TempRegistry registry;
    HKEY key = nullptr;
};

// RRF_ZEROONFAILURE zeroed as many bytes as the value needs, not as many as the caller's buffer has.
TEST_F(HostileValues, ZeroOnFailureStaysInsideTheCallersBuffer)
{
    const std::wstring text = L"a string longer than four bytes";
    ASSERT_EQ(RegSetValueExW(key, L"S", 0, REG_SZ, reinterpret_cast<const BYTE *>(text.c_str()),
                             DWORD((text.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    std::vector<BYTE> guarded(64, 0xAB);
    DWORD size = 4;
    EXPECT_EQ(RegGetValueW(key, nullptr, L"S", RRF_RT_REG_SZ | RRF_ZEROONFAILURE, nullptr, guarded.data(), &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, (text.size() + 1) * sizeof(wchar_t)); // the size needed is still reported
    for (size_t i = 0; i < guarded.size(); ++i)
        EXPECT_EQ(guarded[i], i < 4 ? 0 : 0xAB) << "byte " << i;
}

// Narrow text is stored as UTF-16; a sequence without a UTF-16 form cut the string there, and the
// call still answered success.
TEST_F(HostileValues, NarrowStringsKeepEveryByte)
{
    const struct {
        const char *name;
        std::string text;
    } cases[] = {
        {"beyond U+10FFFF", std::string("ab\xF4\x90\x80\x80"
                                        "cd",
                                        8)},
        {"overlong NUL", std::string("a\xC0\x80"
                                     "b",
                                     4)},
        {"encoded surrogate pair", std::string("x\xED\xA0\x80\xED\xB0\x80y", 8)},
        {"stray continuation bytes", std::string("\x80\xBF z", 4)},
        {"valid text", std::string("caf\xC3\xA9 \xF0\x9F\x93\xB7", 10)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(
            RegSetValueExA(key, "V", 0, REG_SZ, reinterpret_cast<const BYTE *>(c.text.data()), DWORD(c.text.size())),
            ERROR_SUCCESS);
        const std::string back = ReadNarrow("V");
        EXPECT_GE(back.size(), c.text.size());
        EXPECT_EQ(back.back(), c.text.back()); // the end of the string arrived
    }
    // Well-formed text comes back byte for byte.
    EXPECT_EQ(ReadNarrow("V"), std::string("caf\xC3\xA9 \xF0\x9F\x93\xB7", 10));
}

// Names written through the narrow calls are handed out wide; the key information must count
// them the same way, or callers that size their buffers from it fail.
TEST_F(HostileValues, KeyInformationCoversNarrowNames)
{
    const std::string names[] = {std::string(40, '\x80'), "\xF4\x90\x80\x80", "caf\xC3\xA9"};
    for (const std::string &n : names) {
        HKEY sub = nullptr;
        ASSERT_EQ(RegCreateKeyExA(key, n.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(sub);
        const DWORD one = 1;
        ASSERT_EQ(RegSetValueExA(key, n.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE *>(&one), 4), ERROR_SUCCESS);
    }
    DWORD subkeys = 0, maxSub = 0, values = 0, maxName = 0, maxData = 0;
    ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, &maxSub, nullptr, &values, &maxName, &maxData,
                               nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subkeys, 3u);
    EXPECT_EQ(values, 3u);
    EXPECT_EQ(maxSub, 40u);
    EXPECT_EQ(maxName, 40u);
    for (DWORD i = 0; i < subkeys; ++i) {
        std::vector<wchar_t> name(maxSub + 1);
        DWORD chars = DWORD(name.size());
        ASSERT_EQ(RegEnumKeyExW(key, i, name.data(), &chars, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
        // The listed name opens the key (camreg recurses this way).
        HKEY sub = nullptr;
        EXPECT_EQ(RegOpenKeyExW(key, name.data(), 0, KEY_READ, &sub), ERROR_SUCCESS);
        RegCloseKey(sub);
    }
    // And the narrow spelling still finds it.
    HKEY again = nullptr;
    EXPECT_EQ(RegOpenKeyExA(key, names[0].c_str(), 0, KEY_READ, &again), ERROR_SUCCESS);
    RegCloseKey(again);
    for (DWORD i = 0; i < values; ++i) {
        std::vector<wchar_t> name(maxName + 1);
        std::vector<BYTE> data(maxData);
        DWORD chars = DWORD(name.size()), size = maxData;
        EXPECT_EQ(RegEnumValueW(key, i, name.data(), &chars, nullptr, nullptr, data.data(), &size), ERROR_SUCCESS);
    }
}

// The name limits count what the wide calls hand out: 256 stray bytes are 256 characters.
TEST_F(HostileValues, NameLimitsCountWideCharacters)
{
    HKEY sub = nullptr;
    EXPECT_EQ(
        RegCreateKeyExA(key, std::string(256, '\x80').c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
        ERROR_INVALID_PARAMETER);
    ASSERT_EQ(
        RegCreateKeyExA(key, std::string(255, '\x80').c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
        ERROR_SUCCESS);
    RegCloseKey(sub);
}

} // namespace
