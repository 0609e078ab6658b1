/*
 * Keeps an insertion-ordered list of GUID-keyed PROPVARIANT items behind the IMFAttributes
 * methods, and makes every lookup and change under one recursive mutex. Values enter only through
 * Put, which deep-copies them. They leave as fresh copies or as typed fields read in place, so the
 * caller and the store never share ownership of a value. Compare and CopyAllItems first take a
 * deep Snapshot and only then touch the other store, so each holds at most one store lock at a
 * time. Deleted values are cleared after the lock is dropped. MFCreateAttributes builds a plain
 * object whose methods forward through AttributesImpl to an AttributeStore.
 */
#include "attributes.h"

#include <cwchar>
#include <new>

#include <mfapi.h>
#include <wrl/implements.h>

namespace mfimpl
{

using Microsoft::WRL::ChainInterfaces;
using Microsoft::WRL::RuntimeClass;

// Accepts exactly the seven value types the typed setters produce; SetItem rejects anything else
// with MF_E_INVALIDTYPE.
bool IsAttributeVarType(VARTYPE vt)
{
    switch (vt) {
    case VT_UI4:
    case VT_UI8:
    case VT_R8:
    case VT_CLSID:
    case VT_LPWSTR:
    case VT_VECTOR | VT_UI1:
    case VT_UNKNOWN:
        return true;
    default:
        return false;
    }
}

// Values of different types are never equal. Strings and blobs compare by content and GUIDs by
// value. Interfaces compare by pointer identity, so two distinct objects exposing the same
// interface differ.
bool PropVariantEqual(const PROPVARIANT &a, const PROPVARIANT &b)
{
    if (a.vt != b.vt) return false;
    switch (a.vt) {
    case VT_EMPTY:
        return true;
    case VT_UI4:
        return a.ulVal == b.ulVal;
    case VT_UI8:
        return a.uhVal.QuadPart == b.uhVal.QuadPart;
    case VT_R8:
        return a.dblVal == b.dblVal;
    case VT_CLSID:
        // A null pointer equals only another null pointer.
        if (!a.puuid || !b.puuid) return a.puuid == b.puuid;
        return IsEqualGUID(*a.puuid, *b.puuid);
    case VT_LPWSTR:
        if (!a.pwszVal || !b.pwszVal) return a.pwszVal == b.pwszVal;
        return std::wcscmp(a.pwszVal, b.pwszVal) == 0;
    case VT_VECTOR | VT_UI1:
        // Two empty blobs are equal without their element pointers being read.
        return a.caub.cElems == b.caub.cElems &&
               (a.caub.cElems == 0 || std::memcmp(a.caub.pElems, b.caub.pElems, a.caub.cElems) == 0);
    case VT_UNKNOWN:
        return a.punkVal == b.punkVal;
    default:
        // Any other type compares the whole PROPVARIANT bytewise, pointers included.
        return std::memcmp(&a, &b, sizeof(PROPVARIANT)) == 0;
    }
}

AttributeStore::~AttributeStore()
{
    // Clears every item, so owned strings, blobs, GUIDs and interface references go with the
    // store.
    FreeItems(&m_items);
}

// Static so it can also free snapshot and read-back vectors; leaves the vector empty.
void AttributeStore::FreeItems(std::vector<AttributeItem> *items)
{
    for (auto &item : *items)
        PropVariantClear(&item.value);
    items->clear();
}

// Linear scan that returns the first matching item or nullptr. The caller must hold m_lock, and
// the pointer stays valid only until the list next changes.
AttributeItem *AttributeStore::Find(REFGUID key)
{
    for (auto &item : m_items) {
        if (std::memcmp(&item.key, &key, sizeof(GUID)) == 0) return &item;
    }
    return nullptr;
}

HRESULT AttributeStore::Put(REFGUID key, const PROPVARIANT &value)
{
    PROPVARIANT copy;
    // The deep copy is made before locking, so allocation and any AddRef run outside the lock.
    HRESULT hr = PropVariantCopy(&copy, &value);
    if (FAILED(hr)) return hr;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // An existing key is replaced where it stands, keeping the item's index.
    if (AttributeItem *item = Find(key)) {
        PropVariantClear(&item->value);
        item->value = copy;
        return S_OK;
    }
    try {
        m_items.push_back({key, copy});
    } catch (const std::bad_alloc &) {
        PropVariantClear(&copy);
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT AttributeStore::GetItem(REFGUID key, PROPVARIANT *value)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    AttributeItem *item = Find(key);
    if (!item) return MF_E_ATTRIBUTENOTFOUND;
    // A null value only asks whether the key is present.
    if (!value) return S_OK;
    // The caller owns the copy and must clear it.
    return PropVariantCopy(value, &item->value);
}

HRESULT AttributeStore::GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE *type)
{
    if (!type) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    AttributeItem *item = Find(key);
    if (!item) return MF_E_ATTRIBUTENOTFOUND;
    *type = static_cast<MF_ATTRIBUTE_TYPE>(item->value.vt);
    return S_OK;
}

HRESULT AttributeStore::CompareItem(REFGUID key, REFPROPVARIANT value, BOOL *result)
{
    if (!result) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    AttributeItem *item = Find(key);
    *result = item && PropVariantEqual(item->value, value);
    return S_OK;
}

namespace
{

// Const lookup over a vector the caller already owns, such as a snapshot, so no lock is taken.
const AttributeItem *FindIn(const std::vector<AttributeItem> &items, REFGUID key)
{
    for (const auto &item : items) {
        if (IsEqualGUID(item.key, key)) return &item;
    }
    return nullptr;
}

// Every item of `a` is in `b` with the same value.
bool IsSubset(const std::vector<AttributeItem> &a, const std::vector<AttributeItem> &b)
{
    for (const auto &item : a) {
        const AttributeItem *other = FindIn(b, item.key);
        if (!other || !PropVariantEqual(item.value, other->value)) return false;
    }
    return true;
}

// Copies every item of another store into items while holding that store's lock, so the count and
// the indexed reads see one consistent list. On any failure the partial result is freed and items
// ends empty. UnlockStore follows on every path once LockStore has succeeded.
HRESULT ReadAll(IMFAttributes *attrs, std::vector<AttributeItem> *items)
{
    HRESULT hr = attrs->LockStore();
    if (FAILED(hr)) return hr;
    UINT32 count = 0;
    hr = attrs->GetCount(&count);
    for (UINT32 i = 0; SUCCEEDED(hr) && i < count; ++i) {
        AttributeItem item{};
        PropVariantInit(&item.value);
        hr = attrs->GetItemByIndex(i, &item.key, &item.value);
        if (SUCCEEDED(hr)) {
            try {
                items->push_back(item);
            } catch (const std::bad_alloc &) {
                PropVariantClear(&item.value);
                hr = E_OUTOFMEMORY;
            }
        }
    }
    attrs->UnlockStore();
    if (FAILED(hr)) AttributeStore::FreeItems(items);
    return hr;
}

} // namespace

HRESULT AttributeStore::Snapshot(std::vector<AttributeItem> *items)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    try {
        // Reserving first means the push_back calls below cannot reallocate or throw, so no copied
        // value can be leaked halfway.
        items->reserve(m_items.size());
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
    for (const auto &item : m_items) {
        AttributeItem copy{item.key, {}};
        HRESULT hr = PropVariantCopy(&copy.value, &item.value);
        if (FAILED(hr)) {
            // Frees the whole vector, including any items it held before the call.
            FreeItems(items);
            return hr;
        }
        items->push_back(copy);
    }
    return S_OK;
}

HRESULT AttributeStore::Compare(IMFAttributes *theirs, MF_ATTRIBUTES_MATCH_TYPE matchType, BOOL *result)
{
    if (!theirs || !result) return E_POINTER;
    *result = FALSE;
    // *result is already FALSE here, so it stays FALSE on every failure below.
    if (matchType < MF_ATTRIBUTES_MATCH_OUR_ITEMS || matchType > MF_ATTRIBUTES_MATCH_SMALLER) return E_INVALIDARG;
    // One store is locked at a time, so two threads comparing in opposite directions
    // cannot deadlock.
    std::vector<AttributeItem> ours, other;
    HRESULT hr = Snapshot(&ours);
    if (SUCCEEDED(hr)) hr = ReadAll(theirs, &other);
    if (SUCCEEDED(hr)) {
        bool same = false;
        switch (matchType) {
        // Example: ours {A=1}, theirs {A=1, B=2}. OUR_ITEMS gives TRUE, THEIR_ITEMS gives FALSE
        // and ALL_ITEMS gives FALSE.
        case MF_ATTRIBUTES_MATCH_OUR_ITEMS:
            same = IsSubset(ours, other);
            break;
        case MF_ATTRIBUTES_MATCH_THEIR_ITEMS:
            same = IsSubset(other, ours);
            break;
        case MF_ATTRIBUTES_MATCH_ALL_ITEMS:
            // Equal sizes plus one-way containment mean equal sets when each side has unique keys,
            // as this store does.
            same = ours.size() == other.size() && IsSubset(ours, other);
            break;
        // Only keys present in both are compared, so with no shared keys the result is TRUE.
        // Example: {A=1, B=2} against {B=2, C=3} gives TRUE; against {B=5} it gives FALSE.
        case MF_ATTRIBUTES_MATCH_INTERSECTION: {
            same = true;
            for (const auto &item : ours) {
                const AttributeItem *o = FindIn(other, item.key);
                if (o && !PropVariantEqual(item.value, o->value)) same = false;
            }
            break;
        }
        case MF_ATTRIBUTES_MATCH_SMALLER:
            // The store with fewer items must be contained in the other. On equal sizes, ours is
            // tested against theirs.
            same = ours.size() <= other.size() ? IsSubset(ours, other) : IsSubset(other, ours);
            break;
        }
        *result = same;
    }
    // Both snapshots are freed on success and on failure alike.
    FreeItems(&ours);
    FreeItems(&other);
    return hr;
}

// Shared body of the fixed-size getters. A null output, an absent key and a wrong type each fail
// before *value is written, and the field is read under the lock.
#define MFIMPL_TYPED_GET(field, vartype)                                                                               \
    if (!value) return E_POINTER;                                                                                      \
    std::lock_guard<std::recursive_mutex> lock(m_lock);                                                                \
    AttributeItem *item = Find(key);                                                                                   \
    if (!item) return MF_E_ATTRIBUTENOTFOUND;                                                                          \
    if (item->value.vt != (vartype)) return MF_E_INVALIDTYPE;                                                          \
    *value = item->value.field;                                                                                        \
    return S_OK

HRESULT AttributeStore::GetUINT32(REFGUID key, UINT32 *value)
{
    MFIMPL_TYPED_GET(ulVal, VT_UI4);
}
HRESULT AttributeStore::GetUINT64(REFGUID key, UINT64 *value)
{
    MFIMPL_TYPED_GET(uhVal.QuadPart, VT_UI8);
}
HRESULT AttributeStore::GetDouble(REFGUID key, double *value)
{
    MFIMPL_TYPED_GET(dblVal, VT_R8);
}
HRESULT AttributeStore::GetGUID(REFGUID key, GUID *value)
{
    // Copies the GUID the item points at, not the pointer.
    MFIMPL_TYPED_GET(puuid[0], VT_CLSID);
}

HRESULT AttributeStore::GetStringLength(REFGUID key, UINT32 *length)
{
    if (!length) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    AttributeItem *item = Find(key);
    if (!item) return MF_E_ATTRIBUTENOTFOUND;
    if (item->value.vt != VT_LPWSTR) return MF_E_INVALIDTYPE;
    *length = static_cast<UINT32>(std::wcslen(item->value.pwszVal));
    return S_OK;
}

HRESULT AttributeStore::GetString(REFGUID key, LPWSTR buffer, UINT32 cch, UINT32 *length)
{
    if (!buffer) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    AttributeItem *item = Find(key);
    if (!item) return MF_E_ATTRIBUTENOTFOUND;
    if (item->value.vt != VT_LPWSTR) return MF_E_INVALIDTYPE;
    size_t n = std::wcslen(item->value.pwszVal);
    // cch counts the terminator. "abc" needs at least 4 characters; less gives
    // E_NOT_SUFFICIENT_BUFFER with nothing written.
    if (n + 1 > cch) return E_NOT_SUFFICIENT_BUFFER;
    std::wmemcpy(buffer, item->value.pwszVal, n + 1);
    // length is optional and again excludes the terminator.
    if (length) *length = static_cast<UINT32>(n);
    return S_OK;
}

HRESULT AttributeStore::GetAllocatedString(REFGUID key, LPWSTR *value, UINT32 *length)
{
    if (!value || !length) return E_POINTER;
    *value = nullptr;
    *length = 0;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    AttributeItem *item = Find(key);
    if (!item) return MF_E_ATTRIBUTENOTFOUND;
    if (item->value.vt != VT_LPWSTR) return MF_E_INVALIDTYPE;
    size_t n = std::wcslen(item->value.pwszVal);
    // Allocated with CoTaskMemAlloc, so the caller frees it with CoTaskMemFree.
    auto *out = static_cast<LPWSTR>(CoTaskMemAlloc((n + 1) * sizeof(WCHAR)));
    if (!out) return E_OUTOFMEMORY;
    std::wmemcpy(out, item->value.pwszVal, n + 1);
    *value = out;
    *length = static_cast<UINT32>(n);
    return S_OK;
}

HRESULT AttributeStore::GetBlobSize(REFGUID key, UINT32 *size)
{
    if (!size) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    AttributeItem *item = Find(key);
    if (!item) return MF_E_ATTRIBUTENOTFOUND;
    if (item->value.vt != (VT_VECTOR | VT_UI1)) return MF_E_INVALIDTYPE;
    *size = item->value.caub.cElems;
    return S_OK;
}

HRESULT AttributeStore::GetBlob(REFGUID key, UINT8 *buffer, UINT32 cb, UINT32 *size)
{
    if (!buffer) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    AttributeItem *item = Find(key);
    if (!item) return MF_E_ATTRIBUTENOTFOUND;
    if (item->value.vt != (VT_VECTOR | VT_UI1)) return MF_E_INVALIDTYPE;
    UINT32 n = item->value.caub.cElems;
    if (n > cb) return E_NOT_SUFFICIENT_BUFFER;
    // An empty blob copies nothing; size is optional.
    if (n) std::memcpy(buffer, item->value.caub.pElems, n);
    if (size) *size = n;
    return S_OK;
}

HRESULT AttributeStore::GetAllocatedBlob(REFGUID key, UINT8 **buffer, UINT32 *size)
{
    if (!buffer || !size) return E_POINTER;
    *buffer = nullptr;
    *size = 0;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    AttributeItem *item = Find(key);
    if (!item) return MF_E_ATTRIBUTENOTFOUND;
    if (item->value.vt != (VT_VECTOR | VT_UI1)) return MF_E_INVALIDTYPE;
    UINT32 n = item->value.caub.cElems;
    // An empty blob still gets a one-byte allocation, so success always returns a non-null buffer
    // with size 0. The caller frees it with CoTaskMemFree.
    auto *out = static_cast<UINT8 *>(CoTaskMemAlloc(n ? n : 1));
    if (!out) return E_OUTOFMEMORY;
    if (n) std::memcpy(out, item->value.caub.pElems, n);
    *buffer = out;
    *size = n;
    return S_OK;
}

HRESULT AttributeStore::GetUnknown(REFGUID key, REFIID riid, LPVOID *ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    IUnknown *unk = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        AttributeItem *item = Find(key);
        if (!item) return MF_E_ATTRIBUTENOTFOUND;
        if (item->value.vt != VT_UNKNOWN) return MF_E_INVALIDTYPE;
        unk = item->value.punkVal;
        // An item holding a null interface is found but yields no interface.
        if (!unk) return E_NOINTERFACE;
        // The extra reference keeps the object alive after the lock is released, until the query
        // finishes.
        unk->AddRef();
    }
    // Query outside the lock: the object may call back into this store.
    HRESULT hr = unk->QueryInterface(riid, ppv);
    unk->Release();
    return hr;
}

