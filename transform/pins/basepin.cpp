/*
 * Implements the transform's pins. CBasePin keeps a reference count, the list of offered media
 * types, the current type and a forwarded IKsControl, all behind m_pinLock. CInPin fills its list
 * from the source's output types in Init, passes samples to its connected COutPin only while
 * running, and signals an auto-reset event that a waiter on a media-type change wakes from.
 * COutPin sets itself up once, with an executor whose thread count halves on failure, a seeded
 * task queue and its events; its destructor stops the decoder, tasks and worker threads before
 * freeing what they use. GetStreamZeroOutPin finds stream 0 or falls back to a process-wide null
 * pin.
 */
#include "pins/basepin.h"

#include <new>

#include "core/ZdDMFT.h"
#include "processing/basevideoprocessor.h"
#include "processing/vp_swshutter.h"
#include "processing/yuvfilereader.h"
#include "pins/framestep_hooks.h"

using Microsoft::WRL::ComPtr;

// ---- CBasePin ----

CBasePin::CBasePin(ULONG streamId, CZdDMFT *transform) : m_streamId(streamId), m_pTransform(transform)
{
    // The destructor gives this reference back only while m_bHoldsTransform is set; CNullOutPin
    // returns it at once and clears the flag.
    if (m_pTransform) m_pTransform->AddRef();
}

CBasePin::~CBasePin()
{
    m_mediaTypes.clear();
    m_spAttributes.Reset();
    m_spCurrentType.Reset();
    m_spDeviceManager.Reset();
    m_spKsControl.Reset();
    m_scaledMediaTypes.clear();
    m_rgbMediaTypes.clear();
    if (m_pTransform && m_bHoldsTransform) m_pTransform->Release();
    m_pTransform = nullptr;
}

STDMETHODIMP CBasePin::QueryInterface(REFIID riid, void **ppv)
{
    if (!ppv) {
        LOG_NULLPTR(E_POINTER);
        return E_POINTER;
    }
    // IUnknown is answered with the IMFAttributes base, so every query for IUnknown yields the
    // same pointer.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMFAttributes)) {
        *ppv = static_cast<IMFAttributes *>(this);
    } else if (IsEqualIID(riid, IID_IKsControl)) {
        *ppv = static_cast<IKsControl *>(this);
    } else {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) CBasePin::AddRef()
{
    return ++m_pinRefCount;
}

STDMETHODIMP_(ULONG) CBasePin::Release()
{
    ULONG count = --m_pinRefCount;
    // Once the count reaches zero the pin is gone; the returned 0 is the only thing the caller may
    // still use.
    if (count == 0) delete this;
    return count;
}

HRESULT CBasePin::GetPinAttributes(IMFAttributes **ppAttributes)
{
    if (!ppAttributes) {
        LOG_NULLPTR(E_INVALIDARG);
        return E_INVALIDARG;
    }
    // The pin itself is returned as its attributes, with a reference the caller must release.
    HRESULT hr = QueryInterface(IID_IMFAttributes, reinterpret_cast<void **>(ppAttributes));
    if (FAILED(hr)) LOG_FAILED(hr);
    return hr;
}

STDMETHODIMP CBasePin::KsProperty(PKSPROPERTY Property, ULONG PropertyLength, LPVOID PropertyData, ULONG DataLength,
                                  ULONG *BytesReturned)
{
    // The control is the one Init obtained from the stream attributes, or the one given to the
    // COutPin constructor; without one, property requests are refused.
    if (!m_spKsControl) return E_NOTIMPL;
    return m_spKsControl->KsProperty(Property, PropertyLength, PropertyData, DataLength, BytesReturned);
}

// Method and event requests are accepted with S_OK and do nothing.
STDMETHODIMP CBasePin::KsMethod(PKSMETHOD, ULONG, LPVOID, ULONG, ULONG *)
{
    return S_OK;
}
STDMETHODIMP CBasePin::KsEvent(PKSEVENT, ULONG, LPVOID, ULONG, ULONG *)
{
    return S_OK;
}

