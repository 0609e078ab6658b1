// Samples and the video sample allocator (a recycling pool of samples).
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include <mfapi.h>
#include <mfidl.h>

#include "attributes.h"
#include "formats.h"
#include <wrl/implements.h>

namespace mfimpl
{

using Microsoft::WRL::ChainInterfaces;
using Microsoft::WRL::RuntimeClass;
namespace
{

// Declared early because SamplePool stores CSample pointers before the class is defined.
class CSample;

// Writes every byte of a fresh buffer once, so its pages are resident from now on.
HRESULT CommitMemory(IMFMediaBuffer *buffer)
{
    // A 2-D buffer is locked through Lock2DSize so the write covers the whole padded surface. A
    // plain buffer is written up to its maximum length, not its current one.
    Microsoft::WRL::ComPtr<IMF2DBuffer2> twoD;
    if (SUCCEEDED(buffer->QueryInterface(IID_IMF2DBuffer2, reinterpret_cast<void **>(twoD.GetAddressOf())))) {
        BYTE *scanline0 = nullptr, *start = nullptr;
        LONG pitch = 0;
        DWORD length = 0;
        HRESULT hr = twoD->Lock2DSize(MF2DBuffer_LockFlags_Write, &scanline0, &pitch, &start, &length);
        if (FAILED(hr)) return hr;
        std::memset(start, 0, length);
        return twoD->Unlock2D();
    }
    BYTE *data = nullptr;
    DWORD max = 0;
    HRESULT hr = buffer->Lock(&data, &max, nullptr);
    if (FAILED(hr)) return hr;
    std::memset(data, 0, max);
    return buffer->Unlock();
}

// The part of an allocator that outlives it while samples are out: released samples come back
// here, or are freed when the allocator has gone or been uninitialised. Its memory is fixed once
// initialised: the initial samples are written through when made, so none
// becomes resident later on a late frame, and samples made beyond them (up to the maximum, when
// more are out at once) are freed when they come back instead of being kept.
struct SamplePool {
    std::mutex lock;
    // False before initialisation and after uninitialisation. While false, Return refuses samples,
    // and they then delete themselves.
    bool active = false;
    // Samples ready for AllocateSample. It takes from the back, so the most recently returned
    // sample is reused first.
    std::vector<CSample *> free;
    // Samples handed out and not yet returned. It is decremented even while the pool is inactive
    // and never drops below zero.
    DWORD outstanding = 0;
    DWORD made = 0; // samples of this pool alive, free or out
    // The pool owns one reference, released when the callback is replaced or the allocator is
    // destroyed.
    IMFVideoSampleAllocatorNotify *notify = nullptr;

    // Returns true when the pool took the sample back.
    bool Return(CSample *sample);
};

// Counted by hand: the last release hands a pool sample back to its pool instead of freeing it.
class CSample final : public AttributesImpl<IMFSample>
{
  public:
    // A sample without a pool, as made by MFCreateSample, deletes itself on its last release.
    explicit CSample(std::shared_ptr<SamplePool> pool = nullptr) : m_pool(std::move(pool)) {}

    // Hand-written because the reference count is manual. All three interfaces share the IMFSample
    // pointer.
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IMFAttributes || riid == IID_IMFSample) {
            *ppv = static_cast<IMFSample *>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refCount; }
    STDMETHODIMP_(ULONG) Release() override
    {
        ULONG ref = --m_refCount;
        if (ref == 0) {
            // A kept pool sample survives with a count of zero in the free list until Revive
            // restores it. The returned value is a local, so nothing is read after delete.
            if (!m_pool || !m_pool->Return(this)) delete this;
        }
        return ref;
    }

    // Back to the state of a fresh pool sample; buffers (and their pixels) stay.
    void Recycle()
    {
        // Attributes, flags, time and duration are cleared. The next user still sees the old
        // buffers with their pixels and current lengths.
        m_attrs.DeleteAllItems();
        std::lock_guard<std::mutex> lock(m_lock);
        m_flags = 0;
        m_time.reset();
        m_duration.reset();
    }
    // Set directly to 1 because a free sample has no outstanding references.
    void Revive() { m_refCount = 1; }
    // Made beyond the allocator's initial count: freed when it comes back.
    bool Extra() const { return m_extra; }
    void MarkExtra() { m_extra = true; }
    // Without a pool, the next final release deletes the sample instead of offering it back.
    void Detach() { m_pool.reset(); }

