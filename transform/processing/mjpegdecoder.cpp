/*
 * Wraps a Media Foundation decoder transform for H.264 or MJPG input, created as hardware first
 * with software as fallback, and runs it either synchronously or through its event generator.
 * ProcessInputSample pushes a frame on the front of m_InputSampleList and feeds from the back,
 * through FeedSync or FeedAsync according to the decoder kind. HandleEvent, run by the callback
 * for decoder events or serial-queue work items, dispatches under m_csLock, pulls output through
 * ProcessOutputSync and hands the sample to the owner's function. m_hrStatus keeps the first
 * failure, after which feeding and dispatch refuse work. MftShutdown raises m_bShutdown and waits
 * for running callbacks before freeing the allocator.
 */
#include "processing/mjpegdecoder.h"

#include <chrono>
#include <new>

#include "runtime/dmftutils.h"
#include "processing/decodersetup.h"
#include "processing/frametrace.h"
#include "runtime/timeouts.h"

using Microsoft::WRL::ComPtr;

MftMjpgDecoder::MftMjpgDecoder(DWORD workQueueId, REFGUID streamCategory)
    : m_streamCategory(streamCategory), m_dwWorkQueueId(workQueueId)
{
}

MftMjpgDecoder::~MftMjpgDecoder()
{
    FunctionTrace trace("MftMjpgDecoder::~MftMjpgDecoder");
    // Shutdown runs before the decoder reference is dropped, so a running callback can finish with
    // it.
    MftShutdown();
    m_asyncCallback.Reset();
    if (m_pMJMFT)
        LogPrint("MftMjpgDecoder::~MftMjpgDecoder m_pMJMFT 0x%p refcount=%d\n", static_cast<void *>(m_pMJMFT.Get()), 1);
    m_pMJMFT.Reset();
    m_InputSampleList.clear();
}

