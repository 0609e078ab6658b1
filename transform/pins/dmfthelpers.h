// An output pin's queue and the tees that may reshape frames before they are queued.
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

#include "runtime/dmftutils.h"
#include "pins/teebase.h"

class CZdDMFT;
class CVideoProcTee;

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

// The transform-backed tees (video processor, sample copier, decoder).
#include "pins/transformtees.h"
#include "pins/decodertee.h"