HRESULT AttributeStore::SetItem(REFGUID key, REFPROPVARIANT value)
{
    // Rejects unsupported types and null GUID or string pointers, which the getters and
    // PropVariantEqual would otherwise dereference.
    if (!IsAttributeVarType(value.vt)) return MF_E_INVALIDTYPE;
    if (value.vt == VT_CLSID && !value.puuid) return E_INVALIDARG;
    if (value.vt == VT_LPWSTR && !value.pwszVal) return E_INVALIDARG;
    return Put(key, value);
}

HRESULT AttributeStore::DeleteItem(REFGUID key)
{
    PROPVARIANT old;
    PropVariantInit(&old);
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        for (auto it = m_items.begin(); it != m_items.end(); ++it) {
            if (IsEqualGUID(it->key, key)) {
                // Assigning the value out moves ownership out of the list, so erase leaves nothing
                // to free inside the lock. Later items shift down one index.
                old = it->value;
                m_items.erase(it);
                break;
            }
        }
    }
    // Released outside the lock: an interface value may run code on release.
    PropVariantClear(&old);
    // An absent key is not an error.
    return S_OK;
}

HRESULT AttributeStore::DeleteAllItems()
{
    std::vector<AttributeItem> old;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        // Swapping empties the store under the lock and moves all values out to be cleared
        // afterwards.
        old.swap(m_items);
    }
    FreeItems(&old);
    return S_OK;
}

