/*
 * Checks the module-loading calls on top of the platform's shared libraries. It covers loading by
 * name, symbol lookup and its error code, finding a module from its name or from an address inside
 * it, file-name queries and their truncation rule, and the refusal of missing libraries and of
 * paths under system-directory search.
 */
#include <unistd.h>

#include <climits>
#include <string>

#include <gtest/gtest.h>

#include <windows.h>

namespace
{

std::wstring SelfPath()
{
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf));
    // readlink does not NUL-terminate, so its byte count bounds the copy; on failure it returns -1
    // and the string comes back empty.
    return std::wstring(buf, buf + (n > 0 ? n : 0));
}

} // namespace

TEST(Modules, LoadFindAndFreeALibrary)
{
    HMODULE libm = LoadLibraryW(L"libm.so.6");
    ASSERT_NE(libm, nullptr);
    EXPECT_NE(GetProcAddress(libm, "cos"), nullptr);
    EXPECT_EQ(GetProcAddress(libm, "no_such_function"), nullptr);
    // A missing symbol gives a null pointer, and the reason is reported through GetLastError.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
    EXPECT_EQ(GetModuleHandleW(L"libm.so.6"), libm);

    // The handle found from an address inside the library is the same module.
    HMODULE fromAddress = nullptr;
    // UNCHANGED_REFCOUNT leaves the count alone, so fromAddress needs no FreeLibrary of its own.
    ASSERT_TRUE(
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(GetProcAddress(libm, "cos")), &fromAddress));
    EXPECT_EQ(fromAddress, libm);

    WCHAR path[MAX_PATH] = {};
    DWORD n = GetModuleFileNameW(libm, path, MAX_PATH);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(path[0], L'/');
    EXPECT_NE(std::wstring(path).find(L"libm"), std::wstring::npos);
    EXPECT_TRUE(FreeLibrary(libm));
}

TEST(Modules, MissingLibrariesAndBadNamesAreRefused)
{
    EXPECT_EQ(LoadLibraryW(L"Powrprof.dll"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(GetModuleHandleW(L"Camlumenb"), nullptr);
    // The system-directory search takes no paths.
    EXPECT_EQ(LoadLibraryExW(L"/tmp/libm.so.6", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32), nullptr);
    HMODULE libm = LoadLibraryExW(L"libm.so.6", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    EXPECT_NE(libm, nullptr);
    if (libm) FreeLibrary(libm);
}

TEST(Modules, ProgramPathAndTruncation)
{
    const std::wstring self = SelfPath();
    WCHAR path[MAX_PATH] = {};
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    // The program's own path must match /proc/self/exe exactly, with n as its length.
    EXPECT_EQ(std::wstring(path, n), self);
    EXPECT_EQ(GetModuleHandleW(nullptr) != nullptr, true);

    WCHAR small[8];
    SetLastError(0);
    // When the path does not fit, the return value is the buffer size 8, with 7 characters and a
    // terminator written, so /usr/bin/x comes back as /usr/bi.
    EXPECT_EQ(GetModuleFileNameW(nullptr, small, 8), 8u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::wstring(small), self.substr(0, 7));
}