    STDMETHODIMP GetSampleFlags(DWORD *p) override
    {
        if (!p) return E_POINTER;
        std::lock_guard<std::mutex> lock(m_lock);
        *p = m_flags;
        return S_OK;
    }
    STDMETHODIMP SetSampleFlags(DWORD f) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_flags = f;
        return S_OK;
    }
    STDMETHODIMP GetSampleTime(LONGLONG *p) override { return ReadTime(m_time, p, MF_E_NO_SAMPLE_TIMESTAMP); }
    STDMETHODIMP SetSampleTime(LONGLONG t) override { return WriteTime(m_time, t); }
    STDMETHODIMP GetSampleDuration(LONGLONG *p) override { return ReadTime(m_duration, p, MF_E_NO_SAMPLE_DURATION); }
    STDMETHODIMP SetSampleDuration(LONGLONG d) override { return WriteTime(m_duration, d); }
    STDMETHODIMP GetBufferCount(DWORD *p) override
    {
        if (!p) return E_POINTER;
        std::lock_guard<std::mutex> lock(m_lock);
        *p = DWORD(m_buffers.size());
        return S_OK;
    }
    STDMETHODIMP GetBufferByIndex(DWORD i, IMFMediaBuffer **pp) override
    {
        if (!pp) return E_POINTER;
        std::lock_guard<std::mutex> lock(m_lock);
        *pp = nullptr;
        if (i >= m_buffers.size()) return E_INVALIDARG;
        *pp = m_buffers[i];
        (*pp)->AddRef();
        return S_OK;
    }
    STDMETHODIMP ConvertToContiguousBuffer(IMFMediaBuffer **pp) override
    {
        if (!pp) return E_POINTER;
        *pp = nullptr;
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_buffers.empty()) return E_UNEXPECTED;
        // A single buffer is returned as it is, with a new reference for the caller.
        if (m_buffers.size() == 1) {
            *pp = m_buffers[0];
            (*pp)->AddRef();
            return S_OK;
        }
        // Several buffers: one new buffer with all their bytes replaces them.
        DWORD total = 0;
        // For example, buffers holding 100, 200 and 50 bytes give total 350. They land at offsets
        // 0, 100 and 300 of the merged buffer.
        HRESULT hr = SumLengths(&total);
        if (FAILED(hr)) return hr;
        IMFMediaBuffer *merged = nullptr;
        hr = MFCreateMemoryBuffer(total, &merged);
        if (FAILED(hr)) return hr;
        BYTE *dst = nullptr;
        merged->Lock(&dst, nullptr, nullptr);
        DWORD offset = 0;
        for (auto *b : m_buffers) {
            BYTE *src = nullptr;
            DWORD n = 0;
            // A buffer that fails to lock is skipped, so its bytes are absent and the merged
            // current length is smaller.
            if (SUCCEEDED(b->Lock(&src, nullptr, &n))) {
                // The length may have grown since it was measured: copy what was made room for.
                n = std::min<DWORD>(n, total - offset);
                std::memcpy(dst + offset, src, n);
                offset += n;
                b->Unlock();
            }
        }
        merged->Unlock();
        merged->SetCurrentLength(offset);
        for (auto *b : m_buffers)
            b->Release();
        // The sample keeps the creation reference of the merged buffer, and the AddRef below gives
        // the caller its own.
        m_buffers.assign(1, merged);
        merged->AddRef();
        *pp = merged;
        return S_OK;
    }
    STDMETHODIMP AddBuffer(IMFMediaBuffer *b) override
    {
        if (!b) return E_POINTER;
        std::lock_guard<std::mutex> lock(m_lock);
        try {
            // Pushing before AddRef means a failed push leaves the buffer's count untouched.
            m_buffers.push_back(b);
        } catch (const std::bad_alloc &) {
            return E_OUTOFMEMORY;
        }
        b->AddRef();
        return S_OK;
    }
    STDMETHODIMP RemoveBufferByIndex(DWORD i) override
    {
        IMFMediaBuffer *b = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (i >= m_buffers.size()) return E_INVALIDARG;
            b = m_buffers[i];
            m_buffers.erase(m_buffers.begin() + i);
        }
        // Released outside m_lock, so a buffer's teardown never runs under the sample's lock.
        b->Release();
        return S_OK;
    }
    STDMETHODIMP RemoveAllBuffers() override
    {
        std::vector<IMFMediaBuffer *> old;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // The swap empties the sample under the lock; the releases happen afterwards.
            old.swap(m_buffers);
        }
        for (auto *b : old)
            b->Release();
        return S_OK;
    }
    STDMETHODIMP GetTotalLength(DWORD *p) override
    {
        if (!p) return E_POINTER;
        std::lock_guard<std::mutex> lock(m_lock);
        return SumLengths(p);
    }
    STDMETHODIMP CopyToBuffer(IMFMediaBuffer *dest) override
    {
        if (!dest) return E_POINTER;
        DWORD total = 0;
        // The total is measured under a separate hold of the lock, and lengths may change before
        // the copy. That is why each piece is clamped to max - offset rather than to total.
        HRESULT hr = GetTotalLength(&total);
        if (FAILED(hr)) return hr;
        BYTE *dst = nullptr;
        DWORD max = 0;
        hr = dest->Lock(&dst, &max, nullptr);
        if (FAILED(hr)) return hr;
        if (max < total) {
            dest->Unlock();
            return MF_E_BUFFERTOOSMALL;
        }
        DWORD offset = 0;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            for (auto *b : m_buffers) {
                BYTE *src = nullptr;
                DWORD n = 0;
                // A buffer that fails to lock stops the copy. Its error is returned, and dest's
                // current length is left unchanged.
                if (FAILED(hr = b->Lock(&src, nullptr, &n))) break;
                n = std::min(n, max - offset);
                std::memcpy(dst + offset, src, n);
                offset += n;
                b->Unlock();
            }
        }
        dest->Unlock();
        // The current length becomes the number of bytes actually copied.
        if (SUCCEEDED(hr)) hr = dest->SetCurrentLength(offset);
        return hr;
    }

  private:
    // Time stamp and duration are unset until written; reading an unset one fails with `missing`.
    HRESULT ReadTime(const std::optional<LONGLONG> &field, LONGLONG *p, HRESULT missing)
    {
        if (!p) return E_POINTER;
        std::lock_guard<std::mutex> lock(m_lock);
        if (!field) return missing;
        *p = *field;
        return S_OK;
    }
    HRESULT WriteTime(std::optional<LONGLONG> &field, LONGLONG value)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        field = value;
        return S_OK;
    }

    // The current lengths of all buffers, which must fit a DWORD; m_lock is held.
    HRESULT SumLengths(DWORD *total) const
    {
        // Summing in 64 bits makes overflow detectable. Two buffers of 0x80000000 bytes sum to
        // 0x100000000 and fail. A length that cannot be read counts as 0.
        UINT64 sum = 0;
        for (auto *b : m_buffers) {
            DWORD n = 0;
            b->GetCurrentLength(&n);
            sum += n;
        }
        if (sum > 0xFFFFFFFFull) return E_INVALIDARG;
        *total = DWORD(sum);
        return S_OK;
    }

    // Private, so deletion happens only through Release or through the pool code that the friend
    // declarations admit.
    ~CSample() override
    {
        for (auto *b : m_buffers)
            b->Release();
    }

    // Starts at 1, the reference held by whoever created the sample.
    std::atomic<ULONG> m_refCount{1};
    std::shared_ptr<SamplePool> m_pool;
    bool m_extra = false;
    std::mutex m_lock;
    std::vector<IMFMediaBuffer *> m_buffers;
    DWORD m_flags = 0;
    std::optional<LONGLONG> m_time;
    std::optional<LONGLONG> m_duration;

    friend struct SamplePool;
    friend class CVideoSampleAllocator;
};

