// The tee interface of an output queue and the two tees that wrap no transform.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include <mfapi.h>
#include <mfidl.h>
#include <mftransform.h>
#include <windows.h>
#include <wrl/client.h>

#include "runtime/dmftutils.h"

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
    std::mutex lock;            // guards queue
    CPinQueue *queue = nullptr; // cleared by the queue before it goes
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
    IMFMediaType *InputType() const { return m_spInputType.Get(); }
    IMFMediaType *OutputType() const { return m_spOutputType.Get(); }

  protected:
    ~CWrapTee() override = default;
    Microsoft::WRL::ComPtr<IMFMediaType> m_spInputType;
    Microsoft::WRL::ComPtr<IMFMediaType> m_spOutputType;
    Microsoft::WRL::ComPtr<Ctee> m_spNext;
};
