// Owners of the handles the Windows layer hands out (registry keys, mutexes, events): each
// closes its handle once, when it goes or takes another one. The names follow ComPtr's.
#pragma once

#include <utility>

#include <windows.h>

namespace platform
{

template <typename Handle, auto Close> class UniqueHolder
{
  public:
    UniqueHolder() = default;
    explicit UniqueHolder(Handle handle) noexcept : m_handle(handle) {}
    ~UniqueHolder() { Reset(); }
    UniqueHolder(const UniqueHolder &) = delete;
    UniqueHolder &operator=(const UniqueHolder &) = delete;
    UniqueHolder(UniqueHolder &&other) noexcept : m_handle(other.Detach()) {}
    UniqueHolder &operator=(UniqueHolder &&other) noexcept
    {
        if (this != &other) Reset(other.Detach());
        return *this;
    }

    Handle Get() const noexcept { return m_handle; }
    // Read as the raw handle, so calls that take one accept the holder as it is.
    operator Handle() const noexcept { return m_handle; }
    // Closes what it holds and hands out the slot for a call that opens a new handle.
    Handle *Put() noexcept
    {
        Reset();
        return &m_handle;
    }
    // Gives the handle up without closing it.
    Handle Detach() noexcept { return std::exchange(m_handle, nullptr); }
    void Reset(Handle handle = nullptr) noexcept
    {
        Handle old = std::exchange(m_handle, handle);
        if (old) Close(old);
    }

  private:
    Handle m_handle = nullptr;
};

using UniqueKey = UniqueHolder<HKEY, &RegCloseKey>;
// Mutexes, events and threads: every kernel handle closes the same way.
using UniqueHandle = UniqueHolder<HANDLE, &CloseHandle>;

} // namespace platform
