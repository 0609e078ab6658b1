// The output queue of an output pin and the chain of tees in front of it.
//
// A finished frame enters through CPinQueue::DeliverSample and runs down the chain; every tee may
// turn it into another sample; the last tee, CNullTee, appends it to the queue and raises
// METransformHaveOutput. The chain is rebuilt at every output media-type change.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include <mfapi.h>
#include <mfidl.h>
#include <mftransform.h>
#include <windows.h>
#include <wrl/client.h>

#include "../dmftutils.h"

class CZdDMFT;
class CPinQueue;

class Ctee : public IUnknown
{
  public:
    STDMETHOD(QueryInterface)(REFIID riid, void **ppv) override;
    STDMETHOD_(ULONG, AddRef)() override;
    STDMETHOD_(ULONG, Release)() override;

    virtual HRESULT Start() { return S_OK; }
    virtual HRESULT Stop() { return S_OK; }
    virtual HRESULT DeliverSample(IMFSample *pSample) = 0;
    virtual void ShutdownTee() {}

  protected:
    Ctee() = default;
    virtual ~Ctee() = default;
    Ctee(const Ctee &) = delete;
    Ctee &operator=(const Ctee &) = delete;

  private:
    std::atomic<ULONG> m_refCount{0};
};

// The tie between a queue and its last tee. The tee may be kept and called from another thread
// (a decoder's work queue) after the queue is gone; it reaches the queue only through this tie,
// which hands out a counted reference while the queue is alive and nothing once it is not.
struct CPinQueueLink {
    std::mutex lock;              // guards queue
    CPinQueue *queue = nullptr;   // cleared by the queue before it goes
    // A counted reference to the queue, or null once it is going.
    Microsoft::WRL::ComPtr<CPinQueue> Acquire();
};

// Always the last tee: queues the sample on its queue.
class CNullTee : public Ctee
{
  public:
    explicit CNullTee(std::shared_ptr<CPinQueueLink> link) : m_link(std::move(link)) {}
    HRESULT DeliverSample(IMFSample *pSample) override;
    // The queue lets go of its tees before it goes; a late delivery then finds no queue.
    void DetachQueue();

  private:
    // Not a count on the queue itself: the queue owns the chain, so a count here would keep both
    // alive for ever. A delivery holds a counted reference for its own duration.
    std::mutex m_linkLock; // guards m_link
    std::shared_ptr<CPinQueueLink> m_link;
};

// A tee that turns each sample into another one and hands that to the next tee.
class CWrapTee : public Ctee
{
  public:
    explicit CWrapTee(Ctee *next) : m_spNext(next) {}
    HRESULT DeliverSample(IMFSample *pSample) override;
    virtual HRESULT ProcessSample(IMFSample *pIn, IMFSample **ppOut) = 0;
    Ctee *PeekNext() const { return m_spNext.Get(); }

  protected:
    ~CWrapTee() override = default;
    Microsoft::WRL::ComPtr<IMFMediaType> m_spInputType;
    Microsoft::WRL::ComPtr<IMFMediaType> m_spOutputType;
    Microsoft::WRL::ComPtr<Ctee> m_spNext;
};

// The tees that wrap a system transform (video processor, decoder, sample copier). They need
// the system's transforms and answer E_NOTIMPL until those are available here.
class CVideoProcTee : public CWrapTee
{
  public:
    CVideoProcTee(Ctee *next, REFGUID streamCategory) : CWrapTee(next), m_streamCategory(streamCategory) {}
    HRESULT Stop() override;
    HRESULT ProcessSample(IMFSample *pIn, IMFSample **ppOut) override;
    virtual HRESULT Configure(IMFMediaType *pInput, IMFMediaType *pOutput);
    virtual HRESULT CreateAllocator();
    virtual HRESULT StartStreaming();
    virtual HRESULT StopStreaming();
    virtual HRESULT SetMediaTypes(IMFMediaType *pInput, IMFMediaType *pOutput);
    void SetD3DManager(IUnknown *pDeviceManager) { m_spDeviceManager = pDeviceManager; }
    const GUID &StreamCategory() const { return m_streamCategory; }

  protected:
    GUID m_streamCategory;
    Microsoft::WRL::ComPtr<IUnknown> m_spDeviceManager;
};

class CXvptee : public CVideoProcTee
{
  public:
    CXvptee(Ctee *next, REFGUID streamCategory) : CVideoProcTee(next, streamCategory) {}
};