template <class Assign> HRESULT AttributeStore::SetNumber(REFGUID key, VARTYPE vt, Assign assign)
{
    {
        // Fast path: replace in place.
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        // Same key and same type: only the number changes, with no copy or allocation.
        if (AttributeItem *item = Find(key); item && item->value.vt == vt) {
            assign(item->value);
            return S_OK;
        }
    }
    // Absent key or different type: build a fresh value and let Put look the key up again under
    // the lock, since another thread may have changed it in between.
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = vt;
    assign(v);
    return Put(key, v);
}

HRESULT AttributeStore::SetUINT32(REFGUID key, UINT32 value)
{
    return SetNumber(key, VT_UI4, [value](PROPVARIANT &v) { v.ulVal = value; });
}

HRESULT AttributeStore::SetUINT64(REFGUID key, UINT64 value)
{
    return SetNumber(key, VT_UI8, [value](PROPVARIANT &v) { v.uhVal.QuadPart = value; });
}

HRESULT AttributeStore::SetDouble(REFGUID key, double value)
{
    // Doubles always go through Put; there is no in-place path for them.
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = value;
    return Put(key, v);
}

HRESULT AttributeStore::SetGUID(REFGUID key, REFGUID value)
{
    GUID copy = value;
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_CLSID;
    // puuid points at a local GUID, and Put's deep copy takes its own GUID before this function
    // returns.
    v.puuid = &copy;
    return Put(key, v);
}

