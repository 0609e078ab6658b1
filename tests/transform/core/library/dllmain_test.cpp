/*
 * Tests the in-process COM server entry points: DllGetClassObject hands out a class factory, the
 * factory creates the transform, and DllCanUnloadNow answers from the process-wide g_objectCount
 * and g_serverLockCount. A live factory and each LockServer(TRUE) count as server locks, and each
 * transform counts as an object. The fixture needs both counters at zero before and after every
 * test, so each test must release every factory, lock and object it takes. The last test drives
 * DllMain directly and checks the trace records that attach, the unload query and detach produce.
 */
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include <wrl/client.h>

#include "core/ZdDMFT.h"
#include "support/core_trace.h"
#include "core/dllmain.h"

using Microsoft::WRL::ComPtr;

namespace
{

// In the tests, kOtherClsid is a class id that DllGetClassObject refuses, and kOtherIid is an
// interface that neither the factory nor the transform answers.
DEFINE_GUID(kOtherClsid, 0x9DF42396, 0x2789, 0x44F7, 0x80, 0x3B, 0x10, 0x29, 0x97, 0x88, 0xAF, 0x05);
DEFINE_GUID(kOtherIid, 0x12345678, 0x1234, 0x1234, 0x12, 0x34, 0x12, 0x34, 0x12, 0x34, 0x12, 0x34);

// SetUp asserts rather than expects, so counts leaked by an earlier test stop this test instead of
// skewing its numbers. TearDown checks that this test let go of everything it took.
class ComServer : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(g_objectCount, 0);
        ASSERT_EQ(g_serverLockCount, 0);
    }
    void TearDown() override
    {
        EXPECT_EQ(g_objectCount, 0);
        EXPECT_EQ(g_serverLockCount, 0);
        EXPECT_EQ(DllCanUnloadNow(), S_OK);
    }
};

} // namespace

TEST_F(ComServer, ClassObjectOnlyForTheTransformsClassId)
{
    // A success means a factory came back. That factory holds one server lock until it is
    // released.
    struct Case {
        const GUID *clsid;
        const GUID *iid;
        HRESULT hr;
    } cases[] = {
        {&CLSID_ZdDMFT, &IID_IClassFactory, S_OK},
        {&CLSID_ZdDMFT, &IID_IUnknown, S_OK},
        {&CLSID_ZdDMFT, &kOtherIid, E_NOINTERFACE},
        {&kOtherClsid, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
        {&GUID_NULL, &IID_IUnknown, CLASS_E_CLASSNOTAVAILABLE},
    };
    for (const auto &c : cases) {
        // out starts as a non-null value, so a failing call is seen to write nullptr.
        void *out = reinterpret_cast<void *>(0x1);
        EXPECT_EQ(DllGetClassObject(*c.clsid, *c.iid, &out), c.hr);
        if (SUCCEEDED(c.hr)) {
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(g_serverLockCount, 1);
            static_cast<IUnknown *>(out)->Release();
        } else {
            EXPECT_EQ(out, nullptr);
        }
        // Releasing the factory drops the count from 1 back to 0, so the lock belonged to the
        // factory's own lifetime.
        EXPECT_EQ(g_serverLockCount, 0);
    }
    EXPECT_EQ(DllGetClassObject(CLSID_ZdDMFT, IID_IClassFactory, nullptr), E_POINTER);
}

TEST_F(ComServer, FactoryAnswersOnlyItsInterfaces)
{
    ComPtr<IClassFactory> factory;
    // IID_PPV_ARGS supplies the IID of the pointer's interface type and casts the pointer's
    // address to void**.
    ASSERT_EQ(DllGetClassObject(CLSID_ZdDMFT, IID_PPV_ARGS(factory.GetAddressOf())), S_OK);
    void *out = reinterpret_cast<void *>(0x1);
    EXPECT_EQ(factory->QueryInterface(kOtherIid, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    ComPtr<IUnknown> unknown;
    EXPECT_EQ(factory.As(&unknown), S_OK);
    // COM identity: the IUnknown returned by QueryInterface is the factory pointer itself, seen as
    // IUnknown.
    EXPECT_EQ(unknown.Get(), static_cast<IUnknown *>(factory.Get()));
}

TEST_F(ComServer, UnloadWaitsForFactoriesServerLocksAndObjects)
{
    IClassFactory *factory = nullptr;
    ASSERT_EQ(DllGetClassObject(CLSID_ZdDMFT, IID_IClassFactory, reinterpret_cast<void **>(&factory)), S_OK);
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);

    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    IUnknown *transform = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void **>(&transform)), S_OK);
    EXPECT_EQ(g_objectCount, 1);
    // The factory is gone at 0, but the lock it took stays counted after it, along with the
    // transform.
    EXPECT_EQ(factory->Release(), 0u);
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE); // lock and object

    ComPtr<IClassFactory> second;
    ASSERT_EQ(DllGetClassObject(CLSID_ZdDMFT, IID_PPV_ARGS(second.GetAddressOf())), S_OK);
    // An unlock through a second factory balances the lock taken through the first, because the
    // count is shared by the whole process.
    EXPECT_EQ(second->LockServer(FALSE), S_OK);
    second.Reset();
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE); // the object

    // The factory hands out the only reference.
    EXPECT_EQ(transform->AddRef(), 2u);
    EXPECT_EQ(transform->Release(), 1u);
    // The last release drops g_objectCount from 1 to 0.
    EXPECT_EQ(transform->Release(), 0u);
    EXPECT_EQ(g_objectCount, 0);
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

