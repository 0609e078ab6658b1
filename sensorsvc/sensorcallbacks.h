// What the sensor watchers report to: the service implements these, the watchers only call
// them, so the watchers need nothing else of the service.
#pragma once

#include <cstdint>

struct IOrientationCallback {
    virtual int32_t OnDeviceInput(int32_t orientation) = 0;

  protected:
    ~IOrientationCallback() = default;
};

struct ICustomSensorLidCallback {
    virtual int32_t OnDeviceInput(int32_t rotate, int32_t lidMode) = 0;

  protected:
    ~ICustomSensorLidCallback() = default;
};

struct ICustomSensorHingeCallback {
    virtual int32_t OnDeviceInput_Hinge(int32_t rotate, int32_t hingeMode) = 0;

  protected:
    ~ICustomSensorHingeCallback() = default;
};