// A fresh type with every item of `source`.
static HRESULT CopyMediaType(IMFMediaType *source, IMFMediaType **ppCopy)
{
    ComPtr<IMFMediaType> copy;
    HRESULT hr = MFCreateMediaType(copy.GetAddressOf());
    if (FAILED(hr)) {
        LOG_FAILED(hr);
        return hr;
    }
    // The caller gets an independent type, so changing it never alters the listed entry; *ppCopy
    // is written only on success.
    hr = source->CopyAllItems(copy.Get());
    if (FAILED(hr)) {
        LOG_FAILED(hr);
        return hr;
    }
    *ppCopy = copy.Detach();
    return S_OK;
}

HRESULT CBasePin::GetMediaTypeAt(DWORD index, IMFMediaType **ppType)
{
    CAutoLock lock(m_pinLock);
    if (!ppType) {
        LOG_NULLPTR(E_INVALIDARG);
        return E_INVALIDARG;
    }
    // With three types listed, index 3 yields MF_E_NO_MORE_TYPES, which enumerating callers take
    // as the end of the list.
    if (index >= m_mediaTypes.size()) {
        LOG_FAILED(MF_E_NO_MORE_TYPES);
        return MF_E_NO_MORE_TYPES;
    }
    return CopyMediaType(m_mediaTypes[index].Get(), ppType);
}

