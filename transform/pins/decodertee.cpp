/*
 * CDecoderTee decodes H.264 or MJPG samples with a Media Foundation decoder transform, trying
 * hardware before software, and hands the decoded samples to the next tee. When the decoder cannot
 * produce the wanted output type, a CXvptee converter is placed in front of the next tee.
 * Configure allocates a serial work queue, creates the decoder and its callback, and for an
 * asynchronous decoder starts waiting for its events. ProcessSample queues input in m_pending
 * under m_lock and feeds it to the decoder. Invoke pulls output, either on decoder events
 * (asynchronous) or on work items put on the serial queue (synchronous). A failed HRESULT recorded
 * in m_hrStatus stops both feeding and delivery, and every stop path records MF_E_SHUTDOWN.
 */
#include "pins/decodertee.h"

#include <new>

using Microsoft::WRL::ComPtr;

CDecoderTee::CDecoderTee(Ctee *next, REFGUID streamCategory, DWORD workQueueId)
    : CVideoProcTee(next, streamCategory), m_workQueueId(workQueueId)
{
}

CDecoderTee::~CDecoderTee()
{
    // Stopping first records MF_E_SHUTDOWN, so a callback still running afterwards delivers
    // nothing. The queue is unlocked only if Configure allocated it.
    StopStreaming();
    if (m_bSerialQueueAllocated) MFUnlockWorkQueue(m_serialWorkQueue);
    m_pending.clear();
    m_spConverter.Reset();
    // The callback is also held by pending BeginGetEvent and MFPutWorkItem calls, so it is
    // detached from this tee before our reference is dropped.
    if (m_spCallback) m_spCallback->DetachParent();
    m_spCallback.Reset();
}

size_t CDecoderTee::PendingCount()
{
    CAutoLock lock(m_lock);
    return m_pending.size();
}

HRESULT CDecoderTee::CreateDecoder(REFGUID inputSubtype, IMFTransform **ppDecoder)
{
    *ppDecoder = nullptr;
    ComPtr<IMFTransform> decoder;
    UINT32 hwFlag = 0;
    HRESULT hr = CreateDecoderHW(m_spDeviceManager.Get(), m_spInputType.Get(), m_spOutputType.Get(),
                                 decoder.GetAddressOf(), &hwFlag);
    // m_bHardware is set before ConfigureDecoder, because ConfigureDecoder reads it to decide
    // whether to hand the decoder the D3D manager.
    if (SUCCEEDED(hr) && decoder) {
        m_bHardware = 1;
        hr = ConfigureDecoder(decoder.Get(), inputSubtype);
    }
    // This branch is also taken when the hardware decoder was created but could not be configured.
    if (FAILED(hr) || !decoder) {
        // Hardware first, software once as fallback.
        m_bHardware = 0;
        decoder.Reset();
        hr = CreateDecoderSW(decoder.GetAddressOf(), inputSubtype);
        if (SUCCEEDED(hr)) hr = ConfigureDecoder(decoder.Get(), inputSubtype);
        if (FAILED(hr)) {
            LOG_FAILED(hr);
            return hr;
        }
    }
    // Guards against a creator that succeeds without returning a decoder.
    if (!decoder) return E_UNEXPECTED;
    *ppDecoder = decoder.Detach();
    return S_OK;
}

