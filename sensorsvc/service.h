// Tiltwatch: the sensor service's program entry, service shell and posture policy.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <windows.h>
#include <winsvc.h>
#include <winuser.h>

#include "hidinfo.h"
#include "sensorcallbacks.h"
#include "sensors.h"

inline constexpr wchar_t kServiceName[] = L"TiltwatchService";
// Lid-switch reports go to the message-loop thread, off the control handler's thread.
inline constexpr UINT kLidSwitchMessage = WM_APP + 1;

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int show);
void SplitString(const std::wstring &text, const std::wstring &delimiter, std::vector<std::wstring> &out);

class TiltwatchService final : public IOrientationCallback,
                               public ICustomSensorLidCallback,
                               public ICustomSensorHingeCallback
{
  public:
    static TiltwatchService *GetInstance();
    // Ends what still runs (as the stop path does) and destroys the singleton.
    static void DestroyInstance();

    void Init();
    static int Install(TiltwatchService *service);
    static int Uninstall(TiltwatchService *service);
    static void WINAPI ServiceMain(DWORD argc, LPWSTR *argv);
    static DWORD WINAPI ServiceHandle(DWORD control, DWORD eventType, LPVOID eventData, LPVOID context);
    DWORD OnServiceHandle(DWORD control, DWORD eventType, LPVOID eventData);
    void UpdateServiceStatus(DWORD state);
    int StopService();
    static DWORD WINAPI WindowsMessageLoop(LPVOID parameter);

    // Posture policy.
    int32_t ServiceInit();
    int32_t OnDeviceInput(int32_t orientation) override;
    int32_t OnDeviceInput(int32_t rotate, int32_t lidMode) override;
    int32_t OnDeviceInput_Hinge(int32_t rotate, int32_t hingeMode) override;
    void OnLidSwitch(DWORD lidState);

    MSFTSimpleOrientationSensor m_orientationSensor;
    BVIT_HIDInfo m_hidInfo;
    HANDLE m_hMessageLoopThread = nullptr;
    WCHAR m_szModulePath[MAX_PATH] = {};
    SERVICE_STATUS_HANDLE m_hServiceStatus = nullptr;
    SERVICE_STATUS m_serviceStatus = {};
    MSFTCustomSensorLid m_lidSensor;
    MSFTCustomSensorHinge m_hingeSensor;
    HPOWERNOTIFY m_hPowerNotify = nullptr;
    std::atomic<bool> m_bNoLidSensor{false};

    // Set when the module path did not fit m_szModulePath.
    bool m_modulePathTruncated = false;

  private:
    TiltwatchService();
    ~TiltwatchService();
    // Waits until ServiceMain has finished start-up (it was told to hurry by m_stopRequested).
    bool WaitForStartup();
    void Shutdown();

    std::mutex m_policyLock; // read, decide and send as one step
    std::mutex m_statusLock; // m_serviceStatus
    std::mutex m_stateLock;  // the fields below
    std::condition_variable m_stateChanged;
    std::atomic<bool> m_stopRequested{false};
    bool m_startupRunning = false;
    bool m_stopDone = false;
    DWORD m_messageLoopThreadId = 0;
};

extern TiltwatchService *g_pInstance;
