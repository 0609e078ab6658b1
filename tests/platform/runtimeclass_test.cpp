/*
 * Checks a RuntimeClass template that answers COM interface queries, and the attribute forwarder
 * built on it. TwoFaced lists a chained pair of 2D-buffer interfaces plus a callback. The first
 * test queries it for each listed, chained and unlisted IID and checks that every success reports
 * the same IUnknown. Its destructor writes through a caller-owned flag, so the reference-count
 * test can see exactly when the object is freed. Flagged's RuntimeClassInitialize returns whatever
 * it is given, which steers MakeAndInitialize into success or failure. Forwarder hands
 * CAttributesForwarder a store it holds, or none.
 */
#include <gtest/gtest.h>

#include <mfapi.h>
#include <mfobjects.h>
#include <platform/attributesforwarder.h>
#include <wrl/implements.h>

using Microsoft::WRL::ChainInterfaces;
using Microsoft::WRL::ComPtr;
using Microsoft::WRL::Make;
using Microsoft::WRL::RuntimeClass;

namespace
{

// A 2D buffer and a callback in one object; sets *destroyed when freed.
class TwoFaced final : public RuntimeClass<ChainInterfaces<IMF2DBuffer2, IMF2DBuffer>, IMFAsyncCallback>
{
  public:
    // The flag is caller-owned and written by the destructor, so the bool must outlive the
    // object's last Release.
    explicit TwoFaced(bool *destroyed) : m_destroyed(destroyed) {}
    // These buffer methods only return E_NOTIMPL; the tests here only look up interfaces and count
    // references, so none of them is called.
    STDMETHOD(Lock2D)(BYTE **, LONG *) override { return E_NOTIMPL; }
    STDMETHOD(Unlock2D)() override { return E_NOTIMPL; }
    STDMETHOD(GetScanline0AndPitch)(BYTE **, LONG *) override { return E_NOTIMPL; }
    STDMETHOD(IsContiguousFormat)(BOOL *) override { return E_NOTIMPL; }
    STDMETHOD(GetContiguousLength)(DWORD *) override { return E_NOTIMPL; }
    STDMETHOD(ContiguousCopyTo)(BYTE *, DWORD) override { return E_NOTIMPL; }
    STDMETHOD(ContiguousCopyFrom)(const BYTE *, DWORD) override { return E_NOTIMPL; }
    STDMETHOD(Lock2DSize)(MF2DBuffer_LockFlags, BYTE **, LONG *, BYTE **, DWORD *) override { return E_NOTIMPL; }
    STDMETHOD(Copy2DTo)(IMF2DBuffer2 *) override { return E_NOTIMPL; }
    STDMETHOD(GetParameters)(DWORD *, DWORD *) override { return E_NOTIMPL; }
    STDMETHOD(Invoke)(IMFAsyncResult *) override { return S_OK; }

  private:
    // The destructor is private, so the object can only be freed by the Release that brings its
    // count to zero. That is what lets the count test watch the flag flip at exactly that Release.
    ~TwoFaced() override { *m_destroyed = true; }
    bool *m_destroyed;
};

// Written the way Windows code writes it, flags first.
class Flagged final
    : public RuntimeClass<Microsoft::WRL::RuntimeClassFlags<Microsoft::WRL::ClassicCom>, IMFAsyncCallback>
{
  public:
    // Whatever HRESULT is passed through MakeAndInitialize comes straight back, so each test picks
    // the outcome.
    HRESULT RuntimeClassInitialize(HRESULT answer) { return answer; }
    STDMETHOD(GetParameters)(DWORD *, DWORD *) override { return E_NOTIMPL; }
    STDMETHOD(Invoke)(IMFAsyncResult *) override { return S_OK; }
};

// Asks for IUnknown and drops the extra reference at once, returning a raw pointer that is only
// compared, never used. It stays valid because the caller still holds the object. On a failed
// query it returns null, and the EXPECT records the failure.
IUnknown *Identity(IUnknown *object)
{
    IUnknown *unknown = nullptr;
    EXPECT_EQ(object->QueryInterface(IID_IUnknown, reinterpret_cast<void **>(&unknown)), S_OK);
    if (unknown) unknown->Release();
    return unknown;
}

} // namespace