// Runs on a sample's last release. The sample is kept only while the pool is active, is not an
// extra, and fits in the free list; on false, the caller deletes it.
bool SamplePool::Return(CSample *sample)
{
    IMFVideoSampleAllocatorNotify *callback = nullptr;
    bool kept = false;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (outstanding) --outstanding;
        if (!active) return false;
        if (!sample->Extra()) {
            sample->Recycle();
            try {
                free.push_back(sample);
                kept = true;
            } catch (const std::bad_alloc &) {
            }
        }
        // A sample that is not kept stops counting as made, so AllocateSample may build another in
        // its place.
        if (!kept && made) --made;
        // Either way a sample can be had again.
        callback = notify;
        // The callback is AddRef'd under the lock and invoked after it is released. It therefore
        // survives a concurrent SetCallback and can call AllocateSample without deadlocking on the
        // pool lock.
        if (callback) callback->AddRef();
    }
    if (callback) {
        callback->NotifyRelease();
        callback->Release();
    }
    return kept;
}

// Owns the current pool through a shared_ptr, and every sample it makes holds the pool too. A pool
// therefore outlives the allocator, or its replacement, while samples are out. Locks are always
// taken as m_lock, then the pool's lock.
class CVideoSampleAllocator final
    : public RuntimeClass<ChainInterfaces<IMFVideoSampleAllocatorEx, IMFVideoSampleAllocator>,
                          IMFVideoSampleAllocatorCallback>
{
  public:
    CVideoSampleAllocator() : m_pool(std::make_shared<SamplePool>()) {}

    // Only stores a reference to the manager; buffers are not made through it.
    STDMETHODIMP SetDirectXManager(IUnknown *pManager) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (pManager) pManager->AddRef();
        if (m_manager) m_manager->Release();
        m_manager = pManager;
        return S_OK;
    }
    STDMETHODIMP UninitializeSampleAllocator() override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        Uninitialize();
        return S_OK;
    }
    STDMETHODIMP InitializeSampleAllocator(DWORD cRequestedFrames, IMFMediaType *pMediaType) override
    {
        // With the initial count equal to the maximum, no extras can be made, and every sample has
        // its memory written through up front.
        return InitializeSampleAllocatorEx(cRequestedFrames, cRequestedFrames, nullptr, pMediaType);
    }
    STDMETHODIMP InitializeSampleAllocatorEx(DWORD cInitial, DWORD cMaximum, IMFAttributes *,
                                             IMFMediaType *pMediaType) override
    {
        if (!pMediaType) return E_POINTER;
        // A maximum of zero is rejected. An initial count of zero is allowed, and every sample is
        // then made on demand as an extra.
        if (cMaximum == 0 || cInitial > cMaximum) return E_INVALIDARG;
        GUID subtype;
        UINT32 width = 0, height = 0;
        if (FAILED(pMediaType->GetGUID(MF_MT_SUBTYPE, &subtype)) ||
            FAILED(MFGetAttributeSize(pMediaType, MF_MT_FRAME_SIZE, &width, &height)) || !width || !height)
            return MF_E_INVALIDMEDIATYPE;
        FormatInfo info;
        UINT32 sampleSize = 0;
        // Formats known to LookupFormat get 2-D buffers built from width, height and the subtype's
        // Data1.
        bool planar = LookupFormat(subtype.Data1, &info);
        if (!planar) {
            // Compressed frames get a plain buffer of the stated sample size.
            if (FAILED(pMediaType->GetUINT32(MF_MT_SAMPLE_SIZE, &sampleSize)) || !sampleSize)
                return MF_E_INVALIDMEDIATYPE;
        }
        std::lock_guard<std::mutex> lock(m_lock);
        // Deactivating the old pool and freeing its free samples means samples still out from it
        // delete themselves when released.
        Uninitialize();
        // Samples still out belong to the old pool; the callback stays with the allocator.
        auto pool = std::make_shared<SamplePool>();
        {
            std::lock_guard<std::mutex> guard(m_pool->lock);
            // The callback's reference moves to the new pool without an extra AddRef or Release.
            pool->notify = std::exchange(m_pool->notify, nullptr);
        }
        m_pool = std::move(pool);
        m_width = width;
        m_height = height;
        m_fourcc = subtype.Data1;
        m_planar = planar;
        m_sampleSize = sampleSize;
        m_maximum = cMaximum;
        std::vector<CSample *> made;
        for (DWORD i = 0; i < cInitial; ++i) {
            CSample *s = nullptr;
            HRESULT hr = MakeSample(&s, true);
            if (FAILED(hr)) {
                // These samples hold the new pool, which is not active yet, so Return refuses them
                // and they are deleted. The allocator is left uninitialised.
                for (auto *m : made)
                    m->Release();
                return hr;
            }
            made.push_back(s);
        }
        std::lock_guard<std::mutex> guard(m_pool->lock);
        // The pool becomes active only after every initial sample exists.
        m_pool->active = true;
        m_pool->free = std::move(made);
        m_pool->made = cInitial;
        return S_OK;
    }
    // Reuses a free sample if there is one; otherwise it makes an extra while made is below the
    // maximum, and otherwise it fails. For example, with 2 initial and a maximum of 4: the first
    // two calls reuse, the next two make extras, and a fifth call while all four are out gets
    // MF_E_SAMPLEALLOCATOR_EMPTY.
    STDMETHODIMP AllocateSample(IMFSample **ppSample) override
    {
        if (!ppSample) return E_POINTER;
        *ppSample = nullptr;
        std::lock_guard<std::mutex> lock(m_lock);
        {
            std::lock_guard<std::mutex> guard(m_pool->lock);
            if (!m_pool->active) return MF_E_NOT_INITIALIZED;
            if (!m_pool->free.empty()) {
                CSample *s = m_pool->free.back();
                m_pool->free.pop_back();
                ++m_pool->outstanding;
                s->Revive();
                *ppSample = s;
                return S_OK;
            }
            if (m_pool->made >= m_maximum) return MF_E_SAMPLEALLOCATOR_EMPTY;
            // The slot is reserved before building, outside the pool lock, and given back if
            // building fails.
            ++m_pool->made;
        }
        CSample *s = nullptr;
        HRESULT hr = MakeSample(&s, false);
        std::lock_guard<std::mutex> guard(m_pool->lock);
        if (FAILED(hr)) {
            --m_pool->made;
            return hr;
        }
        ++m_pool->outstanding;
        *ppSample = s;
        return S_OK;
    }

    STDMETHODIMP SetCallback(IMFVideoSampleAllocatorNotify *pNotify) override
    {
        // The new callback is referenced before any lock is taken, and the old one is released
        // after both locks are dropped.
        if (pNotify) pNotify->AddRef();
        IMFVideoSampleAllocatorNotify *old = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_lock); // initialisation replaces the pool
            std::lock_guard<std::mutex> guard(m_pool->lock);
            old = std::exchange(m_pool->notify, pNotify);
        }
        if (old) old->Release();
        return S_OK;
    }
    STDMETHODIMP GetFreeSampleCount(LONG *plSamples) override
    {
        if (!plSamples) return E_POINTER;
        std::lock_guard<std::mutex> lock(m_lock);
        std::lock_guard<std::mutex> guard(m_pool->lock);
        *plSamples = LONG(m_pool->free.size());
        return S_OK;
    }

  private:
    ~CVideoSampleAllocator() override
    {
        // Samples still out keep the inactive pool alive and are deleted on release. The callback
        // is dropped here, so those returns notify nobody.
        Uninitialize();
        {
            std::lock_guard<std::mutex> guard(m_pool->lock);
            if (m_pool->notify) m_pool->notify->Release();
            m_pool->notify = nullptr;
        }
        if (m_manager) m_manager->Release();
    }

    void Uninitialize()
    {
        std::vector<CSample *> free;
        {
            std::lock_guard<std::mutex> guard(m_pool->lock);
            m_pool->active = false;
            free.swap(m_pool->free);
        }
        for (auto *s : free) {
            // Freed samples have a count of zero, so they are deleted directly after being cut
            // loose from the pool.
            s->Detach();
            delete s;
        }
    }

    // A kept sample's memory is written through at once (see SamplePool).
    HRESULT MakeSample(CSample **out, bool kept)
    {
        IMFMediaBuffer *buffer = nullptr;
        HRESULT hr = m_planar ? MFCreate2DMediaBuffer(m_width, m_height, m_fourcc, FALSE, &buffer)
                              : MFCreateMemoryBuffer(m_sampleSize, &buffer);
        // Only kept samples have their memory written through. Extras are freed on return, so
        // their pages are never kept.
        if (SUCCEEDED(hr) && kept) hr = CommitMemory(buffer);
        if (FAILED(hr)) {
            if (buffer) buffer->Release();
            return hr;
        }
        auto *s = new (std::nothrow) CSample(m_pool);
        if (!s) {
            buffer->Release();
            return E_OUTOFMEMORY;
        }
        hr = s->AddBuffer(buffer);
        // After AddBuffer the sample holds the only reference to the buffer.
        buffer->Release();
        if (FAILED(hr)) {
            // Detached first, so this Release deletes the sample instead of offering it to a
            // possibly active pool.
            s->Detach();
            s->Release();
            return hr;
        }
        if (!kept) s->MarkExtra();
        *out = s;
        return S_OK;
    }

    // Serialises initialisation, allocation, callback changes and free counts against pool
    // replacement.
    std::mutex m_lock;
    std::shared_ptr<SamplePool> m_pool;
    IUnknown *m_manager = nullptr;
    UINT32 m_width = 0, m_height = 0, m_sampleSize = 0;
    DWORD m_fourcc = 0;
    bool m_planar = false;
    DWORD m_maximum = 0;
};

} // namespace
} // namespace mfimpl

HRESULT MFCreateSample(IMFSample **ppIMFSample)
{
    if (!ppIMFSample) return E_POINTER;
    *ppIMFSample = new (std::nothrow) mfimpl::CSample();
    return *ppIMFSample ? S_OK : E_OUTOFMEMORY;
}

HRESULT MFCreateVideoSampleAllocatorEx(REFIID riid, void **ppSampleAllocator)
{
    if (!ppSampleAllocator) return E_POINTER;
    *ppSampleAllocator = nullptr;
    auto *allocator = new (std::nothrow) mfimpl::CVideoSampleAllocator();
    if (!allocator) return E_OUTOFMEMORY;
    // QueryInterface adds the caller's reference and Release drops the creation reference. If the
    // query fails, the allocator is destroyed.
    HRESULT hr = allocator->QueryInterface(riid, ppSampleAllocator);
    allocator->Release();
    return hr;
}
