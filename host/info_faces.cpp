// camhost info, continued: which interfaces the transform answers and what its attribute store
// holds.
#include <cstdio>
#include <string>

#include <ksproxy.h>
#include <mfapi.h>
#include <mfidl.h>
#include <mftransform.h>

#include "commands.h"

namespace
{

std::string GuidText(REFGUID guid)
{
    // StringFromGUID2 writes the 38-character braced form plus its terminator, so 40 is room
    // enough; the wide characters are copied into chars one by one.
    WCHAR wide[40] = {};
    StringFromGUID2(guid, wide, 40);
    return std::string(wide, wide + 38);
}

std::string KeyName(REFGUID key)
{
    static const struct {
        const GUID *key;
        const char *name;
    } kNames[] = {
        {&MF_TRANSFORM_ASYNC, "MF_TRANSFORM_ASYNC"},
        {&MFT_SUPPORT_DYNAMIC_FORMAT_CHANGE, "MFT_SUPPORT_DYNAMIC_FORMAT_CHANGE"},
        {&MF_SA_D3D_AWARE, "MF_SA_D3D_AWARE"},
        {&MFT_ENUM_HARDWARE_URL_Attribute, "MFT_ENUM_HARDWARE_URL_Attribute"},
    };
    for (const auto &n : kNames)
        if (IsEqualGUID(*n.key, key)) return n.name;
    // A key not in the table is shown as its GUID text.
    return GuidText(key);
}

std::string ValueText(const PROPVARIANT &v)
{
    char text[64];
    switch (v.vt) {
    case VT_UI4:
        std::snprintf(text, sizeof(text), "%u", v.ulVal);
        return text;
    case VT_UI8:
        std::snprintf(text, sizeof(text), "%llu", static_cast<unsigned long long>(v.uhVal.QuadPart));
        return text;
    case VT_R8:
        std::snprintf(text, sizeof(text), "%g", v.dblVal);
        return text;
    case VT_CLSID:
        return v.puuid ? GuidText(*v.puuid) : "";
    case VT_LPWSTR: {
        std::string out;
        // Characters from 0x80 up each become '?', so "café" shows as "caf?"; a null string shows
        // as two quotes.
        for (const WCHAR *p = v.pwszVal; p && *p; ++p)
            out += *p < 0x80 ? char(*p) : '?';
        return "\"" + out + "\"";
    }
    case VT_VECTOR | VT_UI1:
        return std::to_string(v.caub.cElems) + " bytes";
    case VT_UNKNOWN:
        return "object";
    default:
        return "?";
    }
}

} // namespace

bool PrintTransformFaces(IUnknown *transform)
{
    static const struct {
        const GUID *iid;
        const char *name;
    } kFaces[] = {
        {&IID_IMFDeviceTransform, "IMFDeviceTransform"},
        {&IID_IMFTransform, "IMFTransform"},
        {&IID_IMFShutdown, "IMFShutdown"},
        {&IID_IMFMediaEventGenerator, "IMFMediaEventGenerator"},
        {&IID_IMFRealTimeClientEx, "IMFRealTimeClientEx"},
        {&IID_IKsControl, "IKsControl"},
        {&IID_IMFSampleAllocatorControl, "IMFSampleAllocatorControl"},
    };
    bool ok = true;
    // Each interface is asked for on its own and its answer released at once; one missing
    // interface makes the result false but does not stop the list.
    for (const auto &face : kFaces) {
        IUnknown *p = nullptr;
        HRESULT hr = transform->QueryInterface(*face.iid, reinterpret_cast<void **>(&p));
        std::printf("%-48s %s\n", (std::string("interface ") + face.name).c_str(), SUCCEEDED(hr) ? "yes" : "no");
        ok &= SUCCEEDED(hr);
        if (p) p->Release();
    }
    IMFTransform *mft = nullptr;
    IMFAttributes *attributes = nullptr;
    HRESULT hr = transform->QueryInterface(IID_IMFTransform, reinterpret_cast<void **>(&mft));
    if (SUCCEEDED(hr)) hr = mft->GetAttributes(&attributes);
    // When IMFTransform is not answered, the hr printed is that of QueryInterface, and no
    // attribute is listed.
    if (FAILED(hr) || !attributes) {
        std::printf("%-48s hr = 0x%08X\n", "IMFTransform::GetAttributes", static_cast<unsigned>(hr));
        if (mft) mft->Release();
        return false;
    }
    UINT32 count = 0;
    attributes->GetCount(&count);
    std::printf("%-48s %u\n", "attributes", count);
    for (UINT32 i = 0; i < count; ++i) {
        GUID key;
        PROPVARIANT value;
        // Each value is set up before the call and cleared after printing, which frees any string
        // or buffer the store copied into it.
        PropVariantInit(&value);
        // A failing index ends the listing, and the items after it are not shown.
        if (FAILED(attributes->GetItemByIndex(i, &key, &value))) break;
        std::printf("  %s = %s\n", KeyName(key).c_str(), ValueText(value).c_str());
        PropVariantClear(&value);
    }
    attributes->Release();
    mft->Release();
    std::fflush(stdout);
    // Here the result tells only whether every interface was answered; the attribute values do not
    // change it.
    return ok;
}
