// Kernel-streaming request structures and flags.
#pragma once

#include "windows.h"

// Property, method and event requests share one identifier layout.
typedef struct {
    // Set, Id and Flags identify one request. The union with a LONGLONG gives the type 8-byte
    // alignment, and the size stays 16 + 4 + 4 = 24.
    union {
        struct {
            GUID Set;
            ULONG Id;
            ULONG Flags;
        };
        LONGLONG Alignment;
    };
} KSIDENTIFIER, *PKSIDENTIFIER;
// Properties, methods and events share one layout, so a single KSIDENTIFIER can be passed as any
// of the three.
typedef KSIDENTIFIER KSPROPERTY, *PKSPROPERTY, KSMETHOD, *PKSMETHOD, KSEVENT, *PKSEVENT;
// These asserts fix each layout at the byte size that callers and devices exchange. A field change
// that shifts a size stops the build.
static_assert(sizeof(KSIDENTIFIER) == 24);

// These values go in KSPROPERTY::Flags. GET and SET pick the direction. BASICSUPPORT and
// DEFAULTVALUES ask for the description layout defined below.
#define KSPROPERTY_TYPE_GET 0x00000001
#define KSPROPERTY_TYPE_SET 0x00000002
#define KSPROPERTY_TYPE_SETSUPPORT 0x00000100
#define KSPROPERTY_TYPE_BASICSUPPORT 0x00000200
#define KSPROPERTY_TYPE_RELATIONS 0x00000400
#define KSPROPERTY_TYPE_SERIALIZESET 0x00000800
#define KSPROPERTY_TYPE_UNSERIALIZESET 0x00001000
#define KSPROPERTY_TYPE_SERIALIZERAW 0x00002000
#define KSPROPERTY_TYPE_UNSERIALIZERAW 0x00004000
#define KSPROPERTY_TYPE_SERIALIZESIZE 0x00008000
#define KSPROPERTY_TYPE_DEFAULTVALUES 0x00010000
#define KSPROPERTY_TYPE_TOPOLOGY 0x10000000

// These are not independent bits. SEND shares 1 with READ, and MODIFY (3) is READ | WRITE, so test
// for equality or mask with care.
#define KSMETHOD_TYPE_NONE 0x00000000
#define KSMETHOD_TYPE_READ 0x00000001
#define KSMETHOD_TYPE_WRITE 0x00000002
#define KSMETHOD_TYPE_MODIFY 0x00000003
#define KSMETHOD_TYPE_SOURCE 0x00000004
#define KSMETHOD_TYPE_SEND 0x00000001
#define KSMETHOD_TYPE_SETSUPPORT 0x00000100
#define KSMETHOD_TYPE_BASICSUPPORT 0x00000200
#define KSMETHOD_TYPE_TOPOLOGY 0x10000000

#define KSEVENT_TYPE_ENABLE 0x00000001
#define KSEVENT_TYPE_ONESHOT 0x00000002
#define KSEVENT_TYPE_ENABLEBUFFERED 0x00000004
#define KSEVENT_TYPE_SETSUPPORT 0x00000100
#define KSEVENT_TYPE_BASICSUPPORT 0x00000200
#define KSEVENT_TYPE_QUERYBUFFER 0x00000400
#define KSEVENT_TYPE_TOPOLOGY 0x10000000

// A property addressed to one topology node.
typedef struct {
    // KSP_NODE begins with a KSPROPERTY, so a pointer to it can be passed as PKSPROPERTY with
    // PropertyLength = sizeof(KSP_NODE). That is 24 + 4 + 4 = 32, as asserted below.
    KSPROPERTY Property;
    ULONG NodeId;
    ULONG Reserved;
} KSP_NODE, *PKSP_NODE;
static_assert(sizeof(KSP_NODE) == 32);

typedef struct {
    // Method and event requests to a node follow the same pattern as KSP_NODE: the identifier
    // first, then NodeId.
    KSMETHOD Method;
    ULONG NodeId;
    ULONG Reserved;
} KSM_NODE, *PKSM_NODE;

typedef struct {
    KSEVENT Event;
    ULONG NodeId;
    ULONG Reserved;
} KSE_NODE, *PKSE_NODE;

// How an event is signalled back to the client.
#define KSEVENTF_EVENT_HANDLE 0x00000001
// NotificationType values. EVENT_HANDLE uses the EventHandle member and SEMAPHORE_HANDLE uses
// SemaphoreHandle.
#define KSEVENTF_SEMAPHORE_HANDLE 0x00000002
#define KSEVENTF_EVENT_OBJECT 0x00000004
#define KSEVENTF_SEMAPHORE_OBJECT 0x00000008
#define KSEVENTF_DPC 0x00000010
#define KSEVENTF_WORKITEM 0x00000020
#define KSEVENTF_KSWORKITEM 0x00000080

