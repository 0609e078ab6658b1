// The attribute store shared by every attribute-bearing object of the stand-in
// (attributes, media types, samples, events). Items keep insertion order; replacing a
// value keeps its position, so walks by index are stable.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include <mfobjects.h>

namespace mfimpl
{

// True for the value types a store accepts through SetItem.
bool IsAttributeVarType(VARTYPE vt);
// Equality of two stored values: content for strings and blobs, value for GUIDs and numbers,
// identity for interfaces.
bool PropVariantEqual(const PROPVARIANT &a, const PROPVARIANT &b);

// One stored attribute. The item owns whatever its value points at, so a struct copy is shallow
// and exactly one copy may be cleared; FreeItems does that for whole vectors.
struct AttributeItem {
    // Unique within one store, because Put replaces an existing key rather than adding a second
    // item.
    GUID key;
    // Cleared with PropVariantClear when it is replaced or deleted, or when the store is
    // destroyed.
    PROPVARIANT value;
};

// Thread-safe GUID-keyed attribute list. Any object that embeds one through AttributesImpl gets
// the full IMFAttributes behaviour.
class AttributeStore
{
  public:
    AttributeStore() = default;
    ~AttributeStore();
    // Copying is disabled because items own their values, and two stores sharing them would clear
    // them twice.
    AttributeStore(const AttributeStore &) = delete;
    AttributeStore &operator=(const AttributeStore &) = delete;

    HRESULT GetItem(REFGUID key, PROPVARIANT *value);
    HRESULT GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE *type);
    HRESULT CompareItem(REFGUID key, REFPROPVARIANT value, BOOL *result);
    HRESULT Compare(IMFAttributes *theirs, MF_ATTRIBUTES_MATCH_TYPE matchType, BOOL *result);
    HRESULT GetUINT32(REFGUID key, UINT32 *value);
    HRESULT GetUINT64(REFGUID key, UINT64 *value);
    HRESULT GetDouble(REFGUID key, double *value);
    HRESULT GetGUID(REFGUID key, GUID *value);
    HRESULT GetStringLength(REFGUID key, UINT32 *length);
    HRESULT GetString(REFGUID key, LPWSTR buffer, UINT32 cch, UINT32 *length);
    HRESULT GetAllocatedString(REFGUID key, LPWSTR *value, UINT32 *length);
    HRESULT GetBlobSize(REFGUID key, UINT32 *size);
    HRESULT GetBlob(REFGUID key, UINT8 *buffer, UINT32 cb, UINT32 *size);
    HRESULT GetAllocatedBlob(REFGUID key, UINT8 **buffer, UINT32 *size);
    HRESULT GetUnknown(REFGUID key, REFIID riid, LPVOID *ppv);
    HRESULT SetItem(REFGUID key, REFPROPVARIANT value);
    HRESULT DeleteItem(REFGUID key);
    HRESULT DeleteAllItems();
    HRESULT SetUINT32(REFGUID key, UINT32 value);
    HRESULT SetUINT64(REFGUID key, UINT64 value);
    HRESULT SetDouble(REFGUID key, double value);
    HRESULT SetGUID(REFGUID key, REFGUID value);
    HRESULT SetString(REFGUID key, LPCWSTR value);
    HRESULT SetBlob(REFGUID key, const UINT8 *buffer, UINT32 cb);
    HRESULT SetUnknown(REFGUID key, IUnknown *value);
    HRESULT LockStore();
    HRESULT UnlockStore();
    HRESULT GetCount(UINT32 *count);
    HRESULT GetItemByIndex(UINT32 index, GUID *key, PROPVARIANT *value);
    HRESULT CopyAllItems(IMFAttributes *dest);

    // Deep copy of every item, taken under the lock.
    HRESULT Snapshot(std::vector<AttributeItem> *items);
    // Clears each item's value and empties the vector. It is static so it can also free vectors
    // filled by Snapshot.
    static void FreeItems(std::vector<AttributeItem> *items);

  private:
    // The caller must hold m_lock; returns nullptr when the key is absent.
    AttributeItem *Find(REFGUID key);
    // Stores a copy of an already validated value.
    HRESULT Put(REFGUID key, const PROPVARIANT &value);
    // A number of type `vt`: replaced in place when the item already has that type, else put.
    template <class Assign> HRESULT SetNumber(REFGUID key, VARTYPE vt, Assign assign);

    // Recursive so that a caller holding LockStore can still call the other methods on the same
    // thread, each of which locks again.
    std::recursive_mutex m_lock;
    // Kept in insertion order, which is the order GetItemByIndex indexes.
    std::vector<AttributeItem> m_items;
};

