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
    PropVariantInit(pv);
    return S_OK;
}

HRESULT PropVariantCopy(PROPVARIANT *dst, const PROPVARIANT *src)
{
    if (!dst || !src) return E_INVALIDARG;
    PROPVARIANT out = *src;
    switch (src->vt) {
    case VT_LPWSTR:
        if (src->pwszVal) {
            size_t n = std::wcslen(src->pwszVal) + 1;
            out.pwszVal = static_cast<LPWSTR>(CoTaskMemAlloc(n * sizeof(WCHAR)));
            if (!out.pwszVal) return E_OUTOFMEMORY;
            std::wmemcpy(out.pwszVal, src->pwszVal, n);
        }
        break;
    case VT_LPSTR:
        if (src->pszVal) {
            size_t n = std::strlen(src->pszVal) + 1;
            out.pszVal = static_cast<LPSTR>(CoTaskMemAlloc(n));
            if (!out.pszVal) return E_OUTOFMEMORY;
            std::memcpy(out.pszVal, src->pszVal, n);
        }
        break;
    case VT_CLSID:
        if (src->puuid) {
            out.puuid = static_cast<CLSID *>(CoTaskMemAlloc(sizeof(CLSID)));
            if (!out.puuid) return E_OUTOFMEMORY;
            *out.puuid = *src->puuid;
        }
        break;
    case VT_BLOB:
        if (src->blob.cbSize) {
            out.blob.pBlobData = static_cast<BYTE *>(CoTaskMemAlloc(src->blob.cbSize));
            if (!out.blob.pBlobData) return E_OUTOFMEMORY;
            std::memcpy(out.blob.pBlobData, src->blob.pBlobData, src->blob.cbSize);
        } else {
            out.blob.pBlobData = nullptr;
        }
        break;
    case VT_VECTOR | VT_UI1:
        if (src->caub.cElems) {
            out.caub.pElems = static_cast<UCHAR *>(CoTaskMemAlloc(src->caub.cElems));
            if (!out.caub.pElems) return E_OUTOFMEMORY;
            std::memcpy(out.caub.pElems, src->caub.pElems, src->caub.cElems);
        } else {
            out.caub.pElems = nullptr;
        }
        break;
    case VT_UNKNOWN:
        if (src->punkVal) src->punkVal->AddRef();
        break;
    default:
        break;
    }
    *dst = out;
    return S_OK;
}
