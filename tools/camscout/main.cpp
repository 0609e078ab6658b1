// Camscout: exit code 1 when a USB device from the camera table is present, 0 otherwise.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <platform/printable.h>
#include <platform/registry.h>
#include <platform/sysfs.h>

#include <setupapi.h>
#include <windows.h>

#include "camera_table.h"

namespace
{

// A failure in words: the store's own trouble, or what the device database answered.
std::string ErrorText(DWORD error)
{
    if (std::string problem = platform::RegistryStoreProblem(LONG(error)); !problem.empty()) return problem;
    switch (error) {
    case ERROR_INVALID_DATA:
        return "the device has no hardware-id property";
    case ERROR_NOT_ENOUGH_MEMORY:
        return "out of memory";
    case ERROR_INSUFFICIENT_BUFFER:
        return "the property kept growing while it was read";
    default:
        return "device database error " + std::to_string(error);
    }
}

// Reads a device's hardware-id property. Null when the device has no readable id (the reason on stderr:
// exit code 0 cannot tell a skipped camera from an absent one).
std::unique_ptr<BYTE[]> ReadHardwareIds(HDEVINFO devices, SP_DEVINFO_DATA &device, DWORD &bytes)
{
    std::unique_ptr<BYTE[]> buffer;
    DWORD size = 0, required = 0;
    // The property may grow between calls; one that keeps growing is given up on.
    for (int attempt = 0; attempt < 16; ++attempt) {
        if (SetupDiGetDeviceRegistryPropertyW(devices, &device, SPDRP_HARDWAREID, nullptr, buffer.get(), size,
                                              &required)) {
            bytes = required <= size ? required : size;
            return buffer;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || required == 0) break;
        size = required * 2;
        buffer.reset(new BYTE[size]);
    }
    DWORD error = GetLastError();
    WCHAR id[512] = L"?";
    SetupDiGetDeviceInstanceIdW(devices, &device, id, 512, nullptr);
    std::fprintf(stderr, "camscout: hardware ids of %ls unreadable: %s\n", id, ErrorText(error).c_str());
    return nullptr;
}

int Scout()
{
    // What kept a device from being seen is said on stderr: exit code 0 would say no camera is there.
    if (const std::string problem = platform::SysfsRootProblem(); !problem.empty())
        std::fprintf(stderr, "camscout: %s\n", problem.c_str());
    HDEVINFO devices = SetupDiGetClassDevsW(nullptr, L"USB", nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
    if (devices == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "camscout: no device list: %s\n", ErrorText(GetLastError()).c_str());
        return 0;
    }
    for (const std::string &unread : platform::DeviceListUnreadable(devices))
        std::fprintf(stderr, "camscout: %s\n", unread.c_str());
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof(device);
    DWORD index = 0;
    for (; SetupDiEnumDeviceInfo(devices, index, &device); ++index) {
        DWORD bytes = 0;
        std::unique_ptr<BYTE[]> ids = ReadHardwareIds(devices, device, bytes);
        if (ids && IsListedCamera(ids.get(), bytes)) {
            SetupDiDestroyDeviceInfoList(devices);
            return 1;
        }
    }
    if (GetLastError() != ERROR_NO_MORE_ITEMS)
        std::fprintf(stderr, "camscout: device list ended at %lu: %s\n", static_cast<unsigned long>(index),
                     ErrorText(GetLastError()).c_str());
    SetupDiDestroyDeviceInfoList(devices);
    return 0;
}

constexpr char kUsage[] = "usage: camscout   (no arguments; exit code 1 when a listed USB camera is present, "
                          "0 otherwise)\n";

// Installers run it bare; anything else is answered without looking at a device.
int CheckArguments(int argc, char **argv)
{
    const bool help = !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h");
    if (argc == 2 && help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // After a request for the usage, the word that does not belong is the next one.
    const char *stray = help ? argv[2] : argv[1];
    std::fprintf(stderr, "camscout: unexpected argument '%s'\n%s", platform::Printable(stray).c_str(), kUsage);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    // Listing opens the store, and opening writes its files: at a file-size limit (ulimit -f) that fails
    // with EFBIG, which present devices do not need, instead of the signal ending camscout unanswered.
    signal(SIGXFSZ, SIG_IGN);
    if (argc > 1) return CheckArguments(argc, argv);
    try {
        return Scout();
    } catch (const std::bad_alloc &) {
        std::fputs("camscout: out of memory\n", stderr);
        return 0;
    }
}