STDMETHODIMP MftMjpgDecoder::QueryInterface(REFIID riid, void **ppv)
{
    if (!ppv) return E_POINTER;
    // Only IUnknown is answered.
    if (IsEqualIID(riid, IID_IUnknown)) {
        *ppv = static_cast<IUnknown *>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) MftMjpgDecoder::AddRef()
{
    return ++m_refCount;
}

STDMETHODIMP_(ULONG) MftMjpgDecoder::Release()
{
    ULONG count = --m_refCount;
    // The count starts at 0, so whoever creates the wrapper must AddRef it once.
    if (count == 0) delete this;
    return count;
}

void MftMjpgDecoder::RecordStatus(HRESULT hr)
{
    HRESULT expected = S_OK;
    // Only an S_OK status is replaced, so the first failure sticks: after E_FAIL is recorded, a
    // later MF_E_SHUTDOWN leaves the status at E_FAIL.
    m_hrStatus.compare_exchange_strong(expected, hr);
}

size_t MftMjpgDecoder::QueuedSamples()
{
    CAutoLock lock(m_csLock);
    return m_InputSampleList.size();
}

HRESULT MftMjpgDecoder::GetOutputType(IMFMediaType **ppType)
{
    if (!ppType) return E_POINTER;
    CAutoLock lock(m_csLock);
    *ppType = m_spOutputType.Get();
    // The caller gets its own reference and must release it.
    if (*ppType) (*ppType)->AddRef();
    return *ppType ? S_OK : MF_E_TRANSFORM_TYPE_NOT_SET;
}

HRESULT MftMjpgDecoder::MftInit(IMFMediaType *pInputType, IMFMediaType *pOutputType, void *owner,
                                DecodedFrameFn callback)
{
    FunctionTrace trace("MftMjpgDecoder::MftInit");
    // The types are stored before Configure because SetupDecoder and CreateAllocator read the
    // members, not the arguments.
    m_spInputType = pInputType;
    m_spOutputType = pOutputType;
    m_pOwner = owner;
    m_pfnCallback = callback;
    HRESULT hr = Configure(pInputType, pOutputType);
    if (SUCCEEDED(hr)) hr = StartStreaming();
    if (FAILED(hr)) LOG_FAILED(hr);
    return hr;
}

HRESULT MftMjpgDecoder::SetupDecoder(IMFTransform *pDecoder, REFGUID inputSubtype)
{
    if (!pDecoder) return E_INVALIDARG;
    UINT32 aware = 0;
    // This sets m_bAsyncMFT, which picks the feeding road for the rest of the wrapper's life.
    HRESULT hr = ReadDecoderFlags(pDecoder, inputSubtype, &m_bAsyncMFT, &aware);
    if (SUCCEEDED(hr)) {
        RegisterDecoderThreads(pDecoder, m_dwWorkQueueId, m_dwSerialWorkQueue);
        pDecoder->GetStreamIDs(1, &m_dwInputStreamId, 1, &m_dwOutputStreamId);
        hr = pDecoder->SetInputType(m_dwInputStreamId, m_spInputType.Get(), 0);
    }
    ComPtr<IMFMediaType> found;
    if (SUCCEEDED(hr))
        hr = FindDecoderOutputType(pDecoder, m_dwOutputStreamId, m_spOutputType.Get(), found.GetAddressOf());
    if (SUCCEEDED(hr)) hr = pDecoder->SetOutputType(m_dwOutputStreamId, found.Get(), 0);
    // A failed setup leaves the wrapper marked synchronous, so the software fallback starts from
    // its own flags.
    if (FAILED(hr)) m_bAsyncMFT = 0;
    return hr;
}

HRESULT MftMjpgDecoder::Configure(IMFMediaType *pInputType, IMFMediaType *pOutputType)
{
    FunctionTrace trace("MftMjpgDecoder::Configure");
    if (!pInputType || !pOutputType) return E_INVALIDARG;
    GUID inSubtype = GUID_NULL, outSubtype = GUID_NULL;
    if (FAILED(pInputType->GetGUID(MF_MT_SUBTYPE, &inSubtype)) ||
        FAILED(pOutputType->GetGUID(MF_MT_SUBTYPE, &outSubtype)))
        return E_UNEXPECTED;
    // The serial queue is allocated before the subtype check and is marked, so MftShutdown unlocks
    // it even when Configure fails later.
    HRESULT hr = MFAllocateSerialWorkQueue(m_dwWorkQueueId, &m_dwSerialWorkQueue);
    if (FAILED(hr)) return hr;
    m_bSerialQueueAllocated = true;
    if (inSubtype != MFVideoFormat_H264 && inSubtype != MFVideoFormat_MJPG) return MF_E_NOT_AVAILABLE;
    ComPtr<IMFTransform> decoder;
    UINT32 hwFlag = 0;
    // Any failure, in creation or in setup, leads to a software decoder.
    hr = CreateDecoderHW(m_spDeviceManager.Get(), pInputType, pOutputType, decoder.GetAddressOf(), &hwFlag);
    if (SUCCEEDED(hr)) {
        LogPrint("CreateDecoderHW Success\n");
        hr = SetupDecoder(decoder.Get(), inSubtype);
    }
    if (FAILED(hr)) {
        LOG_FAILED(hr);
        decoder.Reset();
        hr = CreateDecoderSW(decoder.GetAddressOf(), inSubtype);
        if (FAILED(hr)) return hr;
        hr = SetupDecoder(decoder.Get(), inSubtype);
        if (FAILED(hr)) return hr;
    }
    MFT_OUTPUT_STREAM_INFO info{};
    hr = decoder->GetOutputStreamInfo(m_dwOutputStreamId, &info);
    if (FAILED(hr)) return hr;
    // Only the two sample-providing flags are kept; zero means the wrapper must supply output
    // samples, so it builds an allocator.
    m_dwOutputStreamFlags = info.dwFlags & (MFT_OUTPUT_STREAM_PROVIDES_SAMPLES | MFT_OUTPUT_STREAM_CAN_PROVIDE_SAMPLES);
    if (m_dwOutputStreamFlags == 0) {
        hr = CreateAllocator();
        if (FAILED(hr)) return hr;
    }
    ComPtr<Callback> callback;
    callback.Attach(new (std::nothrow) Callback(this, m_dwWorkQueueId));
    if (!callback) return E_OUTOFMEMORY;
    callback->AddRef();
    // The previous callback is detached from this wrapper before it is replaced.
    if (m_asyncCallback) m_asyncCallback->DetachParent();
    m_asyncCallback = callback;
    // Stored before the first event is asked for, so every event finds it.
    m_pMJMFT = decoder;
    ComPtr<IMFMediaEventGenerator> generator;
    // Only asynchronous decoders get an event request; synchronous ones are driven by the work
    // items FeedSync queues.
    if (m_bAsyncMFT && SUCCEEDED(decoder.As(&generator))) {
        hr = generator->BeginGetEvent(m_asyncCallback.Get(), generator.Get());
        if (FAILED(hr)) {
            m_pMJMFT.Reset();
            return hr;
        }
    }
    LogPrint("MftMjpgDecoder::Configure m_pMJMFT 0x%p refcount=%d\n", static_cast<void *>(m_pMJMFT.Get()), 1);
    return S_OK;
}

HRESULT MftMjpgDecoder::CreateAllocator()
{
    // A decoder that provides its own samples needs no allocator.
    if (m_dwOutputStreamFlags != 0) return S_OK;
    if (m_spAllocator) {
        m_spAllocator->UninitializeSampleAllocator();
        m_spAllocator.Reset();
    }
    RETURN_IF_FAILED_REPORTED(
        MFCreateVideoSampleAllocatorEx(IID_IMFVideoSampleAllocatorEx, (void **)m_spAllocator.GetAddressOf()));
    bool dx = false;
    RETURN_IF_FAILED_REPORTED(
        ConfigureAllocator(m_spOutputType.Get(), m_streamCategory, m_spDeviceManager.Get(), &dx, m_spAllocator.Get()));
    return S_OK;
}

HRESULT MftMjpgDecoder::StartStreaming()
{
    FunctionTrace trace("MftMjpgDecoder::StartStreaming");
    CAutoLock lock(m_csLock);
    if (!m_pMJMFT) {
        LOG_NULLPTR(MF_E_UNEXPECTED);
        return MF_E_UNEXPECTED;
    }
    // Begin-streaming must precede start-of-stream; a failure of either is returned to MftInit.
    HRESULT hr = m_pMJMFT->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0);
    if (SUCCEEDED(hr)) hr = m_pMJMFT->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0);
    if (FAILED(hr)) LOG_FAILED(hr);
    return hr;
}

