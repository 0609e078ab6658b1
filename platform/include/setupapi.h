// Device installation API subset: device information lists over the device database
// (present USB devices and the installed-device records of the registry's Enum tree).
#pragma once

#include "windows.h"
#include "guiddef.h"

// An untyped pointer handle to a device information list; a list obtained from SetupDiGetClassDevs
// is released with SetupDiDestroyDeviceInfoList.
typedef PVOID HDEVINFO;
typedef DWORD REGSAM;

// One entry of a device information list: ClassGuid is the device's setup class and DevInst
// identifies its device node.
typedef struct _SP_DEVINFO_DATA {
    DWORD cbSize;
    GUID ClassGuid;
    DWORD DevInst;
    ULONG_PTR Reserved;
} SP_DEVINFO_DATA, *PSP_DEVINFO_DATA;

// SetupDiGetClassDevs flags.
#define DIGCF_DEFAULT 0x00000001
// Each flag is a distinct bit, so they combine with OR; DIGCF_PRESENT | DIGCF_ALLCLASSES is 0x6.
#define DIGCF_PRESENT 0x00000002
#define DIGCF_ALLCLASSES 0x00000004
#define DIGCF_PROFILE 0x00000008
#define DIGCF_DEVICEINTERFACE 0x00000010

// Device registry properties (the device key's value of the same meaning).
#define SPDRP_DEVICEDESC 0x00000000
#define SPDRP_HARDWAREID 0x00000001
#define SPDRP_COMPATIBLEIDS 0x00000002
#define SPDRP_SERVICE 0x00000004
#define SPDRP_CLASS 0x00000007
#define SPDRP_CLASSGUID 0x00000008
#define SPDRP_DRIVER 0x00000009
#define SPDRP_MFG 0x0000000B
#define SPDRP_FRIENDLYNAME 0x0000000C
#define SPDRP_LOCATION_INFORMATION 0x0000000D
// Every property code above is below this bound.
#define SPDRP_MAXIMUM_PROPERTY 0x00000025

// SetupDiOpenDevRegKey scopes and key types.
#define DICS_FLAG_GLOBAL 0x00000001
#define DICS_FLAG_CONFIGSPECIFIC 0x00000002
#define DICS_FLAG_CONFIGGENERAL 0x00000004
#define DIREG_DEV 0x00000001
#define DIREG_DRV 0x00000002
#define DIREG_BOTH 0x00000004

// SetupAPI's own error codes (customer-defined, severity error).
#define ERROR_NO_ASSOCIATED_CLASS 0xE0000200L
// 0xE0000000 sets both severity bits and the customer bit, leaving the SetupAPI code in the low
// bits, so these values sit apart from the plain Win32 error codes.
#define ERROR_CLASS_MISMATCH 0xE0000201L
#define ERROR_KEY_DOES_NOT_EXIST 0xE0000204L
#define ERROR_INVALID_DEVINST_NAME 0xE0000205L
#define ERROR_INVALID_CLASS 0xE0000206L
#define ERROR_INVALID_REG_PROPERTY 0xE0000209L
#define ERROR_NO_SUCH_DEVINST 0xE000020BL

HDEVINFO SetupDiGetClassDevsW(const GUID *ClassGuid, PCWSTR Enumerator, HWND hwndParent, DWORD Flags);
HDEVINFO SetupDiGetClassDevsA(const GUID *ClassGuid, PCSTR Enumerator, HWND hwndParent, DWORD Flags);
// As in SetupAPI, entries are reached by index: MemberIndex steps up from 0 until the call returns
// FALSE.
BOOL SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex, PSP_DEVINFO_DATA DeviceInfoData);
// As in SetupAPI, RequiredSize reports the bytes the property needs, so a call with a short or
// null buffer can size the next one.
BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                       PDWORD PropertyRegDataType, PBYTE PropertyBuffer, DWORD PropertyBufferSize,
                                       PDWORD RequiredSize);
BOOL SetupDiGetDeviceInstanceIdW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, PWSTR DeviceInstanceId,
                                 DWORD DeviceInstanceIdSize, PDWORD RequiredSize);
// KeyType picks which of the device's keys is opened: DIREG_DEV the hardware key, DIREG_DRV the
// driver key.
HKEY SetupDiOpenDevRegKey(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Scope, DWORD HwProfile,
                          DWORD KeyType, REGSAM samDesired);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet);

#ifdef UNICODE
// Without UNICODE only the W- and A-suffixed names are declared.
#define SetupDiGetClassDevs SetupDiGetClassDevsW
#define SetupDiGetDeviceRegistryProperty SetupDiGetDeviceRegistryPropertyW
#define SetupDiGetDeviceInstanceId SetupDiGetDeviceInstanceIdW
#endif