HRESULT CDecoderTee::Configure(IMFMediaType *pInput, IMFMediaType *pOutput, IMFTransform **ppTransform)
{
    if (!pInput || !pOutput || !ppTransform) return E_INVALIDARG;
    *ppTransform = nullptr;
    GUID inSubtype = GUID_NULL, outSubtype = GUID_NULL;
    if (FAILED(pInput->GetGUID(MF_MT_SUBTYPE, &inSubtype)) || FAILED(pOutput->GetGUID(MF_MT_SUBTYPE, &outSubtype))) {
        LOG_FAILED(E_UNEXPECTED);
        return E_UNEXPECTED;
    }
    // The queue is allocated and flagged before the subtype test, so an unsupported subtype still
    // leaves it for the destructor to unlock.
    HRESULT hr = MFAllocateSerialWorkQueue(m_workQueueId, &m_serialWorkQueue);
    if (FAILED(hr)) {
        LOG_FAILED(hr);
        return hr;
    }
    m_bSerialQueueAllocated = true;
    if (inSubtype != MFVideoFormat_H264 && inSubtype != MFVideoFormat_MJPG) {
        LOG_FAILED(MF_E_NOT_AVAILABLE);
        return MF_E_NOT_AVAILABLE;
    }
    ComPtr<IMFTransform> decoder;
    hr = CreateDecoder(inSubtype, decoder.GetAddressOf());
    if (FAILED(hr)) return hr;
    MFT_OUTPUT_STREAM_INFO info{};
    hr = decoder->GetOutputStreamInfo(m_outputStreamId, &info);
    if (FAILED(hr)) return hr;
    // Only the two provides-samples bits are kept. When neither is set, ProcessOutputOnce must
    // supply each output sample, so an allocator is created here.
    m_dwProvidesSamples = info.dwFlags & (MFT_OUTPUT_STREAM_PROVIDES_SAMPLES | MFT_OUTPUT_STREAM_CAN_PROVIDE_SAMPLES);
    if (m_dwProvidesSamples == 0) {
        hr = CreateAllocator();
        if (FAILED(hr)) return hr;
    }
    ComPtr<Callback> callback;
    callback.Attach(new (std::nothrow) Callback(this, m_workQueueId));
    if (!callback) return E_OUTOFMEMORY;
    callback->AddRef();
    // A callback left from an earlier Configure is detached before it is replaced.
    if (m_spCallback) m_spCallback->DetachParent();
    m_spCallback = callback;
    if (m_bAsync) {
        // Stored first, so the first event always finds it.
        m_spTransform = decoder;
        ComPtr<IMFMediaEventGenerator> generator;
        hr = decoder.As(&generator);
        if (SUCCEEDED(hr)) hr = generator->BeginGetEvent(m_spCallback.Get(), generator.Get());
        if (FAILED(hr)) {
            LOG_FAILED(hr);
            return hr;
        }
    }
    *ppTransform = decoder.Detach();
    return S_OK;
}

HRESULT CDecoderTee::ConfigureDecoder(IMFTransform *pDecoder, REFGUID inputSubtype)
{
    if (!pDecoder) return E_INVALIDARG;
    // ReadDecoderFlags fills m_bAsync and m_bD3DAware for this decoder. Any later failure resets
    // both to 0, so the software attempt starts from clear flags.
    HRESULT hr = ReadDecoderFlags(pDecoder, inputSubtype, &m_bAsync, &m_bD3DAware);
    if (SUCCEEDED(hr)) {
        RegisterDecoderThreads(pDecoder, m_workQueueId, m_serialWorkQueue);
        // The result is not checked: a decoder with fixed stream IDs answers E_NOTIMPL, and the
        // stored IDs stand.
        pDecoder->GetStreamIDs(1, &m_inputStreamId, 1, &m_outputStreamId);
        GUID outSubtype = GUID_NULL;
        hr = m_spOutputType->GetGUID(MF_MT_SUBTYPE, &outSubtype);
        if (SUCCEEDED(hr) && m_bHardware && m_spDeviceManager) {
            ComPtr<IMFDXGIDeviceManager> manager;
            hr = m_spDeviceManager.As(&manager);
            UINT32 support = 0;
            // The manager is given only to a hardware, D3D-aware decoder whose device supports the
            // output subtype. A failed support query just skips the message.
            if (SUCCEEDED(hr) && m_bD3DAware &&
                SUCCEEDED(GetDeviceFormatSupport(m_spDeviceManager.Get(), outSubtype, nullptr, &support)))
                hr = pDecoder->ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER, ULONG_PTR(m_spDeviceManager.Get()));
        }
    }
    if (SUCCEEDED(hr)) hr = pDecoder->SetInputType(m_inputStreamId, m_spInputType.Get(), 0);
    ComPtr<IMFMediaType> found;
    if (SUCCEEDED(hr))
        hr = FindDecoderOutputType(pDecoder, m_outputStreamId, m_spOutputType.Get(), found.GetAddressOf());
    if (SUCCEEDED(hr)) hr = SetDecoderOutput(pDecoder, found.Get());
    if (FAILED(hr)) {
        m_bAsync = 0;
        m_bD3DAware = 0;
    }
    return hr;
}