HRESULT AttributeStore::SetString(REFGUID key, LPCWSTR value)
{
    if (!value) return E_POINTER;
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_LPWSTR;
    // The cast only lets the value pass through Put, which copies the string and never writes to
    // it.
    v.pwszVal = const_cast<LPWSTR>(value);
    return Put(key, v);
}

HRESULT AttributeStore::SetBlob(REFGUID key, const UINT8 *buffer, UINT32 cb)
{
    // A null buffer is allowed only for an empty blob.
    if (!buffer && cb) return E_POINTER;
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_VECTOR | VT_UI1;
    v.caub.cElems = cb;
    v.caub.pElems = const_cast<UINT8 *>(buffer);
    return Put(key, v);
}

HRESULT AttributeStore::SetUnknown(REFGUID key, IUnknown *value)
{
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_UNKNOWN;
    // Put's copy adds a reference, so the store holds its own while the caller keeps theirs. A
    // null value is stored as an interface item with no object.
    v.punkVal = value;
    return Put(key, v);
}

HRESULT AttributeStore::LockStore()
{
    // Must be paired with UnlockStore on the same thread. The mutex is recursive, so the store's
    // own methods still work on that thread while it is held.
    m_lock.lock();
    return S_OK;
}

HRESULT AttributeStore::UnlockStore()
{
    m_lock.unlock();
    return S_OK;
}

