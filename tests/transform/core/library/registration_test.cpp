/*
 * Tests the module's registration entry points inside a TempRegistry scope, reading values back
 * from HKEY_LOCAL_MACHINE with RegGetValueW. Registration must write the class name, the server
 * path and the threading model, and writing them again must succeed.
 * platform::InjectRegistryFailure makes one kind of registry call fail, so the tests can check
 * that DllRegisterServer stops with the Win32 code as an HRESULT and leaves earlier keys in place.
 * They also check that DllUnregisterServer succeeds only when the class key is gone.
 */
#include <string>

#include <gtest/gtest.h>

#include <platform/registry.h>

#include "core/dllmain.h"
#include "support/registry_fixture.h"

using testsupport::TempRegistry;

namespace
{

const wchar_t kClassKey[] = L"Software\\Classes\\CLSID\\{9DF42396-2789-44F7-803B-10299788AF04}";
const wchar_t kServerKey[] = L"Software\\Classes\\CLSID\\{9DF42396-2789-44F7-803B-10299788AF04}\\InProcServer32";

// Returns the placeholder "<missing>" when the read fails, so an absent value shows up as a
// mismatch. bytes starts as the buffer size in bytes, as RegGetValueW expects.
std::wstring ReadString(const wchar_t *key, const wchar_t *name)
{
    WCHAR text[MAX_PATH] = {};
    DWORD bytes = sizeof(text);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_SZ, nullptr, text, &bytes) != ERROR_SUCCESS)
        return L"<missing>";
    return text;
}

// A null module handle gives the path of the running executable.
std::wstring ProgramPath()
{
    WCHAR path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

} // namespace

TEST(Registration, WritesTheClassKeyServerPathAndThreadingModel)
{
    TempRegistry registry;
    ASSERT_EQ(DllRegisterServer(), S_OK);
    // A null value name reads the key's default value.
    EXPECT_EQ(ReadString(kClassKey, nullptr), L"ZdDMFT");
    // Without the entry point the module is the program itself.
    EXPECT_EQ(ReadString(kServerKey, nullptr), ProgramPath());
    EXPECT_EQ(ReadString(kServerKey, L"ThreadingModel"), L"Both");
    // Registering again rewrites the same values.
    EXPECT_EQ(DllRegisterServer(), S_OK);
    EXPECT_EQ(ReadString(kServerKey, L"ThreadingModel"), L"Both");
}

TEST(Registration, StopsAtTheFirstFailureWithItsWin32Code)
{
    struct Case {
        platform::RegistryOp op;
        LONG error;
        unsigned skip;
        HRESULT expected;
        bool classKeyLeft;
    } cases[] = {
        {platform::RegistryOp::Create, ERROR_ACCESS_DENIED, 0, HRESULT(0x80070005), false},
        {platform::RegistryOp::Set, ERROR_DISK_FULL, 0, HRESULT(0x80070070), true},
        {platform::RegistryOp::Create, ERROR_ACCESS_DENIED, 1, HRESULT(0x80070005), true},
        {platform::RegistryOp::Open, ERROR_FILE_NOT_FOUND, 0, HRESULT(0x80070002), true},
        {platform::RegistryOp::Set, ERROR_DISK_FULL, 2, HRESULT(0x80070070), true},
    };
    // Each expected code is the Win32 error as an HRESULT, 0x8007 followed by the code: 5 gives
    // 0x80070005, ERROR_DISK_FULL (112 = 0x70) gives 0x80070070, and 2 gives 0x80070002.
    for (const auto &c : cases) {
        TempRegistry registry;
        // As the expectations show, skip lets earlier calls of that kind succeed. Create with skip
        // 1 fails after the class key exists, which is why the key is left.
        platform::InjectRegistryFailure(c.op, c.error, 1, c.skip);
        EXPECT_EQ(DllRegisterServer(), c.expected) << int(c.op) << " skip " << c.skip;
        // Faults are reset before KeyExists so the injected failure cannot reach the check.
        platform::ResetRegistryFaults();
        // No rollback of what was written before the failure.
        EXPECT_EQ(TempRegistry::KeyExists(HKEY_LOCAL_MACHINE, kClassKey), c.classKeyLeft);
    }
}

TEST(Registration, UnregisterSucceedsOnlyWhenTheClassIsGone)
{
    TempRegistry registry;
    ASSERT_EQ(DllRegisterServer(), S_OK);
    EXPECT_EQ(DllUnregisterServer(), S_OK);
    EXPECT_FALSE(TempRegistry::KeyExists(HKEY_LOCAL_MACHINE, kClassKey));
    // A second unregister finds nothing to delete and still returns S_OK.
    EXPECT_EQ(DllUnregisterServer(), S_OK); // absent counts as unregistered

    ASSERT_EQ(DllRegisterServer(), S_OK);
    platform::InjectRegistryFailure(platform::RegistryOp::DeleteKey, ERROR_ACCESS_DENIED);
    EXPECT_EQ(DllUnregisterServer(), HRESULT(0x80070005));
    platform::ResetRegistryFaults();
    // A failed delete leaves the server key in place.
    EXPECT_TRUE(TempRegistry::KeyExists(HKEY_LOCAL_MACHINE, kServerKey));
}
