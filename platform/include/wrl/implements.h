// Microsoft::WRL::RuntimeClass and Make: one IUnknown for the small COM objects. A class lists the
// interfaces it implements; the base derives from each, keeps an atomic count and answers
// QueryInterface for their IIDs (and IUnknown). An interface whose own bases must also be answered
// is listed as ChainInterfaces<Derived, Base...>.
#pragma once

#include <atomic>
#include <new>
#include <type_traits>
#include <utility>

#include "client.h"

namespace Microsoft::WRL
{

// Accepted for source compatibility; every object here is classic COM.
enum RuntimeClassType { ClassicCom = 1 };
template <unsigned int Flags> struct RuntimeClassFlags {
};

// Derives from `Derived`; QueryInterface also answers each of `Bases` (which `Derived` inherits).
template <class Derived, class... Bases> struct ChainInterfaces : Derived {
};

namespace Details
{

// How one listed entry answers QueryInterface: the IIDs it covers and the pointer for each.
template <class Entry> struct InterfaceEntry {
    using Primary = Entry;
    template <class Self> static bool Find(Self *self, REFIID riid, void **ppv)
    {
        if (!IsEqualIID(riid, __uuidof(Entry))) return false;
        *ppv = static_cast<Entry *>(self);
        return true;
    }
};

template <class Derived, class... Bases> struct InterfaceEntry<ChainInterfaces<Derived, Bases...>> {
    using Primary = Derived;
    template <class Self> static bool Find(Self *self, REFIID riid, void **ppv)
    {
        auto *primary = static_cast<Derived *>(static_cast<ChainInterfaces<Derived, Bases...> *>(self));
        if (IsEqualIID(riid, __uuidof(Derived))) {
            *ppv = primary;
            return true;
        }
        return ((IsEqualIID(riid, __uuidof(Bases)) ? (*ppv = static_cast<Bases *>(primary), true) : false) || ...);
    }
};

template <class First, class... Rest> struct FirstOf {
    using Type = First;
};

} // namespace Details

template <class... Interfaces> class RuntimeClass : public Interfaces...
{
    static_assert(sizeof...(Interfaces) > 0, "a runtime class implements at least one interface");

  public:
    STDMETHOD(QueryInterface)(REFIID riid, void **ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (IsEqualIID(riid, IID_IUnknown)) {
            *ppv = CastToUnknown();
        } else if (!(Details::InterfaceEntry<Interfaces>::Find(this, riid, ppv) || ...)) {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    template <class Q> HRESULT QueryInterface(Q **pp)
    {
        return QueryInterface(__uuidof(Q), reinterpret_cast<void **>(pp));
    }
    STDMETHOD_(ULONG, AddRef)() override { return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1; }
    STDMETHOD_(ULONG, Release)() override
    {
        ULONG left = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete this;
        return left;
    }

  protected:
    RuntimeClass() = default;
    ~RuntimeClass() override = default;
    RuntimeClass(const RuntimeClass &) = delete;
    RuntimeClass &operator=(const RuntimeClass &) = delete;

    // The object's one IUnknown identity: the first listed interface's.
    IUnknown *CastToUnknown()
    {
        using First = typename Details::InterfaceEntry<typename Details::FirstOf<Interfaces...>::Type>::Primary;
        return static_cast<First *>(this);
    }

  private:
    // Starts at one: Make (or the creator) owns the first reference.
    std::atomic<ULONG> m_refCount{1};
};

// Windows code writes the flags first; they change nothing here.
template <unsigned int Flags, class... Interfaces>
class RuntimeClass<RuntimeClassFlags<Flags>, Interfaces...> : public RuntimeClass<Interfaces...>
{
};

// Creates a T (never throws) and hands over its first reference; empty when memory runs out.
template <class T, class... Args> ComPtr<T> Make(Args &&...args)
{
    ComPtr<T> object;
    object.Attach(new (std::nothrow) T(std::forward<Args>(args)...));
    return object;
}

// Make, then RuntimeClassInitialize(args...); the object is handed out only when that succeeds.
template <class T, class I, class... Args> HRESULT MakeAndInitialize(I **out, Args &&...args)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    ComPtr<T> object = Make<T>();
    if (!object) return E_OUTOFMEMORY;
    HRESULT hr = object->RuntimeClassInitialize(std::forward<Args>(args)...);
    if (FAILED(hr)) return hr;
    *out = object.Detach();
    return S_OK;
}

} // namespace Microsoft::WRL
