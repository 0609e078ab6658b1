/*
 * Clears and deep-copies PROPVARIANTs. Strings, CLSIDs, blobs and byte vectors own CoTaskMem
 * allocations, and VT_UNKNOWN owns one interface reference. PropVariantCopy builds the copy in a
 * local, so dst is written only when every allocation succeeded. Any other type is copied bitwise
 * and has nothing freed on clear.
 */
#include <cstring>
#include <cwchar>

#include <propidl.h>

HRESULT PropVariantClear(PROPVARIANT *pv)
{
    if (!pv) return S_OK;
    switch (pv->vt) {
    case VT_LPWSTR:
        CoTaskMemFree(pv->pwszVal);
        break;
    case VT_LPSTR:
        CoTaskMemFree(pv->pszVal);
        break;
    case VT_CLSID:
        CoTaskMemFree(pv->puuid);
        break;
    case VT_BLOB:
        CoTaskMemFree(pv->blob.pBlobData);
        break;
    case VT_VECTOR | VT_UI1:
        CoTaskMemFree(pv->caub.pElems);
        break;
    case VT_UNKNOWN:
        if (pv->punkVal) pv->punkVal->Release();
        break;
    default:
        break;
    }
    // The variant is reset to VT_EMPTY, so clearing it again frees nothing.
    PropVariantInit(pv);
    return S_OK;
}

namespace
{

// A CoTaskMem copy of `count` items; none allocated for none.
template <class T> HRESULT CopyItems(const T *src, size_t count, T **dst)
{
    if (count == 0) {
        *dst = nullptr;
        return S_OK;
    }
    *dst = static_cast<T *>(CoTaskMemAlloc(count * sizeof(T)));
    if (!*dst) return E_OUTOFMEMORY;
    std::memcpy(*dst, src, count * sizeof(T));
    return S_OK;
}

} // namespace

// dst's previous contents are overwritten without being cleared, so a dst that owns memory must be
// cleared by the caller first.
HRESULT PropVariantCopy(PROPVARIANT *dst, const PROPVARIANT *src)
{
    if (!dst || !src) return E_INVALIDARG;
    PROPVARIANT out = *src;
    HRESULT hr = S_OK;
    switch (src->vt) {
    case VT_LPWSTR:
        // The +1 copies the terminator too.
        if (src->pwszVal) hr = CopyItems(src->pwszVal, std::wcslen(src->pwszVal) + 1, &out.pwszVal);
        break;
    case VT_LPSTR:
        if (src->pszVal) hr = CopyItems(src->pszVal, std::strlen(src->pszVal) + 1, &out.pszVal);
        break;
    case VT_CLSID:
        if (src->puuid) hr = CopyItems(src->puuid, 1, &out.puuid);
        break;
    case VT_BLOB:
        // A zero-length blob or vector gets a null pointer rather than an allocation.
        hr = CopyItems(src->blob.pBlobData, src->blob.cbSize, &out.blob.pBlobData);
        break;
    case VT_VECTOR | VT_UI1:
        hr = CopyItems(src->caub.pElems, src->caub.cElems, &out.caub.pElems);
        break;
    case VT_UNKNOWN:
        if (src->punkVal) src->punkVal->AddRef();
        break;
    default:
        break;
    }
    if (FAILED(hr)) return hr;
    *dst = out;
    return S_OK;
}