// IMFAttributes over an AttributeStore, for any interface that derives from IMFAttributes.
template <class Base> class AttributesImpl : public Base
{
  public:
    // Each method forwards unchanged to m_attrs, so every interface derived from IMFAttributes
    // gets the same semantics and error codes.
    STDMETHODIMP GetItem(REFGUID k, PROPVARIANT *v) override { return m_attrs.GetItem(k, v); }
    STDMETHODIMP GetItemType(REFGUID k, MF_ATTRIBUTE_TYPE *t) override { return m_attrs.GetItemType(k, t); }
    STDMETHODIMP CompareItem(REFGUID k, REFPROPVARIANT v, BOOL *r) override { return m_attrs.CompareItem(k, v, r); }
    STDMETHODIMP Compare(IMFAttributes *t, MF_ATTRIBUTES_MATCH_TYPE m, BOOL *r) override
    {
        return m_attrs.Compare(t, m, r);
    }
    STDMETHODIMP GetUINT32(REFGUID k, UINT32 *v) override { return m_attrs.GetUINT32(k, v); }
    STDMETHODIMP GetUINT64(REFGUID k, UINT64 *v) override { return m_attrs.GetUINT64(k, v); }
    STDMETHODIMP GetDouble(REFGUID k, double *v) override { return m_attrs.GetDouble(k, v); }
    STDMETHODIMP GetGUID(REFGUID k, GUID *v) override { return m_attrs.GetGUID(k, v); }
    STDMETHODIMP GetStringLength(REFGUID k, UINT32 *n) override { return m_attrs.GetStringLength(k, n); }
    STDMETHODIMP GetString(REFGUID k, LPWSTR b, UINT32 c, UINT32 *n) override { return m_attrs.GetString(k, b, c, n); }
    STDMETHODIMP GetAllocatedString(REFGUID k, LPWSTR *v, UINT32 *n) override
    {
        return m_attrs.GetAllocatedString(k, v, n);
    }
    STDMETHODIMP GetBlobSize(REFGUID k, UINT32 *n) override { return m_attrs.GetBlobSize(k, n); }
    STDMETHODIMP GetBlob(REFGUID k, UINT8 *b, UINT32 c, UINT32 *n) override { return m_attrs.GetBlob(k, b, c, n); }
    STDMETHODIMP GetAllocatedBlob(REFGUID k, UINT8 **b, UINT32 *n) override
    {
        return m_attrs.GetAllocatedBlob(k, b, n);
    }
    STDMETHODIMP GetUnknown(REFGUID k, REFIID r, LPVOID *p) override { return m_attrs.GetUnknown(k, r, p); }
    STDMETHODIMP SetItem(REFGUID k, REFPROPVARIANT v) override { return m_attrs.SetItem(k, v); }
    STDMETHODIMP DeleteItem(REFGUID k) override { return m_attrs.DeleteItem(k); }
    STDMETHODIMP DeleteAllItems() override { return m_attrs.DeleteAllItems(); }
    STDMETHODIMP SetUINT32(REFGUID k, UINT32 v) override { return m_attrs.SetUINT32(k, v); }
    STDMETHODIMP SetUINT64(REFGUID k, UINT64 v) override { return m_attrs.SetUINT64(k, v); }
    STDMETHODIMP SetDouble(REFGUID k, double v) override { return m_attrs.SetDouble(k, v); }
    STDMETHODIMP SetGUID(REFGUID k, REFGUID v) override { return m_attrs.SetGUID(k, v); }
    STDMETHODIMP SetString(REFGUID k, LPCWSTR v) override { return m_attrs.SetString(k, v); }
    STDMETHODIMP SetBlob(REFGUID k, const UINT8 *b, UINT32 c) override { return m_attrs.SetBlob(k, b, c); }
    STDMETHODIMP SetUnknown(REFGUID k, IUnknown *u) override { return m_attrs.SetUnknown(k, u); }
    // Holds the store's own mutex across calls, so a caller can read several items as one
    // consistent view.
    STDMETHODIMP LockStore() override { return m_attrs.LockStore(); }
    STDMETHODIMP UnlockStore() override { return m_attrs.UnlockStore(); }
    STDMETHODIMP GetCount(UINT32 *n) override { return m_attrs.GetCount(n); }
    STDMETHODIMP GetItemByIndex(UINT32 i, GUID *k, PROPVARIANT *v) override { return m_attrs.GetItemByIndex(i, k, v); }
    STDMETHODIMP CopyAllItems(IMFAttributes *d) override { return m_attrs.CopyAllItems(d); }

  protected:
    // Protected so that derived objects can use the store directly, for example to take a
    // Snapshot.
    AttributeStore m_attrs;
};

} // namespace mfimpl
