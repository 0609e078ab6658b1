/*
 * Creates a system Media Foundation transform, negotiates its single input and output stream, and
 * hands the result to a wrapper's members. SetUpSystemTransform packs the frame size and calls
 * SetUp. SetUp sets the input type before the output type, giving each the first offered type of
 * the wanted subtype stamped with the frame size, then reads both stream buffer sizes. A failed or
 * throwing set-up leaves the caller's record empty. Adopt moves a good record into
 * SystemTransformMembers, and ReleaseTransform drops the pointers but keeps the sizes.
 */
#include "processing/systransform.h"

#include <new>

#include <mfapi.h>
#include <objbase.h>

#include "runtime/logging.h"

using Microsoft::WRL::ComPtr;

namespace
{
// The first type of the subtype the transform offers on one side.
HRESULT FirstTypeOf(IMFTransform *transform, bool input, REFGUID subtype, IMFMediaType **ppType)
{
    // Enumeration runs from index 0 until the transform refuses an index, and that refusal is
    // returned, so a subtype that is never offered ends as a failure rather than an empty type.
    for (DWORD i = 0;; ++i) {
        ComPtr<IMFMediaType> type;
        HRESULT hr = input ? transform->GetInputAvailableType(0, i, type.GetAddressOf())
                           : transform->GetOutputAvailableType(0, i, type.GetAddressOf());
        if (FAILED(hr)) return hr;
        GUID offered = GUID_NULL;
        if (SUCCEEDED(type->GetGUID(MF_MT_SUBTYPE, &offered)) && offered == subtype) {
            *ppType = type.Detach();
            return S_OK;
        }
    }
}

HRESULT SetUp(REFCLSID clsid, REFGUID inputSubtype, REFGUID outputSubtype, UINT64 frameSize, SystemTransformSetup *s)
{
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IMFTransform,
                                  reinterpret_cast<void **>(s->transform.ReleaseAndGetAddressOf()));
    if (SUCCEEDED(hr)) hr = FirstTypeOf(s->transform.Get(), true, inputSubtype, s->input.ReleaseAndGetAddressOf());
    if (SUCCEEDED(hr)) {
        LOG_PREFIXED("Input format supported");
        hr = s->input->SetUINT64(MF_MT_FRAME_SIZE, frameSize);
    }
    // The input type is set before the output types are enumerated, because a transform may offer
    // its outputs only once the input is known.
    if (SUCCEEDED(hr)) hr = s->transform->SetInputType(0, s->input.Get(), 0);
    if (SUCCEEDED(hr)) hr = FirstTypeOf(s->transform.Get(), false, outputSubtype, s->output.ReleaseAndGetAddressOf());
    if (SUCCEEDED(hr)) {
        LOG_PREFIXED("Output format supported");
        hr = s->output->SetUINT64(MF_MT_FRAME_SIZE, frameSize);
    }
    if (SUCCEEDED(hr)) hr = s->transform->SetOutputType(0, s->output.Get(), 0);
    MFT_INPUT_STREAM_INFO inInfo{};
    MFT_OUTPUT_STREAM_INFO outInfo{};
    if (SUCCEEDED(hr)) hr = s->transform->GetInputStreamInfo(0, &inInfo);
    if (SUCCEEDED(hr)) hr = s->transform->GetOutputStreamInfo(0, &outInfo);
    if (SUCCEEDED(hr)) {
        s->inputBytes = inInfo.cbSize;
        s->outputBytes = outInfo.cbSize;
        LOG_PREFIXED("m_cbInBufSize=%d, m_cbOutBufsize=%d", int(inInfo.cbSize), int(outInfo.cbSize));
    }
    return hr;
}
} // namespace

HRESULT SetUpSystemTransform(REFCLSID clsid, REFGUID inputSubtype, REFGUID outputSubtype, UINT32 width, UINT32 height,
                             SystemTransformSetup *setup)
{
    if (!setup) return E_POINTER;
    HRESULT hr = S_OK;
    try {
        // The frame size goes into one 64-bit value with the width in the high half, so 1920 x
        // 1080 becomes (1920 << 32) | 1080.
        hr = SetUp(clsid, inputSubtype, outputSubtype, (UINT64(width) << 32) | height, setup);
    } catch (const std::bad_alloc &) {
        hr = E_OUTOFMEMORY;
    }
    if (FAILED(hr)) *setup = SystemTransformSetup{};
    return hr;
}

void SystemTransformMembers::Adopt(SystemTransformSetup &&setup, UINT32 width, UINT32 height)
{
    m_pVPMFT = std::move(setup.transform);
    m_spInputType = std::move(setup.input);
    m_spOutputType = std::move(setup.output);
    m_cbInBufSize = setup.inputBytes;
    m_cbOutBufsize = setup.outputBytes;
    m_uWidth = width;
    m_uHeight = height;
}

void SystemTransformMembers::ReleaseTransform()
{
    m_pVPMFT.Reset();
    m_spInputType.Reset();
    m_spOutputType.Reset();
}
