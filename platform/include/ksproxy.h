// IKsControl: property, method and event requests to a kernel-streaming object.
#pragma once

#include "ks.h"
#include "unknwn.h"

DEFINE_GUID(IID_IKsControl, 0x28F54685, 0x06FD, 0x11D2, 0xB2, 0x7A, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96);

// Each call takes a request structure and its length in bytes (for example a KSP_NODE with
// sizeof(KSP_NODE)) plus a data buffer and its length. BytesReturned reports how many bytes came
// back.
struct IKsControl : public IUnknown {
    STDMETHOD(KsProperty)
    (PKSPROPERTY Property, ULONG PropertyLength, LPVOID PropertyData, ULONG DataLength, ULONG *BytesReturned) PURE;
    STDMETHOD(KsMethod)
    (PKSMETHOD Method, ULONG MethodLength, LPVOID MethodData, ULONG DataLength, ULONG *BytesReturned) PURE;
    STDMETHOD(KsEvent)
    (PKSEVENT Event, ULONG EventLength, LPVOID EventData, ULONG DataLength, ULONG *BytesReturned) PURE;
};
// The binding lets __uuidof(IKsControl) resolve when a caller queries an object for this
// interface.
CAMLUMEN_UUIDOF(IKsControl, IID_IKsControl);