TEST(RuntimeClassTest, AnswersEveryListedAndChainedInterfaceWithOneIdentity)
{
    bool destroyed = false;
    ComPtr<TwoFaced> object = Make<TwoFaced>(&destroyed);
    ASSERT_TRUE(object);
    struct Case {
        const char *name;
        const GUID *iid;
        HRESULT expected;
    } cases[] = {
        {"listed", &IID_IMF2DBuffer2, S_OK},
        {"chained base", &IID_IMF2DBuffer, S_OK},
        {"second listed", &IID_IMFAsyncCallback, S_OK},
        {"unknown", &IID_IUnknown, S_OK},
        {"not implemented", &IID_IMFMediaBuffer, E_NOINTERFACE},
    };
    // COM needs one IUnknown per object, whichever interface the query starts from, so two
    // different casts must yield the same pointer.
    IUnknown *identity = Identity(static_cast<IMFAsyncCallback *>(object.Get()));
    EXPECT_EQ(identity, Identity(static_cast<IMF2DBuffer *>(object.Get())));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<IUnknown> answer;
        EXPECT_EQ(object->QueryInterface(*c.iid, reinterpret_cast<void **>(answer.GetAddressOf())), c.expected);
        // An out pointer is filled exactly when the call succeeds; E_NOINTERFACE must leave it
        // null.
        EXPECT_EQ(answer != nullptr, c.expected == S_OK);
        if (answer) {
            EXPECT_EQ(Identity(answer.Get()), identity);
        }
    }
    // A null out pointer is reported as E_POINTER rather than written through.
    EXPECT_EQ(object->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    ComPtr<IMF2DBuffer> viaTemplate;
    // This overload takes the IID from the pointer's type, here IMF2DBuffer.
    EXPECT_EQ(object->QueryInterface(viaTemplate.GetAddressOf()), S_OK);
    // The chained base is answered with the same pointer a plain static_cast gives.
    EXPECT_EQ(static_cast<IMF2DBuffer *>(object.Get()), viaTemplate.Get());
}

TEST(RuntimeClassTest, CountStartsAtOneAndTheLastReleaseFrees)
{
    bool destroyed = false;
    // Detach takes the creation reference out of the ComPtr, so the raw counts show: it starts at
    // 1, so the first AddRef returns 2.
    TwoFaced *raw = Make<TwoFaced>(&destroyed).Detach();
    EXPECT_EQ(raw->AddRef(), 2u);
    EXPECT_EQ(raw->Release(), 1u);
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(raw->Release(), 0u);
    EXPECT_TRUE(destroyed);
}

TEST(RuntimeClassTest, MakeAndInitializeHandsOutOnlyOnSuccess)
{
    // The out pointer starts as a non-null junk value, so the test can see that a failed
    // MakeAndInitialize clears it rather than leaving it alone.
    IMFAsyncCallback *callback = reinterpret_cast<IMFAsyncCallback *>(0x1);
    EXPECT_EQ(Microsoft::WRL::MakeAndInitialize<Flagged>(&callback, E_ACCESSDENIED), E_ACCESSDENIED);
    EXPECT_EQ(callback, nullptr);
    ASSERT_EQ(Microsoft::WRL::MakeAndInitialize<Flagged>(&callback, S_OK), S_OK);
    ASSERT_NE(callback, nullptr);
    // On success the caller receives the only reference, so a single Release brings the count to
    // 0.
    EXPECT_EQ(callback->Release(), 0u);
}

namespace
{
// CAttributesForwarder routes IMFAttributes calls to whatever ForwardedAttributes returns.
class Forwarder final : public platform::CAttributesForwarder<RuntimeClass<IMFAttributes>>
{
  public:
    explicit Forwarder(IMFAttributes *store) : m_store(store) {}

  protected:
    IMFAttributes *ForwardedAttributes() override { return m_store.Get(); }

  private:
    // Holds a reference to the store for the forwarder's lifetime; it may be null.
    ComPtr<IMFAttributes> m_store;
};
} // namespace

TEST(AttributesForwarderTest, CallsReachTheStoreAndAnswerUnexpectedWithoutOne)
{
    ComPtr<IMFAttributes> store;
    ASSERT_EQ(MFCreateAttributes(store.GetAddressOf(), 1), S_OK);
    auto forwarder = Make<Forwarder>(store.Get());
    // The value is written through the forwarder and read straight from the store, which shows the
    // call reached it.
    ASSERT_EQ(forwarder->SetUINT32(MF_MT_AVG_BITRATE, 7), S_OK);
    UINT32 value = 0;
    EXPECT_EQ(store->GetUINT32(MF_MT_AVG_BITRATE, &value), S_OK);
    EXPECT_EQ(value, 7u);
    UINT32 count = 0;
    EXPECT_EQ(forwarder->GetCount(&count), S_OK);
    EXPECT_EQ(count, 1u);

    // With no store, every forwarded call tried here answers E_UNEXPECTED instead of failing some
    // other way.
    auto empty = Make<Forwarder>(nullptr);
    EXPECT_EQ(empty->SetUINT32(MF_MT_AVG_BITRATE, 7), E_UNEXPECTED);
    EXPECT_EQ(empty->GetCount(&count), E_UNEXPECTED);
}