// The unload query may come on any thread while another takes and drops server locks
// (ThreadSanitizer watches the counts).
TEST_F(ComServer, UnloadQueryWhileLocksComeAndGo)
{
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(DllGetClassObject(CLSID_ZdDMFT, IID_PPV_ARGS(factory.GetAddressOf())), S_OK);
    std::thread locker([&] {
        for (int i = 0; i < 200; ++i) {
            factory->LockServer(TRUE);
            factory->LockServer(FALSE);
        }
    });
    // The factory lives through the whole loop, so every query sees at least one lock whatever the
    // other thread's timing.
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(DllCanUnloadNow(), S_FALSE); // the factory itself keeps the server
    locker.join();
    // Released here so that TearDown finds every count at zero.
    factory.Reset();
}

TEST_F(ComServer, AggregationAndUnknownInterfacesCreateNothing)
{
    ScopedDmftTrace trace;
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(DllGetClassObject(CLSID_ZdDMFT, IID_PPV_ARGS(factory.GetAddressOf())), S_OK);

    ComPtr<IUnknown> outer;
    // The factory's own IUnknown serves as an outer object. CreateInstance refuses any non-null
    // outer.
    ASSERT_EQ(factory.As(&outer), S_OK);
    void *out = reinterpret_cast<void *>(0x1);
    EXPECT_EQ(factory->CreateInstance(outer.Get(), IID_IUnknown, &out), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(g_objectCount, 0);

    out = reinterpret_cast<void *>(0x1);
    EXPECT_EQ(factory->CreateInstance(nullptr, kOtherIid, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(g_objectCount, 0);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);

    // Each failure of the creator is reported once.
    auto errors = trace.Records(TraceMsgGuidLogging, 11);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0].text.find(": failed error hr = 0x80004002"), std::string::npos) << errors[0].text;
    EXPECT_NE(errors[1].text.find(": nullptr error hr = 0x80004003"), std::string::npos) << errors[1].text;
}

TEST_F(ComServer, EntryPointRegistersTheProviderAndTracesStartStopAndUnloadQueries)
{
    ScopedDmftTrace trace(TRACE_LEVEL_INFORMATION, TRACE_FLAG_GENERAL);
    // The provider is unregistered first, so the registration seen next is the attach's own work.
    UnregisterTraceProvider();
    EXPECT_FALSE(platform::IsTraceProviderRegistered(ZdrCamDMFTTraceControlGuid));

    HMODULE self = GetModuleHandleW(nullptr);
    EXPECT_TRUE(DllMain(self, DLL_PROCESS_ATTACH, nullptr));
    EXPECT_EQ(g_hModule, self);
    EXPECT_TRUE(platform::IsTraceProviderRegistered(ZdrCamDMFTTraceControlGuid));
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
    EXPECT_TRUE(DllMain(self, DLL_PROCESS_DETACH, nullptr));
    EXPECT_FALSE(platform::IsTraceProviderRegistered(ZdrCamDMFTTraceControlGuid));
    // Thread attach returns TRUE but traces nothing. That leaves three records, in call order:
    // attach, unload query, detach.
    EXPECT_TRUE(DllMain(self, DLL_THREAD_ATTACH, nullptr));

    auto records = trace.Records();
    ASSERT_EQ(records.size(), 3u);
    for (const auto &r : records)
        EXPECT_EQ(r.messageGuid, TraceMsgGuidDllMain);
    EXPECT_EQ(records[0].number, 10);
    EXPECT_EQ(records[0].text, "<DMFT> Camlumen attached to process " + std::to_string(GetCurrentProcessId()));
    EXPECT_EQ(records[1].number, 12);
    EXPECT_EQ(records[1].text, "<DMFT> DllCanUnloadNow server locks 0, objects 0, hr = 0x00000000");
    EXPECT_EQ(records[2].number, 11);

    // Level 3 is not enough for the start message.
    trace.Clear();
    trace.Set(TRACE_LEVEL_WARNING, TRACE_FLAG_GENERAL);
    DllMain(self, DLL_PROCESS_ATTACH, nullptr);
    DllMain(self, DLL_PROCESS_DETACH, nullptr);
    EXPECT_TRUE(trace.Records().empty());
    // Clears the module handle that the last attach stored.
    g_hModule = nullptr;
}
