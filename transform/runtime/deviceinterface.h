// Registry values of the camera's device interface that the Windows camera platform reads:
// MJPEG translation, colour-information override, the transform chain, the camera-effects
// switch and the first-initialisation marker.
#pragma once

#include <string>
#include <vector>

#include <windows.h>

#define PLATFORM_DMFT_CLSID_STRING L"{3D096DDE-8971-4AD5-98F9-C74F56492630}"
#define COLOR_INFO_OVERRIDE_BT709 0x01050102

// What InitializeTransform keeps of these values.
struct DeviceInterfaceState {
    UINT32 m_bMepSupported = 0;
    UINT32 m_bPlatformDMFTExist = 0;
    UINT32 m_dmftChainType = 3; // kept unless the chain value exists as a REG_MULTI_SZ
    UINT32 m_bResetBasicSettings = 0;
    std::wstring m_deviceInstanceId; // "USB\VID_...&MI_nn\instance", from InitMePSupport
};

BOOL DeleteMJPGTranslationSubType(const std::wstring &path);
BOOL ChangeColorInfoOverride(const std::wstring &path, BOOL bDelete);
BOOL ChangeInterfaceColorInfoOverride(const std::wstring &interfacePath, BOOL bDelete);
// The Enum key's "UVC-FSColorInfoOverride" of the module's first interface.
void ChangeHardwareKeyColorInfo(const std::wstring &path, BOOL bDelete);
void CheckPlatformDMFTExist(const std::wstring &path, DeviceInterfaceState *state);
// Chain type of the entries (see CheckPlatformDMFTExist); `ownClsid` is this transform's braced class id.
UINT32 GetDMFTChainType(const std::vector<std::wstring> &entries, const std::wstring &ownClsid);
BOOL CheckResetBasicSettings(const std::wstring &path);
// The marker's two halves: whether it is missing, and writing it once the reset ran.
BOOL IsBasicSettingsResetPending(const std::wstring &path);
BOOL MarkBasicSettingsReset(const std::wstring &path);
BOOL InitMePSupport(const std::wstring &path, DeviceInterfaceState *state);
BOOL CheckMePSupport(const std::wstring &path);

// Step 5 of the start-up: which colour and translation values are written or deleted, by camera
// kind, OS build, module and chain type.
void UpdateColorInfoValues(const std::wstring &path, bool irCamera, DWORD osBuild, WORD vid, WORD pid,
                           UINT32 chainType);

// Built, but nothing calls them.
BOOL GetOSDecodeFormat(const std::wstring &path, UINT32 *format);
BOOL ChangeMJPGTranslationSubType(const std::wstring &path, UINT32 format);
BOOL WriteSensorOrientation(const std::wstring &path, DWORD orientation);

// This transform's class id as braced upper-case text.
std::wstring OwnDmftClsidString();
