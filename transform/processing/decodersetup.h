// Set-up steps shared by the decoder tee and the MJPEG decoder wrapper.
#pragma once

#include <mfidl.h>
#include <mftransform.h>
#include <windows.h>

// The decoder's asynchronous and Direct3D-aware flags; an asynchronous decoder is unlocked and
// an H.264 decoder switched to low latency.
HRESULT ReadDecoderFlags(IMFTransform *pDecoder, REFGUID inputSubtype, UINT32 *pbAsync, UINT32 *pbD3DAware);
// Registers the decoder's threads for "Capture" on the serial queue; results are ignored.
void RegisterDecoderThreads(IMFTransform *pDecoder, DWORD workQueue, DWORD serialWorkQueue);
// The first output type the decoder offers with the major type and subtype of `pWanted`;
// MF_E_INVALIDMEDIATYPE when none. An enumeration failure other than the end is returned.
HRESULT FindDecoderOutputType(IMFTransform *pDecoder, DWORD outputStreamId, IMFMediaType *pWanted,
                              IMFMediaType **ppFound);
// Sends the end-of-stream, flush and end-streaming messages and shuts the decoder down.
HRESULT StopDecoder(IMFTransform *pDecoder, DWORD inputStreamId, bool stopAtFailure);