HRESULT CBasePin::PushMediaType(IMFMediaType *pType)
{
    // Takes no lock: AddMediaType and Init hold m_pinLock around the call.
    if (!pType) return E_INVALIDARG;
    try {
        m_mediaTypes.emplace_back(pType);
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CBasePin::AddMediaType(IMFMediaType *pType, DWORD *pIndex)
{
    CAutoLock lock(m_pinLock);
    if (!pType) {
        LOG_NULLPTR(E_INVALIDARG);
        return E_INVALIDARG;
    }
    HRESULT hr = PushMediaType(pType);
    if (FAILED(hr)) {
        LOG_FAILED(hr);
        return hr;
    }
    // The new entry is the last one, so with two types already listed it gets index 2.
    if (pIndex) *pIndex = DWORD(m_mediaTypes.size() - 1);
    return S_OK;
}

size_t CBasePin::MediaTypeCount()
{
    CAutoLock lock(m_pinLock);
    return m_mediaTypes.size();
}

bool CBasePin::IsMediaTypeSupported(IMFMediaType *pType, IMFMediaType **ppFullType)
{
    FunctionTrace trace("CBasePin::IsMediaTypeSupported");
    CAutoLock lock(m_pinLock);
    if (ppFullType) *ppFullType = nullptr;
    if (!pType) {
        LOG_NULLPTR(E_INVALIDARG);
        return false;
    }
    // Major type, format type and format data must all match; only user data may differ.
    constexpr DWORD kFrameMatch =
        MF_MEDIATYPE_EQUAL_MAJOR_TYPES | MF_MEDIATYPE_EQUAL_FORMAT_TYPES | MF_MEDIATYPE_EQUAL_FORMAT_DATA;
    for (const auto &listed : m_mediaTypes) {
        DWORD flags = 0;
        // A partial match returns S_FALSE with the matching flags set; only a real error aborts
        // the search.
        HRESULT hr = listed->IsEqual(pType, &flags);
        if (FAILED(hr)) {
            LOG_FAILED(hr);
            return false;
        }
        // User data may differ.
        if (hr == S_OK || (flags & kFrameMatch) == kFrameMatch) {
            // A type whose copy cannot be made is reported as unsupported.
            if (ppFullType && FAILED(CopyMediaType(listed.Get(), ppFullType))) return false;
            return true;
        }
    }
    return false;
}

HRESULT CBasePin::GetMediaType(IMFMediaType **ppType)
{
    if (!ppType) {
        LOG_NULLPTR(E_INVALIDARG);
        return E_INVALIDARG;
    }
    // Read under the pin lock: the pipeline may swap the type meanwhile.
    CAutoLock lock(m_pinLock);
    if (!m_spCurrentType) {
        *ppType = nullptr;
        return MF_E_TRANSFORM_TYPE_NOT_SET;
    }
    *ppType = m_spCurrentType.Get();
    (*ppType)->AddRef();
    return S_OK;
}

HRESULT CBasePin::SetMediaType(IMFMediaType *pType)
{
    CAutoLock lock(m_pinLock);
    // A null type clears the current one, after which GetMediaType returns
    // MF_E_TRANSFORM_TYPE_NOT_SET.
    m_spCurrentType = pType;
    return S_OK;
}

HRESULT CBasePin::SetD3DManager(IUnknown *pDeviceManager)
{
    CAutoLock lock(m_pinLock);
    m_spDeviceManager = pDeviceManager;
    return S_OK;
}

void COutPin::SetProvidedAllocator(IUnknown *pAllocator)
{
    CAutoLock lock(m_pinLock);
    m_spDefaultAllocator = pAllocator;
}

Microsoft::WRL::ComPtr<IUnknown> COutPin::ProvidedAllocator()
{
    CAutoLock lock(m_pinLock);
    return m_spDefaultAllocator;
}

// ---- CInPin ----

CInPin::CInPin(IMFAttributes *pStreamAttributes, ULONG streamId, CZdDMFT *transform) : CBasePin(streamId, transform)
{
    // Init later reads the stream category and the KS control from these attributes.
    m_spAttributes = pStreamAttributes;
}

CInPin::~CInPin()
{
    m_spSource.Reset();
    m_hMediaChangeEvent.Reset();
    m_spPreferredType.Reset();
    m_spOutPin.Reset();
}

// Undoes Init's state except the media types already pushed, which stay listed.
void CInPin::ResetAfterFailedInit()
{
    m_spSource.Reset();
    m_hMediaChangeEvent.Reset();
    m_streamCategory = GUID_NULL;
}

HRESULT CInPin::Init(IMFDeviceTransform *pSource)
{
    if (!pSource) {
        LOG_NULLPTR(E_INVALIDARG);
        return E_INVALIDARG;
    }
    m_spSource = pSource;

    // A pin created without stream attributes fails here with E_UNEXPECTED.
    HRESULT hr =
        m_spAttributes ? m_spAttributes->GetGUID(MF_DEVICESTREAM_STREAM_CATEGORY, &m_streamCategory) : E_UNEXPECTED;
    if (SUCCEEDED(hr)) {
        m_spKsControl.Reset();
        hr = m_spAttributes->QueryInterface(IID_IKsControl, reinterpret_cast<void **>(m_spKsControl.GetAddressOf()));
    }
    if (SUCCEEDED(hr) && !m_hMediaChangeEvent) {
        // Auto-reset and initially unsignaled: each SetEvent releases one wait. Repeated Init
        // calls keep the first event.
        m_hMediaChangeEvent.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
        if (!m_hMediaChangeEvent) hr = E_OUTOFMEMORY;
    }
    if (SUCCEEDED(hr)) {
        // The lock is taken per type, so readers of the list can run between entries.
        for (DWORD i = 0;; ++i) {
            ComPtr<IMFMediaType> type;
            hr = m_spSource->GetOutputAvailableType(m_streamId, i, type.GetAddressOf());
            // Any result other than S_OK ends the list, the usual one being MF_E_NO_MORE_TYPES.
            if (hr != S_OK) break;
            CAutoLock lock(m_pinLock);
            hr = PushMediaType(type.Get());
            if (FAILED(hr)) {
                LOG_FAILED(hr);
                break;
            }
        }
        // Running off the end is success; any failure falls through to the reset below.
        if (hr == MF_E_NO_MORE_TYPES) return S_OK;
        if (SUCCEEDED(hr)) return hr;
    }
    LOG_FAILED(hr);
    ResetAfterFailedInit();
    return hr;
}

void CInPin::ConnectPin(COutPin *pOutPin)
{
    CAutoLock lock(m_pinLock);
    // Null and the already connected pin are ignored, so this never disconnects; ShutdownPin does
    // that.
    if (pOutPin && pOutPin != m_spOutPin.Get()) m_spOutPin = pOutPin;
}

ComPtr<COutPin> CInPin::GetOutPin()
{
    CAutoLock lock(m_pinLock);
    return m_spOutPin;
}

HRESULT CInPin::ProcessInput(IMFSample *pSample)
{
    // A null sample is logged but still reported as success to the caller.
    if (!pSample) {
        LOG_NULLPTR(0);
        return S_OK;
    }
    // Frames that arrive outside the run state are counted as dropped and accepted without error.
    if (GetState() != PinState_Run) {
        if (m_pTransform) m_pTransform->CountInputDrop(CZdDMFT::InputDropReason::PinNotRunning);
        return S_OK;
    }
    // A counted copy: ShutdownPin may drop the binding while the frame is on its way.
    ComPtr<COutPin> outPin = GetOutPin();
    if (!outPin) {
        LOG_NULLPTR(E_UNEXPECTED);
        return E_UNEXPECTED;
    }
    HRESULT hr = outPin->AddSample(pSample, this);
    if (FAILED(hr)) LOG_FAILED(hr);
    return hr;
}

void CInPin::ShutdownPin()
{
    CAutoLock lock(m_pinLock);
    // Both are dropped under the pin lock, so GetOutPin either sees the pin with a reference or
    // sees null.
    m_spSource.Reset();
    m_spOutPin.Reset();
    // A media-type change waiting for the pipeline wakes and finds the transform shut down.
    if (m_hMediaChangeEvent) SetEvent(m_hMediaChangeEvent);
}

void CInPin::SetPreferredState(PinState state)
{
    CAutoLock lock(m_pinLock);
    m_preferredState = state;
}

void CInPin::SetPreferredType(IMFMediaType *pType)
{
    CAutoLock lock(m_pinLock);
    m_spPreferredType = pType;
}

ComPtr<IMFMediaType> CInPin::PreferredType()
{
    CAutoLock lock(m_pinLock);
    return m_spPreferredType;
}

void CInPin::ResetMediaChangeEvent()
{
    // Clears an earlier signal so the next wait reflects only a later state change.
    if (m_hMediaChangeEvent) ResetEvent(m_hMediaChangeEvent);
}

HRESULT CInPin::SetInputStreamState(IMFMediaType *pType, DeviceStreamState state)
{
    FunctionTrace trace("CInPin::SetInputStreamState");
    CAutoLock lock(m_pinLock);
    m_spCurrentType = pType;
    SetState(PinState(state));
    // The preferred type has now been applied, so it is cleared before waiters are woken.
    m_spPreferredType.Reset();
    if (m_hMediaChangeEvent) SetEvent(m_hMediaChangeEvent);
    return S_OK;
}

HRESULT CInPin::GetInputStreamPreferredState(DeviceStreamState *pState, IMFMediaType **ppType)
{
    FunctionTrace trace("CInPin::GetInputStreamPreferredState");
    CAutoLock lock(m_pinLock);
    // Either output may be null; *ppType is null when no type is preferred.
    if (pState) *pState = DeviceStreamState(m_preferredState);
    if (ppType) {
        *ppType = m_spPreferredType.Get();
        if (*ppType) (*ppType)->AddRef();
    }
    return S_OK;
}

HRESULT CInPin::WaitForSetInputPinMediaChange(DWORD timeoutMs)
{
    FunctionTrace trace("CInPin::WaitForSetInputPinMediaChange");
    if (!m_hMediaChangeEvent) return E_HANDLE;
    // The auto-reset event is consumed by this wait, so one signal wakes one caller.
    DWORD rc = WaitForSingleObject(m_hMediaChangeEvent, timeoutMs);
    if (rc == WAIT_OBJECT_0) return S_OK;
    if (rc == WAIT_TIMEOUT) {
        LogPrint("<DMFT> wait for %s timed out\n", "input pin media change");
        return kWaitTimeoutResult;
    }
    // Any other wait result is turned into an HRESULT from the thread's last error.
    return HRESULT_FROM_WIN32(GetLastError());
}

// ---- COutPin ----

COutPin::CWorkPoolUpstream::CWorkPoolUpstream() : m_monotonic(0xA00000, std::pmr::get_default_resource()) {}

void *COutPin::CWorkPoolUpstream::do_allocate(size_t bytes, size_t alignment)
{
    // Blocks above kLargestPoolBlock bypass the monotonic buffer; smaller ones come from it,
    // starting with the 0xA00000-byte first buffer given in the constructor.
    if (bytes > kLargestPoolBlock) return std::pmr::get_default_resource()->allocate(bytes, alignment);
    return m_monotonic.allocate(bytes, alignment);
}

void COutPin::CWorkPoolUpstream::do_deallocate(void *p, size_t bytes, size_t alignment)
{
    // Small blocks are never freed one by one; the monotonic resource returns them all when it is
    // destroyed with the pin.
    if (bytes > kLargestPoolBlock) std::pmr::get_default_resource()->deallocate(p, bytes, alignment);
    // Monotonic memory is given back when the pin goes.
}

// With a largest pool block of kLargestPoolBlock, bigger requests pass straight to the upstream,
// which sends them to the default resource.
COutPin::COutPin(ULONG streamId, CZdDMFT *transform, IKsControl *pKsControl, int32_t)
    : CBasePin(streamId, transform),
      m_workPool(std::pmr::pool_options{0, CWorkPoolUpstream::kLargestPoolBlock}, &m_workPoolUpstream)
{
    m_spKsControl = pKsControl;
}

HRESULT COutPin::Initialize()
{
    FunctionTrace trace("COutPin::COutPin");
    // Once only: a second call would make a second executor and seed the task queues again.
    if (m_spAttributes) return m_hrInitialize;

    ComPtr<IMFAttributes> attributes;
    HRESULT hr = MFCreateAttributes(attributes.GetAddressOf(), 3);
    if (SUCCEEDED(hr)) hr = attributes->SetUINT32(MFT_SUPPORT_DYNAMIC_FORMAT_CHANGE, 1);
    if (SUCCEEDED(hr)) hr = attributes->SetString(MFT_ENUM_HARDWARE_URL_Attribute, L"Zendari_CameraExtensionMft");
    if (SUCCEEDED(hr)) hr = attributes->SetUINT32(MF_TRANSFORM_ASYNC, 1);
    if (FAILED(hr)) {
        LOG_FAILED(hr);
        m_hrInitialize = hr;
        return hr;
    }
    m_spAttributes = attributes;

    LogPrint("TaskFlow Version:%s\n", "3.11.0");
    m_numThreads = GetExecutorThreadCount();
    // The thread count halves on each failed creation, e.g. 8, 4, 2; reaching 1 stops the loop.
    while (m_numThreads > 1) {
        hr = CTaskExecutor::Create(m_numThreads, &m_pExecutor);
        if (SUCCEEDED(hr)) {
            LogPrint("Executor allocated successfully with numThreads=%d\n", int(m_numThreads));
            break;
        }
        LogPrint("Failed to allocate Executor with numThreads=%d, hr=%#X\n", int(m_numThreads), unsigned(hr));
        m_numThreads /= 2;
    }
    // Also reached when GetExecutorThreadCount returns 1 or less; the transform then processes
    // frames synchronously.
    if (m_numThreads <= 1) {
        m_numThreads = 1;
        LogPrint("Stopped allocate Executor with numThreads=1, run sync process\n");
        if (m_pTransform) m_pTransform->m_bSyncMode = 1;
    }

    // The first frame task needs a finished predecessor to wait for.
    std::shared_future<void> first;
    try {
        if (m_pExecutor) {
            // An empty task gives a future that becomes ready once it runs; without an executor a
            // promise set at once serves the same role.
            first = m_pExecutor->Submit([] {});
        } else {
            std::promise<void> ready;
            ready.set_value();
            first = ready.get_future().share();
        }
    } catch (const std::exception &e) {
        LogPrint("create first task exception:%s\n", e.what());
    }
    {
        std::lock_guard<std::mutex> lock(m_taskLock);
        // The two lists run in parallel; frame number -1 marks the seed entry.
        m_taskFutures.push_back(first);
        m_taskFrameNumbers.push_back(-1);
    }

    m_hFaceDetectExitEvent.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!m_hFaceDetectExitEvent)
        LOG_PREFIXED("Create m_hFaceDetectExitEvent Event Fail, LastError %d\n", int(GetLastError()));
    m_hFaceDetectSampleReady.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!m_hFaceDetectSampleReady)
        LOG_PREFIXED("Create FaceDetectSampleReady Event Fail, LastError %d\n", int(GetLastError()));
    m_hNoSampleInWorkQueueEvent.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!m_hNoSampleInWorkQueueEvent)
        LOG_PREFIXED("Create NoSampleInWorkQueue Event Fail, LastError %d\n", int(GetLastError()));
    // Manual-reset and created signaled, so a decoder wait passes until someone resets it;
    // creation failures are only logged.
    m_hDecoderProcessSampleEvent.Reset(CreateEventW(nullptr, TRUE, TRUE, nullptr));
    if (!m_hDecoderProcessSampleEvent)
        LOG_PREFIXED("Create m_hDecoderProcessSampleEvent Event Fail, LastError %d\n", int(GetLastError()));

    if (m_pTransform && m_pTransform->m_deviceConfig.Offer12MP) {
        // The reader reports an unreadable file itself and then has no frames; the 12 MP road
        // finds no frame to read.
        const std::string path = GetTestFramePath();
        try {
            // An empty path is passed as null; on either exception the reader stays null.
            m_pYuvFileReader.reset(new YUVFileReader(path.empty() ? nullptr : path.c_str(), kTestFrameSize));
        } catch (const std::ios_base::failure &e) {
            LogPrint("YUVFileReader ctor threw ios_base::failure: %s\n", e.what());
        } catch (const std::bad_alloc &) {
            LogPrint("YUVFileReader ctor threw ios_base::failure: %s\n", "out of memory");
        }
    }
    m_hrInitialize = S_OK;
    return S_OK;
}