// The ULONG is padded to 8, and the union is 24 bytes, set by EventHandle and Alignment (a pointer
// plus two pointer-sized values). That gives 32 only with 8-byte pointers; on 32-bit targets the
// assert fails.
typedef struct {
    ULONG NotificationType;
    union {
        struct {
            HANDLE Event;
            ULONG_PTR Reserved[2];
        } EventHandle;
        struct {
            HANDLE Semaphore;
            ULONG Reserved;
            LONG Adjustment;
        } SemaphoreHandle;
        struct {
            PVOID Unused;
            LONG_PTR Alignment[2];
        } Alignment;
    };
} KSEVENTDATA, *PKSEVENTDATA;
static_assert(sizeof(KSEVENTDATA) == 32);

// BASICSUPPORT / DEFAULTVALUES answers: description, members header, member data.
typedef struct {
    // Size 4 + 4 + 24 + 4 + 4 = 40. PropTypeSet names the value type through
    // KSPROPTYPESETID_General and a VARTYPE id. MembersListCount counts the member sections that
    // follow.
    ULONG AccessFlags;
    ULONG DescriptionSize;
    KSIDENTIFIER PropTypeSet;
    ULONG MembersListCount;
    ULONG Reserved;
} KSPROPERTY_DESCRIPTION, *PKSPROPERTY_DESCRIPTION;
static_assert(sizeof(KSPROPERTY_DESCRIPTION) == 40);

// Values of MembersFlags: 1, 2 and 3 are distinct kinds, not bits to combine.
#define KSPROPERTY_MEMBER_RANGES 0x00000001
#define KSPROPERTY_MEMBER_STEPPEDRANGES 0x00000002
#define KSPROPERTY_MEMBER_VALUES 0x00000003

// Values for the header's Flags field. These are separate bits (1, 2, 4).
#define KSPROPERTY_MEMBER_FLAG_DEFAULT 0x00000001
#define KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_MULTICHANNEL 0x00000002
#define KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_UNIFORM 0x00000004

typedef struct {
    // MembersSize is the size of one member and MembersCount the number of members. A section is
    // this 16-byte header followed by MembersSize × MembersCount bytes, so one stepped long range
    // takes 16 + 16 = 32 bytes.
    ULONG MembersFlags;
    ULONG MembersSize;
    ULONG MembersCount;
    ULONG Flags;
} KSPROPERTY_MEMBERSHEADER, *PKSPROPERTY_MEMBERSHEADER;
static_assert(sizeof(KSPROPERTY_MEMBERSHEADER) == 16);

// Both views share the same 8 bytes. Read the signed pair for VT_I4 and the unsigned pair for
// VT_UI4, since 0xFFFFFFFF reads as -1 signed but as 4294967295 unsigned.
typedef union {
    struct {
        LONG SignedMinimum;
        LONG SignedMaximum;
    };
    struct {
        ULONG UnsignedMinimum;
        ULONG UnsignedMaximum;
    };
} KSPROPERTY_BOUNDS_LONG, *PKSPROPERTY_BOUNDS_LONG;
static_assert(sizeof(KSPROPERTY_BOUNDS_LONG) == 8);

typedef union {
    struct {
        LONGLONG SignedMinimum;
        LONGLONG SignedMaximum;
    };
    struct {
        ULONGLONG UnsignedMinimum;
        ULONGLONG UnsignedMaximum;
    };
} KSPROPERTY_BOUNDS_LONGLONG, *PKSPROPERTY_BOUNDS_LONGLONG;
static_assert(sizeof(KSPROPERTY_BOUNDS_LONGLONG) == 16);

typedef struct {
    // The 4-byte delta is followed by 4 reserved bytes, so the bounds start at offset 8 and the
    // total is 16.
    ULONG SteppingDelta;
    ULONG Reserved;
    KSPROPERTY_BOUNDS_LONG Bounds;
} KSPROPERTY_STEPPING_LONG, *PKSPROPERTY_STEPPING_LONG;
static_assert(sizeof(KSPROPERTY_STEPPING_LONG) == 16);

typedef struct {
    // The 8-byte delta plus 16 bytes of 64-bit bounds give 24, with no reserved field.
    ULONGLONG SteppingDelta;
    KSPROPERTY_BOUNDS_LONGLONG Bounds;
} KSPROPERTY_STEPPING_LONGLONG, *PKSPROPERTY_STEPPING_LONGLONG;
static_assert(sizeof(KSPROPERTY_STEPPING_LONGLONG) == 24);

// Property type set of descriptions; the id is a VARTYPE (VT_I4 3, VT_UI4 19, VT_I8 20, VT_UI8 21).
DEFINE_GUID(KSPROPTYPESETID_General, 0x97E99BA0, 0xBDEA, 0x11CF, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00);

DEFINE_GUID(KSPROPSETID_Topology, 0x720D4AC0, 0x7533, 0x11D0, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00);
