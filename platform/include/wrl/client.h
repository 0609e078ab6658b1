// Microsoft::WRL::ComPtr, the smart pointer the system holds COM objects with.
#pragma once

#include <utility>

#include "../unknwn.h"

namespace Microsoft::WRL
{

// Owns one reference to m_p. Each constructor taking an existing pointer calls AddRef, the
// destructor calls Release, and a move passes the reference on without touching the count.
template <typename T> class ComPtr
{
  public:
    using InterfaceType = T;

    ComPtr() noexcept = default;
    ComPtr(std::nullptr_t) noexcept {}
    // A raw pointer gains a reference here. An object whose creator already holds the first
    // reference is therefore taken with Attach, as Make does.
    template <class U> ComPtr(U *p) noexcept : m_p(p) { InternalAddRef(); }
    ComPtr(const ComPtr &o) noexcept : m_p(o.m_p) { InternalAddRef(); }
    template <class U> ComPtr(const ComPtr<U> &o) noexcept : m_p(o.Get()) { InternalAddRef(); }
    ComPtr(ComPtr &&o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
    ~ComPtr() { InternalRelease(); }

    ComPtr &operator=(std::nullptr_t) noexcept
    {
        InternalRelease();
        return *this;
    }
    ComPtr &operator=(T *p) noexcept
    {
        // Copy and swap: the temporary adds a reference to the new pointer, takes over the old
        // one, and releases it as it is destroyed.
        if (m_p != p) ComPtr(p).Swap(*this);
        return *this;
    }
    ComPtr &operator=(const ComPtr &o) noexcept
    {
        if (m_p != o.m_p) ComPtr(o).Swap(*this);
        return *this;
    }
    template <class U> ComPtr &operator=(const ComPtr<U> &o) noexcept
    {
        ComPtr(o).Swap(*this);
        return *this;
    }
    ComPtr &operator=(ComPtr &&o) noexcept
    {
        ComPtr(std::move(o)).Swap(*this);
        return *this;
    }

    void Swap(ComPtr &o) noexcept { std::swap(m_p, o.m_p); }
    T *Get() const noexcept { return m_p; }
    T *operator->() const noexcept { return m_p; }
    explicit operator bool() const noexcept { return m_p != nullptr; }
    T **GetAddressOf() noexcept { return &m_p; }
    T *const *GetAddressOf() const noexcept { return &m_p; }
    // Releasing first means passing this as an out parameter never overwrites a pointer that still
    // holds a reference.
    T **ReleaseAndGetAddressOf() noexcept
    {
        InternalRelease();
        return &m_p;
    }
    // Detach and Attach move a reference without counting. The caller of Detach must Release it,
    // and Attach takes over one the caller already held.
    T *Detach() noexcept { return std::exchange(m_p, nullptr); }
    void Attach(T *p) noexcept
    {
        InternalRelease();
        m_p = p;
    }
    ULONG Reset() noexcept { return InternalRelease(); }

    // An empty ComPtr copies out null with S_OK. Otherwise the caller gets its own reference.
    HRESULT CopyTo(T **pp) const noexcept
    {
        if (!pp) return E_POINTER;
        InternalAddRef();
        *pp = m_p;
        return S_OK;
    }
    template <typename U> HRESULT CopyTo(U **pp) const noexcept
    {
        if (!m_p) return E_POINTER;
        return m_p->QueryInterface(__uuidof(U), reinterpret_cast<void **>(pp));
    }
    HRESULT CopyTo(REFIID riid, void **pp) const noexcept
    {
        if (!m_p) return E_POINTER;
        return m_p->QueryInterface(riid, pp);
    }
    template <typename U> HRESULT As(ComPtr<U> *p) const noexcept
    {
        if (!m_p) return E_POINTER;
        return m_p->QueryInterface(__uuidof(U), reinterpret_cast<void **>(p->ReleaseAndGetAddressOf()));
    }
    HRESULT AsIID(REFIID riid, ComPtr<IUnknown> *p) const noexcept
    {
        if (!m_p) return E_POINTER;
        return m_p->QueryInterface(riid, reinterpret_cast<void **>(p->ReleaseAndGetAddressOf()));
    }

    bool operator==(const ComPtr &o) const noexcept { return m_p == o.m_p; }
    bool operator==(std::nullptr_t) const noexcept { return m_p == nullptr; }

  private:
    void InternalAddRef() const noexcept
    {
        if (m_p) m_p->AddRef();
    }
    // m_p is cleared before Release runs, so if destroying the object reaches back into this
    // ComPtr, it finds it empty.
    ULONG InternalRelease() noexcept
    {
        ULONG ref = 0;
        if (T *p = std::exchange(m_p, nullptr)) ref = p->Release();
        return ref;
    }

    T *m_p = nullptr;
};

} // namespace Microsoft::WRL