COutPin::~COutPin()
{
    {
        FunctionTrace trace("COutPin::~COutPin");
        // The decoder goes first, so no decoded frame arrives while the pin is taken apart.
        DecoderHook_Shutdown(std::exchange(m_pMjpegDecoder, nullptr));
        // Frame tasks hold the pin: only one admitted while it was already going (holding none)
        // can be left here, and it ends before anything it uses goes.
        if (m_pExecutor) {
            Timer timer("wait all task complete");
            m_pExecutor->WaitForAll();
        }
        StopFrameStopDetectThread();
        StopPrivacyThread();
        StopFaceDetectThread();
        StopLCThread();
        // A thread that outlived its stop's bound still uses the pin: it is waited for here.
        m_customerThreads.JoinAll();

        // The events close only after every thread that waits on them has been joined.
        for (auto *h : {&m_hFaceDetectSampleReady, &m_hFaceDetectExitEvent, &m_hNoSampleInWorkQueueEvent,
                        &m_hDecoderProcessSampleEvent})
            h->Reset();
        m_spQueue.Reset();
        if (m_bWorkBuffersAllocated) ReleaseBuffer();
        m_pDecoderInputType.Reset();
        m_pDecoderOutputType.Reset();
        m_spOutMediaType.Reset();
        m_formatMap.clear();
        ReleaseVideoProcessors();
        m_faceDetectBuffer.clear();
    }
    // These are released after the trace scope above has ended.
    m_spDefaultAllocator.Reset();
    m_spInPin.Reset();
    m_delayHold.clear();
    {
        std::lock_guard<std::mutex> lock(m_taskLock);
        m_taskFutures.clear();
        m_taskFrameNumbers.clear();
    }
    m_pYuvFileReader.reset();
    m_pExecutor.reset();
}

