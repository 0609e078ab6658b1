// Propsweep: removes the saved camera control values (the "ZdrSaveProperty" subkey of the hardware key)
// of every USB imaging device, present or not.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include <platform/printable.h>
#include <platform/registry.h>
#include <platform/sysfs.h>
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

// Why a removal (or the device list) failed, in words.
std::string RegistryErrorText(LONG error)
{
    if (std::string problem = platform::RegistryStoreProblem(error); !problem.empty()) return problem;
    switch (error) {
    case ERROR_ACCESS_DENIED:
        return "access denied (a key below it refuses deletion)";
    case ERROR_CAN_NOT_COMPLETE:
        return "the saved values are nested deeper than 512 levels or hold more than 100 000 keys; left as they are";
    case ERROR_KEY_DELETED:
        return "the key went away while it was being removed; run it again";
    default:
        return "registry error " + std::to_string(error);
    }
}

constexpr char kUsage[] = "usage: propsweep   (no arguments; deletes the saved camera control values of every USB "
                          "imaging device)\n";

// A bare run deletes; any argument, a request for help included, must not.
int CheckArguments(int argc, char **argv)
{
    const bool help = !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h");
    if (argc == 2 && help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // After a request for the usage, the word that does not belong is the next one.
    const char *stray = help ? argv[2] : argv[1];
    std::fprintf(stderr, "propsweep: unexpected argument '%s'\n%s", platform::Printable(stray).c_str(), kUsage);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    // At a file-size limit (ulimit -f) a store write fails with EFBIG, which the error names, instead of
    // the signal ending propsweep without a word.
    signal(SIGXFSZ, SIG_IGN);
    if (argc > 1) return CheckArguments(argc, argv);
    // The records are swept all the same; a folder that cannot show a plugged-in device is said.
    if (const std::string problem = platform::SysfsRootProblem(); !problem.empty())
        std::fprintf(stderr, "propsweep: %s\n", problem.c_str());
    HDEVINFO devices = SetupDiGetClassDevsA(&kImageClass, "USB", nullptr, 0);
    if (devices == INVALID_HANDLE_VALUE) {
        // The device list is made from the store's installed-device records: say what is wrong with it.
        const DWORD error = GetLastError();
        std::string problem = platform::RegistryStoreProblem(LONG(error));
        if (problem.empty()) problem = "the device list cannot be made (error " + std::to_string(error) + ")";
        std::fprintf(stderr, "propsweep: no device list: %s\n", problem.c_str());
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
                std::fprintf(stderr, "propsweep: device list unreadable: %s\n", RegistryErrorText(LONG(error)).c_str());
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
            std::fprintf(stderr, "propsweep: saved values of %ls not removed: %s\n", id, RegistryErrorText(rc).c_str());
        }
        RegCloseKey(key);
    }
    SetupDiDestroyDeviceInfoList(devices);
    return kWalked;
}