HRESULT MftMjpgDecoder::StopStreaming()
{
    FunctionTrace trace("MftMjpgDecoder::StopStreaming");
    ComPtr<IMFTransform> decoder;
    {
        CAutoLock lock(m_csLock);
        // The decoder is stopped outside m_csLock through a held reference. Before that,
        // MF_E_SHUTDOWN is recorded so that input and event dispatch refuse work from here on.
        decoder = m_pMJMFT;
        RecordStatus(MF_E_SHUTDOWN);
    }
    if (!decoder) return S_OK;
    HRESULT hr = StopDecoder(decoder.Get(), m_dwInputStreamId, true);
    if (FAILED(hr)) LOG_FAILED(hr);
    return hr;
}

HRESULT MftMjpgDecoder::Flush()
{
    CAutoLock lock(m_csLock);
    m_InputSampleList.clear();
    // Pending input requests are cleared with the queue; after start-of-stream the decoder asks
    // again.
    m_lNeedInputRequest = 0;
    // After a failure or shutdown, Flush only empties the queue and returns the stored status.
    if (!m_pMJMFT || FAILED(m_hrStatus.load())) return m_hrStatus.load();
    HRESULT hr = m_pMJMFT->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0);
    // A flushed decoder asks for input again once its stream restarts.
    if (SUCCEEDED(hr)) hr = m_pMJMFT->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0);
    if (FAILED(hr)) LOG_FAILED(hr);
    return hr;
}

