// The built shared library, loaded the way the camera pipeline loads it.
#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <objbase.h>
#include <windows.h>

#include "support/registry_fixture.h"

#ifndef CAMLUMEN_LIBRARY_PATH
#error CAMLUMEN_LIBRARY_PATH names the built libCamlumen.so
#endif

namespace
{

// The class id the built library serves. RegistersItsOwnPath looks up the key spelled with this
// same id.
DEFINE_GUID(kClsid, 0x9DF42396, 0x2789, 0x44F7, 0x80, 0x3B, 0x10, 0x29, 0x97, 0x88, 0xAF, 0x04);

typedef HRESULT (*GetClassObjectFn)(REFCLSID, REFIID, void **);
typedef HRESULT (*VoidFn)();

template <class T> T Proc(HMODULE module, const char *name)
{
    // GetProcAddress's result is converted through a plain function pointer type into T. A missing
    // export yields null.
    return reinterpret_cast<T>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

} // namespace

TEST(SharedLibrary, ExportsExactlyTheFourComEntryPoints)
{
    // The path is quoted for the shell. Each output line gives an address, a type letter and a
    // name.
    std::string command = std::string("nm -D --defined-only '") + CAMLUMEN_LIBRARY_PATH + "'";
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> names;
    char line[512];
    while (std::fgets(line, sizeof(line), pipe)) {
        std::istringstream in(line);
        std::string address, type, name;
        in >> address >> type >> name;
        // Lines with fewer than three fields leave name empty and are skipped.
        if (!name.empty()) names.insert(name);
    }
    // A nonzero status means nm failed. An empty or partial set then fails here, not as a wrong
    // export list.
    ASSERT_EQ(pclose(pipe), 0) << command;
    // Set equality: any extra exported symbol fails the test as surely as a missing one.
    EXPECT_EQ(names, (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                            "DllUnregisterServer"}));
}

TEST(SharedLibrary, LoadsCreatesTheTransformAndUnloads)
{
    // L"" joined to the narrow path literal makes the whole path a wide literal.
    HMODULE module = LoadLibraryW(L"" CAMLUMEN_LIBRARY_PATH);
    ASSERT_NE(module, nullptr);
    auto getClassObject = Proc<GetClassObjectFn>(module, "DllGetClassObject");
    auto canUnloadNow = Proc<VoidFn>(module, "DllCanUnloadNow");
    ASSERT_NE(getClassObject, nullptr);
    ASSERT_NE(canUnloadNow, nullptr);
    EXPECT_NE(Proc<VoidFn>(module, "DllRegisterServer"), nullptr);
    EXPECT_NE(Proc<VoidFn>(module, "DllUnregisterServer"), nullptr);
    // Internals stay inside.
    EXPECT_EQ(GetProcAddress(module, "CreateTransformInstance"), nullptr);
    EXPECT_EQ(GetProcAddress(module, "DllMain"), nullptr);

    IClassFactory *factory = nullptr;
    ASSERT_EQ(getClassObject(kClsid, IID_IClassFactory, reinterpret_cast<void **>(&factory)), S_OK);
    EXPECT_EQ(canUnloadNow(), S_FALSE);
    IUnknown *transform = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void **>(&transform)), S_OK);
    // The factory goes first, so the transform alone keeps the library from unloading.
    EXPECT_EQ(factory->Release(), 0u);
    EXPECT_EQ(canUnloadNow(), S_FALSE);
    EXPECT_EQ(transform->Release(), 0u);
    EXPECT_EQ(canUnloadNow(), S_OK);
    // FreeLibrary comes only once the library reports that it can unload.
    EXPECT_TRUE(FreeLibrary(module));
}

TEST(SharedLibrary, RegistersItsOwnPath)
{
    testsupport::TempRegistry registry;
    registry.ExportToChildren(); // the library keeps its own store connection
    HMODULE module = LoadLibraryW(L"" CAMLUMEN_LIBRARY_PATH);
    ASSERT_NE(module, nullptr);
    ASSERT_EQ(Proc<VoidFn>(module, "DllRegisterServer")(), S_OK);

    WCHAR path[MAX_PATH] = {};
    // RegGetValueW takes the buffer size in bytes, not characters.
    DWORD bytes = sizeof(path);
    ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE,
                           L"Software\\Classes\\CLSID\\{9DF42396-2789-44F7-803B-10299788AF04}\\InProcServer32", nullptr,
                           RRF_RT_REG_SZ, nullptr, path, &bytes),
              ERROR_SUCCESS);
    WCHAR expected[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameW(module, expected, MAX_PATH), 0u);
    EXPECT_STREQ(path, expected);
    // The part from the last '/' onward is the library's file name.
    EXPECT_EQ(std::wstring(path).substr(std::wstring(path).rfind(L'/')), L"/libCamlumen.so");

    // Removes the registration that DllRegisterServer wrote.
    EXPECT_EQ(Proc<VoidFn>(module, "DllUnregisterServer")(), S_OK);
    EXPECT_TRUE(FreeLibrary(module));
}
