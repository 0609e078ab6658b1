// Configuration manager subset.
#pragma once

#include "devpropdef.h"
#include "windows.h"

// ---- Device nodes, device-interface keys and properties, device notifications ----
// (registry area: the interfaces' keys and properties live in the registry store; see
// platform/devices.h for the layout.)

typedef DWORD CONFIGRET;
// DEVINST and DEVNODE are the same DWORD type, so PDEVINST and PDEVNODE are interchangeable;
// CM_Locate_DevNodeW writes its result through one of them.
typedef DWORD DEVINST, DEVNODE, *PDEVINST, *PDEVNODE;
typedef WCHAR *DEVINSTID_W;
typedef CHAR *DEVINSTID_A;

// Counted in WCHARs, not bytes. It also sizes CM_NOTIFY_FILTER's InstanceId array, so changing it
// changes sizeof(CM_NOTIFY_FILTER) and the cbSize every caller must pass.
#define MAX_DEVICE_ID_LEN 200

// CR_SUCCESS is zero and every other CONFIGRET here is nonzero, so testing a result against
// CR_SUCCESS alone separates success from all failures.
#define CR_SUCCESS 0x00000000
#define CR_DEFAULT 0x00000001
#define CR_OUT_OF_MEMORY 0x00000002
#define CR_INVALID_POINTER 0x00000003
#define CR_INVALID_FLAG 0x00000004
#define CR_INVALID_DEVNODE 0x00000005
// CR_INVALID_DEVINST and CR_NO_SUCH_DEVINST (below) are aliases of the devnode codes. A switch
// that lists both spellings of one pair as separate cases will not compile.
#define CR_INVALID_DEVINST CR_INVALID_DEVNODE
#define CR_NO_SUCH_DEVNODE 0x0000000D
#define CR_NO_SUCH_DEVINST CR_NO_SUCH_DEVNODE
#define CR_FAILURE 0x00000013
#define CR_BUFFER_SMALL 0x0000001A
#define CR_REGISTRY_ERROR 0x0000001D
#define CR_INVALID_DEVICE_ID 0x0000001E
#define CR_INVALID_DATA 0x0000001F
#define CR_DEVICE_NOT_THERE 0x00000024
#define CR_NO_SUCH_VALUE 0x00000025
#define CR_NO_SUCH_REGISTRY_KEY 0x0000002E
#define CR_ACCESS_DENIED 0x00000033
#define CR_CALL_NOT_IMPLEMENTED 0x00000034
#define CR_INVALID_PROPERTY 0x00000035
#define CR_NO_SUCH_DEVICE_INTERFACE 0x00000037
#define CR_INVALID_STRUCTURE_SIZE 0x0000003B

// NORMAL is zero, meaning none of the other flags. CM_LOCATE_DEVNODE_BITS is PHANTOM |
// CANCELREMOVE | NOVALIDATION (1 | 2 | 4 = 7), the mask of every flag defined here.
#define CM_LOCATE_DEVNODE_NORMAL 0x00000000
#define CM_LOCATE_DEVNODE_PHANTOM 0x00000001
#define CM_LOCATE_DEVNODE_CANCELREMOVE 0x00000002
#define CM_LOCATE_DEVNODE_NOVALIDATION 0x00000004
#define CM_LOCATE_DEVNODE_BITS 0x00000007

// Third argument of CM_Open_Device_Interface_KeyW: OpenAlways is 0 and OpenExisting is 1.
typedef enum _REGDISPOSITION { RegDisposition_OpenAlways = 0, RegDisposition_OpenExisting = 1 } REGDISPOSITION;

CONFIGRET CM_Locate_DevNodeW(PDEVINST pdnDevInst, DEVINSTID_W pDeviceID, ULONG ulFlags);
CONFIGRET CM_Open_Device_Interface_KeyW(LPCWSTR pszDeviceInterface, REGSAM samDesired, REGDISPOSITION Disposition,
                                        PHKEY phkDeviceInterface, ULONG ulFlags);
CONFIGRET CM_Get_Device_Interface_PropertyW(LPCWSTR pszDeviceInterface, const DEVPROPKEY *PropertyKey,
                                            DEVPROPTYPE *PropertyType, PBYTE PropertyBuffer, PULONG PropertyBufferSize,
                                            ULONG ulFlags);

// DECLARE_HANDLE gives HCMNOTIFICATION a distinct handle type, so the compiler rejects passing
// another handle kind to CM_Unregister_Notification.
DECLARE_HANDLE(HCMNOTIFICATION);
typedef HCMNOTIFICATION *PHCMNOTIFICATION;

