// Debug switches an administrator sets for the whole machine (HKEY_LOCAL_MACHINE\SOFTWARE\Zendari\DMFT);
// each transform reads them once, while it initialises.
#pragma once

#include <windows.h>

struct DebugOptions {
    UINT32 m_bSaveInputSample = 0;
    UINT32 m_bSaveOutputSample = 0;
    UINT32 m_bDrawRoiFromFW = 0;
    UINT32 m_bDisableCrashDetect = 0;
    UINT32 m_bCheckRoiType = 0;
    UINT32 m_delayPreviewMs = 0;
    UINT32 m_bDelayPreview = 0;
    UINT32 m_bReplaceHwid = 0;
};

// Reads the switches for the camera `*vid`/`*pid` (nothing for customer class 1). With "VID"
// and "PID" both set and not 0, the ids are replaced by their low 16 bits.
void InitDMFTDebugOptions(DWORD *vid, DWORD *pid, DebugOptions *options);
// Logs the account the process runs under; `*localService` tells whether it is Local Service.
void CheckProcessAccount(BOOL *localService);
// The "WevoStreamPause" switch (nothing calls it).
BOOL ReadWevoStreamPause(DWORD *value);
