// A private registry store for one test, and short-hands to seed and inspect device records.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include <platform/registry.h>

#include "support/registry_fixture.h"
#include "support/tools_fixture.h"

namespace tools_test
{

// Text form of the class GUID that seeded records carry as ClassGUID; the setupapi tests filter by
// the same GUID in binary form.
inline constexpr const wchar_t *kImageClassText = L"{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";
// Another class, for devices that must be left alone (test value).
inline constexpr const wchar_t *kOtherClassText = L"{0BADC0DE-0000-4000-8000-000000000001}";

// The registry fixture under the tools tests' names.
class TestStore
{
  public:
    // Both accessors forward to the fixture. Constructing a TestStore is what gives the test its
    // private store, and the store lasts as long as the object.
    const std::string &path() const { return registry_.Path(); }
    const std::string &dir() const { return registry_.Dir(); }

  private:
    testsupport::TempRegistry registry_;
};

inline std::wstring EnumPath(const std::wstring &instanceId)
{
    // Every helper here resolves these paths under HKEY_LOCAL_MACHINE.
    return L"SYSTEM\\CurrentControlSet\\Enum\\" + instanceId;
}

inline void CreateKey(const std::wstring &path)
{
    HKEY key = nullptr;
    // RegCreateKeyExW opens an existing key or creates it. The failure message narrows each wide
    // character one by one, which reads correctly for ASCII paths.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS)
        << std::string(path.begin(), path.end());
    RegCloseKey(key);
}

inline void SetValue(const std::wstring &path, const wchar_t *name, DWORD type, const void *data, size_t bytes)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // Bytes are stored exactly as given, so callers can write unterminated or odd-sized data.
    EXPECT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE *>(data), DWORD(bytes)), ERROR_SUCCESS);
    RegCloseKey(key);
}

inline void SetSz(const std::wstring &path, const wchar_t *name, const std::wstring &text)
{
    // The size counts the terminator: "abc" is stored as 4 WCHARs, 8 bytes.
    SetValue(path, name, REG_SZ, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
}

inline void SetDword(const std::wstring &path, const wchar_t *name, DWORD v)
{
    SetValue(path, name, REG_DWORD, &v, 4);
}

// Each id ends with a null and the list with one more: {"a", "b"} becomes a\0b\0\0, 5 WCHARs or 10
// bytes. An empty list gives a single null.
inline std::vector<BYTE> MultiSz(const std::vector<std::wstring> &ids)
{
    std::wstring all;
    for (const auto &id : ids)
        all += id + L'\0';
    all += L'\0';
    std::vector<BYTE> bytes(all.size() * sizeof(WCHAR));
    std::memcpy(bytes.data(), all.data(), bytes.size());
    return bytes;
}

// An installed device: Enum record with its class, hardware ids and (optionally) "Device Parameters".
inline void SeedDevice(const std::wstring &instanceId, const wchar_t *classGuid, const std::vector<std::wstring> &ids,
                       bool deviceParameters = true)
{
    const std::wstring path = EnumPath(instanceId);
    CreateKey(path);
    // A null class skips ClassGUID and an empty id list skips HardwareID, so a record can lack
    // either value.
    if (classGuid) SetSz(path, L"ClassGUID", classGuid);
    if (!ids.empty()) {
        std::vector<BYTE> bytes = MultiSz(ids);
        SetValue(path, L"HardwareID", REG_MULTI_SZ, bytes.data(), bytes.size());
    }
    // Callers pass false to make a record with no Device Parameters subkey.
    if (deviceParameters) CreateKey(path + L"\\Device Parameters");
}

inline bool KeyExists(const std::wstring &path)
{
    return testsupport::TempRegistry::KeyExists(HKEY_LOCAL_MACHINE, path.c_str());
}

inline bool ValueExists(const std::wstring &path, const wchar_t *name)
{
    return testsupport::TempRegistry::ValueExists(HKEY_LOCAL_MACHINE, path.c_str(), name);
}

// Every key below `path` of HKLM with its values (name, type and bytes), one line each, in
// enumeration order: two dumps are equal when the store's contents are.
inline std::string DumpStore(const std::wstring &path = L"")
{
    HKEY key = nullptr;
    // An absent key dumps as an empty string, so it compares equal to nothing stored.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
    std::string out = "[" + std::string(path.begin(), path.end()) + "]\n";
    for (DWORD i = 0;; ++i) {
        wchar_t name[512];
        BYTE data[4096];
        DWORD chars = 512, bytes = sizeof(data), type = 0;
        // Enumeration ends at the first unsuccessful call, normally ERROR_NO_MORE_ITEMS after the
        // last value.
        if (RegEnumValueW(key, i, name, &chars, nullptr, &type, data, &bytes) != ERROR_SUCCESS) break;
        // On return, chars excludes the terminator, so the name is copied without it.
        out += std::string(name, name + chars) + " " + std::to_string(type) + " ";
        for (DWORD b = 0; b < bytes; ++b)
            out += std::to_string(data[b]) + ",";
        out += "\n";
    }
    // Subkey names are gathered and the key is closed before recursing, so at most one handle from
    // this function is open at a time.
    std::vector<std::wstring> subkeys;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD chars = 256;
        if (RegEnumKeyExW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        subkeys.emplace_back(name, chars);
    }
    RegCloseKey(key);
    for (const std::wstring &s : subkeys)
        out += DumpStore(path.empty() ? s : path + L"\\" + s);
    return out;
}

} // namespace tools_test
