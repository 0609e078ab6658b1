// Shared set-up for the wrappers around the system video processor and colour converter, so both
// negotiate their types the same way.
#pragma once

#include <atomic>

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

// The system transform a wrapper drives and what its set-up negotiated. The wrapper's own lock
// guards the pointers; the sizes are atomic for readers outside it.
struct SystemTransformMembers {
    Microsoft::WRL::ComPtr<IMFTransform> m_pVPMFT;
    Microsoft::WRL::ComPtr<IMFMediaType> m_spInputType;
    Microsoft::WRL::ComPtr<IMFMediaType> m_spOutputType;
    std::atomic<UINT32> m_cbInBufSize{0};
    std::atomic<UINT32> m_cbOutBufsize{0};
    std::atomic<UINT32> m_uWidth{0};
    std::atomic<UINT32> m_uHeight{0};

    // Takes over a set-up that succeeded, for frames of width x height.
    void Adopt(SystemTransformSetup &&setup, UINT32 width, UINT32 height);
    // Lets the transform and its types go (the sizes stay for late readers).
    void ReleaseTransform();
};