// Sets the found type; when it is not the wanted one, a video-processor tee after the decoder
// turns the decoder's frames into the wanted type.
HRESULT CDecoderTee::SetDecoderOutput(IMFTransform *pDecoder, IMFMediaType *pFound)
{
    DWORD flags = 0;
    HRESULT equal = pFound->IsEqual(m_spOutputType.Get(), &flags);
    HRESULT hr = pDecoder->SetOutputType(m_outputStreamId, pFound, 0);
    // IsEqual sets 1, 2 and 4 for matching major type, format type and format data. So 7 means
    // only user data differs, and no converter is built. With flags 3 (same subtype, different
    // size), a converter is built.
    if (FAILED(hr) || equal == S_OK || (flags & 7) == 7) return hr;
    ComPtr<CXvptee> converter;
    converter.Attach(new (std::nothrow) CXvptee(m_spNext.Get(), m_streamCategory));
    if (!converter) return E_OUTOFMEMORY;
    converter->AddRef();
    if (m_bHardware) converter->SetDeviceManager(m_spDeviceManager.Get());
    hr = converter->SetMediaTypes(pFound, m_spOutputType.Get());
    if (FAILED(hr)) return hr;
    // The converter goes in front of the old next tee. m_spOutputType becomes the decoder's own
    // type, and the wanted type lives on as the converter's output.
    m_spNext = converter;
    m_spConverter = converter; // remembered, so a later stream change reuses it
    m_spOutputType = pFound;
    m_bConverter = 1;
    return S_OK;
}

HRESULT CDecoderTee::StartStreaming()
{
    CAutoLock lock(m_lock);
    if (!m_spTransform) {
        LOG_FAILED(MF_E_UNEXPECTED);
        return MF_E_UNEXPECTED;
    }
    return SendStartMessages();
}

HRESULT CDecoderTee::StopStreaming()
{
    ComPtr<IMFTransform> decoder;
    {
        CAutoLock lock(m_lock);
        decoder = m_spTransform;
        RecordStatus(MF_E_SHUTDOWN);
    }
    // Outside the lock: the decoder may raise events meanwhile.
    if (decoder) StopDecoder(decoder.Get(), m_inputStreamId, false);
    return S_OK;
}

HRESULT CDecoderTee::Stop()
{
    ComPtr<IMFTransform> decoder;
    {
        CAutoLock lock(m_lock);
        RecordStatus(MF_E_SHUTDOWN);
        m_pending.clear();
        m_needInput = 0;
        decoder = m_spTransform;
    }
    m_bStoppedByFlush = true;
    // The flush discards the decoder's queued input. With m_pending empty and the status failed,
    // nothing is fed again until the status is reset.
    if (decoder) decoder->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0);
    return m_spNext ? m_spNext->Stop() : S_OK;
}

void CDecoderTee::ShutdownTee()
{
    CAutoLock lock(m_lock);
    RecordStatus(MF_E_SHUTDOWN);
    if (m_spCallback) m_spCallback->DetachParent();
}

// Callers hold m_lock. An asynchronous decoder gets one ProcessInput per METransformNeedInput.
// Example: two events give m_needInput 2, so of three pending frames two go in and the third
// waits.
HRESULT CDecoderTee::FeedPending(IMFTransform *pDecoder)
{
    while (!m_pending.empty()) {
        if (m_bAsync && m_needInput.load() == 0) return S_OK;
        HRESULT hr = pDecoder->ProcessInput(m_bAsync ? 0 : m_inputStreamId, m_pending.front().Get(), 0);
        if (hr == MF_E_NOTACCEPTING) {
            // Busy: the frame waits; a synchronous decoder's output is pulled on the serial queue.
            if (m_bAsync) {
                m_needInput = 0;
                return S_OK;
            }
            return MFPutWorkItem(m_serialWorkQueue, m_spCallback.Get(), nullptr);
        }
        if (FAILED(hr)) {
            // A frame the decoder rejected with an error is dropped, not retried, and the error
            // stops the tee.
            m_pending.pop_front();
            LOG_FAILED(hr);
            return hr;
        }
        m_pending.pop_front();
        if (m_bAsync) {
            --m_needInput;
        } else {
            // The decoder holds output now: pull it at once instead of with the next frame.
            hr = MFPutWorkItem(m_serialWorkQueue, m_spCallback.Get(), nullptr);
            if (FAILED(hr)) return hr;
        }
    }
    return S_OK;
}

