// In-place format conversion of a frame sample from one media type to another: same-size
// changes through the converter table, size changes through the picture-scaling service, and
// the widening of a one-byte-per-pixel YUY2 frame. MJPG frames keep the restart bookkeeping.
#pragma once

#include <mfidl.h>
#include <windows.h>

#include "runtime/formatconverters.h"
#include "pins/jpegmarkers.h"
#include "processing/formatconversion.h"

class CFrameBufferPool;

struct CConvertContext {
    CPinJpegRestart *pPin = nullptr;
    CDeviceJpegRestart *pDevice = nullptr;
    uint32_t privacyPictureKind = 0;
    // Hardware decoding serves this pin and its decoder wrapper has made its decoder.
    bool hwDecoderReady = false;
    // When set, the converted frame lands in a pooled buffer that replaces the sample's buffer
    // (no copy back); otherwise it is copied back over the sample's own buffer.
    CFrameBufferPool *pPool = nullptr;
};

// S_OK converted or nothing to change; S_FALSE nothing could be done (unknown code, buffer out of
// reach); E_FAIL the conversion failed or no converter exists. The sample's bytes and length are
// unchanged unless S_OK reports a conversion.
HRESULT ConvertSampleFormat(IMFSample *pSample, IMFMediaType *pSourceType, IMFMediaType *pDestinationType,
                            CConvertContext &context);
