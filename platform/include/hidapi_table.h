// The hidapi calls the sensor service makes, as a table so tests can stand in for the device.
// Production binds hidapi's hidraw backend; with $CAMLUMEN_HID_RECORD set, a recorder stands
// in for the camera's HID interface and appends every feature report to that file.
#pragma once

#include <cstddef>

#include <hidapi/hidapi.h>

struct HidApiTable {
    int (*init)();
    int (*exit)();
    hid_device_info *(*enumerate)(unsigned short vendorId, unsigned short productId);
    void (*free_enumeration)(hid_device_info *devices);
    hid_device *(*open_path)(const char *path);
    int (*send_feature_report)(hid_device *device, const unsigned char *data, size_t length);
    void (*close)(hid_device *device);
};

const HidApiTable &GetHidApi();