class CDecoderTee : public CVideoProcTee
{
  public:
    CDecoderTee(Ctee *next, REFGUID streamCategory, DWORD workQueueId)
        : CVideoProcTee(next, streamCategory), m_workQueueId(workQueueId)
    {
    }
    DWORD WorkQueueId() const { return m_workQueueId; }

  private:
    DWORD m_workQueueId;
};

class CSampleCopytee : public CVideoProcTee
{
  public:
    CSampleCopytee(Ctee *next, REFGUID streamCategory, IMFVideoSampleAllocator *allocator)
        : CVideoProcTee(next, streamCategory), m_spProvidedAllocator(allocator)
    {
    }
    IMFVideoSampleAllocator *ProvidedAllocator() const { return m_spProvidedAllocator.Get(); }

  private:
    Microsoft::WRL::ComPtr<IMFVideoSampleAllocator> m_spProvidedAllocator;
};

class CPinQueue : public IUnknown
{
  public:
    // The count starts at 1: the creator owns the first reference.
    CPinQueue(DWORD streamId, CZdDMFT *transform);

    STDMETHOD(QueryInterface)(REFIID riid, void **ppv) override;
    STDMETHOD_(ULONG, AddRef)() override;
    STDMETHOD_(ULONG, Release)() override;
    virtual HRESULT RecreateTee(IMFMediaType *pInput, IMFMediaType *pOutput, IUnknown *pDeviceManager);

    HRESULT RecreateTeeByAllocatorMode(IMFMediaType *pInput, IMFMediaType *pOutput, IUnknown *pDeviceManager,
                                       MFSampleAllocatorUsage usage, IMFVideoSampleAllocator *pAllocator);
    virtual HRESULT InsertSample(IMFSample *pSample);
    HRESULT DeliverSample(IMFSample *pSample);
    HRESULT RemoveSample(IMFSample **ppSample);
    void Clear();
    GUID GetStreamCategory();

    DWORD StreamId() const { return m_streamId; }
    size_t Count();
    // The head of the chain, without a reference (null when there is no chain).
    Ctee *PeekHead();
    // Whether the count is still above zero; raises it when it is (the queue link's promotion).
    bool TryAddRef();

  protected:
    virtual ~CPinQueue();

    enum class TeeKind { Decoder, VideoProcessor, SampleCopy };
    // Makes a transform-backed tee with `next` after it; E_OUTOFMEMORY when it cannot be made.
    virtual HRESULT CreateTransformTee(TeeKind kind, Ctee *next, IMFVideoSampleAllocator *pAllocator,
                                       CVideoProcTee **ppTee);

  private:
    CPinQueue(const CPinQueue &) = delete;
    CPinQueue &operator=(const CPinQueue &) = delete;

    // Shuts the present chain down and drops it.
    void DropChain();
    // Hands the device manager and types to the tee and installs it as head on success.
    HRESULT InstallTransformTee(CVideoProcTee *tee, IMFMediaType *pInput, IMFMediaType *pOutput,
                                IUnknown *pDeviceManager);

    // A fresh last tee tied to this queue; E_OUTOFMEMORY when it cannot be made.
    HRESULT MakeNullTee();
    void SetHead(Ctee *head);

    DWORD m_streamId;
    CZdDMFT *m_pTransform; // not counted: the transform outlives its pins' queues
    std::atomic<ULONG> m_refCount{1};
    GUID m_streamCategory = GUID_NULL;
    std::mutex m_listLock; // the decoder tee inserts from its own thread
    std::deque<Microsoft::WRL::ComPtr<IMFSample>> m_samples;
    std::shared_ptr<CPinQueueLink> m_link;
    // Guards the two chain pointers: frame tasks deliver while a type change rebuilds. Taken
    // after the pin lock and before the list lock.
    std::mutex m_chainLock;
    Microsoft::WRL::ComPtr<Ctee> m_spHead;
    Microsoft::WRL::ComPtr<CNullTee> m_spNullTee;
};

// Rebuilds the chain as an output media-type change does: from the allocator usage on Windows 10
// builds above 19040, else from the input and output types.
HRESULT RebuildPinQueueTee(CPinQueue *queue, bool bWin10After19040, IMFMediaType *pInput, IMFMediaType *pOutput,
                           IUnknown *pDeviceManager, MFSampleAllocatorUsage usage, IMFVideoSampleAllocator *pAllocator);