void COutPin::ReleaseBuffer()
{
    // Swapping with an empty vector frees the memory; clear would keep the capacity.
    for (auto &buffer : m_workBuffers)
        std::vector<BYTE>().swap(buffer);
    m_bWorkBuffersAllocated = false;
}

UINT32 COutPin::AllocBuffer()
{
    // Returns 1 only when buffers were assigned here; 0 when they already exist, the frame is too
    // large, or memory runs out.
    if (m_bWorkBuffersAllocated) return 0;
    UINT32 width = 0, height = 0;
    ComPtr<IMFMediaType> type;
    UINT64 size = 0;
    if (SUCCEEDED(GetMediaType(type.GetAddressOf())) && SUCCEEDED(type->GetUINT64(MF_MT_FRAME_SIZE, &size)))
        width = UINT32(size >> 32), height = UINT32(size);
    const uint64_t pixels = uint64_t(width) * height;
    if (pixels > kMaxWorkBufferPixels) return 0;
    try {
        for (auto &buffer : m_workBuffers)
            buffer.assign(size_t(pixels) * 8, 0);
    } catch (const std::bad_alloc &) {
        ReleaseBuffer();
        return 0;
    }
    m_bWorkBuffersAllocated = true;
    return 1;
}

std::vector<BYTE> COutPin::YUV2Gray(const BYTE *frame, size_t length, UINT32 width, UINT32 height)
{
    const uint64_t pixels = uint64_t(width) * height;
    // Two bytes per pixel are required; null, zero, oversized or short input gives an empty
    // vector.
    if (!frame || pixels == 0 || pixels > kMaxWorkBufferPixels || length < pixels * 2) return {};
    std::vector<BYTE> gray(static_cast<size_t>(pixels));
    for (UINT32 y = 0; y < height; ++y) {
        // Rows are read from the bottom up, so the output is flipped vertically; each pixel takes
        // the byte at an even offset, e.g. bytes A b C d become A C.
        const BYTE *row = frame + size_t(height - 1 - y) * width * 2;
        BYTE *out = gray.data() + size_t(y) * width;
        for (UINT32 x = 0; x < width; ++x)
            out[x] = row[2 * x];
    }
    return gray;
}

