/*
 * Gives tees and pin queues their reference counts, lets the last tee reach its queue only while
 * that queue is alive, and rebuilds a queue's tee chain. A frame given to CPinQueue::DeliverSample
 * goes to the head tee, copied under the chain lock. CWrapTee runs ProcessSample and hands the
 * result to the next tee. CNullTee turns the shared link into a counted queue and inserts the
 * frame, which raises METransformHaveOutput. Both rebuild paths drop the old chain and make a
 * fresh null tee. They then install either that tee alone or a transform-backed tee in front of
 * it, and they drop the chain on any failure, so DeliverSample then answers MF_E_NOTACCEPTING.
 */
#include "pins/dmfthelpers.h"

#include <new>

#include "core/ZdDMFT.h"
#include "runtime/logging.h"

using Microsoft::WRL::ComPtr;

// ---- Ctee ----

STDMETHODIMP Ctee::QueryInterface(REFIID riid, void **ppv)
{
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown)) {
        *ppv = static_cast<IUnknown *>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) Ctee::AddRef()
{
    return ++m_refCount;
}

STDMETHODIMP_(ULONG) Ctee::Release()
{
    ULONG count = --m_refCount;
    // The count is read into a local before any delete, so the return never touches a freed
    // object.
    if (count == 0) delete this;
    return count;
}

// ---- CPinQueueLink, CNullTee ----

ComPtr<CPinQueue> CPinQueueLink::Acquire()
{
    std::lock_guard<std::mutex> guard(lock);
    ComPtr<CPinQueue> out;
    // TryAddRef refuses a queue whose count has already reached zero. Attach adopts the reference
    // TryAddRef added without adding a second one, and the caller's ComPtr releases it.
    if (queue && queue->TryAddRef()) out.Attach(queue);
    return out;
}

void CNullTee::DetachQueue()
{
    std::lock_guard<std::mutex> guard(m_linkLock);
    m_link.reset();
}

HRESULT CNullTee::DeliverSample(IMFSample *pSample)
{
    // A null sample counts as nothing to deliver: it is logged and reported as success.
    if (!pSample) {
        LOG_NULLPTR(0);
        return S_OK;
    }
    std::shared_ptr<CPinQueueLink> link;
    {
        std::lock_guard<std::mutex> guard(m_linkLock);
        // The shared_ptr is copied under the lock, so a DetachQueue on another thread cannot free
        // the link while this delivery still uses it.
        link = m_link;
    }
    // Counted for the whole insert: the queue cannot go while the sample is put on it.
    ComPtr<CPinQueue> queue = link ? link->Acquire() : nullptr;
    if (!queue) {
        LOG_NULLPTR(E_UNEXPECTED);
        return E_UNEXPECTED;
    }
    // The insert's result goes back: a sample that could not be queued is lost to the pipeline.
    HRESULT hr = queue->InsertSample(pSample);
    if (FAILED(hr)) LOG_FAILED(hr);
    return hr;
}

// ---- CWrapTee ----

HRESULT CWrapTee::DeliverSample(IMFSample *pSample)
{
    if (!pSample) {
        LOG_NULLPTR(0);
        return S_OK;
    }
    ComPtr<IMFSample> out;
    HRESULT hr = ProcessSample(pSample, out.GetAddressOf());
    if (FAILED(hr)) {
        LOG_FAILED(hr);
        return hr;
    }
    // Without a next tee the processed sample is released when `out` leaves scope, and
    // ProcessSample's result is returned.
    if (m_spNext) {
        hr = m_spNext->DeliverSample(out.Get());
        if (FAILED(hr)) {
            LOG_FAILED(hr);
            return hr;
        }
    }
    return hr;
}

// ---- CPinQueue ----

CPinQueue::CPinQueue(DWORD streamId, CZdDMFT *transform)
    : m_streamId(streamId), m_pTransform(transform), m_link(std::make_shared<CPinQueueLink>())
{
    // The link holds an uncounted back-pointer, which the destructor clears under the link's lock.
    m_link->queue = this;
}