void MftMjpgDecoder::ShutdownTee()
{
    CAutoLock lock(m_csLock);
    RecordStatus(MF_E_SHUTDOWN);
    if (m_asyncCallback) {
        m_asyncCallback->DetachParent();
        LogPrint("MftMjpgDecoder::ShutdownTee m_asyncCallback 0x%p refcount=%d\n",
                 static_cast<void *>(m_asyncCallback.Get()), int(m_asyncCallback->RefCountForLog()));
    }
}

HRESULT MftMjpgDecoder::MftShutdown()
{
    FunctionTrace trace("MftMjpgDecoder::MftShutdown");
    // Raised first, so every HandleEvent entered from now on returns at once.
    m_bShutdown = true;
    StopStreaming();
    if (m_bSerialQueueAllocated) {
        MFUnlockWorkQueue(m_dwSerialWorkQueue);
        m_bSerialQueueAllocated = false;
    }
    ShutdownTee();
    // A callback already running finishes before the owner may go (bounded wait).
    if (!WaitForCallbacks(kPipelineHandOverTimeoutMs))
        LogError("<MJPG> MftShutdown: callback still running after %u ms\n", unsigned(kPipelineHandOverTimeoutMs));
    CAutoLock guard(m_csLock);
    if (m_spAllocator) {
        m_spAllocator->UninitializeSampleAllocator();
        m_spAllocator.Reset();
    }
    return S_OK;
}

bool MftMjpgDecoder::WaitForCallbacks(DWORD timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_inFlightLock);
    // The predicate is checked again after each wake-up. Leave decrements under m_inFlightLock, so
    // its notify cannot fall between the check and the wait.
    return m_inFlightDone.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                   [this] { return m_inFlight.load() == 0; });
}

HRESULT MftMjpgDecoder::FeedSync(IMFTransform *pDecoder)
{
    // A decoder that stops taking frames must not make the list grow without end: the oldest
    // waiting frame goes, said and counted.
    while (m_InputSampleList.size() > kMaxQueuedSamples) {
        // This runs under m_csLock from ProcessInputSample and PullAndCheck; the back is the
        // oldest. With 9 queued and a limit of 8, one frame goes and 8 stay.
        m_InputSampleList.pop_back();
        const uint64_t dropped = ++m_queueFullDrops;
        LogPrint("<MJPG> decoder takes no frames, %u queued, oldest dropped (%llu so far)\n",
                 unsigned(kMaxQueuedSamples), static_cast<unsigned long long>(dropped));
    }
    // `n` limits the pass to the frames present at its start.
    for (size_t n = m_InputSampleList.size(); n > 0 && !m_InputSampleList.empty(); --n) {
        HRESULT hr = pDecoder->ProcessInput(m_dwInputStreamId, m_InputSampleList.back().Get(), 0);
        // The refused frame stays queued; the work item pulls output, and PullAndCheck then calls
        // FeedSync again to retry it.
        if (hr == MF_E_NOTACCEPTING) {
            hr = MFPutWorkItem(m_dwSerialWorkQueue, m_asyncCallback.Get(), nullptr);
            if (FAILED(hr)) {
                LOG_FAILED(hr);
                RecordStatus(hr);
            }
            return hr;
        }
        // The frame leaves the queue even when the decoder failed it, so it is not offered again.
        m_InputSampleList.pop_back();
        if (FAILED(hr)) {
            LOG_FAILED(hr);
            RecordStatus(hr);
            return hr;
        }
        // The decoder holds output now: pulled on the serial queue at once, not with the next frame.
        hr = MFPutWorkItem(m_dwSerialWorkQueue, m_asyncCallback.Get(), nullptr);
        if (FAILED(hr)) {
            RecordStatus(hr);
            return hr;
        }
    }
    return S_OK;
}