void COutPin::StopFrameStopDetectThread()
{
    if (m_customerThreads.m_watchdog.Stop() == S_OK) LogPrint("leave stop FrameStopDetect thread\n");
}

void COutPin::StopPrivacyThread()
{
    FunctionTrace trace("COutPin::StopPrivacyThread");
    m_timing.ClearStartTick();
    CPinWorker &worker = m_customerThreads.m_privacy;
    if (worker.Running()) {
        LogPrint("Before wait m_hPrivacyThread\r\n");
        // Only the stop that joined the thread resets the shutter; a thread still busy keeps it.
        if (worker.Stop() == S_OK) {
            LogPrint("Before reset SW shutter\r\n");
            if (CBaseVideoProcessor *shutter = GetVideoProcessor("VP_SwShutter")) {
                LogPrint("Reset SW shutter\r\n");
                shutter->SetEnableProcess(TRUE);
            }
            LogPrint("leave stop privacy thread\r\n");
        }
    }
    // The software shutter measures again from the next frame.
    if (auto *shutter = dynamic_cast<VP_SwShutter *>(GetVideoProcessor("VP_SwShutter"))) {
        LogPrint("Reset SW shutter\n");
        shutter->Arm();
    }
}

void COutPin::StopFaceDetectThread()
{
    FunctionTrace trace("COutPin::StopFaceDetectThread");
    // The run flag is cleared before the exit event is set, so the thread sees both.
    m_faceDetectThreadRun.store(0);
    CPinWorker &worker = m_customerThreads.m_faceDetect;
    if (!worker.Running()) return;
    if (m_hFaceDetectExitEvent) {
        LogPrint("Send event to stop facedetect thread!!\r\n");
        SetEvent(m_hFaceDetectExitEvent);
    }
    // If the thread was not ended, the ROI is left as the thread set it.
    if (worker.Stop() != S_OK) return;
    // Nobody tracks faces any more: the device exposes for the whole frame again.
    SetROIMax();
    LOG_PREFIXED("leave stop FaceDetect thread");
}

