// Shared set-up for the wrappers around the system video processor and colour converter, so both
// negotiate their types the same way.
#pragma once

#include <mfidl.h>
#include <mftransform.h>
#include <windows.h>
#include <wrl/client.h>

struct SystemTransformSetup {
    Microsoft::WRL::ComPtr<IMFTransform> transform;
    Microsoft::WRL::ComPtr<IMFMediaType> input, output; // the types set on it
    DWORD inputBytes = 0, outputBytes = 0;              // its stream buffer sizes
};

// Creates `clsid`, takes the first type it offers of each subtype, gives both the frame size and
// sets them. On failure `setup` is left empty.
HRESULT SetUpSystemTransform(REFCLSID clsid, REFGUID inputSubtype, REFGUID outputSubtype, UINT32 width, UINT32 height,
                             SystemTransformSetup *setup);
