// Bounded access to kernel-streaming request buffers. Every offset and length comes from an
// application, so reads and writes go through these checks and never touch memory past the
// length the caller gave.
#pragma once

#include <cstdint>
#include <cstring>

#include <windows.h>
#include <ks.h>
#include <ksmedia.h>

#include "controls/property.h"

namespace ksbuf
{

constexpr HRESULT kMoreData = HRESULT_FROM_WIN32(ERROR_MORE_DATA);
constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
constexpr HRESULT kInsufficient = HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
constexpr HRESULT kOverflow = HRESULT_FROM_WIN32(ERROR_BUFFER_OVERFLOW);

// Standard camera-control / proc-amp payload (after its KSPROPERTY copy).
constexpr size_t kStdValue = 24, kStdFlags = 28, kStdCaps = 32;
// Extended-property header and its value.
constexpr size_t kExtVersion = 0, kExtPin = 4, kExtSize = 8, kExtResult = 12, kExtFlags = 16, kExtCaps = 24,
                 kExtValue = 32;
constexpr ULONG kExtBasicSize = 40, kExtVideoProcSize = 64;
// Video-proc setting inside a 64-byte extended payload.
constexpr size_t kVpMode = 32, kVpMin = 36, kVpMax = 40, kVpStep = 44, kVpValue = 48;

inline bool Fits(ULONG length, uint64_t offset, uint64_t size)
{
    return offset + size <= length;
}

template <class T> inline T Read(const void *data, ULONG length, size_t offset, T fallback = T{})
{
    if (!data || !Fits(length, offset, sizeof(T))) return fallback;
    T value;
    std::memcpy(&value, static_cast<const BYTE *>(data) + offset, sizeof(T));
    return value;
}

// The extended-property header as the handlers log it (fields past the caller's length read 0).
struct ExtHeader {
    int version;
    unsigned pin;
    unsigned long long caps;
};
inline ExtHeader ReadExtHeader(const void *data, ULONG length)
{
    return {int(Read<ULONG>(data, length, kExtVersion)), unsigned(Read<ULONG>(data, length, kExtPin)),
            (unsigned long long)Read<ULONGLONG>(data, length, kExtCaps)};
}

template <class T> inline bool Write(void *data, ULONG length, size_t offset, T value)
{
    if (!data || !Fits(length, offset, sizeof(T))) return false;
    std::memcpy(static_cast<BYTE *>(data) + offset, &value, sizeof(T));
    return true;
}

inline void SetReturned(ULONG *bytesReturned, ULONG value)
{
    if (bytesReturned) *bytesReturned = value;
}

// The request header is present and long enough to read set, id and flags.
inline bool HeaderOk(const KSPROPERTY *property, ULONG propertyLength)
{
    return property && propertyLength >= sizeof(KSPROPERTY);
}

inline bool IsSet(const KSPROPERTY *p, REFGUID set, ULONG id)
{
    return IsEqualGUID(p->Set, set) && p->Id == id;
}

// The common size rule of the controller's own answers: no length asks for the size, a short
// buffer fails with the same code, a missing buffer with a length is refused.
inline HRESULT NeedSize(void *data, ULONG dataLength, ULONG needed, ULONG *bytesReturned, bool reportOnShort = true)
{
    if (dataLength == 0) {
        SetReturned(bytesReturned, needed);
        return kMoreData;
    }
    if (!data) return E_INVALIDARG;
    if (dataLength < needed) {
        if (reportOnShort) SetReturned(bytesReturned, needed);
        return kMoreData;
    }
    return S_OK;
}

// Fills the extended-property header of a GET answer; the buffer holds at least 32 bytes.
inline void FillExtHeader(void *data, ULONG length, ULONG pin, ULONG size, ULONGLONG flags, ULONGLONG caps)
{
    Write<ULONG>(data, length, kExtVersion, 1);
    Write<ULONG>(data, length, kExtPin, pin);
    Write<ULONG>(data, length, kExtSize, size);
    Write<ULONG>(data, length, kExtResult, 0);
    Write<ULONGLONG>(data, length, kExtFlags, flags);
    Write<ULONGLONG>(data, length, kExtCaps, caps);
}

} // namespace ksbuf
