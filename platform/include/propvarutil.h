// Small PROPVARIANT constructors and readers.
#pragma once

#include <cwchar>

#include "propidl.h"

// Each initializer zeroes the whole PROPVARIANT first, so the destination is overwritten without
// being cleared; a value that still owns a string, GUID or interface must go through
// PropVariantClear beforehand.
inline HRESULT InitPropVariantFromUInt32(ULONG v, PROPVARIANT *pv)
{
    PropVariantInit(pv);
    pv->vt = VT_UI4;
    pv->ulVal = v;
    return S_OK;
}
inline HRESULT InitPropVariantFromUInt64(ULONGLONG v, PROPVARIANT *pv)
{
    PropVariantInit(pv);
    pv->vt = VT_UI8;
    pv->uhVal.QuadPart = v;
    return S_OK;
}
inline HRESULT InitPropVariantFromDouble(DOUBLE v, PROPVARIANT *pv)
{
    PropVariantInit(pv);
    pv->vt = VT_R8;
    pv->dblVal = v;
    return S_OK;
}
inline HRESULT InitPropVariantFromCLSID(REFCLSID v, PROPVARIANT *pv)
{
    PropVariantInit(pv);
    // The GUID is copied into CoTaskMem storage that the PROPVARIANT then owns; vt is set only
    // after the allocation succeeds, so on E_OUTOFMEMORY the value is left VT_EMPTY.
    pv->puuid = static_cast<CLSID *>(CoTaskMemAlloc(sizeof(CLSID)));
    if (!pv->puuid) return E_OUTOFMEMORY;
    *pv->puuid = v;
    pv->vt = VT_CLSID;
    return S_OK;
}
inline HRESULT InitPropVariantFromString(PCWSTR v, PROPVARIANT *pv)
{
    PropVariantInit(pv);
    if (!v) return E_INVALIDARG;
    // The count includes the terminator, so L"ab" allocates and copies 3 WCHARs and the copy ends
    // in a null.
    size_t n = std::wcslen(v) + 1;
    pv->pwszVal = static_cast<LPWSTR>(CoTaskMemAlloc(n * sizeof(WCHAR)));
    if (!pv->pwszVal) return E_OUTOFMEMORY;
    std::wmemcpy(pv->pwszVal, v, n);
    pv->vt = VT_LPWSTR;
    return S_OK;
}
// Readers do no conversion: only an exact VT_UI4 (VT_UI8 in the next reader) is accepted, and *out
// is left untouched on a mismatch or a null out.
inline HRESULT PropVariantToUInt32(REFPROPVARIANT pv, ULONG *out)
{
    if (!out) return E_POINTER;
    if (pv.vt != VT_UI4) return DISP_E_TYPEMISMATCH;
    *out = pv.ulVal;
    return S_OK;
}
inline HRESULT PropVariantToUInt64(REFPROPVARIANT pv, ULONGLONG *out)
{
    if (!out) return E_POINTER;
    if (pv.vt != VT_UI8) return DISP_E_TYPEMISMATCH;
    *out = pv.uhVal.QuadPart;
    return S_OK;
}