CPinQueue::~CPinQueue()
{
    {
        std::lock_guard<std::mutex> guard(m_link->lock);
        // Cleared before anything else is torn down, so a null tee that outlives the queue gets
        // null from Acquire instead of a freed pointer.
        m_link->queue = nullptr;
    }
    DropChain();
    std::lock_guard<std::mutex> lock(m_listLock);
    m_samples.clear();
}

STDMETHODIMP CPinQueue::QueryInterface(REFIID riid, void **ppv)
{
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown)) {
        *ppv = static_cast<IUnknown *>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CPinQueue::AddRef()
{
    return ++m_refCount;
}

bool CPinQueue::TryAddRef()
{
    // compare_exchange_weak reloads `count` when it fails, so the loop retries with the current
    // value. It stops as soon as it reads zero, so a queue already being destroyed is never
    // revived.
    ULONG count = m_refCount.load();
    while (count != 0)
        if (m_refCount.compare_exchange_weak(count, count + 1)) return true;
    return false;
}

Ctee *CPinQueue::PeekHead()
{
    std::lock_guard<std::mutex> guard(m_chainLock);
    // The pointer stays valid only while the chain holds it; a rebuild on another thread may
    // release the tee.
    return m_spHead.Get();
}

void CPinQueue::SetHead(Ctee *head)
{
    std::lock_guard<std::mutex> guard(m_chainLock);
    m_spHead = head;
}

HRESULT CPinQueue::MakeNullTee()
{
    ComPtr<CNullTee> tee;
    tee.Attach(new (std::nothrow) CNullTee(m_link));
    if (!tee) {
        LOG_FAILED(E_OUTOFMEMORY);
        return E_OUTOFMEMORY;
    }
    tee->AddRef();
    std::lock_guard<std::mutex> guard(m_chainLock);
    m_spNullTee = tee;
    return S_OK;
}

STDMETHODIMP_(ULONG) CPinQueue::Release()
{
    ULONG count = --m_refCount;
    if (count == 0) delete this;
    return count;
}

HRESULT CPinQueue::InsertSample(IMFSample *pSample)
{
    if (!pSample) {
        LOG_NULLPTR(E_INVALIDARG);
        return E_INVALIDARG;
    }
    try {
        std::lock_guard<std::mutex> lock(m_listLock);
        m_samples.emplace_back(pSample);
    } catch (const std::bad_alloc &) {
        LOG_FAILED(E_OUTOFMEMORY);
        return E_OUTOFMEMORY;
    }
    // Raised outside the list lock; the pipeline does not act on a failed event.
    if (m_pTransform) m_pTransform->QueueEvent(METransformHaveOutput, GUID_NULL, S_OK, nullptr);
    return S_OK;
}

HRESULT CPinQueue::DeliverSample(IMFSample *pSample)
{
    ComPtr<Ctee> head;
    {
        std::lock_guard<std::mutex> guard(m_chainLock);
        // The local copy keeps the head tee alive through the whole delivery, even if a rebuild
        // drops the chain at the same moment.
        head = m_spHead;
    }
    if (!head) {
        // No chain: before the first type change or after a failed rebuild.
        LOG_NULLPTR(MF_E_NOTACCEPTING);
        return MF_E_NOTACCEPTING;
    }
    return head->DeliverSample(pSample);
}

HRESULT CPinQueue::RemoveSample(IMFSample **ppSample)
{
    if (!ppSample) {
        LOG_NULLPTR(E_INVALIDARG);
        return E_INVALIDARG;
    }
    *ppSample = nullptr;
    std::lock_guard<std::mutex> lock(m_listLock);
    if (m_samples.empty()) {
        LOG_NULLPTR(MF_E_TRANSFORM_NEED_MORE_INPUT);
        return MF_E_TRANSFORM_NEED_MORE_INPUT;
    }
    *ppSample = m_samples.front().Detach();
    m_samples.pop_front();
    return S_OK;
}

void CPinQueue::Clear()
{
    ComPtr<Ctee> head;
    {
        std::lock_guard<std::mutex> guard(m_chainLock);
        head = m_spHead;
    }
    if (head) head->Stop();
    std::deque<ComPtr<IMFSample>> dropped;
    {
        std::lock_guard<std::mutex> lock(m_listLock);
        // The samples are moved out under the lock and released when `dropped` leaves scope, after
        // the list lock is free.
        dropped.swap(m_samples);
    }
    // A flush must not freeze the stream: the stopped chain is re-armed for the next frames.
    if (head) head->Start();
}

size_t CPinQueue::Count()
{
    std::lock_guard<std::mutex> lock(m_listLock);
    return m_samples.size();
}

GUID CPinQueue::GetStreamCategory()
{
    // The category is looked up lazily and cached. While it stays GUID_NULL, every call asks the
    // transform again.
    if (IsEqualGUID(m_streamCategory, GUID_NULL) && m_pTransform) {
        ComPtr<IMFAttributes> attributes;
        if (SUCCEEDED(m_pTransform->GetOutputStreamAttributes(m_streamId, attributes.GetAddressOf())) && attributes) {
            GUID category = GUID_NULL;
            if (SUCCEEDED(attributes->GetGUID(MF_DEVICESTREAM_STREAM_CATEGORY, &category))) m_streamCategory = category;
        }
    }
    return m_streamCategory;
}

void CPinQueue::DropChain()
{
    ComPtr<Ctee> head;
    ComPtr<CNullTee> nullTee;
    {
        std::lock_guard<std::mutex> guard(m_chainLock);
        // Both pointers are taken out and the members left null, so a concurrent DeliverSample
        // sees no chain and gets MF_E_NOTACCEPTING.
        head.Swap(m_spHead);
        nullTee.Swap(m_spNullTee);
    }
    // Shut down outside the chain lock: a tee may wait for its own thread, which delivers.
    if (head) head->ShutdownTee();
    // The null tee is cut off from the link, so a reference still held elsewhere can no longer
    // insert into this queue.
    if (nullTee) nullTee->DetachQueue();
}

HRESULT CPinQueue::CreateTransformTee(TeeKind kind, Ctee *next, IMFVideoSampleAllocator *pAllocator,
                                      CVideoProcTee **ppTee)
{
    *ppTee = nullptr;
    GUID category = GetStreamCategory();
    CVideoProcTee *tee = nullptr;
    switch (kind) {
    case TeeKind::Decoder:
        tee = new (std::nothrow) CDecoderTee(
            next, category, m_pTransform ? m_pTransform->GetWorkQueueId() : MFASYNC_CALLBACK_QUEUE_MULTITHREADED);
        break;
    case TeeKind::VideoProcessor:
        tee = new (std::nothrow) CXvptee(next, category);
        break;
    case TeeKind::SampleCopy:
        tee = new (std::nothrow) CSampleCopytee(next, category, pAllocator);
        break;
    }
    if (!tee) return E_OUTOFMEMORY;
    tee->AddRef();
    *ppTee = tee;
    return S_OK;
}

HRESULT CPinQueue::InstallTransformTee(CVideoProcTee *tee, IMFMediaType *pInput, IMFMediaType *pOutput,
                                       IUnknown *pDeviceManager)
{
    tee->SetD3DManager(pDeviceManager);
    HRESULT hr = tee->SetMediaTypes(pInput, pOutput);
    if (FAILED(hr)) {
        LOG_FAILED(hr);
        // A tee whose types were refused is shut down and never becomes head. The head stays null,
        // so frames are rejected until the next rebuild.
        tee->ShutdownTee();
        return hr;
    }
    SetHead(tee);
    return hr;
}

HRESULT CPinQueue::RecreateTee(IMFMediaType *pInput, IMFMediaType *pOutput, IUnknown *pDeviceManager)
{
    FunctionTrace trace("CPinQueue::RecreateTee");
    LOG_PREFIXED("DMFT operation:%d\n", int(MediaTypeDifference_MajorType));

    // From here until a new head is set, DeliverSample rejects frames, because the old chain is
    // already gone.
    DropChain();
    HRESULT hrTee = MakeNullTee();
    if (FAILED(hrTee)) return hrTee;

    MediaTypeDifference difference = MediaTypeDifference_MajorType;
    HRESULT hr = CompareMediaTypes(pInput, pOutput, &difference);
    if (FAILED(hr)) {
        LOG_FAILED(hr);
        DropChain();
        return hr;
    }
    // Identical types, or types that differ in major type, get the null tee alone, so frames reach
    // the queue unchanged.
    if (difference == MediaTypeDifference_Same || difference == MediaTypeDifference_MajorType) {
        SetHead(m_spNullTee.Get());
        return S_OK;
    }

    ComPtr<CVideoProcTee> tee;
    // A subtype difference, such as MJPG in and NV12 out, gets a decoder tee; any other difference
    // gets a video-processor tee.
    hr = CreateTransformTee(difference == MediaTypeDifference_Subtype ? TeeKind::Decoder : TeeKind::VideoProcessor,
                            m_spNullTee.Get(), nullptr, tee.GetAddressOf());
    if (FAILED(hr)) {
        LOG_FAILED(hr);
        DropChain();
        return hr;
    }
    hr = InstallTransformTee(tee.Get(), pInput, pOutput, pDeviceManager);
    if (FAILED(hr)) DropChain();
    return hr;
}

HRESULT CPinQueue::RecreateTeeByAllocatorMode(IMFMediaType *pInput, IMFMediaType *pOutput, IUnknown *pDeviceManager,
                                              MFSampleAllocatorUsage usage, IMFVideoSampleAllocator *pAllocator)
{
    FunctionTrace trace("CPinQueue::RecreateTeeByAllocatorMode");

    DropChain();
    HRESULT hrTee = MakeNullTee();
    if (FAILED(hrTee)) return hrTee;

    LogPrint("Current MFSampleAllocatorUsage is %d pAllocator is 0x%p\n", int(usage), static_cast<void *>(pAllocator));
    // With DoesNotAllocate no copy is made. Otherwise a sample-copy tee is built, and it gets the
    // given allocator only under UsesProvidedAllocator; other usages pass null.
    if (usage == MFSampleAllocatorUsage_DoesNotAllocate) {
        SetHead(m_spNullTee.Get());
        return S_OK;
    }
    if (usage == MFSampleAllocatorUsage_UsesProvidedAllocator && !pAllocator) {
        LOG_FAILED(E_INVALIDARG);
        DropChain();
        return E_INVALIDARG;
    }

    ComPtr<CVideoProcTee> tee;
    HRESULT hr = CreateTransformTee(TeeKind::SampleCopy, m_spNullTee.Get(),
                                    usage == MFSampleAllocatorUsage_UsesProvidedAllocator ? pAllocator : nullptr,
                                    tee.GetAddressOf());
    if (FAILED(hr)) {
        LOG_FAILED(hr);
        DropChain();
        return hr;
    }
    hr = InstallTransformTee(tee.Get(), pInput, pOutput, pDeviceManager);
    if (FAILED(hr)) DropChain();
    return hr;
}

HRESULT RebuildPinQueueTee(CPinQueue *queue, bool bWin10After19040, IMFMediaType *pInput, IMFMediaType *pOutput,
                           IUnknown *pDeviceManager, MFSampleAllocatorUsage usage, IMFVideoSampleAllocator *pAllocator)
{
    if (!queue) {
        LOG_NULLPTR(E_POINTER);
        return E_POINTER;
    }
    // On builds above 19040 the allocator usage decides the chain; otherwise the difference
    // between the two types does.
    if (bWin10After19040) return queue->RecreateTeeByAllocatorMode(pInput, pOutput, pDeviceManager, usage, pAllocator);
    return queue->RecreateTee(pInput, pOutput, pDeviceManager);
}
