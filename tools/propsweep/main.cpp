// Propsweep: removes the saved camera control values (the "ZdrSaveProperty" subkey of the hardware key)
// of every USB imaging device, present or not.
#include <cstdio>

#include <platform/registry.h>
#include <setupapi.h>
#include <windows.h>

#include "delete_key.h"

namespace
{

// The imaging device class.
constexpr GUID kImageClass = {0x6BDD1FC6, 0x810F, 0x11D0, {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};

// Exit codes: 1 after the whole list was walked, 2 when there was no list to walk.
constexpr int kWalked = 1;
constexpr int kNoList = 2;

// Guards the index loop against a list that fails every index for a reason other than its end.
constexpr DWORD kMaxFailedIndexes = 1024;

// What a failed list says about the store it needs.
const char *StoreErrorText(DWORD error)
{
    switch (error) {
    case ERROR_CANTOPEN:
        return "cannot be opened";
    case ERROR_BADDB:
        return "is not a registry store";
    case ERROR_ACCESS_DENIED:
        return "access denied";
    case ERROR_NOT_ENOUGH_MEMORY:
        return "out of memory";
    default:
        return "cannot be read";
    }
}

} // namespace

int main()
{
    HDEVINFO devices = SetupDiGetClassDevsA(&kImageClass, "USB", nullptr, 0);
    if (devices == INVALID_HANDLE_VALUE) {
        // The device list is made from the store's installed-device records: name the store and why.
        const DWORD error = GetLastError();
        std::fprintf(stderr, "propsweep: no device list: registry store %s %s (error 0x%08lX)\n",
                     platform::GetRegistryPath().c_str(), StoreErrorText(error), static_cast<unsigned long>(error));
        return kNoList;
    }
    DWORD failedIndexes = 0;
    for (DWORD index = 0;; ++index) {
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof(device);
        if (!SetupDiEnumDeviceInfo(devices, index, &device)) {
            DWORD error = GetLastError();
            if (error == ERROR_NO_MORE_ITEMS) break;
            if (++failedIndexes >= kMaxFailedIndexes) {
                std::fprintf(stderr, "propsweep: device list unreadable (error 0x%08lX)\n",
                             static_cast<unsigned long>(error));
                SetupDiDestroyDeviceInfoList(devices);
                return kNoList;
            }
            continue;
        }
        HKEY key = SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_ALL_ACCESS);
        if (key == reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE)) continue;
        LONG rc = DeleteKeyRecursive(key, "ZdrSaveProperty");
        std::fputs("Deleting...\n", stdout);
        // The line above is printed whatever happened; a failure is only visible here.
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
            WCHAR id[512] = L"?";
            SetupDiGetDeviceInstanceIdW(devices, &device, id, 512, nullptr);
            std::fprintf(stderr, "propsweep: saved values of %ls not removed (error %ld)\n", id, static_cast<long>(rc));
        }
        RegCloseKey(key);
    }
    SetupDiDestroyDeviceInfoList(devices);
    return kWalked;
}
