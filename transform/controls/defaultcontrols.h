// The controls a colour camera's controller registers at start-up when no customer set-up
// supplies its own list: one row per control, taken when the camera offers what it needs.
#pragma once

#include <vector>

#include "customize/setuptarget.h"

class RGBController;
class COutPin;
class CZdDMFT;

void RegisterDefaultControls(RGBController *controller, COutPin *pin, CZdDMFT *transform);

// Registers what the customer set-up asked for.
void RegisterSetupControls(RGBController *controller, CZdDMFT *transform, const std::vector<SetupRegistration> &legacy,
                           const std::vector<std::pair<ULONG, SetupHandler>> &extended);
