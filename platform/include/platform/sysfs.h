// The device database behind SetupAPI and CfgMgr: present USB devices read from sysfs, installed
// devices (present or not) kept as records in the registry's Enum tree, laid out as Windows does:
//   HKLM\SYSTEM\CurrentControlSet\Enum\<enumerator>\<device id>\<instance>
//     HardwareID (REG_MULTI_SZ), ClassGUID, Class (REG_SZ), ...  and the "Device Parameters" subkey.
// CAMLUMEN_SYSFS, when set, names the directory that stands in for /sys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <guiddef.h>
#include <setupapi.h>
#include <windef.h>

namespace platform
{

// Registry path (below HKLM) of the Enum tree.
inline constexpr const wchar_t *kEnumKeyPath = L"SYSTEM\\CurrentControlSet\\Enum";

struct DeviceNode {
    std::wstring enumerator; // "USB"
    std::wstring deviceId;   // "VID_04F2&PID_B5E2" or "VID_04F2&PID_B5E2&MI_00"
    std::wstring instance;   // serial number or a location-derived id
    bool present = false;
    std::optional<GUID> classGuid;         // from the record's ClassGUID, when installed
    std::vector<std::wstring> hardwareIds; // as built from sysfs (present devices)
    std::string sysfsName;                 // "1-1" or "1-1:1.0" for present devices

    // "USB\VID_04F2&PID_B5E2\<instance>"
    std::wstring InstanceId() const { return enumerator + L"\\" + deviceId + L"\\" + instance; }
    // Registry path below HKLM of the device's Enum key.
    std::wstring KeyPath() const { return std::wstring(kEnumKeyPath) + L"\\" + InstanceId(); }
};

// The directory standing in for /sys ("/sys" unless CAMLUMEN_SYSFS is set).
std::string SysfsRoot();

// Why no device can be seen in the folder CAMLUMEN_SYSFS names (it is not there, or not a folder), as
// a sentence a tool puts after its name: "CAMLUMEN_SYSFS names /tmp/s: No such file or directory; no
// USB device is seen there". Empty when it is a folder or not set.
std::string SysfsRootProblem();

// Hardware ids of a USB device or interface, most specific first, upper-case hex:
// USB\VID_vvvv&PID_pppp&REV_rrrr[&MI_ii], USB\VID_vvvv&PID_pppp[&MI_ii]. interfaceNumber < 0: the device.
std::vector<std::wstring> BuildUsbHardwareIds(uint16_t vid, uint16_t pid, uint16_t rev, int interfaceNumber);

// Present USB devices (and the interface nodes of composite devices) under SysfsRoot()/bus/usb/devices.
// Entries whose ids cannot be read or parsed are left out; *unreadable (when given) gets a sentence for
// each, naming the file and why ("USB device 1-1 is not seen: /sys/bus/usb/devices/1-1/idVendor:
// Permission denied"), and one for a devices folder that cannot be read. A devices folder that is not
// there is a machine without a USB bus, and a CAMLUMEN_SYSFS that SysfsRootProblem names is said there:
// neither is noted here.
std::vector<DeviceNode> ScanSysfsUsbDevices(std::vector<std::string> *unreadable = nullptr);

// The install step: writes or refreshes the Enum records of present devices (HardwareID, and the
// "Device Parameters" subkey when missing). Listing devices never writes records; this does, when
// a tool is told to install them or the transform starts on its own camera. Returns the first
// store error (ERROR_SUCCESS when every record was written).
LONG InstallDeviceRecords(const std::vector<DeviceNode> &present);
// Installs the record of one present USB device by instance id; ERROR_FILE_NOT_FOUND when it is
// not present.
LONG InstallPresentDeviceRecord(const std::wstring &instanceId);

// Every device known to the system: present devices merged with the installed-device records.
// enumerator empty: all enumerators (compared without regard to case). presentOnly drops records
// whose device is not present. Ordered as the Enum keys enumerate (names compared upper-cased).
// *storeError gets the registry error when the records could not be read (ERROR_SUCCESS otherwise,
// also when there are none); the list then holds the present devices only. *unreadable gets what the
// scan of present devices could not read (ScanSysfsUsbDevices).
std::vector<DeviceNode> ListDevices(const std::wstring &enumerator, bool presentOnly, LONG *storeError = nullptr,
                                    std::vector<std::string> *unreadable = nullptr);

// What the scan of present devices behind a list made by SetupDiGetClassDevs could not read, as
// ScanSysfsUsbDevices says it (the list itself keeps the Windows shape: such devices are not in it).
// Empty for a list that is not one.
std::vector<std::string> DeviceListUnreadable(HDEVINFO list);

// One device by instance id ("USB\VID_...\<instance>"), compared without regard to case.
std::optional<DeviceNode> FindDevice(const std::wstring &instanceId);

} // namespace platform