HRESULT MftMjpgDecoder::FeedAsync(IMFTransform *pDecoder, IMFSample *)
{
    if (m_InputSampleList.size() > 2) {
        LogPrint("<MJPG> Drop m_InputSampleList\n");
        // This keeps at least two frames, and stops trimming once fewer remain than outstanding
        // requests. With 5 queued and no requests it trims to 2; with 4 requests it trims to 3.
        while (m_InputSampleList.size() > 2 && LONG(m_InputSampleList.size()) >= m_lNeedInputRequest.load())
            m_InputSampleList.pop_back();
    }
    LogPrint("<MJPG> lNeedInputRequest %d\n", int(m_lNeedInputRequest.load()));
    LogPrint("<MJPG> m_InputSampleList %d\n", int(m_InputSampleList.size()));
    return FeedRequested(pDecoder);
}

// The frame's trace record notes when it went into the decoder, and how long after it reached the pin.
void MftMjpgDecoder::StampDecoderInput(IMFSample *pSample)
{
    FrameTraceBlob blob;
    // A sample without a trace record is fed without a log line.
    if (FAILED(StampFrameTrace(pSample, &FrameTraceBlob::decoderInput)) || !ReadFrameTrace(pSample, &blob)) return;
    LogPrint("<PIPE> <A3> <%d> %lld\n", int(blob.frameNumber),
             static_cast<long long>(blob.decoderInput - blob.admission));
}

HRESULT MftMjpgDecoder::FeedRequested(IMFTransform *pDecoder)
{
    // The oldest frame goes in while the decoder has requests open, and each frame consumes one
    // request.
    for (size_t n = m_InputSampleList.size(); n > 0 && m_lNeedInputRequest.load() > 0 && !m_InputSampleList.empty();
         --n) {
        ComPtr<IMFSample> oldest = m_InputSampleList.back();
        StampDecoderInput(oldest.Get());
        HRESULT hr = pDecoder->ProcessInput(0, oldest.Get(), 0);
        // The frame leaves the queue whether or not the decoder took it.
        m_InputSampleList.pop_back();
        if (FAILED(hr)) {
            LogPrint("<MJPG> MFTProcessInput failed %08X\n", unsigned(hr));
            RecordStatus(hr);
            return hr;
        }
        --m_lNeedInputRequest;
    }
    return S_OK;
}

