// Power-setting callbacks (console display state, energy saver) and effective-power-mode
// notifications.
#pragma once

#include "guiddef.h"
#include "windef.h"
#include "winuser.h" // POWERBROADCAST_SETTING, PBT_POWERSETTINGCHANGE

#define DEVICE_NOTIFY_CALLBACK 0x00000002

// Display of the session's console: data byte 0 off, 1 on, 2 dimmed.
DEFINE_GUID(GUID_CONSOLE_DISPLAY_STATE, 0x6FE69556, 0x704A, 0x47A0, 0x8F, 0x24, 0xC2, 0x8D, 0x93, 0x6F, 0xDA, 0x47);
// Energy saver: data byte 0 off, 1 standard, 2 high savings.
DEFINE_GUID(GUID_ENERGY_SAVER_STATUS, 0x550E8400, 0xE29B, 0x41D4, 0xA7, 0x16, 0x44, 0x66, 0x55, 0x44, 0x00, 0x00);

typedef ULONG CALLBACK DEVICE_NOTIFY_CALLBACK_ROUTINE(PVOID Context, ULONG Type, PVOID Setting);
typedef DEVICE_NOTIFY_CALLBACK_ROUTINE *PDEVICE_NOTIFY_CALLBACK_ROUTINE;

typedef struct _DEVICE_NOTIFY_SUBSCRIBE_PARAMETERS {
    PDEVICE_NOTIFY_CALLBACK_ROUTINE Callback;
    PVOID Context;
} DEVICE_NOTIFY_SUBSCRIBE_PARAMETERS, *PDEVICE_NOTIFY_SUBSCRIBE_PARAMETERS;

typedef HPOWERNOTIFY *PHPOWERNOTIFY;

// Flags must be DEVICE_NOTIFY_CALLBACK with Recipient a PDEVICE_NOTIFY_SUBSCRIBE_PARAMETERS.
// Callbacks run on a thread of the power stand-in, never on the registering thread.
DWORD PowerSettingRegisterNotification(LPCGUID SettingGuid, DWORD Flags, HANDLE Recipient,
                                       PHPOWERNOTIFY RegistrationHandle);
DWORD PowerSettingUnregisterNotification(HPOWERNOTIFY RegistrationHandle);

typedef enum EFFECTIVE_POWER_MODE {
    EffectivePowerModeBatterySaver,
    EffectivePowerModeBetterBattery,
    EffectivePowerModeBalanced,
    EffectivePowerModeHighPerformance,
    EffectivePowerModeMaxPerformance,
    EffectivePowerModeGameMode,
    EffectivePowerModeMixedReality,
} EFFECTIVE_POWER_MODE;

#define EFFECTIVE_POWER_MODE_V1 (0x00000001)
#define EFFECTIVE_POWER_MODE_V2 (0x00000002)

typedef VOID WINAPI EFFECTIVE_POWER_MODE_CALLBACK(EFFECTIVE_POWER_MODE Mode, VOID *Context);

// The power library's exports (the transform looks them up at run time).
extern "C" HRESULT PowerRegisterForEffectivePowerModeNotifications(ULONG Version,
                                                                   EFFECTIVE_POWER_MODE_CALLBACK *Callback,
                                                                   VOID *Context, VOID **RegistrationHandle);
extern "C" HRESULT PowerUnregisterFromEffectivePowerModeNotifications(VOID *RegistrationHandle);
