// The reshaping and decoding operations of the frame step: size adaptation and re-creation,
// buffer enlargement, format conversion, restart markers and the hardware decoder wrapper.
#include <mutex>

#include <ksmedia.h>

#include "core/ZdDMFT.h"
#include "customize/bioscustomization.h"
#include "processing/mjpegdecoder.h"
#include "pins/basepin.h"
#include "pins/framestep_hooks.h"
#include "pins/sampleconvert.h"
#include "pins/samplerecreate.h"
#include "pins/sizeadapt.h"

using Microsoft::WRL::ComPtr;

namespace
{

bool IsYuvCode(int32_t code)
{
    return code == FMT_YUY2 || code == FMT_NV12;
}

// The chain in front of the queue scales (a video-processor tee) or decodes (a decoder tee).
template <class T> bool QueueHeadIs(COutPin &pin)
{
    CPinQueue *queue = pin.Queue();
    return queue && dynamic_cast<T *>(queue->PeekHead()) != nullptr;
}

// A decoded frame must be what the pin was told: after an unannounced size change the wrapper's
// output type says another size, and such frames are dropped.
HRESULT CheckDecodedSize(COutPin &pin, const FrameContext &ctx)
{
    MftMjpgDecoder *decoder = pin.MjpegDecoder();
    ComPtr<IMFMediaType> type;
    if (!decoder || FAILED(decoder->GetOutputType(type.GetAddressOf()))) return S_OK;
    UINT32 w = 0, h = 0;
    MFGetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, &w, &h);
    return w == ctx.inWidth && h == ctx.inHeight ? S_OK : MF_E_INVALIDMEDIATYPE;
}

HRESULT AdaptDecodedFrame(COutPin &pin, CZdDMFT &t, FrameContext &ctx)
{
    HRESULT hr = CheckDecodedSize(pin, ctx);
    if (FAILED(hr)) return hr;
    const auto *flags = &t.m_biosCustomFlags;
    if (ctx.inWidth == 848 && ctx.inHeight == 480 && flags->disable848_480_Update2DBuffer) {
        LogPrint("Not Update 848x480 Sample By 2D Buffer\n");
        return S_OK;
    }
    FrameContext needs; // the processor question, asked before the step asks it
    FrameHook_ProcessorNeeds(pin, needs);
    CDecodedFrameParams params;
    params.pOutputType = ctx.outputType.Get();
    params.decodeToNV12 = t.m_deviceConfig.DecodeToNV12;
    params.alwaysUpdateBy2DBuffer = t.m_deviceConfig.AlwaysUpdateBy2DBuffer;
    params.needFullProcess = needs.needFullProcess;
    params.isIRCamera = t.m_bIsIRCamera != 0;
    params.pEnableFaceAE = &t.m_deviceConfig.EnableFaceAE;
    params.hSavePropertyKey = t.m_hSavePropertyKey;
    SampleSlot slot = ctx.sample;
    hr = UpdateSampleBy2DBuffer(slot, ctx.inWidth, ctx.inHeight, params);
    if (SUCCEEDED(hr) && slot.Get() != ctx.sample.Get()) {
        ctx.sample = slot;
        ctx.reCreated = true;
    }
    return hr;
}

} // namespace

HRESULT FrameHook_AdaptSize(COutPin &pin, FrameContext &ctx)
{
    CZdDMFT *t = pin.Transform();
    const bool sameSize = ctx.inWidth == ctx.outWidth && ctx.inHeight == ctx.outHeight;
    if (!t) return sameSize ? S_OK : E_NOTIMPL;
    if (ctx.hwRoad) return ctx.decoderFrame ? AdaptDecodedFrame(pin, *t, ctx) : S_OK;
    if (!IsYuvCode(ctx.outCode)) return sameSize || QueueHeadIs<CXvptee>(pin) ? S_OK : E_NOTIMPL;
    SampleSlot slot = ctx.sample;
    HRESULT hr = S_OK;
    if ((ctx.inWidth == 848 && ctx.inHeight == 480 && t->m_bMepSupported) || !t->m_bDXGIManager) {
        hr = RecreateSampleByMediaBuffer(slot, ctx.inWidth, ctx.inHeight, VideoFormatCode(ctx.inCode),
                                         &pin.ReshapeState().pool);
        if (FAILED(hr)) return hr;
    }
    // The chain's video processor scales what the step leaves at the input size.
    if (!sameSize && !QueueHeadIs<CXvptee>(pin)) {
        const DeviceConfig &config = t->m_deviceConfig;
        CSizeSwitches switches{config.ExpandTo1080p, config.Offer12MP, config.SuperResolution};
        CTestFrameSource source{pin.TestFrameReader(), &pin.ReshapeState().testFrameLock};
        hr = AdaptSampleSize(slot, ctx.inWidth, ctx.inHeight, ctx.outWidth, ctx.outHeight, VideoFormatCode(ctx.outCode),
                             switches, source, &pin.ReshapeState().pool);
        // No adaptation for this pair: the frame cannot take the output's size.
        if (hr == S_FALSE) hr = E_NOTIMPL;
    }
    if (FAILED(hr)) return hr;
    if (slot.Get() != ctx.sample.Get()) {
        ctx.sample = slot;
        ctx.reCreated = true;
    }
    return S_OK;
}

