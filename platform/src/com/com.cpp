/*
 * Provides the COM task allocator over malloc and free, GUID text conversion in the braced
 * 8-4-4-4-12 form, and COM initialization calls that only answer S_OK. A zero size is turned into
 * one byte, so an empty request still gets its own block. CLSIDFromString accepts exactly 38
 * characters in that shape and turns a null string into GUID_NULL.
 */
#include <cstdlib>
#include <cwctype>

#include <objbase.h>

LPVOID CoTaskMemAlloc(SIZE_T size)
{
    return std::malloc(size ? size : 1);
}
LPVOID CoTaskMemRealloc(LPVOID p, SIZE_T size)
{
    return std::realloc(p, size ? size : 1);
}
void CoTaskMemFree(LPVOID p)
{
    std::free(p);
}

int StringFromGUID2(REFGUID g, LPOLESTR buffer, int cchMax)
{
    // 38 visible characters of the braced form plus the terminator.
    constexpr int kChars = 39;
    if (!buffer || cchMax < kChars) return 0;
    swprintf(buffer, size_t(cchMax), L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
             g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return kChars;
}

HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR *text)
{
    if (!text) return E_INVALIDARG;
    *text = static_cast<LPOLESTR>(CoTaskMemAlloc(39 * sizeof(OLECHAR)));
    if (!*text) return E_OUTOFMEMORY;
    StringFromGUID2(clsid, *text, 39);
    return S_OK;
}

HRESULT StringFromIID(REFIID iid, LPOLESTR *text)
{
    return StringFromCLSID(iid, text);
}

HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid)
{
    if (!clsid) return E_INVALIDARG;
    if (!text) {
        *clsid = GUID_NULL;
        return S_OK;
    }
    // Exactly "{8-4-4-4-12}" in hex digits.
    static const char kShape[] = "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
    uint8_t nibbles[32];
    int n = 0;
    for (int i = 0; i < 38; ++i) {
        wchar_t c = text[i];
        // A terminator before position 38 means the text is too short; checking it first stops
        // reads past its end.
        if (c == 0) return CO_E_CLASSSTRING;
        if (kShape[i] == 'x') {
            int v = (c >= L'0' && c <= L'9')   ? c - L'0'
                    : (c >= L'a' && c <= L'f') ? c - L'a' + 10
                    : (c >= L'A' && c <= L'F') ? c - L'A' + 10
                                               : -1;
            if (v < 0) return CO_E_CLASSSTRING;
            nibbles[n++] = uint8_t(v);
        } else if (c != wchar_t(kShape[i])) {
            return CO_E_CLASSSTRING;
        }
    }
    // Anything after the closing brace makes the text invalid.
    if (text[38] != 0) return CO_E_CLASSSTRING;
    auto take = [&](int from, int count) {
        uint64_t v = 0;
        for (int i = 0; i < count; ++i)
            v = (v << 4) | nibbles[from + i];
        return v;
    };
    // The 32 digits split as 8, 4 and 4, then Data4 takes the last 16 two at a time.
    clsid->Data1 = uint32_t(take(0, 8));
    clsid->Data2 = uint16_t(take(8, 4));
    clsid->Data3 = uint16_t(take(12, 4));
    for (int i = 0; i < 8; ++i)
        clsid->Data4[i] = uint8_t(take(16 + 2 * i, 2));
    return S_OK;
}

HRESULT IIDFromString(LPCOLESTR text, LPIID iid)
{
    HRESULT hr = CLSIDFromString(text, iid);
    // A badly shaped string is reported as E_INVALIDARG here instead of CO_E_CLASSSTRING.
    return hr == CO_E_CLASSSTRING ? E_INVALIDARG : hr;
}

HRESULT CoInitializeEx(LPVOID, DWORD)
{
    return S_OK;
}
HRESULT CoInitialize(LPVOID)
{
    return S_OK;
}
void CoUninitialize() {}
