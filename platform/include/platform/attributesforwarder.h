// IMFAttributes by forwarding: an object that answers attribute calls from a store it holds
// (a pin's or a stream's) derives from this and names the store. Without a store every call
// answers E_UNEXPECTED.
#pragma once

#include <type_traits>

#include <mfobjects.h>

namespace platform
{

// Each method here overrides an IMFAttributes member, so Base must be IMFAttributes or an
// interface built on it. The deriving class still supplies IUnknown and ForwardedAttributes.
template <class Base> class CAttributesForwarder : public Base
{
  public:
    // Each method passes its arguments unchanged to the same-named member of the current store and
    // returns that member's HRESULT.
    STDMETHOD(GetItem)(REFGUID k, PROPVARIANT *v) override { return Call(&IMFAttributes::GetItem, k, v); }
    STDMETHOD(GetItemType)(REFGUID k, MF_ATTRIBUTE_TYPE *t) override { return Call(&IMFAttributes::GetItemType, k, t); }
    STDMETHOD(CompareItem)(REFGUID k, REFPROPVARIANT v, BOOL *r) override
    {
        return Call(&IMFAttributes::CompareItem, k, v, r);
    }
    // Compares the store's items, not anything kept in this object, against t.
    STDMETHOD(Compare)(IMFAttributes *t, MF_ATTRIBUTES_MATCH_TYPE m, BOOL *r) override
    {
        return Call(&IMFAttributes::Compare, t, m, r);
    }
    STDMETHOD(GetUINT32)(REFGUID k, UINT32 *v) override { return Call(&IMFAttributes::GetUINT32, k, v); }
    STDMETHOD(GetUINT64)(REFGUID k, UINT64 *v) override { return Call(&IMFAttributes::GetUINT64, k, v); }
    STDMETHOD(GetDouble)(REFGUID k, double *v) override { return Call(&IMFAttributes::GetDouble, k, v); }
    STDMETHOD(GetGUID)(REFGUID k, GUID *v) override { return Call(&IMFAttributes::GetGUID, k, v); }
    STDMETHOD(GetStringLength)(REFGUID k, UINT32 *n) override { return Call(&IMFAttributes::GetStringLength, k, n); }
    STDMETHOD(GetString)(REFGUID k, LPWSTR s, UINT32 c, UINT32 *n) override
    {
        return Call(&IMFAttributes::GetString, k, s, c, n);
    }
    STDMETHOD(GetAllocatedString)(REFGUID k, LPWSTR *s, UINT32 *n) override
    {
        return Call(&IMFAttributes::GetAllocatedString, k, s, n);
    }
    STDMETHOD(GetBlobSize)(REFGUID k, UINT32 *n) override { return Call(&IMFAttributes::GetBlobSize, k, n); }
    STDMETHOD(GetBlob)(REFGUID k, UINT8 *b, UINT32 c, UINT32 *n) override
    {
        return Call(&IMFAttributes::GetBlob, k, b, c, n);
    }
    STDMETHOD(GetAllocatedBlob)(REFGUID k, UINT8 **b, UINT32 *n) override
    {
        return Call(&IMFAttributes::GetAllocatedBlob, k, b, n);
    }
    STDMETHOD(GetUnknown)(REFGUID k, REFIID i, LPVOID *p) override { return Call(&IMFAttributes::GetUnknown, k, i, p); }
    STDMETHOD(SetItem)(REFGUID k, REFPROPVARIANT v) override { return Call(&IMFAttributes::SetItem, k, v); }
    STDMETHOD(DeleteItem)(REFGUID k) override { return Call(&IMFAttributes::DeleteItem, k); }
    // Clears the held store itself, so every other holder of that store sees it empty.
    STDMETHOD(DeleteAllItems)() override { return Call(&IMFAttributes::DeleteAllItems); }
    STDMETHOD(SetUINT32)(REFGUID k, UINT32 v) override { return Call(&IMFAttributes::SetUINT32, k, v); }
    STDMETHOD(SetUINT64)(REFGUID k, UINT64 v) override { return Call(&IMFAttributes::SetUINT64, k, v); }
    STDMETHOD(SetDouble)(REFGUID k, double v) override { return Call(&IMFAttributes::SetDouble, k, v); }
    STDMETHOD(SetGUID)(REFGUID k, REFGUID v) override { return Call(&IMFAttributes::SetGUID, k, v); }
    STDMETHOD(SetString)(REFGUID k, LPCWSTR v) override { return Call(&IMFAttributes::SetString, k, v); }
    STDMETHOD(SetBlob)(REFGUID k, const UINT8 *b, UINT32 c) override { return Call(&IMFAttributes::SetBlob, k, b, c); }
    STDMETHOD(SetUnknown)(REFGUID k, IUnknown *u) override { return Call(&IMFAttributes::SetUnknown, k, u); }
    // LockStore and UnlockStore each fetch the store anew, so pair them only while
    // ForwardedAttributes keeps returning the same store.
    STDMETHOD(LockStore)() override { return Call(&IMFAttributes::LockStore); }
    STDMETHOD(UnlockStore)() override { return Call(&IMFAttributes::UnlockStore); }
    STDMETHOD(GetCount)(UINT32 *n) override { return Call(&IMFAttributes::GetCount, n); }
    STDMETHOD(GetItemByIndex)(UINT32 i, GUID *k, PROPVARIANT *v) override
    {
        return Call(&IMFAttributes::GetItemByIndex, i, k, v);
    }
    STDMETHOD(CopyAllItems)(IMFAttributes *d) override { return Call(&IMFAttributes::CopyAllItems, d); }

  protected:
    // The store the calls go to; null while the object has none.
    virtual IMFAttributes *ForwardedAttributes() = 0;

  private:
    // std::type_identity_t stops the arguments from taking part in deduction, so Params comes only
    // from the member pointer. For example, a literal 0 passed for UINT32 then converts instead of
    // deducing int and conflicting.
    template <class... Params>
    HRESULT Call(HRESULT (IMFAttributes::*method)(Params...), std::type_identity_t<Params>... args)
    {
        // The store is fetched on every call, so a store set or cleared later takes effect at
        // once. No reference is taken here, so the store must stay alive while the call runs.
        IMFAttributes *store = ForwardedAttributes();
        if (!store) return E_UNEXPECTED;
        // The call through the pointer to member dispatches virtually to the store's own
        // implementation.
        return (store->*method)(args...);
    }
};

} // namespace platform