void COutPin::StopLCThread()
{
    FunctionTrace trace("COutPin::StopLCThread");
}

size_t COutPin::PendingTaskHandles()
{
    std::lock_guard<std::mutex> lock(m_taskLock);
    // Includes the seed entry added by Initialize.
    return m_taskFutures.size();
}

// ---- CIROutPin, CNullOutPin ----

CIROutPin::CIROutPin(ULONG streamId, CZdDMFT *transform, IKsControl *pKsControl, CZdsIRCam *pIRCam)
    : COutPin(streamId, transform, pKsControl), m_pIRCam(pIRCam)
{
}

CNullOutPin::CNullOutPin(CZdDMFT *transform) : COutPin(0, transform, nullptr)
{
    // Lives until the library unloads: it keeps no transform alive.
    if (m_pTransform) m_pTransform->Release();
    m_bHoldsTransform = false;
}

namespace
{
// Releases the null pin when the library unloads.
struct NullPinHolder {
    ComPtr<COutPin> pin;
};
} // namespace

ComPtr<COutPin> GetStreamZeroOutPin(CZdDMFT *transform)
{
    if (transform) {
        // The transform's pin lock is held while scanning, and the pin is returned with its own
        // reference.
        CAutoLock lock(transform->m_csPinVector);
        for (const auto &pin : transform->m_outputPins)
            if (pin && pin->GetStreamId() == 0) return pin;
    }
    // Built once, from the first caller's transform; later callers get the same pin whatever
    // transform they pass, and static initialization runs on one thread only.
    static NullPinHolder holder = [transform] {
        NullPinHolder h;
        auto *pin = new (std::nothrow) CNullOutPin(transform);
        if (pin) {
            h.pin = pin;
            pin->Initialize();
            pin->ForgetTransform();
        }
        return h;
    }();
    // Null when the null pin could not be allocated.
    return holder.pin;
}
