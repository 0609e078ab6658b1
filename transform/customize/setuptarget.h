// The customer set-up bound to a transform, its stream-0 output pin and its colour controller:
// processors go into the pin's chain, property objects into the controller's list.
#pragma once

#include <vector>

#include "customize/customersetup.h"

class RGBController;
class CZdDMFT;
class COutPin;

struct SetupRegistration {
    SetupSet set;
    ULONG id;
    PropertyRange range;
    int listener;
    SetupCallbacks callbacks;
    // The processor the listener handle names (owned by the pin), or null.
    INotifyPropertyChange *listenerObject = nullptr;
};

// Runs the set-up for the transform; with no pin or no transform only the trace lines. The
// property objects go straight into the controller's list, so the restore at its end replays
// them. A camera the set-up gives no control gets the default list before that restore.
void RunTransformCustomerSetup(COutPin *pin, CZdDMFT *transform, RGBController *controller);
// The transform's restore of saved values, through the transform's device, controller and key.
void RestoreTransformSavedValues(CZdDMFT *transform);