HRESULT MftMjpgDecoder::ProcessInputSample(IMFSample *pSample)
{
    CAutoLock lock(m_csLock);
    ComPtr<IMFTransform> decoder = m_pMJMFT;
    HRESULT hr = m_hrStatus.load();
    if (FAILED(hr)) {
        LOG_FAILED(hr);
        return hr;
    }
    if (!decoder) {
        LOG_NULLPTR(E_UNEXPECTED);
        RecordStatus(E_UNEXPECTED);
        return E_UNEXPECTED;
    }
    if (!pSample) return E_INVALIDARG;
    try {
        m_InputSampleList.emplace_front(pSample);
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
    return m_bAsyncMFT ? FeedAsync(decoder.Get(), pSample) : FeedSync(decoder.Get());
}

// One decoder event or work item, under the lock. *pbPull: a decoded frame is waiting.
HRESULT MftMjpgDecoder::DispatchEvent(IMFTransform *pDecoder, IMFAsyncResult *pResult, bool *pbPull)
{
    *pbPull = false;
    // In synchronous mode every result is a work item from FeedSync, so a good result and status
    // mean output can be pulled.
    if (!m_bAsyncMFT) {
        HRESULT hr = m_hrStatus.load();
        if (SUCCEEDED(hr)) hr = pResult->GetStatus();
        if (FAILED(hr)) LOG_FAILED(hr);
        *pbPull = SUCCEEDED(hr);
        return hr;
    }
    ComPtr<IMFMediaEventGenerator> generator;
    ComPtr<IMFMediaEvent> event;
    MediaEventType type = MEUnknown;
    HRESULT status = S_OK;
    HRESULT hr = pDecoder->QueryInterface(IID_PPV_ARGS(generator.GetAddressOf()));
    if (SUCCEEDED(hr)) hr = generator->EndGetEvent(pResult, event.GetAddressOf());
    if (SUCCEEDED(hr)) hr = event->GetType(&type);
    if (SUCCEEDED(hr)) hr = event->GetStatus(&status);
    // After a failure or shutdown the event is taken off the generator but not acted on.
    if (SUCCEEDED(hr)) hr = m_hrStatus.load();
    if (FAILED(hr)) {
        LOG_FAILED(hr);
        return hr;
    }
    if (type == METransformNeedInput) {
        LogPrint("<MJPG> METransformNeedInput\n");
        ++m_lNeedInputRequest;
        // A frame that arrived before the request goes in now, not with the next frame.
        if (!m_InputSampleList.empty()) FeedRequested(pDecoder);
    } else if (type == MEError || type == MENonFatalError) {
        LogPrint("<MJPG> MEError/MENonFatalError\n");
        // A non-fatal error is only logged; an error stops the wrapper.
        if (type == MEError && FAILED(status)) RecordStatus(status);
    } else if (type == METransformHaveOutput) {
        LogPrint("<MJPG> METransformHaveOutput\n");
        *pbPull = true;
    } else {
        LogPrint("<MJPG> other events\n");
    }
    return S_OK;
}

// Pulls outside the wrapper lock, then checks the status again under it.
HRESULT MftMjpgDecoder::PullAndCheck(IMFTransform *pDecoder, ComPtr<IMFSample> *pPulled)
{
    // The pull runs outside m_csLock, and ProcessOutputSync uses its own copy of the decoder
    // reference.
    HRESULT pulled = ProcessOutputSync(pPulled->GetAddressOf());
    if (m_bAsyncMFT) LogPrint("ProcessOutputSync hr=0x%08X\n", unsigned(pulled));
    CAutoLock lock(m_csLock);
    // A damaged frame is dropped by the decoder and counted; the stream goes on.
    if (pulled == MF_E_INVALID_FORMAT) ++m_damagedFrames;
    if (!m_bAsyncMFT) {
        // Running out of decoded output is the normal end of a pull, and a damaged frame is
        // already counted, so neither stops the wrapper.
        if (FAILED(pulled) && pulled != MF_E_TRANSFORM_NEED_MORE_INPUT && pulled != MF_E_INVALID_FORMAT)
            RecordStatus(pulled);
        // Frames refused while the decoder was full go in now.
        if (SUCCEEDED(m_hrStatus.load()) && !m_InputSampleList.empty()) FeedSync(pDecoder);
        return S_OK;
    }
    HRESULT status = m_hrStatus.load();
    // A frame pulled while the status turned to failure is released, not delivered.
    if (FAILED(status)) {
        pPulled->Reset();
        return status;
    }
    return S_OK;
}

HRESULT MftMjpgDecoder::HandleEvent(IMFAsyncResult *pResult)
{
    // The count rises before the shutdown check, so MftShutdown's wait covers this callback; Leave
    // lowers it on every return.
    ++m_inFlight;
    struct Leave {
        MftMjpgDecoder *self;
        ~Leave()
        {
            std::lock_guard<std::mutex> lock(self->m_inFlightLock);
            if (--self->m_inFlight == 0) self->m_inFlightDone.notify_all();
        }
    } leave{this};
    if (m_bShutdown.load()) return MF_E_SHUTDOWN;

    ComPtr<IMFSample> pulled;
    ComPtr<IMFTransform> decoder;
    HRESULT hr = S_OK;
    bool pull = false;
    {
        CAutoLock lock(m_csLock);
        decoder = m_pMJMFT;
        // A missing result or decoder is treated as E_UNEXPECTED and recorded below.
        hr = (!pResult || !decoder) ? E_UNEXPECTED : DispatchEvent(decoder.Get(), pResult, &pull);
    }
    if (SUCCEEDED(hr) && pull) hr = PullAndCheck(decoder.Get(), &pulled);
    // After shutdown, `pulled` keeps the sample and releases it on return.
    if (pulled && m_pfnCallback && !m_bShutdown.load())
        m_pfnCallback(m_pOwner, pulled.Detach()); // the callee takes the reference over
    // The failure is recorded and no new event is requested, so an asynchronous event loop ends
    // here.
    if (FAILED(hr)) {
        LogPrint("<PIPE> <B1> <Event> NO drop sample\n");
        RecordStatus(hr);
        return hr;
    }
    if (m_bAsyncMFT) {
        ComPtr<IMFMediaEventGenerator> generator;
        hr = decoder.As(&generator);
        // One event request is kept open: each handled event asks for the next.
        if (SUCCEEDED(hr)) hr = generator->BeginGetEvent(m_asyncCallback.Get(), generator.Get());
        if (FAILED(hr)) RecordStatus(hr);
    }
    return hr;
}

HRESULT MftMjpgDecoder::ProcessOutputSync(IMFSample **ppSample)
{
    FunctionTrace trace("MftMjpgDecoder::ProcessOutputSync");
    if (!ppSample) return E_INVALIDARG;
    *ppSample = nullptr;
    ComPtr<IMFTransform> decoder = m_pMJMFT;
    if (!decoder) return E_UNEXPECTED;
    // A stream change renegotiates the output type and retries once; a second change in a row is
    // returned as it is.
    for (int attempt = 0; attempt < 2; ++attempt) {
        ComPtr<IMFSample> sample;
        // A sample is allocated only when the decoder does not provide its own.
        if (m_dwOutputStreamFlags == 0 && m_spAllocator)
            RETURN_IF_FAILED_REPORTED(m_spAllocator->AllocateSample(sample.GetAddressOf()));
        MFT_OUTPUT_DATA_BUFFER buffer{};
        buffer.dwStreamID = m_dwOutputStreamId;
        buffer.pSample = sample.Get();
        DWORD status = 0;
        HRESULT hr = decoder->ProcessOutput(0, 1, &buffer, &status);
        // Events attached to the output are released unread.
        if (buffer.pEvents) buffer.pEvents->Release();
        if (SUCCEEDED(hr)) {
            *ppSample = buffer.pSample == sample.Get() ? sample.Detach() : buffer.pSample;
            return *ppSample ? S_OK : E_UNEXPECTED;
        }
        // On failure, a sample the decoder supplied is released.
        if (buffer.pSample && buffer.pSample != sample.Get()) buffer.pSample->Release();
        if (hr != MF_E_TRANSFORM_STREAM_CHANGE || attempt == 1) return hr;
        hr = RenegotiateOutputType();
        if (FAILED(hr)) {
            LOG_FAILED(hr);
            return hr;
        }
    }
    return E_UNEXPECTED;
}

HRESULT MftMjpgDecoder::RenegotiateOutputType()
{
    ComPtr<IMFTransform> decoder = m_pMJMFT;
    if (!decoder) return E_UNEXPECTED;
    // The configured type is tried first; otherwise the closest offered type is set, the adopted
    // type is read back and stored, and the allocator is rebuilt for it.
    if (SUCCEEDED(decoder->SetOutputType(m_dwOutputStreamId, m_spOutputType.Get(), 0))) return S_OK;
    ComPtr<IMFMediaType> found, current;
    HRESULT hr = FindDecoderOutputType(decoder.Get(), m_dwOutputStreamId, m_spOutputType.Get(), found.GetAddressOf());
    if (SUCCEEDED(hr)) hr = decoder->SetOutputType(m_dwOutputStreamId, found.Get(), 0);
    if (SUCCEEDED(hr)) hr = decoder->GetOutputCurrentType(m_dwOutputStreamId, current.GetAddressOf());
    if (FAILED(hr)) return hr;
    {
        CAutoLock lock(m_csLock);
        m_spOutputType = current;
    }
    return CreateAllocator();
}
