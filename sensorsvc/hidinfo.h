// The link to the camera module's vendor-defined HID interface: one 32-byte posture report
// per transaction, under the named HID mutex.
#pragma once

#include <cstdint>

#include <hidapi_table.h>
#include <windows.h>

inline constexpr wchar_t kHidMutexName[] = L"BrenvocIT_HID_DLL_0D118F3D-34A6-4F3B-A6F2-A81425CABAF3";
inline constexpr DWORD kHidMutexTimeoutMs = 2000;
inline constexpr uint16_t kHidUsage = 0x8000;
inline constexpr uint16_t kHidUsagePage = 0xFF1B;
inline constexpr uint8_t kPostureReportId = 0xE0;
inline constexpr size_t kPostureReportSize = 32;

extern uint8_t g_modelType;
extern hid_device *g_hidDevice;
extern HANDLE g_hHidMutex;

// Program start and end: create the HID mutex; close the open HID handle, end hidapi and
// close the mutex.
bool CreateHidMutex();
void HidLinkShutdown();

class BVIT_HIDInfo
{
  public:
    int32_t SetModelType_VXLK(uint8_t modelType, uint8_t byte4, uint8_t byte5);
    int32_t SetRotate_VXLK(int32_t rotate, int32_t mode);
    int32_t GetOrientation(int32_t orientation);
    int32_t CloseDevice();
    int32_t UnInit();

    int32_t m_orientation = 0;
    uint16_t m_vendorId = 0;
    uint16_t m_productId = 0;

  private:
    int32_t OpenHidDevice(uint16_t usage, uint16_t usagePage);
    int32_t SendFeatureReport(uint8_t reportId, uint8_t *report, size_t length);
    int32_t Transaction(bool setModelType, uint8_t modelType, uint8_t byte4, uint8_t byte5, int32_t rotateArg,
                        int32_t modeArg);
};