// FilterType chooses which member of CM_NOTIFY_FILTER::u is read. DEVICEINTERFACE (0) reads
// ClassGuid, DEVICEHANDLE reads hTarget and DEVICEINSTANCE reads InstanceId. MAX is a count, not a
// usable type.
typedef enum _CM_NOTIFY_FILTER_TYPE {
    CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE = 0,
    CM_NOTIFY_FILTER_TYPE_DEVICEHANDLE,
    CM_NOTIFY_FILTER_TYPE_DEVICEINSTANCE,
    CM_NOTIFY_FILTER_TYPE_MAX
} CM_NOTIFY_FILTER_TYPE,
    *PCM_NOTIFY_FILTER_TYPE;

// Flags for CM_NOTIFY_FILTER::Flags. They are separate bits (1 and 2).
#define CM_NOTIFY_FILTER_FLAG_ALL_INTERFACE_CLASSES 0x00000001
#define CM_NOTIFY_FILTER_FLAG_ALL_DEVICE_INSTANCES 0x00000002

// cbSize is sizeof(CM_NOTIFY_FILTER): 416 bytes on Windows, larger here because WCHAR is wchar_t.
typedef struct _CM_NOTIFY_FILTER {
    // The fixed part is four 4-byte fields (16 bytes); the union follows at offset 16.
    DWORD cbSize;
    DWORD Flags;
    CM_NOTIFY_FILTER_TYPE FilterType;
    DWORD Reserved;
    // Only the member named by FilterType is meaningful. The union takes the size of its largest
    // member, InstanceId, so every filter pays for the full array.
    union {
        struct {
            GUID ClassGuid;
        } DeviceInterface;
        struct {
            HANDLE hTarget;
        } DeviceHandle;
        struct {
            // With a 4-byte wchar_t this array is 200 × 4 = 800 bytes, so sizeof(CM_NOTIFY_FILTER)
            // is 16 + 800 = 816. On Windows it is 16 + 200 × 2 = 416, which is why a hard-coded
            // 416 is wrong here.
            WCHAR InstanceId[MAX_DEVICE_ID_LEN];
        } DeviceInstance;
    } u;
} CM_NOTIFY_FILTER, *PCM_NOTIFY_FILTER;

typedef enum _CM_NOTIFY_ACTION {
    CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL = 0,
    CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL,
    CM_NOTIFY_ACTION_DEVICEQUERYREMOVE,
    CM_NOTIFY_ACTION_DEVICEQUERYREMOVEFAILED,
    CM_NOTIFY_ACTION_DEVICEREMOVEPENDING,
    CM_NOTIFY_ACTION_DEVICEREMOVECOMPLETE,
    CM_NOTIFY_ACTION_DEVICECUSTOMEVENT,
    CM_NOTIFY_ACTION_DEVICEINSTANCEENUMERATED,
    CM_NOTIFY_ACTION_DEVICEINSTANCESTARTED,
    CM_NOTIFY_ACTION_DEVICEINSTANCEREMOVED,
    CM_NOTIFY_ACTION_MAX
} CM_NOTIFY_ACTION,
    *PCM_NOTIFY_ACTION;

// The callback receives this structure. FilterType says which member of u is filled. SymbolicLink
// and InstanceId are declared with one element but continue past the end of the structure, so
// EventDataSize, not sizeof, bounds what may be read.
typedef struct _CM_NOTIFY_EVENT_DATA {
    CM_NOTIFY_FILTER_TYPE FilterType;
    DWORD Reserved;
    union {
        struct {
            GUID ClassGuid;
            WCHAR SymbolicLink[1];
        } DeviceInterface;
        struct {
            WCHAR InstanceId[1];
        } DeviceInstance;
    } u;
} CM_NOTIFY_EVENT_DATA, *PCM_NOTIFY_EVENT_DATA;

// hNotify is the handle that CM_Register_Notification wrote for this registration. Context is the
// pContext given at registration, passed back unchanged for the callback to find its owner.
typedef DWORD(CALLBACK *PCM_NOTIFY_CALLBACK)(HCMNOTIFICATION hNotify, PVOID Context, CM_NOTIFY_ACTION Action,
                                             PCM_NOTIFY_EVENT_DATA EventData, DWORD EventDataSize);

// pContext and pCallback are kept with the registration. The handle written through pNotifyContext
// is the one that CM_Unregister_Notification takes.
CONFIGRET CM_Register_Notification(PCM_NOTIFY_FILTER pFilter, PVOID pContext, PCM_NOTIFY_CALLBACK pCallback,
                                   PHCMNOTIFICATION pNotifyContext);
// Waits for callbacks of this registration that are running on other threads; called from
// inside its own callback it only stops further calls.
CONFIGRET CM_Unregister_Notification(HCMNOTIFICATION NotifyContext);

// ---- end of the registry area's part ----