HRESULT AttributeStore::GetCount(UINT32 *count)
{
    if (!count) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    *count = static_cast<UINT32>(m_items.size());
    return S_OK;
}

HRESULT AttributeStore::GetItemByIndex(UINT32 index, GUID *key, PROPVARIANT *value)
{
    if (!key) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Indexes follow insertion order, since replacements keep their position and deletions shift
    // later items down.
    if (index >= m_items.size()) return E_INVALIDARG;
    *key = m_items[index].key;
    // A null value reads only the key.
    if (!value) return S_OK;
    return PropVariantCopy(value, &m_items[index].value);
}

HRESULT AttributeStore::CopyAllItems(IMFAttributes *dest)
{
    if (!dest) return E_POINTER;
    std::vector<AttributeItem> items;
    // Snapshot releases this store's lock before the destination is locked, so two stores copying
    // into each other cannot deadlock.
    HRESULT hr = Snapshot(&items);
    if (FAILED(hr)) return hr;
    // The destination's own items go first, as on Windows.
    dest->LockStore();
    hr = dest->DeleteAllItems();
    // Stops at the first failed SetItem, leaving the destination with the items copied so far.
    for (size_t i = 0; SUCCEEDED(hr) && i < items.size(); ++i)
        hr = dest->SetItem(items[i].key, items[i].value);
    dest->UnlockStore();
    FreeItems(&items);
    return hr;
}

namespace
{

// Concrete IMFAttributes object; all of its behaviour comes from AttributesImpl.
class CMFAttributes final : public AttributesImpl<RuntimeClass<IMFAttributes>>
{
  public:
};

} // namespace
} // namespace mfimpl

// cInitialSize is ignored, since the store grows on demand.
HRESULT MFCreateAttributes(IMFAttributes **ppMFAttributes, UINT32 /*cInitialSize*/)
{
    if (!ppMFAttributes) return E_POINTER;
    *ppMFAttributes = new (std::nothrow) mfimpl::CMFAttributes();
    return *ppMFAttributes ? S_OK : E_OUTOFMEMORY;
}
