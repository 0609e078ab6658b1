/*
 * Helpers around one decoder transform: reading and setting its modes, putting its work on the
 * host's queues, choosing an output type and stopping it. They keep no state, and each works only
 * through the decoder passed in. None of them checks its pointers for null.
 */
#include "processing/decodersetup.h"

#include <mfapi.h>
#include <mferror.h>
#include <wrl/client.h>

#include "runtime/logging.h"

using Microsoft::WRL::ComPtr;

namespace
{
// {9C27891A-ED7A-40E1-88E8-B22727A024EE}
const GUID kLowLatencyKey = {0x9c27891a, 0xed7a, 0x40e1, {0x88, 0xe8, 0xb2, 0x27, 0x27, 0xa0, 0x24, 0xee}};
} // namespace

HRESULT ReadDecoderFlags(IMFTransform *pDecoder, REFGUID inputSubtype, UINT32 *pbAsync, UINT32 *pbD3DAware)
{
    *pbAsync = 0;
    *pbD3DAware = 0;
    ComPtr<IMFAttributes> attributes;
    // A decoder without attributes counts as synchronous and not Direct3D-aware, with both flags 0
    // and no failure.
    if (FAILED(pDecoder->GetAttributes(attributes.GetAddressOf())) || !attributes) return S_OK;
    *pbAsync = MFGetAttributeUINT32(attributes.Get(), MF_TRANSFORM_ASYNC, 0);
    if (*pbAsync) {
        // An asynchronous transform refuses work until it is unlocked. A failed unlock is returned
        // after the async flag is already written.
        HRESULT hr = attributes->SetUINT32(MF_TRANSFORM_ASYNC_UNLOCK, 1);
        if (FAILED(hr)) return hr;
    }
    UINT32 aware = MFGetAttributeUINT32(attributes.Get(), MF_SA_D3D11_AWARE, 0);
    // Either attribute being non-zero gives 1.
    if (!aware) aware = MFGetAttributeUINT32(attributes.Get(), MF_SA_D3D_AWARE, 0);
    *pbD3DAware = aware ? 1 : 0;
    if (IsEqualGUID(inputSubtype, MFVideoFormat_H264)) return attributes->SetUINT32(kLowLatencyKey, 1);
    return S_OK;
}

void RegisterDecoderThreads(IMFTransform *pDecoder, DWORD workQueue, DWORD serialWorkQueue)
{
    DWORD task = 0;
    MFGetWorkQueueMMCSSTaskId(workQueue, &task);
    ComPtr<IMFRealTimeClientEx> clientEx;
    ComPtr<IMFRealTimeClient> client;
    // The extended interface is preferred. A decoder with neither interface is left as it is, and
    // a failed task lookup still passes task 0.
    if (SUCCEEDED(pDecoder->QueryInterface(IID_PPV_ARGS(clientEx.GetAddressOf())))) {
        clientEx->SetWorkQueueEx(serialWorkQueue, 0);
        clientEx->RegisterThreadsEx(&task, L"Capture", 0);
    } else if (SUCCEEDED(pDecoder->QueryInterface(IID_PPV_ARGS(client.GetAddressOf())))) {
        client->SetWorkQueue(serialWorkQueue);
        client->RegisterThreads(task, L"Capture");
    }
}

HRESULT FindDecoderOutputType(IMFTransform *pDecoder, DWORD outputStreamId, IMFMediaType *pWanted,
                              IMFMediaType **ppFound)
{
    *ppFound = nullptr;
    GUID major = GUID_NULL, subtype = GUID_NULL;
    HRESULT hr = pWanted->GetGUID(MF_MT_MAJOR_TYPE, &major);
    if (SUCCEEDED(hr)) hr = pWanted->GetGUID(MF_MT_SUBTYPE, &subtype);
    if (FAILED(hr)) return hr;
    // Only the major type and subtype are compared, and the decoder's own offered type is
    // returned. An offered type missing either GUID is skipped.
    for (DWORD i = 0;; ++i) {
        ComPtr<IMFMediaType> offered;
        hr = pDecoder->GetOutputAvailableType(outputStreamId, i, offered.GetAddressOf());
        if (hr == MF_E_NO_MORE_TYPES) return MF_E_INVALIDMEDIATYPE;
        if (FAILED(hr)) {
            LOG_FAILED(hr);
            return hr;
        }
        GUID offeredMajor = GUID_NULL, offeredSubtype = GUID_NULL;
        if (SUCCEEDED(offered->GetGUID(MF_MT_MAJOR_TYPE, &offeredMajor)) &&
            SUCCEEDED(offered->GetGUID(MF_MT_SUBTYPE, &offeredSubtype)) && offeredMajor == major &&
            offeredSubtype == subtype) {
            *ppFound = offered.Detach();
            return S_OK;
        }
    }
}

HRESULT StopDecoder(IMFTransform *pDecoder, DWORD inputStreamId, bool stopAtFailure)
{
    // Without stopAtFailure every step runs and S_OK comes back even if all of them fail. With it,
    // the first failure is returned and the later steps, shutdown included, are skipped.
    HRESULT hr = pDecoder->ProcessMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM, inputStreamId);
    if (FAILED(hr) && stopAtFailure) return hr;
    HRESULT next = pDecoder->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0);
    if (FAILED(next) && stopAtFailure) return next;
    next = pDecoder->ProcessMessage(MFT_MESSAGE_NOTIFY_END_STREAMING, 0);
    if (FAILED(next) && stopAtFailure) return next;
    ComPtr<IMFShutdown> shutdown;
    if (SUCCEEDED(pDecoder->QueryInterface(IID_PPV_ARGS(shutdown.GetAddressOf())))) shutdown->Shutdown();
    return S_OK;
}
