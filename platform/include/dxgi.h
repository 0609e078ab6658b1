// DXGI: the device's adapter and its description, and the formats the transform names.
#pragma once

#include "unknwn.h"

#ifndef CAMLUMEN_LUID_DEFINED
#define CAMLUMEN_LUID_DEFINED
// The CAMLUMEN_LUID_DEFINED guard lets every header that defines LUID under the same guard share
// one definition. LowPart and HighPart together form one 64-bit identifier.
typedef struct _LUID {
    DWORD LowPart;
    LONG HighPart;
} LUID, *PLUID;
#endif

// The enumerators are not in ascending order (R8G8B8A8_UNORM is 28, below R16_UNORM at 56).
// Compare formats for equality only, never by declaration order.
typedef enum DXGI_FORMAT {
    DXGI_FORMAT_UNKNOWN = 0,
    DXGI_FORMAT_R16_UNORM = 56,
    DXGI_FORMAT_R8_UNORM = 61,
    DXGI_FORMAT_R8G8B8A8_UNORM = 28,
    DXGI_FORMAT_B8G8R8A8_UNORM = 87,
    DXGI_FORMAT_B8G8R8X8_UNORM = 88,
    DXGI_FORMAT_AYUV = 100,
    DXGI_FORMAT_Y410 = 101,
    DXGI_FORMAT_Y416 = 102,
    DXGI_FORMAT_NV12 = 103,
    DXGI_FORMAT_P010 = 104,
    DXGI_FORMAT_P016 = 105,
    DXGI_FORMAT_420_OPAQUE = 106,
    DXGI_FORMAT_YUY2 = 107,
    DXGI_FORMAT_Y210 = 108,
    DXGI_FORMAT_Y216 = 109,
    DXGI_FORMAT_NV11 = 110,
    DXGI_FORMAT_AI44 = 111,
    DXGI_FORMAT_IA44 = 112,
    DXGI_FORMAT_P8 = 113,
    DXGI_FORMAT_A8P8 = 114,
} DXGI_FORMAT;

// Description is a fixed 128-WCHAR array. The memory fields are SIZE_T byte counts. AdapterLuid
// identifies the adapter with the LUID above.
typedef struct DXGI_ADAPTER_DESC {
    WCHAR Description[128];
    UINT VendorId;
    UINT DeviceId;
    UINT SubSysId;
    UINT Revision;
    SIZE_T DedicatedVideoMemory;
    SIZE_T DedicatedSystemMemory;
    SIZE_T SharedSystemMemory;
    LUID AdapterLuid;
} DXGI_ADAPTER_DESC;

DEFINE_GUID(IID_IDXGIAdapter, 0x2411e7e1, 0x12ac, 0x4ccf, 0xbd, 0x14, 0x97, 0x98, 0xe8, 0x53, 0x4d, 0xc0);
DEFINE_GUID(IID_IDXGIDevice, 0x54ec77fa, 0x1377, 0x44e6, 0x8c, 0x32, 0x88, 0xfd, 0x5f, 0x44, 0xc8, 0x4c);

// Only the operations the transform uses.
struct IDXGIAdapter : public IUnknown {
    // Fills a DXGI_ADAPTER_DESC that the caller owns.
    STDMETHOD(GetDesc)(DXGI_ADAPTER_DESC *pDesc) PURE;
};
// This binding makes __uuidof(IDXGIAdapter) yield IID_IDXGIAdapter, which QueryInterface callers
// need.
CAMLUMEN_UUIDOF(IDXGIAdapter, IID_IDXGIAdapter);

struct IDXGIDevice : public IUnknown {
    // Hands back the device's adapter through an out pointer. Under COM rules the caller releases
    // it.
    STDMETHOD(GetAdapter)(IDXGIAdapter **pAdapter) PURE;
};
CAMLUMEN_UUIDOF(IDXGIDevice, IID_IDXGIDevice);
