// The customer set-up bound to a transform, its stream-0 output pin and its colour controller:
// processors go into the pin's chain, property objects into the controller's list.
#pragma once

#include <vector>

#include "customize/customersetup.h"

class RGBController;
class CZdDMFT;
class COutPin;

// Runs the set-up for the transform; with no pin or no transform only the trace lines. The
// property objects go straight into the controller's list, so the restore at its end replays
// them. A camera the set-up gives no control has no property object: its requests reach the driver.
void RunTransformCustomerSetup(COutPin *pin, CZdDMFT *transform, RGBController *controller);
// The transform's exposure and region-of-interest checks (CheckExposureControl, HasROIControl).
void RunTransformExposureCheck(CZdDMFT *transform);
bool RunTransformRoiCheck(CZdDMFT *transform);
// The transform's restore of saved values, through the transform's device, controller and key.
void RestoreTransformSavedValues(CZdDMFT *transform);
