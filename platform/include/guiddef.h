// GUID and its helpers.
#pragma once

#include <cstring>
#include <functional>
#include <type_traits>

#include "windef.h"

// The fields take 4 + 2 + 2 + 8 = 16 bytes with no padding. The memcmp comparisons and the hash's
// two 8-byte reads below depend on that exact layout.
typedef struct _GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
} GUID;

typedef GUID IID, CLSID, FMTID;
typedef GUID *LPGUID, *LPIID, *LPCLSID;
typedef const GUID *LPCGUID;
typedef const GUID &REFGUID;
typedef const IID &REFIID;
typedef const CLSID &REFCLSID;
typedef const FMTID &REFFMTID;

// Compares all 16 raw bytes, so two GUIDs are equal only when every field matches.
inline bool IsEqualGUID(REFGUID a, REFGUID b)
{
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}
#define IsEqualIID(a, b) IsEqualGUID(a, b)
#define IsEqualCLSID(a, b) IsEqualGUID(a, b)
inline bool operator==(REFGUID a, REFGUID b)
{
    return IsEqualGUID(a, b);
}
inline bool operator!=(REFGUID a, REFGUID b)
{
    return !IsEqualGUID(a, b);
}
// Orders by raw bytes, not by field values. On a little-endian host the low byte of Data1 comes
// first: 0x100 is stored 00 01 00 00 and 0x2 is stored 02 00 00 00, so 0x100 sorts before 0x2.
// This is consistent enough for std::map keys but is no numeric sort.
inline bool operator<(REFGUID a, REFGUID b)
{
    return std::memcmp(&a, &b, sizeof(GUID)) < 0;
}

// Every GUID the system names is a constant of its own; no INITGUID dance is needed.
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)                                                   \
    inline constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}

#define GUID_NULL_VALUE                                                                                                \
    {                                                                                                                  \
        0, 0, 0,                                                                                                       \
        {                                                                                                              \
            0, 0, 0, 0, 0, 0, 0, 0                                                                                     \
        }                                                                                                              \
    }
inline constexpr GUID GUID_NULL = GUID_NULL_VALUE;
#define IID_NULL GUID_NULL
#define CLSID_NULL GUID_NULL

// __uuidof: interfaces bind their IID with CAMLUMEN_UUIDOF(Type, IID_Type).
template <typename T> struct camlumen_uuid_traits;

// Specializes camlumen_uuid_traits for one type. The primary template is only declared, so
// __uuidof on a type that never got CAMLUMEN_UUIDOF fails to compile rather than returning a wrong
// IID.
#define CAMLUMEN_UUIDOF(type, iid)                                                                                     \
    template <> struct camlumen_uuid_traits<type> {                                                                    \
        static const GUID &value() { return iid; }                                                                     \
    }

// Strips a reference, one pointer level and cv-qualifiers from the expression's type. For
// IKsControl *p, both __uuidof(p) and __uuidof(*p) give IID_IKsControl, but an IKsControl ** still
// has a pointer left and does not resolve.
#define __uuidof(x)                                                                                                    \
    (camlumen_uuid_traits<std::remove_cv_t<std::remove_pointer_t<std::remove_reference_t<__typeof__(x)>>>>::value())

namespace std
{
// Equal GUIDs hash equally because operator== compares the same 16 bytes that are hashed here.
template <> struct hash<GUID> {
    size_t operator()(const GUID &g) const noexcept
    {
        // The two 8-byte words are copied out with memcpy rather than read through a cast. GUID
        // only needs 4-byte alignment, and a cast would break aliasing rules.
        uint64_t a, b;
        std::memcpy(&a, &g, 8);
        std::memcpy(&b, reinterpret_cast<const char *>(&g) + 8, 8);
        // The second word is multiplied by a fixed constant before the XOR, so swapping the two
        // halves of a GUID usually changes the hash.
        return std::hash<uint64_t>()(a ^ (b * 0x9E3779B97F4A7C15ull));
    }
};
} // namespace std
