// Thread message queues and power-setting notifications.
#pragma once

#include "guiddef.h"
#include "windef.h"

#define WM_NULL 0x0000
#define WM_QUIT 0x0012
#define WM_POWERBROADCAST 0x0218
#define WM_USER 0x0400
#define WM_APP 0x8000

#define PBT_APMSUSPEND 0x0004
#define PBT_APMRESUMESUSPEND 0x0007
#define PBT_APMPOWERSTATUSCHANGE 0x000A
#define PBT_APMRESUMEAUTOMATIC 0x0012
#define PBT_POWERSETTINGCHANGE 0x8013

#define DEVICE_NOTIFY_WINDOW_HANDLE 0x00000000
#define DEVICE_NOTIFY_SERVICE_HANDLE 0x00000001

typedef struct tagMSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
} MSG, *PMSG, *LPMSG;

typedef struct {
    GUID PowerSetting;
    DWORD DataLength;
    UCHAR Data[1];
} POWERBROADCAST_SETTING, *PPOWERBROADCAST_SETTING;

// Lid switch: the first 32-bit word of the data is 0 when the lid is closed.
DEFINE_GUID(GUID_LIDSWITCH_STATE_CHANGE, 0xBA3E0F4D, 0xB817, 0x4094, 0xA2, 0xD1, 0xD5, 0x63, 0x79, 0xE6, 0xA0, 0xF3);

// Messages of the calling thread only (hwnd and the filter range must be null/0). The queue
// of a thread exists from its first GetMessageW or from the first message posted to it.
BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax);
BOOL TranslateMessage(const MSG *msg);
LRESULT DispatchMessageW(const MSG *msg);
BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
#define GetMessage GetMessageW
#define DispatchMessage DispatchMessageW
#define PostThreadMessage PostThreadMessageW

// Only the lid-switch setting delivered to a service control handler is supported
// (DEVICE_NOTIFY_SERVICE_HANDLE, recipient = SERVICE_STATUS_HANDLE): it arrives as
// SERVICE_CONTROL_POWEREVENT / PBT_POWERSETTINGCHANGE with a POWERBROADCAST_SETTING.
HPOWERNOTIFY RegisterPowerSettingNotification(HANDLE recipient, LPCGUID powerSettingGuid, DWORD flags);
BOOL UnregisterPowerSettingNotification(HPOWERNOTIFY handle);
