/*
 * Hands out Media Foundation memory buffers backed by reused 64-byte aligned blocks. GetBuffer
 * takes the last idle block that is large enough from the shared State's free list, or allocates a
 * new one, and wraps it in a CPooledBuffer. Each buffer holds a shared_ptr to State. When its last
 * reference is released, its destructor returns the block through State::Return, even if the pool
 * object is already gone. The mutex guards only the free list; the counters are atomics.
 */
#include "pins/framepool.h"

#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#include <mferror.h>

std::atomic<uint64_t> g_reshapePixelAllocations{0};

struct CFrameBufferPool::State {
    std::mutex lock; // guards the free list
    std::vector<std::pair<BYTE *, DWORD>> free;
    size_t maxFree;
    std::atomic<uint64_t> allocations{0};
    ~State()
    {
        for (auto &block : free)
            std::free(block.first);
    }
    // Keeps the block while fewer than maxFree are idle. When the list is full, or growing it
    // throws, the block is freed instead, so returning never fails.
    void Return(BYTE *block, DWORD size)
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            if (free.size() < maxFree) {
                try {
                    free.emplace_back(block, size);
                    return;
                } catch (const std::bad_alloc &) {
                }
            }
        }
        std::free(block);
    }
};

namespace
{

class CPooledBuffer final : public IMFMediaBuffer
{
  public:
    CPooledBuffer(std::shared_ptr<CFrameBufferPool::State> state, BYTE *data, DWORD size)
        : m_state(std::move(state)), m_data(data), m_max(size)
    {
    }
    STDMETHODIMP QueryInterface(REFIID riid, void **ppv) override
    {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IMFMediaBuffer) {
            *ppv = static_cast<IMFMediaBuffer *>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_ref; }
    // The count starts at 1, the reference GetBuffer hands to its caller; the Release that reaches
    // zero deletes the object, and its destructor gives the block back.
    STDMETHODIMP_(ULONG) Release() override
    {
        ULONG ref = --m_ref;
        if (ref == 0) delete this;
        return ref;
    }
    // The block keeps its address for the buffer's whole life, so Lock only exposes it and Unlock
    // has nothing to undo.
    STDMETHODIMP Lock(BYTE **ppb, DWORD *pMax, DWORD *pCurrent) override
    {
        if (!ppb) return E_POINTER;
        *ppb = m_data;
        if (pMax) *pMax = m_max;
        if (pCurrent) *pCurrent = m_current;
        return S_OK;
    }
    STDMETHODIMP Unlock() override { return S_OK; }
    STDMETHODIMP GetCurrentLength(DWORD *p) override
    {
        if (!p) return E_POINTER;
        *p = m_current;
        return S_OK;
    }
    STDMETHODIMP SetCurrentLength(DWORD length) override
    {
        if (length > m_max) return E_INVALIDARG;
        m_current = length;
        return S_OK;
    }
    STDMETHODIMP GetMaxLength(DWORD *p) override
    {
        if (!p) return E_POINTER;
        *p = m_max;
        return S_OK;
    }

  private:
    ~CPooledBuffer() { m_state->Return(m_data, m_max); }
    std::shared_ptr<CFrameBufferPool::State> m_state;
    BYTE *m_data;
    DWORD m_max;
    DWORD m_current = 0;
    std::atomic<ULONG> m_ref{1};
};

} // namespace

CFrameBufferPool::CFrameBufferPool(size_t maxFree) : m_state(std::make_shared<State>())
{
    m_state->maxFree = maxFree;
}

CFrameBufferPool::~CFrameBufferPool() = default;

uint64_t CFrameBufferPool::Allocations() const
{
    return m_state->allocations.load();
}

HRESULT CFrameBufferPool::GetBuffer(DWORD bytes, IMFMediaBuffer **ppBuffer)
{
    if (!ppBuffer) return E_POINTER;
    *ppBuffer = nullptr;
    if (bytes == 0) return E_INVALIDARG;
    BYTE *block = nullptr;
    DWORD size = 0;
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        // Blocks too small for this frame (a size change) are dropped.
        while (!m_state->free.empty() && !block) {
            auto last = m_state->free.back();
            m_state->free.pop_back();
            if (last.second >= bytes) {
                block = last.first;
                size = last.second;
            } else {
                std::free(last.first);
            }
        }
    }
    if (!block) {
        // The size is rounded up to a multiple of 64: a request for 1000 bytes allocates 1024, but
        // the buffer's maximum length stays 1000.
        block = static_cast<BYTE *>(std::aligned_alloc(64, (size_t(bytes) + 63) & ~size_t(63)));
        if (!block) return E_OUTOFMEMORY;
        size = bytes;
        ++m_state->allocations;
        ++g_reshapePixelAllocations;
    }
    auto *buffer = new (std::nothrow) CPooledBuffer(m_state, block, size);
    if (!buffer) {
        // The block goes back to the free list, or is freed, so a failed wrapper allocation loses
        // no memory.
        m_state->Return(block, size);
        return E_OUTOFMEMORY;
    }
    *ppBuffer = buffer;
    return S_OK;
}
