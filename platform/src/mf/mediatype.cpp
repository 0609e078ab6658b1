/*
 * Implements a media type as an attribute store taken from AttributesImpl and read through
 * m_attrs, plus the IMFMediaType queries. IsEqual compares a snapshot of this type with the other
 * type's items, read under that type's store lock, and sets one flag each for major type, subtype,
 * user data and the remaining attributes. Format data counts as equal when the smaller attribute
 * set appears with equal values in the larger one, after the keys named by IgnoredForFormatData
 * are dropped. Representations are built by MFCreateAMMediaTypeFromMFMediaType and released
 * through FreeRepresentation.
 */
#include <new>

#include <mfapi.h>

#include "attributes.h"
#include <wrl/implements.h>

namespace mfimpl
{

using Microsoft::WRL::ChainInterfaces;
using Microsoft::WRL::RuntimeClass;
namespace
{

// The keys IsEqual leaves out of the format-data comparison.
bool IgnoredForFormatData(REFGUID key)
{
    return key == MF_MT_USER_DATA || key == MF_MT_FRAME_RATE_RANGE_MIN || key == MF_MT_FRAME_RATE_RANGE_MAX;
}

void DropIgnored(std::vector<AttributeItem> *items)
{
    for (auto it = items->begin(); it != items->end();) {
        if (IgnoredForFormatData(it->key)) {
            // Erasing an item does not free its PROPVARIANT, so the value is cleared first.
            PropVariantClear(&it->value);
            it = items->erase(it);
        } else {
            ++it;
        }
    }
}

const AttributeItem *FindItem(const std::vector<AttributeItem> &items, REFGUID key)
{
    for (const auto &item : items) {
        if (IsEqualGUID(item.key, key)) return &item;
    }
    return nullptr;
}

// Every item of small must appear in big with an equal value. Keys found only in big are ignored,
// and an empty small always matches.
bool Contains(const std::vector<AttributeItem> &small, const std::vector<AttributeItem> &big)
{
    for (const auto &item : small) {
        const AttributeItem *o = FindItem(big, item.key);
        if (!o || !PropVariantEqual(item.value, o->value)) return false;
    }
    return true;
}

class CMFMediaType final : public AttributesImpl<RuntimeClass<ChainInterfaces<IMFMediaType, IMFAttributes>>>
{
  public:
    STDMETHODIMP GetMajorType(GUID *pguidMajorType) override
    {
        if (!pguidMajorType) return E_POINTER;
        return m_attrs.GetGUID(MF_MT_MAJOR_TYPE, pguidMajorType);
    }

    STDMETHODIMP IsCompressedFormat(BOOL *pfCompressed) override
    {
        if (!pfCompressed) return E_POINTER;
        UINT32 v = 0;
        if (SUCCEEDED(m_attrs.GetUINT32(MF_MT_COMPRESSED, &v))) {
            *pfCompressed = v != 0;
            return S_OK;
        }
        // Without the explicit flag, a type is uncompressed only when every sample stands alone.
        v = 0;
        // If the key is missing, v stays 0, so the type is reported as compressed.
        m_attrs.GetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, &v);
        *pfCompressed = v == 0;
        return S_OK;
    }