HRESULT CDecoderTee::ProcessSample(IMFSample *pIn, IMFSample **ppOut)
{
    if (!ppOut) return E_INVALIDARG;
    *ppOut = nullptr;
    CAutoLock lock(m_lock);
    HRESULT hr = m_hrStatus.load();
    if (FAILED(hr)) {
        LOG_FAILED(hr);
        return hr;
    }
    if (!m_spTransform) return E_UNEXPECTED;
    // A null input is a no-op, but only after the status and decoder checks have passed.
    if (!pIn) return S_OK;
    try {
        m_pending.emplace_back(pIn);
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
    // A decoder that falls behind loses its oldest frames, not the newest, and memory stays flat.
    while (m_pending.size() > kMaxPendingSamples) {
        m_pending.pop_front();
        ++m_droppedPending;
    }
    hr = FeedPending(m_spTransform.Get());
    if (FAILED(hr)) RecordStatus(hr);
    return hr;
}

void CDecoderTee::Deliver(IMFSample *pSample)
{
    CAutoLock lock(m_lock);
    if (FAILED(m_hrStatus.load())) {
        LOG_FAILED(m_hrStatus.load());
        return; // a stopped or failed tee delivers nothing more
    }
    // The next tee's DeliverSample runs with m_lock held.
    if (m_spNext) m_spNext->DeliverSample(pSample);
}

// One asynchronous event. *pbPull: output is ready. A handling failure is returned.
HRESULT CDecoderTee::HandleDecoderEvent(IMFTransform *pDecoder, IMFAsyncResult *pResult, bool *pbPull)
{
    *pbPull = false;
    ComPtr<IMFMediaEventGenerator> generator;
    ComPtr<IMFMediaEvent> event;
    HRESULT hr = pDecoder->QueryInterface(IID_PPV_ARGS(generator.GetAddressOf()));
    if (SUCCEEDED(hr)) hr = generator->EndGetEvent(pResult, event.GetAddressOf());
    MediaEventType type = MEUnknown;
    HRESULT status = S_OK;
    if (SUCCEEDED(hr)) hr = event->GetType(&type);
    if (SUCCEEDED(hr)) hr = event->GetStatus(&status);
    if (FAILED(hr)) {
        LOG_FAILED(hr);
        return hr;
    }
    switch (type) {
    case METransformNeedInput:
        // Called with m_lock held, from Invoke.
        ++m_needInput;
        // Frames waiting for the decoder go in now instead of with the next frame.
        if (SUCCEEDED(m_hrStatus.load())) {
            hr = FeedPending(pDecoder);
            if (FAILED(hr)) RecordStatus(hr);
        }
        break;
    case MEError:
    case MENonFatalError:
        // A non-fatal error event with a failed status stops the tee just as MEError does.
        if (FAILED(status)) RecordStatus(status);
        break;
    case METransformHaveOutput:
        *pbPull = true;
        break;
    default:
        break;
    }
    // A failed FeedPending is not returned; it is already recorded in m_hrStatus.
    return S_OK;
}

HRESULT CDecoderTee::Invoke(IMFAsyncResult *pResult)
{
    ComPtr<IMFTransform> decoder;
    bool pull = false;
    HRESULT hr = S_OK;
    {
        CAutoLock lock(m_lock);
        decoder = m_spTransform;
        if (!pResult || !decoder) return E_UNEXPECTED;
        if (m_bAsync) {
            hr = HandleDecoderEvent(decoder.Get(), pResult, &pull);
        } else {
            // For a synchronous decoder, Invoke is the work item queued by FeedPending. It pulls
            // only while the tee is healthy and the work item itself succeeded.
            HRESULT workStatus = pResult->GetStatus();
            pull = SUCCEEDED(m_hrStatus.load()) && SUCCEEDED(workStatus);
        }
    }
    if (SUCCEEDED(hr) && pull) {
        // Pulled outside the lock, so the decoder can raise events meanwhile.
        for (;;) {
            ComPtr<IMFSample> out;
            HRESULT pulled = PullOutput(out.GetAddressOf());
            if (SUCCEEDED(pulled)) {
                Deliver(out.Get());
                // An asynchronous decoder yields one sample per METransformHaveOutput event.
                if (m_bAsync) break;
                continue; // a synchronous decoder is emptied
            }
            if (pulled == MF_E_INVALID_FORMAT) {
                // A damaged frame: the decoder dropped it and goes on with the next one.
                ++m_damagedFrames;
                if (m_bAsync) break;
                continue;
            }
            // NEED_MORE_INPUT is the normal end of a synchronous drain. Any other error stops the
            // tee.
            if (pulled != MF_E_TRANSFORM_NEED_MORE_INPUT) {
                CAutoLock lock(m_lock);
                RecordStatus(pulled);
            }
            break;
        }
        // After draining, the waiting frames are fed again, which may queue the next work item.
        if (!m_bAsync) {
            CAutoLock lock(m_lock);
            if (SUCCEEDED(m_hrStatus.load())) {
                HRESULT fed = FeedPending(decoder.Get());
                if (FAILED(fed)) RecordStatus(fed);
            }
        }
    }
    // A failed event read returns here without calling BeginGetEvent again, so the decoder gets no
    // further event waits.
    if (FAILED(hr)) {
        CAutoLock lock(m_lock);
        RecordStatus(hr);
        return hr;
    }
    if (m_bAsync) {
        ComPtr<IMFMediaEventGenerator> generator;
        hr = decoder.As(&generator);
        if (SUCCEEDED(hr)) hr = generator->BeginGetEvent(m_spCallback.Get(), generator.Get());
        if (FAILED(hr)) {
            CAutoLock lock(m_lock);
            RecordStatus(hr);
        }
    }
    return hr;
}

HRESULT CDecoderTee::ProcessOutputOnce(IMFTransform *pDecoder, IMFSample **ppOut)
{
    ComPtr<IMFSample> sample;
    // If the tee must supply samples but has no allocator, a null sample is passed to
    // ProcessOutput.
    if (m_dwProvidesSamples == 0 && m_spOwnAllocator) {
        HRESULT hr = m_spOwnAllocator->AllocateSample(sample.GetAddressOf());
        if (FAILED(hr)) {
            LOG_FAILED(hr);
            return hr;
        }
    }
    MFT_OUTPUT_DATA_BUFFER buffer{};
    buffer.dwStreamID = m_outputStreamId;
    buffer.pSample = sample.Get();
    DWORD status = 0;
    HRESULT hr = pDecoder->ProcessOutput(0, 1, &buffer, &status);
    // The output buffer's event collection, if any, belongs to the caller and is released here.
    if (buffer.pEvents) buffer.pEvents->Release();
    if (FAILED(hr)) {
        // A sample the decoder made itself is ours to release.
        if (buffer.pSample && buffer.pSample != sample.Get()) buffer.pSample->Release();
        return hr;
    }
    if (buffer.pSample == sample.Get())
        *ppOut = sample.Detach();
    else
        *ppOut = buffer.pSample; // provided by the decoder with its reference
    return *ppOut ? S_OK : E_UNEXPECTED;
}

HRESULT CDecoderTee::RenegotiateOutput(IMFTransform *pDecoder)
{
    // The wanted type is tried first. A converter is involved only if the decoder refuses it.
    if (SUCCEEDED(pDecoder->SetOutputType(m_outputStreamId, m_spOutputType.Get(), 0))) return S_OK;
    ComPtr<IMFMediaType> found;
    HRESULT hr = FindDecoderOutputType(pDecoder, m_outputStreamId, m_spOutputType.Get(), found.GetAddressOf());
    if (SUCCEEDED(hr)) hr = pDecoder->SetOutputType(m_outputStreamId, found.Get(), 0);
    if (FAILED(hr)) {
        LOG_FAILED(hr);
        return hr;
    }
    // An existing converter is reused, and its output stays the wanted type, because
    // m_spOutputType already holds the decoder's earlier type.
    ComPtr<CXvptee> converter = m_bConverter ? m_spConverter : nullptr;
    ComPtr<IMFMediaType> wanted = converter ? converter->OutputType() : m_spOutputType;
    if (!converter) {
        converter.Attach(new (std::nothrow) CXvptee(m_spNext.Get(), m_streamCategory));
        if (!converter) return E_OUTOFMEMORY;
        converter->AddRef();
        if (m_bHardware) converter->SetDeviceManager(m_spDeviceManager.Get());
    }
    hr = converter->SetMediaTypes(found.Get(), wanted.Get());
    ComPtr<IMFMediaType> current;
    if (SUCCEEDED(hr)) hr = pDecoder->GetOutputCurrentType(m_outputStreamId, current.GetAddressOf());
    if (FAILED(hr)) {
        LOG_FAILED(hr);
        return hr;
    }
    // The converter swap is done under m_lock, so Deliver sees either the old next tee or the new
    // one, never a mix.
    CAutoLock lock(m_lock);
    m_spConverter = converter;
    m_spNext = converter;
    m_spOutputType = current;
    m_bConverter = 1;
    // CreateAllocator is called again after the type change, and its result is the method's
    // result.
    return CreateAllocator();
}

HRESULT CDecoderTee::PullOutput(IMFSample **ppOut)
{
    if (!ppOut) return E_INVALIDARG;
    *ppOut = nullptr;
    ComPtr<IMFTransform> decoder;
    {
        CAutoLock lock(m_lock);
        decoder = m_spTransform;
    }
    if (!decoder) return E_UNEXPECTED;
    HRESULT hr = ProcessOutputOnce(decoder.Get(), ppOut);
    // Example: one stream change triggers one renegotiation and one retry. A second stream change
    // is returned to Invoke, which records it as a failure.
    if (hr != MF_E_TRANSFORM_STREAM_CHANGE) return hr;
    hr = RenegotiateOutput(decoder.Get());
    if (FAILED(hr)) return hr;
    return ProcessOutputOnce(decoder.Get(), ppOut);
}