HRESULT FrameHook_EnlargeBuffer(COutPin &pin, FrameContext &ctx, DWORD required)
{
    CZdDMFT *t = pin.Transform();
    ComPtr<IMFVideoSampleAllocator> allocator;
    if (ComPtr<IUnknown> provided = pin.ProvidedAllocator()) provided.As(&allocator);
    const bool byAllocator = t && t->m_bWin10After19040 && allocator;
    // Without the pipeline's allocator, a conversion still to come writes into a pooled frame of
    // the output's size that takes the buffer's place: copying the frame into a larger buffer
    // first would only be thrown away.
    if (!byAllocator && ctx.currentCode != ctx.outCode) return S_FALSE;
    SampleSlot slot = ctx.sample;
    bool fromAllocator = false;
    HRESULT hr = EnlargeSampleBuffer(slot, required, byAllocator, allocator.Get(), &fromAllocator);
    if (FAILED(hr)) return hr;
    if (slot.Get() != ctx.sample.Get()) ctx.sample = slot;
    ctx.allocatorSample = fromAllocator;
    return S_OK;
}

HRESULT FrameHook_ConvertSample(COutPin &pin, FrameContext &ctx, IMFMediaType *from, IMFMediaType *to)
{
    EnsureFormatConverters();
    CZdDMFT *t = pin.Transform();
    const VideoFormatCode fromCode = GetFormatCode(from), toCode = GetFormatCode(to);
    // The queue's decoder tee decodes compressed frames on their way out.
    if ((fromCode == FMT_MJPG || fromCode == FMT_H264) && to == ctx.outputType.Get() && QueueHeadIs<CDecoderTee>(pin))
        return S_OK;
    CPinReshapeState &state = pin.ReshapeState();
    if (ctx.decoderFrame && toCode == FMT_RGB24) state.restart.m_jpegRestartState = kJpegRestartDecodedToRgb;
    CDeviceJpegRestart scratch;
    CConvertContext context;
    context.pPin = &state.restart;
    context.pDevice = t ? &t->m_devJpegRestart : &scratch;
    context.privacyPictureKind = t ? t->m_privacyPictureKind : 0;
    context.hwDecoderReady = ctx.hwRoad && pin.MjpegDecoder() && pin.MjpegDecoder()->HasDecoder();
    // A frame in one of the pipeline's samples stays in its buffer: the conversion writes back.
    context.pPool = ctx.allocatorSample ? nullptr : &state.pool;
    const HRESULT hr = ConvertSampleFormat(ctx.sample.Get(), from, to, context);
    return hr == S_OK ? S_OK : E_NOTIMPL;
}

void FrameHook_RestartMarkers(COutPin &pin, FrameContext &ctx)
{
    CZdDMFT *t = pin.Transform();
    if (!t) return;
    CPinReshapeState &state = pin.ReshapeState();
    // The step's own writes: a decoded stream has its restart segment handled by the decoder,
    // and a privacy picture learns again.
    if (ctx.hwRoad) state.restart.m_jpegRestartState = kJpegRestartPresent;
    if (ctx.privacyEnable) state.restart.m_jpegRestartState = kJpegRestartUnknown;
    CJpegRestartSwitches switches;
    switches.hwMjpegDecode = ctx.hwRoad;
    switches.outputYuvFromMjpg = t->m_deviceConfig.OutputYuvFromMjpg;
    switches.irMjpegPatch = t->m_deviceConfig.IrMjpegPatch;
    ResaveJpegRestartMarker(ctx.sample.Get(), ctx.inputType.Get(), ctx.outputType.Get(), switches, state.restart,
                            t->m_devJpegRestart);
}

// ---- the hardware decoder wrapper ----

namespace
{
void OnWrapperFrame(void *owner, IMFSample *sample)
{
    COutPin::OnDecodedSample(static_cast<COutPin *>(owner), sample);
}
} // namespace

HRESULT DecoderHook_Start(COutPin &pin, IMFMediaType *inputType, IMFMediaType *decodedType, MftMjpgDecoder **ppDecoder)
{
    if (!ppDecoder) return E_POINTER;
    *ppDecoder = nullptr;
    CZdDMFT *t = pin.Transform();
    if (!t) return E_UNEXPECTED;
    auto *decoder = new (std::nothrow) MftMjpgDecoder(t->GetWorkQueueId(), PINNAME_VIDEO_PREVIEW);
    if (!decoder) return E_OUTOFMEMORY;
    decoder->AddRef();
    ComPtr<IUnknown> manager;
    t->GetD3DDeviceManager(manager.GetAddressOf());
    decoder->SetDeviceManager(manager.Get());
    *ppDecoder = decoder; // on failure too: the caller shuts it down
    return decoder->MftInit(inputType, decodedType, &pin, OnWrapperFrame);
}

void DecoderHook_Shutdown(MftMjpgDecoder *decoder)
{
    if (!decoder) return;
    decoder->MftShutdown();
    decoder->Release();
}

bool DecoderHook_IsConfigured(MftMjpgDecoder *decoder)
{
    return decoder && decoder->HasDecoder();
}

bool DecoderHook_KeepsError(MftMjpgDecoder *decoder)
{
    return decoder && FAILED(decoder->Status());
}

HRESULT DecoderHook_ProcessInput(MftMjpgDecoder *decoder, IMFSample *sample)
{
    return decoder ? decoder->ProcessInputSample(sample) : E_UNEXPECTED;
}

void DecoderHook_StopStreaming(MftMjpgDecoder *decoder)
{
    if (decoder) decoder->Flush();
}

ULONG DecoderHook_RefCount(MftMjpgDecoder *decoder)
{
    if (!decoder) return 0;
    decoder->AddRef();
    return decoder->Release();
}