    STDMETHODIMP IsEqual(IMFMediaType *pIMediaType, DWORD *pdwFlags) override
    {
        if (!pIMediaType || !pdwFlags) return E_POINTER;
        *pdwFlags = 0;
        GUID ourMajor, theirMajor;
        // A missing major type on either side is an error, and *pdwFlags is left at 0.
        if (FAILED(m_attrs.GetGUID(MF_MT_MAJOR_TYPE, &ourMajor)) ||
            FAILED(pIMediaType->GetGUID(MF_MT_MAJOR_TYPE, &theirMajor)))
            return E_INVALIDARG;
        DWORD flags = 0;
        if (ourMajor == theirMajor) flags |= MF_MEDIATYPE_EQUAL_MAJOR_TYPES;
        // Same subtype, or neither type has one.
        GUID ourSub, theirSub;
        bool hasOurs = SUCCEEDED(m_attrs.GetGUID(MF_MT_SUBTYPE, &ourSub));
        bool hasTheirs = SUCCEEDED(pIMediaType->GetGUID(MF_MT_SUBTYPE, &theirSub));
        if ((!hasOurs && !hasTheirs) || (hasOurs && hasTheirs && ourSub == theirSub))
            flags |= MF_MEDIATYPE_EQUAL_FORMAT_TYPES;

        std::vector<AttributeItem> ours, theirs;
        HRESULT hr = m_attrs.Snapshot(&ours);
        if (SUCCEEDED(hr)) {
            // Their store is read under its own lock, ours is already copied.
            pIMediaType->LockStore();
            UINT32 count = 0;
            hr = pIMediaType->GetCount(&count);
            // Stops at the first failed read. Any items copied so far are freed below.
            for (UINT32 i = 0; SUCCEEDED(hr) && i < count; ++i) {
                AttributeItem item{};
                PropVariantInit(&item.value);
                hr = pIMediaType->GetItemByIndex(i, &item.key, &item.value);
                if (SUCCEEDED(hr)) theirs.push_back(item);
            }
            pIMediaType->UnlockStore();
        }
        if (SUCCEEDED(hr)) {
            const AttributeItem *ourUser = FindItem(ours, MF_MT_USER_DATA);
            const AttributeItem *theirUser = FindItem(theirs, MF_MT_USER_DATA);
            if ((!ourUser && !theirUser) ||
                (ourUser && theirUser && PropVariantEqual(ourUser->value, theirUser->value)))
                flags |= MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA;
            DropIgnored(&ours);
            DropIgnored(&theirs);
            // Checking the smaller set inside the larger one lets extra attributes on one side
            // pass. For example, ours {A, B} and theirs {A, B, C}, with equal A and B, gives equal
            // format data.
            bool data = ours.size() <= theirs.size() ? Contains(ours, theirs) : Contains(theirs, ours);
            if (data) flags |= MF_MEDIATYPE_EQUAL_FORMAT_DATA;
        }
        // Runs on every path, so both copies are freed even when reading the other store failed.
        AttributeStore::FreeItems(&ours);
        AttributeStore::FreeItems(&theirs);
        if (FAILED(hr)) return hr;
        *pdwFlags = flags;
        const DWORD all = MF_MEDIATYPE_EQUAL_MAJOR_TYPES | MF_MEDIATYPE_EQUAL_FORMAT_TYPES |
                          MF_MEDIATYPE_EQUAL_FORMAT_DATA | MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA;
        // S_FALSE means the types differ in at least one of the four respects, and the flags show
        // which ones.
        return flags == all ? S_OK : S_FALSE;
    }

    STDMETHODIMP GetRepresentation(GUID guidRepresentation, LPVOID *ppvRepresentation) override
    {
        if (!ppvRepresentation) return E_POINTER;
        *ppvRepresentation = nullptr;
        // Only these three representations are supported. Any other returns
        // MF_E_UNSUPPORTED_REPRESENTATION.
        if (guidRepresentation != AM_MEDIA_TYPE_REPRESENTATION && guidRepresentation != FORMAT_VideoInfo &&
            guidRepresentation != FORMAT_VideoInfo2)
            return MF_E_UNSUPPORTED_REPRESENTATION;
        AM_MEDIA_TYPE *am = nullptr;
        HRESULT hr = MFCreateAMMediaTypeFromMFMediaType(this, guidRepresentation, &am);
        if (SUCCEEDED(hr)) *ppvRepresentation = am;
        return hr;
    }

    STDMETHODIMP FreeRepresentation(GUID guidRepresentation, LPVOID pvRepresentation) override
    {
        if (guidRepresentation != AM_MEDIA_TYPE_REPRESENTATION && guidRepresentation != FORMAT_VideoInfo &&
            guidRepresentation != FORMAT_VideoInfo2)
            return MF_E_UNSUPPORTED_REPRESENTATION;
        auto *am = static_cast<AM_MEDIA_TYPE *>(pvRepresentation);
        if (am) {
            // Frees the format block, releases pUnk and then frees the structure itself. A null
            // pointer is accepted and does nothing.
            CoTaskMemFree(am->pbFormat);
            if (am->pUnk) am->pUnk->Release();
            CoTaskMemFree(am);
        }
        return S_OK;
    }
};

} // namespace
} // namespace mfimpl

HRESULT MFCreateMediaType(IMFMediaType **ppMFType)
{
    if (!ppMFType) return E_POINTER;
    *ppMFType = new (std::nothrow) mfimpl::CMFMediaType();
    return *ppMFType ? S_OK : E_OUTOFMEMORY;
}
