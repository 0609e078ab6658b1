// A private registry store for one test, and short-hands to seed and inspect device records.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include <platform/registry.h>

#include "support/tools_fixture.h"

namespace tools_test
{

inline constexpr const wchar_t *kImageClassText = L"{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";
// Another class, for devices that must be left alone (test value).
inline constexpr const wchar_t *kOtherClassText = L"{0BADC0DE-0000-4000-8000-000000000001}";

class TestStore
{
  public:
    TestStore() : path_(dir_.path() + "/registry.db") { platform::SetRegistryPath(path_); }
    ~TestStore() { platform::SetRegistryPath(""); }
    const std::string &path() const { return path_; }
    const std::string &dir() const { return dir_.path(); }

  private:
    TempDir dir_;
    std::string path_;
};

inline std::wstring EnumPath(const std::wstring &instanceId)
{
    return L"SYSTEM\\CurrentControlSet\\Enum\\" + instanceId;
}

inline void CreateKey(const std::wstring &path)
{
    HKEY key = nullptr;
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
    EXPECT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE *>(data), DWORD(bytes)), ERROR_SUCCESS);
    RegCloseKey(key);
}

inline void SetSz(const std::wstring &path, const wchar_t *name, const std::wstring &text)
{
    SetValue(path, name, REG_SZ, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
}

inline void SetDword(const std::wstring &path, const wchar_t *name, DWORD v)
{
    SetValue(path, name, REG_DWORD, &v, 4);
}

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
    if (classGuid) SetSz(path, L"ClassGUID", classGuid);
    if (!ids.empty()) {
        std::vector<BYTE> bytes = MultiSz(ids);
        SetValue(path, L"HardwareID", REG_MULTI_SZ, bytes.data(), bytes.size());
    }
    if (deviceParameters) CreateKey(path + L"\\Device Parameters");
}

inline bool KeyExists(const std::wstring &path)
{
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key);
    if (rc == ERROR_SUCCESS) RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

inline bool ValueExists(const std::wstring &path, const wchar_t *name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    LONG rc = RegQueryValueExW(key, name, nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

} // namespace tools_test
